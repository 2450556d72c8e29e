// The virtual CD as a new process finds it: the disc built from a game folder's files,
// and what a play sounds like through SDL's disk audio driver. The disc is built once a
// process and the audio device opens once, so every case runs in a child process (this
// test program, filtered to CdChild.Run, with the case in its environment) whose current
// folder is the game folder.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/host_audio.h"
#include "runtime/memory.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"
#include "tests/testgame/cd_tracks.h"
#include "win32/user32.h"
#include "win32/winmm_cd.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

// Checks the virtual CD from outside the process that plays it. A parent test writes a game folder
// and starts this program again in it, with these variables naming the case and the gain;
// CdChild.Run picks the case and drives the disc through mciSendCommandA. The child reports by
// printing lines and by the raw file that SDL's disk driver writes, and the parent compares both
// with expected text and samples. In the child, open_cd must come before any other MCI call, since
// it allocates the shared parameter block and sets the time format.
constexpr const char* kCaseVariable = "SKARVEL_TEST_CD_CASE";
constexpr const char* kGainVariable = "SKARVEL_TEST_CD_GAIN";

constexpr uint32_t kOpen = 0x803, kPlay = 0x806, kPause = 0x809, kSet = 0x80D, kStatus = 0x814, kResume = 0x855;
constexpr uint32_t kNotify = 0x1, kFrom = 0x4, kTo = 0x8, kTrack = 0x10, kOpenType = 0x2000, kSetTimeFormat = 0x400;
constexpr uint32_t kItem = 0x100;
constexpr uint32_t kLength = 1, kPosition = 2, kTracks = 3, kMode = 4, kTrackType = 0x4001;
constexpr uint32_t kMsf = 2, kTmsf = 10;
// No window with this handle is created; it just marks the notices that arrive in the message
// queue.
constexpr uint32_t kWindow = 0x10010;

// ---- child side ----

uint32_t g_block = 0;

// Clears the 32-byte parameter block and writes the words from its start, so at most eight fit.
// The first word is the window to notify. The default device 1 is the id the calls after the
// opening one use, and a return of 0 means success. Results come back in the same block, so they
// must be read before the next call.
uint32_t mci(uint32_t msg, uint32_t flags, std::initializer_list<uint32_t> words = {}, uint32_t device = 1) {
    std::memset(M + g_block, 0, 32);
    uint32_t at = g_block;
    for (uint32_t w : words) std::memcpy(M + at, &w, 4), at += 4;
    return call_shim("imp_WINMM_mciSendCommandA", {device, msg, flags, g_block});
}
// The block holds callback, result, item and track, which puts the answer at offset 4. With track
// 0 the track flag is left out and the question is about the disc as a whole, or the current
// position.
uint32_t status(uint32_t item, uint32_t track = 0) {
    EXPECT_EQ(mci(kStatus, kItem | (track ? kTrack : 0), {0, 0, item, track}), 0u);
    return guest_dword(g_block + 4);
}
// MSF keeps minutes in the low byte, then seconds, then frames, at 75 frames a second. Track 2's
// start at 25:04:00 is 0x0419, which gives 4500 * 25 + 75 * 4 = 112800.
uint32_t frame_of_msf(uint32_t v) { return 4500 * (v & 0xFF) + 75 * (v >> 8 & 0xFF) + (v >> 16 & 0xFF); }

void open_cd(uint32_t format) {
    testsupport::guest_memory_once();
    g_block = rt::heap_alloc(32, true);
    // No device id exists yet, so 0 is passed. The type name is the third word; the element after
    // it stays 0 and appears in the log as an empty string.
    ASSERT_EQ(mci(kOpen, kOpenType, {0, 0, rt::alloc_cstr("cdaudio")}, 0), 0u);
    ASSERT_EQ(mci(kSet, kSetTimeFormat, {0, format}), 0u);
}

// Prints every track: where it starts, its frames and its kind, in one piece, so that
// the log lines of the calls cannot come between.
void child_disc() {
    // In this format positions and lengths are both packed as MSF, so one conversion serves for
    // the two.
    open_cd(kMsf);
    const uint32_t tracks = status(kTracks);
    std::string text = std::to_string(tracks) + " tracks\n";
    for (uint32_t n = 1; n <= tracks; ++n) {
        const uint32_t start = frame_of_msf(status(kPosition, n)), frames = frame_of_msf(status(kLength, n));
        char line[80];
        std::snprintf(line, sizeof line, "track %u at %u, %u frames, type 0x%x\n", n, start, frames,
                      status(kTrackType, n));
        text += line;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

uint64_t recorded_bytes() {
    // The variable must be set, as record does for its children. A file that does not exist yet
    // counts as 0 bytes.
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::getenv("SDL_AUDIO_DISK_OUTPUT_FILE"), ec);
    return ec ? 0 : size;
}
// Until the device has written that many more bytes, so a stretch of it lies behind.
bool wait_for_recording(uint64_t more) {
    const uint64_t target = recorded_bytes() + more;
    for (int waited = 0; waited < 5000; ++waited) {
        if (recorded_bytes() >= target) return true;
        SDL_Delay(1);
    }
    return false;
}
bool wait_for_notice(uint32_t result) {
    for (int waited = 0; waited < 5000; ++waited) {
        // The child runs no message loop, so the CD's tick has to be called here.
        w32::cd_audio_tick();
        // 0x3B9 is MM_MCINOTIFY, with the result in wparam and the device id in lparam. The queue
        // is just searched; the notice stays in it.
        for (const w32::Msg& m : w32::queue)
            if (m.hwnd == kWindow && m.message == 0x3B9 && m.wparam == result && m.lparam == 1) return true;
        SDL_Delay(1);
    }
    return false;
}

// Track 3 from its start to track 4's, at the gain the parent names.
void child_track3() {
    // The gain is in place before the play starts, so it covers the first sample too.
    host::set_music_gain(std::strtof(std::getenv(kGainVariable), nullptr));
    open_cd(kTmsf);
    // In TMSF the low byte is the track, so plain 3 and 4 mean the starts of these tracks, and the
    // play covers exactly track 3.
    ASSERT_EQ(mci(kPlay, kNotify | kFrom | kTo, {kWindow, 3, 4}), 0u);
    ASSERT_TRUE(wait_for_notice(1));
    // 16384 bytes are 8192 values of silence after the end, well over the 1000 the parent asks
    // for.
    ASSERT_TRUE(wait_for_recording(16384));
}

// Track 4 paused a few frames in, while the device writes on, then resumed to its end.
void child_pause() {
    open_cd(kMsf);
    const uint32_t start = frame_of_msf(status(kPosition, 4));
    // The inner status call uses the same block, but it is finished before mci clears and fills
    // it. With no end given the play runs to the end of the disc, which is the end of track 4.
    ASSERT_EQ(mci(kPlay, kNotify | kFrom, {kWindow, status(kPosition, 4)}), 0u);
    // Waits until five frames have been played, so the pause falls inside the track, and gives up
    // after about five seconds.
    for (int waited = 0; waited < 5000 && frame_of_msf(status(kPosition)) < start + 5; ++waited) SDL_Delay(1);
    ASSERT_EQ(mci(kPause, 0), 0u);
    const uint32_t paused_at = frame_of_msf(status(kPosition));
    const uint32_t mode = status(kMode);
    ASSERT_TRUE(wait_for_recording(16384));
    // The device has written 16384 more bytes since the pause, so an equal position means that the
    // CD stood still while the output ran on.
    const bool held = frame_of_msf(status(kPosition)) == paused_at;
    // Track 4 is 60 frames long, so the position has to be from start + 5 up to but not including
    // start + 60.
    std::printf("paused inside the track %d, mode %u, held %d\n", paused_at >= start + 5 && paused_at < start + 60,
                mode, held);
    std::fflush(stdout);
    ASSERT_EQ(mci(kResume, 0), 0u);
    EXPECT_EQ(status(kMode), 526u);
    ASSERT_TRUE(wait_for_notice(1));
    ASSERT_TRUE(wait_for_recording(16384));
}

TEST(CdChild, Run) {
    const char* which = std::getenv(kCaseVariable);
    // In a normal run of the whole program the variable is not set and this test steps aside.
    if (!which) GTEST_SKIP() << "runs only as a child of the other virtual CD tests";
    const std::string name = which;
    if (name == "disc") return child_disc();
    if (name == "track3") return child_track3();
    if (name == "pause") return child_pause();
    FAIL() << "unknown case " << name;
}

// ---- parent side ----

testsupport::RunResult run_child(const std::string& which, const std::string& folder, const testsupport::Env& extra) {
    // Clears the mute and no-audio settings a developer may have set, which would otherwise reach
    // the child.
    testsupport::Env env = {{kCaseVariable, which},
                            {"SKARVEL_MUTE", testsupport::kUnset},
                            {"SKARVEL_NO_AUDIO", testsupport::kUnset}};
    // The extras come after the defaults, so the disc cases' SKARVEL_NO_AUDIO=1 follows the entry
    // that unsets it.
    env.insert(env.end(), extra.begin(), extra.end());
    return testsupport::run(testsupport::this_program(), {"--gtest_filter=CdChild.Run"}, env, 30000, folder);
}

// A game folder holding these files: a WAV fixture, or raw text.
struct File {
    const char* name;
    cdtracks::Wav wav;
    const char* text = nullptr;
    size_t text_size = 0;  // 0: up to the NUL
};

// Makes a new temporary folder that the caller has to remove.
std::string game_folder(const std::vector<File>& files) {
    const std::string folder = testsupport::make_temp_dir("cd-disc");
    for (const File& f : files) {
        const std::string path = folder + "/" + f.name;
        if (f.text) {
            // An explicit size is needed for text with NUL bytes: strlen would cut kGarbage after
            // its first two.
            EXPECT_TRUE(testsupport::write_text(path, std::string(f.text, f.text_size ? f.text_size : std::strlen(f.text))));
        } else {
            EXPECT_TRUE(cdtracks::write_wav(path, f.wav));
        }
    }
    return folder;
}

// Contains NUL bytes, so its user passes sizeof less 1, the terminator, as the length.
constexpr char kGarbage[] = "\xff\xfe\x00\x01 12 \n\x80\x81\x82 \x00 99\n\t\t\r\n%s %n %u\n-";

TEST(VirtualCdDisc, BuiltFromTheWavFilesThenTheCompressedList) {
    struct Case {
        const char* what;
        std::vector<File> files;
        const char* tracks;  // the child's print-out
        const char* log;     // the disc's log line
    };
    // Track 1 covers 150 to 112650, and the first audio track starts 150 frames later at 112800;
    // after that each starts where the one before ends. WAV files count up to the first missing
    // number, so 07.wav is ignored. List lines without a positive frame count are skipped: 112804
    // + 300 puts track 4 at 113104. A WAV without usable data is still a track, of 0 frames, and a
    // data chunk's declared 50 frames count although the file holds one.
    const Case cases[] = {
        {"02 to 05, 06 missing",
         {{"02.wav", {.frames = 5}}, {"03.wav", {.frames = 100, .extra_bytes = 7}}, {"04.wav", {.frames = 3}},
          {"05.wav", {.frames = 1, .odd_chunk = true}}, {"07.wav", {.frames = 9}}},
         "5 tracks\n"
         "track 1 at 150, 112500 frames, type 0x441\n"
         "track 2 at 112800, 5 frames, type 0x440\n"
         "track 3 at 112805, 100 frames, type 0x440\n"
         "track 4 at 112905, 3 frames, type 0x440\n"
         "track 5 at 112908, 1 frames, type 0x440\n",
         "CD: virtual disc with 5 tracks (4 audio), 112909 frames\n"},
        {"the list is read after the first missing WAV",
         {{"02.wav", {.frames = 4}},
          {"04.wav", {.frames = 9}},
          {"cdaudio.txt", {}, "track03.mp3 300\nbroken\nx 0\n\n  track04.ogg 450  \r\n05.mp3 -\n"}},
         "4 tracks\n"
         "track 1 at 150, 112500 frames, type 0x441\n"
         "track 2 at 112800, 4 frames, type 0x440\n"
         "track 3 at 112804, 300 frames, type 0x440\n"
         "track 4 at 113104, 450 frames, type 0x440\n",
         "CD: virtual disc with 4 tracks (3 audio), 113554 frames\n"},
        {"a list of garbage adds nothing",
         {{"02.wav", {.frames = 4}}, {"cdaudio.txt", {}, kGarbage, sizeof kGarbage - 1}},
         "2 tracks\n"
         "track 1 at 150, 112500 frames, type 0x441\n"
         "track 2 at 112800, 4 frames, type 0x440\n",
         "CD: virtual disc with 2 tracks (1 audio), 112804 frames\n"},
        {"no data chunk, a header cut short, a data chunk claiming more than the file",
         {{"02.wav", {.frames = 3, .no_data = true}},
          {"03.wav", {}, "RIFF\x10\x00\x00\x00WAVEfm", 14},
          {"04.wav", {.frames = 1, .declared_frames = 50}}},
         "4 tracks\n"
         "track 1 at 150, 112500 frames, type 0x441\n"
         "track 2 at 112800, 0 frames, type 0x440\n"
         "track 3 at 112800, 0 frames, type 0x440\n"
         "track 4 at 112800, 50 frames, type 0x440\n",
         "CD: virtual disc with 4 tracks (3 audio), 112850 frames\n"},
        {"no WAV at all", {}, "1 tracks\ntrack 1 at 150, 112500 frames, type 0x441\n",
         "CD: virtual disc with 1 tracks (0 audio), 112650 frames\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = game_folder(c.files);
        // These cases ask for the table of tracks and play nothing, so the child runs without
        // audio.
        const testsupport::RunResult run = run_child("disc", folder, {{"SKARVEL_NO_AUDIO", "1"}});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(c.tracks), std::string::npos) << run.output;
        // Searching for the two lines as one string shows that the disc is built directly after
        // the open command is logged.
        EXPECT_NE(run.output.find(std::string("MCI_OPEN type cdaudio element \"\"\n") + c.log), std::string::npos)
            << run.output;
        testsupport::remove_tree(folder);
    }
}

// ---- recordings ----

// The disc of the recordings: track 3 starts with 1001, -1001; track 4 plays long enough
// to be paused.
const std::vector<File> kRecordedDisc = {
    {"02.wav", {.seed = 2, .frames = 6}}, {"03.wav", {.seed = 0, .frames = 8}}, {"04.wav", {.seed = 4, .frames = 60}}};

std::vector<int16_t> read_recording(const std::string& path) {
    const std::string bytes = testsupport::read_text(path);
    // The file is bare 16-bit samples, left and right in turn; an odd last byte is dropped.
    std::vector<int16_t> values(bytes.size() / 2);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

// The recording of a child's play; the parent's own SDL settings do not leak in.
std::vector<int16_t> record(const std::string& which, const testsupport::Env& extra, std::string* output) {
    const std::string folder = game_folder(kRecordedDisc);
    const std::string file = folder + "/out.raw";
    // The disk driver writes the mixed samples to the file instead of a sound card, and a
    // timescale of 0.1 shortens its waits to a tenth.
    testsupport::Env env = {{"SDL_AUDIO_DRIVER", "disk"},
                            {"SDL_AUDIO_DISK_OUTPUT_FILE", file},
                            {"SDL_AUDIO_DISK_TIMESCALE", "0.1"}};
    env.insert(env.end(), extra.begin(), extra.end());
    const testsupport::RunResult run = run_child(which, folder, env);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    *output = run.output;
    // The recording lies inside the folder, so it has to be read before the folder is removed.
    std::vector<int16_t> recording = read_recording(file);
    testsupport::remove_tree(folder);
    return recording;
}

// Returns the index of the first value other than 0 at or after from, or rec.size() if the rest is
// silent.
size_t first_sound(const std::vector<int16_t>& rec, size_t from = 0) {
    while (from < rec.size() && rec[from] == 0) ++from;
    return from;
}

// Whether rec[at...] holds the values, each within 1 of the expected one (SDL's mix).
testing::AssertionResult holds_values(const std::vector<int16_t>& rec, size_t at, const std::vector<int16_t>& values) {
    // Checked first so that the loop stays inside the recording. A longer recording is accepted,
    // so callers check for themselves what follows the values.
    if (rec.size() < at + values.size())
        return testing::AssertionFailure() << "the recording ends " << at + values.size() - rec.size() << " values early";
    for (size_t i = 0; i < values.size(); ++i)
        if (std::abs(rec[at + i] - values[i]) > 1)
            return testing::AssertionFailure() << "value " << i << " is " << rec[at + i] << ", not " << values[i];
    return testing::AssertionSuccess();
}

TEST(VirtualCdDisc, ATmsfPlayOfTrack3RecordsExactlyItsFramesAtTheMusicGain) {
    struct Case {
        const char* gain;
        int16_t first_left, first_right;
    };
    // At 0.5 the sample 1001 becomes 500.5 and is cut to 500. At 0.9995 the samples are expected
    // unchanged, because a gain from 0.999 up counts as full.
    for (const Case& c : {Case{"1", 1001, -1001}, Case{"0.5", 500, -500}, Case{"0.9995", 1001, -1001}}) {
        SCOPED_TRACE(std::string("gain ") + c.gain);
        std::string output;
        const std::vector<int16_t> rec = record("track3", {{kGainVariable, c.gain}}, &output);
        const size_t at = first_sound(rec);
        ASSERT_LT(at, rec.size()) << "nothing played\n" << output;
        EXPECT_NEAR(rec[at], c.first_left, 1);
        EXPECT_NEAR(rec[at + 1], c.first_right, 1);
        const float gain = std::strtof(c.gain, nullptr);
        // Track 3 was written with seed 0 and 8 frames, so the same generator gives the expected
        // values.
        std::vector<int16_t> expected(8 * cdtracks::kFrameSamples);
        for (size_t n = 0; n < expected.size(); ++n)
            expected[n] = gain < 0.999f ? static_cast<int16_t>(cdtracks::sample(0, n) * gain) : cdtracks::sample(0, n);
        EXPECT_TRUE(holds_values(rec, at, expected));
        const size_t after = at + expected.size();
        EXPECT_EQ(first_sound(rec, after), rec.size()) << "only silence after the track's 8 frames";
        EXPECT_GT(rec.size(), after + 1000) << "the device went on after the end";
    }
}

TEST(VirtualCdDisc, APauseHoldsThePositionWhileTheDeviceGoesOnAndResumeContinues) {
    std::string output;
    const std::vector<int16_t> rec = record("pause", {}, &output);
    // 529 is MCI_MODE_PAUSE; the child itself checks for 526, MCI_MODE_PLAY, after resuming.
    EXPECT_NE(output.find("paused inside the track 1, mode 529, held 1\n"), std::string::npos) << output;
    // The track whole, in two stretches with silence between.
    std::vector<int16_t> heard;
    size_t stretches = 0;
    // Each round collects one run of nonzero values and then skips the silence behind it. The
    // pause splits the track into two runs, and a zero sample within the track would add another.
    for (size_t i = first_sound(rec); i < rec.size(); i = first_sound(rec, i)) {
        ++stretches;
        for (; i < rec.size() && rec[i] != 0; ++i) heard.push_back(rec[i]);
    }
    EXPECT_EQ(stretches, 2u);
    std::vector<int16_t> track(60 * cdtracks::kFrameSamples);
    for (size_t n = 0; n < track.size(); ++n) track[n] = cdtracks::sample(4, n);
    // holds_values accepts extra values at the end, so this equality is what rules out frames
    // played twice around the pause.
    EXPECT_EQ(heard.size(), track.size());
    EXPECT_TRUE(holds_values(heard, 0, track));
}

}  // namespace
