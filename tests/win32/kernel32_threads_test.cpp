// KERNEL32 thread-local storage, interlocked counters and critical sections.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::call_shim;
using testsupport::kLastErrorUntouched;

// Adds nothing to the base fixture. Within each table the cases run in order and build on the
// state left by those before.
class Kernel32Threads : public testsupport::GuestMemoryTest {};

TEST_F(Kernel32Threads, SixtyFourTlsSlots) {
    // Indices are handed out from 0 upwards, so a slot already in use would fail this loop. It
    // asserts because the cases below need slots 3 and 63 to be allocated.
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(call_shim("imp_KERNEL32_TlsAlloc", {}), i);
    // With all 64 taken, the next TlsAlloc gives TLS_OUT_OF_INDEXES. TlsGetValue sets the last
    // error to 0 even for index 64, whereas TlsSetValue reports that index by returning 0 alone.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_TlsAlloc", {}, 0xFFFFFFFF},
        {"imp_KERNEL32_TlsGetValue", {3}, 0, 0},  // slots start at 0; the last error is cleared
        {"imp_KERNEL32_TlsSetValue", {3, 0x12345678}, 1, kLastErrorUntouched},
        {"imp_KERNEL32_TlsGetValue", {3}, 0x12345678, 0},
        {"imp_KERNEL32_TlsSetValue", {63, 7}, 1},
        {"imp_KERNEL32_TlsGetValue", {63}, 7, 0},
        {"imp_KERNEL32_TlsSetValue", {64, 7}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_TlsGetValue", {64}, 0, 0},
        {"imp_KERNEL32_TlsGetValue", {0xFFFFFFFF}, 0, 0},
    });
}

TEST_F(Kernel32Threads, InterlockedCountersAndCriticalSections) {
    const uint32_t counter = scratch();
    const uint32_t section = scratch() + 16;
    // The largest signed value, so the first increment crosses into 0x80000000 and the two
    // decrements come back to 0x7FFFFFFE.
    const uint32_t max = 0x7FFFFFFF;
    std::memcpy(M + counter, &max, 4);
    std::memset(M + section, 0xCC, 32);
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_InterlockedIncrement", {counter}, 0x80000000},  // wraps as a signed value does
        {"imp_KERNEL32_InterlockedDecrement", {counter}, 0x7FFFFFFF},
        {"imp_KERNEL32_InterlockedDecrement", {counter}, 0x7FFFFFFE},
        {"imp_KERNEL32_InitializeCriticalSection", {section}, 0},
        {"imp_KERNEL32_EnterCriticalSection", {section}, 0},
        {"imp_KERNEL32_LeaveCriticalSection", {section}, 0},
        {"imp_KERNEL32_DeleteCriticalSection", {section}, 0},
    });
    // The section occupies 24 bytes, all zero after the four calls. The next byte shows that
    // nothing was written past it.
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(M[section + i], 0) << i;
    EXPECT_EQ(M[section + 24], 0xCC);
}

}  // namespace
