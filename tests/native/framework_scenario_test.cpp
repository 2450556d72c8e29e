// The program on the synthetic test game's "natives-2d" scenario, in every native mode
// and with hooks switched off by name: one result hash, and the counts each mode gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/support/test_support.h"
#include "tests/testgame/natives_2d_cases.h"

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
    const std::string home = testsupport::make_temp_dir("natives-2d");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SKARVEL_NATIVE", testsupport::kUnset});
    env.insert(env.end(), extra.begin(), extra.end());
    ScenarioRun run;
    run.result = testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "natives-2d"}, env, 120000);
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    const size_t at = run.log.find("natives: 2d: ");
    char hash[16] = {};
    if (at != std::string::npos) {
        std::sscanf(run.log.c_str() + at, "natives: 2d: %u calls, %u stand-in runs, %llu checks, %llu mismatches, result %8s",
                    &run.calls, &run.runs, &run.checks, &run.mismatches, hash);
    }
    run.hash = hash;
    return run;
}

// What the scenario calls, counted without calling: all calls, those of pack rgb and tile
// fill, and the sprites the native leaves to the game's code.
struct Expected {
    unsigned calls = 0, pack_and_tile = 0, declines = 0;
};

Expected expected_counts() {
    nativetest::prepare_guest();
    Expected e;
    natives2d::scenario_calls(1, natives2d::kSeededCasesPerFunction, [&](const natives2d::Call& c) {
        ++e.calls;
        e.pack_and_tile += c.function == natives2d::kPackRgb || c.function == natives2d::kTileFill;
        e.declines += natives2d::sprite_declines(c);
    });
    return e;
}

TEST(Natives2dScenario, EveryModeGivesOneResultHash) {
    const Expected expected = expected_counts();
    ASSERT_GT(expected.declines, 0u);
    struct Case {
        const char* native;  // null: unset
        const char* off;     // SKARVEL_NATIVE_OFF, null: unset
        unsigned runs;
        bool checked;
    };
    const Case cases[] = {
        {nullptr, nullptr, expected.declines, false},
        {"0", nullptr, expected.calls, false},
        {"check", nullptr, expected.calls, true},
        {"00", nullptr, expected.declines, false},
        {"Check", nullptr, expected.declines, false},
        {nullptr, "native_hot_473a90,native_tile_fill", expected.declines + expected.pack_and_tile, false},
        {nullptr, "native_hot_473a9", expected.declines, false},
    };
    std::string hash;
    for (const Case& c : cases) {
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
        EXPECT_EQ(run.calls, expected.calls);
        EXPECT_EQ(run.runs, c.runs);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "native: MISMATCH"), 0u) << run.log;
        if (c.checked) {
            // Declined sprites are not checked.
            EXPECT_EQ(run.checks, expected.calls - expected.declines);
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
        const bool listed = c.off && std::string(c.off).find(",") != std::string::npos;
        EXPECT_EQ(count_of(run.log, "native: native_hot_473a90 off (SKARVEL_NATIVE_OFF)\n"), listed ? 1u : 0u)
            << run.log;
        EXPECT_EQ(count_of(run.log, "native: native_tile_fill off (SKARVEL_NATIVE_OFF)\n"), listed ? 1u : 0u)
            << run.log;
        EXPECT_EQ(count_of(run.log, " off (SKARVEL_NATIVE_OFF)"), listed ? 2u : 0u) << run.log;
    }
}

TEST(Natives2dScenario, ASeedWordPicksOtherCases) {
    const ScenarioRun one = run_scenario({});
    const std::string home = testsupport::make_temp_dir("natives-2d-seed");
    testsupport::Env env = testsupport::sandbox_env(home);
    const testsupport::RunResult other =
        testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "natives-2d", "seed=2"}, env, 120000);
    ASSERT_EQ(other.exit_code, 0) << other.output;
    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    ASSERT_NE(one.hash, "");
    EXPECT_NE(log.find("natives: 2d: "), std::string::npos) << log;
    EXPECT_EQ(log.find("result " + one.hash), std::string::npos) << log;
}

}  // namespace
