// The frame the GPU renderer records and the render-target state it keeps (internal to
// this layer): the flush turns it into GPU work, tests look at it.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dx/d3d_gpu.h"

namespace dx::gpu {

// A growable array of plain records that keeps its storage when emptied and leaves new
// records uninitialised (they are always written at once).
template <class T>
class PodList {
public:
    PodList() = default;
    PodList(const PodList&) = delete;
    PodList& operator=(const PodList&) = delete;
    ~PodList() { std::free(data_); }

    T* extend(size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        T* at = data_ + size_;
        size_ += n;
        return at;
    }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }

private:
    void grow(size_t need) {
        size_t next = capacity_ ? capacity_ * 2 : 256;
        while (next < need) next *= 2;
        T* moved = static_cast<T*>(std::realloc(data_, next * sizeof(T)));
        if (!moved) throw std::bad_alloc();
        data_ = moved;
        capacity_ = next;
    }
    T* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// The vertex as the GPU gets it: clip-space position, colours and texture coordinates.
struct GpuVertex {
    float x, y, z, w;
    uint32_t color, specular;
    float u, v;
};
static_assert(sizeof(GpuVertex) == 32);

struct PipelineKey {
    uint8_t ztest, zwrite, blend;
    uint32_t zfunc, src_blend, dst_blend, cull;
};

struct FragUniforms {
    float fog_color[4];
    float mode[4];   // textured, map blend, fog, specular
    float alpha[4];  // alpha test, reference, colour key, alpha mode
    float snap[4];   // snap on, pixel scale, grid origin x, y
};
static_assert(sizeof(FragUniforms) == 64);

struct VertUniforms {
    float offset[4];
};

struct Cmd {
    enum Kind : uint32_t { kDraw = 0, kClear = 1 };
    uint32_t kind;
    PipelineKey key;
    Surface* texture;
    uint32_t sampler_key;  // 1 magnification linear, 2 minification linear, 4 clamp
    FragUniforms frag;
    VertUniforms vert;
    uint32_t first, count;
    bool hud;
    uint32_t clear_flags, clear_argb;
    float clear_depth;
};

struct Recording {
    PodList<GpuVertex> frame_vertices;
    PodList<uint32_t> frame_indices;
    PodList<Cmd> frame_cmds;
};

struct TargetState {
    Surface* target = nullptr;  // no reference held
    uint32_t g_w = 0, g_h = 0, rt_w = 0, rt_h = 0;
    SDL_GPUTexture* rt = nullptr;
    SDL_GPUTexture* depth = nullptr;
    SDL_GPUTexture* lowres = nullptr;
    SDL_GPUTexture* overlay = nullptr;
    bool depth_initialised = false;
    bool rt_valid = false;
    bool cpu_dirty = false;
    bool gpu_frame_used = false;
};

Recording& recording();
TargetState& target_state();
SDL_GPUDevice* render_device();  // null until init

// What a flush does after drawing: 0 submit only, 1 read the picture back into the
// target's guest pixels, 2 present it.
enum class After { kSubmit = 0, kReadBack = 1, kPresent = 2 };
// Turns the recorded frame into GPU work on the target and empties it.
void flush(After mode);
// Empties the recorded frame, keeping its storage.
void drop_frame();

}  // namespace dx::gpu
