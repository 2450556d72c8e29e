// Conversion of the game's 16-bit and paletted 2D frames into RGBA words: red in bits
// 0-7, green 8-15, blue 16-23, alpha (always 255) 24-31.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace host {

// Each converts a w x h frame whose rows are `pitch` bytes apart into w * h packed
// words at `out` (rows of exactly w words). Channels are widened by bit replication,
// so full intensity stays 255.
SKARVEL_API void convert_rgb565(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out);
// Bit 15 of a pixel is ignored.
SKARVEL_API void convert_rgb555(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out);
// `palette` holds 256 words 0x00RRGGBB; their top byte is ignored.
SKARVEL_API void convert_pal8(const uint8_t* pixels, int w, int h, int pitch,
                              const uint32_t* palette, uint32_t* out);

}  // namespace host
