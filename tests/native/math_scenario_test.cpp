// The program on the synthetic test game's "natives-math" scenario, in every native mode
// and with the sector search switched off by name: one result hash, and the counts and
// count lines each mode gives.
#include <gtest/gtest.h>

#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"
#include "tests/testgame/natives_math_cases.h"

namespace {

using nativetest::count_of;

using nativetest::ScenarioRun;

ScenarioRun run_scenario(const testsupport::Env& extra) {
    return nativetest::run_natives_scenario("natives-math", "math", extra);
}

TEST(NativesMathScenario, EveryModeGivesOneResultHash) {
    nativetest::prepare_guest();
    unsigned calls = 0, searches = 0;
    // The expected counts come from walking the call list with seed 1, not from literals, so they
    // follow the list when cases are added. The comparison adds 1 to searches for a sector search
    // and 0 for another call.
    natives_math::scenario_calls(1, natives_math::kSeededCasesPerFunction, [&](const natives_math::Call& c) {
        ++calls;
        searches += c.function == natives_math::kSectorSearch;
    });
    // The runs column is how often a translated body must run: 0 with the natives on, once per
    // call with SKARVEL_NATIVE at 0, once per call again in check mode, which needs the translated
    // result to compare with, and once per search when only that native is named off.
    const struct {
        const char* native;  // null: unset
        const char* off;
        unsigned runs;
        bool checked;
    } cases[] = {
        {nullptr, nullptr, 0, false},
        {"0", nullptr, calls, false},
        {"check", nullptr, calls, true},
        {nullptr, "native_sector_search", searches, false},
    };
    std::string hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(nativetest::mode_name(c.native, c.off));
        const ScenarioRun run = run_scenario(nativetest::mode_env(c.native, c.off));
        // A fatal failure inside a helper only leaves the helper, so the macro is needed to stop
        // the test here. The hash string lives outside the loop and goes through all four modes.
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        EXPECT_EQ(run.calls, calls);
        EXPECT_EQ(run.runs, c.runs);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "native: MISMATCH"), 0u) << run.log;
        if (c.checked) {
            EXPECT_EQ(run.checks, calls);
            EXPECT_NE(run.log.find("native: mat apply 0x410010 checked 1 times (mismatches so far: 0)\n"), std::string::npos)
                << run.log;
            EXPECT_NE(run.log.find("native: angle 0x490220 checked 1 times, 0 with a mismatch\n"), std::string::npos)
                << run.log;
        } else {
            EXPECT_EQ(run.checks, 0u);
            EXPECT_EQ(run.log.find(" checked "), std::string::npos) << run.log;
        }
        EXPECT_EQ(count_of(run.log, "native: native_sector_search off (SKARVEL_NATIVE_OFF)\n"), c.off ? 1u : 0u)
            << run.log;
    }
}

}  // namespace
