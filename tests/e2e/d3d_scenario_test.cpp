// The test game's Direct3D scenarios on the real display: the scene at render scales 1
// and 2, the software renderer that offers no Direct3D, and the malformed execute
// buffers that must each get their answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/testgame/d3d_scenario_scene.h"

namespace {

struct ScenarioRun {
    const char* what;
    const char* scenario;
    testsupport::Env env;
    int exit_code;
    std::vector<const char*> lines;  // in this order
};

TEST(D3dScenario, TheGameFindsDirect3DAndRunsItsExecuteBuffers) {
    const char* const scene_lines[] = {
        "IDirectDraw::QueryInterface(IID_IDirect3D) -> 0x",
        "IDirect3D::EnumDevices -> offering HAL device\n",
        "d3d gpu: vulkan device ready\n",
    };
    const std::vector<ScenarioRun> runs = {
        {"scale 1",
         "d3d",
         {{"SKARVEL_RENDER_SCALE", "1"}},
         0,
         {scene_lines[0], scene_lines[1], scene_lines[2], "d3d gpu: render target 640x480 (scale 1)\n",
          "-> Direct3D device 0x", "EnumTextureFormats: offering RGB565\n", "EnumTextureFormats: offering ARGB1555\n",
          "EnumTextureFormats: offering ARGB4444\n", "EnumTextureFormats: offering PAL8\n",
          "[guest debug] d3d checks passed\n", "guest exited with code 0\n"}},
        {"scale 2",
         "d3d",
         {{"SKARVEL_RENDER_SCALE", "2"}},
         0,
         {"d3d gpu: render target 1280x960 (scale 2)\n", "[guest debug] d3d checks passed\n"}},
        {"the software renderer",
         "d3d",
         {{"SKARVEL_RENDERER", "software"}},
         static_cast<int>(d3d_scene::kNoDirect3DExit),
         {"[guest debug] d3d: no Direct3D offered\n"}},
        {"malformed execute buffers",
         "d3d-hostile",
         {{"SKARVEL_RENDER_SCALE", "1"}},
         0,
         {"[guest debug] d3d check 30 ok: ", "[guest debug] d3d-hostile checks passed\n", "guest exited with code 0\n"}},
    };
    for (const ScenarioRun& r : runs) {
        SCOPED_TRACE(r.what);
        const std::string home = testsupport::make_temp_dir("d3d");
        testsupport::Env env = testsupport::sandbox_env(home);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
        env.push_back({"SKARVEL_VSYNC", "0"});
        env.insert(env.end(), r.env.begin(), r.env.end());
        const auto result =
            testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", r.scenario}, env, 120000);
        ASSERT_FALSE(result.timed_out);
        const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
        EXPECT_EQ(result.exit_code, r.exit_code) << log;
        size_t at = 0;
        for (const char* line : r.lines) {
            at = testsupport::find_after(log, line, at);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        }
        EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
        if (r.exit_code == static_cast<int>(d3d_scene::kNoDirect3DExit)) {
            EXPECT_EQ(log.find("d3d gpu:"), std::string::npos) << log;
        }
    }
}

// In a 16:9 window the letterboxed frames are cropped to their band once two votes in a
// row found it, so the window's top edge moves from game row 0 to row 60 at the 12th Flip.
TEST(D3dScenario, LetterboxedFramesAreCroppedFromTheTwelfthFlip) {
    const std::string home = testsupport::make_temp_dir("d3d-169");
    const std::string game = testsupport::make_temp_dir("d3d-169-game");
    ASSERT_TRUE(testsupport::write_text(game + "/game.EXE",
                                        testsupport::read_text(testsupport::test_game_dir() + "/game.EXE")));
    ASSERT_TRUE(testsupport::write_text(game + "/skarvel.ini", "[Recomp]\nwindowwidth=1280\nwindowheight=720\n"));
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    env.push_back({"SKARVEL_VSYNC", "0"});
    const auto result = testsupport::run_skarvel({"--game-dir", game, "--", "d3d-169"}, env, 120000);
    ASSERT_FALSE(result.timed_out);
    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    EXPECT_EQ(result.exit_code, 0) << log;
    EXPECT_NE(log.find("[guest debug] d3d check 22 ok: "), std::string::npos) << log;
    EXPECT_NE(log.find("[guest debug] d3d-169 checks passed\n"), std::string::npos) << log;
}

}  // namespace
