// The error screen: what failed, where the details are, and the way out.
#pragma once

#include <string>

#include "installer/screen.h"
#include "platform/export.h"

namespace installer {

SKARVEL_API void draw_error(Screen& screen, const std::string& message);

// Logs the message and shows it until the player leaves; the process then ends with
// exit code 1.
[[noreturn]] SKARVEL_API void error_screen(Screen& screen, const std::string& message);

}  // namespace installer
