// Guest memory as the natives reach it: loads and stores at 32-bit guest addresses that
// wrap at the top of the space as the guest's do, never past the host reservation.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/module_interface.h"

namespace native {

constexpr uint64_t kGuestSpaceBytes = 1ull << 32;

// True when [address, address + size) ends at or below the top of the guest space.
inline bool below_top(uint32_t address, uint64_t size) { return address + size <= kGuestSpaceBytes; }

// True when two stretches that both end below the top share no byte.
inline bool disjoint(uint32_t a, uint64_t a_size, uint32_t b, uint64_t b_size) {
    return a + a_size <= b || b + b_size <= a;
}

inline uint8_t load8(uint32_t address) { return M[address]; }
inline void store8(uint32_t address, uint8_t value) { M[address] = value; }

inline uint16_t load16(uint32_t address) {
    if (address == 0xFFFFFFFFu) return static_cast<uint16_t>(M[address] | M[0] << 8);
    uint16_t v;
    std::memcpy(&v, M + address, 2);
    return v;
}

inline void store16(uint32_t address, uint16_t value) {
    if (address == 0xFFFFFFFFu) {
        M[address] = static_cast<uint8_t>(value);
        M[0] = static_cast<uint8_t>(value >> 8);
        return;
    }
    std::memcpy(M + address, &value, 2);
}

inline uint32_t load32(uint32_t address) {
    if (address > 0xFFFFFFFCu) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{M[address + i]} << (8 * i);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, M + address, 4);
    return v;
}

inline void store32(uint32_t address, uint32_t value) {
    if (address > 0xFFFFFFFCu) {
        for (uint32_t i = 0; i < 4; ++i) M[address + i] = static_cast<uint8_t>(value >> (8 * i));
        return;
    }
    std::memcpy(M + address, &value, 4);
}

inline int32_t load_i32(uint32_t address) { return static_cast<int32_t>(load32(address)); }

}  // namespace native
