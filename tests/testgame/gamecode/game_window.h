// What the test game's window scenarios share: calls through import slots, the game's
// main window, and its message loop.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {

// push the arguments, last first; call [slot]; eax
inline uint32_t call_api(const char* dll, const char* name, std::initializer_list<uint32_t> args,
                         uint32_t return_va) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    call_import(testgame::slot_of(dll, name), return_va);
    return R.eax;
}

// OutputDebugStringA of a line formatted into the guest stack.
__attribute__((format(printf, 2, 3))) inline void say(uint32_t return_va, const char* format, ...) {
    R.esp -= 0x100;
    const uint32_t line = R.esp;
    va_list args;
    va_start(args, format);
    std::vsnprintf(reinterpret_cast<char*>(M + line), 0x100, format, args);
    va_end(args);
    call_api("KERNEL32", "OutputDebugStringA", {line}, return_va);
    R.esp += 0x100;
}

// Registers the class "SkarvelTest" for `wndproc` (its WNDCLASSA at `wndclass`, 40 bytes)
// and creates the visible 640x480 popup "Skarvel test"; without a window, exit 20.
inline uint32_t create_game_window(uint32_t wndproc, uint32_t wndclass, uint32_t site) {
    constexpr uint32_t kPopupVisible = 0x90000000, kInstance = 0x400000;
    const uint32_t fields[10] = {0, wndproc, 0, 0, kInstance, 0, 0, 0, 0, testgame::kWindowClassNameVa};
    for (uint32_t i = 0; i < 10; ++i) st32(wndclass + 4 * i, fields[i]);
    call_api("USER32", "RegisterClassA", {wndclass}, site);
    const uint32_t hwnd = call_api("USER32", "CreateWindowExA",
                                   {0, testgame::kWindowClassNameVa, testgame::kWindowTitleVa, kPopupVisible, 0, 0,
                                    640, 480, 0, 0, kInstance, 0},
                                   site + 0x10);
    if (hwnd == 0) call_api("KERNEL32", "ExitProcess", {20}, site + 0x20);
    return hwnd;
}

// GetMessageA, TranslateMessage and DispatchMessageA until WM_QUIT, then ExitProcess with
// its code (`msg`: a MSG, 28 bytes).
inline void run_message_loop(uint32_t msg, uint32_t site) {
    while (call_api("USER32", "GetMessageA", {msg, 0, 0, 0}, site) != 0) {
        call_api("USER32", "TranslateMessage", {msg}, site + 0x10);
        call_api("USER32", "DispatchMessageA", {msg}, site + 0x20);
    }
    call_api("KERNEL32", "ExitProcess", {ld32(msg + 8)}, site + 0x30);
}

}  // namespace tg
