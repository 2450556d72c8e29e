// The host window follows the game's main window on the real display: made when the
// main window is first shown, released by the GPU device and destroyed with it, and made
// again for the next main window, which the next frame is presented into.
#include <gtest/gtest.h>

#include <vector>

#include "host/gpu.h"
#include "host/gpu_claim.h"
#include "host/gpu_shaders.h"
#include "tests/win32/window_procs.h"
#include "win32/user32.h"

namespace {

using namespace wintest;
using namespace w32;

void present_black_frame() {
    std::vector<uint32_t> frame(640 * 480, 0xFF000000u);
    host::gpu::present_rgba(frame.data(), 640, 480, {0, 0, 640, 480});
}

class HostWindow : public WindowTest {};

TEST_F(HostWindow, FollowsTheMainWindowAndTheNextFrameGoesToTheNewOne) {
    WINTEST_REQUIRE_DISPLAY();
    if (!SDL_GPUSupportsShaderFormats(gpu_shaders::formats(), nullptr)) GTEST_SKIP() << "no GPU driver";
    testing::internal::CaptureStderr();
    const uint32_t first = create(kWsPopup | kWsVisible);
    ASSERT_EQ(first, 0x10010u);
    ASSERT_NE(host::sdl_window, nullptr);
    present_black_frame();
    EXPECT_EQ(host::gpu::claimed_window(), host::sdl_window);

    // A second top-level window is no main window: it makes no host window.
    SDL_Window* host_of_first = host::sdl_window;
    const uint32_t popup = create(kWsPopup | kWsVisible, 0, 0, 10, 10);
    EXPECT_EQ(host::sdl_window, host_of_first);
    call_shim("imp_USER32_SetWindowPos", {first, 0, 0, 0, 800, 600, 0x2});

    EXPECT_EQ(call_shim("imp_USER32_DestroyWindow", {first}), 1u);
    EXPECT_EQ(host::sdl_window, nullptr);
    EXPECT_EQ(host::gpu::claimed_window(), nullptr) << "released before the window went";
    EXPECT_EQ(main_window, 0u);
    EXPECT_EQ(call_shim("imp_USER32_IsWindow", {popup}), 1u);

    const uint32_t second = create(kWsPopup | kWsVisible);
    EXPECT_EQ(main_window, second);
    ASSERT_NE(host::sdl_window, nullptr);
    present_black_frame();
    EXPECT_EQ(host::gpu::claimed_window(), host::sdl_window);
    present_black_frame();
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t made_first = log.find("host window created for hwnd 00010010\n");
    EXPECT_NE(made_first, std::string::npos) << log;
    EXPECT_NE(log.find("host window created for hwnd 00010018\n", made_first), std::string::npos) << log;
    EXPECT_EQ(log.find("host window created for hwnd 00010014"), std::string::npos) << log;
}

}  // namespace
