// The GPU renderer as DirectDraw uses it: clears of the Direct3D target, coherence of a
// render target's guest pixels with its GPU picture, and presentation of Direct3D frames.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace dx {

class Surface;

namespace gpu {

// Records a clear of the Direct3D target (flags: 1 colour, 2 depth).
SKARVEL_API void clear(uint32_t flags, uint32_t argb, float depth);
// Before the CPU reads or writes the surface: its GPU picture into its guest pixels.
SKARVEL_API void sync_to_cpu(Surface* surface);
// After the CPU wrote the surface: its guest pixels are newer than the GPU's copy.
SKARVEL_API void cpu_wrote(Surface* surface);
// Presents the Direct3D frame drawn into the flip chain's first surface; false when
// there is none, and the frame is a 2D one.
SKARVEL_API bool present_flip(Surface* first_back_buffer);
// Presents the Direct3D frame of `source` placed at (x, y) of the primary `destination`;
// false when there is none.
SKARVEL_API bool present_blt(Surface* source, Surface* destination, int32_t x, int32_t y, uint32_t width,
                             uint32_t height);

}  // namespace gpu
}  // namespace dx
