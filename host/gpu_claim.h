// Between the GPU device and the host window: which window the device presents into.
#pragma once

#include <SDL3/SDL.h>

namespace host::gpu {

// The window the device has claimed, or null (no device yet, or the window released).
SDL_Window* claimed_window();

// Lets the device give up `window` before it is destroyed; nothing when the device has
// not claimed it.
void release_window(SDL_Window* window);

}  // namespace host::gpu
