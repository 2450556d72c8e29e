// What DirectDraw needs of Direct3D and the GPU renderer until they exist: Direct3D is
// not offered, no surface is a render target and no frame is a Direct3D one, so every
// frame takes the 2D road.
#include "dx/d3d.h"
#include "dx/d3d_gpu.h"

namespace dx {

bool d3d_enabled() { return false; }

bool d3d_query_ddraw(DDraw*, const Guid&, uint32_t* out_interface, uint32_t*) {
    *out_interface = 0;
    return false;
}

bool d3d_query_surface(Surface*, const Guid&, uint32_t* out_interface, uint32_t*) {
    *out_interface = 0;
    return false;
}

void (*on_destroy)(Surface* surface) = nullptr;

namespace gpu {

void clear(uint32_t, uint32_t, float) {}
void sync_to_cpu(Surface*) {}
void cpu_wrote(Surface*) {}
bool present_flip(Surface*) { return false; }
bool present_blt(Surface*, Surface*, int32_t, int32_t, uint32_t, uint32_t) { return false; }

}  // namespace gpu
}  // namespace dx
