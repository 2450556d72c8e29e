// Reading back the BMP snapshots of presented frames, for tests that compare them with
// the pictures they expect.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace snapshot_files {

inline std::string frame_path(const std::string& dir, uint64_t frame) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%06llu.bmp", static_cast<unsigned long long>(frame));
    return dir + name;
}

// The BMP's pixels as RGBA words (red in the low byte), or empty when it cannot be read.
inline std::vector<uint32_t> load_bmp(const std::string& path, int* w, int* h) {
    std::vector<uint32_t> pixels;
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) return pixels;
    SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(loaded);
    if (!rgba) return pixels;
    *w = rgba->w;
    *h = rgba->h;
    pixels.resize(static_cast<size_t>(rgba->w) * rgba->h);
    for (int y = 0; y < rgba->h; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * rgba->w],
                    static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch, rgba->w * 4);
    SDL_DestroySurface(rgba);
    return pixels;
}

inline void expect_bmp(const std::string& path, int w, int h, const std::vector<uint32_t>& expected) {
    int bw = 0, bh = 0;
    std::vector<uint32_t> got = load_bmp(path, &bw, &bh);
    ASSERT_FALSE(got.empty()) << path << ": " << SDL_GetError();
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << path << " pixel " << i % w << "," << i / w;
}

}  // namespace snapshot_files
