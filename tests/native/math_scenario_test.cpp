// The program on the synthetic test game's "natives-math" scenario, in every native mode
// and with the sector search switched off by name: one result hash, and the counts and
// count lines each mode gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/support/test_support.h"
#include "tests/testgame/natives_math_cases.h"

namespace {

using nativetest::count_of;

struct ScenarioRun {
    testsupport::RunResult result;
    std::string log;
    unsigned calls = 0, runs = 0;
    unsigned long long checks = 0, mismatches = 0;
    std::string hash;
};

ScenarioRun run_scenario(const testsupport::Env& extra) {
    ScenarioRun run;
    nativetest::ProgramRun program = nativetest::run_scenario({"natives-math"}, extra);
    run.result = program.result;
    run.log = program.log;
    const size_t at = run.log.find("natives: math: ");
    char hash[16] = {};
    if (at != std::string::npos) {
        std::sscanf(run.log.c_str() + at,
                    "natives: math: %u calls, %u stand-in runs, %llu checks, %llu mismatches, result %8s", &run.calls,
                    &run.runs, &run.checks, &run.mismatches, hash);
    }
    run.hash = hash;
    return run;
}

TEST(NativesMathScenario, EveryModeGivesOneResultHash) {
    nativetest::prepare_guest();
    unsigned calls = 0, searches = 0;
    natives_math::scenario_calls(1, natives_math::kSeededCasesPerFunction, [&](const natives_math::Call& c) {
        ++calls;
        searches += c.function == natives_math::kSectorSearch;
    });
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
        SCOPED_TRACE(testing::Message() << "SKARVEL_NATIVE=" << (c.native ? c.native : "(unset)")
                                        << " SKARVEL_NATIVE_OFF=" << (c.off ? c.off : "(unset)"));
        testsupport::Env env;
        if (c.native) env.push_back({"SKARVEL_NATIVE", c.native});
        if (c.off) env.push_back({"SKARVEL_NATIVE_OFF", c.off});
        const ScenarioRun run = run_scenario(env);
        ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
        ASSERT_EQ(run.hash.size(), 8u) << run.log;
        if (hash.empty()) hash = run.hash;
        EXPECT_EQ(run.hash, hash);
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
