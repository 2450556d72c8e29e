// What Direct3D needs of the GPU renderer until it records: nothing is recorded, no
// surface is a render target and no frame is a Direct3D one, so every frame takes the
// 2D road.
#include "dx/d3d_gpu.h"

namespace dx::gpu {

bool init() { return true; }
void set_target(Surface*) {}
uint32_t add_vertices(const TLVertex*, uint32_t) { return 0; }
void draw(const uint32_t*, Surface*, uint32_t, uint32_t, const uint16_t*, uint32_t) {}
void clear(uint32_t, uint32_t, float) {}
void execute_buffer_locked(uint32_t, uint32_t) {}
void execute_done(uint32_t) {}
bool direct_process(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }
bool direct_span(uint32_t, uint32_t, DirectSpan*) { return false; }
void surface_destroyed(Surface*) {}
void sync_to_cpu(Surface*) {}
void cpu_wrote(Surface*) {}
bool present_flip(Surface*) { return false; }
bool present_blt(Surface*, Surface*, int32_t, int32_t, uint32_t, uint32_t) { return false; }
bool hud_record(uint32_t, uint32_t, const uint16_t*, uint32_t, uint32_t) { return false; }
void hud_apply() {}

}  // namespace dx::gpu
