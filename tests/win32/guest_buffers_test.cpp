// Bad guest pointers and lengths: a destination in the null area writes nothing and
// gets the null answer; a range past the end of the guest space ends the program with
// a clear line instead of reaching host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::call_shim;
using testsupport::kLastErrorUntouched;

constexpr uint32_t neg(int32_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t kNear = 0x00000020;  // inside the null area, not 0
constexpr uint32_t kTop = 0xFFFFFFF0;   // 16 bytes below the end of the space

class GuestBuffers : public testsupport::GuestMemoryTest {};

TEST_F(GuestBuffers, NullDestinationsGetTheNullAnswer) {
    const uint32_t text = rt::alloc_cstr("text");
    const uint32_t out = scratch();
    testsupport::expect_shim_cases({
        // Structure fillers answer as usual.
        {"imp_KERNEL32_GetVersionExA", {0}, 1},
        {"imp_KERNEL32_GetStartupInfoA", {kNear}, 0},
        {"imp_KERNEL32_GlobalMemoryStatus", {0}, 0},
        {"imp_KERNEL32_InitializeCriticalSection", {kNear}, 0},
        {"imp_KERNEL32_GetCPInfo", {1252, 0}, 1},
        {"imp_KERNEL32_GetTimeZoneInformation", {kNear}, 0},
        {"imp_KERNEL32_VirtualProtect", {0x40000000, 0x1000, 4, kNear}, 1},
        {"imp_KERNEL32_VirtualFree", {0x2000, 0x1000, 0x4000}, 1},
        // Interlocked calls answer 0.
        {"imp_KERNEL32_InterlockedIncrement", {0}, 0},
        {"imp_KERNEL32_InterlockedDecrement", {kNear}, 0},
        // String calls answer 0; the sizing calls also set ERROR_INVALID_PARAMETER.
        {"imp_KERNEL32_lstrcpyA", {kNear, text}, 0},
        {"imp_KERNEL32_lstrcatA", {0, text}, 0},
        {"imp_KERNEL32_lstrcpynA", {0, text, 5}, 0},
        {"imp_KERNEL32_FormatMessageA", {0x1100, 0, 5, 0, 0, 0, 0}, 0},
        {"imp_KERNEL32_FormatMessageA", {0x1000, 0, 5, 0, kNear, 64, 0}, 0},
        {"imp_KERNEL32_GetLocaleInfoA", {1033, 0x0E, 0, 8}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_GetLocaleInfoW", {1033, 0x0E, kNear, 8}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_GetStringTypeA", {1033, 1, text, 4, 0}, 0},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, text, neg(-1), 0, 8}, 0, 87},
        {"imp_KERNEL32_WideCharToMultiByte", {1252, 0, text, 2, kNear, 8, 0, kNear}, 0, 87},
        {"imp_KERNEL32_LCMapStringA", {1033, 0x200, text, 4, 0, 8}, 0, 87},
        {"imp_KERNEL32_LCMapStringW", {1033, 0x200, text, 2, kNear, 8}, 0, 87},
        // A source in the null area reads as nothing.
        {"imp_KERNEL32_lstrlenA", {kNear}, 0},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, kNear, 5, out, 8}, 0, 87},
        {"imp_KERNEL32_CompareStringA", {1033, 0, kNear, 3, text, neg(-1)}, 0},
        {"imp_KERNEL32_GetStringTypeW", {1, kNear, 3, out}, 0},
    });
}

TEST_F(GuestBuffers, RangesPastTheEndOfTheSpaceAreFatal) {
    const uint32_t text = rt::alloc_cstr("twenty characters...");
    testsupport::expect_range_fatal({
        {"imp_KERNEL32_lstrcpyA", {kTop, text}},
        {"imp_KERNEL32_lstrcatA", {kTop, text}},
        {"imp_KERNEL32_lstrcpynA", {kTop, text, 100}},
        {"imp_KERNEL32_GetLocaleInfoA", {1033, 0x1004, 0xFFFFFFFE, 100}},
        {"imp_KERNEL32_GetLocaleInfoW", {1033, 0x1004, 0xFFFFFFFA, 100}},
        {"imp_KERNEL32_FormatMessageA", {0x1000, 0, 12345, 0, 0xFFFFFFFA, 64, 0}},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, text, neg(-1), kTop, 100}},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, kTop, 0x20, scratch(), 100}},
        {"imp_KERNEL32_WideCharToMultiByte", {1252, 0, kTop, 0x10, scratch(), 100, 0, 0}},
        {"imp_KERNEL32_LCMapStringA", {1033, 0, text, 20, 0xFFFFFFF8, 100}},
        {"imp_KERNEL32_GetStringTypeA", {1033, 1, text, 20, kTop}},
        {"imp_KERNEL32_CompareStringA", {1033, 0, kTop, 0x100, text, neg(-1)}},
        {"imp_KERNEL32_CompareStringW", {1033, 0, text, neg(-1), kTop, 0x10}},
        {"imp_KERNEL32_VirtualFree", {0xFFFFF000, 0x2000, 0x4000}},
        {"imp_KERNEL32_GetVersionExA", {kTop}},
        {"imp_KERNEL32_GetTimeZoneInformation", {kTop}},
        {"imp_KERNEL32_InterlockedIncrement", {0xFFFFFFFE}},
    });
}

}  // namespace
