// The test game's translated functions and the tables the descriptor points at.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/module_interface.h"

namespace tg {

// The function table (sorted by guest address) and the fallback table.
const std::vector<RecompFunction>& functions();
const std::vector<RecompFunction>& fallbacks();

}  // namespace tg
