#include "runtime/environment.h"

#include <SDL3/SDL.h>

#include <cstdlib>

namespace rt {

// SDL asks the operating system, which keeps empty values (the Windows C library drops
// them). Its Windows query can miss a variable that is there (seen under wine); the C
// library's copy then still has it.
std::optional<std::string> env_var(const char* name) {
    const char* value = SDL_getenv_unsafe(name);
    if (!value) value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace rt
