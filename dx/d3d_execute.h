// The execute-buffer interpreter's seams (internal to this layer): the renderer calls it
// and the device query make, which a test replaces with a recorder, and the statistics
// report, which takes the clock as an argument.
#pragma once

#include <cstdint>

#include "dx/d3d_gpu.h"

namespace dx {

// The GPU renderer as Direct3D calls it; the program's are the dx::gpu functions.
struct D3DRenderer {
    void (*set_target)(Surface* surface);
    bool (*direct_process)(uint32_t data, uint32_t source, uint32_t dest_index, uint32_t count,
                           uint32_t* vertex_count);
    uint32_t (*add_vertices)(const gpu::TLVertex* vertices, uint32_t count);
    void (*draw)(const uint32_t* render_states, Surface* texture, uint32_t base, uint32_t vertex_count,
                 const uint16_t* indices, uint32_t triangles);
    void (*execute_done)(uint32_t data);
};
extern D3DRenderer d3d_renderer;

// SKARVEL_D3D_STATS asks for statistics; read once, on the first Execute.
bool execute_stats_on();
// Logs the statistics when they are on and more than 10 s passed since the last report.
void report_execute_stats(uint64_t now_ms);

}  // namespace dx
