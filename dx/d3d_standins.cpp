// What the GPU renderer does until it flushes and presents: a recorded frame is dropped
// (its storage kept), no surface's pixels are newer on the GPU, and every frame takes the
// 2D road. HUD placement finds no candidates.
#include "dx/d3d_gpu.h"
#include "dx/d3d_gpu_record.h"

namespace dx::gpu {

void flush(After) { drop_frame(); }

void sync_to_cpu(Surface*) {}
void cpu_wrote(Surface*) {}

bool present_flip(Surface*) {
    flush(After::kPresent);
    target_state().gpu_frame_used = false;
    return false;
}

bool present_blt(Surface*, Surface*, int32_t, int32_t, uint32_t, uint32_t) {
    flush(After::kSubmit);
    return false;
}

bool hud_record(uint32_t, uint32_t, const uint16_t*, uint32_t, uint32_t) { return false; }
void hud_apply() {}

}  // namespace dx::gpu
