// The flush on the real device (Xvfb with lavapipe in CI): recorded frames drawn with
// their render states and textures, read back into the target's guest pixels as RGB565;
// the coherence of guest pixels written by the CPU with the GPU picture; presentation.
// Expected pixels come from the colour formulas, never from the program's own output.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dx/d3d_gpu_record.h"
#include "dx/ddraw.h"
#include "host/settings.h"
#include "tests/dx/d3d_fixture.h"
#include "tests/host/gpu_test_rig.h"

namespace {

using namespace d3dtest;
namespace gpu = dx::gpu;

uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}
// A D3D colour (0xAARRGGBB) as the read-back stores it.
uint16_t of_argb(uint32_t argb) { return rgb565((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// Channel differences in units of 565.
int diff565(uint16_t a, uint16_t b) {
    const int dr = std::abs((a >> 11) - (b >> 11)), dg = std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
              db = std::abs((a & 31) - (b & 31));
    return std::max(dr, std::max(dg, db));
}

enum : uint32_t { kZEnable = 7, kZWrite = 14, kAlphaTest = 15, kMag = 17, kMin = 18, kSrc = 19, kDst = 20 };
enum : uint32_t { kMapBlend = 21, kCull = 22, kZFunc = 23, kAlphaRef = 24, kBlend = 27, kFog = 28 };
enum : uint32_t { kSpecular = 29, kFogColor = 34, kColorKey = 41, kAddress = 3 };

class D3DGpuFlush : public D3DTest {
public:  // the row tables draw through these
    void SetUp() override {
        GPU_TEST_REQUIRE_DISPLAY();
        settings::edit()->renderscale = scale();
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

constexpr uint32_t kBack = 0xFF204060u;  // cleared background
constexpr uint32_t kRef = 0xFF0000FFu;   // reference quad
constexpr uint32_t kProbe = 0xFF00FF00u; // probe quad

struct StateRow {
    const char* what;
    std::function<void(D3DGpuFlush&)> draw;  // after the background clear
    uint32_t x, y;                           // probe pixel
    uint16_t expected;
    int tolerance;  // units of 565
};

// Each row: a clear, some quads, a read-back through the CPU's sync, one pixel checked.
void run_state_rows(D3DGpuFlush& t, const std::vector<StateRow>& rows) {
    for (const StateRow& r : rows) {
        SCOPED_TRACE(r.what);
        t.reset_states();
        gpu::clear(3, kBack, 1.0f);
        r.draw(t);
        gpu::sync_to_cpu(gpu::target_state().target);
        const uint16_t got = [&] {
            uint16_t v;
            const dx::Surface* s = gpu::target_state().target;
            std::memcpy(&v, M + s->pixels + r.y * s->pitch + 2 * r.x, 2);
            return v;
        }();
        EXPECT_LE(diff565(got, r.expected), r.tolerance) << std::hex << got << " expected " << r.expected;
    }
}

// Depth functions against a reference at 0.5: probes at 0.25, 0.5 and 0.75 in three columns.
std::vector<StateRow> depth_rows() {
    struct Func {
        uint32_t value;
        bool less, equal, greater;
    };
    const Func funcs[] = {{1, false, false, false}, {2, true, false, false}, {3, false, true, false},
                          {4, true, true, false},   {5, false, false, true}, {6, true, false, true},
                          {7, false, true, true},   {8, true, true, true}};
    std::vector<StateRow> rows;
    static std::string names[24];
    int n = 0;
    for (const Func& f : funcs) {
        const float depths[3] = {0.25f, 0.5f, 0.75f};
        const bool pass[3] = {f.less, f.equal, f.greater};
        for (int col = 0; col < 3; ++col) {
            names[n] = "zfunc " + std::to_string(f.value) + " probe at " + std::to_string(depths[col]);
            const float z = depths[col];
            const uint32_t func = f.value;
            rows.push_back({names[n++].c_str(),
                            [z, func](D3DGpuFlush& t) {
                                t.rs_[kZEnable] = 1, t.rs_[kZWrite] = 1, t.rs_[kZFunc] = 8;
                                t.quad(0, 0, 16, 16, 0.5f, kRef);
                                t.rs_[kZWrite] = 0, t.rs_[kZFunc] = func;
                                t.quad(0, 0, 16, 16, z, kProbe);
                            },
                            8, 8, pass[col] ? of_argb(kProbe) : of_argb(kRef), 0});
        }
    }
    return rows;
}

TEST_F(D3DGpuFlush, DepthFunctionsCompareAsTheirNumbersSay) { run_state_rows(*this, depth_rows()); }

TEST_F(D3DGpuFlush, RenderStatesDrawAsDirect3DDefinesThem) {
    const uint32_t src = 0xFF400000u, dst = 0xFF004000u;  // over a quad of `dst`
    auto blended = [src, dst](uint32_t s_factor, uint32_t d_factor, uint32_t alpha) {
        return [=](D3DGpuFlush& t) {
            t.quad(0, 0, 16, 16, 0.5f, dst);
            t.rs_[kBlend] = 1, t.rs_[kSrc] = s_factor, t.rs_[kDst] = d_factor;
            t.quad(0, 0, 16, 16, 0.5f, (src & 0xFFFFFFu) | alpha << 24);
        };
    };
    const std::vector<StateRow> rows = {
        {"ZERO, ZERO gives black", blended(1, 1, 255), 8, 8, 0, 0},
        {"blend off draws the source whatever the factors",
         [src](D3DGpuFlush& t) {
             t.rs_[kSrc] = 1, t.rs_[kDst] = 2;
             t.quad(0, 0, 16, 16, 0.5f, src & 0xFFFFFFu);
         },
         8, 8, of_argb(src), 0},
        {"ONE, ZERO", blended(2, 1, 255), 8, 8, of_argb(src), 0},
        {"ZERO, ONE", blended(1, 2, 255), 8, 8, of_argb(dst), 0},
        {"ONE, ONE adds", blended(2, 2, 255), 8, 8, rgb565(0x40, 0x40, 0), 0},
        {"SRCALPHA, INVSRCALPHA at alpha 255", blended(5, 6, 255), 8, 8, of_argb(src), 0},
        {"SRCALPHA, INVSRCALPHA at alpha 0", blended(5, 6, 0), 8, 8, of_argb(dst), 0},
        {"12 and 13 map as 5 and 6", blended(12, 13, 255), 8, 8, of_argb(src), 0},
        {"13 and 12 map as 6 and 5", blended(13, 12, 255), 8, 8, of_argb(dst), 0},
        {"0 and 14 map to one", blended(0, 14, 0), 8, 8, rgb565(0x40, 0x40, 0), 0},
        {"SRCALPHA, INVSRCALPHA at alpha 128", blended(5, 6, 128), 8, 8,
         rgb565(0x40 * 128 / 255, 0x40 * 127 / 255, 0), 1},
        {"both INVSRCALPHA: half transparent", blended(6, 6, 255), 8, 8, rgb565(0x20, 0x20, 0), 1},
        {"cull CCW keeps a clockwise quad",
         [](D3DGpuFlush& t) {
             t.rs_[kCull] = 3;
             t.quad(0, 0, 16, 16, 0.5f, kProbe, nullptr, true);
         },
         8, 8, of_argb(kProbe), 0},
        {"cull CCW drops a counter-clockwise quad",
         [](D3DGpuFlush& t) {
             t.rs_[kCull] = 3;
             t.quad(0, 0, 16, 16, 0.5f, kProbe, nullptr, false);
         },
         8, 8, of_argb(kBack), 0},
        {"cull CW drops a clockwise quad",
         [](D3DGpuFlush& t) {
             t.rs_[kCull] = 2;
             t.quad(0, 0, 16, 16, 0.5f, kProbe, nullptr, true);
         },
         8, 8, of_argb(kBack), 0},
        {"cull none keeps both",
         [](D3DGpuFlush& t) {
             t.rs_[kCull] = 77;
             t.quad(0, 0, 16, 16, 0.5f, kProbe, nullptr, false);
         },
         8, 8, of_argb(kProbe), 0},
        {"alpha test drops alpha at the reference",
         [](D3DGpuFlush& t) {
             t.rs_[kAlphaTest] = 1, t.rs_[kAlphaRef] = 0x80;
             t.quad(0, 0, 16, 16, 0.5f, 0x8000FF00u);
         },
         8, 8, of_argb(kBack), 0},
        {"alpha test keeps alpha above it",
         [](D3DGpuFlush& t) {
             t.rs_[kAlphaTest] = 1, t.rs_[kAlphaRef] = 0x80;
             t.quad(0, 0, 16, 16, 0.5f, 0x8100FF00u);
         },
         8, 8, of_argb(kProbe), 0},
        {"depth beyond 1 is clamped, not clipped",
         [](D3DGpuFlush& t) {
             t.rs_[kZEnable] = 1, t.rs_[kZFunc] = 4;
             t.quad(0, 0, 16, 16, 1.5f, kProbe);
         },
         8, 8, of_argb(kProbe), 0},
        {"ztest off writes no depth even with zwrite on",
         [](D3DGpuFlush& t) {
             t.rs_[kZWrite] = 1;
             t.quad(0, 0, 16, 16, 0.1f, kRef);
             t.rs_[kZEnable] = 1, t.rs_[kZFunc] = 2;
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
         },
         8, 8, of_argb(kProbe), 0},
        {"specular adds",
         [](D3DGpuFlush& t) {
             t.rs_[kSpecular] = 1;
             t.quad(0, 0, 16, 16, 0.5f, 0xFF400000u, nullptr, true, 0xFF004000u);
         },
         8, 8, rgb565(0x40, 0x40, 0), 0},
        {"fog mixes towards its colour by the specular alpha",
         [](D3DGpuFlush& t) {
             t.rs_[kFog] = 1, t.rs_[kFogColor] = 0x0000FF;
             t.quad(0, 0, 16, 16, 0.5f, 0xFFFF0000u, nullptr, true, 0x00000000u);
         },
         8, 8, rgb565(0, 0, 0xFF), 0},
    };
    run_state_rows(*this, rows);
}

// 4x4 textures on 8x8 quads: texel i covers pixels 2i and 2i + 1, probed at 2i + 1.
TEST_F(D3DGpuFlush, TexturesConvertEachFormatAndKey) {
    struct Row {
        const char* what;
        uint32_t bpp, gmask, amask;
        bool palette, key;
        uint32_t ck_low, ck_high;
        uint16_t texel;        // every texel
        uint32_t map_blend;
        uint16_t expected;
    };
    const uint32_t over = 0xFF808080u;  // the vertex colour
    const std::vector<Row> rows = {
        {"565 decal", 16, 0x7E0, 0, false, false, 0, 0, 0xF81F, 1, rgb565(0xFF, 0, 0xFF)},
        {"565 modulate", 16, 0x7E0, 0, false, false, 0, 0, 0xFFFF, 4, of_argb(over)},
        {"555 without amask is opaque", 16, 0x3E0, 0, false, false, 0, 0, 0x7C00, 1, rgb565(0xFF, 0, 0)},
        {"555 bit 15 clear with amask is transparent (modulate alpha)", 16, 0x3E0, 0x8000, false, false, 0, 0,
         0x7C00, 4, of_argb(kBack)},
        {"555 bit 15 set with amask", 16, 0x3E0, 0x8000, false, false, 0, 0, 0xFC00, 4, rgb565(0x80, 0, 0)},
        {"4444", 16, 0xF0, 0xF000, false, false, 0, 0, 0xF0F0, 1, rgb565(0, 0xFF, 0)},
        {"16-bit key range", 16, 0x7E0, 0, false, true, 0x1000, 0x2000, 0x1800, 1, of_argb(kBack)},
        {"16-bit key outside the range", 16, 0x7E0, 0, false, true, 0x1000, 0x2000, 0x2001, 1,
         rgb565(0x20, 0, 8)},
        {"inverted key range keys nothing", 16, 0x7E0, 0, false, true, 0x2000, 0x1000, 0x1800, 1,
         rgb565(0x18, 0, 0)},
        {"PAL8 with palette", 8, 0, 0, true, false, 0, 0, 3, 1, rgb565(0x30, 0x60, 0x90)},
        {"PAL8 without palette is a grey ramp", 8, 0, 0, false, false, 0, 0, 0x80, 1, rgb565(0x80, 0x80, 0x80)},
        {"PAL8 key 0..0", 8, 0, 0, true, true, 0, 0, 0, 1, of_argb(kBack)},
        {"PAL8 key starting past 255 keys nothing", 8, 0, 0, true, true, 256, 300, 0, 1, rgb565(0, 0, 0)},
    };
    std::vector<uint32_t> entries(256);
    for (uint32_t i = 0; i < 256; ++i) entries[i] = (i * 0x10 & 0xFF) | (i * 0x20 & 0xFF) << 8 | (i * 0x30 & 0xFF) << 16;
    const uint32_t pal = palette(entries);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_states();
        uint32_t pointer = 0;
        dx::Surface* tex = texture_surface(4, 4, r.bpp, std::vector<uint16_t>(16, r.texel), &pointer);
        tex->gmask = r.gmask;
        tex->amask = r.amask;
        tex->ck_on = r.key;
        tex->ck_low = r.ck_low;
        tex->ck_high = r.ck_high;
        if (r.palette) {
            ASSERT_EQ(com(pointer, ddtest::surf::SetPalette, {pal}), DD_OK);
        }
        gpu::clear(3, kBack, 1.0f);
        rs_[kMapBlend] = r.map_blend, rs_[kColorKey] = 1;
        if (r.amask || r.gmask == 0xF0) rs_[kBlend] = 1, rs_[kSrc] = 5, rs_[kDst] = 6;
        quad(0, 0, 8, 8, 0.5f, over, tex);
        gpu::sync_to_cpu(surface_);
        EXPECT_LE(diff565(guest(3, 3), r.expected), 1) << std::hex << guest(3, 3) << " expected " << r.expected;
    }
}

}  // namespace
