// Environment variables that count when set, even to an empty value.
#pragma once

#include <optional>
#include <string>

#include "platform/export.h"

namespace rt {

// The variable's value, or nullopt when it is not set.
SKARVEL_API std::optional<std::string> env_var(const char* name);

}  // namespace rt
