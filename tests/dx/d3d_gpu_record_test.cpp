// The GPU renderer's recording on the real device (Xvfb with lavapipe in CI): render
// targets, vertex conversion, draws with their state and merges, clears through viewports,
// destroyed surfaces, and an execute buffer recorded end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dx/d3d_gpu_record.h"
#include "host/settings.h"
#include "tests/dx/d3d_fixture.h"
#include "tests/host/gpu_test_rig.h"

namespace {

using namespace d3dtest;
namespace gpu = dx::gpu;

// Feeds hand-made vertices, indices and render states to the renderer and inspects the frame it
// builds up before anything is presented. The path is set_target, then add_vertices, whose return
// value is the base that draw needs, then the command, vertex and index lists of one shared
// recording. That recording and the target state live outside the fixture, so SetUp drops any
// earlier frame and puts the states back. The later tests reach the same recording through guest
// COM calls: viewport clears, surface releases and an execute buffer.
class D3DGpuRecord : public D3DTest {
protected:
    void SetUp() override {
        GPU_TEST_REQUIRE_DISPLAY();
        // The scale takes effect when a target is set, so it goes back to 1 before the set_target
        // below; other tests leave it at 2.
        settings::edit()->renderscale = 1;
        D3DTest::SetUp();
        // With these hooks in place, a guest Execute lands in the same recording that the tests'
        // direct gpu:: calls write to.
        dx::d3d_renderer = {&gpu::set_target, &gpu::direct_process, &gpu::add_vertices, &gpu::draw,
                            &gpu::execute_done};
        surface_ = ddtest::surface_of(target_);
        gpu::set_target(surface_);
        gpu::drop_frame();
        for (uint32_t& s : rs_) s = 0;
        // Direct3D's numbering: source blend ONE, destination blend ZERO, texture blend modulate,
        // cull counter-clockwise, depth test less-or-equal. These enumerations start at 1, so the
        // zeros from the loop above would not be valid values here.
        rs_[19] = 2, rs_[20] = 1, rs_[21] = 2, rs_[22] = 3, rs_[23] = 4;
    }
    // Read-only views: a test that has to force a flag goes through gpu::target_state() itself.
    static const gpu::Recording& rec() { return gpu::recording(); }
    static const gpu::TargetState& ts() { return gpu::target_state(); }
    // A batch of `n` vertices at pixel (i, i) and depth 0.5.
    static uint32_t batch(uint32_t n, float rhw = 1.0f) {
        std::vector<gpu::TLVertex> v(n);
        // All the points lie on one diagonal, so the triangles have no area; that does no harm
        // where only the recording is examined.
        for (uint32_t i = 0; i < n; ++i) v[i] = {float(i), float(i), 0.5f, rhw, 0xFF102030u, 0, 0, 0};
        // Gives the index of the batch's first vertex within the frame. Without a target it is 0,
        // which is also the base of a frame's first batch, so 0 alone does not tell a refusal.
        return gpu::add_vertices(v.data(), n);
    }
    // Indices count from `base`, not from the start of the frame. The triangle count is the index
    // count divided by 3, so an empty list asks for a draw of no triangles.
    void draw(uint32_t base, uint32_t vcount, std::vector<uint16_t> idx, dx::Surface* tex = nullptr) {
        gpu::draw(rs_, tex, base, vcount, idx.data(), static_cast<uint32_t>(idx.size() / 3));
    }

    dx::Surface* surface_ = nullptr;
    // Indexed by Direct3D render state number and passed whole to every draw; a value set by a
    // test stays for its later draws until put back.
    uint32_t rs_[256] = {};
};

TEST_F(D3DGpuRecord, TargetsAreMadeKeptAndRemade) {
    EXPECT_NE(gpu::render_device(), nullptr);
    EXPECT_EQ(ts().target, surface_);
    EXPECT_EQ(ts().g_w, 64u);
    EXPECT_EQ(ts().rt_w, 64u);
    // Kept to show below whether a change of surface reuses the texture or makes a new one.
    SDL_GPUTexture* rt = ts().rt;
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(ts().depth, nullptr);

    // Nothing has been drawn, so the flag is set by hand as a marker: it survives if set_target
    // leaves the picture alone and is cleared if the picture is disowned.
    gpu::target_state().rt_valid = true;
    gpu::set_target(surface_);  // the same surface and size: nothing changes
    EXPECT_TRUE(ts().rt_valid);
    dx::Surface* twin = ddtest::surface_of(plain(64, 48, 16));
    gpu::set_target(twin);  // another of that size: the textures stay, the picture is not its own
    EXPECT_EQ(ts().target, twin);
    EXPECT_EQ(ts().rt, rt);
    EXPECT_FALSE(ts().rt_valid);

    testing::internal::CaptureStderr();
    // Both the new scale and the new size are picked up by the next set_target: 80x60 at scale 2
    // gives 160x120.
    settings::edit()->renderscale = 2;
    gpu::set_target(ddtest::surface_of(plain(80, 60, 16)));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("d3d gpu: render target 160x120 (scale 2)\n"), std::string::npos) << log;
    EXPECT_EQ(ts().rt_w, 160u);
    EXPECT_EQ(ts().rt_h, 120u);

    // Null, and a surface that is not 16-bit: no target to draw into.
    dx::Surface* before = ts().target;
    // The two refusals differ: null keeps the current target, while the 8-bit surface leaves none,
    // after which vertices and draws are ignored.
    gpu::set_target(nullptr);
    EXPECT_EQ(ts().target, before);
    gpu::set_target(ddtest::surface_of(plain(64, 48, 8)));
    EXPECT_EQ(ts().target, nullptr);
    EXPECT_EQ(batch(3), 0u);
    draw(0, 3, {0, 1, 2});
    EXPECT_TRUE(rec().frame_cmds.empty());
    EXPECT_EQ(rec().frame_vertices.size(), 0u);
}

TEST_F(D3DGpuRecord, VerticesGoToClipSpace) {
    // On the 64x48 target, w = 1/rhw, x = (sx/32 - 1) * w, y = (1 - sy/24) * w and z is multiplied
    // by w. The second vertex has rhw 0.5, so w = 2 and (0, 0, 0.5) becomes (-2, 2, 1). An rhw as
    // small as 1e-9 is treated like 0, giving w = 1 instead of a huge value.
    const gpu::TLVertex v[] = {
        {32, 24, 0.25f, 1.0f, 0x11223344, 0x55667788, 0.5f, 0.75f},
        {0, 0, 0.5f, 0.5f, 1, 2, 0, 0},   // w = 2
        {64, 48, 1.0f, 0.0f, 3, 4, 1, 1},  // rhw 0: w = 1, the plain position
        {16, 12, 0.5f, 1e-9f, 5, 6, 0, 0},
    };
    EXPECT_EQ(gpu::add_vertices(v, 4), 0u);
    // An empty batch adds nothing and returns where the next one would start, hence 4 both here
    // and on the next line.
    EXPECT_EQ(gpu::add_vertices(v, 0), 4u);
    EXPECT_EQ(gpu::add_vertices(v, 1), 4u);
    const gpu::GpuVertex expected[] = {
        {0.0f, 0.0f, 0.25f, 1.0f, 0x11223344, 0x55667788, 0.5f, 0.75f},
        {-2.0f, 2.0f, 1.0f, 2.0f, 1, 2, 0, 0},
        {1.0f, -1.0f, 1.0f, 1.0f, 3, 4, 1, 1},
        {-0.5f, 0.5f, 0.5f, 1.0f, 5, 6, 0, 0},
    };
    ASSERT_EQ(rec().frame_vertices.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const gpu::GpuVertex& g = rec().frame_vertices[i];
        EXPECT_FLOAT_EQ(g.x, expected[i].x);
        EXPECT_FLOAT_EQ(g.y, expected[i].y);
        EXPECT_FLOAT_EQ(g.z, expected[i].z);
        EXPECT_FLOAT_EQ(g.w, expected[i].w);
        EXPECT_EQ(g.color, expected[i].color);
        EXPECT_EQ(g.specular, expected[i].specular);
        EXPECT_EQ(g.u, expected[i].u);
        EXPECT_EQ(g.v, expected[i].v);
    }
}

TEST_F(D3DGpuRecord, DrawsMergeOnlyWithEqualStateAndContiguousIndices) {
    dx::Surface* tex = ddtest::surface_of(plain(8, 8, 16, ddtest::kCapsTexture));
    // Eight vertices, indices 0 to 7: the last step's batch, 8 vertices from base + 4, would end
    // at 12 and is refused whole.
    const uint32_t base = batch(8);
    struct Step {
        const char* what;
        std::function<void()> run;
        size_t commands;
    };
    // Order matters: the steps share one frame, `commands` is the running total, and a draw can
    // merge only into the command just before it. That is why the clear forces a new command even
    // though the state after it is the same.
    const std::vector<Step> steps = {
        {"first", [&] { draw(base, 8, {0, 1, 2}); }, 1},
        {"equal state merges", [&] { draw(base, 8, {3, 4, 5}); }, 1},
        {"a clear between", [&] { gpu::clear(1, 0, 1.0f); }, 2},
        {"after the clear", [&] { draw(base, 8, {0, 1, 2}); }, 3},
        {"another texture", [&] { draw(base, 8, {0, 1, 2}, tex); }, 4},
        {"the same texture merges", [&] { draw(base, 8, {2, 1, 0}, tex); }, 4},
        {"other uniforms",
         [&] {
             rs_[28] = 1;  // fog
             draw(base, 8, {0, 1, 2}, tex);
             rs_[28] = 0;
         },
         5},
        {"another sampler",
         [&] {
             // Left at 2, since the steps that follow record nothing. It is what gives command 5
             // its sampler key of 1.
             rs_[17] = 2;
             draw(base, 8, {0, 1, 2}, tex);
         },
         6},
        {"no triangles records nothing", [&] { draw(base, 8, {}); }, 6},
        {"no vertices records nothing", [&] { draw(0, 0, {0, 1, 2}); }, 6},
        {"a batch outside the frame records nothing", [&] { draw(base + 4, 8, {0, 1, 2}); }, 6},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(rec().frame_cmds.size(), s.commands);
    }
    EXPECT_EQ(rec().frame_cmds[0].count, 6u);
    EXPECT_EQ(rec().frame_cmds[1].kind, gpu::Cmd::kClear);
    EXPECT_EQ(rec().frame_cmds[3].texture, tex);
    EXPECT_EQ(rec().frame_cmds[3].count, 6u);
    EXPECT_EQ(rec().frame_cmds[5].sampler_key, 1u);
    // Seven draws of one triangle were recorded, two of them merged into an earlier command;
    // merging saves commands, not indices.
    EXPECT_EQ(rec().frame_indices.size(), 3u * 7);
    EXPECT_TRUE(ts().gpu_frame_used);
}

TEST_F(D3DGpuRecord, IndicesPastTheBatchDrawItsFirstVertex) {
    // Pushes the next batch to base 4, so that falling back to the batch's first vertex can be
    // told from falling back to the frame's vertex 0.
    batch(4);
    const uint32_t base = batch(256);
    // 300 is outside the 256 vertices and becomes base, 4; 255 is the last valid index and becomes
    // 259.
    draw(base, 256, {300, 255, 0});
    ASSERT_EQ(rec().frame_cmds.size(), 1u);
    const uint32_t* idx = rec().frame_indices.data();
    EXPECT_EQ(idx[0], base);
    EXPECT_EQ(idx[1], base + 255);
    EXPECT_EQ(idx[2], base);
}

TEST_F(D3DGpuRecord, RenderStatesBecomeTheCommandsState) {
    dx::Surface* opaque = ddtest::surface_of(plain(8, 8, 16, ddtest::kCapsTexture));
    dx::Surface* alpha = ddtest::surface_of(plain(8, 8, 16, ddtest::kCapsTexture));
    // An alpha mask marks this texture as having alpha; the 4444 one below gets only its green
    // mask changed, and that is enough to be treated the same way.
    alpha->amask = 0x8000;
    dx::Surface* argb4444 = ddtest::surface_of(plain(8, 8, 16, ddtest::kCapsTexture));
    argb4444->gmask = 0xF0;
    dx::Surface* keyed = ddtest::surface_of(plain(8, 8, 16, ddtest::kCapsTexture));
    keyed->ck_on = true;
    const uint32_t base = batch(3);
    struct Case {
        const char* what;
        dx::Surface* tex;
        // Pairs of render state number and value, laid over the SetUp defaults for one case.
        std::vector<std::pair<uint32_t, uint32_t>> states;
        std::function<void(const gpu::Cmd&)> check;
    };
    const std::vector<Case> cases = {
        {"depth, blend and cull", nullptr, {{7, 1}, {14, 0}, {27, 1}, {23, 6}, {19, 5}, {20, 2}, {22, 1}},
         [](const gpu::Cmd& c) {
             EXPECT_EQ(c.key.ztest, 1);
             EXPECT_EQ(c.key.zwrite, 0);
             EXPECT_EQ(c.key.blend, 1);
             EXPECT_EQ(c.key.zfunc, 6u);
             EXPECT_EQ(c.key.src_blend, 5u);
             EXPECT_EQ(c.key.dst_blend, 2u);
             EXPECT_EQ(c.key.cull, 1u);
             EXPECT_EQ(c.frag.mode[0], 0.0f);
             EXPECT_EQ(c.clear_depth, 1.0f);
         }},
        {"sampler", opaque, {{17, 2}, {18, 3}, {3, 3}},
         [](const gpu::Cmd& c) { EXPECT_EQ(c.sampler_key, 7u); }},
        {"fog, specular, map blend", opaque, {{34, 0x00FF8000}, {28, 1}, {29, 1}, {21, 4}},
         [](const gpu::Cmd& c) {
             // The fog colour 0x00FF8000 splits into red 0xFF, green 0x80 and blue 0, each divided
             // by 255; its top byte is not used here.
             EXPECT_FLOAT_EQ(c.frag.fog_color[0], 1.0f);
             EXPECT_FLOAT_EQ(c.frag.fog_color[1], 128.0f / 255.0f);
             EXPECT_FLOAT_EQ(c.frag.fog_color[2], 0.0f);
             EXPECT_EQ(c.frag.mode[0], 1.0f);
             EXPECT_EQ(c.frag.mode[1], 4.0f);
             EXPECT_EQ(c.frag.mode[2], 1.0f);
             EXPECT_EQ(c.frag.mode[3], 1.0f);
         }},
        {"alpha test and colour key", keyed, {{15, 1}, {24, 0x180}, {41, 1}},
         [](const gpu::Cmd& c) {
             EXPECT_EQ(c.frag.alpha[0], 1.0f);
             // Only the low byte of the reference counts: 0x180 gives 0x80, that is 128/255, and
             // is not clamped to 1.
             EXPECT_FLOAT_EQ(c.frag.alpha[1], 128.0f / 255.0f);
             EXPECT_EQ(c.frag.alpha[2], 1.0f);
             EXPECT_EQ(c.frag.alpha[3], 1.0f);
         }},
        {"the inverse-alpha pair on an opaque texture", opaque, {{27, 1}, {19, 6}, {20, 6}},
         [](const gpu::Cmd& c) {
             // With blending on, inverse source alpha on both sides has its source factor turned
             // into source alpha (6 to 5), while the destination stays 6. The last alpha entry
             // then tells the opaque texture (4) from one with alpha (3). With blending off, 6
             // passes through unchanged.
             EXPECT_EQ(c.key.src_blend, 5u);
             EXPECT_EQ(c.key.dst_blend, 6u);
             EXPECT_EQ(c.frag.alpha[3], 4.0f);
         }},
        {"the pair on an alpha texture", alpha, {{27, 1}, {19, 6}, {20, 6}},
         [](const gpu::Cmd& c) { EXPECT_EQ(c.frag.alpha[3], 3.0f); }},
        {"the pair on a 4444 texture", argb4444, {{27, 1}, {19, 6}, {20, 6}},
         [](const gpu::Cmd& c) { EXPECT_EQ(c.frag.alpha[3], 3.0f); }},
        {"the pair without blending", opaque, {{27, 0}, {19, 6}, {20, 6}},
         [](const gpu::Cmd& c) {
             EXPECT_EQ(c.key.src_blend, 6u);
             EXPECT_EQ(c.frag.alpha[3], 0.0f);
         }},
        {"at scale 1 nothing is flat: half a pixel's shift", opaque, {},
         [](const gpu::Cmd& c) {
             EXPECT_EQ(c.frag.snap[0], 0.0f);
             EXPECT_EQ(c.frag.snap[1], 1.0f);
             // Clip space is 2 units wide over 64 pixels, so half a pixel is 1/64; y is negative
             // because clip space points up while the screen points down.
             EXPECT_FLOAT_EQ(c.vert.offset[0], 1.0f / 64);
             EXPECT_FLOAT_EQ(c.vert.offset[1], -1.0f / 48);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t saved[256];
        std::memcpy(saved, rs_, sizeof rs_);
        for (auto [type, value] : c.states) rs_[type] = value;
        // Dropped before the batch is added, so the case's draw cannot merge with the last one and
        // is found at frame_cmds[0].
        gpu::drop_frame();
        const uint32_t b = batch(3);
        draw(b, 3, {0, 1, 2}, c.tex);
        ASSERT_EQ(rec().frame_cmds.size(), 1u);
        c.check(rec().frame_cmds[0]);
        std::memcpy(rs_, saved, sizeof rs_);
    }
    (void)base;
}

TEST_F(D3DGpuRecord, FlatTexturedDrawsOnAScaledTargetSnap) {
    // Must come before set_target, which is where the scale is read.
    settings::edit()->renderscale = 2;
    dx::Surface* scaled = ddtest::surface_of(plain(32, 24, 16));
    gpu::set_target(scaled);
    dx::Surface* tex = ddtest::surface_of(plain(8, 8, 16, ddtest::kCapsTexture));
    // Flat means one depth and one rhw for all three vertices; `deep` differs in its second
    // vertex, with depth 0.9 and rhw 0.5.
    const gpu::TLVertex flat[] = {{0, 0, 0.5f, 1, 0, 0, 0, 0}, {8, 0, 0.5f, 1, 0, 0, 1, 0}, {0, 8, 0.5f, 1, 0, 0, 0, 1}};
    const gpu::TLVertex deep[] = {{0, 0, 0.5f, 1, 0, 0, 0, 0}, {8, 0, 0.9f, 0.5f, 0, 0, 1, 0}, {0, 8, 0.5f, 1, 0, 0, 0, 1}};
    struct Case {
        const char* what;
        const gpu::TLVertex* v;
        dx::Surface* tex;
        float snap;
        bool offset;
    };
    // Snapping needs both a texture and flat vertices, and it replaces the half-pixel offset: a
    // draw has one or the other. The scale itself, snap[1], is 2 in all three cases.
    for (const Case& c : {Case{"flat textured", flat, tex, 1, false}, Case{"flat untextured", flat, nullptr, 0, true},
                          Case{"deep textured", deep, tex, 0, true}}) {
        SCOPED_TRACE(c.what);
        gpu::drop_frame();
        const uint32_t b = gpu::add_vertices(c.v, 3);
        draw(b, 3, {0, 1, 2}, c.tex);
        ASSERT_EQ(rec().frame_cmds.size(), 1u);
        const gpu::Cmd& cmd = rec().frame_cmds[0];
        EXPECT_EQ(cmd.frag.snap[0], c.snap);
        EXPECT_EQ(cmd.frag.snap[1], 2.0f);
        EXPECT_EQ(cmd.vert.offset[0] != 0.0f, c.offset);
    }
}

TEST_F(D3DGpuRecord, ViewportClearsTakeTheBackgroundMaterialsDiffuseColour) {
    const uint32_t viewport = create(d3d::CreateViewport);
    const uint32_t handle = scratch(0x300), m = scratch(0x340);
    struct Case {
        const char* what;
        float r, g, b;
        bool set;
        uint32_t argb;
    };
    // Channels are clamped to 0..1, then scaled and rounded: 0.5 * 255 = 127.5 becomes 0x80 and
    // -0.2 becomes 0. Alpha is 0xFF with a material, but without a background the whole colour is
    // 0.
    for (const Case& c : {Case{"clamped and rounded", 1.0f, 0.5f, -0.2f, true, 0xFFFF8000u},
                          Case{"above one", 2.0f, 2.0f, 2.0f, true, 0xFFFFFFFFu},
                          Case{"no background", 0, 0, 0, false, 0u}}) {
        SCOPED_TRACE(c.what);
        uint32_t background = 0;
        if (c.set) {
            const uint32_t material = create(d3d::CreateMaterial);
            // 68 bytes cover the size field and the four colours of a D3DMATERIAL; diffuse red,
            // green and blue are the floats at offsets 4, 8 and 12.
            std::memset(M + m, 0, 68);
            std::memcpy(M + m + 4, &c.r, 4);
            std::memcpy(M + m + 8, &c.g, 4);
            std::memcpy(M + m + 12, &c.b, 4);
            ASSERT_EQ(com(material, mat::SetMaterial, {m}), DD_OK);
            ASSERT_EQ(com(material, mat::GetHandle, {device_, handle}), DD_OK);
            background = guest_dword(handle);
        }
        ASSERT_EQ(com(viewport, vp::SetBackground, {background}), DD_OK);
        gpu::drop_frame();
        // Flags 3 ask for colour and depth together, and one recorded command carries both.
        ASSERT_EQ(com(viewport, vp::Clear, {1, 0, 3}), DD_OK);
        ASSERT_EQ(rec().frame_cmds.size(), 1u);
        EXPECT_EQ(rec().frame_cmds[0].kind, gpu::Cmd::kClear);
        EXPECT_EQ(rec().frame_cmds[0].clear_flags, 3u);
        EXPECT_EQ(rec().frame_cmds[0].clear_argb, c.argb);
        EXPECT_EQ(rec().frame_cmds[0].clear_depth, 1.0f);
    }
    // A destroyed material's handle clears like one no material has.
    const uint32_t material = create(d3d::CreateMaterial);
    // Green and blue are still 2.0 from the loop, so a material that was still found would clear
    // to opaque white; the expected 0 cannot come from it by accident.
    const float red = 1.0f;
    std::memcpy(M + m + 4, &red, 4);
    ASSERT_EQ(com(material, mat::SetMaterial, {m}), DD_OK);
    ASSERT_EQ(com(material, mat::GetHandle, {device_, handle}), DD_OK);
    ASSERT_EQ(com(viewport, vp::SetBackground, {guest_dword(handle)}), DD_OK);
    // A result of 0 means this was the last reference: being a viewport's background does not keep
    // a material alive.
    ASSERT_EQ(com(material, mat::Release), 0u);
    gpu::drop_frame();
    ASSERT_EQ(com(viewport, vp::Clear, {1, 0, 1}), DD_OK);
    EXPECT_EQ(rec().frame_cmds[0].clear_argb, 0u);
}

// A target that goes takes its frame along and records nothing afterwards; a pending
// draw's texture that goes is dropped from it.
TEST_F(D3DGpuRecord, DestroyedSurfacesLeaveNothingBehind) {
    // The guest pointer is kept because the releases below go through it.
    const uint32_t tex_pointer = plain(8, 8, 16, ddtest::kCapsTexture);
    const uint32_t base = batch(3);
    draw(base, 3, {0, 1, 2}, ddtest::surface_of(tex_pointer));
    // Method 2 is IUnknown::Release; looping until it returns 0 destroys the surface whatever
    // number of references it had. The pending command stays, only without its texture.
    while (com(tex_pointer, 2) != 0) {
    }
    ASSERT_EQ(rec().frame_cmds.size(), 1u);
    EXPECT_EQ(rec().frame_cmds[0].texture, nullptr);

    while (com(target_, 2) != 0) {
    }
    EXPECT_EQ(ts().target, nullptr);
    EXPECT_TRUE(rec().frame_cmds.empty());
    EXPECT_EQ(rec().frame_vertices.size(), 0u);
    // Vertices, draws and clears without a target must be ignored quietly, and setting null does
    // not bring the old one back.
    EXPECT_EQ(batch(3), 0u);
    draw(0, 3, {0, 1, 2});
    gpu::clear(1, 0, 1.0f);
    gpu::set_target(nullptr);
    EXPECT_TRUE(rec().frame_cmds.empty());
    EXPECT_EQ(rec().frame_vertices.size(), 0u);
}

TEST_F(D3DGpuRecord, AnExecuteBufferIsRecordedOnTheDevice) {
    const uint32_t buffer = execute_buffer(1024);
    const uint32_t data = object<dx::ExecuteBuffer>(buffer)->data;
    for (uint32_t i = 0; i < 4; ++i) {
        // A vertex takes 32 bytes, so the four fill offsets 0 to 127 and the instructions can
        // start at 128.
        const gpu::TLVertex v = {float(8 * i), float(4 * i), 0.5f, 1.0f, 0xFF00FF00u, 0, 0, 0};
        std::memcpy(M + data + 32 * i, &v, 32);
    }
    // An instruction starts with its opcode, the size of one entry and a 16-bit count. The
    // triangles are (0, 1, 2) and (2, 1, 3), each followed by a flags word; the stream is 20 + 20
    // + 4 = 44 bytes.
    const uint8_t stream[] = {
        9, 16, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,  // PROCESSVERTICES copy 0..3
        3, 8, 2, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 1, 0, 3, 0, 0, 0,   // two triangles
        11, 0, 0, 0,                                                  // EXIT
    };
    std::memcpy(M + data + 128, stream, sizeof stream);
    const uint32_t ed = scratch(0x300);
    std::memset(M + ed, 0, 48);
    // Offsets 8, 12 and 16 of the D3DEXECUTEDATA hold the vertex count, instruction offset and
    // instruction length; the vertex offset at 4 stays 0 from the memset.
    put32(ed + 8, 4);
    put32(ed + 12, 128);
    put32(ed + 16, sizeof stream);
    ASSERT_EQ(com(buffer, eb::SetExecuteData, {ed}), DD_OK);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(com(device_, dev::Execute, {buffer, 0, 0}), DD_OK);
    }
    ASSERT_EQ(rec().frame_vertices.size(), 8u);
    ASSERT_EQ(rec().frame_cmds.size(), 1u);  // the second Execute's list follows the first's
    EXPECT_EQ(rec().frame_cmds[0].count, 12u);
    const uint32_t* idx = rec().frame_indices.data();
    // The second Execute's vertices start at 4, so its triangles (0, 1, 2) and (2, 1, 3) become
    // (4, 5, 6) and (6, 5, 7).
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 12), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));

    // Presenting empties the frame but keeps its storage.
    const gpu::GpuVertex* storage = rec().frame_vertices.data();
    EXPECT_TRUE(gpu::present_flip(surface_));
    EXPECT_TRUE(rec().frame_cmds.empty());
    ASSERT_EQ(com(device_, dev::Execute, {buffer, 0, 0}), DD_OK);
    // Four vertices fit where eight were before, so an unchanged address shows that the buffer was
    // reused and not allocated again.
    EXPECT_EQ(rec().frame_vertices.data(), storage);

    // The offered GPU-side vertex path is never there.
    uint32_t count = 77;
    gpu::DirectSpan span{};
    // Like the 77 above, a marker value: a refusal must leave the caller's outputs untouched.
    span.scale = 3.0f;
    EXPECT_FALSE(gpu::direct_process(data, data, 0, 4, &count));
    EXPECT_FALSE(gpu::direct_span(data, 4, &span));
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(span.scale, 3.0f);
}

}  // namespace
