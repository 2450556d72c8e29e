// The program's entry and the first half of start-up: command line, log, SDL, the
// first-start installer and the choice of the game folder. The guest start-up takes over
// from there.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/plat.h"
#include "runtime/command_line.h"
#include "runtime/folders.h"
#include "app/guest_startup.h"
#include "runtime/log.h"

namespace {

constexpr const char* kNoGameMessage =
    "Skarvel game files were not found.\n\nExtract your Orvane installer with:\n"
    "  scripts/setup/install_game.sh setup_skarvel_2.1.0.11.exe\n\n"
    "or start with --game-dir <folder containing game.EXE>.";

// Memory kept back so that the fatal report (its texts, the message box) can still be made
// once host allocations fail.
void* g_memory_reserve = nullptr;

// A failed host allocation ends the run with a report instead of failing in the caller.
void on_host_out_of_memory() {
    // A further failure while reporting must not come back here without end.
    std::set_new_handler(nullptr);
    std::free(g_memory_reserve);
    g_memory_reserve = nullptr;
    rt::fatal("out of host memory (operator new)");
}

// Anything named game.EXE counts, even a folder: loading the image then says what is wrong.
bool has_game(const std::string& folder) {
    if (folder.empty()) return false;
    return plat::host()->fs->stat(folder + "/game.EXE").exists;
}

[[noreturn]] void no_game() {
    std::fprintf(stderr, "%s\n", kNoGameMessage);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Skarvel", kNoGameMessage, nullptr);
    std::fflush(nullptr);
    std::_Exit(1);
}

// Without a folder from the command line or the installer: SKARVEL_GAME_DIR, the data
// folder's "game", then "extracted/app" under the folder the program was started from.
std::string search_game_folder() {
    std::vector<std::string> candidates;
    if (const char* named = std::getenv("SKARVEL_GAME_DIR")) candidates.push_back(named);
    const std::string data = rt::app_data_dir();
    if (!data.empty()) candidates.push_back(data + "/game");
    candidates.push_back("extracted/app");
    for (const std::string& folder : candidates) {
        if (has_game(folder)) return folder;
    }
    return "";
}

}  // namespace

extern "C" int SDL_main(int argc, char* argv[]) {
    g_memory_reserve = std::malloc(1 << 20);
    std::set_new_handler(on_host_out_of_memory);

    // Parsed before anything else happens, so that a mistyped command touches nothing:
    // not even the log, whose opening would push the previous run's log aside.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::optional<rt::CommandLine> command_line = rt::parse_command_line(args);
    if (!command_line) {
        std::fputs(rt::usage_text(argc > 0 ? argv[0] : nullptr).c_str(), stderr);
        return 2;
    }

    rt::open_log_file();
    if (std::getenv("SKARVEL_TRACE") || command_line->trace) rt::trace_imports = true;

    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) rt::fatal("SDL_Init failed: %s", SDL_GetError());
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) rt::log("gamepad: init failed: %s\n", SDL_GetError());

    std::string game_folder = installer::prepare(command_line->game_dir_option);
    if (game_folder.empty()) {
        // A folder named on the command line is taken as it is: no other place is searched.
        game_folder = command_line->game_dir_option.empty() ? search_game_folder()
                                                            : command_line->game_dir_option;
    }
    if (!has_game(game_folder)) no_game();

    app::start_guest(game_folder, command_line->game_args, command_line->explicit_args);
    return 0;
}
