// The geometry natives: transform and projection, the two face loops, the polygon setup
// and its twin for special materials with their clip path into the depth buckets, the
// face-record initialiser, and the near-plane edge split, near split and screen clip.
// Their hooks are declared in runtime/module_interface.h; the data they read and write
// is laid out in native/geom_layout.h. Here is what tests and benchmarks reach besides.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace native {

enum class GeomHook : uint32_t {
    kTransform,
    kFaces,
    kFaces2,
    kPolySetup,
    kPolySpecial,
    kPolyRecordInit,
    kEdgeSplit,
    kNearSplit,
    kClip,
};

// Runs a hook as in the mode given (0 off, 1 native, 2 check) whatever SKARVEL_NATIVE
// says, for benchmarks of check mode; hooks reached through the game's code keep the
// process's mode.
SKARVEL_API uint32_t run_geom_hook(GeomHook hook, int mode);

// The millisecond clock of the SKARVEL_GEOM_TIME report (SDL's when null), so the
// report can be driven without waiting.
SKARVEL_API void set_geom_clock(uint64_t (*now_ms)());

}  // namespace native
