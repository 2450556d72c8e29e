// Modules and resources as the game sees them. No library is ever loaded: the game image
// at 0x400000 is the only module in guest memory, every system library the game may name
// is a fixed pseudo handle, and a function's address is the host thunk the loader wrote
// into the game's own import slot. Resources come from the game image's resource tree,
// whatever module the game names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace w32 {

constexpr uint32_t kGameModule = 0x400000;
// Position i of the known system libraries (KERNEL32, USER32, ...) has this + 0x10000 * i.
constexpr uint32_t kFirstLibraryModule = 0x10000000;
// Any language, in FindResourceA's sense: the first one the tree holds.
constexpr uint32_t kAnyLanguage = 0xFFFFFFFF;

// The handle for a library or module name ("kernel32.dll", "C:\...\GDI32.DLL", "game"),
// or 0 for any other name.
SKARVEL_API uint32_t module_handle_for(const std::string& name);
// The guest address of the game's import of that function (the name matched exactly),
// or 0 when the game does not import it. The module is not looked at.
SKARVEL_API uint32_t proc_address(uint32_t module, const std::string& name);

// A resource type or name argument: an id up to 0xFFFF, "#n" for the id n, else a name
// stored through `name` (with id 0).
SKARVEL_API uint32_t resource_id_from_arg(uint32_t arg, std::string* name);
// The guest address of the resource's data entry in the game image, or 0.
SKARVEL_API uint32_t find_resource(uint32_t type, uint32_t name, uint32_t language);
// The guest address of a data entry's bytes, and their size.
SKARVEL_API uint32_t resource_data(uint32_t entry);
SKARVEL_API uint32_t resource_size(uint32_t entry);

}  // namespace w32
