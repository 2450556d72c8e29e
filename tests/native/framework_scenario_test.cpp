// The program on the synthetic test game's "natives-2d" scenario, in every native mode
// and with hooks switched off by name: one result hash, and the counts each mode gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"
#include "tests/testgame/natives_2d_cases.h"

namespace {

using nativetest::count_of;

using nativetest::ScenarioRun;

// The words go through to the scenario as its arguments. With none given it makes its default
// calls, the ones expected_counts() walks.
ScenarioRun run_scenario(const testsupport::Env& extra, const std::vector<std::string>& words = {}) {
    return nativetest::run_natives_scenario("natives-2d", "2d", extra, words);
}

// What the scenario calls, counted without calling: all calls, those of pack rgb and tile
// fill, and the sprites the native leaves to the game's code.
struct Expected {
    unsigned calls = 0, pack_and_tile = 0, declines = 0;
};

// Walks the same call list as the scenario but only classifies each call, so the expected numbers
// come from the case generator and not from a run's own log.
Expected expected_counts() {
    nativetest::prepare_guest();
    Expected e;
    // The first argument and the case count must give the same calls as a run without words, or
    // the comparison with run.calls fails.
    natives2d::scenario_calls(1, natives2d::kSeededCasesPerFunction, [&](const natives2d::Call& c) {
        ++e.calls;
        // The whole condition is added as 0 or 1, since += binds more loosely than ||.
        e.pack_and_tile += c.function == natives2d::kPackRgb || c.function == natives2d::kTileFill;
        e.declines += natives2d::sprite_declines(c);
    });
    return e;
}

TEST(Natives2dScenario, EveryModeGivesOneResultHash) {
    const Expected expected = expected_counts();
    // With no declined sprites the default mode would expect 0 runs of the game's code, and the
    // checks expected below would equal the calls.
    ASSERT_GT(expected.declines, 0u);
    struct Case {
        const char* native;  // null: unset
        const char* off;     // SKARVEL_NATIVE_OFF, null: unset
        unsigned runs;
        bool checked;
    };
    // Only the exact words "0" and "check" change the mode; "00" and "Check" count like unset. The
    // list of two names adds its pack rgb and tile fill calls to the declines. The last name is
    // one character short, so it switches nothing off.
    const Case cases[] = {
        {nullptr, nullptr, expected.declines, false},
        {"0", nullptr, expected.calls, false},
        {"check", nullptr, expected.calls, true},
        {"00", nullptr, expected.declines, false},
        {"Check", nullptr, expected.declines, false},
        {nullptr, "native_hot_473a90,native_tile_fill", expected.declines + expected.pack_and_tile, false},
        {nullptr, "native_hot_473a9", expected.declines, false},
    };
    // Kept outside the loop so that one string is handed to every mode's run.
    std::string hash;
    for (const Case& c : cases) {
        SCOPED_TRACE(nativetest::mode_name(c.native, c.off));
        const ScenarioRun run = run_scenario(nativetest::mode_env(c.native, c.off));
        // A fatal failure inside a helper only leaves the helper; this wrapper ends the test too.
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        EXPECT_EQ(run.calls, expected.calls);
        EXPECT_EQ(run.runs, c.runs);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "native: MISMATCH"), 0u) << run.log;
        if (c.checked) {
            // Declined sprites are not checked.
            EXPECT_EQ(run.checks, expected.calls - expected.declines);
            // The second line needs at least 1000 checked tile fills in the scenario.
            for (const char* line : {"native: tile fill checked 1 times (mismatches so far: 0)\n",
                                     "native: tile fill checked 1000 times (mismatches so far: 0)\n",
                                     "native: sprite blit checked 1 times (mismatches so far: 0)\n",
                                     "native: pack rgb 0x473a90 checked 1 times (mismatches so far: 0)\n",
                                     "native: palette range 0x495bd0 checked 1 times (mismatches so far: 0)\n",
                                     "native: swap bytes 0x4b32d0 checked 1 times (mismatches so far: 0)\n",
                                     "native: strncmp 0x4b3400 checked 1 times (mismatches so far: 0)\n"}) {
                EXPECT_NE(run.log.find(line), std::string::npos) << line << run.log;
            }
        } else {
            EXPECT_EQ(run.checks, 0u);
            EXPECT_EQ(run.log.find(" checked "), std::string::npos) << run.log;
        }
        // Only the two-name entry has a comma, so the misspelt single name expects no "off" line.
        const bool listed = c.off && std::string(c.off).find(",") != std::string::npos;
        EXPECT_EQ(count_of(run.log, "native: native_hot_473a90 off (SKARVEL_NATIVE_OFF)\n"), listed ? 1u : 0u)
            << run.log;
        EXPECT_EQ(count_of(run.log, "native: native_tile_fill off (SKARVEL_NATIVE_OFF)\n"), listed ? 1u : 0u)
            << run.log;
        // The total of 2 shows that no third native was reported off.
        EXPECT_EQ(count_of(run.log, " off (SKARVEL_NATIVE_OFF)"), listed ? 2u : 0u) << run.log;
    }
}

TEST(Natives2dScenario, ASeedWordPicksOtherCases) {
    const ScenarioRun one = run_scenario({});
    const ScenarioRun other = run_scenario({}, {"seed=2"});
    ASSERT_EQ(other.result.exit_code, 0) << other.result.output;
    // Two empty hashes would say nothing about the seed.
    ASSERT_NE(one.hash, "");
    EXPECT_NE(other.log.find("natives: 2d: "), std::string::npos) << other.log;
    EXPECT_NE(other.hash, one.hash) << other.log;
}

}  // namespace
