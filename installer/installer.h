// The first-start installer: prepares the game folder and module before the game runs.
#pragma once

#include <string>

#include "platform/export.h"

namespace installer {

// Returns the game folder to use, or an empty string to leave the choice to start-up.
SKARVEL_API std::string prepare(const std::string& game_dir_option);

}  // namespace installer
