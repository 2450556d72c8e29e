// Keyboard and pad input are not translated yet: the pump's input steps do nothing and
// no key is ever down.
#include "win32/host_window.h"

namespace w32 {

void controller_tick() {}

void host_event_hook(const SDL_Event&) {}

uint32_t key_state(uint32_t) { return 0; }

}  // namespace w32
