// KERNEL32 last error, debug output, message texts, pointer checks and MulDiv.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::guest_dword;
using testsupport::call_shim;

// Calls the KERNEL32 shims through guest memory and checks return values together with the bytes
// and log text they leave behind. The arithmetic and pointer cases are tables handed to one
// checker, while the stateful calls run in sequence, since a later call reads what an earlier one
// stored. Buffers are filled with 0xCC beforehand, so a byte that was not written can be told from
// a written zero.
class Kernel32Diagnostics : public testsupport::GuestMemoryTest {};

constexpr uint32_t neg(int32_t v) { return static_cast<uint32_t>(v); }

TEST_F(Kernel32Diagnostics, MulDivRoundsHalfAwayFromZero) {
    // 7*1/2 is 3.5 and gives 4, with the sign following the operands; a zero divisor gives
    // 0xFFFFFFFF. 0x40000000*4 is exactly 2^32, whose low half is 0.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_MulDiv", {7, 1, 2}, 4},
        {"imp_KERNEL32_MulDiv", {neg(-7), 1, 2}, neg(-4)},
        {"imp_KERNEL32_MulDiv", {7, 1, neg(-2)}, neg(-4)},
        {"imp_KERNEL32_MulDiv", {neg(-7), 1, neg(-2)}, 4},
        {"imp_KERNEL32_MulDiv", {5, 5, 0}, 0xFFFFFFFF},
        {"imp_KERNEL32_MulDiv", {0, 5, neg(-3)}, 0},
        {"imp_KERNEL32_MulDiv", {1, 1, 3}, 0},
        // The product is formed in 64 bits ...
        {"imp_KERNEL32_MulDiv", {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, 0x7FFFFFFF},
        {"imp_KERNEL32_MulDiv", {640, 0x10000000, 480}, 0x15555555},
        // ... and a quotient too big for 32 bits keeps its low half.
        {"imp_KERNEL32_MulDiv", {0x40000000, 4, 1}, 0},
    });
}

TEST_F(Kernel32Diagnostics, LastErrorIsMirroredInTheThreadBlock) {
    EXPECT_EQ(call_shim("imp_KERNEL32_SetLastError", {5}), 0u);
    EXPECT_EQ(guest_dword(rt::kTebAddress + 0x34), 5u);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetLastError", {}), 5u);
}

TEST_F(Kernel32Diagnostics, FormatMessageGivesErrorAndTheNumber) {
    const uint32_t out = scratch();
    std::memset(M + out, 0xCC, 64);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM: the text's address is stored.
    EXPECT_EQ(call_shim("imp_KERNEL32_FormatMessageA", {0x1100, 0, 5, 0, out, 0, 0}), 9u);
    EXPECT_EQ(rt::read_cstr(guest_dword(out), 64), "Error 5\r\n");

    std::memset(M + out, 0xCC, 64);
    // A size of 4 holds three characters and the NUL, so the fifth byte must still be 0xCC.
    EXPECT_EQ(call_shim("imp_KERNEL32_FormatMessageA", {0x1000, 0, 5, 0, out, 4, 0}), 3u);
    EXPECT_EQ(std::memcmp(M + out, "Err\0\xCC", 5), 0);
    // The code prints as unsigned: 6 + 10 digits + CR LF make 18.
    EXPECT_EQ(call_shim("imp_KERNEL32_FormatMessageA", {0x1000, 0, 4294967295u, 0, out, 64, 0}), 18u);
    EXPECT_EQ(rt::read_cstr(out, 64), "Error 4294967295\r\n");
}

// The start address alone decides here: a range that wraps past 4 GB still passes.
TEST_F(Kernel32Diagnostics, OnlyTheNullAreaIsABadPointer) {
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_IsBadReadPtr", {0xFFFF, 1}, 1},
        {"imp_KERNEL32_IsBadReadPtr", {0x10000, 0x7FFFFFFF}, 0},
        {"imp_KERNEL32_IsBadWritePtr", {0, 4}, 1},
        {"imp_KERNEL32_IsBadWritePtr", {0xFFFFFFF0, 0x100}, 0},
        {"imp_KERNEL32_IsBadCodePtr", {0x401000}, 0},
        {"imp_KERNEL32_IsBadCodePtr", {0x10}, 1},
        {"imp_KERNEL32_Beep", {440, 100}, 1},
    });
}

TEST_F(Kernel32Diagnostics, DebugTextGoesToTheLogAsItIs) {
    const uint32_t text = rt::alloc_cstr("checks passed\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_shim("imp_KERNEL32_OutputDebugStringA", {text}), 0u);
    EXPECT_EQ(call_shim("imp_KERNEL32_OutputDebugStringA", {rt::alloc_cstr("no newline")}), 0u);
    // The second text ends without a newline because none is added.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[guest debug] checks passed\n[guest debug] no newline");
}

}  // namespace
