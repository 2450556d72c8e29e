// Rows are converted in fixed blocks of pixels: a block with a constant trip count is
// what the compiler vectorises at the project's optimisation level, and the few pixels
// left at the end of a row take the same formula one at a time.
#include "host/pixel_convert.h"

#include <cstddef>
#include <cstring>

namespace host {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int kBlock = 16;

// Both halves of the output word are built in 16 bits (red and green, then blue and
// alpha), which lets the vector code work on eight pixels at a time.
inline uint32_t pack(uint32_t R, uint32_t G, uint32_t B) {
    uint16_t low = static_cast<uint16_t>(R | (G << 8));
    uint16_t high = static_cast<uint16_t>(B | 0xFF00u);
    return low | static_cast<uint32_t>(high) << 16;
}

inline uint32_t from_rgb565(uint16_t v) {
    uint16_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return pack((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

inline uint32_t from_rgb555(uint16_t v) {
    uint16_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return pack((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
}

template <uint32_t (*Convert)(uint16_t)>
void convert16(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* __restrict src = pixels + static_cast<ptrdiff_t>(y) * pitch;
        uint32_t* __restrict dst = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        int x = 0;
        for (; x + kBlock <= w; x += kBlock) {
            uint16_t v[kBlock];
            std::memcpy(v, src + 2 * x, sizeof v);  // rows need not be 2-byte aligned
            for (int i = 0; i < kBlock; ++i) dst[x + i] = Convert(v[i]);
        }
        for (; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, src + 2 * x, 2);
            dst[x] = Convert(v);
        }
    }
}

}  // namespace

void convert_rgb565(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out) {
    convert16<from_rgb565>(pixels, w, h, pitch, out);
}

void convert_rgb555(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out) {
    convert16<from_rgb555>(pixels, w, h, pitch, out);
}

void convert_pal8(const uint8_t* pixels, int w, int h, int pitch, const uint32_t* palette,
                  uint32_t* out) {
    // Swapping the palette once turns each pixel into a single table load.
    uint32_t table[256];
    for (int i = 0; i < 256; ++i) {
        uint32_t p = palette[i];
        table[i] = ((p >> 16) & 255) | (p & 0xFF00u) | ((p & 255) << 16) | kOpaque;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* __restrict src = pixels + static_cast<ptrdiff_t>(y) * pitch;
        uint32_t* __restrict dst = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        int x = 0;
        // Four independent lookups per step keep several loads in flight.
        for (; x + 4 <= w; x += 4) {
            uint32_t a = table[src[x]], b = table[src[x + 1]];
            uint32_t c = table[src[x + 2]], d = table[src[x + 3]];
            dst[x] = a;
            dst[x + 1] = b;
            dst[x + 2] = c;
            dst[x + 3] = d;
        }
        for (; x < w; ++x) dst[x] = table[src[x]];
    }
}

}  // namespace host
