// Scenario "input": the game's keyboard, mouse and joystick as scripted input reaches
// them. It creates a visible popup and runs a GetMessageA, TranslateMessage,
// DispatchMessageA loop; its window procedure writes every key, character and mouse
// message as one OutputDebugStringA line ("WM_KEYDOWN 0x10 0x002A0001": message,
// wParam, lParam). F1 puts the game's name-entry page up (its menu page in .data, no
// initials typed), the Enter character after it takes the page down again. Escape reads
// the joysticks and the Shift key, writes what they answered and destroys the window,
// whose WM_DESTROY posts the quit: exit 0. Nothing for 10 s: exit 5.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

constexpr uint32_t kWmDestroy = 0x2, kWmTimer = 0x113, kWmKeyDown = 0x100, kWmChar = 0x102;
constexpr uint32_t kWmMouseFirst = 0x200, kWmMouseLast = 0x20A;
constexpr uint32_t kVkReturn = 0x0D, kVkShift = 0x10, kVkEscape = 0x1B, kVkF1 = 0x70;
constexpr uint32_t kWatchdogMs = 10000, kNoEscape = 5;

// The game's name-entry words, and the scenario's menu page.
constexpr uint32_t kCurrentMenu = 0x4DC0C4;
constexpr uint32_t kEntryInputs[] = {0x4DBFFC, 0x5401C4};
constexpr uint32_t kInitialsTyped = 0x540070;
constexpr uint32_t kMenuPage = 0x4C1300;  // its page kind at +60
constexpr uint32_t kNameEntryPage = 9;

const char* message_name(uint32_t msg) {
    static const char* const kKeys[] = {"WM_KEYDOWN", "WM_KEYUP",      "WM_CHAR",      "WM_DEADCHAR",
                                        "WM_SYSKEYDOWN", "WM_SYSKEYUP", "WM_SYSCHAR", "WM_SYSDEADCHAR"};
    static const char* const kMouse[] = {"WM_MOUSEMOVE",   "WM_LBUTTONDOWN", "WM_LBUTTONUP",  "WM_LBUTTONDBLCLK",
                                         "WM_RBUTTONDOWN", "WM_RBUTTONUP",   "WM_RBUTTONDBLCLK", "WM_MBUTTONDOWN",
                                         "WM_MBUTTONUP",   "WM_MBUTTONDBLCLK", "WM_MOUSEWHEEL"};
    if (msg >= kWmKeyDown && msg < kWmKeyDown + std::size(kKeys)) return kKeys[msg - kWmKeyDown];
    if (msg >= kWmMouseFirst && msg <= kWmMouseLast) return kMouse[msg - kWmMouseFirst];
    return nullptr;
}

void set_name_entry(bool up) {
    st32(kCurrentMenu, up ? kMenuPage : 0);
    st32(kMenuPage + 60, up ? kNameEntryPage : 0);
    for (uint32_t word : kEntryInputs) st32(word, up ? 1 : 0);
    st32(kInitialsTyped, 0);
}

// Escape: the joysticks and the Shift key, then the window goes.
void read_devices(uint32_t hwnd) {
    constexpr uint32_t site = kInputWindowProcedure + 0x100;
    R.esp -= 0x200;
    const uint32_t caps = R.esp, info = R.esp + 0x1A0;  // JOYCAPSA 404 bytes, JOYINFOEX 52
    say(site, "joyGetNumDevs %u\n", call_api("WINMM", "joyGetNumDevs", {}, site + 0x10));
    const uint32_t first = call_api("WINMM", "joyGetDevCapsA", {0, caps, 404}, site + 0x20);
    const uint32_t second = call_api("WINMM", "joyGetDevCapsA", {1, caps + 0x100, 404}, site + 0x30);
    say(site + 0x40, "joyGetDevCapsA(0) %u, joyGetDevCapsA(1) %u\n", first, second);
    st32(info, 52);
    st32(info + 4, 0xFF);  // JOY_RETURNALL
    const uint32_t read = call_api("WINMM", "joyGetPosEx", {0, info}, site + 0x50);
    say(site + 0x60, "joyGetPosEx X %x Y %x POV %x of \"%s\" (answer %u, buttons %x)\n", ld32(info + 8),
        ld32(info + 12), ld32(info + 40), reinterpret_cast<const char*>(M + caps + 4), read, ld32(info + 32));
    say(site + 0x70, "GetKeyState(VK_SHIFT) 0x%04x\n", call_api("USER32", "GetKeyState", {kVkShift}, site + 0x80));
    R.esp += 0x200;
    call_api("USER32", "DestroyWindow", {hwnd}, site + 0x90);
}

// The window procedure.
void input_window_procedure() {
    const uint32_t hwnd = ld32(R.esp + 4), msg = ld32(R.esp + 8), wparam = ld32(R.esp + 12), lparam = ld32(R.esp + 16);
    constexpr uint32_t site = kInputWindowProcedure;
    if (const char* name = message_name(msg)) say(site + 0x10, "%s 0x%02X 0x%08X\n", name, wparam, lparam);
    uint32_t result = 0;
    if (msg == kWmKeyDown && wparam == kVkF1) {
        set_name_entry(true);
    } else if (msg == kWmChar && wparam == kVkReturn && ld32(kCurrentMenu) != 0) {
        set_name_entry(false);
    } else if (msg == kWmKeyDown && wparam == kVkEscape) {
        read_devices(hwnd);
    } else if (msg == kWmDestroy) {
        call_api("USER32", "PostQuitMessage", {0}, site + 0x20);
    } else if (msg == kWmTimer) {
        call_api("USER32", "PostQuitMessage", {kNoEscape}, site + 0x30);
    } else {
        result = call_api("USER32", "DefWindowProcA", {hwnd, msg, wparam, lparam}, site + 0x40);
    }
    R.eax = result;
    ret(16);
}

void input_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x60;
    const uint32_t wndclass = R.ebp - 0x60;  // WNDCLASSA, 40 bytes
    const uint32_t msg = R.ebp - 0x30;       // MSG, 28 bytes
    constexpr uint32_t site = kInputScenario;

    const uint32_t hwnd = create_game_window(kInputWindowProcedure, wndclass, site + 0x10);
    call_api("USER32", "SetTimer", {hwnd, 1, kWatchdogMs, 0}, site + 0x40);
    run_message_loop(msg, site + 0x50);
}

}  // namespace

const RecompFunction input_functions[] = {
    {kInputScenario, 0, &input_scenario},
    {kInputWindowProcedure, 0, &input_window_procedure},
};
const uint32_t input_function_count = 2;

}  // namespace tg
