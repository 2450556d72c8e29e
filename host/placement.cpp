// Fitting a frame into the swapchain and mapping window points back into it.

#include "host/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host::gpu {
namespace {

// Truncates to whole pixels; negative sizes and positions give 0.
uint32_t to_pixels(float v) {
    // Written as a negated comparison so that NaN, for which v > 0 is false, gives 0 too.
    if (!(v > 0.0f)) return 0;
    // The bound is 2^32; converting a float that large to uint32_t is undefined, so it is caught
    // before the cast.
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Truncates towards zero, saturating where an int cannot hold the value (NaN gives 0).
int trunc_to_int(float v) {
    if (!(v == v)) return 0;
    const float t = std::trunc(v);
    if (t <= -2147483648.0f) return INT32_MIN;
    // INT32_MAX has no exact float, so the test is against 2^31, the first value an int cannot
    // hold.
    if (t >= 2147483648.0f) return INT32_MAX;
    return static_cast<int>(t);
}

// Cuts one axis of a blit so that [*dst_pos, *dst_pos + *dst_len) ends at dst_limit and
// [*src_pos, *src_pos + *src_len) at src_limit.
bool clip_axis(uint32_t* src_pos, uint32_t* src_len, uint32_t src_limit, uint32_t* dst_pos,
               uint32_t* dst_len, uint32_t dst_limit) {
    // Positions must lie below their limits, or the subtractions below would wrap, and a zero
    // length could reach a division.
    if (*src_len == 0 || *dst_len == 0 || *src_pos >= src_limit || *dst_pos >= dst_limit) {
        return false;
    }
    // The sum and product are 64-bit so they cannot wrap. With dst_pos 50, dst_len 200 and
    // dst_limit 150, 100 pixels are kept and a src_len of 100 becomes 100 * 100 / 200 = 50.
    if (uint64_t{*dst_pos} + *dst_len > dst_limit) {
        const uint32_t kept = dst_limit - *dst_pos;
        *src_len = static_cast<uint32_t>(uint64_t{*src_len} * kept / *dst_len);
        *dst_len = kept;
    }
    // Works on the lengths left by the first cut. If that brought *src_len to 0, this test is
    // false because *src_pos is below its limit, so the division never sees 0.
    if (uint64_t{*src_pos} + *src_len > src_limit) {
        const uint32_t kept = src_limit - *src_pos;
        *dst_len = static_cast<uint32_t>(uint64_t{*dst_len} * kept / *src_len);
        *src_len = kept;
    }
    return *src_len > 0 && *dst_len > 0;
}

}  // namespace

// For 640 x 480 in 1920 x 1080, 1920 / 1.333 = 1440 exceeds 1080, so the height limits: 1440 x
// 1080 at x0 240. A whole multiple then takes floor(1440 / 640) = 2, giving 1280 x 960 at (320,
// 60).
Fit fit_rect(uint32_t sw, uint32_t sh, const Crop& shown, bool integer_scale) {
    const float swf = static_cast<float>(sw);
    const float shf = static_cast<float>(sh);
    const float aspect =
        static_cast<float>(shown.w) / static_cast<float>(shown.h != 0 ? shown.h : 1u);
    float dw;
    float dh;
    if (aspect <= 0.0f) {
        // A rectangle without width: as high as the swapchain and nothing wide.
        dw = 0.0f;
        dh = shf;
    } else if (swf / aspect > shf) {
        dh = shf;
        dw = aspect * shf;
    } else {
        dw = swf;
        dh = swf / aspect;
    }
    if (integer_scale) {
        const float unit = static_cast<float>(shown.w != 0 ? shown.w : 640u);
        const float k = std::floor(dw / unit);
        // When not even one whole multiple fits, the fractional fit stays; k = 0 would leave no
        // picture.
        if (k >= 1.0f) {
            dw = k * unit;
            dh = dw / aspect;
        }
    }
    return {std::floor((swf - dw) / 2.0f), std::floor((shf - dh) / 2.0f), dw, dh};
}

PixelRect fit_pixels(const Fit& fit) {
    return {to_pixels(fit.x0), to_pixels(fit.y0), to_pixels(fit.dw), to_pixels(fit.dh)};
}

PixelRect crop_source(const Crop& crop, uint32_t tex_w, uint32_t tex_h, uint32_t game_w,
                      uint32_t game_h) {
    const float sx = static_cast<float>(tex_w) / static_cast<float>(game_w != 0 ? game_w : 640u);
    const float sy = static_cast<float>(tex_h) / static_cast<float>(game_h != 0 ? game_h : 480u);
    return {to_pixels(sx * static_cast<float>(crop.x)), to_pixels(sy * static_cast<float>(crop.y)),
            to_pixels(sx * static_cast<float>(crop.w)), to_pixels(sy * static_cast<float>(crop.h))};
}

PixelRect placed_destination(const Fit& fit, const Crop& image, const Crop& shown) {
    // The horizontal scale serves both axes because fit_rect keeps the aspect. A fit 1440 wide
    // showing 640 gives 2.25.
    const float scale = fit.dw / static_cast<float>(shown.w != 0 ? shown.w : 1u);
    const float x = fit.x0 + scale * (static_cast<float>(image.x) - static_cast<float>(shown.x));
    const float y = fit.y0 + scale * (static_cast<float>(image.y) - static_cast<float>(shown.y));
    return {to_pixels(std::max(x, 0.0f)), to_pixels(std::max(y, 0.0f)),
            to_pixels(static_cast<float>(image.w) * scale),
            to_pixels(static_cast<float>(image.h) * scale)};
}

bool clip_blit(PixelRect* source, uint32_t tex_w, uint32_t tex_h, PixelRect* dest,
               uint32_t target_w, uint32_t target_h) {
    // Both rectangles are changed in place, and a failing x axis leaves y uncut, so they are
    // meaningful only after a true result.
    return clip_axis(&source->x, &source->w, tex_w, &dest->x, &dest->w, target_w) &&
           clip_axis(&source->y, &source->h, tex_h, &dest->y, &dest->h, target_h);
}

WindowPlacement to_window_points(const Fit& fit, uint32_t sw, uint32_t sh, int win_w, int win_h) {
    // Pixels per point: a 2880-pixel swapchain on a 1440-point window gives 2, so an x0 of 240
    // becomes 120.
    const float px = win_w != 0 ? static_cast<float>(sw) / static_cast<float>(win_w) : 1.0f;
    const float py = win_h != 0 ? static_cast<float>(sh) / static_cast<float>(win_h) : 1.0f;
    return {fit.x0 / px, fit.y0 / py, fit.dw / px, fit.dh / py};
}

void window_point_to_game(float x, float y, const WindowPlacement& placed, const Crop& shown,
                          uint32_t game_w, uint32_t game_h, int* gx, int* gy) {
    if (!(placed.w > 0.0f) || !(placed.h > 0.0f)) {
        *gx = trunc_to_int(x);
        *gy = trunc_to_int(y);
        return;
    }
    // With a picture 720 points wide at x = 120 showing 640 pixels, window x 600 gives 640 * 480 /
    // 720 = 426.67, truncated to 426.
    const float fx = static_cast<float>(shown.w) * (x - placed.x) / placed.w +
                     static_cast<float>(shown.x);
    const float fy = static_cast<float>(shown.h) * (y - placed.y) / placed.h +
                     static_cast<float>(shown.y);
    // A frame of no size still maps every point to pixel 0.
    const int max_x = game_w > 0 ? static_cast<int>(game_w) - 1 : 0;
    const int max_y = game_h > 0 ? static_cast<int>(game_h) - 1 : 0;
    *gx = std::clamp(trunc_to_int(fx), 0, max_x);
    *gy = std::clamp(trunc_to_int(fy), 0, max_y);
}

}  // namespace host::gpu
