// The software blitter behind Blt and BltFast (internal to dx/; tests and benchmarks
// call it). Pixels are raw values of the surfaces' depths: nothing is converted between
// formats, a value is truncated to the destination's width. A pixel takes bpp / 8 bytes
// and at most 4 of them are read or written.
//
// Rectangles are the guest's 32-bit values widened, so no sum or product of them wraps;
// every loop is first cut to the pixels inside the destination, so a rectangle of any
// size costs at most the destination's area.
#pragma once

#include <cstdint>

namespace dx::blit {

// Host view of a surface's pixels: row r starts at data + r * pitch.
struct Pixels {
    uint8_t* data;
    uint32_t width, height, pitch, bpp;
};

// Left and top inclusive, right and bottom exclusive.
struct Rect {
    int64_t left, top, right, bottom;
};

// DDBLTFX mirror flags.
constexpr uint32_t kMirrorLeftRight = 0x2;
constexpr uint32_t kMirrorUpDown = 0x4;

// A source colour key: values from low to high (unsigned) are not written.
struct Key {
    bool on = false;
    uint32_t low = 0, high = 0;
};

// Stretches the source rectangle onto the destination rectangle, nearest lower source
// row and column; parts outside either surface are skipped. A source that shares memory
// with the destination is read as it was before the copy.
void copy(const Pixels& dst, const Rect& dst_rect, const Pixels& src, const Rect& src_rect, Key key, uint32_t ddfx);

// Writes `value` into every pixel of the rectangle that lies inside the surface.
void fill(const Pixels& dst, const Rect& rect, uint32_t value);

}  // namespace dx::blit
