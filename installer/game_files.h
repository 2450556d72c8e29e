// The game files from the unpacked store installer into the game folder, and the kit's
// default settings added to the game's "skarvel.ini".
#pragma once

#include <filesystem>
#include <string>

#include "platform/export.h"

namespace installer {

// Copies the tree `app` into `game` (made with its parents): real folders and regular
// files only (anything else is logged and passed over), never over the player's saved
// configuration, best scores or settings, and game.EXE last, so that a copy cut off
// never counts as an installed game. False with "Could not copy <rel>: <reason>".
SKARVEL_API bool copy_game_files(const std::filesystem::path& app, const std::filesystem::path& game,
                                 std::string* error);

// Appends "\n", the defaults and "\n" to `ini` when both files exist and `ini` has no
// [Recomp] section yet. The file is replaced whole: a failed write keeps the old one.
SKARVEL_API void complete_ini(const std::filesystem::path& ini, const std::filesystem::path& defaults);

}  // namespace installer
