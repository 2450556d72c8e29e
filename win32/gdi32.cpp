// GDI32: the game draws through DirectDraw and Direct3D, so its GDI calls only do
// incidental bookkeeping. They get fixed answers and pseudo handles; nothing is drawn and
// no state is kept. Device contexts and objects are taken without any check.
#include <array>
#include <cstdint>

#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"

namespace {

constexpr uint32_t kStockObjectBase = 0x0A000000;
constexpr uint32_t kPreviousObject = 0x0A000000;
constexpr uint32_t kCreatedBitmap = 0x0E100000;
constexpr uint32_t kSimpleRegion = 2;

// GetDeviceCaps for the even indexes 8 to 90, at (index - 8) / 2; every other index is 0.
constexpr uint32_t kFirstCap = 8, kLastCap = 90;
constexpr std::array<uint32_t, (kLastCap - kFirstCap) / 2 + 1> kDeviceCaps = [] {
    std::array<uint32_t, (kLastCap - kFirstCap) / 2 + 1> caps{};
    auto set = [&](uint32_t index, uint32_t value) { caps[(index - kFirstCap) / 2] = value; };
    set(8, 1024);     // HORZRES
    set(10, 768);     // VERTRES
    set(12, 16);      // BITSPIXEL
    set(14, 1);       // PLANES
    set(24, 65536);   // NUMCOLORS
    set(38, 0x7E99);  // RASTERCAPS
    set(88, 96);      // LOGPIXELSX
    set(90, 96);      // LOGPIXELSY
    return caps;
}();

// Writes two dwords (a POINT or a SIZE) unless the address is in the null area; answers 1.
uint32_t previous_pair(uint32_t va, uint32_t first, uint32_t second) {
    if (w32::is_null(va)) return 1;
    uint8_t* p = w32::guest_span(va, 8);
    __builtin_memcpy(p, &first, 4);
    __builtin_memcpy(p + 4, &second, 4);
    return 1;
}

}  // namespace

SKARVEL_SHIM(GDI32, GetStockObject, 1) { f.ret(kStockObjectBase | f.arg(0)); }
SKARVEL_SHIM(GDI32, DeleteObject, 1) { f.ret(1); }
SKARVEL_SHIM(GDI32, SelectObject, 2) { f.ret(kPreviousObject); }
SKARVEL_SHIM(GDI32, DeleteDC, 1) { f.ret(1); }
SKARVEL_SHIM(GDI32, SaveDC, 1) { f.ret(1); }
SKARVEL_SHIM(GDI32, RestoreDC, 2) { f.ret(1); }
SKARVEL_SHIM(GDI32, SetBkColor, 2) { f.ret(0xFFFFFF); }
SKARVEL_SHIM(GDI32, SetTextColor, 2) { f.ret(0); }
SKARVEL_SHIM(GDI32, SetMapMode, 2) { f.ret(1); }

// The previous origin is always {0, 0}, the previous extent always {1, 1}.
SKARVEL_SHIM(GDI32, SetViewportOrgEx, 4) { f.ret(previous_pair(f.arg(3), 0, 0)); }
SKARVEL_SHIM(GDI32, OffsetViewportOrgEx, 4) { f.ret(previous_pair(f.arg(3), 0, 0)); }
SKARVEL_SHIM(GDI32, SetViewportExtEx, 4) { f.ret(previous_pair(f.arg(3), 1, 1)); }
SKARVEL_SHIM(GDI32, SetWindowExtEx, 4) { f.ret(previous_pair(f.arg(3), 1, 1)); }
SKARVEL_SHIM(GDI32, ScaleViewportExtEx, 6) { f.ret(previous_pair(f.arg(5), 1, 1)); }
SKARVEL_SHIM(GDI32, ScaleWindowExtEx, 6) { f.ret(previous_pair(f.arg(5), 1, 1)); }

SKARVEL_SHIM(GDI32, GetClipBox, 2) {
    const uint32_t rect = f.arg(1);
    if (!w32::is_null(rect)) {
        const uint32_t box[4] = {0, 0, 640, 480};
        __builtin_memcpy(w32::guest_span(rect, sizeof box), box, sizeof box);
    }
    f.ret(kSimpleRegion);
}

SKARVEL_SHIM(GDI32, PtVisible, 3) { f.ret(1); }
SKARVEL_SHIM(GDI32, RectVisible, 2) { f.ret(1); }
SKARVEL_SHIM(GDI32, TextOutA, 5) { f.ret(1); }
SKARVEL_SHIM(GDI32, ExtTextOutA, 8) { f.ret(1); }
SKARVEL_SHIM(GDI32, Escape, 5) { f.ret(0); }
SKARVEL_SHIM(GDI32, CreateBitmap, 5) { f.ret(kCreatedBitmap); }

// Zero-fills the caller's buffer over the size it gives; a buffer running past the end of
// the guest space is fatal before anything is written.
SKARVEL_SHIM(GDI32, GetObjectA, 3) {
    const uint32_t size = f.arg(1), buffer = f.arg(2);
    if (!w32::is_null(buffer)) w32::fill(buffer, size, 0);
    f.ret(size);
}

SKARVEL_SHIM(GDI32, GetDeviceCaps, 2) {
    const uint32_t index = f.arg(1);
    const bool listed = index >= kFirstCap && index <= kLastCap && index % 2 == 0;
    f.ret(listed ? kDeviceCaps[(index - kFirstCap) / 2] : 0);
}
