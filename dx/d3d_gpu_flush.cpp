// The flush: the recorded frame becomes GPU work on the render target, and the target's
// guest pixels and its GPU picture are kept coherent. What the CPU changed since the GPU
// picture last matched the guest pixels (`baseline`) is drawn over the picture as an
// overlay of the changed pixels only; a target without a valid picture gets the whole
// guest picture, unless its frame starts by clearing the colour. Game thread only.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "dx/d3d_gpu_record.h"
#include "dx/ddraw.h"
#include "host/gpu.h"
#include "host/host_video.h"
#include "host/pixel_convert.h"
#include "host/settings.h"
#include "win32/guest_buffers.h"

namespace dx::gpu {

namespace {

// Reused from flush to flush, so a frame allocates nothing once warmed up.
struct Scratch {
    // After a flush that read it, this buffer trades places with `baseline`, so it then holds the
    // older picture and must be filled again before use.
    std::vector<uint16_t> guest;   // the guest picture read this flush
    // One buffer serves both uses: the whole-picture upload needs an invalid GPU picture and the
    // overlay a valid one, so a single flush cannot want both.
    std::vector<uint32_t> rgba;    // its conversion, or the overlay rows
    PodList<SDL_GPUTexture*> bound;  // per command, the texture its draw samples
    TransferList transfers;
};
Scratch g_scratch;

// Looks at the first command alone. A depth clear followed by a colour clear answers false, and
// the old picture is then brought up to date although it is about to be covered.
bool starts_with_colour_clear(const PodList<Cmd>& cmds) {
    return !cmds.empty() && cmds[0].kind == Cmd::kClear && (cmds[0].clear_flags & 1);
}

// The last row counts only its visible pixels, not the full pitch, so the span ends with the
// picture. At 640x480 and a pitch of 2048 that is 479 * 2048 + 1280 bytes.
uint8_t* guest_rows(const TargetState& t) {
    const Surface& s = *t.target;
    return w32::guest_span(s.pixels, (t.g_h - 1) * s.pitch + t.g_w * 2);
}

// Drops the padding between rows: `out` is tightly packed like `baseline`, which is what lets
// upload_overlay compare the two with memcmp.
void read_guest_picture(const TargetState& t, std::vector<uint16_t>& out) {
    out.resize(size_t{t.g_w} * t.g_h);
    const uint8_t* rows = guest_rows(t);
    for (uint32_t y = 0; y < t.g_h; ++y)
        std::memcpy(out.data() + size_t{y} * t.g_w, rows + size_t{y} * t.target->pitch, t.g_w * 2);
}

// Step of the overlay: the rows the CPU changed become opaque pixels of `overlay` where
// they differ from `baseline`; the rows still opaque from the last overlay are cleared.
// Answers whether an overlay was uploaded.
bool upload_overlay(SDL_GPUCopyPass* pass, TargetState& t, Coherence& c, const std::vector<uint16_t>& guest) {
    const uint32_t w = t.g_w, h = t.g_h;
    // A baseline of another size (the target's textures were made anew) holds nothing to
    // compare with: every row counts as changed.
    const bool have_baseline = c.baseline.size() == guest.size();
    // An empty range to begin with; if no row differs, first stays at h and the function leaves
    // without an upload.
    uint32_t first = h, last = 0;
    if (!have_baseline) {
        first = 0;
        last = h;
    } else {
        for (uint32_t y = 0; y < h; ++y) {
            const size_t at = size_t{y} * w;
            // Comparing whole rows first is cheap and passes over the unchanged ones; the pixel
            // comparison below runs only on rows that differ.
            if (std::memcmp(guest.data() + at, c.baseline.data() + at, w * 2) == 0) continue;
            first = std::min(first, y);
            last = y + 1;
        }
    }
    if (first >= last) return false;
    if (!t.overlay) {
        t.overlay = make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER, w, h);
        // A new texture has undefined contents. Marking its full height as left over from an
        // earlier overlay makes the upload below cover every row, so no garbage is drawn.
        c.overlay_y0 = 0;
        c.overlay_y1 = h;
    }
    // The upload spans the changed rows and those of the last overlay. With 100 to 120 left over
    // and 110 to 140 changed now, rows 100 to 139 go up, and 100 to 109 among them are zero, which
    // erases the old pixels.
    uint32_t y0 = first, y1 = last;
    if (c.overlay_y0 < c.overlay_y1) {
        y0 = std::min(c.overlay_y0, first);
        y1 = std::max(c.overlay_y1, last);
    }
    std::vector<uint32_t>& rgba = g_scratch.rgba;
    // Zero is a transparent pixel, so a row the loop below skips lets the GPU picture show
    // through.
    rgba.assign(size_t{y1 - y0} * w, 0);
    uint64_t changed = 0;
    for (uint32_t y = first; y < last; ++y) {
        const uint16_t* g = guest.data() + size_t{y} * w;
        const uint16_t* b = have_baseline ? c.baseline.data() + size_t{y} * w : nullptr;
        if (b && std::memcmp(g, b, w * 2) == 0) continue;
        uint32_t* o = rgba.data() + size_t{y - y0} * w;
        host::convert_rgb565(reinterpret_cast<const uint8_t*>(g), static_cast<int>(w), 1, static_cast<int>(w * 2),
                             o);
        // The row was converted as a whole; pixels equal to the baseline are made transparent
        // again, so the GPU picture keeps its finer detail there.
        for (uint32_t x = 0; x < w; ++x) {
            if (b && g[x] == b[x])
                o[x] = 0;
            else
                ++changed;
        }
    }
    upload_rgba(pass, t.overlay, rgba.data(), w, y1 - y0, y0, g_scratch.transfers);
    // Only the changed rows can hold opaque pixels now. The wider uploaded range would also be
    // correct but would make the next upload larger than needed.
    c.overlay_y0 = first;
    c.overlay_y1 = last;
    UploadCounters& n = upload_counters();
    ++n.overlay_uploads;
    n.overlay_pixels += changed;
    n.overlay_rows += y1 - y0;
    return true;
}

void draw_overlay(SDL_GPUCommandBuffer* cmd, const TargetState& t) {
    const DeviceResources& d = resources();
    SDL_GPUSampler* nearest_clamped = sampler(4);
    if (!nearest_clamped) return;
    SDL_GPUColorTargetInfo colour{};
    colour.texture = t.rt;
    // Loading keeps the picture already in the target; a clear here would lose everything the
    // overlay leaves transparent.
    colour.load_op = SDL_GPU_LOADOP_LOAD;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &colour, 1, nullptr);
    SDL_BindGPUGraphicsPipeline(pass, d.overlay_pipe);
    SDL_GPUTextureSamplerBinding binding{t.overlay, nearest_clamped};
    SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
    // No vertex buffer is bound, so the pipeline's vertex shader has to produce the three vertices
    // by itself.
    SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
    SDL_EndGPURenderPass(pass);
}

// Both buffers are set or both are null; draw_commands relies on this and tests only `vertices`.
struct Geometry {
    SDL_GPUBuffer* vertices = nullptr;
    SDL_GPUBuffer* indices = nullptr;
};

SDL_GPUBuffer* make_buffer(SDL_GPUBufferUsageFlags usage, uint32_t size) {
    SDL_GPUBufferCreateInfo info{};
    info.usage = usage;
    info.size = size;
    return SDL_CreateGPUBuffer(resources().dev, &info);
}

// All vertices and indices of the frame in one transfer. No buffers when the frame has
// no vertices or they cannot be had: its draws are then skipped.
Geometry upload_geometry(SDL_GPUCopyPass* pass, const Recording& r) {
    Geometry g;
    if (r.frame_vertices.empty()) return g;
    SDL_GPUDevice* dev = resources().dev;
    const uint32_t v = static_cast<uint32_t>(r.frame_vertices.size() * sizeof(GpuVertex));
    // A buffer may not have size zero, so a frame without indices still gets four bytes, which are
    // never filled.
    const uint32_t i = r.frame_indices.empty() ? 4 : static_cast<uint32_t>(r.frame_indices.size() * 4);
    g.vertices = make_buffer(SDL_GPU_BUFFERUSAGE_VERTEX, v);
    g.indices = make_buffer(SDL_GPU_BUFFERUSAGE_INDEX, i);
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    // One staging buffer holds the vertices at offset 0 and the indices right behind them at
    // offset v.
    info.size = v + i;
    SDL_GPUTransferBuffer* staging = g.vertices && g.indices ? SDL_CreateGPUTransferBuffer(dev, &info) : nullptr;
    uint8_t* mapped = staging ? static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(dev, staging, false)) : nullptr;
    // Any failed step ends here, and what was made before it is released. Once past this point the
    // staging buffer belongs to the transfer list, which the flush releases after the work was
    // submitted.
    if (!mapped) {
        if (staging) SDL_ReleaseGPUTransferBuffer(dev, staging);
        if (g.vertices) SDL_ReleaseGPUBuffer(dev, g.vertices);
        if (g.indices) SDL_ReleaseGPUBuffer(dev, g.indices);
        return Geometry{};
    }
    *g_scratch.transfers.extend(1) = staging;
    std::memcpy(mapped, r.frame_vertices.data(), v);
    if (!r.frame_indices.empty()) std::memcpy(mapped + v, r.frame_indices.data(), i);
    SDL_UnmapGPUTransferBuffer(dev, staging);
    SDL_GPUTransferBufferLocation from{staging, 0};
    SDL_GPUBufferRegion to{g.vertices, 0, v};
    SDL_UploadToGPUBuffer(pass, &from, &to, false);
    if (!r.frame_indices.empty()) {
        from.offset = v;
        to = {g.indices, 0, i};
        SDL_UploadToGPUBuffer(pass, &from, &to, false);
    }
    return g;
}

// The frame's render passes: a run of clears sets the load operations of the pass that
// draws the commands after it.
void draw_commands(SDL_GPUCommandBuffer* cmd, TargetState& t, const Recording& r, const Geometry& g) {
    const PodList<Cmd>& cmds = r.frame_cmds;
    const DeviceResources& d = resources();
    // The index is shared by both inner loops: each round takes a run of clears and then a run of
    // draws. Clear, clear, draw, clear, draw gives two passes, and clears at the end of the frame
    // still get a pass of their own.
    size_t i = 0;
    while (i < cmds.size()) {
        SDL_GPUColorTargetInfo colour{};
        colour.texture = t.rt;
        colour.load_op = SDL_GPU_LOADOP_LOAD;
        colour.store_op = SDL_GPU_STOREOP_STORE;
        SDL_GPUDepthStencilTargetInfo depth{};
        depth.texture = t.depth;
        depth.clear_depth = 1.0f;
        // A depth texture not yet used has undefined contents, so its first pass clears it to the
        // far value 1 even when the frame asks for no depth clear.
        depth.load_op = t.depth_initialised ? SDL_GPU_LOADOP_LOAD : SDL_GPU_LOADOP_CLEAR;
        depth.store_op = SDL_GPU_STOREOP_STORE;
        depth.stencil_load_op = SDL_GPU_LOADOP_DONT_CARE;
        depth.stencil_store_op = SDL_GPU_STOREOP_DONT_CARE;
        // Colour and depth are taken separately, and within a run the last clear of each kind
        // wins. A clear of depth alone leaves the colour load operation as it was.
        for (; i < cmds.size() && cmds[i].kind == Cmd::kClear; ++i) {
            const Cmd& c = cmds[i];
            if (c.clear_flags & 1) {
                colour.load_op = SDL_GPU_LOADOP_CLEAR;
                // The alpha of the clear colour is ignored and the target becomes opaque.
                // 0xFF336699 gives 0.2, 0.4, 0.6 and 1.
                colour.clear_color = {static_cast<float>((c.clear_argb >> 16) & 0xFF) / 255.0f,
                                      static_cast<float>((c.clear_argb >> 8) & 0xFF) / 255.0f,
                                      static_cast<float>(c.clear_argb & 0xFF) / 255.0f, 1.0f};
            }
            if (c.clear_flags & 2) {
                depth.load_op = SDL_GPU_LOADOP_CLEAR;
                depth.clear_depth = c.clear_depth;
            }
        }
        t.depth_initialised = true;
        SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &colour, 1, &depth);
        // Bindings end with their render pass, so the buffers are bound anew in each one; the same
        // holds for the pipeline, which is why bound_pipe starts at null here.
        if (g.vertices) {
            SDL_GPUBufferBinding vb{g.vertices, 0};
            SDL_BindGPUVertexBuffers(pass, 0, &vb, 1);
            SDL_GPUBufferBinding ib{g.indices, 0};
            SDL_BindGPUIndexBuffer(pass, &ib, SDL_GPU_INDEXELEMENTSIZE_32BIT);
        }
        // The viewport has the size of the render target, not of the game, which is how clip-space
        // vertices come out at the higher resolution.
        SDL_GPUViewport viewport{0.0f, 0.0f, static_cast<float>(t.rt_w), static_cast<float>(t.rt_h), 0.0f, 1.0f};
        SDL_SetGPUViewport(pass, &viewport);
        SDL_GPUGraphicsPipeline* bound_pipe = nullptr;
        for (; i < cmds.size() && cmds[i].kind == Cmd::kDraw; ++i) {
            const Cmd& c = cmds[i];
            SDL_GPUSampler* s = sampler(c.sampler_key);
            // Nothing to draw from, or no sampler to draw with.
            if (!g.vertices || !s) continue;
            SDL_GPUGraphicsPipeline* p = pipeline(c.key);
            if (p != bound_pipe) {
                SDL_BindGPUGraphicsPipeline(pass, p);
                bound_pipe = p;
            }
            // A draw without a texture samples the white one, so the same binding and pipeline
            // layout serve both kinds.
            SDL_GPUTextureSamplerBinding binding{g_scratch.bound[i] ? g_scratch.bound[i] : d.white, s};
            SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
            SDL_PushGPUFragmentUniformData(cmd, 0, &c.frag, sizeof c.frag);
            SDL_PushGPUVertexUniformData(cmd, 0, &c.vert, sizeof c.vert);
            // The vertex offset is 0, so the indices must already count from the start of the
            // frame's vertices and not from those of their own draw.
            SDL_DrawGPUIndexedPrimitives(pass, c.count, 1, c.first, 0, 0);
        }
        SDL_EndGPURenderPass(pass);
    }
}

// The GPU picture back into the target's guest pixels and `baseline`, as RGB565 of the
// picture reduced to the game size.
void read_back(SDL_GPUCommandBuffer* cmd, TargetState& t, Coherence& c) {
    SDL_GPUDevice* dev = resources().dev;
    SDL_GPUTexture* lowres = ensure_lowres();
    // The blit is recorded in the same command buffer after the frame's draws, so the reduced
    // picture includes them.
    blit_whole(cmd, t.rt, t.rt_w, t.rt_h, lowres, t.g_w, t.g_h, SDL_GPU_FILTER_LINEAR);
    SDL_GPUTransferBuffer* buffer = make_download(t.g_w * t.g_h * 4);
    if (!buffer) {
        // An acquired command buffer has to be submitted even when nothing can be read back. The
        // guest pixels and the baseline then stay as they were.
        SDL_SubmitGPUCommandBuffer(cmd);
        return;
    }
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    download_rows(pass, lowres, t.g_w, 0, t.g_h, buffer, 0);
    SDL_EndGPUCopyPass(pass);
    // The download buffer holds the picture only after the GPU has finished, so this stalls the
    // game thread; the buffer is mapped only when the wait succeeded.
    const bool done = submit_and_wait(cmd);
    const uint32_t* mapped = done ? static_cast<const uint32_t*>(SDL_MapGPUTransferBuffer(dev, buffer, false)) : nullptr;
    if (mapped) {
        // Baseline and guest pixels receive the same values, so the next comparison finds just
        // what the CPU writes from now on.
        c.baseline.resize(size_t{t.g_w} * t.g_h);
        uint8_t* rows = guest_rows(t);
        for (uint32_t y = 0; y < t.g_h; ++y) {
            uint16_t* b = c.baseline.data() + size_t{y} * t.g_w;
            const uint32_t* p = mapped + size_t{y} * t.g_w;
            for (uint32_t x = 0; x < t.g_w; ++x) {
                const uint32_t v = p[x];
                // Red sits in the low byte, and the low bits of each channel are cut off. Red 255,
                // green 128 and blue 16 become 31, 32 and 2, together 0xFC02.
                b[x] = static_cast<uint16_t>(((v >> 3) & 0x1F) << 11 | ((v >> 10) & 0x3F) << 5 | ((v >> 19) & 0x1F));
            }
            std::memcpy(rows + size_t{y} * t.target->pitch, b, t.g_w * 2);
        }
        SDL_UnmapGPUTransferBuffer(dev, buffer);
        t.cpu_dirty = false;
    }
    SDL_ReleaseGPUTransferBuffer(dev, buffer);
}

}  // namespace

// The steps depend on their order: HUD placement, uploads in one copy pass, the base picture, the
// overlay, the recorded commands, and then the hand-over that `mode` asks for. The recording is
// dropped at the end, so each command is drawn once.
void flush(After mode) {
    TargetState& t = target_state();
    Recording& r = recording();
    Coherence& c = coherence();
    if (!t.target || !t.rt) return;
    const bool c0 = starts_with_colour_clear(r.frame_cmds);
    // A frame that starts with a colour clear needs no earlier picture, so neither the whole
    // upload nor the overlay is made for it.
    const bool have_base = t.rt_valid || c0;
    const bool overlay_needed = t.rt_valid && t.cpu_dirty && !c0;
    const bool full_upload = !have_base;
    // Only a plain submit may leave early. Presenting and reading back have work to do even when
    // nothing was recorded.
    if (mode == After::kSubmit && r.frame_cmds.empty() && have_base && !overlay_needed) return;
    // Moves vertices and rewrites command uniforms in the recording itself, so it has to run
    // before the geometry is uploaded.
    hud_apply();

    SDL_GPUDevice* dev = resources().dev;
    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
    const bool read_guest = full_upload || overlay_needed;
    if (read_guest) read_guest_picture(t, g_scratch.guest);

    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    if (full_upload) {
        std::vector<uint32_t>& rgba = g_scratch.rgba;
        rgba.resize(size_t{t.g_w} * t.g_h);
        host::convert_rgb565(reinterpret_cast<const uint8_t*>(g_scratch.guest.data()), static_cast<int>(t.g_w),
                             static_cast<int>(t.g_h), static_cast<int>(t.g_w * 2), rgba.data());
        upload_rgba(copy, ensure_lowres(), rgba.data(), t.g_w, t.g_h, 0, g_scratch.transfers);
        ++upload_counters().full_uploads;
    }
    const bool overlaid = overlay_needed && t.g_h > 0 && upload_overlay(copy, t, c, g_scratch.guest);

    // Each distinct texture surface once, in command order.
    PodList<SDL_GPUTexture*>& bound = g_scratch.bound;
    // Slots run parallel to the commands, clears included, because draw_commands looks textures up
    // by command index.
    bound.clear();
    SDL_GPUTexture** slots = bound.extend(r.frame_cmds.size());
    Surface* last_surface = nullptr;
    SDL_GPUTexture* last_texture = nullptr;
    for (size_t i = 0; i < r.frame_cmds.size(); ++i) {
        Surface* s = r.frame_cmds[i].kind == Cmd::kDraw ? r.frame_cmds[i].texture : nullptr;
        // Only a run of draws with the same surface shares one lookup: A, A, B, A calls
        // texture_for three times. It happens here because textures may need the copy pass, and no
        // copy can be made inside a render pass.
        if (s && s != last_surface) {
            last_surface = s;
            last_texture = texture_for(s, copy, g_scratch.transfers);
        }
        slots[i] = s ? last_texture : nullptr;
    }
    const Geometry geometry = upload_geometry(copy, r);
    SDL_EndGPUCopyPass(copy);

    if (full_upload)
        blit_whole(cmd, t.lowres, t.g_w, t.g_h, t.rt, t.rt_w, t.rt_h,
             settings::get()->filter_nearest ? SDL_GPU_FILTER_NEAREST : SDL_GPU_FILTER_LINEAR);
    // Drawn before the recorded commands, so what the CPU wrote lies beneath this frame's draws.
    if (overlaid) draw_overlay(cmd, t);
    if (read_guest) {
        // The picture just read becomes the reference for the next comparison, and the old
        // baseline's memory serves the next read, so nothing is copied.
        c.baseline.swap(g_scratch.guest);
        t.cpu_dirty = false;
    }
    // In the second case the picture becomes valid through the clear that draw_commands is about
    // to record.
    if (full_upload || c0) t.rt_valid = true;
    draw_commands(cmd, t, r, geometry);

    switch (mode) {
        case After::kReadBack:
            read_back(cmd, t, c);
            break;
        case After::kPresent:
            host::gpu::set_game_size(t.g_w, t.g_h);
            host::gpu::present(cmd, t.rt, t.rt_w, t.rt_h, crop_now());
            host::count_frame();
            snapshot_rt();
            break;
        case After::kSubmit:
            SDL_SubmitGPUCommandBuffer(cmd);
            break;
    }
    release_transfers(g_scratch.transfers);
    // SDL puts off the actual freeing until the GPU is done with a buffer, so releasing right
    // after the submission is allowed.
    if (geometry.vertices) SDL_ReleaseGPUBuffer(dev, geometry.vertices);
    if (geometry.indices) SDL_ReleaseGPUBuffer(dev, geometry.indices);
    drop_frame();
}

// Brings the guest pixels up to date before the CPU reads them. With nothing recorded but the
// pixels stale, the flush still reads back, since its early exit applies to kSubmit alone. Other
// surfaces than the current target are ignored.
void sync_to_cpu(Surface* s) {
    TargetState& t = target_state();
    Coherence& c = coherence();
    if (!s || s != t.target) return;
    if (!recording().frame_cmds.empty() || c.guest_stale) flush(After::kReadBack);
    c.guest_stale = false;
}

void cpu_wrote(Surface* s) {
    TargetState& t = target_state();
    if (!s || s != t.target) return;
    if (!recording().frame_cmds.empty()) flush(After::kReadBack);
    // Must come after the flush, because reading back clears this flag and the CPU's change would
    // then go unnoticed.
    t.cpu_dirty = true;
}

}  // namespace dx::gpu
