// The "natives-text" scenario's texture: "smoke.tex" beside game.EXE, 64 x 32 texels of
// three bytes (channels 1, 2, 3), with a smoke rectangle, pure green texels for the
// colour key and near-black ones. Written by make_game_exe, read by the scenario.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace smoke_texture {

constexpr const char* kName = "smoke.tex";
constexpr int32_t kWidth = 64, kHeight = 32;
// The smoke rectangle, columns and rows inclusive.
constexpr int32_t kLeft = 8, kRight = 23, kTop = 4, kBottom = 11;
constexpr uint32_t kBytes = 3u * kWidth * kHeight;

inline uint8_t channel(int32_t x, int32_t y, int32_t k) {
    if ((x + 3 * y) % 17 == 0) return k == 1 ? 255 : 0;  // the key colour
    if ((x * 7 + y) % 13 == 0) return static_cast<uint8_t>((x + k) % 6);  // near black
    const bool smoke = x >= kLeft && x <= kRight && y >= kTop && y <= kBottom;
    const uint32_t v = static_cast<uint32_t>(x * 37 + y * 11 + k * 71) % 256;
    return static_cast<uint8_t>(smoke ? 40 + v % 180 : v);
}

inline bool write(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t k = 0; k < 3; ++k) ok = std::fputc(channel(x, y, k), f) != EOF && ok;
    return std::fclose(f) == 0 && ok;
}

}  // namespace smoke_texture
