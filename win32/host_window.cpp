// The host window follows the game's main window: made when it is first shown,
// destroyed with it.
#include "win32/host_window.h"

#include "host/gpu.h"
#include "runtime/log.h"
#include "win32/user32.h"

namespace w32 {

void host_window_shown(Window* main) {
    if (host::sdl_window) return;
    host::ensure_window();
    rt::log("host window created for hwnd %08x\n", main->hwnd);
}

void host_window_resized(Window*) {}

// host::destroy_window lets the GPU device give the window up first, so the next
// presentation claims the next main window's host window instead of a freed one.
void host_window_destroyed() { host::destroy_window(); }

}  // namespace w32
