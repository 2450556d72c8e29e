// Presentation: fits each finished frame into the window's swapchain, uploads frames given
// as pixels, remembers where the picture landed for pointer mapping, and decides the
// renderer's scale and the 16:9 crop.

#include <algorithm>
#include <cstring>

#include "host/gpu.h"
#include "host/gpu_claim.h"
#include "host/placement.h"
#include "host/present_blit.h"
#include "host/settings.h"
#include "runtime/log.h"

namespace host::gpu {
namespace {

// Crops and pointer positions are measured in this frame size, not in texture pixels. blit_crop
// hands it to crop_source together with the texture's size, so the two may differ.
uint32_t game_w = 640;
uint32_t game_h = 480;
// This and the placement below belong together: the part of the game frame last shown and where it
// landed in the window. Both change only once a swapchain texture was acquired, so after a dropped
// frame the pointer still maps through the last picture.
Crop shown = {0, 0, 640, 480};
WindowPlacement placed = {0.0f, 0.0f, 0.0f, 0.0f};
// Voting frames in a row, held at 3 and set back to 0 by a frame that does not qualify. Only zero
// or non-zero matters to the crop.
int32_t ws_score = 0;

// Between calls the texture and its upload buffer exist together or not at all, and the size below
// is 0 x 0 when they do not.
SDL_GPUTexture* frame_tex = nullptr;
SDL_GPUTransferBuffer* frame_tb = nullptr;
uint32_t frame_w = 0;
uint32_t frame_h = 0;
// The size whose texture could not be made, so the failure is logged once.
uint32_t failed_w = 0;
uint32_t failed_h = 0;

bool is_whole_frame(const Crop& crop) {
    return crop.x == 0 && crop.y == 0 && crop.w == game_w && crop.h == game_h;
}

// One blit whose load clears the target, so the border costs no extra pass.
void blit(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w, uint32_t tex_h,
          PixelRect source, SDL_GPUTexture* target, uint32_t target_w, uint32_t target_h,
          PixelRect dest) {
    // Both rectangles go in by address, so the blit below uses them as clip_blit leaves them.
    if (!clip_blit(&source, tex_w, tex_h, &dest, target_w, target_h)) {
        // Nothing of the picture lands in the target: only the black.
        SDL_GPUColorTargetInfo clear = {};
        clear.texture = target;
        clear.load_op = SDL_GPU_LOADOP_CLEAR;
        clear.store_op = SDL_GPU_STOREOP_STORE;
        clear.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
        // A pass without draws is enough here: beginning it performs the clear and ending it
        // stores the result.
        SDL_EndGPURenderPass(SDL_BeginGPURenderPass(cmd, &clear, 1, nullptr));
        return;
    }
    SDL_GPUBlitInfo info = {};
    info.source = {tex, 0, 0, source.x, source.y, source.w, source.h};
    info.destination = {target, 0, 0, dest.x, dest.y, dest.w, dest.h};
    info.load_op = SDL_GPU_LOADOP_CLEAR;
    info.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    info.flip_mode = SDL_FLIP_NONE;
    info.filter = settings::get()->filter_nearest ? SDL_GPU_FILTER_NEAREST : SDL_GPU_FILTER_LINEAR;
    info.cycle = false;
    SDL_BlitGPUTexture(cmd, &info);
}

// The swapchain texture of the claimed window, or null for a dropped frame (a minimised
// window), in which case `cmd` has been submitted.
SDL_GPUTexture* acquire(SDL_GPUCommandBuffer* cmd, uint32_t* sw, uint32_t* sh) {
    SDL_GPUTexture* swapchain = nullptr;
    if (!SDL_WaitAndAcquireGPUSwapchainTexture(cmd, claimed_window(), &swapchain, sw, sh) ||
        !swapchain) {
        // The buffer is submitted rather than dropped because it may already hold the caller's
        // work, such as the texture upload recorded by present_rgba. The caller must not touch it
        // after a null result.
        SDL_SubmitGPUCommandBuffer(cmd);
        return nullptr;
    }
    return swapchain;
}

// The fit is in swapchain pixels, while SDL_GetWindowSize answers in window coordinates. With a
// pixel density of 2, a window 1280 wide has a swapchain 2560 wide, so both sizes are needed for
// the conversion.
void record_placement(const Fit& fit, uint32_t sw, uint32_t sh) {
    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSize(claimed_window(), &win_w, &win_h);
    placed = to_window_points(fit, sw, sh, win_w, win_h);
}

// Each handle is tested on its own because a failed creation can leave the texture without its
// buffer. Clearing the size also keeps size_frame_texture from taking a released pair for a match.
void release_frame_texture() {
    SDL_GPUDevice* dev = device();
    if (frame_tex) SDL_ReleaseGPUTexture(dev, frame_tex);
    if (frame_tb) SDL_ReleaseGPUTransferBuffer(dev, frame_tb);
    frame_tex = nullptr;
    frame_tb = nullptr;
    frame_w = 0;
    frame_h = 0;
}

// Makes the frame texture and its upload buffer w x h; false when the GPU refuses.
bool size_frame_texture(uint32_t w, uint32_t h) {
    if (frame_tex && frame_w == w && frame_h == h) return true;
    release_frame_texture();
    // The product needs 64 bits: 32768 x 32768 x 4 is 4294967296, which would wrap to 0 in 32 bits
    // and slip past the limit check below.
    const uint64_t bytes = uint64_t{w} * h * 4;
    SDL_GPUDevice* dev = device();
    SDL_GPUTextureCreateInfo tex_info = {};
    tex_info.type = SDL_GPU_TEXTURETYPE_2D;
    tex_info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    tex_info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER;
    tex_info.width = w;
    tex_info.height = h;
    tex_info.layer_count_or_depth = 1;
    tex_info.num_levels = 1;
    tex_info.sample_count = SDL_GPU_SAMPLECOUNT_1;
    SDL_GPUTransferBufferCreateInfo tb_info = {};
    tb_info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    tb_info.size = static_cast<uint32_t>(bytes);
    // A transfer buffer's size is 32 bits: larger frames cannot be uploaded at all.
    if (bytes > UINT32_MAX) {
        SDL_SetError("%llu bytes do not fit a transfer buffer",
                     static_cast<unsigned long long>(bytes));
    } else {
        frame_tex = SDL_CreateGPUTexture(dev, &tex_info);
        frame_tb = frame_tex ? SDL_CreateGPUTransferBuffer(dev, &tb_info) : nullptr;
    }
    if (!frame_tex || !frame_tb) {
        // Only the latest failing size is remembered, so the same size failing frame after frame
        // logs once, while another size logs again.
        if (failed_w != w || failed_h != h) {
            rt::log("present: cannot make %ux%u frames: %s\n", w, h, SDL_GetError());
            failed_w = w;
            failed_h = h;
        }
        release_frame_texture();
        return false;
    }
    frame_w = w;
    frame_h = h;
    rt::log("present: %ux%u frames\n", w, h);
    return true;
}

}  // namespace

// Fits the crop into the target, then draws just that part of the texture there. The returned fit
// is what record_placement needs for pointer mapping.
Fit blit_crop(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w, uint32_t tex_h,
              const Crop& crop, SDL_GPUTexture* target, uint32_t target_w, uint32_t target_h) {
    const Fit fit = fit_rect(target_w, target_h, crop, settings::get()->integerscale);
    blit(cmd, tex, tex_w, tex_h, crop_source(crop, tex_w, tex_h, game_w, game_h), target,
         target_w, target_h, fit_pixels(fit));
    return fit;
}

// Unlike blit_crop, this draws the whole texture. The fit is computed for shown_rect alone, and
// image is placed relative to it, so an image larger than shown_rect can reach past the target's
// edge; blit trims that.
Fit blit_placed(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w, uint32_t tex_h,
                const Crop& image, const Crop& shown_rect, SDL_GPUTexture* target,
                uint32_t target_w, uint32_t target_h) {
    const Fit fit = fit_rect(target_w, target_h, shown_rect, settings::get()->integerscale);
    blit(cmd, tex, tex_w, tex_h, {0, 0, tex_w, tex_h}, target, target_w, target_h,
         placed_destination(fit, image, shown_rect));
    return fit;
}

// For frames that arrive as textures, the size must be set before present, which compares the crop
// with it and scales by it. present_rgba sets it itself.
void set_game_size(uint32_t w, uint32_t h) {
    game_w = w;
    game_h = h;
}

// Takes over the command buffer: it is submitted on every path, including a dropped frame, so
// callers must not submit it again.
void present(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w, uint32_t tex_h,
             const Crop& crop) {
    if (is_whole_frame(crop)) {
        present_placed(cmd, tex, tex_w, tex_h, crop, crop);
        return;
    }
    device();
    uint32_t sw = 0;
    uint32_t sh = 0;
    SDL_GPUTexture* swapchain = acquire(cmd, &sw, &sh);
    if (!swapchain) return;
    shown = crop;
    const Fit fit = blit_crop(cmd, tex, tex_w, tex_h, crop, swapchain, sw, sh);
    SDL_SubmitGPUCommandBuffer(cmd);
    record_placement(fit, sw, sh);
}

void present_placed(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t tex_w,
                    uint32_t tex_h, const Crop& image, const Crop& shown_rect) {
    device();
    uint32_t sw = 0;
    uint32_t sh = 0;
    SDL_GPUTexture* swapchain = acquire(cmd, &sw, &sh);
    if (!swapchain) return;
    shown = shown_rect;
    const Fit fit = blit_placed(cmd, tex, tex_w, tex_h, image, shown_rect, swapchain, sw, sh);
    SDL_SubmitGPUCommandBuffer(cmd);
    record_placement(fit, sw, sh);
}

void present_rgba(const uint32_t* pixels, uint32_t w, uint32_t h, const Crop& crop) {
    SDL_GPUDevice* dev = device();
    // Here the pixels are the game frame itself, so texture size and game size are equal and the
    // crop applies one to one.
    game_w = w;
    game_h = h;
    // A frame that cannot reach the GPU is dropped; the next one tries again.
    if (!pixels || w == 0 || h == 0 || !size_frame_texture(w, h)) return;
    const size_t bytes = size_t{w} * h * 4;
    // The last argument lets SDL switch to fresh memory when the GPU still reads the previous
    // frame from this buffer. Without it, the copy below could overwrite a frame in flight.
    void* mapped = SDL_MapGPUTransferBuffer(dev, frame_tb, true);
    if (!mapped) return;
    std::memcpy(mapped, pixels, bytes);
    SDL_UnmapGPUTransferBuffer(dev, frame_tb);

    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
    if (!cmd) return;
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureTransferInfo from = {};
    from.transfer_buffer = frame_tb;
    from.offset = 0;
    // Counted in pixels, not bytes; the rows are packed without padding, matching the single
    // memcpy above.
    from.pixels_per_row = w;
    from.rows_per_layer = h;
    SDL_GPUTextureRegion to = {};
    to.texture = frame_tex;
    to.w = w;
    to.h = h;
    to.d = 1;
    SDL_UploadToGPUTexture(pass, &from, &to, true);
    // The copy pass has to end before present, since a blit cannot be recorded inside another
    // pass.
    SDL_EndGPUCopyPass(pass);
    present(cmd, frame_tex, w, h, crop);
}

bool window_to_game(float x, float y, int* gx, int* gy) {
    window_point_to_game(x, y, placed, shown, game_w, game_h, gx, gy);
    return true;
}

Crop widescreen_vote(bool vote, uint32_t w, uint32_t h) {
    // Cross-multiplying keeps the test exact in integers: 640x480 gives 1920 on both sides.
    const bool four_by_three = uint64_t{h} * 4 == uint64_t{w} * 3;
    if (settings::get()->widescreen && four_by_three && vote) {
        const int32_t old = ws_score;
        ws_score = std::min(old + 1, 3);
        // Two voting frames in a row before cropping, so one odd frame never flickers.
        if (old == 0) return {0, 0, w, h};
        // For 640x480 the band is 640 * 9 / 16 = 360 rows, starting at (480 - 360) / 2 = 60.
        const uint32_t band = static_cast<uint32_t>(uint64_t{w} * 9 / 16);
        return {0, (h - band) / 2, w, band};
    }
    // One frame without a vote restores the full picture at once; cropping then needs two new
    // votes.
    ws_score = 0;
    return {0, 0, w, h};
}

uint32_t render_scale(uint32_t w, uint32_t h) {
    if (w == 0) w = 640;
    if (h == 0) h = 480;
    // Keeps the longer scaled side within 8192: 640x480 allows up to 12. A side above 8192 divides
    // to 0, which is raised to 1.
    const uint32_t cap = std::max(8192u / std::max(w, h), 1u);
    const int32_t wanted = settings::get()->renderscale;
    // A positive setting overrides the automatic choice and is bound by the cap alone, not by the
    // limit of 4 below.
    if (wanted > 0) return std::min(static_cast<uint32_t>(wanted), cap);
    if (w > 640) return 1;

    SDL_Window* window = ensure_window();
    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSizeInPixels(window, &win_w, &win_h);
    const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    const SDL_DisplayMode* mode = display != 0 ? SDL_GetCurrentDisplayMode(display) : nullptr;
    float density = 1.0f;
    int target = win_h;
    if (mode) {
        density = mode->pixel_density > 0.0f ? mode->pixel_density : 1.0f;
        // Taking the display's height as well as the window's gives a small window the scale that
        // full screen would need.
        target = std::max(win_h, static_cast<int>(static_cast<float>(mode->h) * density));
    }
    uint32_t result = 1;
    if (target > 0) {
        // Rounds up so the scaled frame is at least as tall as the target: 1080 over 480 gives 3.
        // A target of 2160 gives 5, which the next line limits to 4.
        result = (static_cast<uint32_t>(target) + h - 1) / h;
        result = std::max(std::min({result, cap, 4u}), 1u);
    }
    rt::log("gpu: render scale %u for %ux%u (window %dx%d px, display %dx%d x%.2f)\n", result, w,
            h, win_w, win_h, mode ? mode->w : 0, mode ? mode->h : 0, static_cast<double>(density));
    return result;
}

}  // namespace host::gpu
