// KERNEL32: module handles, the game's file name, libraries and their functions, and
// resources. Nothing is loaded; see win32/modules.h.
#include <string>

#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/modules.h"
#include "win32/support.h"
#include "win32/win_errors.h"

namespace {

// What the game believes its own path is, whatever module it asks about.
std::string game_file_name() { return std::string(w32::GUEST_ROOT) + "\\GAME.EXE"; }

uint32_t module_or_error(const std::string& name) {
    const uint32_t module = w32::module_handle_for(name);
    if (!module) rt::set_last_error(w32::kErrorModNotFound);
    return module;
}

}  // namespace

SKARVEL_SHIM(KERNEL32, GetModuleHandleA, 1) {
    const uint32_t name = f.arg(0);
    f.ret(w32::is_null(name) ? w32::kGameModule : module_or_error(w32::read_string(name)));
}

SKARVEL_SHIM(KERNEL32, GetModuleFileNameA, 3) {
    const uint32_t buffer = f.arg(1), size = f.arg(2);
    f.ret(w32::is_null(buffer) ? 0 : rt::write_cstr(buffer, game_file_name(), size));
}

SKARVEL_SHIM(KERNEL32, LoadLibraryA, 1) {
    const std::string name = w32::read_string(f.arg(0));
    const uint32_t module = module_or_error(name);
    rt::log("LoadLibraryA(\"%s\") -> 0x%08x\n", name.c_str(), module);
    f.ret(module);
}

SKARVEL_SHIM(KERNEL32, FreeLibrary, 1) { f.ret(1); }

// A second argument up to 0xFFFF is an ordinal, looked up as "#" and its number.
SKARVEL_SHIM(KERNEL32, GetProcAddress, 2) {
    const uint32_t module = f.arg(0), which = f.arg(1);
    const std::string name = which > 0xFFFF ? w32::read_string(which) : "#" + std::to_string(which);
    const uint32_t address = w32::proc_address(module, name);
    rt::log("GetProcAddress(0x%08x, \"%s\") -> 0x%08x\n", module, name.c_str(), address);
    if (!address) rt::set_last_error(w32::kErrorProcNotFound);
    f.ret(address);
}

SKARVEL_SHIM(KERNEL32, FindResourceA, 3) { f.ret(w32::find_resource(f.arg(2), f.arg(1), w32::kAnyLanguage)); }

SKARVEL_SHIM(KERNEL32, LoadResource, 2) {
    const uint32_t resource = f.arg(1);
    f.ret(w32::is_null(resource) ? 0 : w32::resource_data(resource));
}

SKARVEL_SHIM(KERNEL32, LockResource, 1) { f.ret(f.arg(0)); }
