// The depth-bucket flush and the execute-buffer vertex loops (native_render.cpp): their
// hooks are the module interface's; this is the benchmarks' seam.
#pragma once

#include "platform/export.h"

namespace native {

// Runs the flush, emitter and vertex-loop hooks in `mode` (0 off, 1 native, 2 check)
// from now on whatever SKARVEL_NATIVE says, -1 back to it; for benchmarks of check mode.
SKARVEL_API void force_render_mode(int mode);

}  // namespace native
