// Window, dialog, hook and timer procedures for the USER32 tests: host functions that
// guest calls reach through thunks. Each records its call and answers from a script (a
// window procedure without one passes everything to the default window procedure), then
// pops its arguments as a stdcall function does. Tests compare whole sequences.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "win32/user32.h"

namespace wintest {

using testsupport::call_shim;
using testsupport::guest_dword;

enum Proc : uint32_t { kWindowProc, kDialogProc, kHookProc, kTimerProc, kProcCount };

// One call: a hook's (code, wParam, lParam) stand in hwnd, msg and wparam.
struct Call {
    Proc proc;
    uint32_t hwnd, msg, wparam, lparam;
    bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
    static const char* const names[] = {"wnd", "dlg", "hook", "timer"};
    return os << "\n  " << names[c.proc] << "(" << std::hex << c.hwnd << ", " << c.msg << ", " << c.wparam << ", "
              << c.lparam << ")" << std::dec;
}

// Stands for "some guest address" in an expected call: a block the emulation made.
constexpr uint32_t kAnyAddress = 0xA0A0A0A0;

inline std::vector<Call> calls;
using Answer = std::function<uint32_t(const Call&)>;
inline Answer answers[kProcCount];

template <Proc P, uint32_t kArgs>
void recording_proc() {
    const uint32_t esp = R.esp;
    const Call c{P, guest_dword(esp + 4), guest_dword(esp + 8), guest_dword(esp + 12),
                 kArgs > 3 ? guest_dword(esp + 16) : 0};
    calls.push_back(c);
    uint32_t eax = 0;
    if (answers[P]) {
        eax = answers[P](c);
    } else if (P == kWindowProc) {
        eax = w32::def_window_proc(c.hwnd, c.msg, c.wparam, c.lparam);
    }
    R.eax = eax;
    R.esp = esp + 4 + 4 * kArgs;
}

inline uint32_t proc_va(Proc p) {
    static const uint32_t vas[kProcCount] = {
        rt::register_thunk(&recording_proc<kWindowProc, 4>, "test window procedure"),
        rt::register_thunk(&recording_proc<kDialogProc, 4>, "test dialog procedure"),
        rt::register_thunk(&recording_proc<kHookProc, 3>, "test hook procedure"),
        rt::register_thunk(&recording_proc<kTimerProc, 4>, "test timer procedure"),
    };
    return vas[p];
}

// A window procedure that handles WM_ACTIVATE itself and passes the rest on: the default
// procedure would take the focus on WM_ACTIVATE, so activation would send no WM_SETFOCUS.
inline uint32_t activates_by_itself(const Call& c) {
    return c.msg == w32::kWmActivate ? 0 : w32::def_window_proc(c.hwnd, c.msg, c.wparam, c.lparam);
}

inline Call wnd(uint32_t hwnd, uint32_t msg, uint32_t wparam = 0, uint32_t lparam = 0) {
    return {kWindowProc, hwnd, msg, wparam, lparam};
}

// The calls so far, forgotten.
inline std::vector<Call> take_calls() {
    std::vector<Call> taken;
    taken.swap(calls);
    return taken;
}

// Compares a whole sequence; kAnyAddress in an expected wparam or lparam matches any
// address.
inline void expect_calls(const std::vector<Call>& actual, std::vector<Call> expected) {
    ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
    for (size_t i = 0; i < actual.size(); ++i) {
        if (expected[i].wparam == kAnyAddress && actual[i].wparam >= 0x10000) expected[i].wparam = actual[i].wparam;
        if (expected[i].lparam == kAnyAddress && actual[i].lparam >= 0x10000) expected[i].lparam = actual[i].lparam;
    }
    EXPECT_EQ(actual, expected);
}

inline uint32_t text(const std::string& s) { return rt::alloc_cstr(s); }

constexpr uint32_t kOverlappedWindow = 0x00CF0000;  // caption, system menu, thick frame, boxes

// A fresh process's window state, the test class "TestClass" (atom 0xC008) with the
// recording window procedure, and helpers to make windows.
class WindowTest : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        calls.clear();
        for (Answer& a : answers) a = nullptr;
        if (!w32::find_class(text("TestClass"))) register_class("TestClass");
    }

    static uint32_t register_class(const char* name, uint32_t wnd_extra = 0) {
        const uint32_t wc = rt::heap_alloc(40, true);
        const uint32_t fields[10] = {0, proc_va(kWindowProc), 0, wnd_extra, 0x400000, 0, 0, 0, 0, text(name)};
        std::memcpy(M + wc, fields, sizeof fields);
        return call_shim("imp_USER32_RegisterClassA", {wc});
    }

    static uint32_t create(uint32_t style, int32_t x = 0, int32_t y = 0, int32_t w = 640, int32_t h = 480,
                           uint32_t parent = 0, uint32_t menu = 0, const char* cls = "TestClass",
                           const char* title = "", uint32_t ex_style = 0) {
        return call_shim("imp_USER32_CreateWindowExA",
                         {ex_style, text(cls), text(title), style, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                          static_cast<uint32_t>(w), static_cast<uint32_t>(h), parent, menu, 0x400000, 0});
    }

    // A hidden top-level window that takes the main window's place, so that windows made
    // after it show without a host window.
    static uint32_t hidden_main() { return create(0); }
};

// SDL video for the tests that show a main window, or the reason it is missing.
inline std::string display_problem() {
    static const std::string problem = [] {
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) return std::string("no display: ") + SDL_GetError();
        return std::string();
    }();
    return problem;
}

#define WINTEST_REQUIRE_DISPLAY()                                       \
    do {                                                                \
        const std::string problem_ = wintest::display_problem();        \
        if (!problem_.empty()) GTEST_SKIP() << problem_;                \
    } while (0)

}  // namespace wintest
