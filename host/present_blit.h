// The one blit of a presentation, for any colour target: the swapchain when presenting,
// an offscreen texture when checking what a presentation draws.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

#include "host/gpu.h"
#include "host/placement.h"

namespace host::gpu {

// What `present` draws for `crop` of a frame held in `tex`: the fitted crop, black
// around it. Records nothing.
Fit blit_crop(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w, uint32_t tex_h,
              const Crop& crop, SDL_GPUTexture* target, uint32_t target_w, uint32_t target_h);

// What `present_placed` draws: `shown` fitted, the whole of `tex` where `image` falls,
// black elsewhere. Records nothing.
Fit blit_placed(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w, uint32_t tex_h,
                const Crop& image, const Crop& shown, SDL_GPUTexture* target, uint32_t target_w,
                uint32_t target_h);

}  // namespace host::gpu
