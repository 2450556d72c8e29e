// The game's joysticks are the host's game controllers: every SDL gamepad, and every
// joystick SDL cannot map as one, numbered in the order found. The keyboard and pad layer
// and the game enhancements use the same list.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace w32 {

// Host ticks (milliseconds) of the game's last joystick read, 0 before the first: while
// the game reads the pad itself, the pad's menu navigation keeps quiet.
extern SKARVEL_API uint64_t last_poll_ms;

// Brings the list up to date: drops devices that went, opens new ones. The first call
// starts SDL's gamepad part and attaches the virtual test pad when SKARVEL_VIRTUAL_PAD
// asks for one.
SKARVEL_API void gamepads_refresh();
// Waits up to `ms` milliseconds (blocking, pumping SDL) for a device; true once there is one.
SKARVEL_API bool wait_for_gamepad(uint32_t ms);
// The first pad's own name for one of the game's joystick inputs: 0-9 the game's buttons
// 1-10, -5 and -4 the triggers while they are an axis; null when it has none.
SKARVEL_API const char* pad_input_label(int32_t index);

}  // namespace w32
