// The single host window and the GPU device that presents into it.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

#include "platform/export.h"

namespace host {

extern SKARVEL_API SDL_Window* sdl_window;

// Creates the window on first call (fatal on failure).
SKARVEL_API SDL_Window* ensure_window();
SKARVEL_API void toggle_fullscreen();
SKARVEL_API bool window_to_game(float x, float y, int* gx, int* gy);
// Releases the window from the GPU device, then destroys it; the next presentation
// claims the new window. The window emulation calls this when the game destroys its
// main window.
SKARVEL_API void destroy_window();

namespace gpu {

// A rectangle in game-frame pixels.
struct Crop {
    uint32_t x, y, w, h;
};

SKARVEL_API SDL_GPUDevice* device();
SKARVEL_API void apply_vsync();
SKARVEL_API uint32_t render_scale(uint32_t w, uint32_t h);
SKARVEL_API Crop widescreen_vote(bool vote, uint32_t w, uint32_t h);
SKARVEL_API void present(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w,
                         uint32_t tex_h, const Crop& crop);
SKARVEL_API void present_placed(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w,
                                uint32_t tex_h, const Crop& image, const Crop& shown);
SKARVEL_API void set_game_size(uint32_t w, uint32_t h);
// Pixels are 32-bit words: red in the low byte, then green, blue, alpha.
SKARVEL_API void present_rgba(const uint32_t* pixels, uint32_t w, uint32_t h, const Crop& crop);
SKARVEL_API bool window_to_game(float x, float y, int* gx, int* gy);

}  // namespace gpu
}  // namespace host
