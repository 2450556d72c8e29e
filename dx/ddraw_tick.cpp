// No DirectDraw surface exists yet, so there is never a front surface to present.
#include "dx/ddraw.h"

namespace dx {

void ddraw_tick() {}

}  // namespace dx
