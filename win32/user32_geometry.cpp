// Window and client rectangles, moving and sizing, and points mapped between windows and
// the screen: bookkeeping in the guest's virtual screen. Only the main window's new size
// reaches the host, as a notice.
#include <cstring>

#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"
#include "win32/host_window.h"
#include "win32/user32.h"

namespace {

using namespace w32;

constexpr uint32_t kSwpNoSize = 0x1, kSwpNoMove = 0x2, kSwpShowWindow = 0x40, kSwpHideWindow = 0x80;
constexpr uint32_t kWindowPosSize = 28;
constexpr int32_t kMenuRows = 19;

void store_rect(uint32_t va, const Rect& r) {
    const int32_t v[4] = {r.left, r.top, r.right, r.bottom};
    std::memcpy(guest_span(va, sizeof v), v, sizeof v);
}

Rect load_rect(uint32_t va) {
    int32_t v[4];
    std::memcpy(v, guest_span(va, sizeof v), sizeof v);
    return {v[0], v[1], v[2], v[3]};
}

// Adds (dx, dy) to `count` guest POINTs.
void shift_points(uint32_t points, uint32_t count, int32_t dx, int32_t dy) {
    if (count == 0) return;
    // A guest-chosen count: the whole array must lie in the space before it is touched.
    const uint64_t bytes = uint64_t{count} * 8;
    rt::check_guest_range(points, bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes));
    for (uint32_t i = 0; i < count; ++i) {
        int32_t p[2];
        uint8_t* at = M + points + 8 * i;
        std::memcpy(p, at, 8);
        p[0] += dx;
        p[1] += dy;
        std::memcpy(at, p, 8);
    }
}

// The client origin of a window, (0, 0) for 0 or a handle without a record.
void offset_of(uint32_t hwnd, int32_t* x, int32_t* y) {
    *x = *y = 0;
    if (const Window* w = window(hwnd)) client_offset(*w, x, y);
}

}  // namespace

SKARVEL_SHIM(USER32, GetWindowRect, 2) {
    const Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    Rect r = w->rect;
    if (w->style & kWsChild) {
        // Shifted by the screen position of the parent's client area.
        int32_t ox = 0, oy = 0;
        client_offset(*w, &ox, &oy);
        const int32_t dx = ox - (w->rect.left + w->insets.left), dy = oy - (w->rect.top + w->insets.top);
        r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
    if (!is_null(f.arg(1))) store_rect(f.arg(1), r);
    f.ret(1);
}

SKARVEL_SHIM(USER32, GetClientRect, 2) {
    const Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    if (!is_null(f.arg(1))) store_rect(f.arg(1), {0, 0, w->client_width(), w->client_height()});
    f.ret(1);
}

SKARVEL_SHIM(USER32, AdjustWindowRectEx, 4) {
    const uint32_t style = f.arg(1);
    if (is_null(f.arg(0))) return f.ret(1);
    Rect r = load_rect(f.arg(0));
    const int32_t b = frame_border(style, f.arg(3));
    r.left -= b;
    r.top -= b + ((style & kWsCaption) == kWsCaption ? kMenuRows : 0) + (f.arg(2) != 0 ? kMenuRows : 0);
    r.right += b;
    r.bottom += b;
    store_rect(f.arg(0), r);
    f.ret(1);
}

// The insert-after handle and the z-order, activation, frame and redraw flags have no
// effect; WM_MOVE and WM_SIZE come only from the default procedure's answer to
// WM_WINDOWPOSCHANGED.
SKARVEL_SHIM_RUNS_GUEST(USER32, SetWindowPos, 7) {
    const uint32_t hwnd = f.arg(0), flags = f.arg(6);
    const int32_t x = static_cast<int32_t>(f.arg(2)), y = static_cast<int32_t>(f.arg(3));
    const int32_t cx = static_cast<int32_t>(f.arg(4)), cy = static_cast<int32_t>(f.arg(5));
    if (!window(hwnd)) return 0;
    const uint32_t pos = rt::heap_alloc(kWindowPosSize, true);
    const uint32_t fields[7] = {hwnd, f.arg(1), f.arg(2), f.arg(3), f.arg(4), f.arg(5), flags};
    std::memcpy(guest_span(pos, sizeof fields), fields, sizeof fields);
    send_message(hwnd, kWmWindowPosChanging, 0, pos);

    if (Window* w = window(hwnd)) {
        if (!(flags & kSwpNoMove)) {
            w->rect.right += x - w->rect.left;
            w->rect.bottom += y - w->rect.top;
            w->rect.left = x;
            w->rect.top = y;
        }
        if (!(flags & kSwpNoSize)) {
            w->rect.right = w->rect.left + cx;
            w->rect.bottom = w->rect.top + cy;
            if (hwnd == main_window) host_window_resized(w);
        }
        if (flags & kSwpShowWindow) show_window(hwnd, 1);
        if (flags & kSwpHideWindow) show_window(hwnd, 0);
        if (window(hwnd)) send_message(hwnd, kWmWindowPosChanged, 0, pos);
    }
    rt::heap_free(pos);
    return 1;
}

SKARVEL_SHIM(USER32, ClientToScreen, 2) {
    const Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    int32_t ox = 0, oy = 0;
    client_offset(*w, &ox, &oy);
    if (!is_null(f.arg(1))) shift_points(f.arg(1), 1, ox, oy);
    f.ret(1);
}

SKARVEL_SHIM(USER32, ScreenToClient, 2) {
    const Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    int32_t ox = 0, oy = 0;
    client_offset(*w, &ox, &oy);
    if (!is_null(f.arg(1))) shift_points(f.arg(1), 1, -ox, -oy);
    f.ret(1);
}

SKARVEL_SHIM(USER32, MapWindowPoints, 4) {
    int32_t fx, fy, tx, ty;
    offset_of(f.arg(0), &fx, &fy);
    offset_of(f.arg(1), &tx, &ty);
    const int32_t dx = fx - tx, dy = fy - ty;
    if (!is_null(f.arg(2))) shift_points(f.arg(2), f.arg(3), dx, dy);
    f.ret(static_cast<uint32_t>(dy) << 16 | (static_cast<uint32_t>(dx) & 0xFFFF));
}

SKARVEL_SHIM(USER32, SetRect, 5) {
    if (!is_null(f.arg(0))) {
        store_rect(f.arg(0), {static_cast<int32_t>(f.arg(1)), static_cast<int32_t>(f.arg(2)),
                              static_cast<int32_t>(f.arg(3)), static_cast<int32_t>(f.arg(4))});
    }
    f.ret(1);
}

// The POINT comes by value: x, then y.
SKARVEL_SHIM(USER32, PtInRect, 3) {
    if (is_null(f.arg(0))) return f.ret(0);
    const Rect r = load_rect(f.arg(0));
    const int32_t x = static_cast<int32_t>(f.arg(1)), y = static_cast<int32_t>(f.arg(2));
    f.ret(r.left <= x && x < r.right && r.top <= y && y < r.bottom ? 1 : 0);
}

// Whatever the point, the main window is under it.
SKARVEL_SHIM(USER32, WindowFromPoint, 2) { f.ret(main_window); }
