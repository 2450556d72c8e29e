// The test game's translated functions and the tables the descriptor points at.
#pragma once

#include <cstdint>

#include "runtime/module_interface.h"

namespace tg {

extern const RecompFunction function_table[];
extern const uint32_t function_count;
extern const RecompFunction fallback_table[];
extern const uint32_t fallback_count;

}  // namespace tg
