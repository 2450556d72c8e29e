// The frame the GPU renderer records and the render-target state it keeps (internal to
// this layer): the flush turns it into GPU work, tests look at it.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dx/d3d_gpu.h"
#include "host/gpu.h"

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

// How the render target's guest pixels stand to its GPU picture.
struct Coherence {
    std::vector<uint16_t> baseline;      // the guest pixels as the GPU picture last matched them
    uint32_t overlay_y0 = 0, overlay_y1 = 0;  // rows of `overlay` that may be opaque
    bool guest_stale = false;            // a frame was shown that the guest pixels lack
};

// What the flushes sent to the GPU, for tests and the renderer's statistics.
struct UploadCounters {
    uint64_t full_uploads = 0;     // whole guest pictures
    uint64_t overlay_uploads = 0;  // overlays of rows the CPU changed
    uint64_t overlay_pixels = 0;   // pixels those overlays made opaque
    uint64_t overlay_rows = 0;     // rows those overlays uploaded
    uint64_t texture_uploads = 0;  // texture conversions
};

struct DeviceResources {
    SDL_GPUDevice* dev = nullptr;
    SDL_GPUShader* vs = nullptr;
    SDL_GPUShader* fs = nullptr;
    SDL_GPUShader* ovs = nullptr;
    SDL_GPUShader* ofs = nullptr;
    SDL_GPUGraphicsPipeline* overlay_pipe = nullptr;
    SDL_GPUTexture* white = nullptr;
};

Recording& recording();
TargetState& target_state();
Coherence& coherence();
UploadCounters& upload_counters();
DeviceResources& resources();
SDL_GPUDevice* render_device();  // null until init

// Transfer buffers a command buffer uses, released once it is submitted.
using TransferList = PodList<SDL_GPUTransferBuffer*>;
void release_transfers(TransferList& list);

// A 2D texture of one level; fatal when it cannot be made.
SDL_GPUTexture* make_texture(SDL_GPUTextureFormat format, SDL_GPUTextureUsageFlags usage, uint32_t w, uint32_t h);
// Uploads w x h RGBA pixels into rows y.. of a texture; nothing when no transfer buffer
// can be had.
void upload_rgba(SDL_GPUCopyPass* pass, SDL_GPUTexture* texture, const uint32_t* pixels, uint32_t width,
                 uint32_t height, uint32_t y, TransferList& buffers);
// The game-size texture the picture passes through between guest pixels and `rt`.
SDL_GPUTexture* ensure_lowres();
// Waits for the work of a command buffer; false when no fence could be had.
bool submit_and_wait(SDL_GPUCommandBuffer* cmd);
// A download transfer buffer, or null.
SDL_GPUTransferBuffer* make_download(uint32_t size);
// Queues the download of `rows` whole rows of a texture from row y to `offset` of a buffer.
void download_rows(SDL_GPUCopyPass* pass, SDL_GPUTexture* texture, uint32_t width, uint32_t y, uint32_t rows,
                   SDL_GPUTransferBuffer* buffer, uint32_t offset);
// Scales the whole of one texture onto the whole of another (outside any pass).
void blit_whole(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* from, uint32_t fw, uint32_t fh, SDL_GPUTexture* to,
                uint32_t tw, uint32_t th, SDL_GPUFilter filter);

// A texture surface the GPU can take: 1..8192 pixels each way, pixels, 8 or 16 bits.
bool texture_usable(const Surface& s);
// Texture surfaces as the GPU samples them (RGBA words, red in the low byte).
void surface_to_rgba(const Surface& s, std::vector<uint32_t>& out);
// The GPU copy of a usable texture surface, converted again when its pixels or palette
// changed; `white` for any other.
SDL_GPUTexture* texture_for(Surface* s, SDL_GPUCopyPass* pass, TransferList& buffers);
// The cached sampler of a key (bit 0 magnification linear, 1 minification linear,
// 2 clamp); null when it could not be made.
SDL_GPUSampler* sampler(uint32_t key);
SDL_GPUGraphicsPipeline* pipeline(const PipelineKey& key);
// A texture surface is going: its GPU copy with it.
void forget_texture(Surface* s);
size_t cached_textures();
size_t cached_pipelines();

// The crop the next Flip presentation shows, and the snapshot of a presented frame.
host::gpu::Crop& crop_now();
void snapshot_rt();
uint64_t presented_frames();

// What a flush does after drawing: 0 submit only, 1 read the picture back into the
// target's guest pixels, 2 present it.
enum class After { kSubmit = 0, kReadBack = 1, kPresent = 2 };
// Turns the recorded frame into GPU work on the target and empties it.
void flush(After mode);
// Empties the recorded frame, keeping its storage.
void drop_frame();

}  // namespace dx::gpu
