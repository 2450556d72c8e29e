// Presenting Direct3D frames from the GPU: by Flip (with the 16:9 letterbox vote every
// tenth time) or by a full-size Blt placed in a larger primary. Every presented frame is
// counted and, on request, saved as a snapshot. Game thread only.
#include <SDL3/SDL.h>

#include <cstdlib>

#include "dx/d3d_gpu_diag.h"
#include "dx/d3d_gpu_hud.h"
#include "dx/d3d_gpu_record.h"
#include "dx/ddraw.h"
#include "game/game_queries.h"
#include "host/gpu.h"
#include "host/host_video.h"
#include "host/settings.h"
#include "host/snapshots.h"

namespace dx::gpu {

namespace {

// This starts as a whole 640x480 frame. present_flip resets it when the target's width differs,
// and the vote replaces it on every tenth flip; in between it keeps its value.
host::gpu::Crop g_crop{0, 0, 640, 480};
uint64_t g_presented = 0;
uint32_t g_flips = 0;
bool g_snapshots_read = false;
host::SnapshotConfig g_snapshots;
uint64_t g_snapshot_steps = 0;

constexpr uint64_t kSnapshotEvery = 120;

// The mask drops the top byte, which is alpha here, so 0xFF000000 counts as black just as 0 does.
bool black(uint32_t rgba) { return (rgba & 0x00FFFFFFu) == 0; }

// Whether the picture is a 16:9 one centred in a 4:3 frame: both bands black, the middle
// row not.
bool bands_are_black(TargetState& t, uint32_t band) {
    SDL_GPUDevice* dev = resources().dev;
    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
    SDL_GPUTexture* lowres = ensure_lowres();
    // Nearest sampling copies single pixels, so a scaled picture's edge is not blended into the
    // black rows next to it.
    blit_whole(cmd, t.rt, t.rt_w, t.rt_h, lowres, t.g_w, t.g_h, SDL_GPU_FILTER_NEAREST);
    const uint32_t band_bytes = 4 * t.g_w * band;
    // The buffer holds the top band, the bottom band, then the middle row. Three bands' worth is
    // enough because a band has at least one row; at 640x480 a band is 60 rows, or 153600 bytes.
    SDL_GPUTransferBuffer* buffer = make_download(3 * band_bytes);
    if (!buffer) {
        // An acquired command buffer has to be submitted even when the vote is given up.
        SDL_SubmitGPUCommandBuffer(cmd);
        return false;
    }
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    download_rows(pass, lowres, t.g_w, 0, band, buffer, 0);
    download_rows(pass, lowres, t.g_w, t.g_h - band, band, buffer, band_bytes);
    download_rows(pass, lowres, t.g_w, t.g_h / 2, 1, buffer, 2 * band_bytes);
    SDL_EndGPUCopyPass(pass);
    bool vote = false;
    const uint32_t* p = submit_and_wait(cmd) ? static_cast<const uint32_t*>(SDL_MapGPUTransferBuffer(dev, buffer, false))
                                             : nullptr;
    if (p) {
        const size_t band_pixels = size_t{t.g_w} * band;
        bool bands = true;
        for (size_t i = 0; i < 2 * band_pixels && bands; ++i) bands = black(p[i]);
        bool middle = false;
        // One lit pixel in the middle row is enough. A wholly black frame, such as a fade,
        // therefore gives no vote.
        for (size_t i = 0; i < t.g_w && !middle; ++i) middle = !black(p[2 * band_pixels + i]);
        vote = bands && middle;
        SDL_UnmapGPUTransferBuffer(dev, buffer);
    }
    SDL_ReleaseGPUTransferBuffer(dev, buffer);
    return vote;
}

void check_widescreen(TargetState& t) {
    // The counter is tested before it is raised, so flips 0, 10, 20 and so on are checked. Reading
    // pixels back makes the CPU wait for the GPU, which is too slow for every flip.
    if (g_flips++ % 10 != 0) return;
    // Signed: a frame wider than 16:9 has no bands (and must not wrap into huge ones).
    const int64_t band = (int64_t{t.g_h} - int64_t{t.g_w} * 9 / 16) / 2;
    // For 640x480 the band is (480 - 360) / 2 = 60 rows; for 1280x720 it is 0, and no pixels are
    // read.
    bool vote = false;
    if (band >= 1 && settings::get()->widescreen && game::mode_169_live())
        vote = bands_are_black(t, static_cast<uint32_t>(band));
    g_crop = host::gpu::widescreen_vote(vote, t.g_w, t.g_h);
}

bool can_present() {
    const TargetState& t = target_state();
    return resources().dev && t.rt && t.gpu_frame_used;
}

}  // namespace

host::gpu::Crop& crop_now() { return g_crop; }

void snapshot_rt() {
    if (!g_snapshots_read) {
        g_snapshots_read = true;
        g_snapshots = host::snapshot_config(std::getenv("SKARVEL_SNAPSHOT_DIR"), std::getenv("SKARVEL_SNAPSHOT_EVERY"),
                                            kSnapshotEvery);
    }
    ++g_presented;
    diag_frame_counted(g_presented);
    // This stands before the early return, so the HUD tracks hear of each frame counted here even
    // when no snapshot is wanted.
    hud_frame_presented(hud_state());
    // The step counter moves only when a directory is set. With a spacing of 120, steps 0 and 120
    // are written, numbered 1 and 121 because the increment comes first.
    if (g_snapshots.dir.empty() || g_snapshot_steps++ % g_snapshots.every != 0) return;
    const TargetState& t = target_state();
    SDL_GPUDevice* dev = resources().dev;
    SDL_GPUTransferBuffer* buffer = make_download(t.rt_w * t.rt_h * 4);
    if (!buffer) return;
    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    download_rows(pass, t.rt, t.rt_w, 0, t.rt_h, buffer, 0);
    SDL_EndGPUCopyPass(pass);
    const uint32_t* p = submit_and_wait(cmd) ? static_cast<const uint32_t*>(SDL_MapGPUTransferBuffer(dev, buffer, false))
                                             : nullptr;
    if (p) {
        host::write_snapshot(g_snapshots.dir, "gpu", g_snapshot_steps, p, static_cast<int>(t.rt_w),
                             static_cast<int>(t.rt_h));
        SDL_UnmapGPUTransferBuffer(dev, buffer);
    }
    SDL_ReleaseGPUTransferBuffer(dev, buffer);
}

uint64_t presented_frames() { return g_presented; }

bool present_flip(Surface* s) {
    TargetState& t = target_state();
    // The null test matters: a refused or destroyed target leaves t.target null while its textures
    // remain, and a null surface would then match it.
    if (!can_present() || !s || s != t.target) return false;
    if (g_crop.w != t.g_w) g_crop = {0, 0, t.g_w, t.g_h};
    diag_flip();
    // The crop is settled before the flush presents with it. The check comes after, when the
    // picture is drawn, so its vote takes effect from the next flip.
    flush(After::kPresent);
    check_widescreen(t);
    t.gpu_frame_used = false;
    t.rt_valid = false;
    t.cpu_dirty = false;
    return true;
}

bool present_blt(Surface* src, Surface* dst, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    TargetState& t = target_state();
    // Negative positions are refused before the casts, and the sums are 64-bit so that a large
    // offset cannot wrap round and pass the bounds test.
    if (!can_present() || !src || !dst || src != t.target || x < 0 || y < 0 || w != t.g_w || h != t.g_h ||
        uint64_t{static_cast<uint32_t>(x)} + w > dst->width || uint64_t{static_cast<uint32_t>(y)} + h > dst->height)
        return false;
    const host::gpu::Crop image{static_cast<uint32_t>(x), static_cast<uint32_t>(y), w, h};
    // Cross-multiplying avoids rounding: 1280x720 gives 11520 on both sides and 1280x800 gives
    // 12800, while 640x480 matches neither ratio.
    const bool wide = uint64_t{w} * 9 == uint64_t{h} * 16 || uint64_t{w} * 10 == uint64_t{h} * 16;
    const host::gpu::Crop shown = wide && settings::get()->widescreen ? image : host::gpu::Crop{0, 0, dst->width, dst->height};
    host::gpu::set_game_size(dst->width, dst->height);
    // The recorded drawing is submitted first, because the command buffer acquired next reads the
    // finished picture from t.rt.
    flush(After::kSubmit);
    host::gpu::present_placed(SDL_AcquireGPUCommandBuffer(resources().dev), t.rt, t.rt_w, t.rt_h, image, shown);
    host::count_frame();
    snapshot_rt();
    t.gpu_frame_used = false;
    coherence().guest_stale = true;
    return true;
}

}  // namespace dx::gpu
