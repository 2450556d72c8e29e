// The GPU renderer's tests on the real device: a Direct3D target of 64x48 at a render
// scale, quads drawn through the recording, guest pixels read and written, and the colour
// formulas the expected pixels come from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dx/d3d_gpu_record.h"
#include "dx/ddraw.h"
#include "host/settings.h"
#include "tests/dx/d3d_fixture.h"
#include "tests/host/gpu_test_rig.h"

namespace d3dgputest {

using namespace d3dtest;
namespace gpu = dx::gpu;


inline uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}
// A D3D colour (0xAARRGGBB) as the read-back stores it.
inline uint16_t of_argb(uint32_t argb) { return rgb565((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// Channel differences in units of 565.
inline int diff565(uint16_t a, uint16_t b) {
    const int dr = std::abs((a >> 11) - (b >> 11)), dg = std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
              db = std::abs((a & 31) - (b & 31));
    return std::max(dr, std::max(dg, db));
}

enum : uint32_t { kZEnable = 7, kZWrite = 14, kAlphaTest = 15, kMag = 17, kMin = 18, kSrc = 19, kDst = 20 };
enum : uint32_t { kMapBlend = 21, kCull = 22, kZFunc = 23, kAlphaRef = 24, kBlend = 27, kFog = 28 };
enum : uint32_t { kSpecular = 29, kFogColor = 34, kColorKey = 41, kAddress = 3 };

class D3DGpuFlush : public D3DTest {
public:  // the row tables draw through these
    using DDrawTest::com;
    using DDrawTest::lock;
    using DDrawTest::plain;
    using D3DTest::target_;
    void SetUp() override {
        GPU_TEST_REQUIRE_DISPLAY();
        settings::edit()->renderscale = scale();
        settings::edit()->vsync = false;
        settings::edit()->framerate = -1;  // presentations are not paced
        D3DTest::SetUp();
        surface_ = ddtest::surface_of(target_);
        gpu::set_target(surface_);
        gpu::drop_frame();
        reset_states();
    }
    virtual int32_t scale() const { return 1; }
    void reset_states() {
        for (uint32_t& s : rs_) s = 0;
        rs_[kSrc] = 2, rs_[kDst] = 1, rs_[kMapBlend] = 4, rs_[kCull] = 1, rs_[kZFunc] = 4;
    }
    // An axis-aligned quad over pixels [x0, x1) x [y0, y1), clockwise on the screen (or
    // the other way round), with texture coordinates 0..1 over it.
    void quad(float x0, float y0, float x1, float y1, float z, uint32_t argb, dx::Surface* tex = nullptr,
              bool clockwise = true, uint32_t specular = 0xFF000000u) {
        const gpu::TLVertex v[4] = {{x0, y0, z, 1.0f, argb, specular, 0, 0},
                                    {x1, y0, z, 1.0f, argb, specular, 1, 0},
                                    {x0, y1, z, 1.0f, argb, specular, 0, 1},
                                    {x1, y1, z, 1.0f, argb, specular, 1, 1}};
        const uint32_t base = gpu::add_vertices(v, 4);
        const uint16_t cw[6] = {0, 1, 2, 2, 1, 3}, ccw[6] = {0, 2, 1, 2, 3, 1};
        gpu::draw(rs_, tex, base, 4, clockwise ? cw : ccw, 2);
    }
    uint16_t guest(uint32_t x, uint32_t y) const {
        uint16_t v;
        std::memcpy(&v, M + surface_->pixels + y * surface_->pitch + 2 * x, 2);
        return v;
    }
    void set_guest(uint32_t x, uint32_t y, uint16_t v) const {
        std::memcpy(M + surface_->pixels + y * surface_->pitch + 2 * x, &v, 2);
    }
    // A texture surface of w x h pixels of `bpp` bits, its pixels given row after row.
    dx::Surface* texture_surface(uint32_t w, uint32_t h, uint32_t bpp, const std::vector<uint16_t>& px,
                                 uint32_t* pointer = nullptr) {
        const uint32_t p = plain(w, h, bpp);
        if (pointer) *pointer = p;
        dx::Surface* s = ddtest::surface_of(p);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t at = s->pixels + y * s->pitch + x * (bpp / 8);
                if (bpp == 8)
                    M[at] = static_cast<uint8_t>(px[y * w + x]);
                else
                    std::memcpy(M + at, &px[y * w + x], 2);
            }
        return s;
    }
    static const gpu::TargetState& ts() { return gpu::target_state(); }
    static gpu::Coherence& co() { return gpu::coherence(); }
    static const gpu::UploadCounters& ups() { return gpu::upload_counters(); }

    dx::Surface* surface_ = nullptr;
    uint32_t rs_[256] = {};
};

class D3DGpuFlushScaled : public D3DGpuFlush {
    int32_t scale() const override { return 2; }
};

}  // namespace d3dgputest
