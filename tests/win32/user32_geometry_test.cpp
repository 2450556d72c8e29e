// Window geometry: frame insets, rectangles, moving and sizing, and points mapped between
// windows and the screen.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/win32/window_procs.h"
#include "win32/user32.h"

namespace {

using namespace wintest;
using namespace w32;

struct RectValue {
    int32_t left, top, right, bottom;
    bool operator==(const RectValue&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RectValue& r) {
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

RectValue guest_rect(uint32_t va) {
    RectValue r;
    std::memcpy(&r, M + va, sizeof r);
    return r;
}

uint32_t guest_points(std::initializer_list<int32_t> xy) {
    const uint32_t va = rt::heap_alloc(static_cast<uint32_t>(4 * xy.size()), false);
    std::memcpy(M + va, xy.begin(), 4 * xy.size());
    return va;
}

int32_t guest_int(uint32_t va) { return static_cast<int32_t>(guest_dword(va)); }

class Geometry : public WindowTest {};

TEST_F(Geometry, TheFrameInsetsOfEachStyleAndTheClientAreaLeft) {
    const struct {
        uint32_t style, ex_style;
        RectValue insets;
    } cases[] = {
        {kOverlappedWindow, 0, {4, 23, 4, 4}},
        {kWsCaption, 0, {3, 22, 3, 3}},
        {kWsBorder, 0, {1, 1, 1, 1}},
        {kWsDlgFrame, 0, {1, 1, 1, 1}},
        {kWsPopup, kWsExDlgModalFrame, {1, 1, 1, 1}},
        {kWsThickFrame, 0, {4, 4, 4, 4}},
        {kWsPopup, 0, {0, 0, 0, 0}},
    };
    const uint32_t rect = rt::heap_alloc(16, true);
    for (const auto& c : cases) {
        const uint32_t hwnd = create(c.style, 0, 0, 640, 480, 0, 0, "TestClass", "", c.ex_style);
        const RectValue client = {0, 0, 640 - c.insets.left - c.insets.right, 480 - c.insets.top - c.insets.bottom};
        EXPECT_EQ(call_shim("imp_USER32_GetClientRect", {hwnd, rect}), 1u);
        EXPECT_EQ(guest_rect(rect), client) << std::hex << c.style;
    }
    EXPECT_EQ(call_shim("imp_USER32_GetClientRect", {0x4444, rect}), 0u);
}

TEST_F(Geometry, AdjustWindowRectExGrowsByTheFrame) {
    const struct {
        uint32_t style, menu, ex_style;
        RectValue want;
    } cases[] = {
        {kOverlappedWindow, 0, 0, {-4, -23, 644, 484}},
        {kOverlappedWindow, 1, 0, {-4, -42, 644, 484}},
        {kWsCaption, 0, 0, {-3, -22, 643, 483}},
        {kWsPopup, 0, kWsExDlgModalFrame, {-1, -1, 641, 481}},
        {kWsPopup, 1, 0, {0, -19, 640, 480}},
        {kWsPopup, 0, 0, {0, 0, 640, 480}},
    };
    const uint32_t rect = rt::heap_alloc(16, true);
    for (const auto& c : cases) {
        const RectValue start = {0, 0, 640, 480};
        std::memcpy(M + rect, &start, sizeof start);
        EXPECT_EQ(call_shim("imp_USER32_AdjustWindowRectEx", {rect, c.style, c.menu, c.ex_style}), 1u);
        EXPECT_EQ(guest_rect(rect), c.want) << std::hex << c.style << " menu " << c.menu;
    }
}

TEST_F(Geometry, ResizingTheMainWindowReachesItsProcedureThroughTheDefaultProcedure) {
    const uint32_t hwnd = create(kOverlappedWindow, 0, 0, 640, 480);
    ASSERT_EQ(main_window, hwnd);
    uint32_t changing_cx = 0;
    answers[kWindowProc] = [&](const Call& c) {
        if (c.msg == kWmWindowPosChanging) changing_cx = guest_dword(c.lparam + 16);
        return def_window_proc(c.hwnd, c.msg, c.wparam, c.lparam);
    };
    take_calls();
    EXPECT_EQ(call_shim("imp_USER32_SetWindowPos", {hwnd, 0, 50, 60, 800, 600, 0x2}), 1u);  // SWP_NOMOVE
    expect_calls(take_calls(), {wnd(hwnd, kWmWindowPosChanging, 0, kAnyAddress),
                                wnd(hwnd, kWmWindowPosChanged, 0, kAnyAddress),
                                wnd(hwnd, kWmSize, 0, 573 << 16 | 792)});
    EXPECT_EQ(changing_cx, 800u);
    const uint32_t rect = rt::heap_alloc(16, true);
    call_shim("imp_USER32_GetWindowRect", {hwnd, rect});
    EXPECT_EQ(guest_rect(rect), (RectValue{0, 0, 800, 600}));

    // Moving keeps the size.
    call_shim("imp_USER32_SetWindowPos", {hwnd, 0, 50, 60, 1, 1, 0x1});  // SWP_NOSIZE
    expect_calls(take_calls(), {wnd(hwnd, kWmWindowPosChanging, 0, kAnyAddress),
                                wnd(hwnd, kWmWindowPosChanged, 0, kAnyAddress), wnd(hwnd, kWmMove, 0, 60 << 16 | 50)});
    call_shim("imp_USER32_GetWindowRect", {hwnd, rect});
    EXPECT_EQ(guest_rect(rect), (RectValue{50, 60, 850, 660}));
}

TEST_F(Geometry, SetWindowPosShowsAHiddenWindowBetweenItsTwoNotices) {
    hidden_main();
    const uint32_t hwnd = create(kWsPopup, 1, 2, 30, 40);
    take_calls();
    EXPECT_EQ(call_shim("imp_USER32_SetWindowPos", {hwnd, 0, 0, 0, 0, 0, 0x43}), 1u);  // no move, no size, show
    expect_calls(take_calls(), {
                                   wnd(hwnd, kWmWindowPosChanging, 0, kAnyAddress),
                                   wnd(hwnd, kWmShowWindow, 1, 0),
                                   wnd(hwnd, kWmActivateApp, 1, 1),
                                   wnd(hwnd, kWmNcActivate, 1, 0),
                                   wnd(hwnd, kWmActivate, 1, 0),  // the default procedure takes the focus
                                   wnd(hwnd, kWmSize, 0, 40 << 16 | 30),
                                   wnd(hwnd, kWmMove, 0, 2 << 16 | 1),
                                   wnd(hwnd, kWmWindowPosChanged, 0, kAnyAddress),
                               });

    // A window its procedure destroys on the first notice: the call still answers 1.
    answers[kWindowProc] = [&](const Call& c) {
        if (c.msg == kWmWindowPosChanging) call_shim("imp_USER32_DestroyWindow", {c.hwnd});
        return 0u;
    };
    EXPECT_EQ(call_shim("imp_USER32_SetWindowPos", {hwnd, 0, 5, 5, 5, 5, 0}), 1u);
    EXPECT_EQ(window(hwnd), nullptr);
    EXPECT_EQ(call_shim("imp_USER32_SetWindowPos", {hwnd, 0, 5, 5, 5, 5, 0}), 0u);
}

TEST_F(Geometry, ClientPointsOfAChildMapToTheScreenAndBack) {
    const uint32_t parent = create(kWsCaption, 100, 50, 300, 200);
    const uint32_t child = create(kWsChild, 10, 20, 50, 40, parent, 1);
    const uint32_t point = guest_points({0, 0});
    EXPECT_EQ(call_shim("imp_USER32_ClientToScreen", {child, point}), 1u);
    EXPECT_EQ(guest_int(point), 113);
    EXPECT_EQ(guest_int(point + 4), 92);
    EXPECT_EQ(call_shim("imp_USER32_ScreenToClient", {child, point}), 1u);
    EXPECT_EQ(guest_int(point), 0);
    EXPECT_EQ(guest_int(point + 4), 0);

    const uint32_t rect = rt::heap_alloc(16, true);
    call_shim("imp_USER32_GetWindowRect", {child, rect});
    EXPECT_EQ(guest_rect(rect), (RectValue{113, 92, 163, 132}));

    const uint32_t points = guest_points({1, 2, -5, -6});
    EXPECT_EQ(call_shim("imp_USER32_MapWindowPoints", {child, 0, points, 2}), 92u << 16 | 113u);
    EXPECT_EQ(guest_int(points), 114);
    EXPECT_EQ(guest_int(points + 4), 94);
    EXPECT_EQ(guest_int(points + 8), 108);
    EXPECT_EQ(guest_int(points + 12), 86);
    EXPECT_EQ(call_shim("imp_USER32_MapWindowPoints", {0, child, points, 0}), static_cast<uint32_t>(-92) << 16 |
                                                                                  (static_cast<uint32_t>(-113) & 0xFFFF));
    EXPECT_EQ(guest_int(points), 114) << "no points, no change";
}

TEST_F(Geometry, AParentChainThatLoopsOrRunsLongEndsTheWalk) {
    // Two children made each other's parent through GWL_HWNDPARENT.
    const uint32_t top = hidden_main();
    const uint32_t a = create(kWsChild, 10, 20, 5, 5, top, 1);
    const uint32_t b = create(kWsChild | kWsCaption, 100, 50, 5, 5, a, 2);
    call_shim("imp_USER32_SetWindowLongA", {a, static_cast<uint32_t>(-8), b});
    const uint32_t point = guest_points({0, 0});
    EXPECT_EQ(call_shim("imp_USER32_ClientToScreen", {a, point}), 1u);
    EXPECT_EQ(guest_int(point), 10 + 103);
    EXPECT_EQ(guest_int(point + 4), 20 + 72);

    // A chain of 70 children, each one pixel into its parent: 64 parents are counted.
    uint32_t parent = top;
    for (int i = 0; i < 70; ++i) parent = create(kWsChild, 1, 0, 5, 5, parent, 1);
    std::memset(M + point, 0, 8);
    call_shim("imp_USER32_ClientToScreen", {parent, point});
    EXPECT_EQ(guest_int(point), 65);
}

TEST_F(Geometry, AGuestChosenPointCountIsCheckedFirst) {
    const uint32_t points = guest_points({0, 0});
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            call_shim("imp_USER32_MapWindowPoints", {0, 0, points, 0x20000000});
        },
        testing::ExitedWithCode(1), "FATAL: guest memory 0x\\w+\\+0xffffffff is outside the host block");
}

TEST_F(Geometry, RectanglesAndPoints) {
    const uint32_t rect = rt::heap_alloc(16, true);
    EXPECT_EQ(call_shim("imp_USER32_SetRect", {rect, 1, 2, 10, 20}), 1u);
    EXPECT_EQ(guest_rect(rect), (RectValue{1, 2, 10, 20}));
    testsupport::expect_shim_cases({
        {"imp_USER32_PtInRect", {rect, 1, 2}, 1},
        {"imp_USER32_PtInRect", {rect, 9, 19}, 1},
        {"imp_USER32_PtInRect", {rect, 10, 5}, 0},
        {"imp_USER32_PtInRect", {rect, 5, 20}, 0},
        {"imp_USER32_PtInRect", {rect, 0xFFFFFFFF, 5}, 0},
        {"imp_USER32_WindowFromPoint", {5, 5}, 0},
    });
    const uint32_t main = hidden_main();
    EXPECT_EQ(call_shim("imp_USER32_WindowFromPoint", {0xFFFFD8F0, 99999}), main) << "any point, off the screen too";
}

}  // namespace
