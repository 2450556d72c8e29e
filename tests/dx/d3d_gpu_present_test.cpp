// Presentation of Direct3D frames on the real device (Xvfb with lavapipe in CI): the
// placed Blt and its refusals, the letterbox vote of every tenth Flip, and snapshots.
#include <SDL3/SDL.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/gpu.h"
#include "tests/dx/d3d_gpu_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace d3dgputest;

constexpr uint32_t kMode169 = 0x4DC0D4;  // the game's live 16:9 flag

class D3DGpuPresent : public D3DGpuFlush {
public:
    // A recorded frame: the background, a probe quad over rows [y0, y1).
    void frame(uint32_t y0, uint32_t y1, uint32_t background = 0xFF000000u) {
        gpu::clear(3, background, 1.0f);
        quad(0, static_cast<float>(y0), 64, static_cast<float>(y1), 0.5f, 0xFF00FF00u);
    }
    // Where the window's centre falls in the game frame.
    static std::pair<int, int> window_centre() {
        int w = 0, h = 0;
        SDL_GetWindowSize(host::sdl_window, &w, &h);
        int gx = -1, gy = -1;
        host::gpu::window_to_game(static_cast<float>(w) / 2, static_cast<float>(h) / 2, &gx, &gy);
        return {gx, gy};
    }
};

TEST_F(D3DGpuPresent, ABltPresentsOnlyTheWholeFrameInsideThePrimary) {
    dx::Surface* primary = ddtest::surface_of(plain(160, 120, 16));
    dx::Surface* other = ddtest::surface_of(plain(64, 48, 16));
    struct Refusal {
        const char* what;
        bool drawn;
        dx::Surface* src;
        int32_t x, y;
        uint32_t w, h;
    };
    const Refusal refusals[] = {
        {"no frame drawn", false, surface_, 0, 0, 64, 48},
        {"not the render target", true, other, 0, 0, 64, 48},
        {"another width", true, surface_, 0, 0, 32, 48},
        {"another height", true, surface_, 0, 0, 64, 24},
        {"negative x", true, surface_, -1, 0, 64, 48},
        {"negative y", true, surface_, 0, -1, 64, 48},
        {"past the right edge", true, surface_, 97, 0, 64, 48},
        {"past the bottom edge", true, surface_, 0, 73, 64, 48},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        gpu::drop_frame();
        gpu::target_state().gpu_frame_used = false;
        if (r.drawn) frame(0, 48);
        const size_t commands = gpu::recording().frame_cmds.size();
        EXPECT_FALSE(gpu::present_blt(r.src, primary, r.x, r.y, r.w, r.h));
        EXPECT_EQ(gpu::target_state().gpu_frame_used, r.drawn);
        EXPECT_EQ(gpu::recording().frame_cmds.size(), commands);
    }
    EXPECT_EQ(gpu::presented_frames(), 0u);

    // At (96, 72) the frame reaches the corner exactly; a 4:3 frame shows the whole primary.
    frame(0, 48);
    EXPECT_TRUE(gpu::present_blt(surface_, primary, 96, 72, 64, 48));
    EXPECT_EQ(window_centre(), std::make_pair(80, 60));
    EXPECT_FALSE(gpu::target_state().gpu_frame_used);
    EXPECT_TRUE(gpu::coherence().guest_stale);
    EXPECT_EQ(gpu::presented_frames(), 1u);
    // The guest pixels lack the shown frame: the next CPU access reads it back.
    gpu::sync_to_cpu(surface_);
    EXPECT_FALSE(gpu::coherence().guest_stale);
    EXPECT_EQ(guest(5, 5), of_argb(0xFF00FF00u));
}

// A 16:9 frame placed in a larger primary shows just its rectangle when widescreen is on.
TEST_F(D3DGpuPresent, AWideBltShowsItsRectangleWithWidescreenOn) {
    dx::Surface* wide = ddtest::surface_of(plain(64, 36, 16));
    dx::Surface* primary = ddtest::surface_of(plain(96, 60, 16));
    gpu::set_target(wide);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "widescreen on" : "widescreen off");
        settings::edit()->widescreen = on;
        gpu::clear(1, 0xFF000000u, 1.0f);
        EXPECT_TRUE(gpu::present_blt(wide, primary, 16, 12, 64, 36));
        EXPECT_EQ(window_centre(), std::make_pair(48, 30));
        // The shown rectangle's corner: the frame's own, or the primary's.
        int w = 0, h = 0;
        SDL_GetWindowSize(host::sdl_window, &w, &h);
        int gx = -1, gy = -1;
        host::gpu::window_to_game(static_cast<float>(w) - 1, static_cast<float>(h) / 2, &gx, &gy);
        EXPECT_EQ(gx, on ? 79 : 95);
    }
}

// The vote runs on the 1st, 11th, 21st ... Flip; two true votes in a row crop to the band.
TEST_F(D3DGpuPresent, EveryTenthFlipVotesOnTheBlackBands) {
    M[kMode169] = 1;
    const host::gpu::Crop whole{0, 0, 64, 48}, band{0, 6, 64, 36};
    struct Step {
        const char* what;
        std::function<void(D3DGpuPresent&)> draw;
        int flips;
        host::gpu::Crop expected;
    };
    auto letterboxed = [](D3DGpuPresent& t) { t.frame(6, 42); };
    const Step steps[] = {
        {"the first vote only raises the score", letterboxed, 1, whole},
        {"frames between votes keep the crop", letterboxed, 9, whole},
        {"the second vote in a row crops", letterboxed, 1, band},
        {"the crop holds until the next vote", letterboxed, 9, band},
        {"a lit pixel in a band votes no", [](D3DGpuPresent& t) { t.frame(5, 42); }, 1, whole},
        {"again black: the score starts anew", letterboxed, 10, whole},
        {"and crops at the next vote", letterboxed, 10, band},
        {"a black middle row votes no", [](D3DGpuPresent& t) { t.frame(6, 10); }, 10, whole},
        {"the live 16:9 flag off votes no",
         [](D3DGpuPresent& t) {
             M[kMode169] = 0;
             t.frame(6, 42);
         },
         10, whole},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (int i = 0; i < s.flips; ++i) {
            s.draw(*this);
            ASSERT_TRUE(gpu::present_flip(surface_));
        }
        const host::gpu::Crop c = gpu::crop_now();
        EXPECT_EQ(c.x, s.expected.x);
        EXPECT_EQ(c.y, s.expected.y);
        EXPECT_EQ(c.w, s.expected.w);
        EXPECT_EQ(c.h, s.expected.h);
        EXPECT_FALSE(gpu::target_state().rt_valid);
    }
    // No frame drawn: the Flip is a 2D one.
    EXPECT_FALSE(gpu::present_flip(surface_));
}

// Frames of 16:9 and wider have no bands: nothing is read back and the vote is no.
TEST_F(D3DGpuPresent, FramesOfSixteenByNineOrWiderHaveNoBands) {
    M[kMode169] = 1;
    for (const auto& [w, h] : {std::make_pair(64u, 36u), std::make_pair(64u, 30u), std::make_pair(64u, 37u)}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        dx::Surface* s = ddtest::surface_of(plain(w, h, 16));
        gpu::set_target(s);
        for (int i = 0; i < 10; ++i) {
            gpu::clear(1, 0xFF000000u, 1.0f);
            quad(0, static_cast<float>(h / 2), static_cast<float>(w), static_cast<float>(h / 2 + 1), 0.5f,
                 0xFF00FF00u);
            ASSERT_TRUE(gpu::present_flip(s));
        }
        EXPECT_EQ(gpu::crop_now().y, 0u);
        EXPECT_EQ(gpu::crop_now().h, h);
    }
}

// Without an interval the first presented frame and every 120th after it are saved.
TEST_F(D3DGpuPresent, SnapshotsAreTheFirstAndEveryHundredTwentiethFrame) {
    const std::string dir = testsupport::make_temp_dir("gpu-snapshots");
    testsupport::set_env("SKARVEL_SNAPSHOT_DIR", dir.c_str());
    testsupport::unset_env("SKARVEL_SNAPSHOT_EVERY");
    for (int i = 0; i < 121; ++i) {
        frame(0, 8, 0xFF204060u);
        ASSERT_TRUE(gpu::present_flip(surface_));
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"gpu_000001.bmp", "gpu_000121.bmp"}));
    SDL_Surface* shot = SDL_LoadBMP((dir + "/gpu_000001.bmp").c_str());
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->w, 64);
    EXPECT_EQ(rgba->h, 48);
    auto pixel = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, static_cast<uint8_t*>(rgba->pixels) + y * rgba->pitch + 4 * x, 4);
        return v & 0xFFFFFFu;
    };
    EXPECT_EQ(pixel(10, 4), 0x00FF00u);
    EXPECT_EQ(pixel(10, 20), 0x604020u);
    SDL_DestroySurface(rgba);
    SDL_DestroySurface(shot);
}

}  // namespace
