// The natives of the game's 2D drawing path (tile fill, sprite blit, pack rgb, palette
// range) and two routines of its C runtime (swap bytes, strncmp). Their hooks are
// declared in runtime/module_interface.h; this header holds the sprite clipping, which
// the tests use on its own.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace native {

// A clipped sprite copy: addresses of the first destination and source pixels, pixels
// a row, rows, both pitches in pixels, and the copy kind (0 plain, 1 colour key 0, 2
// every second pixel in a checkerboard, 3 both).
struct Blit {
    uint32_t destination;
    uint32_t source;
    int32_t width;
    int32_t rows;
    int32_t source_pitch;
    int32_t destination_pitch;
    int32_t kind;
};

// Clips the sprite record at guest address `sprite` to the screen; false when nothing is
// to be drawn (outside the screen, no rows or width left, a kind above 3).
SKARVEL_API bool setup(uint32_t sprite, int32_t kind, int32_t visible_percent, int32_t cut_percent,
                       Blit* blit);

// The game's 16-bit pixel of an 8-bit colour, by the channel shifts of its pixel format.
SKARVEL_API uint16_t pack_game_rgb(uint8_t r, uint8_t g, uint8_t b);

}  // namespace native
