// The program on the synthetic test game's "natives-geom" scenario, natives on, off, in
// check mode and with poly setup switched off by name: one result hash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/support/test_support.h"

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
    const std::string home = testsupport::make_temp_dir("natives-geom");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SKARVEL_NATIVE", testsupport::kUnset});
    env.push_back({"SKARVEL_GEOM_TIME", testsupport::kUnset});
    env.insert(env.end(), extra.begin(), extra.end());
    ScenarioRun run;
    run.result = testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "natives-geom"}, env, 120000);
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    const size_t at = run.log.find("natives: geom: ");
    char hash[16] = {};
    if (at != std::string::npos) {
        std::sscanf(run.log.c_str() + at,
                    "natives: geom: %u calls, %u stand-in runs, %llu checks, %llu mismatches, result %8s", &run.calls,
                    &run.runs, &run.checks, &run.mismatches, hash);
    }
    run.hash = hash;
    return run;
}

TEST(GeomScenario, EveryModeGivesOneResultHash) {
    const struct {
        const char* native;  // null: unset
        const char* off;
    } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"check", nullptr}, {nullptr, "native_poly_setup"}};
    std::string hash;
    unsigned calls = 0, translated_runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "SKARVEL_NATIVE=" << (c.native ? c.native : "(unset)")
                                        << " SKARVEL_NATIVE_OFF=" << (c.off ? c.off : "(unset)"));
        testsupport::Env env;
        if (c.native) env.push_back({"SKARVEL_NATIVE", c.native});
        if (c.off) env.push_back({"SKARVEL_NATIVE_OFF", c.off});
        const ScenarioRun run = run_scenario(env);
        ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
        ASSERT_EQ(run.hash.size(), 8u) << run.log;
        if (hash.empty()) hash = run.hash, calls = run.calls;
        EXPECT_EQ(run.hash, hash);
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
        if (mode.empty() && !c.off) EXPECT_EQ(run.runs, 1u);  // the transform of no points
        if (c.off) {
            EXPECT_GT(run.runs, 1000u);
            EXPECT_LT(run.runs, translated_runs);
            EXPECT_EQ(count_of(run.log, "native: native_poly_setup off (SKARVEL_NATIVE_OFF)\n"), 1u) << run.log;
        }
    }
}

TEST(GeomScenario, ASeedWordPicksOtherFrames) {
    const ScenarioRun one = run_scenario({});
    const std::string home = testsupport::make_temp_dir("natives-geom-seed");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SKARVEL_NATIVE", testsupport::kUnset});
    const testsupport::RunResult other =
        testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "natives-geom", "seed=2"}, env, 120000);
    ASSERT_EQ(other.exit_code, 0) << other.output;
    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    ASSERT_NE(log.find("natives: geom: "), std::string::npos) << log;
    EXPECT_EQ(log.find(" result " + one.hash), std::string::npos) << log;
}

}  // namespace
