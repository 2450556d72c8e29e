// The 2D pixel formats written out channel by channel, as the tests' expected values.
#pragma once

#include <cstdint>

namespace pixel_reference {

// Widening by bit replication: c * 33 / 4 for 5 bits, c * 65 / 16 for 6 bits.
inline uint32_t widen5(uint32_t c) { return c * 33 / 4; }
inline uint32_t widen6(uint32_t c) { return c * 65 / 16; }

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16 | 0xFF000000u;
}

inline uint32_t from_565(uint16_t v) {
    return rgba(widen5(v >> 11), widen6((v >> 5) & 63), widen5(v & 31));
}

inline uint32_t from_555(uint16_t v) {
    return rgba(widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31));
}

inline uint32_t from_palette_word(uint32_t p) {
    return rgba((p >> 16) & 255, (p >> 8) & 255, p & 255);
}

}  // namespace pixel_reference
