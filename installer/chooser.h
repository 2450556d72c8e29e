// The chooser: finds the store installer in the Downloads folder or lets the player pick
// it with the system's file dialog.
#pragma once

#include <SDL3/SDL.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installer/screen.h"
#include "platform/export.h"

namespace installer {

// The installer in this folder: "setup_skarvel_2.1.0.11.exe", else the first entry named
// "setup_skarvel...exe"; "" when none (or no folder).
SKARVEL_API std::string find_setup(const std::string& downloads);

// A name the chooser takes: at least 5 characters ending in ".exe" or ".EXE".
SKARVEL_API bool is_exe_name(const std::string& file_name);

// What the file dialog answered; shared with its callback, which may run on another thread.
struct DialogAnswer {
    std::mutex lock;
    bool answered = false;
    std::string path;  // "" for a cancel or an error
};

// The one answer record; it lives until the process ends, so a dialog still open when
// the chooser has ended answers into it safely.
SKARVEL_API DialogAnswer& dialog_answer();

SKARVEL_API void SDLCALL on_file(void* userdata, const char* const* file_list, int filter);

struct Chooser {
    std::string downloads;  // "" when the system has none
    std::string found;      // "" when no installer was found
    std::string message;    // shown in red once set
    bool dialog_open = false;
    int selected = 0;

    SKARVEL_API std::vector<std::string> labels() const;
    // One pass: input, the dialog's answer, a frame. The chosen installer once there is one.
    SKARVEL_API std::optional<std::string> pass(Screen& screen);
    // Takes the dialog's answer, if one came; the chosen installer when it is taken.
    SKARVEL_API std::optional<std::string> take_answer();
    SKARVEL_API void draw(Screen& screen) const;
};

// Runs the chooser until the player picks an installer; quitting ends the process.
SKARVEL_API std::string choose_setup(Screen& screen);

}  // namespace installer
