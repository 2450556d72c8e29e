// What a presentation draws, read back from the GPU: the same blit that goes to the
// swapchain drawn into an offscreen target, so every pixel of picture and border can be
// checked. Then frames presented into the real window.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_rig.h"
#include "host/gpu.h"
#include "host/gpu_claim.h"
#include "host/present_blit.h"
#include "host/settings.h"

namespace {

using host::gpu::Crop;
using host::gpu::PixelRect;

// Texel (x, y) names its own position: red and green the low bytes, blue the high bits.
std::vector<uint8_t> position_texels(uint32_t w, uint32_t h) {
    std::vector<uint8_t> texels;
    // Widening w first makes the product a size_t, so it is not worked out in 32 bits.
    texels.reserve(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Blue keeps bits 8 to 11 of x in its low half and those of y in its high half, so
            // positions up to 4095 survive. Texel (1000, 700) is stored as 232, 188, 35: 1000 = 3
            // * 256 + 232, 700 = 2 * 256 + 188 and 35 = 3 + 2 * 16. expect_picture undoes this.
            texels.insert(texels.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                         static_cast<uint8_t>((x >> 8) | ((y >> 8) << 4)), 255});
        }
    }
    return texels;
}

std::vector<uint8_t> uniform_texels(uint32_t w, uint32_t h, const uint8_t rgba[4]) {
    std::vector<uint8_t> texels;
    for (size_t i = 0; i < size_t{w} * h; ++i) texels.insert(texels.end(), rgba, rgba + 4);
    return texels;
}

// Copies the whole record when it is created and writes it back when the scope ends, also when an
// ASSERT returns early. It has to be declared before the first edit, or it would save the changed
// values.
struct SettingsGuard {
    settings::Settings saved = *settings::get();
    ~SettingsGuard() { *settings::edit() = saved; }
};

// Runs a blit without a window's swapchain: draw_into makes a source texture and a target, lets
// the caller record the blit between them and returns the target's bytes for checking.
class PresentReadback : public testing::Test {
protected:
    void SetUp() override { GPU_TEST_REQUIRE_DISPLAY(); }

    // Draws with `draw` into a target_w x target_h target and returns its RGBA bytes.
    template <typename Draw>
    std::vector<uint8_t> draw_into(uint32_t tex_w, uint32_t tex_h,
                                   const std::vector<uint8_t>& texels, uint32_t target_w,
                                   uint32_t target_h, Draw draw) {
        SDL_GPUDevice* dev = host::gpu::device();
        // Upload, clear, blit and readback share this one command buffer, so they take effect in
        // the order they are recorded. draw_into does not submit it; it is last handed to
        // download.
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
        SDL_GPUTexture* tex = gpu_test::make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                                     SDL_GPU_TEXTUREUSAGE_SAMPLER, tex_w, tex_h);
        gpu_test::upload(cmd, tex, tex_w, tex_h, texels.data(),
                         static_cast<uint32_t>(texels.size()));
        // The target starts out white, so a pixel that the blit leaves alone shows.
        SDL_GPUTexture* target = gpu_test::make_texture(
            SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_COLOR_TARGET, target_w,
            target_h);
        SDL_GPUColorTargetInfo white = {};
        white.texture = target;
        white.load_op = SDL_GPU_LOADOP_CLEAR;
        white.store_op = SDL_GPU_STOREOP_STORE;
        white.clear_color = {1, 1, 1, 1};
        // A pass without draw calls is enough: the clear is its load operation and the store
        // operation keeps the result for the blit that follows.
        SDL_EndGPURenderPass(SDL_BeginGPURenderPass(cmd, &white, 1, nullptr));
        draw(cmd, tex, target);
        std::vector<uint8_t> out = gpu_test::download(cmd, target, target_w, target_h, 4);
        // SDL holds back the actual release until the GPU has finished with a texture, and the
        // pixels are already copied to out.
        SDL_ReleaseGPUTexture(dev, target);
        SDL_ReleaseGPUTexture(dev, tex);
        return out;
    }
};

// Every pixel outside `dest` is opaque black; every pixel inside shows the texel that
// nearest sampling of `source` stretched over `dest` puts there (within one texel).
void expect_picture(const std::vector<uint8_t>& px, uint32_t target_w, uint32_t target_h,
                    const PixelRect& dest, const PixelRect& source, const std::string& name) {
    // Stops after five bad pixels, since a misplaced picture would otherwise report up to two
    // million of them.
    int bad = 0;
    for (uint32_t y = 0; y < target_h && bad < 5; ++y) {
        for (uint32_t x = 0; x < target_w && bad < 5; ++x) {
            const uint8_t* p = &px[(size_t{y} * target_w + x) * 4];
            const bool inside =
                x >= dest.x && x < dest.x + dest.w && y >= dest.y && y < dest.y + dest.h;
            if (!inside) {
                if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255) {
                    ADD_FAILURE() << name << ": border pixel " << x << "," << y << " is "
                                  << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                                  << int(p[3]);
                    ++bad;
                }
                continue;
            }
            // Puts the texel's position back together: the low bytes come from red and green, the
            // bits above them from the two halves of blue.
            const int sx = p[0] | ((p[2] & 15) << 8);
            const int sy = p[1] | ((p[2] >> 4) << 8);
            // Pixel centres are mapped, hence the halves. With 640 texels over 1440 pixels from x
            // 240, pixel 960 wants 720.5 * 640 / 1440 = 320.2, and texel 320 with its centre at
            // 320.5 passes. The subtraction cannot go below zero, because pixels outside dest were
            // handled above.
            const double want_x = source.x + (x - dest.x + 0.5) * source.w / dest.w;
            const double want_y = source.y + (y - dest.y + 0.5) * source.h / dest.h;
            if (std::abs(sx + 0.5 - want_x) > 1.0 || std::abs(sy + 0.5 - want_y) > 1.0) {
                ADD_FAILURE() << name << ": pixel " << x << "," << y << " shows texel " << sx
                              << "," << sy << ", wanted near " << want_x << "," << want_y;
                ++bad;
            }
        }
    }
}

TEST_F(PresentReadback, FramesLandFittedOnBlack) {
    SettingsGuard guard;
    // Linear filtering would blend neighbouring texels, and a blend of two position codes no
    // longer names a position.
    settings::edit()->filter_nearest = true;
    // Crops are given in game pixels, so this size relates them to the texture: at 1280 x 960 a
    // crop row of 60 is texel row 120.
    host::gpu::set_game_size(640, 480);
    struct Case {
        const char* name;
        bool placed;  // present_placed's blit, else present's
        bool integer_scale;
        uint32_t tex_w, tex_h;
        Crop image;  // the crop for present's blit
        Crop shown;
        uint32_t target_w, target_h;
        PixelRect want_dest, want_source;
    };
    // The placed view has scale 1280 / 640 = 2, so 100, 40 and 200 x 100 become 200, 80 and 400 x
    // 200. The last crop spans columns 320 to 960 of a 640 wide texture; half of it exists, so
    // half of the 1280 target is filled and the rest must be black.
    const Case cases[] = {
        {"640 x 480 in 1920 x 1080", true, false, 640, 480, {0, 0, 640, 480}, {0, 0, 640, 480},
         1920, 1080, {240, 0, 1440, 1080}, {0, 0, 640, 480}},
        {"integer scale 2", true, true, 640, 480, {0, 0, 640, 480}, {0, 0, 640, 480}, 1920, 1080,
         {320, 60, 1280, 960}, {0, 0, 640, 480}},
        {"the 16:9 band fills the target", false, false, 640, 480, {0, 60, 640, 360}, {}, 1920,
         1080, {0, 0, 1920, 1080}, {0, 60, 640, 360}},
        {"the band of a frame drawn at twice the size", false, false, 1280, 960,
         {0, 60, 640, 360}, {}, 1920, 1080, {0, 0, 1920, 1080}, {0, 120, 1280, 720}},
        {"a target smaller than the frame keeps the fit", true, true, 640, 480,
         {0, 0, 640, 480}, {0, 0, 640, 480}, 320, 200, {26, 0, 266, 200}, {0, 0, 640, 480}},
        {"a view placed inside the frame", true, false, 200, 100, {100, 40, 200, 100},
         {0, 0, 640, 480}, 1280, 960, {200, 80, 400, 200}, {0, 0, 200, 100}},
        {"a crop reaching past the frame is cut at its edge", false, false, 640, 480,
         {320, 0, 640, 480}, {}, 1280, 960, {0, 0, 640, 960}, {320, 0, 320, 480}},
    };
    for (const Case& c : cases) {
        // Neither blit call takes a scale mode as an argument, so it is set in the settings record
        // before each draw.
        settings::edit()->integerscale = c.integer_scale;
        const std::vector<uint8_t> px = draw_into(
            c.tex_w, c.tex_h, position_texels(c.tex_w, c.tex_h), c.target_w, c.target_h,
            [&](SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, SDL_GPUTexture* target) {
                // blit_placed gets the image's place within the shown part, while blit_crop gets
                // one crop of the texture; that is why cases of the second kind leave shown empty.
                if (c.placed) {
                    host::gpu::blit_placed(cmd, tex, c.tex_w, c.tex_h, c.image, c.shown, target,
                                           c.target_w, c.target_h);
                } else {
                    host::gpu::blit_crop(cmd, tex, c.tex_w, c.tex_h, c.image, target, c.target_w,
                                         c.target_h);
                }
            });
        expect_picture(px, c.target_w, c.target_h, c.want_dest, c.want_source, c.name);
    }
}

TEST_F(PresentReadback, LinearFilterAndAPictureOutsideTheTarget) {
    SettingsGuard guard;
    settings::edit()->filter_nearest = false;
    settings::edit()->integerscale = false;
    host::gpu::set_game_size(640, 480);
    // Linear filtering of a single colour returns that colour, so pixels inside the picture can be
    // compared exactly even though the 64 x 48 texture is stretched.
    static const uint8_t green[4] = {10, 200, 30, 255};
    static const uint8_t black[4] = {0, 0, 0, 255};
    struct Case {
        const char* name;
        Crop image, shown;
        PixelRect want_green;  // everything else black
    };
    // The scale is 2.25 with the picture at 240, so an image at x 800 would start at 240 + 1800 =
    // 2040, past the 1920 wide target. Its empty rectangle makes the inside test below false for
    // each pixel.
    const Case cases[] = {
        {"linear filtering, whole frame", {0, 0, 640, 480}, {0, 0, 640, 480},
         {240, 0, 1440, 1080}},
        {"an image wholly right of the target: only black", {800, 0, 100, 100},
         {0, 0, 640, 480}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = draw_into(
            64, 48, uniform_texels(64, 48, green), 1920, 1080,
            [&](SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, SDL_GPUTexture* target) {
                host::gpu::blit_placed(cmd, tex, 64, 48, c.image, c.shown, target, 1920, 1080);
            });
        int bad = 0;
        for (uint32_t y = 0; y < 1080 && bad < 5; ++y) {
            for (uint32_t x = 0; x < 1920 && bad < 5; ++x) {
                const PixelRect& g = c.want_green;
                const bool inside = x >= g.x && x < g.x + g.w && y >= g.y && y < g.y + g.h;
                const uint8_t* want = inside ? green : black;
                const uint8_t* p = &px[(size_t{y} * 1920 + x) * 4];
                if (std::memcmp(p, want, 4) != 0) {
                    ADD_FAILURE() << c.name << ": pixel " << x << "," << y << " is " << int(p[0])
                                  << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
                    ++bad;
                }
            }
        }
    }
}

// A 4:3 frame presented into the real window: the frame texture is made once per size,
// and pointer positions then map through the picture's place in the window.
TEST_F(PresentReadback, PresentedFramesMapWindowPointsToGamePixels) {
    SettingsGuard guard;
    settings::edit()->integerscale = false;
    SDL_Window* window = host::ensure_window();
    SDL_SetWindowSize(window, 960, 540);
    // The resize may complete later than the call that asks for it; waiting for it and then
    // pumping events lets the new size arrive before the first presentation.
    SDL_SyncWindow(window);
    SDL_PumpEvents();

    // 636 x 477 is 4:3 and differs from the other sizes used here, so the first presentation has
    // to make a texture and log it.
    const uint32_t w = 636;
    const uint32_t h = 477;
    std::vector<uint32_t> frame(size_t{w} * h, 0xFF3366CCu);
    gpu_test::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        host::gpu::present_rgba(frame.data(), w, h, {0, 0, w, h});
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("present: 636x477 frames\n"), std::string::npos) << text;
    // The first and the last match are the same position only if the line occurs once, though
    // three frames were presented.
    EXPECT_EQ(text.find("present: 636x477 frames\n"), text.rfind("present: 636x477 frames\n"))
        << "the texture is made once per size";

    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSize(window, &win_w, &win_h);
    // The expected points below hold for exactly this window size, so the test stops here if the
    // window did not take it.
    ASSERT_EQ(win_w, 960);
    ASSERT_EQ(win_h, 540);
    // The picture is 720 x 540 points starting at x 120.
    struct Case {
        float x, y;
        int gx, gy;
    };
    // The centre maps to (480 - 120) / 720 * 636 = 318 and 270 / 540 * 477 = 238.5, cut to 238. x
    // 959 lies right of the picture, which ends at 840, and is held to column 635.
    const Case cases[] = {
        {120, 0, 0, 0},
        {480, 270, 318, 238},
        {10, 270, 0, 238},  // left of the picture: the first column
        {959, 539, 635, 476},
    };
    for (const Case& c : cases) {
        int gx = -1;
        int gy = -1;
        // Points beside the picture return true as well; they are moved to its edge rather than
        // refused.
        EXPECT_TRUE(host::window_to_game(c.x, c.y, &gx, &gy));
        EXPECT_EQ(gx, c.gx) << c.x << "," << c.y;
        EXPECT_EQ(gy, c.gy) << c.x << "," << c.y;
    }
    SDL_SetWindowSize(window, guard.saved.windowwidth, guard.saved.windowheight);
    SDL_SyncWindow(window);
}

TEST_F(PresentReadback, FramesThatCannotReachTheGpuAreDropped) {
    // No pixels, no size, or more than a transfer buffer holds: nothing is drawn and
    // nothing is written through a missing mapping.
    host::gpu::present_rgba(nullptr, 640, 480, {0, 0, 640, 480});
    host::gpu::present_rgba(nullptr, 0, 0, {0, 0, 0, 0});
    gpu_test::LogCapture log;
    // One word stands in for a frame of 2^32 pixels, so a copy of the claimed size would read far
    // beyond it. The call has to give up before it touches the pixels.
    static const uint32_t pixel = 0;
    host::gpu::present_rgba(&pixel, 65536, 65536, {0, 0, 65536, 65536});
    // The same size again: the failure must be remembered, or the message would repeat for each
    // frame.
    host::gpu::present_rgba(&pixel, 65536, 65536, {0, 0, 65536, 65536});
    const std::string text = log.text();
    EXPECT_NE(text.find("present: cannot make 65536x65536 frames"), std::string::npos) << text;
    EXPECT_EQ(text.find("present: cannot"), text.rfind("present: cannot")) << "logged once";
    // The next good frame still shows.
    std::vector<uint32_t> frame(640 * 480, 0xFF000000u);
    host::gpu::present_rgba(frame.data(), 640, 480, {0, 0, 640, 480});
}

}  // namespace
