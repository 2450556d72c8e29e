// What the game reads and changes of a window besides its geometry: the window longs
// and extra bytes, properties, and the window text (through the window's procedure).
#include <cstring>
#include <string>

#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"
#include "win32/user32.h"

namespace {

using namespace w32;

// The field a negative index names, or null (the extra bytes have offsets 0 and up).
uint32_t* long_field(Window& w, int32_t index) {
    switch (index) {
    case -4: return &w.wndproc;
    case -6: return &w.instance;
    case -8: return &w.parent;
    case -12: return &w.id;
    case -16: return &w.style;
    case -20: return &w.ex_style;
    case -21: return &w.user_data;
    default: return nullptr;
    }
}

bool in_extra(const Window& w, int32_t index) {
    return index >= 0 && uint64_t{static_cast<uint32_t>(index)} + 4 <= w.extra.size();
}

// "#" and the decimal atom for a value up to 0xFFFF, else the string at that address.
std::string prop_key(uint32_t name) { return name <= 0xFFFF ? "#" + std::to_string(name) : read_string(name); }

}  // namespace

SKARVEL_SHIM(USER32, GetWindowLongA, 2) {
    Window* w = window(f.arg(0));
    const int32_t index = static_cast<int32_t>(f.arg(1));
    uint32_t value = 0;
    if (w && in_extra(*w, index)) {
        std::memcpy(&value, w->extra.data() + index, 4);
    } else if (const uint32_t* field = w ? long_field(*w, index) : nullptr) {
        value = *field;
    }
    f.ret(value);
}

// Nothing else happens: no message, the frame insets stay, a new WS_VISIBLE or
// WS_DISABLED bit takes effect at once.
SKARVEL_SHIM(USER32, SetWindowLongA, 3) {
    Window* w = window(f.arg(0));
    const int32_t index = static_cast<int32_t>(f.arg(1));
    const uint32_t value = f.arg(2);
    uint32_t old = 0;
    if (w && in_extra(*w, index)) {
        std::memcpy(&old, w->extra.data() + index, 4);
        std::memcpy(w->extra.data() + index, &value, 4);
    } else if (uint32_t* field = w ? long_field(*w, index) : nullptr) {
        old = *field;
        *field = value;
    }
    f.ret(old);
}

SKARVEL_SHIM(USER32, SetPropA, 3) {
    Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    w->props[prop_key(f.arg(1))] = f.arg(2);
    f.ret(1);
}

SKARVEL_SHIM(USER32, GetPropA, 2) {
    const Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    const auto it = w->props.find(prop_key(f.arg(1)));
    f.ret(it == w->props.end() ? 0 : it->second);
}

SKARVEL_SHIM(USER32, RemovePropA, 2) {
    Window* w = window(f.arg(0));
    if (!w) return f.ret(0);
    const auto it = w->props.find(prop_key(f.arg(1)));
    if (it == w->props.end()) return f.ret(0);
    const uint32_t value = it->second;
    w->props.erase(it);
    f.ret(value);
}

SKARVEL_SHIM_RUNS_GUEST(USER32, SetWindowTextA, 2) { return send_message(f.arg(0), kWmSetText, 0, f.arg(1)); }

SKARVEL_SHIM_RUNS_GUEST(USER32, GetWindowTextA, 3) { return send_message(f.arg(0), kWmGetText, f.arg(2), f.arg(1)); }

SKARVEL_SHIM_RUNS_GUEST(USER32, GetWindowTextLengthA, 1) { return send_message(f.arg(0), kWmGetTextLength, 0, 0); }
