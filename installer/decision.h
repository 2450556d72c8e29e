// Whether the installer stands aside, the game is ready to play, or what must be
// installed where: a function of the environment, the program's folder, the --game-dir
// value and the data folder (and what lies in them).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/export.h"

namespace installer {

// The worker's order.
struct Job {
    std::string kit_folder;
    std::string data_folder;
    std::string game_folder;
    std::string installer_path;  // the store installer to unpack; empty when no unpack is needed
    std::string build_id;        // the kit's "BUILD_ID", trimmed
    bool unpack = false;         // the game files are missing
    bool build = false;          // the game-code module must be built
};

struct DecisionInputs {
    // Variables as set; nullopt when not set (an empty value is set).
    std::optional<std::string> game_module_env;  // SKARVEL_GAME_MODULE
    std::optional<std::string> kit_env;          // SKARVEL_KIT
    std::optional<std::string> data_dir_env;     // SKARVEL_DATA_DIR
    std::optional<std::string> game_dir_env;     // SKARVEL_GAME_DIR
    std::string base_folder;                     // the program's folder with its final separator, or ""
    std::string game_dir_option;                 // --game-dir, or ""
    std::string library_suffix;
    // Asked only when the installer is needed: the first question may move data.
    std::function<std::string()> app_data_dir;
};

struct Decision {
    enum class Kind { StandAside, Ready, Install, Error };
    Kind kind = Kind::StandAside;
    std::string log_line;     // what to log, or ""
    std::string game_folder;  // Ready, Install
    std::string module_path;  // Ready, Install
    Job job;                  // Install
    std::string title;        // Install
    int step_count = 0;       // Install
    std::string error;        // Error
};

SKARVEL_API Decision decide(const DecisionInputs& in);

}  // namespace installer
