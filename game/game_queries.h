// What the game enhancements answer or do for the other layers.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace game {

// Rewrites the "FULL D3D VERSION" banner of the loaded image.
SKARVEL_API void patch_image();
// The per-frame step, after every presented frame and before the frame pacing.
SKARVEL_API void frame_tick();
// True until the first-run defaults have been applied: while "recomp_state.txt" holds
// no line "Defaults=1" (the file is read once per run).
SKARVEL_API bool first_run();
// The mixer's first-run mark, which keeps its first-run rule to one run: true when
// "recomp_state.txt" holds the line "MixerDefaults=1"; otherwise adds that line, keeping
// every other, and answers false.
SKARVEL_API bool mark_mixer_defaults();
// True while the game's 16:9 screen mode is in force.
SKARVEL_API bool mode_169_live();
// The larger remembered screen-mode width of "recomp_state.txt", or 0.
SKARVEL_API uint32_t preferred_frame_width();

}  // namespace game

namespace rt {

// Called with the base name of each file the game opens while the I/O log is on; a place
// for per-file instruction counts, empty in this build.
SKARVEL_API void icount_dump(const char* name);

}  // namespace rt
