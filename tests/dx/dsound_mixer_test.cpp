// The DirectSound software mixer with fixed byte counts, no audio device: exact Q15
// gains and 16.16 steps, interpolation, loops and one-shot ends, odd formats, the voice
// cap and saturation.
#include "dx/dsound_mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/support/test_support.h"

namespace {

using dx::sound::Gains;
using dx::sound::Mixer;
using dx::sound::Voice;

// Low byte goes first, the little-endian order of 16-bit PCM: -1000 is 0xFC18 and becomes 0x18,
// 0xFC. Masking after the shift keeps the sign bits out of the second byte.
std::vector<uint8_t> s16(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return bytes;
}
// Bytes go in as they are. 0x80 is the zero level, so 0x90 mixes as (0x90 - 0x80) * 256 = 4096 and
// 0x70 as -4096.
std::vector<uint8_t> u8(std::initializer_list<uint8_t> samples) { return std::vector<uint8_t>(samples); }

// One voice of a case: format, samples and the play state it starts from.
struct VoiceSpec {
    // The cases fill this struct by position, so a new field belongs at the end, with a default,
    // or the existing rows shift.
    uint16_t channels, bits, block_align;
    uint32_t rate;
    std::vector<uint8_t> samples;
    bool looping = false;
    int32_t volume = 0, pan = 0;
    // A frequency of 0 leaves the voice at its format's rate; another value replaces that rate.
    // pos is a byte offset into the samples, while frac is the part of a frame beyond it in
    // 1/65536ths.
    uint32_t frequency = 0, pos = 0, frac = 0;
    // Set by hand only to make a buffer shorter than its samples, as with 3 bytes of a 4-byte
    // frame. The allocation follows the samples, not this value, so it must not exceed their
    // length.
    int32_t size = -1;  // bytes; -1: the samples' length
};

// Play state expected once the mix returns. A one-shot that ended is back at pos 0, frac 0, so
// only playing tells it apart from a loop that has just wrapped to its start.
struct After {
    uint32_t pos, frac;
    bool playing;
};

struct MixCase {
    const char* name;
    std::vector<VoiceSpec> voices;
    // Stereo output frames of 4 bytes at 44100 Hz, so a 22050 Hz voice moves half a source frame
    // for each.
    uint32_t frames;
    // The full frames * 4 even when the voices end early or are silent; the rest of the buffer is
    // then zeros.
    int bytes_written;
    std::vector<int16_t> out;   // interleaved left, right
    // Read by voice index, so it needs an entry for each element of voices.
    std::vector<After> after;   // per voice
};

constexpr int16_t kMax = 32767, kMin = -32768;

// Shifts round downwards, which the odd values pin. Midway from 3000 to -2001 is 3000 + (-5001 >>
// 1) = 3000 - 2501 = 499. At gain 16423, -1000 gives -502 while 1000 gives 501. A one-shot has no
// next frame at its end, so its last sample is held: 5001 comes out twice. In the unheard 11025 Hz
// case the step is 16384, and 60000 + 3 * 16384 = 109152, which is one frame (pos 4 to 8) and frac
// 43616.
const MixCase kCases[] = {
    {"half rate: samples and midpoints (arithmetic shifts), a one-shot ends mid-output",
     {{1, 16, 2, 22050, s16({1000, 3000, -2001, 5001})}},
     10,
     40,
     {1000, 1000, 2000, 2000, 3000, 3000, 499, 499, -2001, -2001, 1500, 1500, 5001, 5001, 5001, 5001, 0, 0, 0, 0},
     {{0, 0, false}}},
    {"a loop interpolates from its last frame towards frame 0 and goes on there",
     {{1, 16, 2, 22050, s16({100, 200, 300}), true}},
     8,
     32,
     {100, 100, 150, 150, 200, 200, 250, 250, 300, 300, 200, 200, 100, 100, 150, 150},
     {{2, 0, true}}},
    {"unity gain passes stereo samples unchanged",
     {{2, 16, 4, 44100, s16({1000, -1000, kMax, kMin})}},
     2,
     8,
     {1000, -1000, kMax, kMin},
     {{0, 0, false}}},
    {"volume -600 is gain 16423 on both sides",
     {{2, 16, 4, 44100, s16({1000, -1000, kMax, kMin}), true, -600}},
     2,
     8,
     {501, -502, 16422, -16423},
     {{0, 0, true}}},
    {"pan 10000 silences the left side and leaves the right whole",
     {{2, 16, 4, 44100, s16({1000, 2000}), true, 0, 10000}},
     2,
     8,
     {0, 2000, 0, 2000},
     {{0, 0, true}}},
    {"volume -10000 is silent, yet the voice advances and its silence is written",
     {{2, 16, 4, 44100, s16({1, 2, 3, 4, 5, 6, 7, 8}), false, -10000}},
     3,
     12,
     {0, 0, 0, 0, 0, 0},
     {{12, 0, true}}},
    {"an unheard voice advances in one 16.16 step",
     {{2, 16, 4, 44100, s16({1, 2, 3, 4, 5, 6, 7, 8}), true, -10000, 0, 11025, 4, 60000}},
     3,
     12,
     {0, 0, 0, 0, 0, 0},
     {{8, 43616, true}}},
    {"an unheard one-shot that runs off its end stops at 0",
     {{2, 16, 4, 44100, s16({1, 2, 3, 4}), false, -10000, 0, 0, 4}},
     2,
     8,
     {0, 0, 0, 0},
     {{0, 0, false}}},
    {"8-bit 0x80 bytes are silence",
     {{1, 8, 1, 44100, u8({0x80, 0x80, 0x80, 0x80}), true}},
     3,
     12,
     {0, 0, 0, 0, 0, 0},
     {{3, 0, true}}},
    {"8-bit samples are unsigned, interpolated at half rate",
     {{1, 8, 1, 22050, u8({0x90, 0xB0})}},
     4,
     16,
     {4096, 4096, 8192, 8192, 12288, 12288, 12288, 12288},
     {{0, 0, false}}},
    {"8-bit stereo takes left and right from the frame",
     {{2, 8, 2, 44100, u8({0x90, 0x70}), true}},
     1,
     4,
     {4096, -4096},
     {{0, 0, true}}},
    {"block align 0 plays as 1",
     {{1, 8, 0, 44100, u8({0x90, 0xA0})}},
     3,
     12,
     {4096, 4096, 8192, 8192, 0, 0},
     {{0, 0, false}}},
    {"more than two channels play the first two",
     {{4, 16, 8, 44100, s16({1, 2, 3, 4, 5, 6, 7, 8}), true}},
     2,
     8,
     {1, 2, 5, 6},
     {{0, 0, true}}},
    {"a buffer shorter than one frame stops and adds nothing",
     {{2, 16, 4, 44100, s16({7000, 7000}), true, 0, 0, 0, 0, 0, 3}},
     2,
     8,
     {0, 0, 0, 0},
     {{0, 0, false}}},
    {"two full-scale voices saturate",
     {{2, 16, 4, 44100, s16({kMax, kMin, 20000, -20000}), true},
      {2, 16, 4, 44100, s16({kMax, kMin, 20000, -20000}), true}},
     2,
     8,
     {kMax, kMin, kMax, kMin},
     {{0, 0, true}, {0, 0, true}}},
    {"a voice beside a one-shot keeps playing after the one-shot ended",
     {{1, 16, 2, 44100, s16({100})}, {1, 16, 2, 44100, s16({10, 20, 30}), true}},
     3,
     12,
     {110, 110, 20, 20, 30, 30},
     {{0, 0, false}, {0, 0, true}}},
};

class DsoundMixer : public ::testing::Test {
protected:
    // make_voices allocates from the guest heap, so guest memory has to exist before a test body
    // runs.
    void SetUp() override { testsupport::guest_memory_once(); }

    // Voices in guest memory, with the slack past the end that interpolation may read.
    std::vector<Voice> make_voices(const std::vector<VoiceSpec>& specs) {
        // Sized once and filled in place: the tests hand the mixer pointers to these elements, so
        // the vector must not grow afterwards.
        std::vector<Voice> voices(specs.size());
        for (size_t i = 0; i < specs.size(); ++i) {
            const VoiceSpec& s = specs[i];
            Voice& v = voices[i];
            v.channels = s.channels;
            v.bits = s.bits;
            v.block_align = s.block_align;
            v.rate = s.rate;
            v.size = s.size < 0 ? static_cast<uint32_t>(s.samples.size()) : static_cast<uint32_t>(s.size);
            // data is a guest address, turned into a host pointer by adding M. The caller frees it
            // with rt::heap_free.
            v.data = rt::heap_alloc(static_cast<uint32_t>(s.samples.size()) + 16, true);
            // An empty vector may return a null data(), which memcpy must not be given even for
            // length 0.
            if (!s.samples.empty()) std::memcpy(M + v.data, s.samples.data(), s.samples.size());
            v.is_playing = true;
            v.is_looping = s.looping;
            v.volume = s.volume;
            v.pan = s.pan;
            v.frequency = s.frequency;
            v.pos = s.pos;
            v.frac = s.frac;
        }
        return voices;
    }
};

std::vector<int16_t> mix_frames(Mixer& mixer, uint32_t frames, int* written) {
    // The 0x5A5A fill makes untouched output differ from written silence, which is 0.
    std::vector<int16_t> out(frames * 2, 0x5A5A);
    *written = mixer.mix(reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(frames * 4));
    return out;
}

TEST_F(DsoundMixer, MixesEveryCaseExactly) {
    for (const MixCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Declared before the mixer, which keeps raw pointers to these voices, so they outlive it.
        std::vector<Voice> voices = make_voices(c.voices);
        Mixer mixer;
        // Lifts the voice cap, so that each voice of a case is heard.
        mixer.set_voice_cap(0);
        for (Voice& v : voices) mixer.voices.push_back(&v);
        int written = 0;
        EXPECT_EQ(mix_frames(mixer, c.frames, &written), c.out);
        EXPECT_EQ(written, c.bytes_written);
        for (size_t i = 0; i < voices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(voices[i].pos, c.after[i].pos);
            EXPECT_EQ(voices[i].frac, c.after[i].frac);
            EXPECT_EQ(voices[i].is_playing.load(), c.after[i].playing);
        }
        for (const Voice& v : voices) rt::heap_free(v.data);
    }
}

TEST_F(DsoundMixer, GainsFollowVolumePanAndTheEffectsGain) {
    // Volume and pan are hundredths of a decibel: -600 is 10^(-600/2000) = 0.5012, times 32768
    // gives 16423. A positive pan lowers the left side and a negative one the right, so volume
    // -600 with pan 600 puts the left at -1200, or 8231. The effects gain multiplies before the
    // clamp: 800 at 0.5 is 2.512 * 0.5 = 1.256, hence unity, where clamping first would give
    // 16384.
    const struct {
        int32_t volume, pan;
        float sfx;
        int32_t left, right;
    } cases[] = {
        {0, 0, 1.0f, 32768, 32768},
        {-10000, 0, 1.0f, 0, 0},
        {-9999, 0, 1.0f, 0, 0},        // 10^-5 of full scale rounds to nothing
        {-600, 0, 1.0f, 16423, 16423},
        {-600, 600, 1.0f, 8231, 16423},
        {0, -600, 1.0f, 32768, 16423},
        {0, 10000, 1.0f, 0, 32768},
        {0, -10000, 1.0f, 32768, 0},
        {800, 0, 1.0f, 32768, 32768},  // above full is clamped to unity
        {800, 0, 0.5f, 32768, 32768},  // so is a factor above 1 after the effects gain
        {0, 0, 0.5f, 16384, 16384},
        {0, 0, 0.0f, 0, 0},
        {2147483647, 0, 0.0f, 0, 0},   // an infinite factor muted stays muted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.pan << " " << c.sfx);
        const Gains g = dx::sound::voice_gains(c.volume, c.pan, c.sfx);
        EXPECT_EQ(g.left, c.left);
        EXPECT_EQ(g.right, c.right);
    }
}

TEST_F(DsoundMixer, ACapHearsOnlyTheLoudestVoicesAndAdvancesThemAll) {
    // Volumes whose gains are near 1000, 30000, 500 and 20000.
    const int32_t volumes[] = {-3031, -77, -3633, -427};
    std::vector<VoiceSpec> specs;
    // Equal samples make the result independent of position and interpolation, leaving the gains
    // as the only difference between voices.
    for (int32_t volume : volumes) specs.push_back({1, 16, 2, 44100, s16({16384, 16384, 16384, 16384}), true, volume});
    std::vector<Voice> voices = make_voices(specs);
    Mixer mixer;
    mixer.set_voice_cap(2);
    for (Voice& v : voices) mixer.voices.push_back(&v);
    int written = 0;
    const std::vector<int16_t> out = mix_frames(mixer, 3, &written);
    EXPECT_EQ(written, 12);
    // What one voice adds to each side: 16384 is half scale, so this is half its gain.
    const auto part = [](int32_t volume) { return (16384 * dx::sound::voice_gains(volume, 0, 1.0f).left) >> 15; };
    // About 14994 + 10021 = 25015. The two quiet voices would add some 750 more, so hearing them
    // would show, and even all four stay below saturation.
    const int16_t heard = static_cast<int16_t>(part(-77) + part(-427));
    EXPECT_EQ(out, std::vector<int16_t>(6, heard));
    for (const Voice& v : voices) {
        // Three frames of 2 bytes, for the voices left out by the cap as well.
        EXPECT_EQ(v.pos, 6u);
        EXPECT_TRUE(v.is_playing);
    }
    // No cap, 0 or below: every voice is heard.
    for (int64_t cap : {0, -1}) {
        for (Voice& v : voices) v.pos = 0;
        mixer.set_voice_cap(cap);
        int32_t all = 0;
        for (int32_t volume : volumes) all += part(volume);
        EXPECT_EQ(mix_frames(mixer, 1, &written), std::vector<int16_t>(2, static_cast<int16_t>(all)));
    }
    for (const Voice& v : voices) rt::heap_free(v.data);
}

TEST_F(DsoundMixer, NothingPlayingWritesNothing) {
    // The second voice is flagged as playing and looping but has no bytes, so it must count as
    // nothing to play.
    std::vector<Voice> voices = make_voices({{2, 16, 4, 44100, s16({1, 2})}, {2, 16, 4, 44100, s16({}), true}});
    voices[0].is_playing = false;  // stopped, and one of size 0
    Mixer mixer;
    mixer.set_voice_cap(0);
    for (Voice& v : voices) mixer.voices.push_back(&v);
    // Starts at -1 so that the 0 expected below can only come from mix.
    int written = -1;
    // The fill has to survive: with nothing to play the buffer is left alone, unlike a playing
    // voice at volume -10000, whose zeros are written and counted.
    EXPECT_EQ(mix_frames(mixer, 2, &written), std::vector<int16_t>(4, 0x5A5A));
    EXPECT_EQ(written, 0);
    for (const Voice& v : voices) rt::heap_free(v.data);
}

// Leading spaces and a sign are accepted and parsing stops at the first non-digit, so " 7voices"
// is 7. Text without a number, like null, gives 0, which means no cap.
TEST(DsoundMixerCap, ReadsAsASignedDecimalNumber) {
    const struct {
        const char* text;
        int64_t cap;
    } cases[] = {{nullptr, 0}, {"", 0}, {"2", 2}, {" 7voices", 7}, {"-3", -3}, {"many", 0}, {"+16", 16}};
    for (const auto& c : cases) EXPECT_EQ(dx::sound::parse_voice_cap(c.text), c.cap) << (c.text ? c.text : "unset");
}

}  // namespace
