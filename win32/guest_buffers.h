// Guest buffers as the shims read and write them.
//  - Nothing is written below 0x10000, the inaccessible null area: a destination there
//    counts as a null pointer (the shim answers as for null), and a string read from
//    there is empty.
//  - A range whose length the guest chooses is checked against the end of the guest
//    space (rt::check_guest_range, fatal) before host memory is touched, so a length
//    never carries a copy into host memory beyond the space. Check a structure whole
//    and write through that one host view: guest addresses wrap, so a field address
//    computed past the end of the space names the null area.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "runtime/module_interface.h"

namespace w32 {

constexpr uint32_t kNullAreaEnd = 0x10000;
// Guest strings the shims read stop at this many characters.
constexpr uint32_t kMaxGuestString = 65536;

inline bool is_null(uint32_t va) { return va < kNullAreaEnd; }

// Host view of the guest bytes [va, va + len); fatal when the range leaves the space.
inline uint8_t* guest_span(uint32_t va, uint32_t len) {
    if (uint64_t{va} + len > uint64_t{1} << 32) rt::check_guest_range(va, len);  // fatal
    return M + va;
}

inline uint32_t load32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, guest_span(va, 4), 4);
    return v;
}
inline void store32(uint32_t va, uint32_t v) { std::memcpy(guest_span(va, 4), &v, 4); }
inline void store16(uint32_t va, uint16_t v) { std::memcpy(guest_span(va, 2), &v, 2); }
inline void fill(uint32_t va, uint32_t len, uint8_t value) { std::memset(guest_span(va, len), value, len); }

inline std::string read_string(uint32_t va) { return is_null(va) ? std::string() : rt::read_cstr(va, kMaxGuestString); }

// A field of a guest structure the game may leave out: a block in the null area reads
// as zeros and takes no writes. The field is checked with the block's start, so its
// address cannot wrap around the space.
inline uint32_t field32(uint32_t block, uint32_t offset) {
    if (is_null(block)) return 0;
    uint32_t v;
    std::memcpy(&v, guest_span(block, offset + 4) + offset, 4);
    return v;
}
inline void set_field32(uint32_t block, uint32_t offset, uint32_t v) {
    if (!is_null(block)) std::memcpy(guest_span(block, offset + 4) + offset, &v, 4);
}

}  // namespace w32
