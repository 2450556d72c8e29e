// The renderer's HUD placement and diagnostics on the real display: the "d3d-hud" frames
// against images computed from the scene (the HUD grown from its anchors, the rest as
// drawn), the same with "hudscale" 1.0, and the dump lines, draw images and texture images
// of the "d3d" scenario.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/testgame/d3d_hud_scene.h"
#include "tests/testgame/d3d_scenario_scene.h"

namespace {

using namespace d3d_hud_scene;

constexpr float W = static_cast<float>(kFrameWidth), H = static_cast<float>(kFrameHeight);

// Colours as the snapshot holds them: red, green, blue from the low byte.
uint32_t rgb_of_565(uint32_t p) {
    const uint32_t r = p >> 11 & 31, g = p >> 5 & 63, b = p & 31;
    return (r << 3 | r >> 2) | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2) << 16;
}
uint32_t rgb_of_argb(uint32_t c) { return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16; }

// The axis map of the HUD: the edges and the centre enlarged by f, the stretches between
// them compressed, piecewise linear through these breakpoints.
float axis_map(float x, float E, float f) {
    if (x <= 0) return x * f;
    if (x >= E) return (x - E) * f + E;
    const float S[6] = {0, E / (8 * f), E / 2 - E / (4 * f), E / 2 + E / (4 * f), E - E / (8 * f), E};
    const float T[6] = {0, E / 8, E / 4, 3 * E / 4, 7 * E / 8, E};
    int k = 0;
    while (k < 4 && x > S[k + 1]) ++k;
    return T[k] + (T[k + 1] - T[k]) * (x - S[k]) / (S[k + 1] - S[k]);
}

struct Rect {
    float x0, y0, x1, y1;
};
// A HUD element grows by e about its anchor and moves by its offset.
struct Place {
    float ax, ay, dx, dy;
    Rect of(const Rect& r, float e) const {
        return {(r.x0 - ax) * e + ax + dx, (r.y0 - ay) * e + ay + dy, (r.x1 - ax) * e + ax + dx,
                (r.y1 - ay) * e + ay + dy};
    }
};
// Left or right third: from the nearest edge or corner. Middle: about its centre, moved by
// the map (the scene keeps its middle element well inside the frame).
Place anchor_of(const Rect& box, float e) {
    const float cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
    if (cx < W / 3 || cx > 2 * W / 3)
        return {cx < W / 3 ? 0 : W, cy < H / 3 ? 0 : cy > 2 * H / 3 ? H : H / 2, 0, 0};
    return {cx, cy, axis_map(cx, W, e) - cx, axis_map(cy, H, e) - cy};
}

Rect rect_of(const Quad& q, int frame) { return {q.x0 + x_shift(q, frame), q.y0, q.x1 + x_shift(q, frame), q.y1}; }

// The picture of frame k at render scale s with the HUD factor e (1: drawn as it is).
std::vector<uint32_t> expected_frame(int k, uint32_t s, float e) {
    const uint32_t w = kFrameWidth * s, h = kFrameHeight * s;
    std::vector<uint32_t> img(size_t{w} * h, rgb_of_argb(d3d_scene::kBackgroundArgb));
    // The HUD's elements: the speedometer; the lap counter's two touching quads, with the
    // quad of another rhw inside their box; the message, which keeps the offsets of its
    // first frame once it moved more than a quarter pixel (it moves 0.3 each frame).
    const Quad* q = kHudQuads;
    const Rect lap{q[3].x0, q[3].y0, q[4].x1, q[4].y1};
    const Place speedometer = anchor_of(rect_of(q[2], k), e), lap_counter = anchor_of(lap, e);
    Place message = anchor_of(rect_of(q[6], k), e);
    const Place first = anchor_of(rect_of(q[6], 0), e);
    message.dx = first.dx, message.dy = first.dy;
    const Place* placed[kHudQuadCount] = {nullptr, nullptr, &speedometer, &lap_counter, &lap_counter, &lap_counter,
                                          &message};
    for (uint32_t i = 0; i < kHudQuadCount; ++i) {
        Rect r = rect_of(q[i], k);
        const bool hud = e > 1 && placed[i];
        const float grown = hud ? e : 1.0f;
        if (hud) r = placed[i]->of(r, e);
        // Untextured draws that are not HUD are shifted by half a game pixel.
        const float shift = !hud && q[i].fill == Fill::kColour ? 0.5f : 0.0f;
        for (uint32_t y = 0; y < h; ++y) {
            const float gy = (static_cast<float>(y) + 0.5f) / static_cast<float>(s);
            if (gy < r.y0 + shift || gy >= r.y1 + shift) continue;
            for (uint32_t x = 0; x < w; ++x) {
                const float gx = (static_cast<float>(x) + 0.5f) / static_cast<float>(s);
                if (gx < r.x0 + shift || gx >= r.x1 + shift) continue;
                uint32_t c = 0;
                switch (q[i].fill) {
                    case Fill::kColour: c = rgb_of_argb(q[i].argb); break;
                    case Fill::kTexel: c = rgb_of_565(d3d_scene::texel(0, q[i].tx, q[i].ty)); break;
                    case Fill::kWholeTexture: {
                        // Each texel covers `grown` x `grown` game pixels.
                        const uint32_t tx = static_cast<uint32_t>(std::floor((gx - r.x0) / grown));
                        const uint32_t ty = static_cast<uint32_t>(std::floor((gy - r.y0) / grown));
                        c = rgb_of_565(d3d_scene::texel(0, std::min(tx, 15u), std::min(ty, 15u)));
                        break;
                    }
                }
                img[size_t{y} * w + x] = c;
            }
        }
    }
    for (uint32_t y = kBlockY * s; y < (kBlockY + kBlockSide) * s; ++y)
        for (uint32_t x = kBlockX * s; x < (kBlockX + kBlockSide) * s; ++x) img[size_t{y} * w + x] = rgb_of_565(kBlockPixel);
    return img;
}

struct Shot {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> rgb;
};
Shot load_shot(const std::string& path) {
    Shot shot;
    SDL_Surface* bmp = SDL_LoadBMP(path.c_str());
    if (!bmp) return shot;
    SDL_Surface* rgba = SDL_ConvertSurface(bmp, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(bmp);
    if (!rgba) return shot;
    shot.w = static_cast<uint32_t>(rgba->w);
    shot.h = static_cast<uint32_t>(rgba->h);
    shot.rgb.resize(size_t{shot.w} * shot.h);
    for (uint32_t y = 0; y < shot.h; ++y)
        for (uint32_t x = 0; x < shot.w; ++x) {
            uint32_t v;
            std::memcpy(&v, static_cast<uint8_t*>(rgba->pixels) + y * rgba->pitch + 4 * x, 4);
            shot.rgb[size_t{y} * shot.w + x] = v & 0xFFFFFFu;
        }
    SDL_DestroySurface(rgba);
    return shot;
}

// The largest channel difference in units of RGB565.
uint32_t units_565(uint32_t a, uint32_t b) {
    const int shifts[3] = {3, 2, 3};
    uint32_t m = 0;
    for (int c = 0; c < 3; ++c) {
        const int da = static_cast<int>(a >> (8 * c) & 0xFF) >> shifts[c], db = static_cast<int>(b >> (8 * c) & 0xFF) >> shifts[c];
        m = std::max<uint32_t>(m, static_cast<uint32_t>(da > db ? da - db : db - da));
    }
    return m;
}

std::string run_dir_game(const std::string& ini) {
    const std::string game = testsupport::make_temp_dir("d3d-hud-game");
    EXPECT_TRUE(testsupport::write_text(game + "/game.EXE",
                                        testsupport::read_text(testsupport::test_game_dir() + "/game.EXE")));
    if (!ini.empty()) {
        EXPECT_TRUE(testsupport::write_text(game + "/skarvel.ini", ini));
    }
    return game;
}

TEST(D3dHudScenario, WideFramesShowTheHudGrownFromItsAnchors) {
    struct Run {
        const char* scale;
        const char* ini;
        float factor;
    } runs[] = {
        {"1", "", 2.0f},
        {"2", "", 2.0f},
        {"2", "[Recomp]\nhudscale=1.0\n", 1.0f},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(std::string("scale ") + r.scale + (r.factor == 1.0f ? ", hudscale 1.0" : ""));
        const std::string home = testsupport::make_temp_dir("d3d-hud"), shots = testsupport::make_temp_dir("hud-shots");
        testsupport::Env env = testsupport::sandbox_env(home);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
        env.push_back({"SKARVEL_VSYNC", "0"});
        env.push_back({"SKARVEL_RENDER_SCALE", r.scale});
        env.push_back({"SKARVEL_SNAPSHOT_DIR", shots});
        env.push_back({"SKARVEL_SNAPSHOT_EVERY", "1"});
        const auto result = testsupport::run_skarvel({"--game-dir", run_dir_game(r.ini), "--", "d3d-hud"}, env, 120000);
        ASSERT_FALSE(result.timed_out);
        const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
        ASSERT_EQ(result.exit_code, 0) << log;
        EXPECT_NE(log.find("[guest debug] d3d-hud checks passed\n"), std::string::npos) << log;
        const uint32_t s = static_cast<uint32_t>(r.scale[0] - '0');
        for (int k = 0; k < kFrames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            char name[40];
            std::snprintf(name, sizeof name, "/gpu_%06d.bmp", k + 1);
            const Shot shot = load_shot(shots + name);
            ASSERT_EQ(shot.w, kFrameWidth * s) << name;
            ASSERT_EQ(shot.h, kFrameHeight * s);
            const std::vector<uint32_t> want = expected_frame(k, s, r.factor);
            uint32_t wrong = 0, worst = 0;
            std::string first;
            for (uint32_t y = 0; y < shot.h; ++y)
                for (uint32_t x = 0; x < shot.w; ++x) {
                    const size_t at = size_t{y} * shot.w + x;
                    if (shot.rgb[at] == want[at]) continue;
                    ++wrong;
                    worst = std::max(worst, units_565(shot.rgb[at], want[at]));
                    if (first.empty()) {
                        char line[80];
                        std::snprintf(line, sizeof line, "(%u, %u): %06x, not %06x", x, y, shot.rgb[at], want[at]);
                        first = line;
                    }
                }
            // Every pixel of these quads, the speedometer's texels among them, is exact.
            EXPECT_EQ(wrong, 0u) << "first " << first << ", worst " << worst << " units";
        }
        EXPECT_FALSE(testsupport::exists(shots + "/gpu_000005.bmp"));
    }
}

// A "d3d" run with extra variables; answers the log, `home` gets the sandbox.
std::string run_d3d(const std::string& home, const testsupport::Env& extra) {
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    env.push_back({"SKARVEL_VSYNC", "0"});
    env.insert(env.end(), extra.begin(), extra.end());
    const auto result = testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir(), "--", "d3d"}, env, 120000);
    EXPECT_FALSE(result.timed_out);
    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    EXPECT_EQ(result.exit_code, 0) << log;
    return log;
}

std::vector<std::string> lines_starting(const std::string& log, const std::string& start) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(start, 0) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

uint32_t le16_at(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

// Frames 2 and 5 (2:2:3) log their draws and clears, and each texture they draw with is
// saved once a frame into the log folder's "dump".
TEST(D3dDiagnostics, ChosenFramesAreDumpedAsLinesAndTextureImages) {
    const std::string home = testsupport::make_temp_dir("d3d-dump");
    const std::string log = run_d3d(home, {{"SKARVEL_D3D_DUMP", "2:2:3"}});
    std::set<std::string> expected_files;
    std::set<std::string> frames_seen;
    for (const std::string& line : lines_starting(log, "dump f")) {
        const std::string frame = line.substr(5, line.find(' ', 5) - 5);
        ASSERT_TRUE(frame == "f2" || frame == "f5") << line;
        frames_seen.insert(frame + (line.find(": CLEAR flags ") != std::string::npos ? " clear" : " draw"));
        unsigned w = 0, h = 0, address = 0;
        const size_t tex = line.find(" tex ");
        if (tex == std::string::npos) continue;
        ASSERT_EQ(std::sscanf(line.c_str() + tex, " tex %ux%u #%u", &w, &h, &address), 3) << line;
        if (w) expected_files.insert(frame + "_" + std::to_string(address) + "_" + std::to_string(w) + "x" +
                                     std::to_string(h) + ".tga");
    }
    EXPECT_EQ(frames_seen, (std::set<std::string>{"f2 clear", "f2 draw", "f5 clear", "f5 draw"}));
    ASSERT_FALSE(expected_files.empty());
    const std::string dump = testsupport::sandbox_log(home).substr(0, testsupport::sandbox_log(home).rfind('/')) + "/dump";
    std::set<std::string> files;
    for (const auto& [name, bytes] : testsupport::snapshot(dump)) {
        files.insert(name);
        unsigned w = 0, h = 0;
        ASSERT_EQ(std::sscanf(name.substr(name.rfind('_') + 1).c_str(), "%ux%u", &w, &h), 2) << name;
        ASSERT_EQ(bytes.size(), 18 + 4 * size_t{w} * h) << name;
        EXPECT_EQ(le16_at(bytes, 12), w);
        EXPECT_EQ(le16_at(bytes, 14), h);
    }
    EXPECT_EQ(files, expected_files);
}

// The conversion of a scene texture, as TGA bytes (blue, green, red, alpha).
std::string converted_texture(int format) {
    using namespace d3d_scene;
    std::string out;
    const auto widen = [](uint32_t v, int bits) { return bits == 5 ? (v << 3 | v >> 2) : (v << 2 | v >> 4); };
    for (uint32_t y = 0; y < kTextureSize; ++y)
        for (uint32_t x = 0; x < kTextureSize; ++x) {
            const uint32_t d = texel(format, x, y);
            uint32_t r = 0, g = 0, b = 0, a = 255;
            switch (format) {
                case 0: r = widen(d >> 11 & 31, 5), g = widen(d >> 5 & 63, 6), b = widen(d & 31, 5); break;
                case 1:
                    r = widen(d >> 10 & 31, 5), g = widen(d >> 5 & 31, 5), b = widen(d & 31, 5);
                    a = d & 0x8000 ? 255 : 0;
                    break;
                case 2: r = (d >> 8 & 15) * 17, g = (d >> 4 & 15) * 17, b = (d & 15) * 17, a = (d >> 12 & 15) * 17; break;
                default: {
                    const uint32_t e = palette_entry(d);
                    r = e & 0xFF, g = e >> 8 & 0xFF, b = e >> 16 & 0xFF;
                    a = d == kColourKey ? 0 : 255;  // the loaded texture keeps its source's colour key
                }
            }
            out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), static_cast<char>(a)};
        }
    return out;
}

// Every texture conversion is saved, numbered from 0, its name telling its size and masks,
// its pixels the conversion of the scene's texture.
TEST(D3dDiagnostics, EveryConvertedTextureIsSavedAsItsConversion) {
    using namespace d3d_scene;
    const std::string home = testsupport::make_temp_dir("d3d-tex"), dir = testsupport::make_temp_dir("tex-dump");
    run_d3d(home, {{"SKARVEL_TEX_DUMP", dir}});
    std::set<int> formats;
    int number = 0;
    for (const auto& [name, bytes] : testsupport::snapshot(dir)) {
        SCOPED_TRACE(name);
        int n = -1;
        unsigned w = 0, h = 0, gmask = 0, amask = 0;
        ASSERT_EQ(std::sscanf(name.c_str(), "tex_%4d_%ux%u_g%4x_a%4x.tga", &n, &w, &h, &gmask, &amask), 5);
        EXPECT_EQ(n, number++);
        EXPECT_EQ(w, kTextureSize);
        EXPECT_EQ(h, kTextureSize);
        int format = -1;
        for (int f = 0; f < kFormatCount; ++f)
            if (kFormats[f].green == gmask && kFormats[f].alpha == amask) format = f;
        ASSERT_GE(format, 0);
        formats.insert(format);
        ASSERT_EQ(bytes.size(), 18 + 4 * size_t{w} * h);
        EXPECT_TRUE(bytes.substr(18) == converted_texture(format)) << "format " << kFormats[format].name;
    }
    EXPECT_EQ(formats.size(), static_cast<size_t>(kFormatCount));
}

}  // namespace
