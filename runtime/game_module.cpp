// Loading the game-code module and filling its import-shim slots.
#include "runtime/game_module.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <mutex>

#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/function_index.h"
#include "runtime/log.h"

namespace rt {

namespace {

// A function-local static is constructed on first use, so a caller running during static
// initialization still finds a valid string.
std::string& chosen_path() {
    static std::string path;
    return path;
}

std::string module_path() {
    const char* env = std::getenv("SKARVEL_GAME_MODULE");
    // The environment wins over set_game_module; a variable set to an empty value counts as unset.
    if (env && *env) return env;
    if (!chosen_path().empty()) return chosen_path();
    // Always beside the program, never from the library search path.
    const char* base = SDL_GetBasePath();
    std::string dir = base ? base : "";
    // Without a base path the module is looked for in the current directory. The file name is
    // appended directly, so `dir` has to end in a separator.
    if (dir.empty()) dir = "./";
    return dir + "gamecode" + plat::host()->modules->suffix();
}

const RecompModule* load() {
    const std::string path = module_path();
    std::string error;
    void* handle = plat::host()->modules->open(path, &error);
    if (!handle) fatal("cannot load the game code %s: %s", path.c_str(), error.c_str());
    auto* mod = static_cast<const RecompModule*>(plat::host()->modules->symbol(handle, RECOMP_MODULE_SYMBOL));
    if (!mod) fatal("%s is not a Skarvel game-code module (no recomp_module)", path.c_str());
    if (mod->version != RECOMP_MODULE_VERSION)
        fatal("%s is game-code module version %u, this program needs %u: rebuild it", path.c_str(),
              mod->version, RECOMP_MODULE_VERSION);
    // An import without a shim leaves a null slot and does not stop the load; the shortfall shows
    // only in the log line below.
    uint32_t filled = 0;
    for (uint32_t i = 0; i < mod->shim_count; ++i) {
        mod->shim_slots[i] = import_shim(mod->shim_names[i]);
        if (mod->shim_slots[i]) ++filled;
    }
    module_functions.build(mod->functions, mod->function_count);
    log("game code: %s, %u functions, %u of %u import shims\n", path.c_str(), mod->function_count,
        filled, mod->shim_count);
    return mod;
}

}  // namespace

// Has no effect once guest_code() has loaded the module, and an empty path brings back the default
// place.
void set_game_module(const std::string& path) { chosen_path() = path; }

const RecompModule& guest_code() {
    // Nothing that load() calls may call guest_code(): re-entering the initialization of this
    // static is undefined behaviour.
    static const RecompModule* mod = load();
    return *mod;
}

}  // namespace rt
