// The game enhancements' own tables and clock, shared by their source files and tests.
// The hooks the game-code module calls are declared in runtime/module_interface.h, the
// answers the other layers ask for in game/game_queries.h.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace game {

struct Mode {
    uint32_t w = 0, h = 0;
    bool operator==(const Mode& o) const { return w == o.w && h == o.h; }
};

// Host milliseconds for every time the enhancements measure (SDL ticks in the product).
extern SKARVEL_API uint64_t (*clock_ms)();

// The height of the wide band the game draws in a mode of the 16:9 list: 16:10 in a
// "+2" mode (its height is w*3/4 + 2), else 16:9.
SKARVEL_API uint32_t band_height(Mode m);
// The first run's 16:9 mode for a display of that many pixels.
SKARVEL_API Mode first_run_mode(uint32_t display_w, uint32_t display_h);
// How long the start waits for a gamepad.
SKARVEL_API uint32_t pad_wait_ms(bool steam_deck, uint32_t controller, bool pad_seen);
// Drops the state read from "recomp_state.txt", so the next question reads the file again.
SKARVEL_API void forget_state();

}  // namespace game
