// A double's bit pattern and back, for tests that compare floating-point results exactly.
#pragma once

#include <cstdint>
#include <cstring>

inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

inline double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}
