// Icons, cursors, bitmaps and device contexts as pseudo handles that nothing looks up
// again, and text drawing that draws nothing: the game's pictures all go through
// DirectDraw.
#include <cstdint>

#include "runtime/dispatch.h"

namespace {

constexpr uint32_t kIconBase = 0x0C000000, kCursorBase = 0x0D000000, kBitmapBase = 0x0E000000;
constexpr uint32_t kDeviceContextBase = 0x0F000000;
constexpr uint32_t kLineHeight = 16;

// The resource number of an integer name, else the low half of the string's address; the
// module is never read.
uint32_t resource_handle(uint32_t base, uint32_t name) { return base + (name & 0xFFFF); }

}  // namespace

SKARVEL_SHIM(USER32, LoadIconA, 2) { f.ret(resource_handle(kIconBase, f.arg(1))); }
SKARVEL_SHIM(USER32, LoadCursorA, 2) { f.ret(resource_handle(kCursorBase, f.arg(1))); }
SKARVEL_SHIM(USER32, LoadBitmapA, 2) { f.ret(resource_handle(kBitmapBase, f.arg(1))); }

SKARVEL_SHIM(USER32, GetDC, 1) { f.ret(kDeviceContextBase + (f.arg(0) & 0xFFFF)); }
SKARVEL_SHIM(USER32, ReleaseDC, 2) { f.ret(1); }

SKARVEL_SHIM(USER32, DrawTextA, 5) { f.ret(kLineHeight); }
SKARVEL_SHIM(USER32, TabbedTextOutA, 8) { f.ret(0); }
// Calls no output procedure.
SKARVEL_SHIM(USER32, GrayStringA, 9) { f.ret(1); }
