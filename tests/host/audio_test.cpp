// Host audio output, played for real through SDL's disk driver and read back from its
// recording. The device opens once per process, so every case runs in a child process:
// this test program itself, filtered to AudioChild.Run, with the case named in its
// environment.
#include "host/host_audio.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The parent tests start a child process with a case name and environment, then judge it from
// outside by its exit code, its log lines and the raw samples the disk driver wrote. The child
// looks the name up in the same table the parent loops over, so both sides agree on format, gains
// and expected peak. A tone source feeds the device from a callback and counts its calls; the
// child waits on those counters before it closes or exits. The parent can then measure tone
// length, frequency and peak on a complete recording.
constexpr const char* kCaseVariable = "SKARVEL_TEST_AUDIO_CASE";
constexpr int kSourceRate = 22050;
constexpr int kDeviceRate = 44100;
// One period is 50 samples at the source rate and 100 at the device rate. The tone has 22050 / 4 =
// 5512 frames in integer division, a little over 110 periods.
constexpr double kToneHz = 441.0;
constexpr int kToneFrames = kSourceRate / 4;  // a quarter of a second

// The two Returns kinds write nothing to the buffer, so their recordings must be pure silence.
enum class Fill { Tone, ReturnsZero, ReturnsMinusOne };

// One recorded play: a 22050 Hz mono source into the 44100 Hz stereo device.
struct PlayCase {
    // Selects the case in the child and also names the recording file, so it must be unique,
    // usable in a path and different from the two special names in AudioChild.Run.
    const char* name;
    SDL_AudioFormat format;
    Fill fill;
    // The two gain fields tell a gain set before the device exists from one set on an open device.
    // Either way 0.5 must halve the 12000 peak to 6000.
    float master_before_init;  // < 0: left alone
    float master_after_init;   // < 0: left alone
    // Read by the parent alone, which turns it into an environment variable; the child's code
    // never looks at it.
    bool mute;
    double expected_peak;  // of the recording; 0 means silence
};

constexpr double kS16Amplitude = 12000.0;
// Bytes run from 32 to 224. One 8-bit step is 256 steps of the 16-bit recording, so the expected
// peak is 96 * 256 = 24576.
constexpr double kU8Amplitude = 96.0;  // around the 128 midpoint

// The muted case also sets a master gain after opening, so a gain change that undid the mute would
// show up as a peak above 0.
const PlayCase kPlayCases[] = {
    {"s16_tone", SDL_AUDIO_S16LE, Fill::Tone, -1, -1, false, kS16Amplitude},
    {"u8_tone", SDL_AUDIO_U8, Fill::Tone, -1, -1, false, kU8Amplitude * 256},
    // The effects and music gains are set to 0.25 in every case: the output shows that
    // only the master gain scales it.
    {"master_half_at_open", SDL_AUDIO_S16LE, Fill::Tone, 0.5f, -1, false, kS16Amplitude / 2},
    {"master_half_later", SDL_AUDIO_S16LE, Fill::Tone, -1, 0.5f, false, kS16Amplitude / 2},
    {"muted", SDL_AUDIO_S16LE, Fill::Tone, -1, 0.5f, true, 0},
    {"fill_returns_zero", SDL_AUDIO_S16LE, Fill::ReturnsZero, -1, -1, false, 0},
    {"fill_returns_minus_one", SDL_AUDIO_S16LE, Fill::ReturnsMinusOne, -1, -1, false, 0},
};

std::string self_path() { return testing::internal::GetArgvs()[0]; }

testsupport::RunResult run_child(const std::string& which, const testsupport::Env& case_env) {
    // The developer's own audio settings must not leak in; the case's settings come later
    // and win.
    testsupport::Env env = {{kCaseVariable, which},
                            {"SKARVEL_MUTE", testsupport::kUnset},
                            {"SKARVEL_NO_AUDIO", testsupport::kUnset}};
    env.insert(env.end(), case_env.begin(), case_env.end());
    return testsupport::run(self_path(), {"--gtest_filter=AudioChild.Run"}, env, 30000);
}

// The timescale multiplies the driver's pause between buffers, so 0.1 records about ten times
// faster than real time.
testsupport::Env disk_driver(const std::string& file, const char* timescale) {
    return {{"SDL_AUDIO_DRIVER", "disk"},
            {"SDL_AUDIO_DISK_OUTPUT_FILE", file},
            {"SDL_AUDIO_DISK_TIMESCALE", timescale}};
}

// The search resumes one character after each match, so overlapping matches count too.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- child side ----

// Writes the tone in the source's format, then nothing.
struct ToneSource {
    SDL_AudioFormat format;
    // Position in the tone, kept across calls so the wave continues without a jump whatever size
    // each request has. Only the fill callback touches it; the counters are atomic because the
    // test thread polls them.
    int frame = 0;
    std::atomic<int> calls{0};
    std::atomic<int> calls_after_end{0};

    // Returns the bytes written, which may be fewer than requested. With 16-bit samples and
    // requests of 4096 bytes the calls give 2048, 2048 and 1416 frames (4096, 4096 and 2832
    // bytes), then 0.
    int fill(uint8_t* dst, int bytes) {
        ++calls;
        const int sample_bytes = SDL_AUDIO_BYTESIZE(format);
        int frames = std::min(bytes / sample_bytes, kToneFrames - frame);
        if (frames <= 0) {
            ++calls_after_end;
            return 0;
        }
        for (int i = 0; i < frames; ++i, ++frame) {
            const double s = std::sin(2.0 * std::numbers::pi * kToneHz * frame / kSourceRate);
            if (format == SDL_AUDIO_U8) {
                dst[i] = static_cast<uint8_t>(std::lround(128 + kU8Amplitude * s));
            } else {
                const int16_t v = static_cast<int16_t>(std::lround(kS16Amplitude * s));
                // Copying bytes makes no assumption that dst is aligned for 16-bit values.
                std::memcpy(dst + 2 * i, &v, 2);
            }
        }
        return frames * sample_bytes;
    }
};

// Polls with a 1 ms sleep up to 5000 times, so a device that never calls back gives false after at
// least five seconds instead of hanging the child.
bool wait_for(const std::atomic<int>& counter, int at_least) {
    for (int waited = 0; waited < 5000; ++waited) {
        if (counter.load() >= at_least) return true;
        SDL_Delay(1);
    }
    return false;
}

void child_play(const PlayCase& c) {
    if (c.master_before_init >= 0) host::set_master_gain(c.master_before_init);
    ASSERT_TRUE(host::audio_init());
    EXPECT_EQ(host::audio_device_rate(), kDeviceRate);
    if (c.master_after_init >= 0) host::set_master_gain(c.master_after_init);
    host::set_sfx_gain(0.25f);
    host::set_music_gain(0.25f);
    // Reading the gains back shows that the setters took effect, so an unchanged peak cannot be
    // explained by ignored calls.
    EXPECT_EQ(host::sfx_gain(), 0.25f);
    EXPECT_EQ(host::music_gain(), 0.25f);

    // Shared with the callback, which keeps the source alive for as long as the callback exists,
    // while this function still reads the counters.
    auto tone = std::make_shared<ToneSource>();
    tone->format = c.format;
    const SDL_AudioSpec format = {c.format, 1, kSourceRate};
    const Fill kind = c.fill;
    SDL_AudioStream* stream =
        host::audio_open_source(format, [tone, kind](uint8_t* dst, int bytes) {
            if (kind == Fill::Tone) return tone->fill(dst, bytes);
            // These kinds have no tone to finish, so the first call already counts as after the
            // end and the wait below finishes after four calls.
            ++tone->calls;
            ++tone->calls_after_end;
            return kind == Fill::ReturnsZero ? 0 : -1;
        });
    ASSERT_NE(stream, nullptr);
    // The recording is read as the device format: signed 16-bit stereo at 44100 Hz.
    SDL_AudioSpec device;
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(stream), &device, nullptr));
    EXPECT_EQ(device.format, SDL_AUDIO_S16LE);
    EXPECT_EQ(device.channels, 2);
    EXPECT_EQ(device.freq, kDeviceRate);
    // Some calls after the tone ended: by then the device has taken all of it.
    ASSERT_TRUE(wait_for(tone->calls_after_end, 4));
    host::audio_close_source(stream);
    host::audio_close_source(stream);  // a second close is ignored
    host::audio_close_source(nullptr);
}

// Prints the results instead of asserting them because the right answer depends on the
// environment; the parent compares the line. The second init shows whether a failure or a success
// is repeated.
void child_init_only() {
    const bool first = host::audio_init();
    const bool second = host::audio_init();
    // Tried even when init failed, since the failure cases expect a null stream here.
    SDL_AudioStream* stream =
        host::audio_open_source({SDL_AUDIO_S16LE, 2, 44100}, [](uint8_t*, int) { return 0; });
    std::printf("init=%d,%d open=%d rate=%d\n", first, second, stream != nullptr,
                host::audio_device_rate());
}

// The source's owner state is built before the source opens, as the emulated sound
// and CD do; a fill that runs after its state or itself is gone ends with code 3.
std::atomic<bool> g_owner_gone{false};
std::atomic<bool> g_fill_gone{false};

// Its destructor marks the moment at which a further fill would read a destroyed tone.
struct OwnerState {
    ~OwnerState() { g_owner_gone = true; }
    ToneSource tone{SDL_AUDIO_S16LE};
};

// Held through a shared pointer inside the callback, so the flag is set when the last copy of the
// callback is destroyed.
struct FillGuard {
    ~FillGuard() { g_fill_gone = true; }
};

void child_exit_while_playing() {
    ASSERT_TRUE(host::audio_init());
    // Static, because std::exit destroys statics but not locals. Exit work runs in reverse order
    // of registration: whatever is registered when the source opens runs before this destructor,
    // whatever audio_init registered runs after it.
    static OwnerState owner;
    auto guard = std::make_shared<FillGuard>();
    auto endless_tone = [guard](uint8_t* dst, int bytes) {
        // _Exit ends the process at once, so code 3 cannot be replaced by the 0 that std::exit is
        // already carrying.
        if (g_owner_gone || g_fill_gone) std::_Exit(3);
        // Rewinding before each fill means the tone never runs out.
        owner.tone.frame = 0;
        return owner.tone.fill(dst, bytes);
    };
    SDL_AudioStream* stream =
        host::audio_open_source({SDL_AUDIO_S16LE, 1, kSourceRate}, std::move(endless_tone));
    ASSERT_NE(stream, nullptr);
    // std::exit does not unwind this stack frame, so a reference left here would keep the guard
    // alive and g_fill_gone could never be set.
    guard.reset();
    // Five calls prove that the device is really pulling data when the exit begins.
    ASSERT_TRUE(wait_for(owner.tone.calls, 5));
    std::exit(0);
}

// Without the variable the test skips itself, so a normal run of the whole program plays nothing
// from here.
TEST(AudioChild, Run) {
    const char* which = std::getenv(kCaseVariable);
    if (!which) GTEST_SKIP() << "runs only as a child of the other audio tests";
    const std::string name = which;
    if (name == "init_only") return child_init_only();
    if (name == "exit_while_playing") return child_exit_while_playing();
    for (const PlayCase& c : kPlayCases) {
        if (name == c.name) return child_play(c);
    }
    // A name missing from the table fails the child, so a misspelt case cannot pass unnoticed.
    FAIL() << "unknown case " << name;
}

// ---- parent side ----

struct Recording {
    std::vector<int16_t> left, right;
};

// A frame is four bytes, left sample then right. A partial frame at the end is dropped: 4098 bytes
// give 1024 frames.
Recording read_recording(const std::string& path) {
    const std::string bytes = testsupport::read_text(path);
    Recording r;
    const size_t frames = bytes.size() / 4;
    r.left.resize(frames);
    r.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        std::memcpy(&r.left[i], bytes.data() + 4 * i, 2);
        std::memcpy(&r.right[i], bytes.data() + 4 * i + 2, 2);
    }
    return r;
}

// Covers from up to but not including to, and gives 0 for an empty range. Widening to int first
// lets -32768 become 32768.
int peak_of(const std::vector<int16_t>& samples, size_t from, size_t to) {
    int peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

// Frequency from the rising zero crossings between the first and the last one.
double frequency_of(const std::vector<int16_t>& samples, size_t from, size_t to) {
    long first = -1, last = -1, crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0) first = long(i);
            last = long(i);
            ++crossings;
        }
    }
    // A single crossing spans no full period, and the division below would be by zero.
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods. Crossings at 100, 200 and 300 give 2 * 44100 / 200 = 441
    // Hz.
    return double(crossings - 1) * kDeviceRate / double(last - first);
}

TEST(HostAudio, PlaysSourcesThroughTheDeviceWithTheMasterGainOnly) {
    const std::string dir = testsupport::make_temp_dir("audio-play");
    for (const PlayCase& c : kPlayCases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name + ".raw";
        testsupport::Env env = disk_driver(file, "0.1");
        if (c.mute) env.push_back({"SKARVEL_MUTE", "1"});
        const testsupport::RunResult run = run_child(c.name, env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // Expected for the muted case too: muting still opens the device, which records silence.
        EXPECT_NE(run.output.find("audio: device opened ("), std::string::npos) << run.output;
        EXPECT_EQ(count_of(run.output, "audio: muted (SKARVEL_MUTE)\n"), c.mute ? 1u : 0u);

        const Recording rec = read_recording(file);
        ASSERT_FALSE(rec.left.empty()) << "the device did not run";
        EXPECT_EQ(rec.left, rec.right) << "a mono source plays on both channels";
        // Silence must be exactly zero, and it has no tone to measure.
        if (c.expected_peak == 0) {
            EXPECT_EQ(peak_of(rec.left, 0, rec.left.size()), 0);
            continue;
        }
        // Trims the quiet samples on both sides of the tone. Each scan stops at its first sample
        // of 100 or more, so zero crossings inside the tone do not shorten it.
        size_t begin = 0, end = rec.left.size();
        while (begin < end && std::abs(int(rec.left[begin])) < 100) ++begin;
        while (end > begin && std::abs(int(rec.left[end - 1])) < 100) --end;
        const double played = double(end - begin);
        // 5512 source frames become 11024 at twice the rate, with about 275 allowed either way.
        EXPECT_NEAR(played, kToneFrames * 2.0, kToneFrames * 0.05) << "tone length at 44100 Hz";
        // Leaves out a tenth at each end, about 1102 samples, where resampling can distort the
        // tone's start and stop.
        const size_t margin = (end - begin) / 10;
        EXPECT_NEAR(frequency_of(rec.left, begin + margin, end - margin), kToneHz, kToneHz * 0.005);
        EXPECT_NEAR(peak_of(rec.left, begin + margin, end - margin), c.expected_peak,
                    c.expected_peak * 0.03);
    }
    testsupport::remove_tree(dir);
}

TEST(HostAudio, DeviceFailuresLeaveTheProgramSilentAndAreNotRetried) {
    const std::string dir = testsupport::make_temp_dir("audio-init");
    struct InitCase {
        const char* name;
        testsupport::Env env;
        const char* log_line;  // exactly once in the output
        const char* results;
    };
    // In the second entry both variables are set to 0 and still take effect: being set is what
    // counts, not the value. Its log_line holds two messages, which must follow each other
    // directly.
    const InitCase cases[] = {
        {"no audio",
         {{"SKARVEL_NO_AUDIO", "1"}},
         "audio: off (SKARVEL_NO_AUDIO)\n",
         "init=0,0 open=0 rate=44100\n"},
        {"muted and no audio, set to 0",
         {{"SKARVEL_NO_AUDIO", "0"}, {"SKARVEL_MUTE", "0"}},
         "audio: muted (SKARVEL_MUTE)\naudio: off (SKARVEL_NO_AUDIO)\n",
         "init=0,0 open=0 rate=44100\n"},
        {"unknown driver",
         {{"SDL_AUDIO_DRIVER", "no-such-driver"}},
         "audio: SDL audio init failed: ",
         "init=0,0 open=0 rate=44100\n"},
        {"device cannot open", disk_driver(dir + "/missing/folder/out.raw", "0.1"),
         "audio: cannot open playback device: ", "init=0,0 open=0 rate=44100\n"},
        {"device opens", disk_driver(dir + "/out.raw", "0.1"), "audio: device opened (",
         "init=1,1 open=1 rate=44100\n"},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::RunResult run = run_child("init_only", c.env);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(count_of(run.output, c.log_line), 1u) << run.output;
        // Compares the number of audio messages with the number expected, so a second init that
        // logged again would fail.
        EXPECT_EQ(count_of(run.output, "audio: "), count_of(c.log_line, "audio: ")) << run.output;
        EXPECT_NE(run.output.find(c.results), std::string::npos) << run.output;
    }
    testsupport::remove_tree(dir);
}

TEST(HostAudio, ExitWhilePlayingStopsTheDeviceBeforeFreeingSources) {
    const std::string dir = testsupport::make_temp_dir("audio-exit");
    // Timescale 0 runs the device as fast as it can, so the fill is called all the time.
    for (int i = 0; i < 20; ++i) {
        const std::string file = dir + "/out.raw";
        const testsupport::RunResult run = run_child("exit_while_playing", disk_driver(file, "0"));
        ASSERT_FALSE(run.timed_out) << "run " << i;
        ASSERT_EQ(run.exit_code, 0) << "run " << i << ":\n" << run.output;
        // Each round writes to the same path, and an unthrottled device can produce a large
        // recording quickly.
        testsupport::remove_tree(file);
    }
    testsupport::remove_tree(dir);
}

TEST(HostAudio, CompressedTracksHaveNoDecoder) {
    for (const char* path : {"", "track03.mp3", "/no/such/file.mp3"}) {
        EXPECT_EQ(host::open_mp3_track(path), nullptr) << path;
    }
}

}  // namespace
