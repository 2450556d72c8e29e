// Calls emulated functions from a test the way the game does: stdcall arguments and a
// return address on the guest stack, the function run, then eax, esp, guest memory and
// the last error looked at. Needs guest memory (testsupport::guest_memory_once()).
//
//     EXPECT_EQ(call_shim("imp_KERNEL32_MulDiv", {7, 1, 2}), 4u);   // esp checked inside
//     expect_shim_cases({
//         {"imp_KERNEL32_MulDiv", {5, 5, 0}, 0xFFFFFFFF},
//         {"imp_KERNEL32_TlsGetValue", {64}, 0, 0},                  // and last error 0
//     });
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "runtime/module_interface.h"

namespace testsupport {

// The guest dword at va.
inline uint32_t guest_dword(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}

// True when the `count` guest bytes at va all hold `value` (a buffer left untouched).
inline bool guest_bytes_are(uint32_t va, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; ++i)
        if (M[va + i] != value) return false;
    return true;
}

// The return address the calls push: inside the game's code section.
constexpr uint32_t kGameReturnAddress = 0x00401234;
// The last error a table row starts with, to show that a shim left it alone.
constexpr uint32_t kLastErrorUntouched = 0xE0E0E0E0;

// Runs the shim registered under `shim` ("imp_" DLL "_" name) and returns eax. Fails the
// test when no shim has that name, or when esp does not come back to where it was before
// the pushes with `popped` arguments removed (all of them when not given).
uint32_t call_shim(const char* shim, std::initializer_list<uint32_t> args, int popped = -1);
// The same with arguments gathered at run time.
uint32_t call_shim(const char* shim, const std::vector<uint32_t>& args, int popped = -1);
// The same through call_indirect of a guest address: a host thunk, a COM table slot.
uint32_t call_guest(uint32_t va, std::initializer_list<uint32_t> args, int popped = -1);
// The same with arguments built at run time (a table row's, `this` first for a method).
uint32_t call_guest(uint32_t va, std::span<const uint32_t> args, int popped = -1);

// One row of a table of shim calls and the answer it must give.
struct ShimCase {
    const char* shim;
    std::vector<uint32_t> args;
    uint32_t eax;
    std::optional<uint32_t> last_error = {};  // checked when given
};
// Runs the rows in order; a failure names the row.
void expect_shim_cases(const std::vector<ShimCase>& cases);

// The fatal line of a guest range that reaches past the end of the guest space.
inline constexpr const char* kGuestRangeFatal = "FATAL: guest memory 0x\\w+\\+0x\\w+ is outside the host block";
// Each call, made in a death test of its own, must end the program with that line.
struct ShimCall {
    const char* shim;
    std::vector<uint32_t> args;
};
void expect_range_fatal(const std::vector<ShimCall>& calls);

}  // namespace testsupport
