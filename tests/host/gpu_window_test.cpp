// The host window and the GPU device on the real display: creation, the claimed window,
// vsync, destroying and re-creating the window, the pixel-density choice
// and the automatic render scale.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_test_rig.h"
#include "host/gpu.h"
#include "host/gpu_claim.h"
#include "host/settings.h"
#include "host/window_density.h"

namespace {

// Checks that need a process in which nothing has been presented yet run in a child
// started afresh (the threadsafe death-test style re-runs the test binary).
class FreshProcess : public testing::Test {
protected:
    // A skip here keeps the test body from running. The threadsafe style starts the test program
    // again for the child, so this set-up runs there as well.
    void SetUp() override {
        GPU_TEST_REQUIRE_DISPLAY();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(FreshProcess, FirstDeviceUseCreatesTheWindowAndClaimsIt) {
    // The device call comes first because creating the window and claiming it are its side
    // effects. The second call must return the same device. The pattern is matched against the
    // child's standard error, and _Exit passes the result on without running exit handlers.
    EXPECT_EXIT(
        {
            gpu_test::display_problem();
            SDL_GPUDevice* dev = host::gpu::device();
            const bool ok = dev && host::sdl_window &&
                            host::gpu::claimed_window() == host::sdl_window &&
                            host::gpu::device() == dev;
            std::_Exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "gpu: vulkan device, window claimed\ngpu: vsync\n");
}

TEST_F(FreshProcess, PointsMapToThemselvesBeforeAnyFrame) {
    // Coordinates are cut to whole numbers, 12.7 to 12 and 700.2 to 700. A y of 700 lies below a
    // 480-line picture, so this also shows that nothing is clamped. The -1 start values expose an
    // output that was never written.
    EXPECT_EXIT(
        {
            int gx = -1;
            int gy = -1;
            host::window_to_game(12.7f, 700.2f, &gx, &gy);
            std::_Exit(gx == 12 && gy == 700 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

class GpuWindow : public testing::Test {
protected:
    void SetUp() override {
        GPU_TEST_REQUIRE_DISPLAY();
        saved_ = *settings::get();
    }
    // Puts the whole settings object back, so a vsync or render scale changed by one test does not
    // reach the next in the same process.
    void TearDown() override { *settings::edit() = saved_; }

    static void present_black_frame() {
        // Each pixel has full alpha and zero colour.
        std::vector<uint32_t> frame(640 * 480, 0xFF000000u);
        host::gpu::present_rgba(frame.data(), 640, 480, {0, 0, 640, 480});
    }

    settings::Settings saved_;
};

TEST_F(GpuWindow, WindowIsMadeFromTheSettings) {
    SDL_Window* window = host::ensure_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, host::sdl_window);
    EXPECT_EQ(host::ensure_window(), window) << "one window";
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Skarvel");
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);
    // The display here has a pixel density of 1: automatic asks for high density.
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIGH_PIXEL_DENSITY);
}

TEST_F(GpuWindow, DestroyedWindowIsReleasedAndTheNextFrameClaimsANewOne) {
    settings::edit()->vsync = true;  // whatever earlier tests in this process left
    // Presenting a frame makes sure that a window exists and is claimed, which the destruction
    // below needs to have something to release.
    present_black_frame();
    ASSERT_EQ(host::gpu::claimed_window(), host::sdl_window);
    // Both pointers must be cleared: a claim left on the destroyed window would be used by the
    // next frame.
    host::destroy_window();
    EXPECT_EQ(host::sdl_window, nullptr);
    EXPECT_EQ(host::gpu::claimed_window(), nullptr);
    host::destroy_window();  // nothing left to destroy

    // Capture starts after the destruction, so a vsync line from the first window cannot satisfy
    // the check.
    gpu_test::LogCapture log;
    present_black_frame();
    EXPECT_NE(host::sdl_window, nullptr);
    EXPECT_EQ(host::gpu::claimed_window(), host::sdl_window);
    EXPECT_NE(log.text().find("gpu: vsync\n"), std::string::npos)
        << "the new window's swapchain gets the vsync setting";
    // A second frame shows that the new window goes on working after the one that claimed it.
    present_black_frame();
}

TEST_F(GpuWindow, VsyncFollowsTheSetting) {
    // Called on its own first because it creates and claims the window. The query below takes both
    // the device and the claimed window as arguments, and C++ does not fix the order in which
    // those are evaluated.
    host::gpu::device();
    // Immediate presentation is optional for a driver; without it, turning vsync off must still
    // report vsync.
    const bool immediate = SDL_WindowSupportsGPUPresentMode(
        host::gpu::device(), host::gpu::claimed_window(), SDL_GPU_PRESENTMODE_IMMEDIATE);
    struct Case {
        bool vsync;
        const char* want;
    };
    const Case cases[] = {
        {false, immediate ? "gpu: no vsync\n" : "gpu: vsync\n"},
        {true, "gpu: vsync\n"},
    };
    for (const Case& c : cases) {
        settings::edit()->vsync = c.vsync;
        gpu_test::LogCapture log;
        host::gpu::apply_vsync();
        present_black_frame();
        // Compares only the start of the log, so other messages may follow the vsync line.
        EXPECT_EQ(log.text().substr(0, std::string(c.want).size()), c.want);
    }
}

TEST_F(GpuWindow, AutomaticRenderScaleCoversTheDisplayHeight) {
    const SDL_DisplayMode* mode =
        SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(host::ensure_window()));
    ASSERT_NE(mode, nullptr);
    // The scales and the log text below are worked out for exactly this screen.
    if (mode->w != 1920 || mode->h != 1080 || mode->pixel_density != 1.0f) {
        GTEST_SKIP() << "needs a 1920x1080 screen of density 1";
    }
    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSizeInPixels(host::ensure_window(), &win_w, &win_h);
    // The window must be no taller than the display, so that the display's 1080 rows decide the
    // scale.
    ASSERT_LE(win_h, 1080);
    // Zero selects the automatic scale.
    settings::edit()->renderscale = 0;
    struct Case {
        uint32_t w, h, want;
    };
    // The scale is the smallest whole number whose rows cover 1080, up to 4. For 480 rows, 2 gives
    // 960, too few, and 3 gives 1440. For 240 rows, 4 gives only 960 but is the limit.
    const Case cases[] = {
        {640, 480, 3},  // 1440 rows cover 1080
        {0, 0, 3},
        {320, 240, 4},  // 5 would be needed; 4 is the limit
        {640, 1080, 1},
    };
    for (const Case& c : cases) {
        gpu_test::LogCapture log;
        EXPECT_EQ(host::gpu::render_scale(c.w, c.h), c.want);
        // A zero size stands for 640x480, and the log must name the size actually used. The line
        // is expected on every call, even when the second case repeats the size of the first.
        const uint32_t w = c.w ? c.w : 640;
        const uint32_t h = c.h ? c.h : 480;
        const std::string want = "gpu: render scale " + std::to_string(c.want) + " for " +
                                 std::to_string(w) + "x" + std::to_string(h) + " (window " +
                                 std::to_string(win_w) + "x" + std::to_string(win_h) +
                                 " px, display 1920x1080 x1.00)\n";
        EXPECT_EQ(log.text(), want);
    }
}

// Stands in for the lookup of a remembered screen mode, with 0 for none.
uint32_t no_remembered_mode() { return 0; }
uint32_t remembered_1600() { return 1600; }

TEST(WindowDensity, ChoosesFullDensityOnlyWhenTheScreenModeIsWiderThanTheWindow) {
    struct Case {
        const char* name;
        // 1 forces full density, 0 forces standard density and -1 decides from the display.
        int32_t hidpi;
        bool fullscreen;
        int32_t window_width;
        host::DisplayFacts display;
        uint32_t (*preferred)();
        bool want;
        const char* log;
    };
    // The automatic cases at 2x and 1.5x compare a screen mode width in pixels with a window width
    // in points. With nothing remembered, the logged 2560 is 1280 * 2, not the display's 1440 * 2
    // = 2880. A remembered 1600 is not wider than a 1600-point window, so density stays standard.
    // In full screen the display's 1512 points replace the window's 800, and 1512 * 1.5 = 2268 is
    // wider.
    const Case cases[] = {
        {"on", 1, false, 1280, {true, 1280, 2.0f}, no_remembered_mode, true, ""},
        {"off", 0, false, 1280, {true, 1280, 2.0f}, no_remembered_mode, false, ""},
        {"automatic without a display mode", -1, false, 1280, {false, 0, 0}, no_remembered_mode,
         true, ""},
        {"automatic on a density-1 display", -1, false, 1280, {true, 1920, 1.0f},
         no_remembered_mode, true, ""},
        {"automatic: the display's pixels outnumber the window's points", -1, false, 1280,
         {true, 1440, 2.0f}, no_remembered_mode, true,
         "window: full pixel density (screen mode 2560 px wide, window 1280 points, display at "
         "2x)\n"},
        {"automatic: a remembered screen mode no wider than the window", -1, false, 1600,
         {true, 1440, 2.0f}, remembered_1600, false,
         "window: standard pixel density (screen mode 1600 px wide, window 1600 points, display "
         "at 2x)\n"},
        {"automatic, full screen: compared with the display's points", -1, true, 800,
         {true, 1512, 1.5f}, no_remembered_mode, true,
         "window: full pixel density (screen mode 2268 px wide, window 1512 points, display at "
         "1.5x)\n"},
    };
    for (const Case& c : cases) {
        gpu_test::LogCapture log;
        EXPECT_EQ(host::wants_high_density(c.hidpi, c.fullscreen, c.window_width, c.display,
                                           c.preferred),
                  c.want)
            << c.name;
        EXPECT_EQ(log.text(), c.log) << c.name;
    }
}

}  // namespace
