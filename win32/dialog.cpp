// Modeless dialogs from in-memory DLGTEMPLATEs: the dialog window and its controls are
// ordinary guest windows, nothing is drawn. Also the default procedure of the built-in
// dialog class, which hands messages to the game's dialog procedure first.
#include "win32/dialog.h"

#include <cstring>
#include <string>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"
#include "win32/user32.h"

namespace w32 {
namespace {

constexpr uint32_t kDlgTemplateEx = 0xFFFF0001;  // version 1 and the 0xFFFF signature
constexpr uint32_t kDsSetFont = 0x40;
constexpr uint32_t kOrdinalMark = 0xFFFF;
constexpr uint32_t kDwlMsgResult = 0, kDwlDlgProc = 4;
constexpr size_t kDialogExtra = 30;
constexpr int32_t kCaptionHeight = 25;

uint16_t load16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, guest_span(va, 2), 2);
    return v;
}
int32_t load_i16(uint32_t va) { return static_cast<int16_t>(load16(va)); }

// Dialog units to pixels, for a base unit of 6 by 13 pixels (truncating toward zero).
int32_t dlu_x(int32_t v) { return v * 6 / 4; }
int32_t dlu_y(int32_t v) { return v * 13 / 8; }

// One sz_Or_Ord field at *pos: an ordinal (below 0x10000) after a 0xFFFF unit, else the
// guest address where the 16-bit string begins, its low bytes in *str.
uint32_t sz_or_ord(uint32_t* pos, std::string* str) {
    const uint32_t start = *pos;
    str->clear();
    if (load16(start) == kOrdinalMark) {
        *pos = start + 4;
        return load16(start + 2);
    }
    // A string that never ends stops where a guest string stops.
    uint32_t at = start;
    for (uint16_t unit; str->size() < kMaxGuestString && (unit = load16(at)) != 0; at += 2)
        str->push_back(static_cast<char>(unit & 0xFF));
    *pos = at + 2;
    return start;
}

bool is_ordinal(uint32_t field) { return field <= 0xFFFF; }

// What creation needs of a template part: its box in pixels, and its strings already in
// the guest heap, so that nothing destructible is held while guest code runs.
struct Part {
    uint32_t style, ex_style;
    int32_t x, y, cx, cy;
    uint32_t id;
    uint32_t class_va, text_va;
};

// The styles at `at` and the box of four 16-bit dialog units at `box`.
Part read_frame(uint32_t at, uint32_t box) {
    Part p{};
    p.style = load32(at);
    p.ex_style = load32(at + 4);
    p.x = dlu_x(load_i16(box));
    p.y = dlu_y(load_i16(box + 2));
    p.cx = dlu_x(load_i16(box + 4));
    p.cy = dlu_y(load_i16(box + 6));
    return p;
}

Part read_dialog(uint32_t tmpl, uint32_t* items) {
    Part d = read_frame(tmpl, tmpl + 10);
    uint32_t pos = tmpl + 18;
    std::string menu, cls, title, font;
    sz_or_ord(&pos, &menu);
    const uint32_t class_field = sz_or_ord(&pos, &cls);
    sz_or_ord(&pos, &title);
    if (d.style & kDsSetFont) {
        pos += 2;  // the point size
        sz_or_ord(&pos, &font);
    }
    d.class_va = rt::alloc_cstr(!is_ordinal(class_field) && !cls.empty() ? cls : "#32770");
    d.text_va = rt::alloc_cstr(title);
    *items = pos;
    return d;
}

Part read_item(uint32_t* pos) {
    static const char* const kOrdinalClasses[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    uint32_t at = (*pos + 3) & ~3u;
    Part item = read_frame(at, at + 8);
    item.id = load16(at + 16);
    at += 18;
    std::string cls, text;
    const uint32_t class_field = sz_or_ord(&at, &cls);
    const uint32_t text_field = sz_or_ord(&at, &text);
    at += 2 + load16(at);  // creation data
    *pos = at;
    if (is_ordinal(class_field)) {
        const bool named = class_field >= 0x80 && class_field <= 0x85;
        cls = named ? kOrdinalClasses[class_field - 0x80] : "STATIC";
    }
    item.class_va = rt::alloc_cstr(cls);
    item.text_va = is_ordinal(text_field) ? 0 : rt::alloc_cstr(text);
    return item;
}

uint32_t first_child(uint32_t dialog) {
    for (const auto& [hwnd, w] : windows)
        if (w->parent == dialog) return hwnd;
    return 0;
}

uint32_t extra_dword(const Window& w, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, w.extra.data() + offset, 4);
    return v;
}

uint32_t def_dlg_proc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
    const Window* w = window(hwnd);
    const uint32_t dlgproc = w && w->extra.size() >= 12 ? extra_dword(*w, kDwlDlgProc) : 0;
    if (dlgproc != 0 && rt::guest_call_stdcall(dlgproc, {hwnd, msg, wparam, lparam}) != 0) {
        if (msg == kWmInitDialog) return 1;
        const Window* again = window(hwnd);
        return again && again->extra.size() >= 4 ? extra_dword(*again, kDwlMsgResult) : 0;
    }
    // A dialog is not destroyed by WM_CLOSE.
    if (msg == kWmClose) return 0;
    return rt::guest_call_stdcall(default_window_proc_va(), {hwnd, msg, wparam, lparam});
}

void def_dlg_proc_thunk() {
    const uint32_t esp = R.esp;
    R.eax = def_dlg_proc(load32(esp + 4), load32(esp + 8), load32(esp + 12), load32(esp + 16));
    R.esp = esp + 20;
}

}  // namespace

uint32_t dialog_class_proc() {
    static const uint32_t va = rt::register_thunk(&def_dlg_proc_thunk, "DefDlgProc(builtin)");
    return va;
}

uint32_t create_dialog_indirect(uint32_t hinstance, uint32_t tmpl, uint32_t parent, uint32_t dlgproc, uint32_t param) {
    if (is_null(tmpl)) return 0;
    if (load32(tmpl) == kDlgTemplateEx) rt::fatal("DLGTEMPLATEEX not supported (template 0x%08x)", tmpl);
    const uint32_t count = load16(tmpl + 8);
    uint32_t pos = 0;
    const Part d = read_dialog(tmpl, &pos);
    const uint32_t hwnd = create_window(d.ex_style, d.class_va, d.text_va, d.style & ~kWsVisible, d.x, d.y, d.cx,
                                        d.cy + kCaptionHeight, parent, 0, hinstance, param);
    if (hwnd == 0) return 0;
    if (Window* w = window(hwnd)) {
        if (w->extra.size() < kDialogExtra) w->extra.resize(kDialogExtra, 0);
        std::memcpy(w->extra.data() + kDwlDlgProc, &dlgproc, 4);
    }
    rt::log("CreateDialogIndirectParamA: \"%s\" hwnd %08x, %u controls\n", read_string(d.text_va).c_str(), hwnd,
            count);

    for (uint32_t i = 0; i < count; ++i) {
        const Part item = read_item(&pos);
        create_window(item.ex_style, item.class_va, item.text_va, item.style | kWsChild, item.x, item.y, item.cx,
                      item.cy, hwnd, item.id, hinstance, 0);
    }
    send_message(hwnd, kWmInitDialog, first_child(hwnd), param);
    if ((d.style & kWsVisible) && window(hwnd)) show_window(hwnd, 1);
    return hwnd;
}

}  // namespace w32

using namespace w32;

SKARVEL_SHIM_RUNS_GUEST(USER32, CreateDialogIndirectParamA, 5) {
    return create_dialog_indirect(f.arg(0), f.arg(1), f.arg(2), f.arg(3), f.arg(4));
}

// The dialog is hidden, not destroyed; its result is kept but read by nothing.
SKARVEL_SHIM_RUNS_GUEST(USER32, EndDialog, 2) {
    if (Window* w = window(f.arg(0))) {
        w->dialog_result = static_cast<int32_t>(f.arg(1));
        show_window(f.arg(0), 0);
    }
    return 1;
}
