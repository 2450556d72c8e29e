// HUD placement finds no candidates until wide frames place their HUD.
#include "dx/d3d_gpu.h"

namespace dx::gpu {

bool hud_record(uint32_t, uint32_t, const uint16_t*, uint32_t, uint32_t) { return false; }
void hud_apply() {}

}  // namespace dx::gpu
