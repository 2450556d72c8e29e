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

// The registers the game's code relies on around a hook's guest calls (which restore
// none): taken at entry, put back before the hook returns.
struct SavedRegs {
    uint32_t eax = R.eax, ecx = R.ecx, edx = R.edx, ebx = R.ebx, esi = R.esi, edi = R.edi, ebp = R.ebp;
    void put_back() const {
        R.eax = eax;
        R.ecx = ecx;
        R.edx = edx;
        R.ebx = ebx;
        R.esi = esi;
        R.edi = edi;
        R.ebp = ebp;
    }
};

// The game's bike records: record k starts at kBikeRecords + k * kBikeRecordBytes.
constexpr uint32_t kBikeRecords = 0x581218;
constexpr uint32_t kBikeRecordBytes = 0x3209;

}  // namespace game
