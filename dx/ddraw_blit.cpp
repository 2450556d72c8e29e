// The software blitter: row spans moved whole where source and destination match pixel
// for pixel, everything else through a table of source columns made once per blit, so
// the inner loop is a load, an optional key test and a store.
#include "dx/ddraw_blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dx::blit {
namespace {

// Columns whose source offsets are worked out at a time: bounds the table for surfaces
// of any width.
constexpr int64_t kChunk = 2048;

uint32_t stride_of(uint32_t bpp) { return bpp / 8; }
uint32_t access_of(uint32_t bpp) { return std::min(bpp / 8, 4u); }

// Offsets i in [0, extent) with 0 <= origin + i < limit.
struct Span {
    int64_t first, last;
    bool empty() const { return first >= last; }
};
Span inside(int64_t origin, int64_t extent, int64_t limit) {
    return {std::max<int64_t>(0, -origin), std::min<int64_t>(extent, limit - origin)};
}

uint8_t* row(const Pixels& p, int64_t y) { return p.data + static_cast<size_t>(y) * p.pitch; }

// The source as it was, when the copy would write into the memory it reads.
Pixels snapshot_if_shared(const Pixels& dst, const Pixels& src) {
    const size_t dst_bytes = static_cast<size_t>(dst.pitch) * dst.height;
    const size_t src_bytes = static_cast<size_t>(src.pitch) * src.height;
    if (src.data >= dst.data + dst_bytes || dst.data >= src.data + src_bytes) return src;
    static std::vector<uint8_t> copy;
    copy.assign(src.data, src.data + src_bytes);
    Pixels old = src;
    old.data = copy.data();
    return old;
}

// Loads and stores of a pixel value of N bytes (N a compile-time 1, 2 or 4; 0 means the
// count comes at run time).
template <uint32_t N>
struct Access {
    uint32_t n;
    uint32_t load(const uint8_t* p) const {
        if constexpr (N == 1) return *p;
        uint32_t v = 0;
        std::memcpy(&v, p, N ? N : n);
        return v;
    }
    void store(uint8_t* p, uint32_t v) const {
        if constexpr (N == 1)
            *p = static_cast<uint8_t>(v);
        else
            std::memcpy(p, &v, N ? N : n);
    }
};

// One destination row of a chunk: column j of the chunk reads the source byte offset
// cols[j] (negative: outside the source) and writes at dst + j * dst_stride.
template <uint32_t SN, uint32_t DN, bool Keyed>
void copy_pixels(uint8_t* dst, uint32_t dst_stride, Access<DN> out, const uint8_t* src, Access<SN> in,
                 const int32_t* cols, int64_t count, Key key) {
    for (int64_t j = 0; j < count; ++j) {
        const int32_t off = cols[j];
        if (off < 0) continue;
        const uint32_t v = in.load(src + off);
        if (Keyed && v >= key.low && v <= key.high) continue;
        out.store(dst + j * dst_stride, v);
    }
}

template <uint32_t SN, uint32_t DN>
void copy_chunked(const Pixels& dst, const Rect& dr, const Pixels& src, const Rect& sr, Key key, uint32_t ddfx,
                  Span rows, Span columns) {
    const Access<SN> in{access_of(src.bpp)};
    const Access<DN> out{access_of(dst.bpp)};
    const uint32_t src_stride = stride_of(src.bpp), dst_stride = stride_of(dst.bpp);
    const uint64_t dw = static_cast<uint64_t>(dr.right - dr.left), dh = static_cast<uint64_t>(dr.bottom - dr.top);
    const uint64_t sw = static_cast<uint64_t>(sr.right - sr.left), sh = static_cast<uint64_t>(sr.bottom - sr.top);
    const bool mirror_x = ddfx & kMirrorLeftRight, mirror_y = ddfx & kMirrorUpDown;
    int32_t cols[kChunk];
    for (int64_t first = columns.first; first < columns.last; first += kChunk) {
        const int64_t count = std::min(kChunk, columns.last - first);
        // Source column of destination column j: (j * sw) / dw from the left or the right,
        // the quotient carried from column to column.
        uint64_t q = static_cast<uint64_t>(first) * sw / dw, r = static_cast<uint64_t>(first) * sw % dw;
        const uint64_t q_step = sw / dw, r_step = sw % dw;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t sx = mirror_x ? sr.right - 1 - static_cast<int64_t>(q) : sr.left + static_cast<int64_t>(q);
            cols[j] = sx >= 0 && sx < src.width ? static_cast<int32_t>(sx * src_stride) : -1;
            q += q_step;
            r += r_step;
            if (r >= dw) {
                r -= dw;
                ++q;
            }
        }
        for (int64_t i = rows.first; i < rows.last; ++i) {
            const int64_t o = static_cast<int64_t>(static_cast<uint64_t>(i) * sh / dh);
            const int64_t sy = mirror_y ? sr.bottom - 1 - o : sr.top + o;
            if (sy < 0 || sy >= src.height) continue;
            uint8_t* d = row(dst, dr.top + i) + (dr.left + first) * dst_stride;
            const uint8_t* s = row(src, sy);
            if (key.on)
                copy_pixels<SN, DN, true>(d, dst_stride, out, s, in, cols, count, key);
            else
                copy_pixels<SN, DN, false>(d, dst_stride, out, s, in, cols, count, key);
        }
    }
}

void copy_rows(const Pixels& dst, const Rect& dr, const Pixels& src, const Rect& sr, Span rows) {
    const int64_t dw = dr.right - dr.left;
    const int64_t k = std::max<int64_t>(0, -std::min(dr.left, sr.left));
    const int64_t end = std::min({int64_t{dst.width} - dr.left, int64_t{src.width} - sr.left, dw});
    if (end <= k) return;
    const uint32_t stride = stride_of(dst.bpp);
    const size_t bytes = static_cast<size_t>(end - k) * stride;
    for (int64_t i = rows.first; i < rows.last; ++i) {
        const int64_t sy = sr.top + i;
        if (sy < 0 || sy >= src.height) continue;
        std::memmove(row(dst, dr.top + i) + (dr.left + k) * stride, row(src, sy) + (sr.left + k) * stride, bytes);
    }
}

// Repeats an 8-byte pattern over `bytes` bytes (whole pixels), 64 bytes a step in 16-byte
// stores where SSE2 is there, as every x86-64 processor has it.
void fill_pattern(uint8_t* p, size_t bytes, uint64_t pattern) {
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi64x(static_cast<long long>(pattern));
    for (; bytes >= 64; p += 64, bytes -= 64) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), wide);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), wide);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), wide);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), wide);
    }
    for (; bytes >= 16; p += 16, bytes -= 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), wide);
#endif
    for (; bytes >= 8; p += 8, bytes -= 8) std::memcpy(p, &pattern, 8);
    std::memcpy(p, &pattern, bytes);
}

void fill_rows(const Pixels& dst, Span xs, Span ys, uint32_t stride, uint64_t pattern) {
    const size_t bytes = static_cast<size_t>(xs.last - xs.first) * stride;
    for (int64_t y = ys.first; y < ys.last; ++y) fill_pattern(row(dst, y) + xs.first * stride, bytes, pattern);
}

}  // namespace

void copy(const Pixels& dst, const Rect& dr, const Pixels& source, const Rect& sr, Key key, uint32_t ddfx) {
    const int64_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const int64_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    const Span rows = inside(dr.top, dh, dst.height);
    const Span columns = inside(dr.left, dw, dst.width);
    if (rows.empty() || columns.empty()) return;
    const Pixels src = snapshot_if_shared(dst, source);

    if (dw == sw && dh == sh && !key.on && ddfx == 0 && dst.bpp == src.bpp) return copy_rows(dst, dr, src, sr, rows);
    const uint32_t in = access_of(src.bpp), out = access_of(dst.bpp);
    const bool same_stride = stride_of(src.bpp) == in && stride_of(dst.bpp) == out;
    if (same_stride && in == 1 && out == 1) return copy_chunked<1, 1>(dst, dr, src, sr, key, ddfx, rows, columns);
    if (same_stride && in == 2 && out == 2) return copy_chunked<2, 2>(dst, dr, src, sr, key, ddfx, rows, columns);
    if (same_stride && in == 4 && out == 4) return copy_chunked<4, 4>(dst, dr, src, sr, key, ddfx, rows, columns);
    copy_chunked<0, 0>(dst, dr, src, sr, key, ddfx, rows, columns);
}

void fill(const Pixels& dst, const Rect& rect, uint32_t value) {
    const Span xs{std::max<int64_t>(rect.left, 0), std::min<int64_t>(rect.right, dst.width)};
    const Span ys{std::max<int64_t>(rect.top, 0), std::min<int64_t>(rect.bottom, dst.height)};
    if (xs.empty() || ys.empty()) return;
    const uint32_t stride = stride_of(dst.bpp), n = access_of(dst.bpp);
    if (stride == 1) {
        for (int64_t y = ys.first; y < ys.last; ++y)
            std::memset(row(dst, y) + xs.first, static_cast<uint8_t>(value), static_cast<size_t>(xs.last - xs.first));
        return;
    }
    if (stride == 2) return fill_rows(dst, xs, ys, 2, (value & 0xFFFF) * 0x0001000100010001ull);
    if (stride == 4) return fill_rows(dst, xs, ys, 4, value * 0x0000000100000001ull);
    if (n == 0) return;
    for (int64_t y = ys.first; y < ys.last; ++y) {
        uint8_t* p = row(dst, y) + xs.first * stride;
        for (int64_t x = xs.first; x < xs.last; ++x, p += stride) std::memcpy(p, &value, n);
    }
}

}  // namespace dx::blit
