// Where a frame lands in the swapchain and how window points map back to game pixels:
// plain arithmetic in 32-bit floats, kept apart from the GPU so it can be checked alone.
#pragma once

#include <cstdint>

#include "host/gpu.h"

namespace host::gpu {

// The picture's place in the swapchain, in pixels, before truncation.
struct Fit {
    float x0, y0, dw, dh;
};

// A rectangle in texture or swapchain pixels.
struct PixelRect {
    uint32_t x, y, w, h;
};

// The picture's place in the window, in points.
struct WindowPlacement {
    float x, y, w, h;
};

// Fits `shown` into an sw x sh swapchain keeping its aspect, optionally at a whole
// multiple of its size, centred.
Fit fit_rect(uint32_t sw, uint32_t sh, const Crop& shown, bool integer_scale);

// The fitted picture in whole pixels.
PixelRect fit_pixels(const Fit& fit);

// The texels of a tex_w x tex_h texture that hold `crop` of a game_w x game_h frame
// (0 counting as 640 x 480).
PixelRect crop_source(const Crop& crop, uint32_t tex_w, uint32_t tex_h, uint32_t game_w,
                      uint32_t game_h);

// Where the game rectangle `image` falls when `shown` is placed at `fit`.
PixelRect placed_destination(const Fit& fit, const Crop& image, const Crop& shown);

// Shrinks a blit so that it reads only inside the texture and writes only inside the
// target, cutting the other side in proportion; false when nothing is left to draw.
bool clip_blit(PixelRect* source, uint32_t tex_w, uint32_t tex_h, PixelRect* dest,
               uint32_t target_w, uint32_t target_h);

// The fit in window points, for a window of win_w x win_h points (0 counting as the
// swapchain's own size).
WindowPlacement to_window_points(const Fit& fit, uint32_t sw, uint32_t sh, int win_w, int win_h);

// A window point as game-frame pixel coordinates, clamped to the frame; before any
// placement (an empty one) the point itself.
void window_point_to_game(float x, float y, const WindowPlacement& placed, const Crop& shown,
                          uint32_t game_w, uint32_t game_h, int* gx, int* gy);

}  // namespace host::gpu
