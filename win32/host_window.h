// Between the guest's windows and the host: the one host window follows the main
// window, and host keyboard and pad events become guest key messages.
#pragma once

#include <SDL3/SDL_scancode.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"

union SDL_Event;

namespace w32 {

struct Window;

// The main window was shown: makes the host window unless it exists.
SKARVEL_API void host_window_shown(Window* main);
// The main window's size changed.
SKARVEL_API void host_window_resized(Window* main);
// The main window is being destroyed: the host window goes with it.
SKARVEL_API void host_window_destroyed();

// Keyboard and pad input, run by the host event pump: host keys become the key messages
// of a US keyboard for the main window, the pad drives the game's menus and its name
// entry, and SKARVEL_AUTOKEYS plays a script of keys, pad buttons and mouse positions.
//
// The per-pump step (scripted input, the initials entry's characters, pad repeat),
SKARVEL_API void controller_tick();
// every host event that is neither a quit request nor a mouse event,
SKARVEL_API void host_event_hook(const SDL_Event& event);
// of which the gamepad button and axis events go on to this one,
SKARVEL_API void controller_event(const SDL_Event& event);
// and the state of a virtual key: bit 15 while down, bit 0 toggled; 0 for vk > 255.
SKARVEL_API uint32_t key_state(uint32_t vk);
// Plays `script` from its start in place of SKARVEL_AUTOKEYS (none: no script).
SKARVEL_API void set_autokeys_script(std::optional<std::string> script);

// The set-1 scan code of a host key on a US keyboard; 0 for a key without one.
SKARVEL_API uint32_t pc_scancode(SDL_Scancode scancode);
// Presses or releases virtual key vk (below 256) as a host key would, with that scan code.
SKARVEL_API void inject_key(uint32_t vk, uint32_t scan, bool down);

}  // namespace w32
