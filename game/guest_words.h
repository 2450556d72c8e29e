// Guest words as the game's code reads and writes them, for the enhancements' hooks.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/module_interface.h"

namespace game {

inline uint32_t ld32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}
inline void st32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
inline float ldf(uint32_t va) {
    float v;
    std::memcpy(&v, M + va, 4);
    return v;
}
inline void stf(uint32_t va, float v) { std::memcpy(M + va, &v, 4); }
// Whether len bytes from va lie wholly inside the 4 GB guest space.
inline bool in_guest(uint32_t va, uint64_t len) { return va + len <= (uint64_t{1} << 32); }

// The game's bike records: record k starts at kBikeRecords + k * kBikeRecordBytes.
constexpr uint32_t kBikeRecords = 0x581218;
constexpr uint32_t kBikeRecordBytes = 0x3209;

}  // namespace game
