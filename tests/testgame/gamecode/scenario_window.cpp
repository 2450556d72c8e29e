// Scenario "window": what the game does with its window, every call through its import
// slot. It installs a CBT hook, registers its class, creates a visible 640x480 popup
// (which brings up the host window), sets a timer for its window procedure and one
// with a timer procedure, and runs a GetMessageA, TranslateMessage, DispatchMessageA
// loop. At the fifth tick of timer 1 it checks what it has seen, makes a dialog from
// the template in .data, ends it, and pushes a host quit request as if the player had
// closed the window. WM_CLOSE goes to DefWindowProcA, which destroys the window; its
// WM_DESTROY posts the quit code: 0, or 10 + the first failing check. The entry into the
// loop ends with ExitProcess(the WM_QUIT's code). No WM_CLOSE within 2 s: code 5.
#include <SDL3/SDL.h>

#include <initializer_list>
#include <iterator>

#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {


constexpr uint32_t kWmCreate = 0x1, kWmDestroy = 0x2, kWmClose = 0x10, kWmInitDialog = 0x110, kWmTimer = 0x113;
constexpr uint32_t kWhCbt = 5, kHcbtCreateWnd = 3;
constexpr uint32_t kGwlUserData = static_cast<uint32_t>(-21);
constexpr uint32_t kUserData = 0x5EED;
constexpr uint32_t kInstance = 0x400000;
constexpr uint32_t kTicksBeforeChecks = 5;
constexpr uint64_t kCloseTimeoutMs = 2000;
constexpr uint32_t kNoClose = 5;

// The scenario's globals, in .data.
constexpr uint32_t kGlobals = 0x4C1200;
constexpr uint32_t kTicks = kGlobals + 0x00;
constexpr uint32_t kTimerProcRuns = kGlobals + 0x04;
constexpr uint32_t kQuitCode = kGlobals + 0x08;  // 10 + the first failing check, 0 while none
constexpr uint32_t kHook = kGlobals + 0x0C;
constexpr uint32_t kHookSawCreation = kGlobals + 0x10;
constexpr uint32_t kHookHwnd = kGlobals + 0x14;
constexpr uint32_t kHookCx = kGlobals + 0x18;
constexpr uint32_t kInitDialogWparam = kGlobals + 0x1C;
constexpr uint32_t kQuitPushedAt = kGlobals + 0x20;
constexpr uint32_t kCloseSeen = kGlobals + 0x24;

uint32_t user32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("USER32", name, args, return_va);
}

void check(bool ok, uint32_t number) {
    if (!ok && ld32(kQuitCode) == 0) st32(kQuitCode, 10 + number);
}

// The fifth tick: what the hook, the timer procedure and the window calls gave, then the
// dialog, then the host quit request.
void checks_and_quit(uint32_t hwnd) {
    constexpr uint32_t site = kWindowProcedure + 0x80;
    check(ld32(kHookSawCreation) == 1 && ld32(kHookHwnd) == 0x10010 && ld32(kHookCx) == 640, 0);
    check(ld32(kTimerProcRuns) > 0, 1);

    R.esp -= 16;
    const uint32_t rect = R.esp;
    check(user32("GetWindowRect", {hwnd, rect}, site) == 1 && ld32(rect) == 0 && ld32(rect + 4) == 0 &&
              ld32(rect + 8) == 640 && ld32(rect + 12) == 480,
          2);
    R.esp += 16;
    check(user32("GetWindowLongA", {hwnd, kGwlUserData}, site + 0x10) == kUserData, 3);

    const uint32_t dialog = user32(
        "CreateDialogIndirectParamA", {kInstance, testgame::kDialogTemplateVa, hwnd, kWindowDialogProcedure, 0},
        site + 0x20);
    check(dialog != 0, 4);
    const uint32_t button = user32("GetDlgItem", {dialog, testgame::kDialogButtonId}, site + 0x30);
    check(button != 0 && ld32(kInitDialogWparam) == button, 5);
    check(user32("IsWindowVisible", {dialog}, site + 0x40) == 1, 6);
    user32("EndDialog", {dialog, 1}, site + 0x50);
    check(user32("IsWindowVisible", {dialog}, site + 0x60) == 0 && user32("IsWindow", {dialog}, site + 0x70) == 1,
          7);

    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    st32(kQuitPushedAt, static_cast<uint32_t>(SDL_GetTicks()));
}

// 0x402000: the window procedure.
void window_procedure() {
    const uint32_t hwnd = ld32(R.esp + 4), msg = ld32(R.esp + 8), wparam = ld32(R.esp + 12), lparam = ld32(R.esp + 16);
    constexpr uint32_t site = kWindowProcedure;
    uint32_t result = 0;
    if (msg == kWmCreate) {
        user32("SetWindowLongA", {hwnd, kGwlUserData, kUserData}, site + 0x10);
    } else if (msg == kWmTimer && wparam == 1) {
        const uint32_t ticks = ld32(kTicks) + 1;
        st32(kTicks, ticks);
        if (ticks == kTicksBeforeChecks) {
            checks_and_quit(hwnd);
        } else if (ticks > kTicksBeforeChecks && ld32(kCloseSeen) == 0 &&
                   static_cast<uint32_t>(SDL_GetTicks()) - ld32(kQuitPushedAt) > kCloseTimeoutMs) {
            user32("PostQuitMessage", {kNoClose}, site + 0x20);
        }
    } else if (msg == kWmTimer) {
        // timer 2 has a procedure of its own and never comes here
        check(false, 8);
    } else if (msg == kWmDestroy) {
        user32("PostQuitMessage", {ld32(kQuitCode)}, site + 0x30);
    } else {
        if (msg == kWmClose) st32(kCloseSeen, 1);
        result = user32("DefWindowProcA", {hwnd, msg, wparam, lparam}, site + 0x40);
    }
    R.eax = result;
    ret(16);
}

// 0x402100: timer 2's procedure.
void timer_procedure() {
    st32(kTimerProcRuns, ld32(kTimerProcRuns) + 1);
    R.eax = 0;
    ret(16);
}

// 0x402200: the CBT hook; it keeps the first window creation it sees.
void hook_procedure() {
    const uint32_t code = ld32(R.esp + 4), wparam = ld32(R.esp + 8), lparam = ld32(R.esp + 12);
    if (code == kHcbtCreateWnd && ld32(kHookSawCreation) == 0) {
        st32(kHookSawCreation, 1);
        st32(kHookHwnd, wparam);
        st32(kHookCx, ld32(ld32(lparam) + 20));  // the CREATESTRUCTA's cx
    }
    R.eax = user32("CallNextHookEx", {ld32(kHook), code, wparam, lparam}, kWindowHookProcedure + 0x10);
    ret(12);
}

// 0x402300: the dialog procedure.
void dialog_procedure() {
    const uint32_t msg = ld32(R.esp + 8), wparam = ld32(R.esp + 12);
    R.eax = 0;
    if (msg == kWmInitDialog) {
        st32(kInitDialogWparam, wparam);
        R.eax = 1;
    }
    ret(16);
}

// 0x401B00
void window_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x60;
    const uint32_t wndclass = R.ebp - 0x60;  // WNDCLASSA, 40 bytes
    const uint32_t msg = R.ebp - 0x30;       // MSG, 28 bytes
    constexpr uint32_t site = kWindowScenario;

    st32(kHook, user32("SetWindowsHookExA", {kWhCbt, kWindowHookProcedure, kInstance, 0}, site + 0x10));
    const uint32_t hwnd = create_game_window(kWindowProcedure, wndclass, site + 0x20);
    user32("SetTimer", {hwnd, 1, 20, 0}, site + 0x50);
    user32("SetTimer", {hwnd, 2, 50, kWindowTimerProcedure}, site + 0x60);
    run_message_loop(msg, site + 0x70);
}

}  // namespace

const RecompFunction window_functions[] = {
    {kWindowScenario, 0, &window_scenario},
    {kWindowProcedure, 0, &window_procedure},
    {kWindowTimerProcedure, 0, &timer_procedure},
    {kWindowHookProcedure, 0, &hook_procedure},
    {kWindowDialogProcedure, 0, &dialog_procedure},
};
const uint32_t window_function_count = 5;

}  // namespace tg
