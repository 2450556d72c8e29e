// The GPU renderer's device resources, render target and frame recording: vertices in
// clip space, indexed triangle lists with the pipeline, sampler and shader state of their
// render states, and clears. Nothing reaches the GPU while recording; consecutive draws
// with equal state and contiguous indices merge, so a frame costs one draw call per state
// change. Game thread only.
#include "dx/d3d_gpu_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dx/d3d_gpu_diag.h"
#include "dx/d3d_gpu_hud.h"
#include "dx/ddraw.h"
#include "host/gpu.h"
#include "host/gpu_shaders.h"
#include "runtime/log.h"

namespace dx::gpu {

namespace {

// Render-state types the recording reads.
enum : uint32_t {
    // These values index the render-state array that draw receives, so they must keep Direct3D's
    // own numbering.
    kTextureAddress = 3,
    kZEnable = 7,
    kZWriteEnable = 14,
    kAlphaTestEnable = 15,
    kTextureMag = 17,
    kTextureMin = 18,
    kSrcBlend = 19,
    kDestBlend = 20,
    kTextureMapBlend = 21,
    kCullMode = 22,
    kZFunc = 23,
    kAlphaRef = 24,
    kAlphaBlendEnable = 27,
    kFogEnable = 28,
    kSpecularEnable = 29,
    kFogColor = 34,
    kColorKeyEnable = 41,
};
// These are values that render states take, not indices into the state array.
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kAddressClamp = 3;

DeviceResources g_device;
TargetState g_target;
Recording g_recording;
Coherence g_coherence;
UploadCounters g_uploads;
// A game may set the same unusable surface every frame, so the refusal is logged only once.
bool g_refused_logged = false;

// Each pointer is cleared after its release, so a texture made on demand, like lowres, is created
// again at the new size instead of being reused.
void release_target_textures() {
    for (SDL_GPUTexture** t : {&g_target.rt, &g_target.depth, &g_target.lowres, &g_target.overlay}) {
        if (*t) SDL_ReleaseGPUTexture(g_device.dev, *t);
        *t = nullptr;
    }
}

// The textures outlive a refused or destroyed target, so the target pointer is tested as well;
// while it is null, vertices, draws and clears are ignored.
bool can_record() { return g_device.dev && g_target.rt && g_target.target; }

// The key is compared field by field because it has padding bytes, while the uniforms are all
// floats and compare as bytes. That relies on draw zeroing the command first, so entries it never
// sets are equal. The hud flag is not compared here; draw tests it.
bool same_state(const Cmd& a, const Cmd& b) {
    return a.key.ztest == b.key.ztest && a.key.zwrite == b.key.zwrite && a.key.blend == b.key.blend &&
           a.key.zfunc == b.key.zfunc && a.key.src_blend == b.key.src_blend && a.key.dst_blend == b.key.dst_blend &&
           a.key.cull == b.key.cull && a.texture == b.texture && a.sampler_key == b.sampler_key &&
           std::memcmp(&a.frag, &b.frag, sizeof a.frag) == 0 && std::memcmp(&a.vert, &b.vert, sizeof a.vert) == 0;
}

// A draw whose vertices all share one depth, as 2D and HUD drawing does; only a scaled
// target asks.
bool is_flat(const uint32_t* indices, uint32_t count) {
    // At scale 1 every draw counts as not flat, so draw gives it the vertex offset and leaves
    // snapping off. Beyond this line count must be at least 1, because the first index is read as
    // the reference.
    if (g_target.rt_w == g_target.g_w) return false;
    const GpuVertex* v = g_recording.frame_vertices.data();
    const float w0 = v[indices[0]].w, zw0 = v[indices[0]].z / w0;
    for (uint32_t i = 1; i < count; ++i) {
        const GpuVertex& p = v[indices[i]];
        // w may differ by one part in ten thousand of the first vertex's w. Depth is compared
        // after dividing by w, which undoes the multiplication in add_vertices, and may differ by
        // 0.00001.
        if (std::abs(p.w - w0) > std::abs(w0) * 1e-4f || std::abs(p.z / p.w - zw0) > 1e-5f) return false;
    }
    return true;
}

}  // namespace

Recording& recording() { return g_recording; }
TargetState& target_state() { return g_target; }
Coherence& coherence() { return g_coherence; }
UploadCounters& upload_counters() { return g_uploads; }
DeviceResources& resources() { return g_device; }
SDL_GPUDevice* render_device() { return g_device.dev; }

void release_transfers(TransferList& list) {
    for (size_t i = 0; i < list.size(); ++i) SDL_ReleaseGPUTransferBuffer(g_device.dev, list[i]);
    list.clear();
}

SDL_GPUTexture* make_texture(SDL_GPUTextureFormat format, SDL_GPUTextureUsageFlags usage, uint32_t w, uint32_t h) {
    SDL_GPUTextureCreateInfo info{};
    info.type = SDL_GPU_TEXTURETYPE_2D;
    info.format = format;
    info.usage = usage;
    info.width = w;
    info.height = h;
    info.layer_count_or_depth = 1;
    info.num_levels = 1;
    info.sample_count = SDL_GPU_SAMPLECOUNT_1;
    SDL_GPUTexture* t = SDL_CreateGPUTexture(g_device.dev, &info);
    // Callers use the result without a null test, so a failure ends here.
    if (!t) rt::fatal("SDL_CreateGPUTexture(%ux%u): %s", w, h, SDL_GetError());
    return t;
}

void upload_rgba(SDL_GPUCopyPass* pass, SDL_GPUTexture* texture, const uint32_t* pixels, uint32_t width,
                 uint32_t height, uint32_t y, TransferList& buffers) {
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    info.size = width * height * 4;
    SDL_GPUTransferBuffer* buffer = SDL_CreateGPUTransferBuffer(g_device.dev, &info);
    if (!buffer) return;
    *buffers.extend(1) = buffer;
    // The buffer is already in the list, so release_transfers frees it even when mapping fails and
    // nothing is uploaded.
    void* mapped = SDL_MapGPUTransferBuffer(g_device.dev, buffer, false);
    if (!mapped) return;
    std::memcpy(mapped, pixels, info.size);
    SDL_UnmapGPUTransferBuffer(g_device.dev, buffer);
    SDL_GPUTextureTransferInfo source{};
    source.transfer_buffer = buffer;
    source.pixels_per_row = width;
    source.rows_per_layer = height;
    SDL_GPUTextureRegion region{};
    region.texture = texture;
    region.y = y;
    region.w = width;
    region.h = height;
    region.d = 1;
    // Without cycling the texture keeps its other rows, which an upload of only some rows depends
    // on.
    SDL_UploadToGPUTexture(pass, &source, &region, false);
}

// The texture is made on first use and lasts until the target changes size. It needs both usages
// because a blit writes it as a colour target and reads it as a sampled texture.
SDL_GPUTexture* ensure_lowres() {
    if (!g_target.lowres)
        g_target.lowres = make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                       SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET, g_target.g_w,
                                       g_target.g_h);
    return g_target.lowres;
}

SDL_GPUTransferBuffer* make_download(uint32_t size) {
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    info.size = size;
    return SDL_CreateGPUTransferBuffer(g_device.dev, &info);
}

void download_rows(SDL_GPUCopyPass* pass, SDL_GPUTexture* texture, uint32_t width, uint32_t y, uint32_t rows,
                   SDL_GPUTransferBuffer* buffer, uint32_t offset) {
    SDL_GPUTextureRegion from{};
    from.texture = texture;
    from.y = y;
    from.w = width;
    from.h = rows;
    from.d = 1;
    SDL_GPUTextureTransferInfo to{};
    to.transfer_buffer = buffer;
    to.offset = offset;
    // Rows are packed without gaps, so in a four-byte format the next block starts at offset + 4 *
    // width * rows. The bytes may be read only once the command buffer has finished, which
    // submit_and_wait provides.
    to.pixels_per_row = width;
    to.rows_per_layer = rows;
    SDL_DownloadFromGPUTexture(pass, &from, &to);
}

void blit_whole(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* from, uint32_t fw, uint32_t fh, SDL_GPUTexture* to,
                uint32_t tw, uint32_t th, SDL_GPUFilter filter) {
    SDL_GPUBlitInfo info{};
    info.source = {from, 0, 0, 0, 0, fw, fh};
    info.destination = {to, 0, 0, 0, 0, tw, th};
    // The old contents need not be loaded, since the blit covers the whole destination.
    info.load_op = SDL_GPU_LOADOP_DONT_CARE;
    info.flip_mode = SDL_FLIP_NONE;
    info.filter = filter;
    info.cycle = false;
    SDL_BlitGPUTexture(cmd, &info);
}

// The command buffer is used up either way. On false nothing has been waited for, so callers must
// not read a download buffer.
bool submit_and_wait(SDL_GPUCommandBuffer* cmd) {
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    if (!fence) return false;
    SDL_WaitForGPUFences(g_device.dev, true, &fence, 1);
    SDL_ReleaseGPUFence(g_device.dev, fence);
    return true;
}

void drop_frame() {
    g_recording.frame_vertices.clear();
    g_recording.frame_indices.clear();
    g_recording.frame_cmds.clear();
    // HUD candidates refer to vertices and commands by index, so they have to go together with the
    // lists they point into.
    hud_drop_frame();
}

bool init() {
    DeviceResources& d = g_device;
    // set_target calls this each time, so everything below runs once.
    if (d.dev) return true;
    d.dev = host::gpu::device();
    // The order must match the values of gpu_shaders::Program, because the loop casts its index to
    // that type.
    SDL_GPUShader** programs[] = {&d.vs, &d.fs, &d.ovs, &d.ofs};
    for (uint32_t i = 0; i < 4; ++i) {
        *programs[i] = gpu_shaders::create(d.dev, static_cast<gpu_shaders::Program>(i));
        if (!*programs[i]) rt::fatal("d3d gpu: shader compile failed: %s", SDL_GetError());
    }
    SDL_GPUColorTargetDescription colour{};
    colour.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    // No vertex input and no depth target are described, so the overlay pipeline reads no vertex
    // buffer and tests no depth.
    SDL_GPUGraphicsPipelineCreateInfo info{};
    info.vertex_shader = d.ovs;
    info.fragment_shader = d.ofs;
    info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
    info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
    info.rasterizer_state.cull_mode = SDL_GPU_CULLMODE_NONE;
    info.rasterizer_state.front_face = SDL_GPU_FRONTFACE_COUNTER_CLOCKWISE;
    info.rasterizer_state.enable_depth_clip = false;  // clamped
    info.multisample_state.sample_count = SDL_GPU_SAMPLECOUNT_1;
    info.target_info.num_color_targets = 1;
    info.target_info.color_target_descriptions = &colour;
    d.overlay_pipe = SDL_CreateGPUGraphicsPipeline(d.dev, &info);
    if (!d.overlay_pipe) rt::fatal("d3d gpu: overlay pipeline: %s", SDL_GetError());
    d.white = make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER, 1, 1);
    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(d.dev);
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    const uint32_t white = 0xFFFFFFFF;
    TransferList buffers;
    upload_rgba(pass, d.white, &white, 1, 1, 0, buffers);
    SDL_EndGPUCopyPass(pass);
    SDL_SubmitGPUCommandBuffer(cmd);
    // Waiting here means the white pixel is in place before init returns and before its transfer
    // buffer is released.
    SDL_WaitForGPUIdle(d.dev);
    release_transfers(buffers);
    rt::log("d3d gpu: %s device ready\n", SDL_GetGPUDeviceDriver(d.dev));
    return true;
}

void set_target(Surface* s) {
    // A device whose surface is gone has none to give.
    if (!s) return;
    init();
    TargetState& t = g_target;
    // Setting the unchanged target again keeps the recorded frame and the picture's validity
    // flags.
    if (s == t.target && t.rt && s->width == t.g_w && s->height == t.g_h) return;
    // Pending commands belong to the old surface, so they are drawn and read back into it before
    // t.target changes.
    if (t.target && t.target != s && !g_recording.frame_cmds.empty()) flush(After::kReadBack);
    // The picture goes back into the guest pixels as RGB565: any other surface would be
    // written past its block.
    if (s->bpp != 16 || s->width == 0 || s->height == 0) {
        if (!g_refused_logged) {
            g_refused_logged = true;
            rt::log("d3d gpu: a %ux%u %u-bit surface is no render target; nothing is drawn into it\n", s->width,
                    s->height, s->bpp);
        }
        // The textures stay for a later surface of the same size; the null target alone stops
        // recording.
        t.target = nullptr;
        drop_frame();
        return;
    }
    t.target = s;
    const uint32_t scale = host::gpu::render_scale(s->width, s->height);
    if (t.rt) {
        // Another surface of the same size and scale takes over the textures. Their picture
        // belongs to the previous surface, so it is marked invalid instead of being shown as this
        // one's.
        if (s->width == t.g_w && s->height == t.g_h && scale * s->width == t.rt_w && scale * s->height == t.rt_h) {
            t.rt_valid = false;
            t.cpu_dirty = false;
            return;
        }
        release_target_textures();
    }
    t.g_w = s->width;
    t.g_h = s->height;
    // The game size and the texture size are kept apart: an 800x600 surface at scale 2 gets
    // 1600x1200 textures, while vertices are still mapped by 800x600.
    t.rt_w = t.g_w * scale;
    t.rt_h = t.g_h * scale;
    t.rt = make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                        SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET, t.rt_w, t.rt_h);
    t.depth = make_texture(SDL_GPU_TEXTUREFORMAT_D32_FLOAT, SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, t.rt_w,
                           t.rt_h);
    // A new depth texture has undefined contents until something clears it.
    t.depth_initialised = false;
    rt::log("d3d gpu: render target %ux%u (scale %u)\n", t.rt_w, t.rt_h, scale);
    t.rt_valid = false;
    t.cpu_dirty = false;
}

// Returns the index of the first new vertex, which the caller passes to draw as base. When nothing
// is recorded it returns the current size, and draw then refuses the batch because it lies past
// the end.
uint32_t add_vertices(const TLVertex* vertices, uint32_t count) {
    PodList<GpuVertex>& list = g_recording.frame_vertices;
    const uint32_t first = static_cast<uint32_t>(list.size());
    if (!can_record() || count == 0) return first;
    GpuVertex* out = list.extend(count);
    // One division a vertex: the scales are the frame's.
    const float sx = 2.0f / static_cast<float>(g_target.g_w), sy = 2.0f / static_cast<float>(g_target.g_h);
    for (uint32_t i = 0; i < count; ++i) {
        const TLVertex& v = vertices[i];
        // A zero, tiny, negative or NaN rhw fails the comparison and gets w = 1, which avoids a
        // division by zero.
        const float w = v.rhw > 1e-8f ? 1.0f / v.rhw : 1.0f;
        GpuVertex& o = out[i];
        // Position is multiplied by w because the GPU divides by it again, while w still gives
        // perspective-correct texturing. With a width of 640, sx = 160 maps to -0.5; an rhw of 0.5
        // makes w 2 and stores -1. The y axis is flipped, so screen row 0 becomes +1.
        o.x = (v.sx * sx - 1.0f) * w;
        o.y = (1.0f - v.sy * sy) * w;
        o.z = v.sz * w;
        o.w = w;
        o.color = v.color;
        o.specular = v.specular;
        o.u = v.tu;
        o.v = v.tv;
    }
    return first;
}

// Turns one indexed triangle list of n triangles into a command. Indices are relative to base and
// become absolute, so batches from different vertex blocks can share one index list.
void draw(const uint32_t* rs, Surface* tex, uint32_t base, uint32_t vcount, const uint16_t* idx, uint32_t n) {
    // A batch without vertices (a list before any hand-over) has none to name.
    if (n == 0 || vcount == 0 || !can_record() || uint64_t{base} + vcount > g_recording.frame_vertices.size())
        return;
    TargetState& t = g_target;
    t.gpu_frame_used = true;
    // Zeroing matters beyond tidiness: same_state compares the uniforms byte by byte, and stray
    // values in unused entries would stop draws from merging.
    Cmd c{};
    c.kind = Cmd::kDraw;
    c.clear_depth = 1.0f;
    c.key = {rs[kZEnable] != 0, rs[kZWriteEnable] != 0, rs[kAlphaBlendEnable] != 0, rs[kZFunc], rs[kSrcBlend],
             rs[kDestBlend], rs[kCullMode]};
    c.texture = tex;
    // Filter values from 2 up set the linear bits. Linear magnification, nearest minification and
    // clamping give 1 + 4 = 5.
    c.sampler_key = (rs[kTextureMag] >= 2 ? 1 : 0) | (rs[kTextureMin] >= 2 ? 2 : 0) |
                    (rs[kTextureAddress] == kAddressClamp ? 4 : 0);
    // The colour is packed as 0xRRGGBB, so 0xFF8000 becomes about 1, 0.5 and 0; the top byte is
    // ignored.
    const uint32_t fog = rs[kFogColor];
    c.frag.fog_color[0] = static_cast<float>((fog >> 16) & 0xFF) / 255.0f;
    c.frag.fog_color[1] = static_cast<float>((fog >> 8) & 0xFF) / 255.0f;
    c.frag.fog_color[2] = static_cast<float>(fog & 0xFF) / 255.0f;
    c.frag.mode[0] = tex ? 1.0f : 0.0f;
    c.frag.mode[1] = static_cast<float>(rs[kTextureMapBlend]);
    c.frag.mode[2] = rs[kFogEnable] ? 1.0f : 0.0f;
    c.frag.mode[3] = rs[kSpecularEnable] ? 1.0f : 0.0f;
    c.frag.alpha[0] = rs[kAlphaTestEnable] ? 1.0f : 0.0f;
    c.frag.alpha[1] = static_cast<float>(rs[kAlphaRef] & 0xFF) / 255.0f;
    // Keying needs both the render state and a key set on the surface itself.
    c.frag.alpha[2] = tex && rs[kColorKeyEnable] && tex->ck_on ? 1.0f : 0.0f;
    c.frag.alpha[3] = tex && (tex->amask != 0 || tex->gmask == 0xF0 || tex->ck_on) ? 1.0f : 0.0f;
    if (c.key.blend && rs[kSrcBlend] == kBlendInvSrcAlpha && rs[kDestBlend] == kBlendInvSrcAlpha) {
        // Both factors inverse source alpha: drawn as a half-transparent blend.
        c.key.src_blend = kBlendSrcAlpha;
        // Modes 3 and 4 preserve whether the texture had alpha (1 before) or not (0 before), which
        // the shader could no longer tell otherwise. Only the source factor is replaced; the
        // destination stays inverse source alpha.
        c.frag.alpha[3] = c.frag.alpha[3] == 1.0f ? 3.0f : 4.0f;
    }
    PodList<uint32_t>& indices = g_recording.frame_indices;
    const uint32_t count = 3 * n;
    c.first = static_cast<uint32_t>(indices.size());
    uint32_t* out = indices.extend(count);
    // An index outside the batch falls back to its first vertex: with base 100 and 4 vertices,
    // index 7 becomes 100 and never reaches another batch's data.
    for (uint32_t i = 0; i < count; ++i) out[i] = base + (idx[i] < vcount ? idx[i] : 0);
    const bool flat = is_flat(out, count);
    diag_draw(c, rs, tex, out, n);
    // The HUD code is told the position this command will take in the list, which is why a HUD
    // draw must be appended and never merged below.
    if (t.g_w > 640 && hud_factor() > 1.0f)
        c.hud = hud_record(base, vcount, idx, n, static_cast<uint32_t>(g_recording.frame_cmds.size()));
    c.frag.snap[0] = tex && flat && t.rt_w != t.g_w ? 1.0f : 0.0f;
    diag_draw_recorded(c, out, count, flat);
    c.frag.snap[1] = static_cast<float>(t.rt_w) / static_cast<float>(std::max(t.g_w, 1u));
    if (!(tex && flat)) {
        // Clip space spans 2 across the frame, so 1 / g_w is half a game pixel to the right and -1
        // / g_h half a pixel down. Flat textured draws on a scaled target are snapped instead and
        // keep a zero offset.
        c.vert.offset[0] = 1.0f / static_cast<float>(t.g_w);
        c.vert.offset[1] = -1.0f / static_cast<float>(t.g_h);
    }
    c.count = count;
    PodList<Cmd>& cmds = g_recording.frame_cmds;
    if (!c.hud && !cmds.empty()) {
        Cmd& last = cmds.back();
        // Only the last command is considered, so drawing order is kept and a clear in between
        // prevents merging. A draw at indices 0 to 5 followed by one starting at 6 becomes a
        // single command of 12 if that has 6 too.
        if (last.kind == Cmd::kDraw && !last.hud && last.first + last.count == c.first && same_state(last, c)) {
            last.count += count;
            return;
        }
    }
    *cmds.extend(1) = c;
}

// The clear is queued among the draws, so it affects only what was recorded before it. It also
// marks the frame as used, so a frame holding nothing but a clear can be presented.
void clear(uint32_t flags, uint32_t argb, float depth) {
    if (!can_record()) return;
    g_target.gpu_frame_used = true;
    diag_clear(flags, argb, depth);
    Cmd c{};
    c.kind = Cmd::kClear;
    c.clear_flags = flags;
    c.clear_argb = argb;
    c.clear_depth = depth;
    *g_recording.frame_cmds.extend(1) = c;
}

void execute_buffer_locked(uint32_t, uint32_t) {}
void execute_done(uint32_t) {}
// False comes back without anything written through the last pointer, here and in direct_span, so
// callers may read the result only after true.
bool direct_process(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }
bool direct_span(uint32_t, uint32_t, DirectSpan*) { return false; }

void surface_destroyed(Surface* surface) {
    // Recording into a target that is gone would grow the lists every frame and land in
    // the next target: its frame goes with it.
    if (surface == g_target.target) {
        // With the target null, recording stops until set_target names another surface, which may
        // reuse the textures if its size and scale match.
        g_target.target = nullptr;
        drop_frame();
    }
    // A pending draw of a texture that is gone draws untextured, as an unusable one does.
    PodList<Cmd>& cmds = g_recording.frame_cmds;
    // Commands hold plain surface pointers that keep nothing alive, so each one naming this
    // surface is cleared before it goes.
    for (size_t i = 0; i < cmds.size(); ++i)
        if (cmds[i].texture == surface) cmds[i].texture = nullptr;
    forget_texture(surface);
}

}  // namespace dx::gpu
