// The game enhancements' own tables and clock, shared by their source files and tests.
// The hooks the game-code module calls are declared in runtime/module_interface.h, the
// answers the other layers ask for in game/game_queries.h.
#pragma once

#include <cstddef>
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

// Appends the data disk's tracks to the game's list, or takes them off again, after the
// "alltracks" setting changed.
SKARVEL_API void tracks_apply();

// The options page's frame-rate row: the value text of a setting (0 the game's rate, -1
// unlimited, -2 the display's, N fps) on a display of that refresh rate, and the setting
// the row's action moves to.
SKARVEL_API void frame_rate_text(int32_t setting, int display_hz, int32_t game_rate, char* out, size_t size);
SKARVEL_API int32_t next_frame_rate(int32_t setting, int display_hz);
// The link word of the main-menu button whose address the game keeps at `kept_at`, with
// the pocket bikes and reverse tracks unlocked or not; false for any other button.
SKARVEL_API bool main_menu_link(uint32_t kept_at, bool pocket, bool reverse, uint32_t* word);
// The Info page's buttons: the two low bytes of `word` for the button kept at `kept_at`,
// `deep` when the game word 0x4DC04C is 2 or more; false for any other button.
SKARVEL_API bool options_button_link(uint32_t kept_at, bool deep, uint32_t* word);

}  // namespace game
