// Direct3D's host objects and module-wide tables, shared by the object methods and the
// execute-buffer interpreter (internal to this layer; tests look at them).
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "dx/com.h"
#include "dx/d3d_gpu.h"

namespace dx {

class DDraw;
class Surface;
class Viewport;
class Light;
class Material;

class D3D : public ComObj {
public:
    DDraw* owner = nullptr;
};

class Device : public ComObj {
public:
    Device();
    ~Device() override;

    Surface* target = nullptr;  // no reference held; null once that surface is destroyed
    uint32_t render_states[256] = {};
    std::vector<gpu::TLVertex> vertices;  // only grows
    std::vector<Viewport*> viewports;
    std::map<uint32_t, std::vector<uint8_t>> matrices;
    uint32_t next_matrix = 1;
    bool in_scene = false;
};

class ExecuteBuffer : public ComObj {
public:
    uint32_t data = 0;  // guest address of size + 16 bytes
    uint32_t size = 0;
    uint8_t exec_data[48] = {};
    bool locked = false;
};

class Viewport : public ComObj {
public:
    uint8_t viewport[44] = {};
    uint32_t background = 0;
    std::vector<Light*> lights;
};

class Material : public ComObj {
public:
    ~Material() override;
    uint8_t material[68] = {};
    uint32_t handle = 0;
};

class Light : public ComObj {
public:
    uint8_t light[64] = {};
};

// Execute statistics, cumulative for the run.
struct ExecuteStats {
    uint64_t executes = 0, triangles = 0, vertices = 0;
    std::map<uint8_t, uint64_t> ops;
    std::map<uint32_t, std::map<uint32_t, uint64_t>> render_states;
    std::map<uint32_t, uint64_t> pv_flags;
    std::map<uint32_t, uint64_t> light_states;
    std::map<uint32_t, uint64_t> transform_states;
};

// One copy for the process, touched by the guest thread only.
struct D3DState {
    uint32_t next_handle = 1;  // material and texture handles; never reused
    std::vector<Surface*> texture_handles;
    std::map<Surface*, uint32_t> surface_texture_handle;
    std::map<uint32_t, Material*> material_handles;
    uint32_t last_handle = 0;  // 0: nothing cached
    Surface* last_handle_surface = nullptr;
    uint32_t vt_d3d = 0, vt_dev = 0, vt_eb = 0, vt_vp = 0, vt_mat = 0, vt_tex = 0, vt_light = 0;
    std::unordered_set<Device*> devices;  // every live device, for the surface-destroyed handler
    ExecuteStats stats;
};
D3DState& d3d_state();

// The texture a handle names, through the one-entry cache.
inline Surface* texture_of(D3DState& s, uint32_t handle) {
    if (handle == 0) return nullptr;
    if (handle == s.last_handle) return s.last_handle_surface;
    s.last_handle = handle;
    s.last_handle_surface = handle < s.texture_handles.size() ? s.texture_handles[handle] : nullptr;
    return s.last_handle_surface;
}

// IDirect3DDevice::Execute (the interpreter's file).
void Dev_Execute();

}  // namespace dx
