// The four GPU shader programs the program carries, each as SPIR-V and as Metal source,
// and the creation of their shader objects in whichever format the device takes.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace gpu_shaders {

enum Program : uint32_t {
    d3d_vert = 0,
    d3d_frag = 1,
    overlay_vert = 2,
    overlay_frag = 3,
};

// The formats of the carried code: SPIR-V and Metal source. The device is created with
// exactly these.
SKARVEL_API uint32_t formats();

// The shader for `program` in the first carried format the device accepts; null with
// SDL's error text set when there is none or the driver rejects the code. The caller
// owns the shader.
SKARVEL_API SDL_GPUShader* create(SDL_GPUDevice* device, Program program);

// Fills `info` for `program` in the first carried format among `accepted`; false when
// the formats have nothing in common or the program is unknown.
SKARVEL_API bool describe(SDL_GPUShaderFormat accepted, Program program,
                          SDL_GPUShaderCreateInfo* info);

// The code, generated at build time from host/shaders. SPIR-V modules have the entry
// point "main", Metal text "main0"; the sizes count no terminating zero.
extern const uint8_t k_d3d_vert_spv[];
extern const size_t k_d3d_vert_spv_size;
extern const uint8_t k_d3d_frag_spv[];
extern const size_t k_d3d_frag_spv_size;
extern const uint8_t k_overlay_vert_spv[];
extern const size_t k_overlay_vert_spv_size;
extern const uint8_t k_overlay_frag_spv[];
extern const size_t k_overlay_frag_spv_size;
extern const uint8_t k_d3d_vert_msl[];
extern const size_t k_d3d_vert_msl_size;
extern const uint8_t k_d3d_frag_msl[];
extern const size_t k_d3d_frag_msl_size;
extern const uint8_t k_overlay_vert_msl[];
extern const size_t k_overlay_vert_msl_size;
extern const uint8_t k_overlay_frag_msl[];
extern const size_t k_overlay_frag_msl_size;

}  // namespace gpu_shaders
