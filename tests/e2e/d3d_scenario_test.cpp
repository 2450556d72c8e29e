// The test game's Direct3D scenarios on the real display: the scene at render scales 1
// and 2, the software renderer that offers no Direct3D, and the malformed execute
// buffers that must each get their answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/snapshot_files.h"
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

// The pictures the "d3d" run presents, computed from the scene: at render scale s every
// pixel as RGB (red in the low byte), and whether it must come out exactly (the
// background, flat quads, the CPU's HUD block) or within one unit of RGB565 (shaded,
// fogged and blended pixels).
struct Picture {
    int w, h;
    std::vector<uint32_t> rgb;
    std::vector<bool> exact;
    Picture(int s, uint32_t background)
        : w(640 * s), h(480 * s), rgb(size_t(w) * h, background), exact(rgb.size(), true) {}
    void set(int x, int y, uint32_t value, bool is_exact) {
        rgb[size_t(y) * w + x] = value;
        exact[size_t(y) * w + x] = is_exact;
    }
};

uint32_t rgb_of(float r, float g, float b) {
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}
uint32_t rgb_of_565(uint32_t p) {
    const uint32_t r = p >> 11 & 31, g = p >> 5 & 63, b = p & 31;
    return (r << 3 | r >> 2) | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2) << 16;
}
uint32_t rgb_of_argb(uint32_t argb) { return (argb >> 16 & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16; }
float channel(uint32_t word, int shift) { return static_cast<float>(word >> shift & 0xFF) / 255.0f; }

// Texel (x, y) of texture `format` as the renderer converts it: red, green, blue, alpha.
std::array<float, 4> texel_rgba(int format, uint32_t x, uint32_t y) {
    const uint32_t d = d3d_scene::texel(format, x, y);
    auto five = [](uint32_t v) { return static_cast<float>(v << 3 | v >> 2) / 255.0f; };
    switch (format) {
    case 0: {
        const uint32_t rgb = rgb_of_565(d);
        return {channel(rgb, 0), channel(rgb, 8), channel(rgb, 16), 1.0f};
    }
    case 1: return {five(d >> 10 & 31), five(d >> 5 & 31), five(d & 31), d & 0x8000 ? 1.0f : 0.0f};
    case 2: return {(d >> 8 & 15) / 15.0f, (d >> 4 & 15) / 15.0f, (d & 15) / 15.0f, (d >> 12 & 15) / 15.0f};
    default: {
        const uint32_t e = d3d_scene::palette_entry(d);
        return {channel(e, 0), channel(e, 8), channel(e, 16), d == d3d_scene::kColourKey ? 0.0f : 1.0f};
    }
    }
}

uint32_t state_value(uint32_t type) {
    for (const d3d_scene::State& st : d3d_scene::kStates)
        if (st.type == type) return st.value;
    return 0;
}

// Frame k of the textured strip under the frame's states: texture modulated by the
// Gouraud colour, the INVSRCALPHA pair as half transparency (times the texture's alpha
// for formats with alpha or a key), fog by the specular alpha, the colour key and the
// alpha test discarding, blended over the cleared background. At scale 1 the quads move
// half a pixel (their edges on pixel centres, top-left covered); at scale 2 they are flat
// and textured, so unshifted, sampling at the game pixel's corner.
Picture textured_frame(int k, int s) {
    using namespace d3d_scene;
    Picture p(s, rgb_of_argb(kBackgroundArgb));
    const int format = k % kFormatCount;
    const bool half_alpha = format != 0;  // alpha mask, 4444 or colour key
    const uint32_t fog = state_value(34);
    const float alpha_ref = static_cast<float>(state_value(24) & 0xFF) / 255.0f;
    const float shift = s == 1 ? 0.5f : 0.0f;
    for (uint32_t q = 0; q < kQuads; ++q) {
        const Vertex a = vertex(k, 4 * q), d = vertex(k, 4 * q + 3);
        const float x0 = s * (a.sx + shift), x1 = s * (d.sx + shift), y0 = s * (a.sy + shift), y1 = s * (d.sy + shift);
        const float fog_factor = static_cast<float>(a.specular >> 24) / 255.0f;
        for (int py = static_cast<int>(y0); py < static_cast<int>(std::ceil(y1)); ++py)
            for (int px = static_cast<int>(x0); px < static_cast<int>(std::ceil(x1)); ++px) {
                const float cx = px + 0.5f, cy = py + 0.5f;
                if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
                // The colour at the pixel's centre, the texture at the game pixel's corner.
                const float fx = (cx - x0) / (x1 - x0), fy = (cy - y0) / (y1 - y0);
                const float sx = s == 1 ? cx : static_cast<float>(px / s * s);
                const float sy = s == 1 ? cy : static_cast<float>(py / s * s);
                const float u = a.tu + (sx - x0) / (x1 - x0) * (d.tu - a.tu);
                const float v = a.tv + (sy - y0) / (y1 - y0) * (d.tv - a.tv);
                const auto t = texel_rgba(format, std::min(static_cast<uint32_t>(u * kTextureSize), kTextureSize - 1),
                                          std::min(static_cast<uint32_t>(v * kTextureSize), kTextureSize - 1));
                if (format == 3 && t[3] < 0.5f) continue;  // colour key
                const float alpha = half_alpha ? 0.5f * t[3] : 0.5f;
                if (alpha <= alpha_ref) continue;  // alpha test
                const float shade[3] = {channel(a.color, 16), channel(a.color, 8),
                                        (64.0f * fx + 128.0f * fy) / 255.0f};  // blue by corner
                float out[3];
                for (int c = 0; c < 3; ++c) {
                    const float lit = shade[c] * t[c];
                    const float fogged = channel(fog, 16 - 8 * c) * (1 - fog_factor) + lit * fog_factor;
                    out[c] = fogged * alpha + channel(kBackgroundArgb, 16 - 8 * c) * (1 - alpha);
                }
                p.set(px, py, rgb_of(out[0], out[1], out[2]), false);
            }
    }
    return p;
}

// Every presented frame of the "d3d" run, in order.
std::vector<Picture> d3d_frames(int s) {
    using namespace d3d_scene;
    std::vector<Picture> frames;
    for (int k = 0; k < kFrames; ++k) frames.push_back(textured_frame(k, s));
    // The last textured frame gets the CPU's HUD block after Execute.
    for (uint32_t y = kHudY * s; y < (kHudY + kHudH) * s; ++y)
        for (uint32_t x = kHudX * s; x < (kHudX + kHudW) * s; ++x) frames.back().set(x, y, rgb_of_565(kHudPixel), true);
    // The locked frame: flat quads of one texel over the background at full precision.
    frames.emplace_back(s, rgb_of_argb(kBackgroundArgb));
    for (int y = 0; y < frames.back().h; ++y)
        for (int x = 0; x < frames.back().w; ++x)
            if (const FlatQuad* q = locked_quad(x / s, y / s))
                frames.back().set(x, y, rgb_of_565(texel(0, q->tx, q->ty)), true);
    // The off-screen target's frame, presented by its Blt.
    frames.emplace_back(s, rgb_of_565(texel(0, kBlitQuad.tx, kBlitQuad.ty)));
    return frames;
}

std::string gpu_shot(const std::string& dir, size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "/gpu_%06zu.bmp", n);
    return dir + name;
}

// In a 16:9 window the letterboxed frames are cropped to their band once two votes in a
// row found it, so the window's top edge moves from game row 0 to row 60 at the 12th Flip.
// Without an interval, of the run's 121 Flips only the 1st and the 121st are saved.
TEST(D3dScenario, LetterboxedFramesAreCroppedFromTheTwelfthFlip) {
    const std::string home = testsupport::make_temp_dir("d3d-169");
    const std::string game = testsupport::make_temp_dir("d3d-169-game");
    const std::string shots = testsupport::make_temp_dir("d3d-169-shots");
    ASSERT_TRUE(testsupport::write_text(game + "/game.EXE",
                                        testsupport::read_text(testsupport::test_game_dir() + "/game.EXE")));
    ASSERT_TRUE(testsupport::write_text(game + "/skarvel.ini", "[Recomp]\nwindowwidth=1280\nwindowheight=720\n"));
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    env.push_back({"SKARVEL_VSYNC", "0"});
    env.push_back({"SKARVEL_SNAPSHOT_DIR", shots});
    const auto result = testsupport::run_skarvel({"--game-dir", game, "--", "d3d-169"}, env, 120000);
    ASSERT_FALSE(result.timed_out);
    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    EXPECT_EQ(result.exit_code, 0) << log;
    EXPECT_NE(log.find("[guest debug] d3d check 22 ok: "), std::string::npos) << log;
    EXPECT_NE(log.find("[guest debug] d3d-169 checks passed\n"), std::string::npos) << log;
    std::vector<std::string> saved;
    for (size_t n = 1; n <= 122; ++n)
        if (testsupport::exists(gpu_shot(shots, n))) saved.push_back(gpu_shot(shots, n));
    EXPECT_EQ(saved, (std::vector<std::string>{gpu_shot(shots, 1), gpu_shot(shots, 121)}));
}

// Each snapshot of the "d3d" run equals its picture from the scene: exact pixels exactly,
// the others within one unit of RGB565 per channel; there is no snapshot more. The
// locked frame also reaches the guest pixels (its checksum and largest difference, logged
// by the game).
TEST(D3dScenario, EveryPresentedFrameMatchesTheScene) {
    uint32_t expected = d3d_scene::kChecksumSeed;
    for (uint32_t y = 0; y < d3d_scene::kHeight; ++y)
        for (uint32_t x = 0; x < d3d_scene::kWidth; ++x)
            expected = d3d_scene::pixel_checksum(expected, d3d_scene::locked_pixel(x, y));
    const char* const locked = "[guest debug] d3d locked frame: checksum ";
    for (const int s : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(s));
        const std::string home = testsupport::make_temp_dir("d3d-frames");
        const std::string shots = testsupport::make_temp_dir("d3d-shots");
        testsupport::Env env = testsupport::sandbox_env(home);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
        env.push_back({"SKARVEL_VSYNC", "0"});
        env.push_back({"SKARVEL_RENDER_SCALE", s == 1 ? "1" : "2"});
        env.push_back({"SKARVEL_SNAPSHOT_DIR", shots});
        env.push_back({"SKARVEL_SNAPSHOT_EVERY", "1"});
        const auto result =
            testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "d3d"}, env, 120000);
        ASSERT_FALSE(result.timed_out);
        const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
        EXPECT_EQ(result.exit_code, 0) << log;
        const size_t at = log.find(locked);
        ASSERT_NE(at, std::string::npos) << log;
        unsigned checksum = 0, largest = 99;
        ASSERT_EQ(std::sscanf(log.c_str() + at + std::strlen(locked), "%x, largest difference %u", &checksum, &largest),
                  2);
        if (s == 1) {
            EXPECT_EQ(checksum, expected);
        }
        EXPECT_LE(largest, s == 1 ? 0u : 1u);
        const std::vector<Picture> frames = d3d_frames(s);
        for (size_t i = 0; i < frames.size(); ++i) {
            const Picture& want = frames[i];
            const std::string path = gpu_shot(shots, i + 1);
            int w = 0, h = 0;
            const std::vector<uint32_t> got = snapshot_files::load_bmp(path, &w, &h);
            ASSERT_EQ(w, want.w) << path;
            ASSERT_EQ(h, want.h) << path;
            int wrong = 0;
            for (size_t n = 0; n < got.size(); ++n) {
                int worst = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(got[n] >> 8 * c & 0xFF) - int(want.rgb[n] >> 8 * c & 0xFF));
                    worst = std::max(worst, want.exact[n] ? d : d - (c == 1 ? 4 : 8));
                }
                if (worst > 0 && wrong++ < 3)
                    ADD_FAILURE() << path << " pixel " << n % w << "," << n / w << ": " << std::hex
                                  << (got[n] & 0xFFFFFF) << " for " << want.rgb[n];
            }
            EXPECT_EQ(wrong, 0) << path;
        }
        EXPECT_FALSE(testsupport::exists(gpu_shot(shots, frames.size() + 1)));
    }
}

}  // namespace
