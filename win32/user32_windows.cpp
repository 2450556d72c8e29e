// Window records and classes: registration, creation and destruction with the messages
// Windows sends on those occasions, showing and activation, and the built-in default
// window procedure. Nothing is drawn; only the main window is tied to the host window.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/dialog.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"
#include "win32/host_window.h"
#include "win32/user32.h"

namespace w32 {

// Owns every record. Handles are given out in rising order, so walking the map is also walking in
// order of creation. A Window* stays good while other windows come and go, but not past the erase
// of its own entry.
std::map<uint32_t, std::unique_ptr<Window>> windows;
uint32_t main_window = 0;
uint32_t focus_hwnd = 0;
uint32_t active_hwnd = 0;
uint32_t capture_hwnd = 0;

namespace {

constexpr uint32_t kCwUseDefault = 0x80000000;
constexpr int32_t kCaptionRows = 19;
constexpr uint32_t kScClose = 0xF060;
constexpr uint32_t kSwpNoSize = 0x1, kSwpNoMove = 0x2;
// The creation block is a 48-byte CREATESTRUCTA (12 words) followed by the two words of the
// CBT_CREATEWNDA, 56 bytes in all.
constexpr uint32_t kCreationBlockSize = 56, kCbtCreateWnd = 48, kMinMaxInfoSize = 40;
// Offset of the flags in a WINDOWPOS, after six 4-byte fields.
constexpr uint32_t kWindowPosFlags = 24;

uint32_t next_hwnd = 0x10010;
uint16_t next_atom = 0xC000;
// Also the mark that the built-in classes exist: while it is 0 they have not been registered.
uint32_t default_proc_thunk = 0;
std::vector<WndClass> classes;

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Packs y into the high word and x into the low one. x is masked so that a negative value does not
// spill into y: (-1, 2) gives 0x0002FFFF.
uint32_t pack_point(int32_t x, int32_t y) {
    return static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFF);
}

uint32_t size_lparam(const Window& w) { return pack_point(w.client_width(), w.client_height()); }
uint32_t move_lparam(const Window& w) { return pack_point(w.rect.left, w.rect.top); }

// Entered as a guest stdcall function: the return address is at esp and the four arguments follow
// it. The stack pointer is saved first because the default procedure can send messages that run
// guest code; the final 20 bytes popped are the return address and 4 * 4 bytes of arguments.
void def_window_proc_thunk() {
    const uint32_t esp = R.esp;
    R.eax = def_window_proc(load32(esp + 4), load32(esp + 8), load32(esp + 12), load32(esp + 16));
    R.esp = esp + 20;
}

void ensure_builtin_classes() {
    if (default_proc_thunk != 0) return;
    default_proc_thunk = rt::register_thunk(&def_window_proc_thunk, "DefWindowProc(builtin)");
    const char* const names[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "SCROLLBAR", "#32770", "MDICLIENT"};
    for (const char* name : names) {
        WndClass c;
        c.name = name;
        c.wndproc = default_proc_thunk;
        // Dialogs have a procedure of their own and 30 extra bytes in each window, the size
        // Windows reserves for dialog data.
        if (c.name == "#32770") {
            c.wndproc = dialog_class_proc();
            c.wnd_extra = 30;
        }
        c.atom = next_atom++;
        classes.push_back(std::move(c));
    }
}

// Makes the record of a new window and logs it; 0 for an unknown class. Holds the
// strings it reads only until it returns, before any guest code runs.
uint32_t make_record(uint32_t ex_style, uint32_t class_arg, uint32_t name_va, uint32_t style, int32_t x,
                     int32_t y, int32_t width, int32_t height, uint32_t parent, uint32_t menu, uint32_t instance) {
    const WndClass* cls = find_class(class_arg);
    if (!cls) {
        rt::log("CreateWindowExA: unknown class %s\n", is_null(class_arg) ? "(atom)" : read_string(class_arg).c_str());
        return 0;
    }
    auto w = std::make_unique<Window>();
    w->hwnd = next_hwnd;
    next_hwnd += 4;
    w->wndproc = cls->wndproc;
    w->style = style;
    w->ex_style = ex_style;
    // The parent field serves a child's parent and another window's owner alike. The menu argument
    // is just as double: a child's id, otherwise a menu handle.
    w->parent = parent;
    (style & kWsChild ? w->id : w->menu) = menu;
    w->instance = instance;
    w->class_name = cls->name;
    w->extra.assign(cls->wnd_extra, 0);
    w->rect = {x, y, x + width, y + height};
    w->insets = frame_insets(style, ex_style);
    const uint32_t hwnd = w->hwnd;
    windows[hwnd] = std::move(w);
    // The first window without the child style becomes the main window. A later one can take the
    // role only once destroy_window has cleared it.
    if (!(style & kWsChild) && main_window == 0) main_window = hwnd;
    rt::log("CreateWindowExA(class \"%s\", \"%s\", style %08x ex %08x, %d,%d %dx%d) -> %08x\n", cls->name.c_str(),
            read_string(name_va).c_str(), style, ex_style, x, y, width, height, hwnd);
    return hwnd;
}

// The zeroed CREATESTRUCTA, followed by the CBT_CREATEWNDA that points at it.
uint32_t creation_block(uint32_t ex_style, uint32_t class_arg, uint32_t name_va, uint32_t style, int32_t x,
                        int32_t y, int32_t width, int32_t height, uint32_t parent, uint32_t menu, uint32_t instance,
                        uint32_t param) {
    const uint32_t block = rt::heap_alloc(kCreationBlockSize, true);
    // In the memory order of CREATESTRUCTA, which starts with the creation parameter; the name
    // lands at offset 36, where the default WM_NCCREATE reads it. The last two words are the
    // CBT_CREATEWNDA: the address of the structure in front of it and a zero insert-after handle.
    const uint32_t fields[] = {param,
                               instance,
                               menu,
                               parent,
                               static_cast<uint32_t>(height),
                               static_cast<uint32_t>(width),
                               static_cast<uint32_t>(y),
                               static_cast<uint32_t>(x),
                               style,
                               name_va,
                               class_arg,
                               ex_style,
                               block,
                               0};
    std::memcpy(guest_span(block, sizeof fields), fields, sizeof fields);
    return block;
}

}  // namespace

// Null for a handle that was never given out or whose window is gone. Any message may run guest
// code that destroys windows, so callers look the handle up again after sending one instead of
// keeping the pointer.
Window* window(uint32_t hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// Calls the window's procedure directly and returns its answer; a missing window answers 0, which
// callers cannot tell from a real 0.
uint32_t send_message(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
    const Window* w = window(hwnd);
    if (!w) return 0;
    return rt::guest_call_stdcall(w->wndproc, {hwnd, msg, wparam, lparam});
}

// The order of the tests matters, as a thick frame wins over a caption. The caption style is two
// bits: both together mean a title bar, either alone a thin border.
int32_t frame_border(uint32_t style, uint32_t ex_style) {
    if (style & kWsThickFrame) return 4;
    if ((style & kWsCaption) == kWsCaption) return 3;
    if ((style & kWsCaption) != 0 || (ex_style & kWsExDlgModalFrame)) return 1;
    return 0;
}

// Left, top, right and bottom thickness of the frame. With a thick frame and a caption that is 4,
// 4 + 19 = 23, 4 and 4.
Rect frame_insets(uint32_t style, uint32_t ex_style) {
    const int32_t b = frame_border(style, ex_style);
    return {b, b + ((style & kWsCaption) == kWsCaption ? kCaptionRows : 0), b, b};
}

// Adds up positions and frame insets from the window to its first ancestor without the child
// style, giving the client area's origin on the screen. A frameless child at 10,5 in a
// thick-framed, captioned window at 100,50 yields 10 + 100 + 4 = 114 and 5 + 50 + 23 = 78.
void client_offset(const Window& w, int32_t* x, int32_t* y) {
    // A parent chain made into a loop through GWL_HWNDPARENT would never end: the walk
    // stops at a window it has seen, and after 64 steps.
    constexpr int kMaxSteps = 64;
    uint32_t seen[kMaxSteps + 1];
    int steps = 0;
    seen[0] = w.hwnd;
    const Window* at = &w;
    int32_t sx = at->rect.left + at->insets.left, sy = at->rect.top + at->insets.top;
    while ((at->style & kWsChild) && steps < kMaxSteps) {
        const Window* parent = window(at->parent);
        // Entries 0 to steps are filled, hence the search end of steps + 1. A missing parent ends
        // the walk with the sum so far.
        if (!parent || std::find(seen, seen + steps + 1, parent->hwnd) != seen + steps + 1) break;
        seen[++steps] = parent->hwnd;
        at = parent;
        sx += at->rect.left + at->insets.left;
        sy += at->rect.top + at->insets.top;
    }
    *x = sx;
    *y = sy;
}

// When several windows share the id, the lowest handle wins. Without child_only, windows lacking
// the child style count too.
uint32_t find_child(uint32_t parent, uint32_t id, bool child_only) {
    for (const auto& [hwnd, w] : windows)
        if (w->parent == parent && w->id == id && (!child_only || (w->style & kWsChild))) return hwnd;
    return 0;
}

// Values up to 0xFFFF are atoms, anything higher is the address of a name, compared without regard
// to case. The result points into the class vector, so registering or unregistering a class can
// invalidate it.
const WndClass* find_class(uint32_t class_arg) {
    ensure_builtin_classes();
    if (class_arg <= 0xFFFF) {
        for (const WndClass& c : classes)
            if (c.atom == class_arg) return &c;
        return nullptr;
    }
    const std::string name = upper(read_string(class_arg));
    for (const WndClass& c : classes)
        if (upper(c.name) == name) return &c;
    return nullptr;
}

uint32_t default_window_proc_va() {
    ensure_builtin_classes();
    return default_proc_thunk;
}

// The record is in the window map before the first message, so the guest's hook and procedure can
// already use the handle. The order is the hook, WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE and then
// showing; a refusal at either creation message destroys the window and returns 0.
uint32_t create_window(uint32_t ex_style, uint32_t class_arg, uint32_t name_va, uint32_t style, int32_t x, int32_t y,
                       int32_t width, int32_t height, uint32_t parent, uint32_t menu, uint32_t instance,
                       uint32_t param) {
    // The default value in x replaces y as well, and in width replaces height as well; in y or
    // height alone it is not recognised.
    if (static_cast<uint32_t>(x) == kCwUseDefault) x = y = 0;
    if (static_cast<uint32_t>(width) == kCwUseDefault) width = 640, height = 480;
    const uint32_t hwnd =
        make_record(ex_style, class_arg, name_va, style, x, y, width, height, parent, menu, instance);
    if (hwnd == 0) return 0;
    const uint32_t block =
        creation_block(ex_style, class_arg, name_va, style, x, y, width, height, parent, menu, instance, param);

    if (const uint32_t hook = newest_cbt_hook()) rt::guest_call_stdcall(hook, {kHcbtCreateWnd, hwnd, block + kCbtCreateWnd});

    const uint32_t minmax = rt::heap_alloc(kMinMaxInfoSize, true);
    send_message(hwnd, kWmGetMinMaxInfo, 0, minmax);
    rt::heap_free(minmax);

    // Zero is a refusal, and the default procedure answers 1. Zero also comes back when the window
    // has already been destroyed, and destroy_window then does nothing.
    if (send_message(hwnd, kWmNcCreate, 0, block) == 0) {
        rt::log("  WM_NCCREATE refused\n");
        destroy_window(hwnd);
        rt::heap_free(block);
        return 0;
    }
    // Only -1 fails WM_CREATE. The lookup skips the message if the window was destroyed while
    // handling WM_NCCREATE.
    if (window(hwnd) && send_message(hwnd, kWmCreate, 0, block) == 0xFFFFFFFF) {
        rt::log("  WM_CREATE failed\n");
        destroy_window(hwnd);
        rt::heap_free(block);
        return 0;
    }
    rt::heap_free(block);
    // show_window does nothing when the visible state would not change, so the bit is cleared
    // first; otherwise a window created visible would get no show, activation, size or move
    // messages.
    if (Window* w = window(hwnd); w && (style & kWsVisible)) {
        w->style &= ~kWsVisible;
        show_window(hwnd, 1);
    }
    return hwnd;
}

// The record stays in the map until the end so that every message can still reach the procedure.
// Children and owned windows go after this window's WM_DESTROY and before its WM_NCDESTROY. The
// destroying flag turns a nested call, such as one from a WM_DESTROY handler, into a no-op.
void destroy_window(uint32_t hwnd) {
    Window* w = window(hwnd);
    if (!w || w->destroying) return;
    w->destroying = true;

    // Children and owned windows, listed before any message: the list lives in a guest
    // block, since the procedures called below may long-jump out of this frame.
    uint32_t count = 0;
    for (const auto& [h, other] : windows) count += other->parent == hwnd;
    const uint32_t list = count ? rt::heap_alloc(4 * count, false) : 0;
    uint32_t at = 0;
    for (const auto& [h, other] : windows)
        if (other->parent == hwnd) store32(list + 4 * at++, h);

    send_message(hwnd, kWmDestroy, 0, 0);
    // A listed window may already have been destroyed by a handler; its call then returns at once.
    for (uint32_t i = 0; i < count; ++i) destroy_window(load32(list + 4 * i));
    if (list) rt::heap_free(list);
    send_message(hwnd, kWmNcDestroy, 0, 0);

    // Cleared only after the last message, so handlers still see the old focus, activation and
    // capture. Without this the globals would keep naming a window that no longer exists.
    if (focus_hwnd == hwnd) focus_hwnd = 0;
    if (active_hwnd == hwnd) active_hwnd = 0;
    if (capture_hwnd == hwnd) capture_hwnd = 0;
    if (hwnd == main_window) {
        main_window = 0;
        host_window_destroyed();
    }
    kill_window_timers(hwnd);
    windows.erase(hwnd);
}

// Returns the earlier visibility as 1 or 0, not success. Every nonzero command counts as showing,
// and a request for the current state sends nothing.
uint32_t show_window(uint32_t hwnd, uint32_t command) {
    const Window* w = window(hwnd);
    if (!w) return 0;
    const uint32_t shown = command != 0;
    const uint32_t old = (w->style & kWsVisible) ? 1 : 0;
    if (shown == old) return old;
    send_message(hwnd, kWmShowWindow, shown, 0);
    // The WM_SHOWWINDOW handler may have destroyed the window, so the earlier pointer cannot be
    // used.
    Window* again = window(hwnd);
    if (!again) return old;
    if (!shown) {
        again->style &= ~kWsVisible;
        return old;
    }
    again->style |= kWsVisible;
    // Child windows stop here: activation and the first size and move messages are for the others.
    if (again->style & kWsChild) return old;
    if (hwnd == main_window) host_window_shown(again);
    activate(hwnd);
    if (const Window* sized = window(hwnd)) send_message(hwnd, kWmSize, 0, size_lparam(*sized));
    if (const Window* moved = window(hwnd)) send_message(hwnd, kWmMove, 0, move_lparam(*moved));
    return old;
}

// The active handle is stored before any message goes out, so a handler that activates the same
// window again returns at once. WM_ACTIVATEAPP is sent only when no window was active before.
void activate(uint32_t hwnd) {
    if (hwnd == active_hwnd) return;
    const uint32_t previous = active_hwnd;
    active_hwnd = hwnd;
    if (previous == 0) send_message(hwnd, kWmActivateApp, 1, 1);
    send_message(hwnd, kWmNcActivate, 1, 0);
    send_message(hwnd, kWmActivate, 1, previous);
    // Tested after WM_ACTIVATE, whose default handling may already have moved the focus here; in
    // that case no WM_SETFOCUS follows.
    if (hwnd != focus_hwnd) {
        const uint32_t old = focus_hwnd;
        focus_hwnd = hwnd;
        send_message(hwnd, kWmSetFocus, old, 0);
    }
}

// Reached through the thunk by classes without a procedure of their own. The window may be
// missing, so the cases that use its record check for null first.
uint32_t def_window_proc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
    Window* w = window(hwnd);
    switch (msg) {
    case kWmActivate:
        // The low word is the activation state, 0 meaning deactivated; the high word carries the
        // minimized flag and is masked off.
        if ((wparam & 0xFFFF) != 0 && w) focus_hwnd = hwnd;
        return 0;
    case kWmSetText:
        if (w) w->text = read_string(lparam);
        return 1;
    case kWmGetText:
        if (!w || is_null(lparam)) return 0;
        rt::check_guest_range(lparam, wparam);  // the buffer size is the guest's
        return rt::write_cstr(lparam, w->text, wparam);
    case kWmGetTextLength:
        return w ? static_cast<uint32_t>(w->text.size()) : 0;
    case kWmClose:
        destroy_window(hwnd);
        return 0;
    case kWmQueryEndSession:
    case kWmEraseBkgnd:
    case kWmMouseActivate:
    case kWmNcHitTest:
        return 1;
    case kWmWindowPosChanged: {
        if (!w || is_null(lparam)) return 0;
        const uint32_t flags = load32(lparam + kWindowPosFlags);
        // The flags say what did not change, so a clear bit sends the message. The WM_MOVE handler
        // may destroy the window, hence the new lookup before WM_SIZE.
        if (!(flags & kSwpNoMove)) send_message(hwnd, kWmMove, 0, move_lparam(*w));
        if (!(flags & kSwpNoSize))
            if (const Window* sized = window(hwnd)) send_message(hwnd, kWmSize, 0, size_lparam(*sized));
        return 0;
    }
    case kWmNcCreate:
        if (!is_null(lparam) && w) w->text = read_string(load32(lparam + 36));
        return 1;
    case kWmSysCommand:
        // Windows keeps the low four bits of the command for itself, so 0xF063 also counts as
        // close. WM_CLOSE goes to the window's own procedure, which may decline to be destroyed.
        if ((wparam & 0xFFF0) == kScClose) send_message(hwnd, kWmClose, 0, 0);
        return 0;
    default:
        return 0;
    }
}

}  // namespace w32

using namespace w32;

SKARVEL_SHIM(USER32, RegisterClassA, 1) {
    ensure_builtin_classes();
    if (is_null(f.arg(0))) return f.ret(0);
    // A WNDCLASSA is ten 4-byte fields, copied out before further guest memory is read.
    const uint8_t* wc = guest_span(f.arg(0), 40);
    uint32_t field[10];
    std::memcpy(field, wc, sizeof field);
    const uint32_t menu_name = field[8], class_name = field[9];
    // A name already taken, in any case and including the built-in ones, fails with 0, so a name
    // lookup has at most one match.
    if (find_class(class_name)) return f.ret(0);
    WndClass c;
    c.style = field[0];
    c.wndproc = field[1];
    c.cls_extra = field[2];
    c.wnd_extra = field[3];
    c.instance = field[4];
    c.icon = field[5];
    c.cursor = field[6];
    c.background = field[7];
    c.menu_name = read_string(menu_name);
    c.name = read_string(class_name);
    c.atom = next_atom++;
    rt::log("RegisterClassA(\"%s\", wndproc 0x%08x)\n", c.name.c_str(), c.wndproc);
    classes.push_back(std::move(c));
    // The class has been moved into the vector, so its atom is read from there.
    f.ret(classes.back().atom);
}

SKARVEL_SHIM(USER32, GetClassInfoA, 3) {
    const WndClass* c = find_class(f.arg(1));
    if (!c) return f.ret(0);
    if (!is_null(f.arg(2))) {
        // The menu name is reported as 0, and the class name is the caller's own argument, be it
        // an address or an atom.
        const uint32_t field[10] = {c->style,    c->wndproc, c->cls_extra, c->wnd_extra, c->instance,
                                    c->icon,     c->cursor,  c->background, 0,            f.arg(1)};
        std::memcpy(guest_span(f.arg(2), sizeof field), field, sizeof field);
    }
    f.ret(c->atom);
}

// Existing windows keep working, since each record holds the procedure it got at creation.
SKARVEL_SHIM(USER32, UnregisterClassA, 2) {
    ensure_builtin_classes();
    const uint32_t class_arg = f.arg(0);
    if (class_arg <= 0xFFFF) {
        std::erase_if(classes, [&](const WndClass& c) { return c.atom == class_arg; });
    } else {
        const std::string name = upper(read_string(class_arg));
        std::erase_if(classes, [&](const WndClass& c) { return upper(c.name) == name; });
    }
    f.ret(1);
}

SKARVEL_SHIM(USER32, GetClassNameA, 3) {
    const Window* w = window(f.arg(0));
    if (!w || is_null(f.arg(1))) return f.ret(0);
    rt::check_guest_range(f.arg(1), f.arg(2));  // the buffer size is the guest's
    f.ret(rt::write_cstr(f.arg(1), w->class_name, f.arg(2)));
}

SKARVEL_SHIM_RUNS_GUEST(USER32, CreateWindowExA, 12) {
    return create_window(f.arg(0), f.arg(1), f.arg(2), f.arg(3), static_cast<int32_t>(f.arg(4)),
                         static_cast<int32_t>(f.arg(5)), static_cast<int32_t>(f.arg(6)),
                         static_cast<int32_t>(f.arg(7)), f.arg(8), f.arg(9), f.arg(10), f.arg(11));
}

SKARVEL_SHIM_RUNS_GUEST(USER32, DestroyWindow, 1) {
    // destroy_window reports nothing, so an unknown handle is caught here to return 0.
    if (!window(f.arg(0))) return 0;
    destroy_window(f.arg(0));
    return 1;
}

SKARVEL_SHIM(USER32, IsWindow, 1) { f.ret(window(f.arg(0)) ? 1 : 0); }

SKARVEL_SHIM(USER32, IsWindowVisible, 1) {
    const Window* w = window(f.arg(0));
    f.ret(w && (w->style & kWsVisible) ? 1 : 0);
}

SKARVEL_SHIM(USER32, IsWindowEnabled, 1) {
    const Window* w = window(f.arg(0));
    f.ret(w && !(w->style & kWsDisabled) ? 1 : 0);
}

// Returns whether the window was disabled before, read ahead of the change. WM_ENABLE is sent
// after the style is updated, even if the state stayed the same.
SKARVEL_SHIM_RUNS_GUEST(USER32, EnableWindow, 2) {
    const uint32_t hwnd = f.arg(0), enable = f.arg(1) != 0;
    Window* w = window(hwnd);
    if (!w) return 0;
    const uint32_t was_disabled = (w->style & kWsDisabled) ? 1 : 0;
    if (enable) {
        w->style &= ~kWsDisabled;
    } else {
        w->style |= kWsDisabled;
    }
    send_message(hwnd, kWmEnable, enable, 0);
    return was_disabled;
}

SKARVEL_SHIM_RUNS_GUEST(USER32, ShowWindow, 2) { return show_window(f.arg(0), f.arg(1)); }

// No WM_PAINT is ever sent: nothing is drawn.
SKARVEL_SHIM(USER32, UpdateWindow, 1) { f.ret(window(f.arg(0)) ? 1 : 0); }

SKARVEL_SHIM(USER32, ValidateRect, 2) { f.ret(1); }
