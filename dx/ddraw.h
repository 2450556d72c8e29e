// DirectDraw, as the rest of the emulation sees it.
#pragma once

#include "platform/export.h"

namespace dx {

// Run by the host event pump before it polls host events: presents the front surface
// when it was drawn to and is due.
SKARVEL_API void ddraw_tick();

}  // namespace dx
