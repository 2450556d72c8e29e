// DirectSound as the game calls it: every method of IDirectSound and IDirectSoundBuffer
// through its guest table (esp checked after each call), on SDL's dummy audio device.
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dx/com.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::guest_dword;

constexpr uint32_t DS_OK = 0, E_NOINTERFACE = 0x80004002, E_INVALIDARG = 0x80070057;
// Status bits: a looping buffer that plays reports 1 | 4 = 5.
constexpr uint32_t kPlaying = 1, kLooping = 4;
constexpr uint32_t kFromWriteCursor = 1, kEntireBuffer = 2;
// Planted in out-words before a call, so that a written 0 can be told from a word that was never
// written.
constexpr uint32_t kSentinel = 0xA5A5A5A5;
constexpr const char* kIidBuffer = "279AFA85-4981-11CE-A521-0020AF0BE560";

// The enumerators count from 0 in table order, so the position of each name is its slot; inserting
// or reordering one would call a different method.
enum DsSlot { DS_QueryInterface, DS_AddRef, DS_Release, DS_CreateSoundBuffer, DS_GetCaps, DS_Duplicate,
              DS_SetCooperativeLevel, DS_Compact, DS_GetSpeakerConfig, DS_SetSpeakerConfig, DS_Initialize };
// Same rule as above, with Restore last at slot 20. The first three slots match those of
// IDirectSound.
enum BufSlot { B_QueryInterface, B_AddRef, B_Release, B_GetCaps, B_GetCurrentPosition, B_GetFormat, B_GetVolume,
               B_GetPan, B_GetFrequency, B_GetStatus, B_Initialize, B_Lock, B_Play, B_SetCurrentPosition,
               B_SetFormat, B_SetVolume, B_SetPan, B_SetFrequency, B_Stop, B_Unlock, B_Restore };

struct Format {
    uint16_t channels, bits;
    uint32_t rate;
};

// A guest address is an offset from M. Copying through memcpy keeps unaligned addresses well
// defined.
void put16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
void put32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
uint16_t get16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}

// Gives each test its own DirectSound object and 1024 bytes of guest scratch: out-words at the
// start, structures from byte 256 on.
class Dsound : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::set_env("SDL_AUDIO_DRIVER", "dummy");
        testsupport::unset_env("SKARVEL_NO_AUDIO");
        testsupport::unset_env("SKARVEL_MIX_VOICES");
        testsupport::guest_memory_once();
        // The threadsafe style runs a death test in a freshly started process instead of a bare
        // fork, which matters once an audio thread exists.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        scratch_ = rt::heap_alloc(1024, true);
        // A failed ASSERT in SetUp skips the test body, so no test runs with a bad ds_.
        ASSERT_EQ(testsupport::call_shim("imp_DSOUND_DirectSoundCreate", {0, out(), 0}), DS_OK);
        ds_ = word();
        ASSERT_NE(dx::lookup(ds_), nullptr);
    }

    // Guest scratch words for out-parameters, each reset to the sentinel by out().
    uint32_t out(int i = 0) {
        // The reset happens while the argument list is evaluated, so before the call itself. A
        // word the method leaves alone still reads 0xA5A5A5A5 afterwards, and keeps its value
        // until out() is called again with the same index.
        const uint32_t va = scratch_ + 4 * i;
        put32(va, kSentinel);
        return va;
    }
    uint32_t word(int i = 0) const { return guest_dword(scratch_ + 4 * i); }
    // create() clears and refills the first 128 bytes, so a structure placed there by a test does
    // not survive the next create().
    uint32_t area() const { return scratch_ + 256; }  // 512 bytes for structures

    // Calls slot `slot` of the pointer's guest table with `this` first.
    template <class... Args>
    uint32_t call(uint32_t self, int slot, Args... args) {
        // Every argument is narrowed to one dword, as the guest pushes it. The method is looked up
        // through the object's own table, so a wrong table entry shows as a wrong call.
        const uint32_t all[] = {self, static_cast<uint32_t>(args)...};
        return testsupport::call_guest(guest_dword(guest_dword(self) + 4 * slot), all);
    }

    // CreateSoundBuffer with a DSBUFFERDESC and WAVEFORMATEX in guest memory.
    uint32_t create(uint32_t flags, uint32_t bytes, const Format* format, uint32_t* result = nullptr) {
        // The descriptor takes 20 bytes and the format 16, so 64 bytes apart they cannot overlap.
        // Clearing both first leaves the format pointer at 0 when no format is given.
        const uint32_t desc = area(), wfx = area() + 64;
        std::memset(M + desc, 0, 128);
        put32(desc, 20);
        put32(desc + 4, flags);
        put32(desc + 8, bytes);
        if (format) {
            put16(wfx, 1);
            put16(wfx + 2, format->channels);
            put32(wfx + 4, format->rate);
            // Bytes per frame, for example 2 channels * 16 bits / 8 = 4.
            put16(wfx + 12, static_cast<uint16_t>(format->channels * format->bits / 8));
            put16(wfx + 14, format->bits);
            put32(desc + 16, wfx);
        }
        // The helpers keep to the higher words, 7 here, 4 and 5 in data_of() and 6 in status(), so
        // that words 0 to 3 of a test survive them.
        const uint32_t hr = call(ds_, DS_CreateSoundBuffer, desc, out(7), 0);
        // Passing result hands the verdict to the caller; without it any failure to create fails
        // the test.
        if (result) *result = hr;
        else EXPECT_EQ(hr, DS_OK);
        return word(7);
    }
    uint32_t data_of(uint32_t buffer) {
        // With the entire-buffer flag the byte count of 0 does not matter, and offset 0 makes the
        // first part start at the first sample. The second pair of out-pointers may be 0.
        EXPECT_EQ(call(buffer, B_Lock, 0, 0, out(4), out(5), 0, 0, kEntireBuffer), DS_OK);
        return word(4);
    }
    uint32_t status(uint32_t buffer) {
        EXPECT_EQ(call(buffer, B_GetStatus, out(6)), DS_OK);
        return word(6);
    }

    uint32_t ds_ = 0;
    uint32_t scratch_ = 0;
};

const Format kStereo16_22k = {2, 16, 22050};
const Format kMono8_22k = {1, 8, 22050};

TEST_F(Dsound, EveryDirectSoundMethodThroughItsTable) {
    // Slot 10 is the last of the eleven, so its name shows that the table is filled to its end.
    EXPECT_STREQ(rt::thunk_name(guest_dword(guest_dword(ds_) + 4 * 10)), "IDirectSound::slot10");
    EXPECT_EQ(call(ds_, DS_QueryInterface, area(), out()), E_NOINTERFACE);
    // A refused query clears the out-pointer instead of leaving the sentinel.
    EXPECT_EQ(word(), 0u);
    // AddRef and Release return the new count; creation left it at 1.
    EXPECT_EQ(call(ds_, DS_AddRef), 2u);
    EXPECT_EQ(call(ds_, DS_Release), 1u);
    const uint32_t buffer = create(0, 4000, &kStereo16_22k);
    EXPECT_STREQ(rt::thunk_name(guest_dword(guest_dword(buffer) + 4 * 20)), "IDirectSoundBuffer::slot20");
    put32(area(), 96);
    EXPECT_EQ(call(ds_, DS_GetCaps, area()), DS_OK);
    EXPECT_EQ(guest_dword(area() + 4), 0xF1Fu);
    EXPECT_EQ(call(ds_, DS_Duplicate, buffer, out()), DS_OK);
    EXPECT_NE(dx::lookup(word()), nullptr);
    EXPECT_EQ(call(ds_, DS_SetCooperativeLevel, 0x1234, 2), DS_OK);
    EXPECT_EQ(call(ds_, DS_Compact), DS_OK);
    EXPECT_EQ(call(ds_, DS_GetSpeakerConfig, out()), DS_OK);
    EXPECT_EQ(word(), 4u);  // stereo
    EXPECT_EQ(call(ds_, DS_SetSpeakerConfig, 5), DS_OK);
    EXPECT_EQ(call(ds_, DS_Initialize, 0), DS_OK);
    EXPECT_EQ(call(ds_, DS_Release), 0u);
    EXPECT_EQ(dx::lookup(ds_), nullptr);
    EXPECT_EQ(status(buffer), 0u);  // buffers outlive their DirectSound object
}

TEST_F(Dsound, EveryBufferMethodThroughItsTable) {
    // 8820 bytes are 2205 frames of 4 bytes, a tenth of a second at 22050 Hz.
    const uint32_t buffer = create(0xE0, 8820, &kStereo16_22k);
    const uint32_t iid = area() + 200;
    // In memory the first three fields of a GUID are little-endian, so 279AFA85 is stored as 85 FA
    // 9A 27, while the last eight bytes keep their written order.
    std::memcpy(M + iid, "\x85\xFA\x9A\x27\x81\x49\xCE\x11\xA5\x21\x00\x20\xAF\x0B\xE5\x60", 16);
    ASSERT_TRUE(dx::guid_eq(dx::read_guid(iid), kIidBuffer));
    // A successful query returns the same pointer and takes a reference. That is why AddRef below
    // gives 3, and why two Releases are needed at the end of the test.
    EXPECT_EQ(call(buffer, B_QueryInterface, iid, out()), DS_OK);
    EXPECT_EQ(word(), buffer);
    EXPECT_EQ(call(buffer, B_QueryInterface, 0, out()), E_NOINTERFACE);
    EXPECT_EQ(word(), 0u);
    EXPECT_EQ(call(buffer, B_AddRef), 3u);
    EXPECT_EQ(call(buffer, B_Release), 2u);

    // The pattern makes untouched bytes visible: the size field must still hold it after the call.
    std::memset(M + area(), 0xAB, 20);
    EXPECT_EQ(call(buffer, B_GetCaps, area()), DS_OK);
    EXPECT_EQ(guest_dword(area()), 0xABABABABu);  // dwSize untouched
    EXPECT_EQ(guest_dword(area() + 4), 0xE8u);         // flags + LOCSOFTWARE
    EXPECT_EQ(guest_dword(area() + 8), 8820u);
    EXPECT_EQ(guest_dword(area() + 12), 0u);
    EXPECT_EQ(guest_dword(area() + 16), 0u);

    EXPECT_EQ(call(buffer, B_GetCurrentPosition, out(0), out(1)), DS_OK);
    EXPECT_EQ(word(0), 0u);
    // A hundredth of 22050 frames is 220 whole frames, and 220 * 4 bytes = 880.
    EXPECT_EQ(word(1), 880u);
    EXPECT_EQ(call(buffer, B_GetFormat, area(), 18, out()), DS_OK);
    EXPECT_EQ(word(), 18u);
    EXPECT_EQ(guest_dword(area() + 4), 22050u);

    // The rows run in order on one buffer. Setting the frequency to 0 right after 11025 shows that
    // it returns to the format's rate and does not keep the last value.
    const struct {
        BufSlot set, get;
        uint32_t value, reads;
    } settings[] = {
        {B_SetVolume, B_GetVolume, static_cast<uint32_t>(-600), static_cast<uint32_t>(-600)},
        {B_SetVolume, B_GetVolume, 5000, 5000},  // stored without a range check
        {B_SetPan, B_GetPan, static_cast<uint32_t>(-10001), static_cast<uint32_t>(-10001)},
        {B_SetFrequency, B_GetFrequency, 11025, 11025},
        {B_SetFrequency, B_GetFrequency, 0, 22050},  // 0 is the format's rate
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(call(buffer, s.set, s.value), DS_OK);
        EXPECT_EQ(call(buffer, s.get, out()), DS_OK);
        EXPECT_EQ(word(), s.reads);
    }
    // Has to follow the table, whose last volume was 5000.
    EXPECT_EQ(call(buffer, B_SetVolume, static_cast<uint32_t>(-10000)), DS_OK);  // silent while it plays

    EXPECT_EQ(call(buffer, B_Initialize, ds_, area()), DS_OK);
    EXPECT_EQ(call(buffer, B_Lock, 0, 100, out(0), out(1), out(2), out(3), 0), DS_OK);
    const uint32_t data = word(0);
    // The sample block is allocated with 16 bytes beyond the samples, here 8836 in all.
    EXPECT_GE(rt::heap_size(data), 8820u + 16);
    EXPECT_EQ(call(buffer, B_Unlock, data, 100, 0, 0), DS_OK);
    EXPECT_EQ(status(buffer), 0u);
    EXPECT_EQ(call(buffer, B_Play, 0, 0, 1), DS_OK);
    EXPECT_EQ(status(buffer), kPlaying | kLooping);
    EXPECT_EQ(call(buffer, B_Play, 0, 0, 0), DS_OK);  // a second Play only changes looping
    EXPECT_EQ(status(buffer), kPlaying);
    EXPECT_EQ(call(buffer, B_Play, 0, 0, 1), DS_OK);
    // One byte past the end: 8821 modulo 8820 is 1, which rounds down to frame 0. The buffer goes
    // on playing from there.
    EXPECT_EQ(call(buffer, B_SetCurrentPosition, 8821), DS_OK);
    EXPECT_EQ(call(buffer, B_SetFormat, area()), DS_OK);  // ignored on a secondary buffer
    EXPECT_EQ(call(buffer, B_Stop), DS_OK);
    EXPECT_EQ(status(buffer), 0u);
    call(buffer, B_GetCurrentPosition, out(0), 0);
    // How far the buffer got depends on timing, so only whole frames and standing still can be
    // checked.
    const uint32_t stopped_at = word(0);
    EXPECT_EQ(stopped_at % 4, 0u);
    SDL_Delay(30);  // the device goes on pulling: a stopped buffer stays where it is
    call(buffer, B_GetCurrentPosition, out(0), 0);
    EXPECT_EQ(word(0), stopped_at);
    EXPECT_EQ(call(buffer, B_GetFormat, area(), 18, 0), DS_OK);
    EXPECT_EQ(get16(area() + 2), 2u);
    EXPECT_EQ(call(buffer, B_Restore), DS_OK);

    // A playing buffer's last Release stops it and takes it out of the mixer.
    EXPECT_EQ(call(buffer, B_Play, 0, 0, 1), DS_OK);
    // One of the two references goes, and the buffer must play on as if nothing had happened.
    EXPECT_EQ(call(buffer, B_Release), 1u);
    EXPECT_EQ(status(buffer), kPlaying | kLooping);
    EXPECT_EQ(call(buffer, B_Release), 0u);
    EXPECT_EQ(dx::lookup(buffer), nullptr);
    // heap_size() answers 0xFFFFFFFF once the block is no longer allocated, so the samples went
    // with the last reference.
    EXPECT_EQ(rt::heap_size(data), 0xFFFFFFFFu);
}

TEST_F(Dsound, TheWriteCursorLeads10MillisecondsOfWholeFrames) {
    // The write cursor is the play cursor plus rate / 100 whole frames, modulo the size. At 22050
    // Hz stereo 16-bit the lead is 880 bytes, so 88000 + 880 - 88200 = 680. Position 88205 first
    // wraps to 5, rounds down to 4 and gives 884. With 1764 bytes of lead in a buffer of 1000, the
    // cursor lands at 764.
    const struct {
        Format format;
        uint32_t size, position, play, write;
    } cases[] = {
        {kStereo16_22k, 88200, 88000, 88000, 680},
        {kStereo16_22k, 88200, 88003, 88000, 680},  // the position is a whole frame
        {kStereo16_22k, 88200, 88205, 4, 884},      // modulo the size
        {{1, 16, 11025}, 1000, 501, 500, 720},      // lead 220: a multiple of the frame
        {{2, 16, 44100}, 1000, 0, 0, 764},          // lead 1764 wraps
        {{1, 8, 22050}, 1000, 999, 999, 219},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.position);
        // Each case gets a new buffer that is never played, so the play cursor stays exactly where
        // it is set.
        const uint32_t buffer = create(0, c.size, &c.format);
        EXPECT_EQ(call(buffer, B_SetCurrentPosition, c.position), DS_OK);
        EXPECT_EQ(call(buffer, B_GetCurrentPosition, out(0), out(1)), DS_OK);
        EXPECT_EQ(word(0), c.play);
        EXPECT_EQ(word(1), c.write);
    }
}

TEST_F(Dsound, LockHandsOutOneOrTwoParts) {
    // Offset 0 cannot stand for a missing part, because a wrapped second part really starts there.
    constexpr uint32_t kNone = 0xFFFFFFFF;  // the second pointer is 0
    // Expected offsets count from the first sample. A lock of 300 bytes at 900 in a buffer of 1000
    // gives 100 bytes up to the end and 200 from the start. With the play cursor at 900, the write
    // cursor is 900 + 220 - 1000 = 120, and that replaces the offset.
    const struct {
        const char* what;
        uint32_t position, offset, bytes, flags;
        uint32_t first_at, first, second_at, second;
    } cases[] = {
        {"the entire buffer from 600", 0, 600, 0, kEntireBuffer, 600, 400, 0, 600},
        {"an offset past the end counts modulo the size", 0, 1200, 100, 0, 200, 100, kNone, 0},
        {"a lock across the end wraps to the start", 0, 900, 300, 0, 900, 100, 0, 200},
        {"more than the size is the size", 0, 0, 5000, 0, 0, 1000, kNone, 0},
        {"from the write cursor, 220 bytes ahead", 900, 0, 200, kFromWriteCursor, 120, 200, kNone, 0},
    };
    const uint32_t buffer = create(0, 1000, &kMono8_22k);
    const uint32_t data = data_of(buffer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the write-cursor case depends on the position; it is set for every row so that none
        // inherits it from the row before.
        call(buffer, B_SetCurrentPosition, c.position);
        EXPECT_EQ(call(buffer, B_Lock, c.offset, c.bytes, out(0), out(1), out(2), out(3), c.flags), DS_OK);
        EXPECT_EQ(word(0), data + c.first_at);
        EXPECT_EQ(word(1), c.first);
        // When the lock does not wrap, the second pointer is written as 0 and its length as 0, not
        // left alone.
        EXPECT_EQ(word(2), c.second_at == kNone ? 0 : data + c.second_at);
        EXPECT_EQ(word(3), c.second);
    }
    // Without second out-pointers only the first part is written.
    EXPECT_EQ(call(buffer, B_Lock, 900, 300, out(0), out(1), 0, 0, 0), DS_OK);
    EXPECT_EQ(word(1), 100u);
    // A buffer of no bytes can be created, but locking it is refused, and the refusal leaves the
    // out-words as they were.
    const uint32_t empty = create(0, 0, &kMono8_22k);
    EXPECT_EQ(call(empty, B_Lock, 0, 10, out(0), out(1), out(2), out(3), 0), E_INVALIDARG);
    EXPECT_EQ(word(0), kSentinel);
}

TEST_F(Dsound, GetFormatFillsWhatWasAllocated) {
    const uint32_t buffer = create(0, 100, &kMono8_22k);
    // The structure is filled in two steps: the fields need 16 bytes and the trailing size word
    // needs 18. With 15 nothing is written, yet the call succeeds and still reports the 18 bytes
    // it wants.
    const struct {
        uint32_t allocated;
        bool fields, cb_size;
    } cases[] = {{15, false, false}, {16, true, false}, {18, true, true}, {100, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allocated);
        std::memset(M + area(), 0xCD, 20);
        EXPECT_EQ(call(buffer, B_GetFormat, area(), c.allocated, out()), DS_OK);
        EXPECT_EQ(word(), 18u);
        EXPECT_EQ(guest_dword(area()), c.fields ? 0x00010001u : 0xCDCDCDCDu);  // PCM, 1 channel
        if (c.fields) {
            EXPECT_EQ(guest_dword(area() + 4), 22050u);
            EXPECT_EQ(guest_dword(area() + 8), 22050u);         // bytes per second
            EXPECT_EQ(guest_dword(area() + 12), 0x00080001u);  // block align 1, 8 bits
        }
        EXPECT_EQ(get16(area() + 16), c.cb_size ? 0u : 0xCDCDu);
        // The two bytes after the structure must stay untouched even when the caller claims to
        // have 100.
        EXPECT_EQ(get16(area() + 18), 0xCDCDu);
    }
}

TEST_F(Dsound, GetCapsClearsBySizeThenFillsTheFirstFields) {
    // A size of 0 or 4 clears up to 96, and larger ones stop at 96 too. With 8 the clearing goes
    // no further than byte 20, where the fields end; these are written whatever the size says.
    const struct {
        uint32_t size, cleared_to;  // bytes 4 .. cleared_to are zero but for the fields
    } cases[] = {{0, 96}, {4, 96}, {8, 20}, {20, 20}, {40, 40}, {96, 96}, {97, 96}, {4096, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::memset(M + area(), 0xAB, 128);
        put32(area(), c.size);
        EXPECT_EQ(call(ds_, DS_GetCaps, area()), DS_OK);
        // The caller's size is kept, even when it is one the clearing did not follow.
        EXPECT_EQ(guest_dword(area()), c.size);
        EXPECT_EQ(guest_dword(area() + 4), 0xF1Fu);
        EXPECT_EQ(guest_dword(area() + 8), 100u);
        EXPECT_EQ(guest_dword(area() + 12), 100000u);
        EXPECT_EQ(guest_dword(area() + 16), 1u);
        // Bytes 4 to 19 were checked as fields above. Going on to 128 shows that nothing is
        // written past 96, even for a size of 4096.
        for (uint32_t at = 20; at < 128; ++at) {
            ASSERT_EQ(M[area() + at], at < c.cleared_to ? 0 : 0xAB) << "byte " << at;
        }
    }
}

TEST_F(Dsound, CreationFormatsSizesAndThePrimary) {
    uint32_t hr = 0;
    // Without a descriptor the out-word keeps its sentinel, whereas the refused sizes below write
    // 0 to it.
    EXPECT_EQ(call(ds_, DS_CreateSoundBuffer, 0, out(7), 0), E_INVALIDARG);
    EXPECT_EQ(word(7), kSentinel);
    // Sizes the guest heap cannot hold are refused before anything is made.
    for (uint32_t size : {0xFFFFFFF8u, 0xFFFFFFFFu, rt::kHeapSize}) {
        SCOPED_TRACE(size);
        // The sizes near the top matter because of the 16 extra bytes: 0xFFFFFFF8 + 16 wraps to 8
        // in 32 bits, which a heap would gladly allocate.
        EXPECT_EQ(create(0, size, &kMono8_22k, &hr), 0u);
        EXPECT_EQ(hr, E_INVALIDARG);
    }
    // One the heap could hold, but not beside what it holds already, is out of memory.
    EXPECT_EQ(create(0, rt::kHeapSize - 16, &kMono8_22k, &hr), 0u);
    // With its 16 extra bytes this request is exactly kHeapSize, so it passes the size check and
    // fails in the allocation instead. The code is E_OUTOFMEMORY.
    EXPECT_EQ(hr, 0x8007000Eu);

    const uint32_t eight = create(0, 300, &kMono8_22k);
    const uint32_t data = data_of(eight);
    // 8-bit samples are unsigned, so a new buffer's silence is 0x80. The 16 bytes behind the 300
    // samples are 0.
    for (uint32_t i = 0; i < 316; ++i) ASSERT_EQ(M[data + i], i < 300 ? 0x80 : 0) << i;

    const uint32_t plain = create(0, 64, nullptr);  // the default format
    EXPECT_EQ(call(plain, B_GetFormat, area(), 18, 0), DS_OK);
    EXPECT_EQ(guest_dword(area() + 4), 22050u);
    // The high word is 16 bits per sample and the low word a block align of 4, so the default is
    // stereo.
    EXPECT_EQ(guest_dword(area() + 12), 0x00100004u);

    // The primary hands out 4096 bytes of real memory and is never played.
    const uint32_t primary = create(1, 0, nullptr);
    EXPECT_EQ(call(primary, B_GetCaps, area()), DS_OK);
    EXPECT_EQ(guest_dword(area() + 8), 4096u);
    EXPECT_EQ(call(primary, B_Lock, 0, 0, out(0), out(1), out(2), out(3), kEntireBuffer), DS_OK);
    EXPECT_EQ(word(1), 4096u);
    EXPECT_GE(rt::heap_size(word(0)), 4096u);
    const Format cd = {2, 16, 44100};
    const uint32_t wfx = area() + 64;
    create(0, 4, &cd);  // leaves that format at wfx
    EXPECT_EQ(call(primary, B_SetFormat, wfx), DS_OK);
    // 16 bytes are enough for the fields, and writing them at area() does not reach the format
    // kept at wfx.
    EXPECT_EQ(call(primary, B_GetFormat, area(), 16, 0), DS_OK);
    EXPECT_EQ(guest_dword(area() + 4), 44100u);
    EXPECT_EQ(call(primary, B_SetFormat, 0), DS_OK);  // back to the defaults
    EXPECT_EQ(call(primary, B_GetFrequency, out()), DS_OK);
    EXPECT_EQ(word(), 22050u);
    EXPECT_EQ(call(primary, B_Play, 0, 0, 1), DS_OK);
    // Play reports success on the primary, but the playing bit never shows.
    EXPECT_EQ(status(primary), 0u);
}

TEST_F(Dsound, DuplicatesShareTheSamplesWhichAreFreedOnce) {
    const uint32_t source = create(0, 400, &kStereo16_22k);
    const uint32_t data = data_of(source);
    call(source, B_SetVolume, static_cast<uint32_t>(-1200));
    // The source is given a position and set looping before it is duplicated, so that a copy
    // inheriting either would be noticed.
    call(source, B_SetCurrentPosition, 200);
    call(source, B_Play, 0, 0, 1);
    EXPECT_EQ(call(ds_, DS_Duplicate, source, out()), DS_OK);
    const uint32_t copy = word();
    EXPECT_NE(copy, source);
    // Equal addresses mean that the copy has no samples of its own: writing through one buffer
    // changes what both play.
    EXPECT_EQ(data_of(copy), data);
    EXPECT_EQ(status(copy), 0u);  // stopped, at 0, with the source's volume
    EXPECT_EQ(call(copy, B_GetCurrentPosition, out(0), 0), DS_OK);
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(call(copy, B_GetVolume, out()), DS_OK);
    EXPECT_EQ(word(), static_cast<uint32_t>(-1200));

    EXPECT_EQ(call(copy, B_Play, 0, 0, 1), DS_OK);
    // The source goes while both are playing. Its own count reaches 0, but the sample block must
    // outlast it because the copy still reads from it.
    EXPECT_EQ(call(source, B_Release), 0u);
    EXPECT_EQ(rt::heap_size(data), 400u + 16);  // still the duplicate's
    EXPECT_EQ(status(copy), kPlaying | kLooping);
    EXPECT_EQ(call(copy, B_Release), 0u);
    // Only the last buffer using the block frees it; freeing it with the source would have shown
    // above.
    EXPECT_EQ(rt::heap_size(data), 0xFFFFFFFFu);

    // Neither the primary nor a stranger can be duplicated; nothing is written.
    const uint32_t primary = create(1, 0, nullptr);
    // Besides the primary these are a live object of the wrong class, a null pointer and an
    // address where no object was made.
    for (uint32_t bad : {primary, ds_, 0u, 0x12345678u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call(ds_, DS_Duplicate, bad, out()), E_INVALIDARG);
        EXPECT_EQ(word(), kSentinel);
    }
}

TEST_F(Dsound, OutPointersInTheNullAreaAreNotWritten) {
    const uint32_t buffer = create(0, 400, &kStereo16_22k);
    // The values span the first 64 KiB: 0xFFFC is the last dword below 0x10000. Every address
    // there counts as null, not just 0.
    for (uint32_t null_out : {0u, 0x10u, 0xFFFCu}) {
        SCOPED_TRACE(null_out);
        EXPECT_EQ(call(buffer, B_GetVolume, null_out), DS_OK);
        EXPECT_EQ(call(buffer, B_GetStatus, null_out), DS_OK);
        EXPECT_EQ(call(buffer, B_GetCaps, null_out), DS_OK);
        EXPECT_EQ(call(buffer, B_GetCurrentPosition, null_out, null_out), DS_OK);
        EXPECT_EQ(call(buffer, B_Lock, 0, 10, null_out, null_out, null_out, null_out, 0), DS_OK);
        // Here the interface id is read from the null area as well, so the query is refused where
        // the other buffer calls succeed.
        EXPECT_EQ(call(buffer, B_QueryInterface, null_out, null_out), E_NOINTERFACE);
        EXPECT_EQ(call(ds_, DS_GetCaps, null_out), DS_OK);
        // A descriptor is input and cannot be skipped like an out-pointer, so a null one is an
        // error.
        EXPECT_EQ(call(ds_, DS_CreateSoundBuffer, null_out, out(), 0), E_INVALIDARG);
    }
}

TEST_F(Dsound, AStrangerAsThisEndsTheProgram) {
    // A threadsafe death test runs this body again from its start in the child process, so this
    // call takes effect there too.
    testsupport::quiet_message_boxes();
    const uint32_t buffer = create(0, 400, &kStereo16_22k);
    // The tables are taken from live objects because an unknown address has no table pointer to
    // follow; call() would try to read one there.
    const uint32_t buffer_table = guest_dword(buffer), ds_table = guest_dword(ds_);
    const auto call_through = [&](uint32_t table, int slot, uint32_t self) {
        // Passing this alone is enough, as the object is looked up before the other arguments
        // matter.
        const uint32_t args[] = {self};
        return testsupport::call_guest(guest_dword(table + 4 * slot), args);
    };
    // These two return 0 for an unknown object instead of ending the program like the methods
    // below.
    EXPECT_EQ(call_through(buffer_table, B_AddRef, 0x12345678), 0u);  // AddRef and Release only count
    EXPECT_EQ(call_through(buffer_table, B_Release, 0x12345678), 0u);
    // A live object of the other interface counts as unknown too. Its address varies, so the
    // expected message stops at 0x.
    EXPECT_DEATH(call_through(buffer_table, B_GetStatus, ds_), "COM call on unknown object 0x");
    EXPECT_DEATH(call_through(buffer_table, B_Lock, 0x12345678), "COM call on unknown object 0x12345678");
    EXPECT_DEATH(call_through(ds_table, DS_SetCooperativeLevel, buffer), "COM call on unknown object 0x");
    // A structure reaching past the end of the guest space is fatal, not a host fault.
    EXPECT_DEATH(call(ds_, DS_GetCaps, 0xFFFFFFF0u), "outside the host block");
}

}  // namespace
