// Between the guest's windows and the host: the one host window follows the main
// window, and host keyboard and pad events become guest key messages.
#pragma once

#include <cstdint>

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

// Keyboard and pad input, run by the host event pump:
// the per-pump step (scripted input, pad repeat and initials entry),
SKARVEL_API void controller_tick();
// every host event that is neither a quit request nor a mouse event,
SKARVEL_API void host_event_hook(const SDL_Event& event);
// and the state of a virtual key: bit 15 while down, bit 0 toggled; 0 for vk > 255.
SKARVEL_API uint32_t key_state(uint32_t vk);

}  // namespace w32
