// The first-start installer's entry: gathers the decision's inputs and acts on it.
#include "installer/installer.h"

#include <SDL3/SDL.h>

#include "installer/decision.h"
#include "installer/install_flow.h"
#include "platform/plat.h"
#include "runtime/environment.h"
#include "runtime/folders.h"
#include "runtime/game_module.h"
#include "runtime/log.h"

namespace installer {

// Gathers the environment values, the option and the platform's facts into one record, lets
// decide() choose, and carries out the choice. The result is the game folder when a module is
// ready, whatever install() returns after an install, and an empty string when the installer
// stands aside.
std::string prepare(const std::string& game_dir_option) {
    DecisionInputs in;
    in.game_module_env = rt::env_var("SKARVEL_GAME_MODULE");
    in.kit_env = rt::env_var("SKARVEL_KIT");
    in.data_dir_env = rt::env_var("SKARVEL_DATA_DIR");
    in.game_dir_env = rt::env_var("SKARVEL_GAME_DIR");
    const char* base = SDL_GetBasePath();
    // SDL_GetBasePath can return null, and building a std::string from null is undefined.
    in.base_folder = base ? base : "";
    in.game_dir_option = game_dir_option;
    in.library_suffix = plat::host()->modules->suffix();
    // Handed over as a callable, so the folder is looked up only if decide() calls it.
    in.app_data_dir = [] { return rt::app_data_dir(); };

    const Decision d = decide(in);
    // The line goes in as an argument, so a percent sign in it is not read as a format.
    if (!d.log_line.empty()) rt::log("%s", d.log_line.c_str());
    switch (d.kind) {
        case Decision::Kind::StandAside: return "";
        case Decision::Kind::Ready:
            rt::set_game_module(d.module_path);
            return d.game_folder;
        case Decision::Kind::Error: show_decision_error(d);
        case Decision::Kind::Install: return install(d);
    }
    return "";
}

}  // namespace installer
