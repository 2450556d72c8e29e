// What the game enhancements answer or do for the other layers.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "runtime/module_interface.h"  // race_hud_ms

namespace game {

// Rewrites the "FULL D3D VERSION" banner of the loaded image.
SKARVEL_API void patch_image();
// The per-frame step, after every presented frame and before the frame pacing.
SKARVEL_API void frame_tick();
// True until the first-run defaults have been applied (read once per run from
// "recomp_state.txt", line "Defaults=1").
SKARVEL_API bool first_run();
// The mixer's first-run mark, which keeps its first-run rule to one run: true when
// "recomp_state.txt" holds the line "MixerDefaults=1"; otherwise sets it, saves the state
// file with it and answers false.
SKARVEL_API bool mark_mixer_defaults();
// True while the game's 16:9 screen mode is in force.
SKARVEL_API bool mode_169_live();
// The larger remembered screen-mode width of "recomp_state.txt", or 0.
SKARVEL_API uint32_t preferred_frame_width();

// Guest address of the game's controller mode, CONTROLLER (2: the analog joystick mode).
constexpr uint32_t kControllerVa = 0x4DC11C;
// The guest dword CONTROLLER.
SKARVEL_API uint32_t controller();
// True while the name-entry page takes initials and fewer than three are typed.
SKARVEL_API bool initials_entry_active();
// The number of initials typed so far.
SKARVEL_API int32_t initials_count();
// True while the pad's Back button is to act as the speedometer key: the speedometer was
// drawn in the last 300 ms and no joystick binding uses button 6 (Back).
SKARVEL_API bool speedometer_button();

}  // namespace game

namespace rt {

// Called with the base name of each file the game opens while the I/O log is on; a place
// for per-file instruction counts, empty in this build.
SKARVEL_API void icount_dump(const char* name);

}  // namespace rt
