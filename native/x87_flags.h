// The condition codes an x87 comparison leaves, for natives that stand in for game code
// ending in one: ST(0) = a compared against b.
#pragma once

#include <cstdint>

#include "runtime/module_interface.h"

namespace native {

constexpr uint16_t kC0 = 0x0100;
constexpr uint16_t kC2 = 0x0400;
constexpr uint16_t kC3 = 0x4000;
constexpr uint16_t kUnordered = kC3 | kC2 | kC0;
// Clears C3, C2 and C0 and keeps the rest of the status word.
constexpr uint16_t kKeepOutsideCompare = 0xBAFF;

// a > b: none; a < b: C0; a = b: C3; unordered: C3, C2 and C0.
constexpr uint16_t compare_bits(double a, double b) {
    if (a > b) return 0;
    if (a < b) return kC0;
    if (a == b) return kC3;
    return kUnordered;
}

// Leaves F's status word as the comparison of a against b leaves it.
inline void set_compare_flags(double a, double b) {
    F.sw = static_cast<uint16_t>((F.sw & kKeepOutsideCompare) | compare_bits(a, b));
}

}  // namespace native
