// Probes of the installer's BMP snapshots at logical canvas coordinates (480 wide).
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <utility>

#include "installer/screen.h"

namespace testsupport {

class Shot {
public:
    explicit Shot(const std::string& path) {
        SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
        if (!loaded) return;
        surface_ = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(loaded);
    }
    ~Shot() { SDL_DestroySurface(surface_); }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    bool ok() const { return surface_ != nullptr; }
    int width() const { return surface_->w; }
    int height() const { return surface_->h; }
    float scale() const { return static_cast<float>(surface_->w) / installer::kCanvasWidth; }
    installer::Rgb pixel(int px, int py) const {
        const auto* p = static_cast<const uint8_t*>(surface_->pixels) + py * surface_->pitch + px * 4;
        return {p[0], p[1], p[2]};
    }
    installer::Rgb at(float x, float y) const {
        return pixel(static_cast<int>(x * scale()), static_cast<int>(y * scale()));
    }
    // Whether any pixel of the rows [y0, y1) has this colour.
    bool band_has(float y0, float y1, installer::Rgb c) const {
        for (int py = static_cast<int>(y0 * scale()); py < static_cast<int>(y1 * scale()); ++py)
            for (int px = 0; px < width(); ++px)
                if (same(pixel(px, py), c)) return true;
        return false;
    }

    // The first and one-past-last snapshot pixel of this colour on the row at y; -1, -1
    // when there is none.
    std::pair<int, int> run_of(float y, installer::Rgb c) const {
        int first = -1, end = -1;
        const int py = static_cast<int>(y * scale());
        for (int px = 0; px < width(); ++px) {
            if (!same(pixel(px, py), c)) continue;
            if (first < 0) first = px;
            end = px + 1;
        }
        return {first, end};
    }

    static bool same(installer::Rgb a, installer::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    static std::string describe(installer::Rgb c) {
        return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
    }

private:
    SDL_Surface* surface_ = nullptr;
};

}  // namespace testsupport
