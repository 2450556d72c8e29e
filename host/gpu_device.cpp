// The one GPU device, the window it presents into, and the swapchain's vsync mode.

#include "host/gpu.h"
#include "host/gpu_claim.h"
#include "host/gpu_shaders.h"
#include "host/settings.h"
#include "runtime/log.h"

namespace host::gpu {
namespace {

// Created by the first device() call and kept from then on, while win goes back to null on each
// release.
SDL_GPUDevice* dev = nullptr;
SDL_Window* win = nullptr;

void set_present_mode() {
    SDL_GPUPresentMode mode = SDL_GPU_PRESENTMODE_VSYNC;
    const char* word = "vsync";
    // Immediate mode needs both the setting and the window's support; otherwise vsync stays, the
    // mode SDL supports everywhere.
    if (!settings::get()->vsync &&
        SDL_WindowSupportsGPUPresentMode(dev, win, SDL_GPU_PRESENTMODE_IMMEDIATE)) {
        mode = SDL_GPU_PRESENTMODE_IMMEDIATE;
        word = "no vsync";
    }
    SDL_SetGPUSwapchainParameters(dev, win, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, mode);
    rt::log("gpu: %s\n", word);
}

void claim(SDL_Window* window) {
    if (!SDL_ClaimWindowForGPUDevice(dev, window)) {
        rt::fatal("SDL_ClaimWindowForGPUDevice failed: %s", SDL_GetError());
    }
    win = window;
}

}  // namespace

SDL_GPUDevice* device() {
    SDL_Window* window = ensure_window();
    if (dev) {
        // The game destroyed its window and made a new one: present into that.
        if (window != win) {
            claim(window);
            // Swapchain parameters belong to the claimed window, so a new window needs them set
            // again, after the claim.
            set_present_mode();
        }
        return dev;
    }
    dev = SDL_CreateGPUDevice(gpu_shaders::formats(), false, nullptr);
    if (!dev) rt::fatal("SDL_CreateGPUDevice failed: %s", SDL_GetError());
    claim(window);
    rt::log("gpu: %s device, window claimed\n", SDL_GetGPUDeviceDriver(dev));
    set_present_mode();
    return dev;
}

void apply_vsync() {
    // Without a claimed window there is no swapchain to change; device() reads the setting when it
    // next claims one.
    if (dev && win) set_present_mode();
}

SDL_Window* claimed_window() { return win; }

void release_window(SDL_Window* window) {
    if (!dev || !window || window != win) return;
    SDL_ReleaseWindowFromGPUDevice(dev, win);
    // Clearing this makes device() claim the next window even if it gets the same address as the
    // destroyed one.
    win = nullptr;
}

}  // namespace host::gpu
