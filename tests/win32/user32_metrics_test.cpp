// USER32's fixed answers: metrics, colours and the work area of the emulated desktop,
// pseudo handles of icons, cursors, bitmaps, brushes and device contexts, text drawing
// that draws nothing, and menus that do not exist.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "win32/user32.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

// Calls the emulated USER32 entry points by import name and compares their answers with constants.
// Tables of rows go through expect_shim_cases, each row holding a name, its arguments and the
// expected return value. Calls that also write guest memory are made one by one with call_shim,
// and the bytes at out_ are read back; those a call must leave alone still hold the 0xCC fill.
constexpr uint32_t neg(int32_t v) { return static_cast<uint32_t>(v); }

using User32Fixed = testsupport::GuestBufferTest;

// 749 for index 17 is the screen height 768 less the caption height 19 of index 4. Index 51 and -1
// lie just outside the known metrics and give 0, as colours 25 and -1 do. A brush handle is
// 0x0B000000 plus the index, even past the known colours: 300 is 0x12C, hence 0x0B00012C.
TEST_F(User32Fixed, MetricsAndColours) {
    testsupport::expect_shim_cases({
        {"imp_USER32_GetSystemMetrics", {0}, 1024},
        {"imp_USER32_GetSystemMetrics", {1}, 768},
        {"imp_USER32_GetSystemMetrics", {2}, 16},
        {"imp_USER32_GetSystemMetrics", {4}, 19},
        {"imp_USER32_GetSystemMetrics", {9}, 0},   // SM_CYVTHUMB
        {"imp_USER32_GetSystemMetrics", {17}, 749},
        {"imp_USER32_GetSystemMetrics", {20}, 0},  // SM_CYVSCROLL
        {"imp_USER32_GetSystemMetrics", {43}, 2},
        {"imp_USER32_GetSystemMetrics", {50}, 16},
        {"imp_USER32_GetSystemMetrics", {51}, 0},
        {"imp_USER32_GetSystemMetrics", {neg(-1)}, 0},
        {"imp_USER32_GetSysColor", {0}, 0xC0C0C0},
        {"imp_USER32_GetSysColor", {1}, 0x808000},
        {"imp_USER32_GetSysColor", {22}, 0xDFDFDF},
        {"imp_USER32_GetSysColor", {24}, 0xE1FFFF},
        {"imp_USER32_GetSysColor", {25}, 0},
        {"imp_USER32_GetSysColor", {neg(-1)}, 0},
        {"imp_USER32_GetSysColorBrush", {15}, 0x0B00000F},
        {"imp_USER32_GetSysColorBrush", {300}, 0x0B00012C},
    });
}

TEST_F(User32Fixed, SystemParametersWriteTheWorkAreaOrOneZeroDword) {
    EXPECT_EQ(call_shim("imp_USER32_SystemParametersInfoA", {0x30, 0, out_, 0}), 1u);
    EXPECT_EQ(guest_dword(out_), 0u);
    EXPECT_EQ(guest_dword(out_ + 4), 0u);
    EXPECT_EQ(guest_dword(out_ + 8), 1024u);
    EXPECT_EQ(guest_dword(out_ + 12), 740u);
    EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 16, 4, 0xCC));

    // The rows fit one rule: an even action below 0x1000 clears one dword, while an odd one, or an
    // even one above that such as 0x2002, leaves the buffer alone.
    const struct {
        uint32_t action;
        bool zero_written;
    } cases[] = {{0x10, true}, {0x0FFE, true}, {0x11, false}, {0x1000, false}, {0x2002, false}};
    for (const auto& c : cases) {
        // Filled again for each case, because the zero left by 0x0FFE would otherwise pass for a
        // write by 0x11.
        std::memset(M + out_, 0xCC, 16);
        EXPECT_EQ(call_shim("imp_USER32_SystemParametersInfoA", {c.action, 0, out_, 0}), 1u) << c.action;
        EXPECT_EQ(guest_dword(out_) == 0, c.zero_written) << std::hex << c.action;
        EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 4, 12, 0xCC)) << std::hex << c.action;
    }
    // A null buffer still gets the answer 1, for the work area as for the single dword.
    EXPECT_EQ(call_shim("imp_USER32_SystemParametersInfoA", {0x30, 0, 0, 0}), 1u);
    EXPECT_EQ(call_shim("imp_USER32_SystemParametersInfoA", {0x10, 0, 0, 0}), 1u);
}

// The top byte tells the kind of handle and the low 16 bits come from the argument, so icon 101 is
// 0x0C000065 and window 0x10010 has the device context 0x0F000010.
TEST_F(User32Fixed, PseudoHandlesAndDrawing) {
    testsupport::expect_shim_cases({
        {"imp_USER32_LoadIconA", {0, 101}, 0x0C000065},
        {"imp_USER32_LoadIconA", {0x400000, 0x12345678}, 0x0C005678},  // a name's address
        {"imp_USER32_LoadCursorA", {0, 32512}, 0x0D007F00},
        {"imp_USER32_LoadBitmapA", {0x400000, 7}, 0x0E000007},
        {"imp_USER32_GetDC", {0}, 0x0F000000},
        {"imp_USER32_GetDC", {0x10010}, 0x0F000010},
        {"imp_USER32_ReleaseDC", {0x10010, 0x0F000010}, 1},
        {"imp_USER32_DrawTextA", {0x0F000010, 0x20000, neg(-1), 0x20000, 0}, 16},
        {"imp_USER32_TabbedTextOutA", {0x0F000010, 0, 0, 0x20000, 3, 0, 0, 0}, 0},
        {"imp_USER32_GrayStringA", {0x0F000010, 0, 0x401000, 0, 0, 0, 0, 0, 0}, 1},
    });
}

TEST_F(User32Fixed, MenusDoNotExist) {
    // The record is put in the table by hand, so no class, message or host window is involved;
    // GetMenu just hands back its menu field.
    auto& record = w32::windows[0x10010];
    record = std::make_unique<w32::Window>();
    record->hwnd = 0x10010;
    record->menu = 0x4321;
    testsupport::expect_shim_cases({
        {"imp_USER32_GetMenu", {0x10010}, 0x4321},
        {"imp_USER32_GetMenu", {0x10014}, 0},
        {"imp_USER32_GetSubMenu", {0x4321, 0}, 0},
        {"imp_USER32_GetMenuItemCount", {0x4321}, 0xFFFFFFFF},
        {"imp_USER32_GetMenuItemID", {0x4321, 0}, 0xFFFFFFFF},
        {"imp_USER32_GetMenuState", {0x4321, 0, 0}, 0xFFFFFFFF},
        {"imp_USER32_InsertMenuA", {0x4321, 0, 0, 1, 0}, 1},
        {"imp_USER32_ModifyMenuA", {0x4321, 0, 0, 1, 0}, 1},
        {"imp_USER32_DeleteMenu", {0x4321, 0, 0}, 1},
        {"imp_USER32_DestroyMenu", {0x4321}, 1},
        {"imp_USER32_CheckMenuItem", {0x4321, 1, 8}, 0xFFFFFFFF},
        {"imp_USER32_EnableMenuItem", {0x4321, 1, 1}, 0xFFFFFFFF},
        {"imp_USER32_SetMenuItemBitmaps", {0x4321, 1, 0, 0, 0}, 1},
        {"imp_USER32_GetMenuCheckMarkDimensions", {}, 0x000D000D},
    });
    // The table outlives the test, so the record must go; the reference above dangles from here
    // on.
    w32::windows.erase(0x10010);

    EXPECT_EQ(call_shim("imp_USER32_GetMenuStringA", {0x4321, 1, out_, 16, 0}), 0u);
    EXPECT_EQ(M[out_], 0);
    EXPECT_TRUE(testsupport::guest_bytes_are(out_ + 1, 15, 0xCC));
    // The call before wrote its NUL here. Without the fill, the next check could not show that a
    // size of 0 writes nothing.
    M[out_] = 0xCC;
    EXPECT_EQ(call_shim("imp_USER32_GetMenuStringA", {0x4321, 1, out_, 0, 0}), 0u);
    EXPECT_TRUE(testsupport::guest_bytes_are(out_, 1, 0xCC));
}

}  // namespace
