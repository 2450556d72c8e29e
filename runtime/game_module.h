// The loaded game-code module.
#pragma once

#include <string>

#include "platform/export.h"
#include "runtime/module_interface.h"

namespace rt {

// Fixes the module's path before its first load (the first-start installer).
SKARVEL_API void set_game_module(const std::string& path);
// The module's descriptor, loading the module on first call (once, thread-safe).
SKARVEL_API const RecompModule& guest_code();

}  // namespace rt
