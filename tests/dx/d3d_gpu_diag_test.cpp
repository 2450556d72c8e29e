// The renderer's diagnostics: frame selection, the TGA writer, the dump lines of a known
// draw and clear, the image names, the statistics reports, and images that would land at
// the root of the file system (no log folder, an empty texture folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dx/d3d_gpu_diag.h"
#include "runtime/folders.h"
#include "tests/dx/d3d_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace gpu = dx::gpu;
namespace diag = dx::gpu::diag;

TEST(D3DGpuDiag, DumpFramesAreChosenByFirstCountAndInterval) {
    constexpr uint64_t kHuge = 9223372036854775807ull;
    struct Case {
        const char* text;
        int64_t key_frame;
        std::vector<uint64_t> dumped, kept;
    } cases[] = {
        {"100", -1, {100}, {0, 99, 101, 110}},
        {"100:3:10", -1, {100, 110, 120}, {99, 101, 105, 130, 140}},
        {"100:3:0", -1, {100, 101, 102}, {99, 103, 110}},
        {"100:3:1", -1, {100, 101, 102}, {103}},
        {"-5:3:1", -1, {}, {0, 1, 5}},
        {nullptr, -1, {}, {0, 1, 100}},
        {nullptr, 7, {7}, {0, 6, 8}},  // the U key alone
        {"100", 7, {7, 100}, {8, 101}},
        {"", -1, {}, {0}},
        {"abc", -1, {}, {0, 1}},
        {"100:x:5", -1, {100}, {101, 105}},  // what does not parse keeps its default
        {"100:2:-4", -1, {100, 101}, {102}},
        {"0:0:1", -1, {}, {0}},
        {"5:-3:2", -1, {}, {5, 7}},
        // Huge and overflowing values select up to the end, never wrap.
        {"0:99999999999999999999999:2", -1, {0, 2, kHuge - 1}, {1, kHuge}},
        {"9223372036854775807:9223372036854775807:9223372036854775807", -1, {kHuge}, {0, kHuge - 1, ~0ull}},
        {"3:9223372036854775807:1", -1, {3, 4, kHuge}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        const diag::DumpRange r = diag::parse_dump_range(c.text);
        for (uint64_t f : c.dumped) EXPECT_TRUE(diag::frame_selected(r, c.key_frame, f)) << f;
        for (uint64_t f : c.kept) EXPECT_FALSE(diag::frame_selected(r, c.key_frame, f)) << f;
    }
    const diag::DumpRange defaults = diag::parse_dump_range("junk");
    EXPECT_EQ(defaults.first, -1);
    EXPECT_EQ(defaults.count, 1);
    EXPECT_EQ(defaults.every, 1);
    // The key selects on a press only: down after up.
    EXPECT_TRUE(diag::key_went_down(false, true));
    EXPECT_FALSE(diag::key_went_down(true, true));
    EXPECT_FALSE(diag::key_went_down(true, false));
    EXPECT_FALSE(diag::key_went_down(false, false));
}

TEST(D3DGpuDiag, ATgaHoldsItsHeaderAndRowsFromTheTop) {
    const std::string dir = testsupport::make_temp_dir("tga");
    const std::string path = dir + "/two.tga";
    // Red, green / blue, half-transparent white (RGBA words, red in the low byte).
    const uint32_t rgba[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF};
    ASSERT_TRUE(diag::write_tga(path, 2, 2, rgba));
    const std::string bytes = testsupport::read_text(path);
    const uint8_t expected[18 + 16] = {0,    0,    2,    0,    0,    0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28,
                                       0,    0,    0xFF, 0xFF, 0,    0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0x80};
    ASSERT_EQ(bytes.size(), sizeof expected);
    for (size_t i = 0; i < sizeof expected; ++i)
        EXPECT_EQ(static_cast<uint8_t>(bytes[i]), expected[i]) << "byte " << i;
    // A width above 255 takes both bytes, little-endian.
    std::vector<uint32_t> wide(300, 0);
    ASSERT_TRUE(diag::write_tga(dir + "/wide.tga", 300, 1, wide.data()));
    const std::string w = testsupport::read_text(dir + "/wide.tga");
    EXPECT_EQ(static_cast<uint8_t>(w[12]), 300 & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(w[13]), 300 >> 8);
    EXPECT_EQ(w.size(), 18u + 1200u);
    // A folder that is not there: nothing, and no report.
    EXPECT_FALSE(diag::write_tga(dir + "/none/x.tga", 2, 2, rgba));
}

// A 64x48 frame; two triangles of a 16x16 texture surface with the render states given.
struct KnownDraw {
    std::vector<gpu::GpuVertex> v;
    std::vector<uint32_t> idx{0, 1, 2, 2, 1, 3};
    uint32_t rs[256] = {};
    gpu::Cmd c{};
    KnownDraw() {
        // Screen (8, 4) .. (40, 36), depths 0.25 and 0.5, w 2 and 4.
        const auto at = [](float x, float y, float z, float w, uint32_t colour, float u, float vv) {
            return gpu::GpuVertex{(2 * x / 64 - 1) * w, (1 - 2 * y / 48) * w, z * w, w, colour, 0, u, vv};
        };
        v = {at(8, 4, 0.25f, 2, 0x40001000, 0.0f, 0.0f), at(40, 4, 0.25f, 2, 0x80002000, 1.0f, 0.0f),
             at(8, 36, 0.5f, 4, 0xC0003000, 0.0f, 0.5f), at(40, 36, 0.5f, 4, 0xF0004000, 1.0f, 0.5f)};
        rs[28] = 1, rs[15] = 1, rs[21] = 4, rs[41] = 1;
        c.key = {1, 0, 1, 4, 5, 6, 1};
        c.frag.alpha[3] = 3;
    }
};

TEST(D3DGpuDiag, TheDumpLineOfAKnownDrawSaysWhatItDraws) {
    KnownDraw d;
    dx::Surface tex;
    tex.width = 16;
    tex.height = 16;
    tex.pixels = 0x00A00000;
    tex.ck_on = true;
    const diag::DrawRanges r = diag::measure(d.v.data(), d.idx.data(), 6, 64, 48);
    const std::string line = diag::draw_line(5, 12, 2, r, d.c, d.rs, &tex);
    unsigned long long frame;
    size_t commands;
    unsigned tri, zfunc, src, dst, cull, fog, tw, th, address, mapblend, a0, a1, g0, g1, ck_state;
    float x0, x1, y0, y1, z0, z1, w0, w1, u0, u1, v0, v1, mode;
    int ztest, zwrite, blend, atest, ck_on, consumed = 0;
    // A whole number printed before ".." would take the first dot as its own.
    std::string spaced = line;
    for (size_t at = spaced.find(".."); at != std::string::npos; at = spaced.find("..", at + 4))
        spaced.replace(at, 2, " .. ");
    ASSERT_EQ(std::sscanf(spaced.c_str(),
                          "dump f%llu %zu: tri %u box %f .. %f x %f .. %f z %f .. %f w %f .. %f ztest %d zwrite %d "
                          "zfunc %u blend %d %u/%u cull %u fog %u atest %d tex %ux%u #%u uv %f .. %f x %f .. %f "
                          "mapblend %u valpha %u .. %u vgreen %u .. %u alphamode %f ckey %d/%u\n%n",
                          &frame, &commands, &tri, &x0, &x1, &y0, &y1, &z0, &z1, &w0, &w1, &ztest, &zwrite, &zfunc,
                          &blend, &src, &dst, &cull, &fog, &atest, &tw, &th, &address, &u0, &u1, &v0, &v1, &mapblend,
                          &a0, &a1, &g0, &g1, &mode, &ck_on, &ck_state, &consumed),
              35)
        << line;
    EXPECT_EQ(static_cast<size_t>(consumed), spaced.size()) << line;
    EXPECT_EQ(frame, 5u);
    EXPECT_EQ(commands, 12u);
    EXPECT_EQ(tri, 2u);
    EXPECT_FLOAT_EQ(x0, 8); EXPECT_FLOAT_EQ(x1, 40); EXPECT_FLOAT_EQ(y0, 4); EXPECT_FLOAT_EQ(y1, 36);
    EXPECT_FLOAT_EQ(z0, 0.25f); EXPECT_FLOAT_EQ(z1, 0.5f); EXPECT_FLOAT_EQ(w0, 2); EXPECT_FLOAT_EQ(w1, 4);
    EXPECT_EQ(ztest, 1); EXPECT_EQ(zwrite, 0); EXPECT_EQ(zfunc, 4u); EXPECT_EQ(blend, 1);
    EXPECT_EQ(src, 5u); EXPECT_EQ(dst, 6u); EXPECT_EQ(cull, 1u); EXPECT_EQ(fog, 1u); EXPECT_EQ(atest, 1);
    EXPECT_EQ(tw, 16u); EXPECT_EQ(th, 16u); EXPECT_EQ(address, 0x00A00000u);
    EXPECT_FLOAT_EQ(u0, 0); EXPECT_FLOAT_EQ(u1, 16); EXPECT_FLOAT_EQ(v0, 0); EXPECT_FLOAT_EQ(v1, 8);
    EXPECT_EQ(mapblend, 4u); EXPECT_EQ(a0, 0x40u); EXPECT_EQ(a1, 0xF0u); EXPECT_EQ(g0, 0x10u); EXPECT_EQ(g1, 0x40u);
    EXPECT_FLOAT_EQ(mode, 3); EXPECT_EQ(ck_on, 1); EXPECT_EQ(ck_state, 1u);
    // The fields' widths as the line prints them.
    EXPECT_EQ(line.rfind("dump f5   12: tri   2 box    8..  40 x    4..  36 z 0.250000..0.500000 w 2.000..4.000 ", 0), 0u)
        << line;

    // Without a texture its fields are zeros.
    const std::string bare = diag::draw_line(0, 0, 2, r, d.c, d.rs, nullptr);
    EXPECT_NE(bare.find(" tex 0x0 #0 uv 0..0 x 0..0 mapblend 4 "), std::string::npos) << bare;
    EXPECT_NE(bare.find(" ckey 0/1\n"), std::string::npos) << bare;

    EXPECT_EQ(diag::clear_line(2, 0, 3, 0xFF4080BF, 1.0f), "dump f2    0: CLEAR flags 3 argb ff4080bf depth 1.000000\n");
    EXPECT_EQ(diag::draw_image_path("/logs/dump", 2, tex), "/logs/dump/f2_10485760_16x16.tga");
    tex.gmask = 0xF0;
    tex.amask = 0xF000;
    EXPECT_EQ(diag::texture_image_path("/t", 7, tex), "/t/tex_0007_16x16_g00f0_af000.tga");
    EXPECT_EQ(diag::texture_image_path(std::string(600, 'a'), 7, tex).size(), 511u);
}

TEST(D3DGpuDiag, TheTriangleReportRanksClassesEveryFifteenSeconds) {
    KnownDraw d;
    diag::Stats stats;
    // One flat triangle at w 2 and one slanted (its second vertex is at w 4), twice.
    d.v[1].w = 2, d.v[1].x = (2 * 40.0f / 64 - 1) * 2, d.v[1].y = (1 - 2 * 4.0f / 48) * 2;
    const std::vector<uint32_t> flat_tri{0, 1, 0}, slant_tri{1, 2, 3};
    diag::count_classes(stats, d.v.data(), flat_tri.data(), 3, true, true, 48);
    diag::count_classes(stats, d.v.data(), slant_tri.data(), 3, false, false, 48);
    diag::count_classes(stats, d.v.data(), slant_tri.data(), 3, false, false, 48);
    gpu::UploadCounters counts;
    counts.overlay_uploads = 3, counts.overlay_pixels = 40, counts.full_uploads = 2;
    EXPECT_EQ(diag::classes_report(stats, 15000, counts), "");  // not more than 15 s yet
    EXPECT_EQ(diag::classes_report(stats, 15001, counts),
              "D3D debug: overlay flushes 3, changed px 40, full uploads 2\n"
              "         2 slant run_flat=0 rhw=-1 z=-1 y_band=0 blend=0\n"
              "         1 FLAT  run_flat=1 rhw=0.5 z=0.25 y_band=0 blend=1\n");
    EXPECT_TRUE(stats.classes.empty());
    EXPECT_EQ(diag::classes_report(stats, 20000, counts), "");  // 15 s from the last report
    // Equal counts: the later text first; at most 40 classes.
    for (int i = 0; i < 45; ++i) ++stats.classes["c" + std::to_string(100 + i)];
    const std::string many = diag::classes_report(stats, 40000, counts);
    EXPECT_EQ(many.find("         1 c144\n"), many.find('\n') + 1) << many;
    EXPECT_NE(many.find("c105\n"), std::string::npos);
    EXPECT_EQ(many.find("c104\n"), std::string::npos);
}

TEST(D3DGpuDiag, TheExtentsReportListsOnlyKeysOfMoreThanFiveFrames) {
    diag::Stats stats;
    const auto frame = [&](float min_y, float max_y, uint64_t now) {
        stats.min_y = min_y;
        stats.max_y = max_y;
        return diag::frame_presented(stats, now);
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(frame(12.5f, 471.0f, 100), "");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame(0.0f, 240.0f, 200), "");
    EXPECT_EQ(frame(1e9f, -1e9f, 300), "");  // a frame without 3D draws counts nothing
    for (int i = 0; i < 6; ++i) EXPECT_EQ(frame(-35.0f, 3e10f, 400), "");  // far rows stay in range
    EXPECT_EQ(frame(12.5f, 471.0f, 15001),
              "D3D extents (min_y/10, max_y/10) -> frames:\n"
              "   -30..2147483640  6\n"
              "    10.. 470  7\n");
    EXPECT_TRUE(stats.extents.empty());
    EXPECT_EQ(stats.min_y, 1e9f);
    EXPECT_EQ(stats.max_y, -1e9f);
}

// Without a log folder the dump line is still logged, but no image goes to "/dump".
class D3DGpuDiagDump : public d3dtest::D3DTest {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) testsupport::unset_env(name);
        testsupport::set_env("SKARVEL_D3D_DUMP", "0");
    }
};

TEST_F(D3DGpuDiagDump, WithoutALogFolderNoImageIsWritten) {
    ASSERT_EQ(rt::app_log_dir(), "");
    const bool root_had_dump = std::filesystem::exists("/dump");
    dx::Surface* tex = ddtest::surface_of(plain(16, 16, 16));
    ASSERT_NE(tex, nullptr);
    KnownDraw d;
    gpu::Recording& r = gpu::recording();
    r.frame_vertices.clear();
    for (const gpu::GpuVertex& v : d.v) *r.frame_vertices.extend(1) = v;
    testing::internal::CaptureStderr();
    gpu::diag_draw(d.c, d.rs, tex, d.idx.data(), 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("dump f0    0: tri   2 box ", 0), 0u) << log;
    EXPECT_EQ(std::filesystem::exists("/dump"), root_had_dump);
    r.frame_vertices.clear();
}

// An empty SKARVEL_TEX_DUMP would name the root of the file system: no image then.
TEST(D3DGpuDiag, AnEmptyTextureFolderWritesNoImage) {
    testsupport::set_env("SKARVEL_TEX_DUMP", "");
    dx::Surface s;
    s.width = 2;
    s.height = 2;
    const std::vector<uint32_t> rgba(4, 0xFF00FF00u);
    const std::string at_root = diag::texture_image_path("", 0, s);
    ASSERT_EQ(at_root, "/tex_0000_2x2_g07e0_a0000.tga");
    const bool was_there = std::filesystem::exists(at_root);
    gpu::diag_texture_converted(s, rgba);
    EXPECT_EQ(std::filesystem::exists(at_root), was_there);
}

}  // namespace
