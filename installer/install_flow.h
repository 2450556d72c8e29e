// The install branch of the first start: the window, the installer to unpack, the worker
// with the progress screen, then the error screen or the game folder.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "installer/decision.h"
#include "installer/status.h"
#include "platform/export.h"

namespace installer {

// Starts the worker thread; throws std::system_error when it cannot.
using StartWorker = std::function<std::thread(Job job, Status* status)>;
SKARVEL_API std::thread start_worker(Job job, Status* status);

// Installs what the decision found missing and returns the game folder, the module
// registered; a failure or the player's quit ends the process.
SKARVEL_API std::string install(const Decision& decision, const StartWorker& start = start_worker);

// The decision's own error, on the error screen.
[[noreturn]] SKARVEL_API void show_decision_error(const Decision& decision);

}  // namespace installer
