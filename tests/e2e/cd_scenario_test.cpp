// The "cd" and "cd-exit" scenarios run by the real program on the test game, its sound
// recorded through SDL's disk audio driver: the music the game plays through its CD at
// the volume it set on its mixer, and an exit while the CD plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/testgame/cd_tracks.h"

namespace {

struct CdRun {
    testsupport::RunResult result;
    std::string log;
    std::vector<int16_t> recording;  // 16-bit stereo at 44100 Hz
};

CdRun run_scenario(const char* word) {
    const std::string home = testsupport::make_temp_dir("cd-scenario");
    const std::string file = home + "/cd.raw";
    testsupport::Env env = testsupport::sandbox_env(home);
    env.insert(env.end(), {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_AUDIO_DISK_OUTPUT_FILE", file}});
    CdRun run;
    run.result = testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", word}, env, 90000);
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    const std::string bytes = testsupport::read_text(file);
    run.recording.resize(bytes.size() / 2);
    if (!run.recording.empty()) std::memcpy(run.recording.data(), bytes.data(), run.recording.size() * 2);
    testsupport::remove_tree(home);
    return run;
}

TEST(CdScenario, TheGamesMusicPlaysAtTheVolumeItSet) {
    const CdRun run = run_scenario("cd");
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    size_t at = run.log.find("mixer: mixerSetControlDetails(0x3, 0x8000)\n");
    at = testsupport::find_after(run.log, "MCI_OPEN type cdaudio element \"\"\n", at);
    at = testsupport::find_after(run.log, "CD: virtual disc with 3 tracks (2 audio), 112850 frames\n", at);
    EXPECT_NE(testsupport::find_after(run.log, "guest exited with code 0\n", at), std::string::npos) << run.log;

    // Track 2 whole at the gain 0x8000 / 0xFFFF, then silence or the start of track 3,
    // which the game stops as soon as it plays.
    const std::vector<int16_t>& rec = run.recording;
    size_t start = 0;
    while (start < rec.size() && rec[start] == 0) ++start;
    const cdtracks::GameTrack& track2 = cdtracks::kGameTracks[0];
    const size_t values = track2.frames * cdtracks::kFrameSamples;
    ASSERT_GE(rec.size(), start + values) << "track 2 is not whole in the recording";
    const float gain = 32768.0f / 65535.0f;
    for (size_t n = 0; n < values; ++n) {
        const auto expected = static_cast<int16_t>(cdtracks::sample(track2.number, n) * gain);
        ASSERT_NEAR(rec[start + n], expected, 1) << "value " << n << " of track 2";
    }
    if (start + values < rec.size() && rec[start + values] != 0) {
        const auto track3_first = static_cast<int16_t>(cdtracks::sample(3, 0) * gain);
        EXPECT_NEAR(rec[start + values], track3_first, 1) << "after track 2, only track 3";
    }
}

TEST(CdScenario, AnExitWhileTheCdPlaysKeepsItsCode) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CdRun run = run_scenario("cd-exit");
        ASSERT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_code, 7) << run.result.output;
        EXPECT_NE(run.log.find("guest exited with code 7\n"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("FATAL"), std::string::npos) << run.log;
        EXPECT_FALSE(run.recording.empty());
    }
}

}  // namespace
