// The installer's own window: SDL's 2D renderer on a 480 x 270 logical canvas, the look
// every screen shares, snapshots for diagnostics and the pacing of the screen loops.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "installer/layout.h"
#include "platform/export.h"

namespace installer {

struct Rgb {
    uint8_t r, g, b;
};

namespace colour {
constexpr Rgb kBackground{16, 20, 48};  // also the title on the band
constexpr Rgb kYellow{250, 200, 0};     // band, selected button, bar, installer name
constexpr Rgb kBody{230, 230, 230};
constexpr Rgb kButton{60, 70, 120};  // unselected button, progress track
constexpr Rgb kFound{160, 220, 160};
constexpr Rgb kRed{255, 120, 120};
constexpr Rgb kSecondary{180, 180, 200};
}  // namespace colour

// When snapshots are due: at most one try every 3 s, shared by every screen.
struct SnapshotClock {
    bool tried = false;
    uint64_t last_try_ms = 0;
    bool due(uint64_t now_ms) const { return !tried || now_ms - last_try_ms >= 3000; }
};

struct Screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string title;

    // Snapshots: the folder comes from SKARVEL_SNAPSHOT_DIR at the first frame; an empty
    // value means none, as it would otherwise name the file-system root.
    bool snapshot_folder_read = false;
    std::string snapshot_folder;
    SnapshotClock snapshot_clock;
    int next_snapshot = 0;
    uint64_t (*clock_ms)() = SDL_GetTicks;

    uint64_t frames = 0;           // frames presented
    uint64_t last_present_ns = 0;  // for pacing where vsync does not wait

    // Clears to the background and draws the title band.
    SKARVEL_API void begin();
    SKARVEL_API void fill(float x, float y, float w, float h, Rgb colour);
    // Text at logical (x, y), cut to fit.
    SKARVEL_API void text(float x, float y, const std::string& text, Rgb colour);
    // Takes a snapshot when one is due, presents, and keeps to 60 frames a second at most
    // where the renderer's vsync does not wait.
    SKARVEL_API void end();
    SKARVEL_API void snapshot();
    // Renderer first, then the window.
    SKARVEL_API void close();
};

// The window titled "Skarvel" with its renderer; a fatal error when either cannot be made.
SKARVEL_API Screen open_screen(const std::string& title);

SKARVEL_API void draw_buttons(Screen& screen, const std::vector<Button>& buttons, int selected);

// How long to wait after a present that came `since_last_ns` after the previous one.
SKARVEL_API uint64_t pacing_wait_ns(uint64_t since_last_ns);

}  // namespace installer
