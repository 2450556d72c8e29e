// The test game's input scenario end to end: SKARVEL_AUTOKEYS types keys, presses pad
// buttons and moves the mouse, SKARVEL_VIRTUAL_PAD gives the joystick reads a pad, and
// the window procedure's lines in the log are the messages and answers of
// input_scenario_expected.txt, in that order.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(InputScenario, ScriptedKeysPadAndMouseReachTheWindowAsTheExpectedMessages) {
    const std::string home = testsupport::make_temp_dir("input");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SKARVEL_VIRTUAL_PAD", "1"});
    env.push_back({"SKARVEL_AUTOKEYS",
                   "400 +SHIFT +1 -1 -SHIFT a ENTER PAD:DOWN PAD:A MOUSE:0.5,0.5 F1 PAD:UP PAD:UP PAD:A PAD:A ESC"});
    const auto result =
        testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "input"}, env, 60000);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.output;

    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    const std::string expected =
        testsupport::read_text(std::string(SKARVEL_SOURCE_DIR) + "/tests/e2e/input_scenario_expected.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(testsupport::guest_debug_lines(log), testsupport::guest_debug_lines(expected)) << log;
    for (const char* line : {"gamepad: virtual test pad attached (id ", "autokeys: +SHIFT\n",
                             "autokeys: mouse 640.0,480.0 (window 1280x960)\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

}  // namespace
