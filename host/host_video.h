// 2D frames drawn by the game in memory, and the step that ends every presented frame
// (2D and GPU alike): frame count, the game enhancements' tick and frame pacing.
#pragma once

#include <cstdint>

#include "platform/export.h"

struct SDL_DisplayMode;

namespace host {

// A 16-bit frame of w x h pixels whose rows are `pitch` bytes apart; RGB555 when
// `rgb555`, else RGB565.
SKARVEL_API void present_rgb16(const uint8_t* pixels, int w, int h, int pitch, bool rgb555);
// An 8-bit frame through 256 palette words 0x00RRGGBB.
SKARVEL_API void present_pal8(const uint8_t* pixels, int w, int h, int pitch,
                              const uint32_t* palette);
// Ends a frame that the GPU renderer has just presented.
SKARVEL_API void count_frame();
// Frames presented so far, on both roads.
SKARVEL_API uint64_t frame_count();
// The refresh rate of the window's display in whole Hz, measured once (creates the
// window when there is none yet).
SKARVEL_API int display_refresh_rate();

// Whether a w x h RGBA frame looks like a 16:9 picture letterboxed in 4:3 while the
// game's 16:9 mode is live: black bands at top and bottom and a picture between them.
SKARVEL_API bool frame_votes_widescreen(const uint32_t* rgba, int w, int h);
// A display mode's refresh rate rounded to whole Hz; 60 without a mode or a rate.
SKARVEL_API int whole_refresh_rate(const SDL_DisplayMode* mode);

}  // namespace host

namespace rt {

// The guest thread's instruction and cycle counters; this runtime keeps none (both 0).
SKARVEL_API void thread_counts(uint64_t* insns, uint64_t* cycles);

}  // namespace rt
