// The second half of start-up: settings, the guest machine, the game image and the
// entry into the game's code on a large stack.
#pragma once

#include <string>

namespace app {

// Returns only if the game's code returns through the large-stack runner.
void start_guest(const std::string& game_folder, const std::string& game_args, bool explicit_args);

}  // namespace app
