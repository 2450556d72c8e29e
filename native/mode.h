// The native mode: SKARVEL_NATIVE, read once per process (native::mode() is declared in
// runtime/module_interface.h, since the game-code module inlines it too).
#pragma once

#include "platform/export.h"
#include "runtime/module_interface.h"

namespace native {

constexpr int kModeOff = 0;     // every hook declines
constexpr int kModeNative = 1;  // natives run
constexpr int kModeCheck = 2;   // native and translated code from one state, compared

// The mode a value of SKARVEL_NATIVE gives (null: unset). Only "0" and "check", exactly,
// are special; "00" or "Check" run the natives.
SKARVEL_API int parse_mode(const char* value);

// True when SKARVEL_NATIVE_OFF (read once) names the hook: the module then runs the
// game's code, and so must a native that would do that hook's work itself.
SKARVEL_API bool listed_off(const char* hook);

}  // namespace native
