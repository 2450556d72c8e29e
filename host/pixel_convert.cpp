// Rows are converted eight pixels at a time with SSE2, which every x86-64 processor has;
// the pixels left at the end of a row, and hosts without SSE2, take the same formulas one
// pixel at a time.
#include "host/pixel_convert.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16 | kOpaque; }

// Bit replication: c << 3 | c >> 2 for 5 bits, c << 2 | c >> 4 for 6.
inline uint32_t from_rgb565(uint16_t v) {
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return pack((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

inline uint32_t from_rgb555(uint16_t v) {
    uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return pack((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
}

// The channel layout of one 16-bit format: the masks that isolate red and green in place,
// and the multipliers whose high product half is the widened channel. A 5-bit field at bit
// s times 33 << (14 - s), or a 6-bit one times 65 << (12 - s), shifted down 16, is exactly
// the bit replication above; blue is first moved to the top (bit 11) to take red's factor.
struct Format16 {
    uint32_t (*one)(uint16_t);
    uint16_t red_mask, red_factor, green_mask, green_factor;
};
constexpr Format16 kRgb565{from_rgb565, 0xF800, 33 << 3, 0x07E0, 65 << 7};
constexpr Format16 kRgb555{from_rgb555, 0x7C00, 33 << 4, 0x03E0, 33 << 9};

template <const Format16& format>
void convert16(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out) {
#if defined(__SSE2__)
    const __m128i red_mask = _mm_set1_epi16(static_cast<int16_t>(format.red_mask));
    const __m128i red_factor = _mm_set1_epi16(static_cast<int16_t>(format.red_factor));
    const __m128i green_mask = _mm_set1_epi16(static_cast<int16_t>(format.green_mask));
    const __m128i green_factor = _mm_set1_epi16(static_cast<int16_t>(format.green_factor));
    const __m128i blue_factor = _mm_set1_epi16(33 << 3);
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
#endif
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = pixels + static_cast<ptrdiff_t>(y) * pitch;
        uint32_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        int x = 0;
#if defined(__SSE2__)
        for (; x + 8 <= w; x += 8) {
            // Rows need not be aligned.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
            const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, red_mask), red_factor);
            const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, green_mask), green_factor);
            const __m128i b = _mm_mulhi_epu16(_mm_slli_epi16(v, 11), blue_factor);
            // Each output word as two halves: red | green << 8, then blue | alpha << 8.
            const __m128i low = _mm_or_si128(r, _mm_slli_epi16(g, 8));
            const __m128i high = _mm_or_si128(b, alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi16(low, high));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_unpackhi_epi16(low, high));
        }
#endif
        for (; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, src + 2 * x, 2);
            dst[x] = format.one(v);
        }
    }
}

#if defined(__SSE2__)
// Four table words gathered into one vector: a single wide store then writes them.
inline __m128i lookup4(const uint32_t* table, uint32_t indices) {
    const __m128i a = _mm_cvtsi32_si128(static_cast<int>(table[indices & 255]));
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(table[(indices >> 8) & 255]));
    const __m128i c = _mm_cvtsi32_si128(static_cast<int>(table[(indices >> 16) & 255]));
    const __m128i d = _mm_cvtsi32_si128(static_cast<int>(table[indices >> 24]));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
}
#endif

}  // namespace

void convert_rgb565(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out) {
    convert16<kRgb565>(pixels, w, h, pitch, out);
}

void convert_rgb555(const uint8_t* pixels, int w, int h, int pitch, uint32_t* out) {
    convert16<kRgb555>(pixels, w, h, pitch, out);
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
        const uint8_t* src = pixels + static_cast<ptrdiff_t>(y) * pitch;
        uint32_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        int x = 0;
#if defined(__SSE2__)
        // Indices are read four at a time (little-endian: the first pixel is the low byte).
        for (; x + 8 <= w; x += 8) {
            uint32_t indices[2];
            std::memcpy(indices, src + x, 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), lookup4(table, indices[0]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), lookup4(table, indices[1]));
        }
#endif
        for (; x < w; ++x) dst[x] = table[src[x]];
    }
}

}  // namespace host
