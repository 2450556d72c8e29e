// What the game reads and changes of its windows besides geometry: window longs and
// extra bytes, properties, relations, dialog items, focus, activation and capture.
#include <gtest/gtest.h>

#include "tests/win32/window_procs.h"
#include "win32/user32.h"

namespace {

using namespace wintest;
using namespace w32;

constexpr uint32_t kGwlStyle = static_cast<uint32_t>(-16), kGwlUserData = static_cast<uint32_t>(-21);

class Attributes : public WindowTest {};

TEST_F(Attributes, WindowLongsAndExtraBytes) {
    register_class("Extra8", 8);
    const uint32_t hwnd = create(kWsPopup, 0, 0, 10, 10, 0, 0, "Extra8");
    take_calls();
    testsupport::expect_shim_cases({
        {"imp_USER32_SetWindowLongA", {hwnd, 4, 0x11223344}, 0},
        {"imp_USER32_GetWindowLongA", {hwnd, 4}, 0x11223344},
        {"imp_USER32_SetWindowLongA", {hwnd, 4, 5}, 0x11223344},
        {"imp_USER32_SetWindowLongA", {hwnd, 5, 9}, 0},  // would reach past the 8 bytes
        {"imp_USER32_GetWindowLongA", {hwnd, 5}, 0},
        {"imp_USER32_SetWindowLongA", {hwnd, 8, 9}, 0},
        {"imp_USER32_GetWindowLongA", {hwnd, 8}, 0},
        {"imp_USER32_GetWindowLongA", {hwnd, 0xFFFFFFFE}, 0},  // no field has index -2
        {"imp_USER32_GetWindowLongA", {hwnd, 4}, 5},
        {"imp_USER32_SetWindowLongA", {hwnd, kGwlUserData, 0x5EED}, 0},
        {"imp_USER32_GetWindowLongA", {hwnd, kGwlUserData}, 0x5EED},
        {"imp_USER32_GetWindowLongA", {hwnd, 0xFFFFFFFC}, proc_va(kWindowProc)},
        {"imp_USER32_GetWindowLongA", {0x4444, kGwlUserData}, 0},
        {"imp_USER32_SetWindowLongA", {0x4444, kGwlUserData, 1}, 0},
    });
    EXPECT_EQ(window(hwnd)->extra[0], 0) << "a write that does not fit leaves the bytes";
    EXPECT_EQ(window(hwnd)->extra[5], 0);
}

TEST_F(Attributes, ChangingTheStyleHidesWithoutAMessage) {
    hidden_main();
    const uint32_t hwnd = create(kOverlappedWindow | kWsVisible);
    take_calls();
    const uint32_t style = call_shim("imp_USER32_GetWindowLongA", {hwnd, kGwlStyle});
    EXPECT_EQ(style, kOverlappedWindow | kWsVisible);
    EXPECT_EQ(call_shim("imp_USER32_SetWindowLongA", {hwnd, kGwlStyle, style & ~kWsVisible}), style);
    EXPECT_EQ(call_shim("imp_USER32_IsWindowVisible", {hwnd}), 0u);
    EXPECT_TRUE(take_calls().empty());
}

TEST_F(Attributes, PropertyKeysAreAtomsOrExactStrings) {
    const uint32_t hwnd = hidden_main();
    const uint32_t by_text = text("#49168"), with_blank = text("#49168 "), lower = text("name"), upper = text("NAME");
    testsupport::expect_shim_cases({
        {"imp_USER32_SetPropA", {hwnd, 0xC010, 7}, 1},
        {"imp_USER32_GetPropA", {hwnd, by_text}, 7},
        {"imp_USER32_GetPropA", {hwnd, with_blank}, 0},
        {"imp_USER32_SetPropA", {hwnd, by_text, 8}, 1},
        {"imp_USER32_GetPropA", {hwnd, 0xC010}, 8},
        {"imp_USER32_SetPropA", {hwnd, lower, 1}, 1},
        {"imp_USER32_GetPropA", {hwnd, upper}, 0},
        {"imp_USER32_RemovePropA", {hwnd, lower}, 1},
        {"imp_USER32_RemovePropA", {hwnd, lower}, 0},
        {"imp_USER32_SetPropA", {0x4444, lower, 1}, 0},
        {"imp_USER32_GetPropA", {0x4444, lower}, 0},
    });
}

TEST_F(Attributes, RelationsAndDialogItems) {
    const uint32_t top = hidden_main();
    const uint32_t first = create(kWsChild, 0, 0, 1, 1, top, 10);
    const uint32_t owned = create(kWsPopup, 0, 0, 1, 1, top, 10);
    const uint32_t second = create(kWsChild, 0, 0, 1, 1, top, 20);
    testsupport::expect_shim_cases({
        {"imp_USER32_GetParent", {first}, top},
        {"imp_USER32_GetParent", {owned}, 0},
        {"imp_USER32_GetWindow", {top, 5}, first},       // GW_CHILD
        {"imp_USER32_GetWindow", {owned, 4}, top},       // GW_OWNER
        {"imp_USER32_GetWindow", {first, 2}, second},    // GW_HWNDNEXT skips the owned popup
        {"imp_USER32_GetWindow", {second, 2}, 0},
        {"imp_USER32_GetWindow", {first, 0}, 0},         // GW_HWNDFIRST is not kept
        {"imp_USER32_GetWindow", {0x4444, 4}, 0},
        {"imp_USER32_GetTopWindow", {0}, top},
        {"imp_USER32_GetTopWindow", {top}, first},
        {"imp_USER32_GetDlgItem", {top, 20}, second},
        {"imp_USER32_GetDlgItem", {top, 10}, first},
        {"imp_USER32_GetDlgItem", {top, 30}, 0},
        {"imp_USER32_GetDlgItem", {top, 0}, 0},  // the owned popup's id is 0, but it is no child
        {"imp_USER32_GetDlgCtrlID", {second}, 20},
        {"imp_USER32_GetLastActivePopup", {0x1234}, 0x1234},
        {"imp_USER32_GetNextDlgTabItem", {top, first, 0}, 0},
    });
    take_calls();
    // SendDlgItemMessageA takes the owned popup too: any window with that parent and id.
    EXPECT_EQ(call_shim("imp_USER32_SendDlgItemMessageA", {top, 0, kWmGetTextLength, 0, 0}), 0u);
    EXPECT_EQ(call_shim("imp_USER32_SendDlgItemMessageA", {top, 20, 0x401, 2, 3}), 0u);
    expect_calls(take_calls(), {wnd(owned, kWmGetTextLength), wnd(second, 0x401, 2, 3)});
}

TEST_F(Attributes, FocusActivationAndCapture) {
    const uint32_t a = hidden_main();
    const uint32_t b = create(0);
    take_calls();
    EXPECT_EQ(call_shim("imp_USER32_SetFocus", {a}), 0u);
    EXPECT_EQ(call_shim("imp_USER32_SetFocus", {b}), a);
    EXPECT_EQ(call_shim("imp_USER32_SetFocus", {b}), b);
    EXPECT_EQ(call_shim("imp_USER32_SetFocus", {0}), b);
    EXPECT_EQ(call_shim("imp_USER32_GetFocus", {}), 0u);
    expect_calls(take_calls(), {wnd(a, kWmSetFocus, 0), wnd(a, kWmKillFocus, b), wnd(b, kWmSetFocus, a),
                                wnd(b, kWmKillFocus, 0)});

    EXPECT_EQ(call_shim("imp_USER32_SetActiveWindow", {a}), 0u);
    take_calls();
    EXPECT_EQ(call_shim("imp_USER32_SetActiveWindow", {a}), a);
    EXPECT_TRUE(take_calls().empty()) << "already active";
    testsupport::expect_shim_cases({
        {"imp_USER32_GetActiveWindow", {}, a},
        {"imp_USER32_SetForegroundWindow", {b}, 1},
        {"imp_USER32_GetForegroundWindow", {}, b},
        {"imp_USER32_SetCapture", {b}, 0},
        {"imp_USER32_SetCapture", {a}, b},
        {"imp_USER32_GetCapture", {}, a},
        {"imp_USER32_ReleaseCapture", {}, 1},
        {"imp_USER32_GetCapture", {}, 0},
        {"imp_USER32_SetCursor", {0x77}, 0},
        {"imp_USER32_SetCursor", {0x78}, 0x77},
        {"imp_USER32_GetCursor", {}, 0x78},
    });
    cursor_x = 12;
    cursor_y = -3;
    const uint32_t point = rt::heap_alloc(8, true);
    EXPECT_EQ(call_shim("imp_USER32_GetCursorPos", {point}), 1u);
    EXPECT_EQ(guest_dword(point), 12u);
    EXPECT_EQ(guest_dword(point + 4), static_cast<uint32_t>(-3));
}

}  // namespace
