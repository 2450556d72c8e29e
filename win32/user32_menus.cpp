// Menus: the game's windows have none, so every menu call answers as for a menu or item
// that does not exist; only GetMenu reads the window's record.
#include <cstdint>

#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"
#include "win32/user32.h"

namespace {

constexpr uint32_t kNoItem = 0xFFFFFFFF;
constexpr uint32_t kCheckMarkSize = 0x000D000D;  // 13 by 13 pixels

}  // namespace

SKARVEL_SHIM(USER32, GetMenu, 1) {
    const w32::Window* w = w32::window(f.arg(0));
    f.ret(w ? w->menu : 0);
}
SKARVEL_SHIM(USER32, GetSubMenu, 2) { f.ret(0); }
SKARVEL_SHIM(USER32, GetMenuItemCount, 1) { f.ret(kNoItem); }
SKARVEL_SHIM(USER32, GetMenuItemID, 2) { f.ret(kNoItem); }
SKARVEL_SHIM(USER32, GetMenuState, 3) { f.ret(kNoItem); }

// (menu, item, buffer, size, flags): an empty text.
SKARVEL_SHIM(USER32, GetMenuStringA, 5) {
    const uint32_t buffer = f.arg(2), size = f.arg(3);
    if (size != 0 && !w32::is_null(buffer)) *w32::guest_span(buffer, 1) = 0;
    f.ret(0);
}

SKARVEL_SHIM(USER32, InsertMenuA, 5) { f.ret(1); }
SKARVEL_SHIM(USER32, ModifyMenuA, 5) { f.ret(1); }
SKARVEL_SHIM(USER32, DeleteMenu, 3) { f.ret(1); }
SKARVEL_SHIM(USER32, DestroyMenu, 1) { f.ret(1); }
SKARVEL_SHIM(USER32, CheckMenuItem, 3) { f.ret(kNoItem); }
SKARVEL_SHIM(USER32, EnableMenuItem, 3) { f.ret(kNoItem); }
SKARVEL_SHIM(USER32, SetMenuItemBitmaps, 5) { f.ret(1); }
SKARVEL_SHIM(USER32, GetMenuCheckMarkDimensions, 0) { f.ret(kCheckMarkSize); }
