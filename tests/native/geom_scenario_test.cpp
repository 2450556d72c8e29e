// The program on the synthetic test game's "natives-geom" scenario, natives on, off, in
// check mode and with poly setup switched off by name: one result hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"

namespace {

using nativetest::count_of;

using nativetest::ScenarioRun;

// Both tests come through here, so their runs differ only in the environment and the extra words.
ScenarioRun run_scenario(const testsupport::Env& extra, const std::vector<std::string>& words = {}) {
    return nativetest::run_natives_scenario("natives-geom", "geom", extra, words);
}

TEST(GeomScenario, EveryModeGivesOneResultHash) {
    // The order matters: the "0" case fills translated_runs, and the case with a hook off compares
    // against it. With the two swapped, the comparison would be against 0, which no unsigned count
    // is below.
    const struct {
        const char* native;  // null: unset
        const char* off;
    } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"check", nullptr}, {nullptr, "native_poly_setup"}};
    std::string hash;
    unsigned calls = 0, translated_runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(nativetest::mode_name(c.native, c.off));
        const ScenarioRun run = run_scenario(nativetest::mode_env(c.native, c.off));
        // An empty hash marks the first case, whose call count the later ones must repeat. It is
        // read before expect_one_hash is handed the hash.
        if (hash.empty()) calls = run.calls;
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        EXPECT_EQ(run.calls, calls);
        EXPECT_GT(run.calls, 1000u);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "MISMATCH"), 0u) << run.log;
        const std::string mode = c.native ? c.native : "";
        if (mode == "check") {
            EXPECT_GT(run.checks, run.calls);
            EXPECT_EQ(count_of(run.log, "native: edge split 0x497d60 checked 1 times\n"), 1u) << run.log;
            EXPECT_EQ(count_of(run.log, "native: near split 0x497e40 checked 1 times\n"), 1u) << run.log;
        } else {
            EXPECT_EQ(run.checks, 0u);
        }
        if (mode == "0") translated_runs = run.runs;
        // The mode string is also empty for the native_poly_setup case, so c.off has to be tested
        // too.
        if (mode.empty() && !c.off) {
            EXPECT_EQ(run.runs, 1u);  // the transform of no points
        }
        if (c.off) {
            // One hook off sends only part of the work to the translated bodies: more than 1000
            // runs, yet fewer than with every native off.
            EXPECT_GT(run.runs, 1000u);
            EXPECT_LT(run.runs, translated_runs);
            EXPECT_EQ(count_of(run.log, "native: native_poly_setup off (SKARVEL_NATIVE_OFF)\n"), 1u) << run.log;
        }
    }
}

TEST(GeomScenario, ASeedWordPicksOtherFrames) {
    const ScenarioRun one = run_scenario({});
    const ScenarioRun other = run_scenario({}, {"seed=2"});
    ASSERT_EQ(other.result.exit_code, 0) << other.result.output;
    // An empty hash on one side only would pass the inequality below without showing anything
    // about the seed.
    ASSERT_NE(one.hash, "");
    ASSERT_NE(other.hash, "") << other.log;
    EXPECT_NE(other.hash, one.hash);
}

}  // namespace
