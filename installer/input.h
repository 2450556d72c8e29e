// The installer's input: keyboard, mouse and gamepad events become a few actions, and
// the player's way out.
#pragma once

#include <vector>

#include "installer/layout.h"
#include "installer/screen.h"
#include "platform/export.h"

namespace installer {

enum Action : int {
    kNothing = 0,
    kActivate = 1,  // the selected button
    kChoose = 2,    // a file
    kQuit = 3,
    kPrevious = 4,
    kNext = 5,
    kClicked = 6,  // the selection already points at the clicked button
};

// Reads pending events until one gives an action and returns it; kNothing once the queue
// is empty. Events after the one that acted stay queued. May move *selected.
SKARVEL_API int poll(Screen& screen, const std::vector<Button>& buttons, int* selected);

// Logs "installer: quit by the player", kills the tool that runs and ends the process at
// once with this code: 0 when the player leaves the install, 1 when leaving the error
// screen, so that a failed install never looks like success.
[[noreturn]] SKARVEL_API void quit(int exit_code = 0);

}  // namespace installer
