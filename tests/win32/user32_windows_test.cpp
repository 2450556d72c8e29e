// Window records and classes: handles and atoms, the message sequences of creation,
// showing, activation and destruction, and the default window procedure.
#include <gtest/gtest.h>

#include "host/gpu.h"
#include "runtime/log.h"
#include "tests/win32/window_procs.h"
#include "win32/user32.h"

namespace {

using namespace wintest;
using namespace w32;

// Drives window creation, showing, activation and destruction through the emulated USER32 calls
// and checks the exact sequence of procedure calls that results. The recording procedures append
// to the shared list calls and answer from the scripts in answers; a test empties the list with
// take_calls just before the step it is about, then compares with expect_calls. Handles are
// expected as fixed numbers, so the tests rely on the fixture starting each of them with fresh
// window state. Scripts stay in force until replaced, which is why some tests set them back to
// nullptr midway.
constexpr uint32_t kAnyMinMax = kAnyAddress, kAnyBlock = kAnyAddress;

// The messages before CreateWindowExA's showing steps.
std::vector<Call> creation(uint32_t hwnd) {
    // These three are all that a window without WS_VISIBLE receives. Their lparam points to a
    // block whose address is not fixed, so the placeholder accepts any value from 0x10000 up.
    return {wnd(hwnd, kWmGetMinMaxInfo, 0, kAnyMinMax), wnd(hwnd, kWmNcCreate, 0, kAnyBlock),
            wnd(hwnd, kWmCreate, 0, kAnyBlock)};
}

// Takes the left side by value so that it can be extended and handed back. An operand of + cannot
// be a bare braced list, so callers spell out std::vector<Call>.
std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Windows : public WindowTest {};

// Atoms start at 0xC000, which puts the first class after eight built-in ones at 0xC008. Handles
// start at 0x10010 and go up by 4: the refused creation takes 0x10018, so the next window is
// 0x1001C.
TEST_F(Windows, HandlesAndAtomsCountFromTheirStartAndAreNeverReused) {
    EXPECT_EQ(find_class(text("TestClass"))->atom, 0xC008);  // after the eight built-in classes
    EXPECT_EQ(register_class("testCLASS"), 0u) << "a name in another case is the same class";
    EXPECT_EQ(register_class("Second"), 0xC009u);

    EXPECT_EQ(create(0), 0x10010u);
    EXPECT_EQ(create(0, 0, 0, 10, 10, 0, 0, "TESTclass"), 0x10014u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(create(0, 0, 0, 10, 10, 0, 0, "NoSuchClass"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateWindowExA: unknown class NoSuchClass\n");
    // Answers 0 to every message, and a 0 from WM_NCCREATE refuses the window.
    answers[kWindowProc] = [](const Call&) { return 0u; };
    EXPECT_EQ(create(0), 0u) << "WM_NCCREATE refused";
    answers[kWindowProc] = nullptr;
    EXPECT_EQ(create(0), 0x1001Cu) << "an unknown class uses up no handle, a refused creation does";
}

TEST_F(Windows, ATopLevelWindowGoesThroughCreationShowingAndActivationInOrder) {
    // The first visible top-level window opens a real host window, so without a display the test
    // is skipped before it changes anything.
    WINTEST_REQUIRE_DISPLAY();
    // Only the newest WH_CBT hook is called; another type installed later is not.
    call_shim("imp_USER32_SetWindowsHookExA", {kWhCbt, proc_va(kDialogProc), 0, 0});
    // Both other hooks use kDialogProc, so a wrongly chosen one would show up as a dlg entry in
    // the recorded sequence.
    call_shim("imp_USER32_SetWindowsHookExA", {kWhCbt, proc_va(kHookProc), 0, 0});
    call_shim("imp_USER32_SetWindowsHookExA", {2, proc_va(kDialogProc), 0, 0});
    uint32_t cx_seen = 0, style_seen = 0, lpcs_seen = 0, cbt_seen = 0;
    // A hook's lParam stands in wparam here and points to a CBT_CREATEWNDA, whose first dword is
    // the address of the CREATESTRUCTA. In that block cx is at offset 20 and style at 32. The
    // blocks are read during the call, and returning 0 lets the creation go on.
    answers[kHookProc] = [&](const Call& c) {
        cbt_seen = c.wparam;
        lpcs_seen = guest_dword(c.wparam);
        cx_seen = guest_dword(lpcs_seen + 20);
        style_seen = guest_dword(lpcs_seen + 32);
        return 0u;
    };
    bool host_window_before_activation = false;
    // The host window has to be looked at while WM_ACTIVATEAPP is being handled; after create
    // returns, its existence would say nothing about the order.
    answers[kWindowProc] = [&](const Call& c) {
        if (c.msg == kWmActivateApp) host_window_before_activation = host::sdl_window != nullptr;
        return activates_by_itself(c);
    };

    const uint32_t hwnd = create(kWsPopup | kWsVisible, 0, 0, 640, 480);
    ASSERT_EQ(hwnd, 0x10010u);
    // The hook runs before the first window message. WM_SIZE carries the height in the high word
    // and the width in the low one, 480 << 16 | 640.
    expect_calls(take_calls(), std::vector<Call>{{kHookProc, kHcbtCreateWnd, hwnd, kAnyBlock, 0}} + creation(hwnd) +
                                   std::vector<Call>{
                                       wnd(hwnd, kWmShowWindow, 1, 0),
                                       wnd(hwnd, kWmActivateApp, 1, 1),
                                       wnd(hwnd, kWmNcActivate, 1, 0),
                                       wnd(hwnd, kWmActivate, 1, 0),
                                       wnd(hwnd, kWmSetFocus, 0, 0),
                                       wnd(hwnd, kWmSize, 0, 480 << 16 | 640),
                                       wnd(hwnd, kWmMove, 0, 0),
                                   });
    EXPECT_EQ(cx_seen, 640u);
    EXPECT_EQ(style_seen, kWsPopup | kWsVisible) << "the creation block holds the style as passed";
    // A CREATESTRUCTA is twelve dwords, 48 bytes, so the second block starts right behind it.
    EXPECT_EQ(lpcs_seen + 48, cbt_seen) << "the CBT_CREATEWNDA follows the CREATESTRUCTA it points at";
    EXPECT_TRUE(host_window_before_activation);
    EXPECT_EQ(main_window, hwnd);
    EXPECT_EQ(call_shim("imp_USER32_IsWindowVisible", {hwnd}), 1u);
    EXPECT_EQ(active_hwnd, hwnd);
    EXPECT_EQ(focus_hwnd, hwnd);
}

// A child gets WM_SHOWWINDOW and nothing more: no activation, focus, size or move messages. Since
// the hidden parent was never activated either, active_hwnd is still 0 at the end.
TEST_F(Windows, AVisibleChildIsOnlyShown) {
    const uint32_t parent = hidden_main();
    take_calls();
    const uint32_t child = create(kWsChild | kWsVisible, 10, 10, 50, 20, parent, 7);
    expect_calls(take_calls(), creation(child) + std::vector<Call>{wnd(child, kWmShowWindow, 1, 0)});
    EXPECT_EQ(active_hwnd, 0u);
    EXPECT_EQ(call_shim("imp_USER32_GetDlgCtrlID", {child}), 7u) << "a child's menu argument is its id";
}

// The hidden window is made first to become the main window, so the popup can be shown without a
// display.
TEST_F(Windows, ShowingAndHidingASecondTopLevelWindow) {
    answers[kWindowProc] = activates_by_itself;
    const uint32_t main = hidden_main();
    const uint32_t popup = create(kWsPopup | kWsVisible, 5, 6, 100, 50);
    take_calls();
    EXPECT_EQ(main_window, main);
    EXPECT_EQ(active_hwnd, popup) << "shown without a host window";

    // ShowWindow returns whether the window was visible before the call: 1 here and for the hiding
    // below, 0 when it is shown again.
    EXPECT_EQ(call_shim("imp_USER32_ShowWindow", {popup, 1}), 1u);
    EXPECT_TRUE(take_calls().empty()) << "already visible";
    EXPECT_EQ(call_shim("imp_USER32_ShowWindow", {popup, 0}), 1u);
    expect_calls(take_calls(), {wnd(popup, kWmShowWindow, 0, 0)});
    EXPECT_EQ(active_hwnd, popup) << "hiding changes neither activation nor focus";
    EXPECT_EQ(focus_hwnd, popup);

    // Showing again: the window is active already, so only size and move follow.
    EXPECT_EQ(call_shim("imp_USER32_ShowWindow", {popup, 5}), 0u);
    // Both lparams pack two words: 50 << 16 | 100 is height and width, 6 << 16 | 5 is y and x.
    expect_calls(take_calls(), {wnd(popup, kWmShowWindow, 1, 0), wnd(popup, kWmSize, 0, 50 << 16 | 100),
                                wnd(popup, kWmMove, 0, 6 << 16 | 5)});
    // Activating the main window after it: previous active and focus go along.
    call_shim("imp_USER32_SetActiveWindow", {main});
    // WM_ACTIVATE names the previous active window in lparam and WM_SETFOCUS the previous focus in
    // wparam. As the whole sequence is compared, this also fixes that the popup is told nothing
    // about losing either.
    expect_calls(take_calls(), {wnd(main, kWmNcActivate, 1, 0), wnd(main, kWmActivate, 1, popup),
                                wnd(main, kWmSetFocus, popup, 0)});
    // A procedure that leaves WM_ACTIVATE to the default one gets the focus from it,
    // without WM_SETFOCUS.
    answers[kWindowProc] = nullptr;
    call_shim("imp_USER32_SetActiveWindow", {popup});
    expect_calls(take_calls(), {wnd(popup, kWmNcActivate, 1, 0), wnd(popup, kWmActivate, 1, main)});
    EXPECT_EQ(focus_hwnd, popup);
}

// The default value in x or in the width decides for the pair: the first window's y of 100 and the
// second one's height of 200 are both ignored.
TEST_F(Windows, DefaultsForCwUseDefault) {
    constexpr uint32_t kUseDefault = 0x80000000;
    const uint32_t a = call_shim("imp_USER32_CreateWindowExA",
                                 {0, text("TestClass"), text(""), 0, kUseDefault, 100, 30, 40, 0, 0, 0, 0});
    const uint32_t b = call_shim("imp_USER32_CreateWindowExA",
                                 {0, text("TestClass"), text(""), 0, 7, 8, kUseDefault, 200, 0, 0, 0, 0});
    EXPECT_EQ(window(a)->rect.left, 0);
    EXPECT_EQ(window(a)->rect.top, 0) << "y follows x";
    EXPECT_EQ(window(b)->rect.right - window(b)->rect.left, 640);
    EXPECT_EQ(window(b)->rect.bottom - window(b)->rect.top, 480) << "the height follows the width";
}

// WM_NCCREATE refuses with 0 and WM_CREATE with -1. Either way the window still gets WM_DESTROY
// and WM_NCDESTROY, and its handle is used up, so the second case expects 0x10014.
TEST_F(Windows, ARefusedCreationDestroysTheWindow) {
    const struct {
        uint32_t refusing_msg, answer;
        const char* line;
        uint32_t hwnd;
    } cases[] = {
        {kWmNcCreate, 0, "  WM_NCCREATE refused\n", 0x10010},
        {kWmCreate, 0xFFFFFFFF, "  WM_CREATE failed\n", 0x10014},
    };
    for (const auto& c : cases) {
        // Other messages take the default path, so the refusal under test is the one cause of
        // failure.
        answers[kWindowProc] = [&](const Call& call) {
            if (call.msg == c.refusing_msg) return c.answer;
            return def_window_proc(call.hwnd, call.msg, call.wparam, call.lparam);
        };
        const uint32_t expected_hwnd = c.hwnd;
        testing::internal::CaptureStderr();
        // The style asks for a visible window, yet no display is needed: the refusal comes before
        // the showing steps.
        EXPECT_EQ(create(kWsVisible), 0u);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        std::vector<Call> expected = creation(expected_hwnd);
        // After a refused WM_NCCREATE no WM_CREATE is sent, so the last of the three creation
        // calls drops out.
        if (c.refusing_msg == kWmNcCreate) expected.pop_back();
        expect_calls(take_calls(), expected + std::vector<Call>{wnd(expected_hwnd, kWmDestroy), wnd(expected_hwnd, kWmNcDestroy)});
        EXPECT_EQ(window(expected_hwnd), nullptr);
        EXPECT_EQ(main_window, 0u);
    }
}

// WM_DESTROY goes down through the children and WM_NCDESTROY comes back up from the innermost. The
// child 0x10014 and its grandchild 0x10020 are finished before the owned window 0x1001C starts,
// and the parent's WM_NCDESTROY is the very last call.
TEST_F(Windows, DestructionReachesChildrenAndOwnedWindowsInHandleOrder) {
    const uint32_t parent = hidden_main();
    const uint32_t child = create(kWsChild, 0, 0, 10, 10, parent, 1);
    const uint32_t other = hidden_main();
    const uint32_t owned = create(kWsPopup, 0, 0, 10, 10, parent);
    const uint32_t grandchild = create(kWsChild, 0, 0, 5, 5, child, 2);
    // Both timers have the id 1, so dropping them by id alone would also remove the one that must
    // survive.
    call_shim("imp_USER32_SetTimer", {parent, 1, 10, 0});
    call_shim("imp_USER32_SetTimer", {other, 1, 10, 0});
    call_shim("imp_USER32_PostMessageA", {parent, 0x400, 0, 0});
    call_shim("imp_USER32_SetCapture", {parent});
    // The focus is on the child, not on the window being destroyed, to show that losing a
    // descendant clears it too.
    call_shim("imp_USER32_SetFocus", {child});
    take_calls();

    // Its own WM_DESTROY handler destroying it again changes nothing.
    uint32_t nested_answer = 0;
    // If the nested call sent WM_DESTROY again, this handler would recurse without end. It must
    // return 1 and add nothing to the sequence.
    answers[kWindowProc] = [&](const Call& c) {
        if (c.hwnd == parent && c.msg == kWmDestroy) nested_answer = call_shim("imp_USER32_DestroyWindow", {parent});
        return 0u;
    };
    EXPECT_EQ(call_shim("imp_USER32_DestroyWindow", {parent}), 1u);
    EXPECT_EQ(nested_answer, 1u);
    expect_calls(take_calls(), {wnd(parent, kWmDestroy), wnd(child, kWmDestroy), wnd(grandchild, kWmDestroy),
                                wnd(grandchild, kWmNcDestroy), wnd(child, kWmNcDestroy), wnd(owned, kWmDestroy),
                                wnd(owned, kWmNcDestroy), wnd(parent, kWmNcDestroy)});
    for (uint32_t gone : {parent, child, owned, grandchild}) EXPECT_EQ(window(gone), nullptr) << std::hex << gone;
    EXPECT_EQ(call_shim("imp_USER32_DestroyWindow", {parent}), 0u);
    EXPECT_EQ(main_window, 0u);
    EXPECT_EQ(capture_hwnd, 0u);
    EXPECT_EQ(focus_hwnd, 0u);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].hwnd, other) << "only the destroyed window's timers go";
    ASSERT_EQ(queue.size(), 1u) << "its queued messages stay";
    // The window other is still alive but was not promoted when the main window went; the role
    // stays free until a new top-level window is created.
    const uint32_t next = create(0);
    EXPECT_EQ(main_window, next) << "the next top-level window becomes main";
}

// The window text is stored when the default procedure handles WM_NCCREATE, so a procedure that
// answers that message itself leaves the window without one.
TEST_F(Windows, TheDefaultProcedureClosesTextsAndAnswers) {
    const uint32_t hwnd = create(0, 0, 0, 10, 10, 0, 0, "TestClass", "Title");
    char buffer[8] = {};
    const uint32_t buf = rt::heap_alloc(8, true);
    // The size counts the NUL: 4 bytes hold "Tit" and its terminator, and 3 is returned.
    EXPECT_EQ(call_shim("imp_USER32_GetWindowTextA", {hwnd, buf, 4}), 3u);
    std::memcpy(buffer, M + buf, 4);
    EXPECT_STREQ(buffer, "Tit") << "the name from WM_NCCREATE, cut to the buffer";
    EXPECT_EQ(call_shim("imp_USER32_GetWindowTextLengthA", {hwnd}), 5u);

    // A procedure that answers WM_NCCREATE itself has no text.
    answers[kWindowProc] = [](const Call& c) {
        return c.msg == kWmNcCreate ? 1u : def_window_proc(c.hwnd, c.msg, c.wparam, c.lparam);
    };
    const uint32_t silent = create(0, 0, 0, 10, 10, 0, 0, "TestClass", "Title");
    EXPECT_EQ(call_shim("imp_USER32_GetWindowTextLengthA", {silent}), 0u);
    answers[kWindowProc] = nullptr;

    take_calls();
    // SC_CLOSE in the low bits' noise: WM_CLOSE, which the default procedure turns into
    // the window's destruction.
    EXPECT_EQ(call_shim("imp_USER32_DefWindowProcA", {hwnd, kWmSysCommand, 0xF063, 0}), 0u);
    expect_calls(take_calls(), {wnd(hwnd, kWmClose), wnd(hwnd, kWmDestroy), wnd(hwnd, kWmNcDestroy)});
    EXPECT_EQ(call_shim("imp_USER32_IsWindow", {hwnd}), 0u);
}

// EnableWindow returns whether the window was disabled before the call, so the second disabling
// gives 1, and so does the enabling after it. Each call on a real window sends WM_ENABLE even
// without a change, with 7 reduced to 1; the unknown handle 0x4444 sends nothing.
TEST_F(Windows, EnablingSendsWmEnableEveryTime) {
    const uint32_t hwnd = hidden_main();
    take_calls();
    testsupport::expect_shim_cases({
        {"imp_USER32_EnableWindow", {hwnd, 1}, 0},
        {"imp_USER32_IsWindowEnabled", {hwnd}, 1},
        {"imp_USER32_EnableWindow", {hwnd, 0}, 0},
        {"imp_USER32_IsWindowEnabled", {hwnd}, 0},
        {"imp_USER32_EnableWindow", {hwnd, 0}, 1},
        {"imp_USER32_EnableWindow", {hwnd, 7}, 1},
        {"imp_USER32_EnableWindow", {0x4444, 1}, 0},
    });
    expect_calls(take_calls(), {wnd(hwnd, kWmEnable, 1), wnd(hwnd, kWmEnable, 0), wnd(hwnd, kWmEnable, 0),
                                wnd(hwnd, kWmEnable, 1)});
}

TEST_F(Windows, ClassQueries) {
    const uint32_t parent = hidden_main();
    const uint32_t button = create(kWsChild, 0, 0, 10, 10, parent, 1, "button");
    const uint32_t buf = rt::heap_alloc(16, true);
    EXPECT_EQ(call_shim("imp_USER32_GetClassNameA", {button, buf, 4}), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + buf), "BUT") << "the class's own spelling";

    // A WNDCLASSA is 40 bytes. The offsets read below are the procedure at 4, the extra window
    // bytes at 12, the instance at 16, the menu name at 32 and the class name at 36.
    const uint32_t wc = rt::heap_alloc(40, true);
    const uint32_t name = text("testclass");
    EXPECT_EQ(call_shim("imp_USER32_GetClassInfoA", {0, name, wc}), 0xC008u);
    EXPECT_EQ(guest_dword(wc + 4), proc_va(kWindowProc));
    EXPECT_EQ(guest_dword(wc + 16), 0x400000u);
    EXPECT_EQ(guest_dword(wc + 32), 0u);
    EXPECT_EQ(guest_dword(wc + 36), name) << "the name as passed";
    EXPECT_EQ(call_shim("imp_USER32_GetClassInfoA", {0, 0xC006, wc}), 0xC006u) << "an atom: the dialog class";
    EXPECT_EQ(guest_dword(wc + 12), 30u);

    // Unregistering finds the class in any case, and an unknown name is answered with 1 as well.
    // The fixture registers TestClass again for the next test when it is missing.
    testsupport::expect_shim_cases({
        {"imp_USER32_UnregisterClassA", {text("TESTCLASS"), 0}, 1},
        {"imp_USER32_GetClassInfoA", {0, name, wc}, 0},
        {"imp_USER32_UnregisterClassA", {text("nothing"), 0}, 1},
        {"imp_USER32_GetClassNameA", {0x4444, buf, 16}, 0},
        {"imp_USER32_RegisterClassA", {0}, 0},
    });
    EXPECT_EQ(call_shim("imp_USER32_IsWindow", {parent}), 1u) << "windows of a removed class keep working";
}

TEST_F(Windows, GuestChosenBufferSizesAreCheckedFirst) {
    const uint32_t hwnd = create(0, 0, 0, 10, 10, 0, 0, "TestClass", "Title");
    for (const char* shim : {"imp_USER32_GetClassNameA", "imp_USER32_GetWindowTextA"}) {
        // The fatal error ends the process, so it runs in a child process of the death test.
        // 0xFFFFFF00 + 0x200 passes the end of the 32-bit range and would wrap to 0x100. The
        // message names the full size the guest gave, not the few bytes the name needs.
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                call_shim(shim, {hwnd, 0xFFFFFF00, 0x200});
            },
            testing::ExitedWithCode(1), "FATAL: guest memory 0xffffff00\\+0x200 is outside the host block")
            << shim;
    }
}

}  // namespace
