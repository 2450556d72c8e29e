// KERNEL32: the last-error value, debug output, message texts, pointer checks and
// MulDiv.
#include <cstdio>
#include <string>

#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace {

constexpr uint32_t kFormatMessageAllocateBuffer = 0x100;

}  // namespace

SKARVEL_SHIM(KERNEL32, GetLastError, 0) { f.ret(rt::get_last_error()); }

SKARVEL_SHIM(KERNEL32, SetLastError, 1) {
    rt::set_last_error(f.arg(0));
    f.ret(0);
}

SKARVEL_SHIM(KERNEL32, OutputDebugStringA, 1) {
    rt::log("[guest debug] %s", w32::read_string(f.arg(0)).c_str());
    f.ret(0);
}

SKARVEL_SHIM(KERNEL32, Beep, 2) { f.ret(1); }

// Every message reads "Error <id>": the game only shows or logs it.
SKARVEL_SHIM(KERNEL32, FormatMessageA, 7) {
    const uint32_t flags = f.arg(0), id = f.arg(2), buffer = f.arg(4), size = f.arg(5);
    char text[64];
    std::snprintf(text, sizeof text, "Error %u\r\n", id);
    if (flags & kFormatMessageAllocateBuffer) {
        if (w32::is_null(buffer)) return f.ret(0);
        w32::store32(buffer, rt::alloc_cstr(text));
        return f.ret(static_cast<uint32_t>(std::string(text).size()));
    }
    if (w32::is_null(buffer)) return f.ret(0);
    f.ret(rt::write_cstr(buffer, text, size));
}

// Only the null area is bad; sizes are not looked at.
SKARVEL_SHIM(KERNEL32, IsBadReadPtr, 2) { f.ret(w32::is_null(f.arg(0))); }
SKARVEL_SHIM(KERNEL32, IsBadWritePtr, 2) { f.ret(w32::is_null(f.arg(0))); }
SKARVEL_SHIM(KERNEL32, IsBadCodePtr, 1) { f.ret(w32::is_null(f.arg(0))); }

// a * b / c in 64 bits, rounded half away from zero; -1 when c is 0.
SKARVEL_SHIM(KERNEL32, MulDiv, 3) {
    const int64_t c = static_cast<int32_t>(f.arg(2));
    if (c == 0) return f.ret(0xFFFFFFFF);
    const int64_t product = int64_t{static_cast<int32_t>(f.arg(0))} * static_cast<int32_t>(f.arg(1));
    const int64_t half = c / 2;
    const int64_t rounded = (product >= 0) == (c > 0) ? product + half : product - half;
    f.ret(static_cast<uint32_t>(rounded / c));
}
