// The installer's window, its common frame, snapshots and pacing.
#include "installer/screen.h"

#include <cstdio>
#include <string>

#include "runtime/environment.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"

namespace installer {

namespace {

constexpr uint64_t kFrameNs = 1000000000ull / 60;
// A present that took nearly a frame was paced by vsync; only a clearly shorter one is
// topped up, so real vsync and this never add up to two frames.
constexpr uint64_t kVsyncSlackNs = 2000000;

void set_colour(SDL_Renderer* renderer, Rgb c) { SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, 255); }

// Whole or not at all, so that whoever watches the folder never reads half a picture; a
// file that cannot be written is skipped.
void save_bmp(SDL_Surface* shot, const std::string& path) {
    SDL_IOStream* bmp = SDL_IOFromDynamicMem();
    if (!bmp) return;
    if (SDL_SaveBMP_IO(shot, bmp, false)) {
        const auto* bytes = static_cast<const char*>(
            SDL_GetPointerProperty(SDL_GetIOProperties(bmp), SDL_PROP_IOSTREAM_DYNAMIC_MEMORY_POINTER, nullptr));
        const Sint64 size = SDL_GetIOSize(bmp);
        if (bytes && size > 0) rt::replace_file(path, std::string(bytes, static_cast<size_t>(size)));
    }
    SDL_CloseIO(bmp);
}

}  // namespace

Screen open_screen(const std::string& title) {
    Screen screen;
    screen.title = title;
    screen.window = SDL_CreateWindow("Skarvel", 960, 540, SDL_WINDOW_RESIZABLE);
    if (screen.window) screen.renderer = SDL_CreateRenderer(screen.window, nullptr);
    if (!screen.window || !screen.renderer) rt::fatal("cannot open the first-start window: %s", SDL_GetError());
    SDL_SetRenderLogicalPresentation(screen.renderer, kCanvasWidth, kCanvasHeight, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    SDL_SetRenderVSync(screen.renderer, 1);
    return screen;
}

void Screen::begin() {
    set_colour(renderer, colour::kBackground);
    SDL_RenderClear(renderer);
    fill(0, 0, kCanvasWidth, 34, colour::kYellow);
    set_colour(renderer, colour::kBackground);
    SDL_RenderDebugText(renderer, 16, 13, title.c_str());
}

void Screen::fill(float x, float y, float w, float h, Rgb c) {
    if (w <= 0 || h <= 0) return;  // the renderer would still draw a line of pixels
    set_colour(renderer, c);
    const SDL_FRect rect{x, y, w, h};
    SDL_RenderFillRect(renderer, &rect);
}

void Screen::text(float x, float y, const std::string& line, Rgb c) {
    set_colour(renderer, c);
    SDL_RenderDebugText(renderer, x, y, fit_text(line, x).c_str());
}

void Screen::end() {
    snapshot();
    SDL_RenderPresent(renderer);
    ++frames;
    const uint64_t now = SDL_GetTicksNS();
    if (last_present_ns != 0) {
        if (const uint64_t wait = pacing_wait_ns(now - last_present_ns)) SDL_DelayNS(wait);
    }
    last_present_ns = SDL_GetTicksNS();
}

void Screen::snapshot() {
    if (!snapshot_folder_read) {
        snapshot_folder_read = true;
        snapshot_folder = rt::env_var("SKARVEL_SNAPSHOT_DIR").value_or("");
    }
    if (snapshot_folder.empty()) return;
    const uint64_t now = clock_ms();
    if (!snapshot_clock.due(now)) return;
    snapshot_clock.tried = true;
    snapshot_clock.last_try_ms = now;
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    if (!shot) return;
    char name[32];
    std::snprintf(name, sizeof name, "/installer_%03d.bmp", next_snapshot++);
    save_bmp(shot, snapshot_folder + name);
    SDL_DestroySurface(shot);
}

void Screen::close() {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;
}

void draw_buttons(Screen& screen, const std::vector<Button>& buttons, int selected) {
    for (size_t i = 0; i < buttons.size(); ++i) {
        const Button& b = buttons[i];
        const bool on = static_cast<int>(i) == selected;
        screen.fill(b.x, b.y, b.w, b.h, on ? colour::kYellow : colour::kButton);
        screen.text(label_x(b), b.y + 8, b.label, on ? colour::kBackground : colour::kBody);
    }
}

uint64_t pacing_wait_ns(uint64_t since_last_ns) {
    return since_last_ns + kVsyncSlackNs < kFrameNs ? kFrameNs - since_last_ns : 0;
}

}  // namespace installer
