// The flush on the real device (Xvfb with lavapipe in CI): recorded frames drawn with
// their render states and textures, read back into the target's guest pixels as RGB565;
// the coherence of guest pixels written by the CPU with the GPU picture; presentation.
// Expected pixels come from the colour formulas, never from the program's own output.
#include <functional>
#include <string>

#include "tests/dx/d3d_gpu_fixture.h"

namespace {

using namespace d3dgputest;

constexpr uint32_t kBack = 0xFF204060u;  // cleared background
constexpr uint32_t kRef = 0xFF0000FFu;   // reference quad
constexpr uint32_t kProbe = 0xFF00FF00u; // probe quad

// One check for run_state_rows: draw issues the quads, then a single 565 pixel is compared. A
// tolerance of 1 allows for rounding in one 565 step per channel, while 0 demands the exact value.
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
        // The trace puts the row's text into a failure message, and the EXPECT below lets the
        // remaining rows run after a failure.
        SCOPED_TRACE(r.what);
        // States live in the fixture and draw changes them, so they are reset before each row;
        // otherwise a cull or blend setting would leak into the next one.
        t.reset_states();
        // Flags 3 clear colour and depth together. Depth 1.0 is the farthest value, so a row that
        // turns the depth test on compares with a known buffer.
        gpu::clear(3, kBack, 1.0f);
        r.draw(t);
        // The quads are only recorded until here. The sync draws them and writes the picture into
        // guest memory, where the pixel is then read; pitch is in bytes, hence 2 * x for a 16-bit
        // pixel.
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
    // The three flags say whether a probe nearer than, at or farther than the stored depth passes.
    // Function 4, for example, passes at 0.25 and 0.5 and fails at 0.75.
    struct Func {
        uint32_t value;
        bool less, equal, greater;
    };
    const Func funcs[] = {{1, false, false, false}, {2, true, false, false}, {3, false, true, false},
                          {4, true, true, false},   {5, false, false, true}, {6, true, false, true},
                          {7, false, true, true},   {8, true, true, true}};
    std::vector<StateRow> rows;
    // StateRow keeps only a const char*, so the strings must outlive this function. The array is
    // static and never grows, so the c_str() pointers stay valid; 24 is 8 functions times 3
    // depths, and a new function needs a larger array.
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
                                // The reference is drawn with function 8, which passes whatever is
                                // stored, so depth 0.5 is certain to be in the buffer before the
                                // probe is compared with it.
                                t.rs_[kZEnable] = 1, t.rs_[kZWrite] = 1, t.rs_[kZFunc] = 8;
                                t.quad(0, 0, 16, 16, 0.5f, kRef);
                                // The probe does not write depth; its colour alone tells whether
                                // the comparison passed. Function 2 with z 0.25 leaves kProbe at
                                // pixel 8,8, and with z 0.5 it leaves kRef.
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
    // Builds a draw callback that lays down dst with blending still off, then draws src over it
    // with the given factors and alpha. Everything is captured by value because the callback runs
    // after this call has returned.
    auto blended = [src, dst](uint32_t s_factor, uint32_t d_factor, uint32_t alpha) {
        return [=](D3DGpuFlush& t) {
            t.quad(0, 0, 16, 16, 0.5f, dst);
            t.rs_[kBlend] = 1, t.rs_[kSrc] = s_factor, t.rs_[kDst] = d_factor;
            t.quad(0, 0, 16, 16, 0.5f, (src & 0xFFFFFFu) | alpha << 24);
        };
    };
    // Source and destination use different channels, so each factor can be read separately: red
    // shows the source's share, green the destination's. At alpha 128 the shares are 64 * 128 /
    // 255 = 32 and 64 * 127 / 255 = 31; green 31 truncates to 7 in 565 where a rounded 32 gives 8,
    // hence the tolerance of 1. Factors 6 and 6 at alpha 255 would give black by the plain
    // formula, but the row expects half of each colour, 0x20.
    const std::vector<StateRow> rows = {
        {"ZERO, ZERO gives black", blended(1, 1, 255), 8, 8, 0, 0},
        {"blend off draws the source whatever the factors",
         [src](D3DGpuFlush& t) {
             // These factors would keep the background and the quad's alpha is 0, so seeing the
             // source colour shows that neither takes part while blending is off.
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
             // Cull mode 3 removes counter-clockwise triangles and 2 clockwise ones, as seen on
             // the screen. The rows with modes 2 and 3 together catch a flipped winding, which a y
             // axis turned the wrong way would cause.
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
             // 77 is no defined cull mode and is expected to act as none. The counter-clockwise
             // quad is used because mode 3 would have dropped it.
             t.rs_[kCull] = 77;
             t.quad(0, 0, 16, 16, 0.5f, kProbe, nullptr, false);
         },
         8, 8, of_argb(kProbe), 0},
        {"alpha test drops alpha at the reference",
         [](D3DGpuFlush& t) {
             // The comparison is strictly greater: alpha 0x80 against reference 0x80 fails here,
             // and 0x81 in the next row passes.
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
             // Clamped to 1.0, the quad passes function 4 against the cleared depth because equal
             // is enough. Function 2 would reject it even with clamping right.
             t.rs_[kZEnable] = 1, t.rs_[kZFunc] = 4;
             t.quad(0, 0, 16, 16, 1.5f, kProbe);
         },
         8, 8, of_argb(kProbe), 0},
        {"ztest off writes no depth even with zwrite on",
         [](D3DGpuFlush& t) {
             // Depth writing is on but the depth test is off, so 0.1 must not reach the buffer.
             // The second quad then compares 0.5 with the cleared 1.0 and passes; a stored 0.1
             // would reject it and leave kRef.
             t.rs_[kZWrite] = 1;
             t.quad(0, 0, 16, 16, 0.1f, kRef);
             t.rs_[kZEnable] = 1, t.rs_[kZFunc] = 2;
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
         },
         8, 8, of_argb(kProbe), 0},
        {"specular adds",
         [](D3DGpuFlush& t) {
             // Red comes from the diffuse colour and green from the specular one, so the sum shows
             // both. The default specular of quad() is black and would add nothing.
             t.rs_[kSpecular] = 1;
             t.quad(0, 0, 16, 16, 0.5f, 0xFF400000u, nullptr, true, 0xFF004000u);
         },
         8, 8, rgb565(0x40, 0x40, 0), 0},
        {"fog mixes towards its colour by the specular alpha",
         [](D3DGpuFlush& t) {
             // The specular alpha is the share of the quad's own colour that remains: 0 gives pure
             // fog colour, while the 0xFF in quad()'s default would leave the quad unfogged.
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
        // The green mask tells the 16-bit layouts apart: 0x7E0 for 565, 0x3E0 for 555 and 0xF0 for
        // 4444. A zero amask means the texels carry no alpha.
        uint32_t bpp, gmask, amask;
        bool palette, key;
        // Both bounds are inclusive: the range 0..0 keys index 0. They are compared with the raw
        // texel or palette index, not with the converted colour.
        uint32_t ck_low, ck_high;
        uint16_t texel;        // every texel
        uint32_t map_blend;
        uint16_t expected;
    };
    // Mid grey makes the two map modes differ: decal (1) ignores it, while modulate (4) turns a
    // white texel into 0x80 per channel.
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
    // Red is the lowest byte of an entry, then green and blue. Index 3 gives 0x30, 0x60, 0x90, and
    // index 0 gives black, which differs from kBack, so a keyed texel and a drawn one can be told
    // apart.
    for (uint32_t i = 0; i < 256; ++i) entries[i] = (i * 0x10 & 0xFF) | (i * 0x20 & 0xFF) << 8 | (i * 0x30 & 0xFF) << 16;
    const uint32_t pal = palette(entries);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_states();
        uint32_t pointer = 0;
        // All 16 texels are equal, so the result does not depend on which texel is sampled. The
        // handle comes back through pointer because SetPalette is called on the COM object, not on
        // the dx::Surface.
        dx::Surface* tex = texture_surface(4, 4, r.bpp, std::vector<uint16_t>(16, r.texel), &pointer);
        // The format and key fields are set on the surface directly, and before the draw, since
        // the conversion of the texels depends on them.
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
        // Texel alpha shows on the screen only through blending. With source alpha and its inverse
        // as factors, the 555 texel with bit 15 clear has alpha 0 and leaves kBack.
        if (r.amask || r.gmask == 0xF0) rs_[kBlend] = 1, rs_[kSrc] = 5, rs_[kDst] = 6;
        quad(0, 0, 8, 8, 0.5f, over, tex);
        gpu::sync_to_cpu(surface_);
        EXPECT_LE(diff565(guest(3, 3), r.expected), 1) << std::hex << guest(3, 3) << " expected " << r.expected;
    }
}

// Coherence: call sequences against the guest pixels and what was uploaded.
struct Uploads {
    // The rows below fill this by position, so the order of the members matters: whole-picture
    // uploads, overlay uploads, then changed pixels and texture rows sent by overlays.
    uint64_t full, overlays, pixels, rows;
};
// Returns a copy of the running counters, so that a value taken before a sequence can be
// subtracted from one taken after it.
Uploads uploads_now() {
    const gpu::UploadCounters& u = gpu::upload_counters();
    return {u.full_uploads, u.overlay_uploads, u.overlay_pixels, u.overlay_rows};
}

// The guest pixels are read as run leaves them, with no further sync, so a sequence that wants its
// drawing checked must end with a read-back of its own. The delta covers run alone.
struct CoherenceRow {
    const char* what;
    std::function<void(D3DGpuFlush&)> run;  // starts on a target with a valid picture of kBack
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint16_t>> pixels;  // guest pixels after it
    Uploads delta;
};

TEST_F(D3DGpuFlush, GuestPixelsAndTheGpuPictureStayCoherent) {
    // The CPU's colour differs from both the background and the probe, so each checked pixel tells
    // who wrote it last.
    const uint16_t cpu = 0xF81F, back = of_argb(kBack), probe = of_argb(kProbe);
    // Changes guest memory only. Each sequence decides itself whether to announce the change
    // through cpu_wrote.
    auto fill_rows = [this, cpu](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < 64; ++x) set_guest(x, y, cpu);
    };
    const std::vector<CoherenceRow> rows = {
        {"a drawn frame is read back; no upload",
         [](D3DGpuFlush& t) {
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{8, 8}, probe}, {{20, 8}, back}},
         {0, 0, 0, 0}},
        {"CPU rows 20..29 become the overlay, the first one over the whole texture",
         [&](D3DGpuFlush& t) {
             fill_rows(20, 30);
             // Announcing the write makes the next frame compare the guest pixels with the
             // baseline of the last read-back. Ten rows of 64 differ, so 640 pixels go into the
             // overlay, and the read-back returns them together with the new quad.
             gpu::cpu_wrote(t.surface_);
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{8, 8}, probe}, {{8, 20}, cpu}, {{63, 29}, cpu}, {{8, 30}, back}},
         {0, 1, 640, 48}},
        {"the next overlay covers its rows and the previous ones",
         [&](D3DGpuFlush& t) {
             fill_rows(20, 30);
             gpu::cpu_wrote(t.surface_);
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);  // the first overlay: rows 20..29
             // Rows 5 and 6 add 2 * 64 = 128 pixels. The upload spans rows 5 to 29, which is 25
             // rows, because the old overlay in rows 20..29 has to be cleared as well; those
             // pixels are already part of the picture.
             fill_rows(5, 7);
             gpu::cpu_wrote(t.surface_);
             t.quad(0, 40, 16, 48, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
             // The recorded range is half-open and covers the new overlay only, without the rows
             // that were just cleared.
             EXPECT_EQ(gpu::coherence().overlay_y0, 5u);
             EXPECT_EQ(gpu::coherence().overlay_y1, 7u);
         },
         {{{30, 5}, cpu}, {{30, 25}, cpu}, {{8, 44}, probe}},
         {0, 2, 640 + 128, 48 + 25}},
        {"a pixel changed back to its old value is no overlay",
         [&](D3DGpuFlush& t) {
             // Changes are found by comparing values with the baseline, not by tracking writes, so
             // a pixel that ends at its old value costs no upload even though cpu_wrote was
             // called.
             t.set_guest(3, 3, cpu);
             t.set_guest(3, 3, back);
             gpu::cpu_wrote(t.surface_);
             t.quad(0, 40, 16, 48, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{3, 3}, back}, {{8, 44}, probe}},
         {0, 0, 0, 0}},
        {"only the changed pixels of a row are opaque",
         [&](D3DGpuFlush& t) {
             // Two pixels in one row give a pixel count of 2, although 48 rows are sent because
             // this is the first overlay on fresh textures. Pixel 4,3 between them has to stay
             // transparent and keep the background.
             t.set_guest(3, 3, cpu);
             t.set_guest(9, 3, cpu);
             gpu::cpu_wrote(t.surface_);
             t.quad(0, 40, 16, 48, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{3, 3}, cpu}, {{9, 3}, cpu}, {{4, 3}, back}},
         {0, 1, 2, 48}},
        {"a read-back without commands still reads the picture",
         [&](D3DGpuFlush& t) {
             t.set_guest(3, 3, cpu);  // the CPU wrote without saying so
             // Without cpu_wrote the GPU picture counts as the newer one, so the read-back
             // overwrites the CPU's pixel with kBack.
             gpu::flush(gpu::After::kReadBack);
         },
         {{{3, 3}, back}},
         {0, 0, 0, 0}},
        {"a frame starting with a colour clear uploads nothing, even on a new target",
         [&](D3DGpuFlush& t) {
             // The other target has the same size; switching to it and back is enough to make the
             // picture invalid.
             gpu::set_target(ddtest::surface_of(t.plain(64, 48, 16)));
             gpu::set_target(t.surface_);  // back to ours, its picture no longer valid
             t.set_guest(3, 3, cpu);
             // A colour clear defines every pixel of the target, so the old guest picture is not
             // needed and no full upload takes place. Flag 1 clears colour only.
             gpu::clear(1, kRef, 1.0f);
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{3, 3}, probe}, {{30, 30}, of_argb(kRef)}},
         {0, 0, 0, 0}},
        {"a frame without a clear on a target without a valid picture uploads the guest picture",
         [&](D3DGpuFlush& t) {
             gpu::set_target(ddtest::surface_of(t.plain(64, 48, 16)));
             gpu::set_target(t.surface_);
             // No cpu_wrote is needed here: with no valid picture the whole guest picture is
             // uploaded as it stands, including these rows, and counts as one full upload with no
             // overlay.
             fill_rows(30, 32);
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{8, 8}, probe}, {{40, 31}, cpu}, {{40, 33}, back}},
         {1, 0, 0, 0}},
        {"Lock after drawing reads the picture",
         [&](D3DGpuFlush& t) {
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             // There is no explicit sync before this: Lock itself has to draw the pending quad and
             // read it back before handing out the address.
             const uint32_t at = t.lock(t.target_);
             // ASSERT leaves only this lambda; the pixel and counter checks of the row still run.
             ASSERT_NE(at, 0u);
             uint16_t first;
             std::memcpy(&first, M + at, 2);
             EXPECT_EQ(first, probe);
             std::memcpy(M + at + 2 * 40, &cpu, 2);
             EXPECT_EQ(t.com(t.target_, ddtest::surf::Unlock, {0}), DD_OK);
             gpu::sync_to_cpu(t.surface_);  // nothing recorded: the guest pixels stand
         },
         {{{40, 0}, cpu}, {{8, 8}, probe}},
         {0, 0, 0, 0}},
        {"a Blt into the target shows over the next frame",
         [&](D3DGpuFlush& t) {
             const uint32_t src = t.plain(8, 8, 16);
             dx::Surface* s = ddtest::surface_of(src);
             // The 64 pixels are written as one run, which fills the 8x8 surface as long as its
             // pitch is 16 bytes.
             for (uint32_t i = 0; i < 64; ++i) std::memcpy(M + s->pixels + 2 * i, &cpu, 2);
             // The test does not call cpu_wrote, so the blit has to report its own write. It
             // changes 8 * 8 = 64 pixels, which become the overlay of the next frame.
             EXPECT_EQ(t.com(t.target_, ddtest::surf::BltFast, {32, 32, src, 0, 0}), DD_OK);
             t.quad(0, 0, 16, 16, 0.5f, kProbe);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{35, 35}, cpu}, {{8, 8}, probe}, {{45, 35}, back}},
         {0, 1, 64, 48}},
        {"a texture destroyed with its draw pending draws untextured",
         [&](D3DGpuFlush& t) {
             const uint32_t tp = t.plain(4, 4, 16);
             dx::Surface* tex = ddtest::surface_of(tp);
             t.rs_[kMapBlend] = 1;  // decal: the texture alone
             t.quad(0, 0, 8, 8, 0.5f, kProbe, tex);
             gpu::sync_to_cpu(t.surface_);  // cached
             // This is a total, not a difference, so it relies on no earlier sequence having left
             // a texture in the cache.
             EXPECT_EQ(gpu::cached_textures(), 1u);
             t.quad(0, 0, 8, 8, 0.5f, kProbe, tex);
             // Release answers the remaining reference count, so the loop ends when the surface is
             // really destroyed, while the second quad still refers to it.
             while (t.com(tp, ddtest::surf::Release, {}) != 0) {
             }
             // The cache entry goes at the release, before the flush. The pending draw then has no
             // texture, and decal without one gives white, neither kProbe nor the texel colour.
             EXPECT_EQ(gpu::cached_textures(), 0u);
             gpu::sync_to_cpu(t.surface_);
         },
         {{{3, 3}, 0xFFFF}},
         {0, 0, 0, 0}},
    };
    for (const CoherenceRow& r : rows) {
        SCOPED_TRACE(r.what);
        reset_states();
        // Fresh textures (a target of another size in between), so no overlay is left.
        gpu::set_target(ddtest::surface_of(plain(32, 16, 16)));
        gpu::set_target(surface_);
        gpu::clear(3, kBack, 1.0f);
        gpu::sync_to_cpu(surface_);  // a valid picture, the guest pixels hold it
        // Taken after the setup, so the clear and the read-back above do not count towards the
        // row's delta.
        const Uploads before = uploads_now();
        r.run(*this);
        for (const auto& [at, value] : r.pixels)
            EXPECT_EQ(guest(at.first, at.second), value) << std::hex << "at " << std::dec << at.first << ","
                                                         << at.second;
        const Uploads after = uploads_now();
        EXPECT_EQ(after.full - before.full, r.delta.full);
        EXPECT_EQ(after.overlays - before.overlays, r.delta.overlays);
        EXPECT_EQ(after.pixels - before.pixels, r.delta.pixels);
        EXPECT_EQ(after.rows - before.rows, r.delta.rows);
        // Discards whatever a sequence left recorded, so that it cannot be drawn into the next
        // row.
        gpu::drop_frame();
    }
}

// A target of another size makes new textures: a baseline of the old size compares with
// nothing, so every row counts as changed and nothing is read past it.
TEST_F(D3DGpuFlush, ABaselineOfAnotherSizeCountsEveryRowAsChanged) {
    gpu::set_target(ddtest::surface_of(plain(32, 16, 16)));
    gpu::clear(1, kBack, 1.0f);
    gpu::sync_to_cpu(gpu::target_state().target);
    // The baseline is filled by a read-back and holds one entry per pixel, here 32 * 16 = 512.
    ASSERT_EQ(gpu::coherence().baseline.size(), 32u * 16u);
    gpu::set_target(surface_);
    gpu::clear(1, kBack, 1.0f);
    gpu::flush(gpu::After::kSubmit);  // valid, but the baseline is still the small one
    // The last pixel has index 47 * 64 + 63 = 3071, far beyond the 512 entries of the old
    // baseline, so an unchecked comparison would read outside it.
    set_guest(63, 47, 0xF81F);
    gpu::cpu_wrote(surface_);
    const Uploads before = uploads_now();
    quad(0, 0, 16, 16, 0.5f, kProbe);
    gpu::sync_to_cpu(surface_);
    // Just one pixel was written, yet all 3072 count, since none can be compared with a baseline
    // of the same size.
    EXPECT_EQ(uploads_now().pixels - before.pixels, 64u * 48u);
    EXPECT_EQ(guest(63, 47), 0xF81F);
    EXPECT_EQ(guest(8, 8), of_argb(kProbe));
}

// At scale 2 the overlay is game-sized and each changed pixel covers a 2x2 block of the
// picture, which the read-back reduces to the pixel again.
TEST_F(D3DGpuFlushScaled, AnOverlayPixelCoversARenderScaleBlock) {
    ASSERT_EQ(ts().rt_w, 128u);
    gpu::clear(1, kBack, 1.0f);
    gpu::sync_to_cpu(surface_);
    set_guest(5, 7, 0xF800);
    gpu::cpu_wrote(surface_);
    // The quad lies away from pixel 5,7 and gives the flush a frame to draw, over which the
    // overlay is applied.
    quad(32, 32, 48, 48, 0.5f, kProbe);
    gpu::flush(gpu::After::kSubmit);
    // Reads the render target itself, at 128x96 and 4 bytes a pixel. The guest pixels would show
    // only the reduced result and hide a block that is partly covered.
    const std::vector<uint8_t> rt =
        gpu_test::download(SDL_AcquireGPUCommandBuffer(gpu::render_device()), ts().rt, 128, 96, 4);
    // The bytes are in the order red, green, blue, alpha, so the value reads 0xAABBGGRR on a
    // little-endian machine: red is 0x0000FF and kBack's 0x204060 appears as 0x604020.
    auto at = [&](uint32_t x, uint32_t y) {
        uint32_t v;
        std::memcpy(&v, rt.data() + 4 * (y * 128 + x), 4);
        return v;
    };
    // Game pixel 5,7 covers x 10..11 and y 14..15 at scale 2. The checks after the loop take a
    // neighbour on each side, which must still be background.
    for (uint32_t y = 14; y < 16; ++y)
        for (uint32_t x = 10; x < 12; ++x) EXPECT_EQ(at(x, y) & 0xFFFFFFu, 0x0000FFu) << x << "," << y;
    EXPECT_EQ(at(12, 14) & 0xFFFFFFu, 0x604020u);
    EXPECT_EQ(at(9, 15) & 0xFFFFFFu, 0x604020u);
    // The count is in game pixels, 1 and not the 4 of the block. It is a total, so the counters
    // have to start this test at zero.
    EXPECT_EQ(gpu::upload_counters().overlay_pixels, 1u);
}

// Targets that are 8-bit, destroyed or of another size in the middle of a frame: nothing
// crashes, and no target is written outside its rows (the 16 bytes after its block's rows
// keep a pattern put there).
TEST_F(D3DGpuFlush, TargetsChangingInTheMiddleOfAFrameAreWrittenOnlyInTheirRows) {
    // The address just after the last row, in guest memory. The fence has to be laid before the
    // drawing it guards, and intact then looks for any changed byte.
    auto guard = [](const dx::Surface* s) { return s->pixels + s->pitch * s->height; };
    auto fence = [&](const dx::Surface* s) { std::memset(M + guard(s), 0xA5, 16); };
    auto intact = [&](const dx::Surface* s) {
        for (uint32_t i = 0; i < 16; ++i)
            if (M[guard(s) + i] != 0xA5) return false;
        return true;
    };
    fence(surface_);

    // 8-bit: no target, nothing recorded, nothing written.
    const uint32_t paletted = plain(64, 48, 8);
    dx::Surface* p8 = ddtest::surface_of(paletted);
    fence(p8);
    gpu::set_target(p8);
    EXPECT_EQ(ts().target, nullptr);
    quad(0, 0, 64, 48, 0.5f, kProbe);
    EXPECT_TRUE(gpu::recording().frame_cmds.empty());
    // Neither call may act on a surface that is not the current target. The first byte stays 0,
    // and the fence shows that no 16-bit rows were written over the narrower 8-bit ones.
    gpu::sync_to_cpu(p8);
    gpu::cpu_wrote(p8);
    EXPECT_EQ(M[p8->pixels], 0);
    EXPECT_TRUE(intact(p8));

    // Destroyed with its frame pending: the frame goes with it.
    const uint32_t doomed = plain(64, 48, 16);
    gpu::set_target(ddtest::surface_of(doomed));
    quad(0, 0, 64, 48, 0.5f, kProbe);
    // The surface must be gone completely, so references are released until the count is 0; this
    // has to clear both the target and its recorded frame.
    while (com(doomed, ddtest::surf::Release, {}) != 0) {
    }
    EXPECT_EQ(ts().target, nullptr);
    EXPECT_TRUE(gpu::recording().frame_cmds.empty());
    gpu::flush(gpu::After::kReadBack);  // no target: nothing
    EXPECT_FALSE(gpu::present_flip(surface_));

    // Another size in the middle of a frame: the first target gets its frame, the smaller
    // one only its own rows of a quad larger than itself.
    gpu::set_target(surface_);
    gpu::clear(1, kBack, 1.0f);
    quad(0, 0, 16, 16, 0.5f, kProbe);
    dx::Surface* small = ddtest::surface_of(plain(32, 16, 16));
    fence(small);
    // Changing the target flushes the pending frame and reads it back into the old one, which is
    // why the next two checks need no sync.
    gpu::set_target(small);
    EXPECT_EQ(guest(8, 8), of_argb(kProbe));
    EXPECT_EQ(guest(40, 40), of_argb(kBack));
    gpu::clear(1, kBack, 1.0f);
    // The quad overhangs the 32x16 target on all four sides, so a read-back sized by the quad or
    // by the former target would run into the fence.
    quad(-16, -16, 200, 200, 0.5f, kRef);
    gpu::sync_to_cpu(small);
    uint16_t corner;
    // Pixel 31,15 is the last one of the small target. It is read through that surface's own pitch
    // because guest() addresses surface_.
    std::memcpy(&corner, M + small->pixels + 15 * small->pitch + 2 * 31, 2);
    EXPECT_EQ(corner, of_argb(kRef));
    EXPECT_TRUE(intact(small));
    // This fence was laid at the start, so it covers all the target changes of the test.
    EXPECT_TRUE(intact(surface_));
}

}  // namespace
