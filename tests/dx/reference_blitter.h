// The blits of DirectDraw written out literally, as the tests' oracle: every destination
// row and column of the rectangle visited, the source row and column worked out for each,
// pixels moved one by one. Arithmetic is 64-bit and a pixel takes bpp / 8 bytes, at most
// 4 of them read or written. Only for rectangles of sensible size: nothing is clipped
// before the loops.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace refblit {

// A surface's pixel block as the program lays it out: pitch * height bytes and 16 more.
struct Surface {
    uint32_t width = 0, height = 0, pitch = 0, bpp = 0;
    std::vector<uint8_t> bytes;

    static Surface make(uint32_t width, uint32_t height, uint32_t bpp) {
        Surface s;
        s.width = width;
        s.height = height;
        s.bpp = bpp;
        s.pitch = ((bpp / 8) * width + 3) & ~3u;
        s.bytes.assign(static_cast<size_t>(s.pitch) * height + 16, 0);
        return s;
    }
    uint8_t* at(int64_t x, int64_t y) { return bytes.data() + y * pitch + x * (bpp / 8); }
    const uint8_t* at(int64_t x, int64_t y) const { return bytes.data() + y * pitch + x * (bpp / 8); }
    uint32_t get(int64_t x, int64_t y) const {
        uint32_t v = 0;
        std::memcpy(&v, at(x, y), std::min(bpp / 8, 4u));
        return v;
    }
    void set(int64_t x, int64_t y, uint32_t v) { std::memcpy(at(x, y), &v, std::min(bpp / 8, 4u)); }
};

struct Rect {
    int64_t left, top, right, bottom;
};

constexpr uint32_t kMirrorLeftRight = 0x2, kMirrorUpDown = 0x4;

inline void blit(Surface& d, Rect dr, const Surface& source, Rect sr, bool key_on, uint32_t key_low,
                 uint32_t key_high, uint32_t ddfx) {
    const int64_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const int64_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    // Onto itself: read the pixels as they were before the blit.
    const Surface s = &source == &d ? Surface(source) : Surface();
    const Surface& src = &source == &d ? s : source;
    const bool row_copy = dw == sw && dh == sh && !key_on && ddfx == 0 && d.bpp == src.bpp;
    for (int64_t i = 0; i < dh; ++i) {
        const int64_t y = dr.top + i;
        if (y < 0 || y >= d.height) continue;
        const int64_t o = i * sh / dh;
        const int64_t sy = ddfx & kMirrorUpDown ? sr.bottom - 1 - o : sr.top + o;
        if (sy < 0 || sy >= src.height) continue;
        if (row_copy) {
            const int64_t k = std::max<int64_t>(0, -std::min(dr.left, sr.left));
            const int64_t end = std::min({int64_t{d.width} - dr.left, int64_t{src.width} - sr.left, dw});
            if (end <= k) continue;
            std::memmove(d.at(dr.left + k, y), src.at(sr.left + k, sy), (end - k) * (d.bpp / 8));
            continue;
        }
        for (int64_t j = 0; j < dw; ++j) {
            const int64_t x = dr.left + j;
            if (x < 0 || x >= d.width) continue;
            const int64_t oj = j * sw / dw;
            const int64_t sx = ddfx & kMirrorLeftRight ? sr.right - 1 - oj : sr.left + oj;
            if (sx < 0 || sx >= src.width) continue;
            const uint32_t v = src.get(sx, sy);
            if (key_on && key_low <= v && v <= key_high) continue;
            d.set(x, y, v);
        }
    }
}

inline void fill(Surface& d, Rect r, uint32_t value) {
    for (int64_t y = std::max<int64_t>(r.top, 0); y < std::min<int64_t>(r.bottom, d.height); ++y)
        for (int64_t x = std::max<int64_t>(r.left, 0); x < std::min<int64_t>(r.right, d.width); ++x) d.set(x, y, value);
}

}  // namespace refblit
