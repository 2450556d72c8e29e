// The GPU renderer as Direct3D and DirectDraw use it: the render target, the frame the
// execute buffers record (vertices, indexed triangle lists, clears), coherence of a render
// target's guest pixels with its GPU picture, and presentation of Direct3D frames.
// Nothing reaches the GPU while a frame is recorded. Game thread only.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace dx {

class Surface;

namespace gpu {

// A transformed-and-lit vertex as the game writes it (32 bytes).
struct TLVertex {
    float sx, sy, sz, rhw;
    uint32_t color, specular;
    float tu, tv;
};
static_assert(sizeof(TLVertex) == 32);

// The out-record of `direct_span`, which never fills it: there is no GPU-side vertex path.
struct DirectSpan {
    uint8_t* vertices;
    uint32_t* colors;
    float scale, offset_x, offset_y;
    float* min_factor;
    uint8_t fog;
};

// Creates the device resources once; always true.
SKARVEL_API bool init();
// Makes the surface the render target; null does nothing. Only a 16-bit surface becomes
// one: the GPU picture goes back into its pixels as RGB565.
SKARVEL_API void set_target(Surface* surface);
// Appends the vertices converted to clip space; answers the index of the first of them.
SKARVEL_API uint32_t add_vertices(const TLVertex* vertices, uint32_t count);
// Records one indexed triangle list (3 u16 indices per triangle, relative to base).
SKARVEL_API void draw(const uint32_t* render_states, Surface* texture, uint32_t base, uint32_t vertex_count,
                      const uint16_t* indices, uint32_t triangles);
// Records a clear of the Direct3D target (flags: 1 colour, 2 depth).
SKARVEL_API void clear(uint32_t flags, uint32_t argb, float depth);
SKARVEL_API void execute_buffer_locked(uint32_t data, uint32_t size);
SKARVEL_API void execute_done(uint32_t data);
// Offers of a GPU-side vertex path: always false, the out-arguments untouched.
SKARVEL_API bool direct_process(uint32_t data, uint32_t source, uint32_t dest_index, uint32_t count,
                                uint32_t* vertex_count);
SKARVEL_API bool direct_span(uint32_t address, uint32_t vertex_count, DirectSpan* out);
// A surface is going: a target is forgotten with its recorded frame.
SKARVEL_API void surface_destroyed(Surface* surface);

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

// HUD placement: whether a draw is a HUD candidate, and placing this frame's candidates.
// The factor the HUD of this frame grows by, and the map of one axis of extent E that
// moves middle elements outwards (the identity at factor 1, and at 0, E/2 and E).
SKARVEL_API float hud_factor();
SKARVEL_API float hud_map(float x, float extent, float factor);
SKARVEL_API bool hud_record(uint32_t base, uint32_t vertex_count, const uint16_t* indices, uint32_t triangles,
                            uint32_t command_index);
SKARVEL_API void hud_apply();

}  // namespace gpu
}  // namespace dx
