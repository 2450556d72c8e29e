// The single host window: created on first use from the settings, switched between full
// screen and windowed, and destroyed when the game destroys its main window.

#include <algorithm>

#include "game/game_queries.h"
#include "host/gpu.h"
#include "host/gpu_claim.h"
#include "host/settings.h"
#include "host/window_density.h"
#include "runtime/log.h"

namespace host {

SDL_Window* sdl_window = nullptr;

namespace {

DisplayFacts primary_display() {
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* mode = display != 0 ? SDL_GetCurrentDisplayMode(display) : nullptr;
    if (!mode) return {false, 0, 0.0f};
    return {true, mode->w, mode->pixel_density};
}

}  // namespace

bool wants_high_density(int32_t hidpi, bool fullscreen, int32_t window_width,
                        const DisplayFacts& display, uint32_t (*preferred_width)()) {
    if (hidpi == 1) return true;
    if (hidpi == 0) return false;
    // Without a dense display there is nothing to lose by asking.
    if (!display.has_mode || display.density <= 1.0f) return true;
    int screen_w = static_cast<int>(preferred_width());
    if (screen_w == 0) {
        screen_w = std::min(static_cast<int>(static_cast<float>(display.mode_w) * display.density),
                            2560);
    }
    const int window_points = fullscreen ? display.mode_w : window_width;
    const bool full = screen_w > window_points;
    rt::log("window: %s pixel density (screen mode %d px wide, window %d points, display at %gx)\n",
            full ? "full" : "standard", screen_w, window_points,
            static_cast<double>(display.density));
    return full;
}

SDL_Window* ensure_window() {
    if (sdl_window) return sdl_window;
    const settings::Settings* s = settings::get();
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    if (wants_high_density(s->hidpi, s->fullscreen, s->windowwidth, primary_display(),
                           &game::preferred_frame_width)) {
        flags |= SDL_WINDOW_HIGH_PIXEL_DENSITY;
    }
    SDL_Window* window = SDL_CreateWindow("Skarvel", s->windowwidth, s->windowheight, flags);
    if (!window) rt::fatal("SDL_CreateWindow failed: %s", SDL_GetError());
    if (s->fullscreen) SDL_SetWindowFullscreen(window, true);
    sdl_window = window;
    return sdl_window;
}

void toggle_fullscreen() {
    if (!sdl_window) return;
    const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(sdl_window, !full);
}

void destroy_window() {
    if (!sdl_window) return;
    // The device must let go of the window's swapchain before the window goes away.
    gpu::release_window(sdl_window);
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

bool window_to_game(float x, float y, int* gx, int* gy) {
    return gpu::window_to_game(x, y, gx, gy);
}

}  // namespace host
