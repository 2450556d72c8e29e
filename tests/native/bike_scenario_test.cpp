// The program on the synthetic test game's "natives-bike" scenario (8 bikes, 120 steps
// each) in every native mode and with the bike step switched off by name: one result
// hash, and the count line check mode gives.
#include <gtest/gtest.h>

#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"

namespace {

using nativetest::count_of;

TEST(NativesBikeScenario, EveryModeGivesOneResultHash) {
    const struct {
        const char* native;  // null: unset
        const char* off;
        unsigned runs;
        bool checked;
    } cases[] = {
        {nullptr, nullptr, 0, false},
        {"0", nullptr, 960 * 7, false},
        {"check", nullptr, 0, true},
        {nullptr, "native_hot_46bf80", 960, false},
    };
    std::string hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(nativetest::mode_name(c.native, c.off));
        const nativetest::ScenarioRun run =
            nativetest::run_natives_scenario("natives-bike", "bike", nativetest::mode_env(c.native, c.off));
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        EXPECT_EQ(run.calls, 960u);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "MISMATCH"), 0u) << run.log;
        if (c.checked) {
            EXPECT_GT(run.checks, 960u);
            EXPECT_EQ(count_of(run.log, "native: bike step 0x46bf80 checked 1 times, 0 with a mismatch\n"), 1u) << run.log;
        } else {
            EXPECT_EQ(run.runs, c.runs);
            EXPECT_EQ(run.checks, 0u);
        }
    }
}

}  // namespace
