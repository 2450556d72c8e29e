// A small harness for the display tests: SDL video, the program's GPU device, textures
// filled from memory, and read-back of what the GPU drew (download plus fence).
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/gpu.h"
#include "host/gpu_shaders.h"

namespace gpu_test {

// SDL video and the device, or the reason the display tests cannot run here.
inline std::string display_problem() {
    static const std::string problem = [] {
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
            return std::string("no display (") + SDL_GetError() + ")";
        }
        if (!SDL_GPUSupportsShaderFormats(gpu_shaders::formats(), nullptr)) {
            return std::string("no GPU driver for the carried shader formats");
        }
        return std::string();
    }();
    return problem;
}

#define GPU_TEST_REQUIRE_DISPLAY()                                  \
    do {                                                            \
        const std::string problem_ = gpu_test::display_problem();   \
        if (!problem_.empty()) GTEST_SKIP() << problem_;            \
    } while (0)

inline SDL_GPUTexture* make_texture(SDL_GPUTextureFormat format, SDL_GPUTextureUsageFlags usage,
                                    uint32_t w, uint32_t h) {
    SDL_GPUTextureCreateInfo info = {};
    info.type = SDL_GPU_TEXTURETYPE_2D;
    info.format = format;
    info.usage = usage;
    info.width = w;
    info.height = h;
    info.layer_count_or_depth = 1;
    info.num_levels = 1;
    info.sample_count = SDL_GPU_SAMPLECOUNT_1;
    SDL_GPUTexture* tex = SDL_CreateGPUTexture(host::gpu::device(), &info);
    EXPECT_NE(tex, nullptr) << SDL_GetError();
    return tex;
}

// Runs `cmd` to completion.
inline void submit_and_wait(SDL_GPUCommandBuffer* cmd) {
    SDL_GPUDevice* dev = host::gpu::device();
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    ASSERT_NE(fence, nullptr) << SDL_GetError();
    SDL_WaitForGPUFences(dev, true, &fence, 1);
    SDL_ReleaseGPUFence(dev, fence);
}

// Copies `bytes` into `tex` (w x h texels) within `cmd`; the staging buffer is released
// once the command buffer has run (SDL defers the release).
inline void upload(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t w, uint32_t h,
                   const void* bytes, uint32_t size) {
    SDL_GPUDevice* dev = host::gpu::device();
    SDL_GPUTransferBufferCreateInfo tb_info = {};
    tb_info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    tb_info.size = size;
    SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(dev, &tb_info);
    ASSERT_NE(tb, nullptr) << SDL_GetError();
    std::memcpy(SDL_MapGPUTransferBuffer(dev, tb, false), bytes, size);
    SDL_UnmapGPUTransferBuffer(dev, tb);
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureTransferInfo from = {};
    from.transfer_buffer = tb;
    from.pixels_per_row = w;
    from.rows_per_layer = h;
    SDL_GPUTextureRegion to = {};
    to.texture = tex;
    to.w = w;
    to.h = h;
    to.d = 1;
    SDL_UploadToGPUTexture(pass, &from, &to, false);
    SDL_EndGPUCopyPass(pass);
    SDL_ReleaseGPUTransferBuffer(dev, tb);
}

inline SDL_GPUBuffer* make_vertex_buffer(SDL_GPUCommandBuffer* cmd, const void* bytes,
                                         uint32_t size) {
    SDL_GPUDevice* dev = host::gpu::device();
    SDL_GPUBufferCreateInfo info = {};
    info.usage = SDL_GPU_BUFFERUSAGE_VERTEX;
    info.size = size;
    SDL_GPUBuffer* buffer = SDL_CreateGPUBuffer(dev, &info);
    SDL_GPUTransferBufferCreateInfo tb_info = {};
    tb_info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    tb_info.size = size;
    SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(dev, &tb_info);
    std::memcpy(SDL_MapGPUTransferBuffer(dev, tb, false), bytes, size);
    SDL_UnmapGPUTransferBuffer(dev, tb);
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTransferBufferLocation from = {tb, 0};
    SDL_GPUBufferRegion to = {buffer, 0, size};
    SDL_UploadToGPUBuffer(pass, &from, &to, false);
    SDL_EndGPUCopyPass(pass);
    SDL_ReleaseGPUTransferBuffer(dev, tb);
    return buffer;
}

// Downloads the w x h texels of `tex` (texel_size bytes each) after the work in `cmd`,
// which this submits and waits for.
inline std::vector<uint8_t> download(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* tex, uint32_t w,
                                     uint32_t h, uint32_t texel_size) {
    SDL_GPUDevice* dev = host::gpu::device();
    const uint32_t size = w * h * texel_size;
    SDL_GPUTransferBufferCreateInfo tb_info = {};
    tb_info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    tb_info.size = size;
    SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(dev, &tb_info);
    EXPECT_NE(tb, nullptr) << SDL_GetError();
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureRegion from = {};
    from.texture = tex;
    from.w = w;
    from.h = h;
    from.d = 1;
    SDL_GPUTextureTransferInfo to = {};
    to.transfer_buffer = tb;
    to.pixels_per_row = w;
    to.rows_per_layer = h;
    SDL_DownloadFromGPUTexture(pass, &from, &to);
    SDL_EndGPUCopyPass(pass);
    submit_and_wait(cmd);
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), SDL_MapGPUTransferBuffer(dev, tb, false), size);
    SDL_UnmapGPUTransferBuffer(dev, tb);
    SDL_ReleaseGPUTransferBuffer(dev, tb);
    return bytes;
}

// Captures what the program logs (the log writes to standard error) while it lives.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::string text() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace gpu_test
