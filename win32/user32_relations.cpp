// Parents, children, owners and dialog items, found by walking the window table in
// handle order.
#include "runtime/dispatch.h"
#include "win32/user32.h"

namespace {

using namespace w32;

constexpr uint32_t kGwHwndNext = 2, kGwOwner = 4, kGwChild = 5;

bool is_child(const Window& w) { return (w.style & kWsChild) != 0; }

// The window map is ordered by handle, so this returns the lowest matching handle, or 0 for none.
// The match is a plain function pointer, so a lambda given here can capture nothing and gets the
// reference window as its second argument.
uint32_t first_window(bool (*match)(const Window&, const Window*), const Window* of) {
    for (const auto& [hwnd, w] : windows)
        if (match(*w, of)) return hwnd;
    return 0;
}

}  // namespace

SKARVEL_SHIM(USER32, GetParent, 1) {
    const Window* w = window(f.arg(0));
    f.ret(w && is_child(*w) ? w->parent : 0);
}

SKARVEL_SHIM(USER32, GetWindow, 2) {
    const Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    switch (f.arg(1)) {
    case kGwChild:
        return f.ret(first_window([](const Window& c, const Window* of) { return c.parent == of->hwnd && is_child(c); }, w));
    case kGwOwner:
        return f.ret(w->parent);
    case kGwHwndNext:
        // The next sibling is the lowest handle above this one with the same parent and the same
        // child style. Siblings 0x10010, 0x10018 and 0x10020 are therefore visited in that order,
        // and the last yields 0.
        return f.ret(first_window(
            [](const Window& c, const Window* of) {
                return c.hwnd > of->hwnd && c.parent == of->parent && is_child(c) == is_child(*of);
            },
            w));
    default:
        return f.ret(0);
    }
}

// The handle is not looked up: 0 asks for the first top-level window.
SKARVEL_SHIM(USER32, GetTopWindow, 1) {
    const uint32_t parent = f.arg(0);
    for (const auto& [hwnd, w] : windows) {
        // The conditional binds last: a nonzero parent selects its child windows, while 0 selects
        // the windows without the child style, owned ones included.
        if (parent != 0 ? w->parent == parent && is_child(*w) : !is_child(*w)) return f.ret(hwnd);
    }
    f.ret(0);
}

SKARVEL_SHIM(USER32, GetLastActivePopup, 1) { f.ret(f.arg(0)); }

SKARVEL_SHIM(USER32, GetDlgItem, 2) { f.ret(find_child(f.arg(0), f.arg(1), true)); }

SKARVEL_SHIM(USER32, GetDlgCtrlID, 1) {
    const Window* w = window(f.arg(0));
    f.ret(w ? w->id : 0);
}

// There is no dialog keyboard navigation.
SKARVEL_SHIM(USER32, GetNextDlgTabItem, 3) { f.ret(0); }
