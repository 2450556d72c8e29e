// Scenarios "sound" and "sound-exit": DirectSound as the game uses it, every call through
// an import slot or a guest method table, its structures in the function's stack frame.
//
// "sound" plays phases that the test splits the recording at: each starts after at least
// kGapFrames of mixed silence, which a silent looping "clock" buffer measures in the
// mixer's own frames, so no phase depends on how the threads are scheduled:
//   1. the waveform looping at full volume, written through a Lock that wraps;
//   2. the same from 0 at volume -600, then with a pan, then at half the rate;
//   3. a stream buffer fed kBlocks blocks from its cursors through wrapping Locks;
//   4. a one-shot 8-bit duplicate that plays to its end after its original is released;
//   5. the waveform stopped and played again: it resumes where it stopped;
//   6. the waveform and a quieter second one at once.
// Every check is reported with OutputDebugStringA; the first that fails ends the process
// with its number. Without an audio device the game goes on silent and exits 0.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <thread>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/sound_scenario_waves.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using namespace soundwaves;
using testgame::slot_of;

constexpr uint32_t DS_OK = 0, DSERR_NODRIVER = 0x88780078;
constexpr uint32_t kPrimary = 0x1, kLoop = 0x1, kEntire = 0x2;
constexpr uint32_t kPlaying = 1, kLooping = 4;

// Method slots of IDirectSound and IDirectSoundBuffer.
enum : uint32_t { kRelease = 2, kCreateSoundBuffer = 3, kGetCaps = 4, kDuplicate = 5, kSetCooperativeLevel = 6 };
enum : uint32_t {
    kGetCurrentPosition = 4, kGetVolume = 6, kGetPan = 7, kGetFrequency = 8, kGetStatus = 9, kLock = 11,
    kPlay = 12, kSetCurrentPosition = 13, kSetFormat = 14, kSetVolume = 15, kSetPan = 16, kSetFrequency = 17,
    kStop = 18, kUnlock = 19
};

constexpr uint32_t kPolls = 5000;  // 2 ms apart: ten seconds before a wait counts as failed
constexpr uint32_t kClockBytes = kRate * 4;

// The function's stack frame: structures and out-parameters the calls fill.
struct Locals {
    uint32_t desc, wfx, out, caps, text;
    uint32_t word(int i) const { return ld32(out + 4 * i); }
    uint32_t at(int i) const { return out + 4 * i; }
};
Locals g;
uint32_t g_clock = 0;

void st16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

uint32_t kernel32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    call_import(slot_of("KERNEL32", name), return_va);
    return R.eax;
}

void say(const char* text) {
    std::snprintf(reinterpret_cast<char*>(M + g.text), 96, "%s", text);
    kernel32("OutputDebugStringA", {g.text}, kSoundScenario + 0x10);
}

void check(uint32_t number, bool ok) {
    char line[48];
    std::snprintf(line, sizeof line, "sound check %u %s\n", number, ok ? "passed" : "failed");
    say(line);
    if (!ok) kernel32("ExitProcess", {number}, kSoundScenario + 0x20);
}

uint32_t method(uint32_t self, uint32_t slot, std::initializer_list<uint32_t> args) {
    return com_call(self, slot, args, kSoundScenario + 0x30);
}

// A WAVEFORMATEX for PCM at g.wfx.
void put_format(uint16_t channels, uint16_t bits, uint32_t rate) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    st16(g.wfx, 1);
    st16(g.wfx + 2, channels);
    st32(g.wfx + 4, rate);
    st32(g.wfx + 8, rate * align);
    st16(g.wfx + 12, align);
    st16(g.wfx + 14, bits);
    st16(g.wfx + 16, 0);
}

// A secondary buffer of this format; 0 when creation fails.
uint32_t create(uint32_t ds, uint16_t channels, uint16_t bits, uint32_t rate, uint32_t bytes) {
    put_format(channels, bits, rate);
    std::memset(M + g.desc, 0, 20);
    st32(g.desc, 20);
    st32(g.desc + 8, bytes);
    st32(g.desc + 16, g.wfx);
    return method(ds, kCreateSoundBuffer, {g.desc, g.at(0), 0}) == DS_OK ? g.word(0) : 0;
}

uint32_t create_primary(uint32_t ds) {
    std::memset(M + g.desc, 0, 20);
    st32(g.desc, 20);
    st32(g.desc + 4, kPrimary);
    return method(ds, kCreateSoundBuffer, {g.desc, g.at(0), 0}) == DS_OK ? g.word(0) : 0;
}

// Locks `bytes` from `offset`, writes byte(buffer offset) through both parts, unlocks.
// Answers whether the lock wrapped.
template <class Byte>
bool write(uint32_t buffer, uint32_t size, uint32_t offset, uint32_t bytes, Byte byte) {
    if (method(buffer, kLock, {offset, bytes, g.at(0), g.at(1), g.at(2), g.at(3), 0}) != DS_OK) return false;
    const uint32_t p1 = g.word(0), n1 = g.word(1), p2 = g.word(2), n2 = g.word(3);
    for (uint32_t i = 0; i < n1; ++i) M[p1 + i] = byte((offset + i) % size);
    for (uint32_t i = 0; i < n2; ++i) M[p2 + i] = byte(i);
    method(buffer, kUnlock, {p1, n1, p2, n2});
    return p2 != 0;
}

uint8_t stereo16_byte(int16_t left, int16_t right, uint32_t offset) {
    const uint16_t sample = static_cast<uint16_t>(offset % 4 < 2 ? left : right);
    return static_cast<uint8_t>(offset % 2 == 0 ? sample & 0xFF : sample >> 8);
}
uint8_t wave_byte(uint32_t offset) { return stereo16_byte(wave_left(offset / 4), wave_right(offset / 4), offset); }
uint8_t second_byte(uint32_t offset) {
    return stereo16_byte(second_left(offset / 4), second_right(offset / 4), offset);
}

uint32_t play_position(uint32_t buffer) {
    method(buffer, kGetCurrentPosition, {g.at(4), g.at(5)});
    return g.word(4);
}
uint32_t status(uint32_t buffer) {
    method(buffer, kGetStatus, {g.at(6)});
    return g.word(6);
}

// Waits until the looping buffer has played `frames` of its frames.
bool play_for(uint32_t buffer, uint32_t size, uint32_t frame_bytes, uint32_t frames) {
    uint32_t last = play_position(buffer);
    uint64_t played = 0;
    for (uint32_t poll = 0; poll < kPolls; ++poll) {
        const uint32_t now = play_position(buffer);
        played += (now + size - last) % size;
        last = now;
        if (played >= uint64_t{frames} * frame_bytes) return true;
        nap();
    }
    return false;
}

// kGapFrames of mixed silence: the silent clock plays, nothing else does.
bool gap() {
    method(g_clock, kPlay, {0, 0, kLoop});
    const bool ok = play_for(g_clock, kClockBytes, 4, kGapFrames);
    method(g_clock, kStop, {});
    return ok;
}

bool play_looping(uint32_t buffer, uint32_t frames) {
    method(buffer, kPlay, {0, 0, kLoop});
    const bool ok = status(buffer) == (kPlaying | kLooping) && play_for(buffer, kWaveFrames * 4, 4, frames);
    method(buffer, kStop, {});
    return ok && status(buffer) == 0;
}

// Phase 3: keeps the stream buffer filled ahead of its play cursor until every block
// has been played.
bool stream(uint32_t ds) {
    const uint32_t buffer = create(ds, 2, 16, kRate, kStreamBytes);
    const uint32_t lead = kRate * 4 / 100;
    uint64_t written = 0, played = 0;
    uint32_t last = 0, wrapped = 0;
    bool cursors_ok = true;
    const auto fill = [&] {
        while (written - played + kBlockBytes <= kStreamBytes - lead) {
            const uint32_t block = static_cast<uint32_t>(written / kBlockBytes);
            const uint32_t start = static_cast<uint32_t>(written % kStreamBytes);
            wrapped += write(buffer, kStreamBytes, start, kBlockBytes, [&](uint32_t offset) -> uint8_t {
                if (block >= kBlocks) return 0;
                const uint32_t j = (offset + kStreamBytes - start) % kStreamBytes / 4;
                return stereo16_byte(stream_left(block, j), stream_right(block, j), offset);
            });
            written += kBlockBytes;
        }
    };
    fill();
    method(buffer, kPlay, {0, 0, kLoop});
    for (uint32_t poll = 0; poll < kPolls && played < uint64_t{kBlocks} * kBlockBytes; ++poll) {
        const uint32_t now = play_position(buffer);
        cursors_ok = cursors_ok && g.word(5) == (now + lead) % kStreamBytes;
        played += (now + kStreamBytes - last) % kStreamBytes;
        last = now;
        fill();
        nap();
    }
    method(buffer, kStop, {});
    const bool ok = cursors_ok && wrapped > 0 && played >= uint64_t{kBlocks} * kBlockBytes;
    return method(buffer, kRelease, {}) == 0 && ok;
}

// Phase 4.
bool one_shot(uint32_t ds) {
    const uint32_t shot = create(ds, 1, 8, kShotRate, kShotFrames);
    write(shot, kShotFrames, 0, kShotFrames, shot_byte);
    if (method(ds, kDuplicate, {shot, g.at(7)}) != DS_OK) return false;
    const uint32_t copy = g.word(7);
    method(copy, kPlay, {0, 0, 0});
    const bool released_while_playing = method(shot, kRelease, {}) == 0 && status(copy) == kPlaying;
    uint32_t poll = 0;
    while (poll < kPolls && status(copy) != 0) {
        nap();
        ++poll;
    }
    const bool ended = poll < kPolls && play_position(copy) == 0;
    return method(copy, kRelease, {}) == 0 && released_while_playing && ended;
}

uint32_t direct_sound(uint32_t* hr) {
    st32(g.at(0), 0xFFFFFFFF);
    push(0);
    push(g.at(0));
    push(0);
    call_import(slot_of("DSOUND", "DirectSoundCreate"), kSoundScenario + 0x40);
    *hr = R.eax;
    return g.word(0);
}

void enter_frame() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x200;
    g = {R.ebp - 0x40, R.ebp - 0x60, R.ebp - 0xA0, R.ebp - 0x120, R.ebp - 0x1A0};
}

// 0x404000
void sound() {
    enter_frame();
    uint32_t hr = 0;
    const uint32_t ds = direct_sound(&hr);
    if (hr == DSERR_NODRIVER) {
        check(10, ds == 0);
        say("sound: no audio device, going on silent\n");
        kernel32("ExitProcess", {0}, kSoundScenario + 0x50);
    }
    check(10, hr == DS_OK && ds != 0);
    check(11, method(ds, kSetCooperativeLevel, {0x10010, 2}) == DS_OK);
    st32(g.caps, 96);
    check(12, method(ds, kGetCaps, {g.caps}) == DS_OK && ld32(g.caps + 4) == 0xF1F);

    const uint32_t primary = create_primary(ds);
    put_format(2, 16, kRate);
    check(13, primary != 0 && method(primary, kSetFormat, {g.wfx}) == DS_OK &&
                  method(primary, kLock, {0, 0, g.at(0), g.at(1), g.at(2), g.at(3), kEntire}) == DS_OK &&
                  g.word(0) != 0 && g.word(1) == 4096);

    g_clock = create(ds, 2, 16, kRate, kClockBytes);
    method(g_clock, kSetVolume, {static_cast<uint32_t>(-10000)});
    const uint32_t wave = create(ds, 2, 16, kRate, kWaveFrames * 4);
    const uint32_t size = kWaveFrames * 4;
    check(14, wave != 0 && write(wave, size, size - 1000, size, wave_byte) && g.word(1) == 1000 &&
                  g.word(3) == size - 1000 && g.word(0) == g.word(2) + size - 1000);

    check(15, gap() && play_looping(wave, kPlayFrames) && gap());

    method(wave, kSetCurrentPosition, {0});
    method(wave, kSetVolume, {static_cast<uint32_t>(kQuieter)});
    method(wave, kGetVolume, {g.at(7)});
    check(16, g.word(7) == static_cast<uint32_t>(kQuieter) && play_looping(wave, kPlayFrames) && gap());
    method(wave, kSetCurrentPosition, {0});
    method(wave, kSetPan, {static_cast<uint32_t>(kPan)});
    method(wave, kGetPan, {g.at(7)});
    check(17, g.word(7) == static_cast<uint32_t>(kPan) && play_looping(wave, kPlayFrames) && gap());
    method(wave, kSetCurrentPosition, {0});
    method(wave, kSetVolume, {0});
    method(wave, kSetPan, {0});
    method(wave, kSetFrequency, {kHalfRate});
    method(wave, kGetFrequency, {g.at(7)});
    const bool half = g.word(7) == kHalfRate && play_looping(wave, kPlayFrames / 2);
    method(wave, kSetFrequency, {0});
    method(wave, kGetFrequency, {g.at(7)});
    check(18, half && g.word(7) == kRate && gap());

    check(19, stream(ds) && gap());
    check(20, one_shot(ds) && gap());

    method(wave, kSetCurrentPosition, {0});
    const bool first_half = play_looping(wave, kResumeFrames);
    const uint32_t stopped_at = play_position(wave);
    const bool held = gap() && play_position(wave) == stopped_at;
    check(21, first_half && held && play_looping(wave, kResumeFrames) && gap());

    const uint32_t second = create(ds, 2, 16, kRate, kSecondFrames * 4);
    write(second, kSecondFrames * 4, 0, kSecondFrames * 4, second_byte);
    method(second, kSetVolume, {static_cast<uint32_t>(kSecondVolume)});
    method(wave, kSetCurrentPosition, {0});
    // The louder one starts first and stops last: the other lies within it.
    method(wave, kPlay, {0, 0, kLoop});
    method(second, kPlay, {0, 0, kLoop});
    const bool both = play_for(wave, size, 4, kPlayFrames) && status(second) == (kPlaying | kLooping);
    method(second, kStop, {});
    method(wave, kStop, {});
    check(22, both && gap());

    bool released = true;
    for (uint32_t buffer : {second, wave, g_clock, primary}) released = released && method(buffer, kRelease, {}) == 0;
    check(23, released && method(ds, kRelease, {}) == 0);
    say("sound checks passed\n");
    kernel32("ExitProcess", {0}, kSoundScenario + 0x60);
}

// 0x404800: the process ends while a buffer plays.
void sound_exit() {
    enter_frame();
    uint32_t hr = 0;
    const uint32_t ds = direct_sound(&hr);
    if (hr == DS_OK) {
        const uint32_t wave = create(ds, 2, 16, kRate, kWaveFrames * 4);
        write(wave, kWaveFrames * 4, 0, kWaveFrames * 4, wave_byte);
        method(wave, kPlay, {0, 0, kLoop});
        play_for(wave, kWaveFrames * 4, 4, kWaveFrames);
    }
    kernel32("ExitProcess", {0}, kSoundExitScenario + 0x10);
}

}  // namespace

const RecompFunction sound_functions[] = {{kSoundScenario, 0, &sound}, {kSoundExitScenario, 0, &sound_exit}};
const uint32_t sound_function_count = 2;

}  // namespace tg
