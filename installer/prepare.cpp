// The first-start installer's decision. For now it only decides whether it is needed;
// when it would be, it says so in the log and leaves the choice of the game folder to
// start-up.
#include "installer/installer.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/plat.h"
#include "runtime/log.h"
#include "runtime/utf8_path.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

using rt::to_generic_utf8;
using rt::to_path;

// Any kind of entry counts; an error in the query counts as absent.
bool present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::status(to_path(path), ec));
}

// The program's folder with its trailing separator, or empty when SDL cannot tell.
std::string base_folder() {
    const char* base = SDL_GetBasePath();
    return base ? base : "";
}

// SKARVEL_KIT as given, else the first kit beside the program that holds "BUILD_ID".
std::string find_kit(const std::string& base) {
    const char* named = std::getenv("SKARVEL_KIT");
    if (named && *named) return named;
    // Without a known program folder, the current directory must not stand in for it.
    if (base.empty()) return "";
    for (const char* candidate : {"kit", "../Resources/kit"}) {
        const std::string kit = base + candidate;
        if (present(kit + "/BUILD_ID")) return to_generic_utf8(to_path(kit).lexically_normal());
    }
    return "";
}

}  // namespace

std::string prepare(const std::string& game_dir_option) {
    (void)game_dir_option;  // the install flow will install into it
    const char* module_env = std::getenv("SKARVEL_GAME_MODULE");
    if (module_env && *module_env) return "";
    const std::string base = base_folder();
    if (!base.empty() && present(base + "gamecode" + plat::host()->modules->suffix())) return "";
    const std::string kit = find_kit(base);
    if (kit.empty()) {
        rt::log("installer: no kit next to the program and no game-code module\n");
        return "";
    }
    rt::log("installer: kit %s found, but this build has no first-start installer yet; "
            "looking for installed game files instead\n", kit.c_str());
    return "";
}

}  // namespace installer
