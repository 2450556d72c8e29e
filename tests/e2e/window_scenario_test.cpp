// The test game's window scenario on the real display: its class, its 640x480 popup
// and the host window behind it, timers through GetMessageA, a CBT hook and a dialog,
// then a host quit request that reaches the game as WM_CLOSE, which DefWindowProcA
// turns into the window's destruction, WM_QUIT and the end of the loop.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(WindowScenario, TheGamesLoopRunsOnHostEventsUntilThePlayerCloses) {
    const std::string home = testsupport::make_temp_dir("window");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    const auto result =
        testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "window"}, env, 60000);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.output;

    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    const char* const lines[] = {
        "RegisterClassA(\"SkarvelTest\", wndproc 0x00402000)\n",
        "CreateWindowExA(class \"SkarvelTest\", \"Skarvel test\", style 90000000 ex 00000000, 0,0 640x480) -> "
        "00010010\n",
        "host window created for hwnd 00010010\n",
        "CreateDialogIndirectParamA: \"Test dialog\" hwnd 00010014, 2 controls\n",
        "guest exited with code 0\n",
    };
    size_t at = 0;
    for (const char* line : lines) {
        at = testsupport::find_after(log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << log;
    }
}

}  // namespace
