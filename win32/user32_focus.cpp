// The keyboard focus, the active (foreground) window, the mouse capture and the cursor
// handle. The capture decides where the host event pump sends mouse messages; the
// cursor handle is bookkeeping only.
#include <cstring>

#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"
#include "win32/user32.h"

namespace {

uint32_t cursor_handle = 0;

}  // namespace

using namespace w32;

SKARVEL_SHIM(USER32, GetFocus, 0) { f.ret(focus_hwnd); }

// The handle is not looked up; 0 removes the focus.
SKARVEL_SHIM_RUNS_GUEST(USER32, SetFocus, 1) {
    const uint32_t hwnd = f.arg(0), old = focus_hwnd;
    if (hwnd == old) return old;
    if (old != 0) send_message(old, kWmKillFocus, hwnd, 0);
    focus_hwnd = hwnd;
    if (hwnd != 0) send_message(hwnd, kWmSetFocus, old, 0);
    return old;
}

SKARVEL_SHIM(USER32, GetActiveWindow, 0) { f.ret(active_hwnd); }

SKARVEL_SHIM_RUNS_GUEST(USER32, SetActiveWindow, 1) {
    const uint32_t previous = active_hwnd;
    activate(f.arg(0));
    return previous;
}

SKARVEL_SHIM(USER32, GetForegroundWindow, 0) { f.ret(active_hwnd); }

SKARVEL_SHIM_RUNS_GUEST(USER32, SetForegroundWindow, 1) {
    activate(f.arg(0));
    return 1;
}

SKARVEL_SHIM(USER32, GetCapture, 0) { f.ret(capture_hwnd); }

SKARVEL_SHIM(USER32, SetCapture, 1) {
    const uint32_t previous = capture_hwnd;
    capture_hwnd = f.arg(0);
    f.ret(previous);
}

SKARVEL_SHIM(USER32, ReleaseCapture, 0) {
    capture_hwnd = 0;
    f.ret(1);
}

SKARVEL_SHIM(USER32, GetCursorPos, 1) {
    if (!is_null(f.arg(0))) {
        const int32_t p[2] = {cursor_x, cursor_y};
        std::memcpy(guest_span(f.arg(0), sizeof p), p, sizeof p);
    }
    f.ret(1);
}

SKARVEL_SHIM(USER32, GetCursor, 0) { f.ret(cursor_handle); }

SKARVEL_SHIM(USER32, SetCursor, 1) {
    const uint32_t previous = cursor_handle;
    cursor_handle = f.arg(0);
    f.ret(previous);
}
