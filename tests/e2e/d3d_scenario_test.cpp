// The test game's Direct3D scenarios on the real display: the scene at render scales 1
// and 2, the software renderer that offers no Direct3D, and the malformed execute
// buffers that must each get their answer.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The locked frame of flat quads reaches the guest pixels as the scene says (its checksum
// and largest difference, logged by the game); the HUD block drawn with the CPU after
// Execute shows over the 3D picture (a block of render-scale squares), and the picture
// around it keeps the GPU's colours.
TEST(D3dScenario, TheLockedFrameAndTheCpuHudMatchTheScene) {
    uint32_t expected = d3d_scene::kChecksumSeed;
    for (uint32_t y = 0; y < d3d_scene::kHeight; ++y)
        for (uint32_t x = 0; x < d3d_scene::kWidth; ++x)
            expected = d3d_scene::pixel_checksum(expected, d3d_scene::locked_pixel(x, y));
    char line[100];
    std::snprintf(line, sizeof line, "[guest debug] d3d locked frame: checksum %08x, largest difference ", expected);
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        const std::string home = testsupport::make_temp_dir("d3d-hud"), shots = testsupport::make_temp_dir("d3d-shots");
        testsupport::Env env = testsupport::sandbox_env(home);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
        env.push_back({"SKARVEL_VSYNC", "0"});
        env.push_back({"SKARVEL_RENDER_SCALE", scale});
        env.push_back({"SKARVEL_SNAPSHOT_DIR", shots});
        env.push_back({"SKARVEL_SNAPSHOT_EVERY", "1"});
        const auto result =
            testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "d3d"}, env, 120000);
        ASSERT_FALSE(result.timed_out);
        const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
        EXPECT_EQ(result.exit_code, 0) << log;
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_LE(std::atoi(log.c_str() + at + std::strlen(line)), 1);
        const std::string last = shots + "/gpu_" + std::string(5, '0') + std::to_string(d3d_scene::kFrames) + ".bmp";
        SDL_Surface* shot = SDL_LoadBMP(last.c_str());
        ASSERT_NE(shot, nullptr) << last << ": " << SDL_GetError();
        SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);
        ASSERT_NE(rgba, nullptr);
        const int s = scale[0] - '0';
        EXPECT_EQ(rgba->w, 640 * s);
        auto pixel = [&](uint32_t x, uint32_t y) {
            uint32_t v;
            std::memcpy(&v, static_cast<uint8_t*>(rgba->pixels) + y * rgba->pitch + 4 * x, 4);
            return v & 0xFFFFFFu;
        };
        using namespace d3d_scene;
        int wrong = 0;
        for (uint32_t y = kHudY * s; y < (kHudY + kHudH) * s; ++y)
            for (uint32_t x = kHudX * s; x < (kHudX + kHudW) * s; ++x) wrong += pixel(x, y) != 0x00FFFFu;
        EXPECT_EQ(wrong, 0);
        // Beside the block: the clear colour at full precision, not its RGB565 form.
        const uint32_t back = (kBackgroundArgb >> 16 & 0xFF) | (kBackgroundArgb & 0xFF00) | (kBackgroundArgb & 0xFF) << 16;
        EXPECT_EQ(pixel((kHudX + kHudW) * s, kHudY * s), back);
        EXPECT_EQ(pixel(kHudX * s, (kHudY - 1) * s), back);
        SDL_DestroySurface(rgba);
        SDL_DestroySurface(shot);
        // The locked frame was flipped, the off-screen target's frame presented by its Blt.
        EXPECT_TRUE(testsupport::exists(shots + "/gpu_00000" + std::to_string(kFrames + 2) + ".bmp"));
        EXPECT_FALSE(testsupport::exists(shots + "/gpu_00000" + std::to_string(kFrames + 3) + ".bmp"));
    }
}

}  // namespace
