// GDI32's fixed answers: pseudo handles, device capabilities, the structures a few calls
// write, and a GetObjectA buffer that runs past the guest space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

using Gdi32 = testsupport::GuestBufferTest;

TEST_F(Gdi32, HandlesAndDeviceCapabilities) {
    testsupport::expect_shim_cases({
        {"imp_GDI32_GetStockObject", {4}, 0x0A000004},
        {"imp_GDI32_GetStockObject", {0}, 0x0A000000},
        {"imp_GDI32_SelectObject", {0x0F000010, 0x0A000004}, 0x0A000000},
        {"imp_GDI32_CreateBitmap", {16, 16, 1, 16, 0}, 0x0E100000},
        {"imp_GDI32_SetBkColor", {0x0F000010, 0x123456}, 0xFFFFFF},
        {"imp_GDI32_SetTextColor", {0x0F000010, 0x123456}, 0},
        {"imp_GDI32_Escape", {0x0F000010, 1, 0, 0, 0}, 0},
        // GetDeviceCaps: the listed even indexes, and 0 for odd ones and those outside 8..90
        {"imp_GDI32_GetDeviceCaps", {0, 8}, 1024},
        {"imp_GDI32_GetDeviceCaps", {0, 10}, 768},
        {"imp_GDI32_GetDeviceCaps", {0, 12}, 16},
        {"imp_GDI32_GetDeviceCaps", {0, 14}, 1},
        {"imp_GDI32_GetDeviceCaps", {0, 24}, 65536},
        {"imp_GDI32_GetDeviceCaps", {0, 38}, 0x7E99},
        {"imp_GDI32_GetDeviceCaps", {0, 88}, 96},
        {"imp_GDI32_GetDeviceCaps", {0, 90}, 96},
        {"imp_GDI32_GetDeviceCaps", {0, 9}, 0},
        {"imp_GDI32_GetDeviceCaps", {0, 0}, 0},
        {"imp_GDI32_GetDeviceCaps", {0, 6}, 0},
        {"imp_GDI32_GetDeviceCaps", {0, 40}, 0},
        {"imp_GDI32_GetDeviceCaps", {0, 92}, 0},
        {"imp_GDI32_GetDeviceCaps", {0, 0xFFFFFFFE}, 0},
    });
}

// The previous origin {0, 0} and extent {1, 1} go where the caller asks, and nowhere when
// it passes no address.
TEST_F(Gdi32, ViewportCallsWriteThePreviousValuesWhenAsked) {
    const struct {
        const char* shim;
        uint32_t args;  // the pointer is the last
        uint32_t x, y;
    } cases[] = {
        {"imp_GDI32_SetViewportOrgEx", 4, 0, 0},   {"imp_GDI32_OffsetViewportOrgEx", 4, 0, 0},
        {"imp_GDI32_SetViewportExtEx", 4, 1, 1},   {"imp_GDI32_SetWindowExtEx", 4, 1, 1},
        {"imp_GDI32_ScaleViewportExtEx", 6, 1, 1}, {"imp_GDI32_ScaleWindowExtEx", 6, 1, 1},
    };
    for (const auto& c : cases) {
        std::memset(M + out_, 0xCC, 16);
        const uint32_t result = c.args == 4 ? call_shim(c.shim, {0x0F000010, 7, 9, out_})
                                            : call_shim(c.shim, {0x0F000010, 2, 3, 4, 5, out_});
        EXPECT_EQ(result, 1u) << c.shim;
        EXPECT_EQ(guest_dword(out_), c.x) << c.shim;
        EXPECT_EQ(guest_dword(out_ + 4), c.y) << c.shim;
        EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 8, 8, 0xCC)) << c.shim;
        EXPECT_EQ(c.args == 4 ? call_shim(c.shim, {0x0F000010, 7, 9, 0}) : call_shim(c.shim, {0x0F000010, 2, 3, 4, 5, 0}),
                  1u)
            << c.shim << " without a pointer";
    }
}

TEST_F(Gdi32, ClipBoxAndObjectBuffers) {
    EXPECT_EQ(call_shim("imp_GDI32_GetClipBox", {0x0F000010, out_}), 2u);
    EXPECT_EQ(guest_dword(out_), 0u);
    EXPECT_EQ(guest_dword(out_ + 4), 0u);
    EXPECT_EQ(guest_dword(out_ + 8), 640u);
    EXPECT_EQ(guest_dword(out_ + 12), 480u);
    EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 16, 4, 0xCC));
    EXPECT_EQ(call_shim("imp_GDI32_GetClipBox", {0x0F000010, 0}), 2u);

    std::memset(M + out_, 0xCC, 64);
    EXPECT_EQ(call_shim("imp_GDI32_GetObjectA", {0x0E100000, 24, out_}), 24u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(M + out_), 24), std::string(24, '\0'));
    EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 24, 8, 0xCC));
    EXPECT_EQ(call_shim("imp_GDI32_GetObjectA", {0x0E100000, 24, 0}), 24u);  // nothing written
    EXPECT_EQ(call_shim("imp_GDI32_GetObjectA", {0x0E100000, 0, out_ + 32}), 0u);
    EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 32, 8, 0xCC));
}

// A size that carries the zero-fill past the end of the guest space ends the program
// before any host memory is written.
TEST_F(Gdi32, AnObjectBufferPastTheSpaceIsFatal) {
    testsupport::expect_range_fatal({
        {"imp_GDI32_GetObjectA", {0x0E100000, 0x100, 0xFFFFFF80}},
        {"imp_GDI32_GetObjectA", {0x0E100000, 0xFFFFFFFF, 0x10000}},
        {"imp_GDI32_GetClipBox", {0x0F000010, 0xFFFFFFF8}},
    });
}

}  // namespace
