// The "sound" scenario played through SDL's disk audio driver: every phase of the
// recording must equal, bit for bit, what this file's own model of the mixer gives for
// it. 16-bit stereo at the device's rate passes SDL's float mix unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/testgame/sound_scenario_waves.h"

namespace {

using namespace soundwaves;

// Has SDL write the game's sound to a file and compares it, frame by frame, with sound computed
// here. run_scenario plays a scenario and reads the file, split_at_silence cuts the recording into
// phases, and expect_phases_as_modelled holds each against its expected frames: model resamples
// and scales one Source, saturated adds two voices. Phases are told apart by position alone, so
// they must keep the scenario's order and have long enough silences between them. Frames hold
// 32-bit values so that two voices can be added before the sum is clamped.
struct Frame {
    int32_t left = 0, right = 0;
    bool operator==(const Frame&) const = default;
};
using Frames = std::vector<Frame>;

std::ostream& operator<<(std::ostream& os, const Frame& f) { return os << "(" << f.left << ", " << f.right << ")"; }

// ---- the model: one voice from a start frame, as the mixer plays it ----

struct Source {
    uint16_t channels, bits;
    std::vector<uint8_t> bytes;
    bool looping;
    // 32768 leaves a sample as it is; 16423 is about 0.501 of that, a volume of -600 hundredths of
    // a decibel.
    int32_t gain_left, gain_right;  // Q15
    uint32_t step;                  // 16.16 source frames per output frame
};

int32_t sample_at(const Source& s, uint32_t frame, int side) {
    const uint32_t frame_bytes = s.channels * s.bits / 8;
    // In 16-bit stereo the right sample of frame 3 is at 3 * 4 + 2 = 14. A mono source gives both
    // sides the same sample.
    const uint32_t at = frame * frame_bytes + (s.channels > 1 ? side * s.bits / 8 : 0);
    if (s.bits == 8) return s.bytes[at];
    return static_cast<int16_t>(s.bytes[at] | s.bytes[at + 1] << 8);
}

// What the voice adds to each of `frames` output frames from source frame `start`;
// a one-shot's output ends with its last frame.
Frames model(const Source& s, uint32_t frames, uint32_t start = 0) {
    const uint32_t count = static_cast<uint32_t>(s.bytes.size() / (s.channels * s.bits / 8));
    Frames out;
    for (uint64_t i = 0; i < frames; ++i) {
        // Worked out in 64 bits from the frame number: 100000 frames at step 65536 reach about 6.5
        // billion, which 32 bits cannot hold.
        const uint64_t position = uint64_t{start} * 65536 + i * s.step;
        uint64_t v = position >> 16;
        const uint32_t w = position & 0xFFFF;
        if (v >= count && !s.looping) break;
        v %= count;
        // The neighbour to interpolate towards. After the last frame a loop goes back to frame 0,
        // while a one-shot takes the last frame again and so holds its value.
        const uint32_t next = v + 1 < count ? static_cast<uint32_t>(v + 1) : (s.looping ? 0 : static_cast<uint32_t>(v));
        int32_t side_value[2];
        for (int side = 0; side < 2; ++side) {
            const int32_t a = sample_at(s, static_cast<uint32_t>(v), side), b = sample_at(s, next, side);
            // The weight keeps the top 14 bits of w, so its product with a 16-bit difference, at
            // most 65535, fits in 32 bits. Samples 100 and 200 with w = 32768 have weight 8192 and
            // give 100 + 50 = 150. Unsigned 8-bit samples are widened and centred as well: 128 and
            // 130 at the same w give 32768 + 256 - 32768 = 256.
            side_value[side] = s.bits == 8 ? a * 256 + (((b - a) * static_cast<int32_t>((w & ~3u) << 6)) >> 14) - 32768
                                           : a + (((b - a) * static_cast<int32_t>(w >> 2)) >> 14);
        }
        // The shift rounds down, also below zero: at gain 16423 a sample of -1 stays -1, where a
        // division would give 0.
        out.push_back({(side_value[0] * s.gain_left) >> 15, (side_value[1] * s.gain_right) >> 15});
    }
    return out;
}

Frame saturated(const Frame& a, const Frame& b) {
    return {std::clamp(a.left + b.left, -32768, 32767), std::clamp(a.right + b.right, -32768, 32767)};
}

std::vector<uint8_t> stereo16(uint32_t frames, const std::function<Frame(uint32_t)>& frame) {
    std::vector<uint8_t> bytes;
    for (uint32_t j = 0; j < frames; ++j) {
        const Frame f = frame(j);
        // Left before right and low byte first, the layout sample_at reads back: -2 is stored as
        // FE FF.
        for (int32_t v : {f.left, f.right}) {
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    }
    return bytes;
}

constexpr uint32_t kUnityStep = 65536;

Source wave(int32_t left, int32_t right, uint32_t step = kUnityStep) {
    return {2, 16, stereo16(kWaveFrames, [](uint32_t j) { return Frame{wave_left(j), wave_right(j)}; }), true,
            left, right, step};
}
Source second_wave() {
    return {2, 16, stereo16(kSecondFrames, [](uint32_t j) { return Frame{second_left(j), second_right(j)}; }), true,
            16423, 16423, kUnityStep};
}

// ---- the recording ----

Frames read_recording(const std::string& path) {
    const std::string bytes = testsupport::read_text(path);
    Frames frames(bytes.size() / 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        int16_t lr[2];
        std::memcpy(lr, bytes.data() + 4 * i, 4);
        frames[i] = {lr[0], lr[1]};
    }
    return frames;
}

// The stretches between silences of 1000 frames or more, without their silent ends.
std::vector<Frames> split_at_silence(const Frames& rec) {
    constexpr size_t kSilence = 1000;
    const Frame zero{};
    std::vector<Frames> phases;
    size_t i = 0;
    while (i < rec.size()) {
        if (rec[i] == zero) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t end = i, quiet = 0;
        // end follows the last frame that is not silent, so shorter gaps stay inside a phase: 5
        // loud frames, 10 silent, 5 loud and then 1000 silent make one phase of 20. Silent frames
        // at the start are dropped too, so a waveform must begin with a sound to line up with the
        // model.
        for (; i < rec.size() && quiet < kSilence; ++i) {
            quiet = rec[i] == zero ? quiet + 1 : 0;
            if (quiet == 0) end = i + 1;
        }
        phases.emplace_back(rec.begin() + start, rec.begin() + end);
    }
    return phases;
}

// Whether the phase is the start of the model's output and at least `min_length` long;
// else the first frame that differs.
::testing::AssertionResult matches(const Frames& phase, const Frames& expected, size_t min_length) {
    if (phase.size() < min_length) return ::testing::AssertionFailure() << phase.size() << " frames, fewer than " << min_length;
    // The moment of a stop is not fixed, so a phase may be shorter than the model but not longer;
    // this also keeps expected[i] in range.
    if (phase.size() > expected.size())
        return ::testing::AssertionFailure() << phase.size() << " frames, more than the model's " << expected.size();
    for (size_t i = 0; i < phase.size(); ++i) {
        if (phase[i] != expected[i])
            return ::testing::AssertionFailure() << "frame " << i << " is " << phase[i] << ", the model has " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// Phase 6: the louder waveform throughout, the quieter one joining at some frame k (the
// mixer may run between the two Plays) and leaving before it; saturated sums between.
::testing::AssertionResult is_sum_of_both(const Frames& phase) {
    const Frames louder = model(wave(32768, 32768), static_cast<uint32_t>(phase.size()));
    const Frames quieter = model(second_wave(), static_cast<uint32_t>(phase.size()));
    // Tries each k as the quieter voice's start. The sum is followed as far as it fits, and from
    // there on the louder voice must be alone. With a start at frame 300, the earlier tries fail
    // and k moves on while the phase equals the louder voice.
    for (size_t k = 0; k < phase.size(); ++k) {
        size_t end = k;
        bool clipped = false;
        for (; end < phase.size() && phase[end] == saturated(louder[end], quieter[end - k]); ++end) {
            clipped = clipped || louder[end].left + quieter[end - k].left > 32767;
        }
        bool tail = true;
        for (size_t i = end; i < phase.size() && tail; ++i) tail = phase[i] == louder[i];
        if (tail && end - k >= kPlayFrames) {
            // Without this the phase could pass without the clamping ever having been put to use.
            if (!clipped) return ::testing::AssertionFailure() << "the sum never saturated";
            return ::testing::AssertionSuccess();
        }
        if (phase[k] != louder[k]) break;  // from here on both play: no later start fits
    }
    return ::testing::AssertionFailure() << "no start of the second buffer gives the recording";
}

void expect_phases_as_modelled(const Frames& rec, bool one_voice) {
    const std::vector<Frames> phases = split_at_silence(rec);
    // Stops here on a wrong count, as the checks below index up to phases[8].
    ASSERT_EQ(phases.size(), 9u);
    EXPECT_TRUE(matches(phases[0], model(wave(32768, 32768), 100000), kPlayFrames)) << "full volume";
    EXPECT_TRUE(matches(phases[1], model(wave(16423, 16423), 100000), kPlayFrames)) << "volume -600";
    // The volume of -600 still holds in this phase: the pan takes another 600 off the left, and
    // -1200 gives 8231, while the right keeps 16423.
    EXPECT_TRUE(matches(phases[2], model(wave(8231, 16423), 100000), kPlayFrames)) << "pan 600";
    EXPECT_TRUE(matches(phases[3], model(wave(32768, 32768, 32768), 100000), kPlayFrames)) << "half rate";

    Frames streamed;
    for (uint32_t block = 0; block < kBlocks; ++block)
        for (uint32_t j = 0; j < kBlockBytes / 4; ++j) streamed.push_back({stream_left(block, j), stream_right(block, j)});
    // The least length is also the model's full length, so not one frame may be missing or added.
    EXPECT_TRUE(matches(phases[4], streamed, streamed.size())) << "the streamed blocks in order";

    std::vector<uint8_t> shot(kShotFrames);
    for (uint32_t j = 0; j < kShotFrames; ++j) shot[j] = shot_byte(j);
    // The one-shot's rate is half the recording's, so the step is 32768 and each source frame
    // gives two output frames, as the size check confirms.
    const Frames one_shot = model({1, 8, shot, false, 32768, 32768, kShotRate * 65536 / kRate}, 100000);
    EXPECT_EQ(one_shot.size(), 2 * kShotFrames);
    EXPECT_TRUE(matches(phases[5], one_shot, one_shot.size())) << "the one-shot to its end";

    EXPECT_TRUE(matches(phases[6], model(wave(32768, 32768), 100000), kResumeFrames)) << "before the stop";
    // The resumed phase must go on from the place in the loop where the last one stopped: in a
    // loop of 2000 frames, 4500 played frames leave off at 500.
    const uint32_t stopped_at = static_cast<uint32_t>(phases[6].size() % kWaveFrames);
    EXPECT_TRUE(matches(phases[7], model(wave(32768, 32768), 100000, stopped_at), kResumeFrames)) << "resumed";

    if (one_voice) {
        EXPECT_TRUE(matches(phases[8], model(wave(32768, 32768), 100000), kPlayFrames)) << "the louder alone";
    } else {
        EXPECT_TRUE(is_sum_of_both(phases[8]));
    }
}

struct SoundRun {
    testsupport::RunResult result;
    std::string log;
    Frames recording;
};

SoundRun run_scenario(const char* word, const testsupport::Env& extra) {
    const std::string home = testsupport::make_temp_dir("sound");
    const std::string file = home + "/sound.raw";
    testsupport::Env env = testsupport::sandbox_env(home);
    env.insert(env.end(), {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_AUDIO_DISK_OUTPUT_FILE", file}});
    env.insert(env.end(), extra.begin(), extra.end());
    SoundRun run;
    run.result = testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", word}, env, 90000);
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    run.recording = read_recording(file);
    // The log and the recording lie in this directory, so both are read before it goes.
    testsupport::remove_tree(home);
    return run;
}

TEST(SoundScenario, EveryPhaseOfTheRecordingIsTheMixersBitForBit) {
    const SoundRun run = run_scenario("sound", {});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    EXPECT_NE(run.log.find("DirectSoundCreate -> 0x"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("CreateSoundBuffer 8000 bytes, 44100 Hz 16-bit 2 ch, flags 0\n"), std::string::npos);
    EXPECT_NE(run.log.find("CreateSoundBuffer 11025 bytes, 22050 Hz 8-bit 1 ch, flags 0\n"), std::string::npos);
    EXPECT_NE(run.log.find("[guest debug] sound checks passed\n"), std::string::npos) << run.log;
    expect_phases_as_modelled(run.recording, false);
}

TEST(SoundScenario, WithOneVoiceOnlyTheLouderBufferIsHeard) {
    const SoundRun run = run_scenario("sound", {{"SKARVEL_MIX_VOICES", "1"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    // The first eight phases have one voice each and must not change; only the last, with two, is
    // expected to differ.
    expect_phases_as_modelled(run.recording, true);
}

TEST(SoundScenario, WithoutAnAudioDeviceTheGameGoesOnSilent) {
    const SoundRun run = run_scenario("sound", {{"SKARVEL_NO_AUDIO", "1"}});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
    size_t at = run.log.find("DirectSoundCreate -> DSERR_NODRIVER (no host audio device)\n");
    at = testsupport::find_after(run.log, "[guest debug] sound check 10 passed\n", at);
    EXPECT_NE(testsupport::find_after(run.log, "guest exited with code 0\n", at), std::string::npos) << run.log;
    EXPECT_TRUE(run.recording.empty());
}

TEST(SoundScenario, ExitWhileABufferPlaysIsClean) {
    // Timescale 0 runs the device as fast as it can: the mixer runs all the time.
    for (int i = 0; i < 5; ++i) {
        const SoundRun run = run_scenario("sound-exit", {{"SDL_AUDIO_DISK_TIMESCALE", "0"}});
        ASSERT_FALSE(run.result.timed_out) << "run " << i;
        ASSERT_EQ(run.result.exit_code, 0) << "run " << i << ":\n" << run.result.output;
        EXPECT_NE(run.log.find("guest exited with code 0\n"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("FATAL"), std::string::npos) << run.log;
        // Shows that the mixer did deliver sound; a run that played nothing would also exit
        // without an error.
        EXPECT_FALSE(run.recording.empty());
    }
}

}  // namespace
