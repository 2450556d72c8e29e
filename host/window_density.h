// Whether the host window asks for high pixel density.
#pragma once

#include <cstdint>

namespace host {

// The primary display's current mode, as far as there is one.
struct DisplayFacts {
    bool has_mode;
    int mode_w;     // in points
    float density;  // pixels per point
};

// hidpi 1 on, 0 off, anything else automatic: full density when the game's screen mode
// (`preferred_width()`, or else the display's width in pixels up to 2560) is wider than
// the window in points. The automatic choice on a dense display is logged.
bool wants_high_density(int32_t hidpi, bool fullscreen, int32_t window_width,
                        const DisplayFacts& display, uint32_t (*preferred_width)());

}  // namespace host
