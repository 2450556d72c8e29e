// The program on the synthetic test game's "natives-text" scenario (the texture read and
// converted, HUD strings formatted and printed, quads entered), natives on, off, in check
// mode and with _output switched off by name: one result hash, and the smoke rows
// converted natively or redone after the game's loop.
#include <gtest/gtest.h>

#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"

namespace {

using nativetest::count_of;
using nativetest::ScenarioRun;

TEST(TextScenario, EveryModeGivesOneResultHash) {
    const struct {
        const char* native;  // null: unset
        const char* off;
    } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"check", nullptr}, {nullptr, "native_output"}};
    std::string hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(nativetest::mode_name(c.native, c.off));
        const ScenarioRun run = nativetest::run_natives_scenario("natives-text", "text", nativetest::mode_env(c.native, c.off));
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        EXPECT_EQ(run.calls, 59u);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "MISMATCH"), 0u) << run.log;
        const std::string mode = c.native ? c.native : "";
        if (mode == "0") {
            EXPECT_EQ(count_of(run.log, "smoke: rows converted by the x86 loop, redone\n"), 1u) << run.log;
            EXPECT_EQ(count_of(run.log, "smoke: rows converted natively\n"), 0u);
        } else {
            EXPECT_EQ(count_of(run.log, "smoke: rows converted natively\n"), 1u) << run.log;
            EXPECT_EQ(count_of(run.log, "smoke: rows converted by the x86 loop, redone\n"), 0u);
        }
        if (mode == "check") {
            EXPECT_GT(run.checks, 1000u);
            for (const char* line : {"native: text print 0x493820 checked 1 times (mismatches so far: 0)\n",
                                     "native: quad 0x485e50 checked 1 times (mismatches so far: 0)\n",
                                     "native: 1 FormatV estimates compared\n"}) {
                EXPECT_EQ(count_of(run.log, line), 1u) << line;
            }
        } else {
            EXPECT_EQ(run.checks, 0u);
        }
        if (c.off) {
            EXPECT_EQ(count_of(run.log, "native: native_output off (SKARVEL_NATIVE_OFF)\n"), 1u) << run.log;
        }
    }
}

}  // namespace
