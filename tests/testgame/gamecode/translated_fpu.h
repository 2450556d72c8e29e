// What the translated bodies of the floating-point functions work with: f32 and f64
// fields through M, the x87 stack moved through F's top, the condition codes as fcom
// sets them and fnstsw shows them, and fistp under truncation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/module_interface.h"

namespace tg::x87 {

inline float rf(uint32_t va) {
    float v;
    std::memcpy(&v, M + va, 4);
    return v;
}
inline void wf(uint32_t va, float v) { std::memcpy(M + va, &v, 4); }
inline double rd(uint32_t va) {
    double v;
    std::memcpy(&v, M + va, 8);
    return v;
}
inline uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The condition codes, as the game's code sets and tests them after fnstsw.
constexpr uint16_t C0 = 0x100, C2 = 0x400, C3 = 0x4000;
inline void clear_cc() { F.sw &= 0xBAFF; }
inline void set_cc(uint16_t c) { F.sw |= c; }
inline bool cc(uint16_t c) { return (F.sw & c) != 0; }
// fcom of a against b: a < b C0, a = b C3, unordered all three.
inline void fcom(double a, double b) {
    clear_cc();
    if (std::isnan(a) || std::isnan(b)) set_cc(C3 | C2 | C0);
    else if (a < b) set_cc(C0);
    else if (a == b) set_cc(C3);
}
inline void fpush(double v) {
    F.top = (F.top - 1) & 7;
    F.st[F.top] = v;
}
inline double fpop() {
    const double v = F.st[F.top & 7];
    F.top = (F.top + 1) & 7;
    return v;
}

// fistp qword under truncation: the runtime's conversion with the rounding control set
// to chop (NaN and out of range store the indefinite integer). The status word stays.
inline int64_t chop64(double q) {
    const uint16_t cw = F.cw, sw = F.sw;
    F.cw = static_cast<uint16_t>(cw | 0x0C00);
    const int64_t r = F_TO_I64(q);
    F.cw = cw;
    F.sw = sw;
    return r;
}

}  // namespace tg::x87
