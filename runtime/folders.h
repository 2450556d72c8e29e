// The program's own data and log folders (computed once; they log nothing).
#pragma once

#include <string>

#include "platform/export.h"

namespace rt {

// The data folder: the package folder (the program's own folder holding kit/BUILD_ID),
// into which the per-user "game" and "gamecode" move on first use, or else the
// platform's per-user folder.
SKARVEL_API std::string app_data_dir();
// The package folder's "logs" when there is one, else the platform log folder.
SKARVEL_API std::string app_log_dir();

}  // namespace rt
