// CPU time of presenting one 640 x 480 frame given as pixels (upload and blit into the
// window's swapchain) on the real GPU device. Needs a display.

#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/gpu.h"
#include "host/gpu_shaders.h"
#include "host/settings.h"

namespace {

void BM_PresentRgba640x480(benchmark::State& state) {
    // Creating the device is fatal when it fails, so ask first whether it can be made.
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        state.SkipWithError((std::string("no display: ") + SDL_GetError()).c_str());
        return;
    }
    if (!SDL_GPUSupportsShaderFormats(gpu_shaders::formats(), nullptr)) {
        state.SkipWithError("no GPU device for the carried shader formats");
        return;
    }
    // Without vsync the swapchain does not pace the loop to the display.
    settings::edit()->vsync = false;
    host::gpu::device();
    host::gpu::apply_vsync();
    std::vector<uint32_t> frame(640 * 480);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<uint32_t>(i);
    const host::gpu::Crop crop = {0, 0, 640, 480};
    for (auto _ : state) {
        host::gpu::present_rgba(frame.data(), 640, 480, crop);
    }
    state.SetItemsProcessed(state.iterations());
}
// The caller's own CPU time, and the whole process's (the software GPU's threads too).
BENCHMARK(BM_PresentRgba640x480)->UseRealTime();
BENCHMARK(BM_PresentRgba640x480)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
