// The game image in guest memory and the guest thread environment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace rt {

struct Image {
    uint32_t entry = 0;          // 0x400000 + AddressOfEntryPoint
    uint32_t size_of_image = 0;
    std::string path;            // as loaded from
    std::string dir;             // path up to its last "/", or "."
};
extern SKARVEL_API Image image;

// "game.EXE " followed by the game's arguments.
extern SKARVEL_API std::string guest_command_line;

// Loads and checks game.EXE and binds its imports; every failure is fatal.
SKARVEL_API void load_image(const std::string& path);
SKARVEL_API void setup_thread_environment(const std::string& command_line);

SKARVEL_API void set_last_error(uint32_t code);
SKARVEL_API uint32_t get_last_error();

}  // namespace rt
