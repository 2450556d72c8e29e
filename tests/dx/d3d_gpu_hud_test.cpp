// HUD placement over synthetic frames (no device): the factor and the axis map, which
// draws are candidates, grouping, anchors, adoption of quads off the 2D convention,
// shared vertices, the snapping of the commands, and tracking from frame to frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dx/d3d_gpu_hud.h"
#include "host/settings.h"

namespace {

namespace gpu = dx::gpu;

constexpr float W = 1280, H = 960;

struct Box {
    float x0, y0, x1, y1;
};
struct Pt {
    float x, y;
};

// A frame as the recording holds it, in clip space, with one command per draw.
struct SynthFrame {
    std::vector<gpu::GpuVertex> v;
    std::vector<gpu::Cmd> cmds;
    gpu::HudView view{1280, 960, 2560, 2.0f};

    uint32_t vertex(float x, float y, float depth = 0.0f, float w = 1.0f) {
        v.push_back({(2 * x / W - 1) * w, (1 - 2 * y / H) * w, depth * w, w, 0xFFFFFFFF, 0, 0, 0});
        return static_cast<uint32_t>(v.size() - 1);
    }
    // A draw of triangles over vertices of the frame (indices from vertex 0); answers
    // whether it is a candidate.
    bool draw(gpu::HudState& st, const std::vector<uint16_t>& idx, bool textured = false) {
        gpu::Cmd c{};
        c.texture = textured ? reinterpret_cast<dx::Surface*>(this) : nullptr;  // never read
        c.vert.offset[0] = 1.0f / W;
        c.vert.offset[1] = -1.0f / H;
        cmds.push_back(c);
        return gpu::hud_candidate(st, view, v.data(), v.size(), 0, static_cast<uint32_t>(v.size()), idx.data(),
                                  static_cast<uint32_t>(idx.size() / 3), static_cast<uint32_t>(cmds.size() - 1));
    }
    // A quad of four new corners; answers the first corner's index through `first`.
    bool quad(gpu::HudState& st, Box b, float depth = 0.0f, float w = 1.0f, bool textured = false,
              uint32_t* first = nullptr) {
        const uint32_t a = vertex(b.x0, b.y0, depth, w);
        vertex(b.x1, b.y0, depth, w);
        vertex(b.x0, b.y1, depth, w);
        vertex(b.x1, b.y1, depth, w);
        if (first) *first = a;
        const uint16_t i = static_cast<uint16_t>(a);
        return draw(st, {i, uint16_t(i + 1), uint16_t(i + 2), uint16_t(i + 2), uint16_t(i + 1), uint16_t(i + 3)},
                    textured);
    }
    void place(gpu::HudState& st) { gpu::hud_place(st, view, v.data(), v.size(), cmds.data(), cmds.size()); }
    Pt at(uint32_t i) const { return {(v[i].x / v[i].w + 1) * 0.5f * W, (1 - v[i].y / v[i].w) * 0.5f * H}; }
};

TEST(D3DGpuHud, TheFactorFollowsTheFrameWidthOrTheSetting) {
    struct Case {
        uint32_t width;
        float hudscale, factor;
    } cases[] = {
        {640, 0.0f, 1.0f}, {640, 3.0f, 1.0f},   {1280, 0.0f, 2.0f}, {1280, 1.0f, 1.0f},
        {1920, 1.5f, 1.5f}, {1280, 0.5f, 1.0f}, {800, 0.0f, 1.25f}, {2560, -1.0f, 4.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(gpu::hud_factor_for(c.width, c.hudscale), c.factor) << c.width;
    // The exported one reads the target's width and the settings.
    gpu::target_state().g_w = 1920;
    settings::edit()->hudscale = 0.0f;
    EXPECT_FLOAT_EQ(gpu::hud_factor(), 3.0f);
    settings::edit()->hudscale = 1.0f;
    EXPECT_FLOAT_EQ(gpu::hud_factor(), 1.0f);
}

TEST(D3DGpuHud, TheAxisMapEnlargesTheEdgesAndTheCentre) {
    struct Case {
        float x, extent, factor, mapped;
    } cases[] = {
        {40, 1280, 2, 80},    {100, 1280, 2, 168},  {1240, 1280, 2, 1200}, {640, 1280, 2, 640},
        {80, 1280, 2, 160},   {480, 960, 3, 480},   {40, 960, 3, 120},     {960 - 40, 960, 3, 960 - 120},
        {-10, 1280, 2, -20},  {1290, 1280, 2, 1300}, {0, 1280, 2, 0},      {1280, 1280, 2, 1280},
        {300, 1280, 1, 300},  {1000, 1280, 1, 1000},
        // Between the breakpoints the map is linear: half-way from E/(8f) to E/2 - E/(4f).
        {280, 1280, 2, 240},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(gpu::hud_map(c.x, c.extent, c.factor), c.mapped, 1e-3f)
            << c.x << " in " << c.extent << " at " << c.factor;
    // Factors that fold the breakpoints onto each other give numbers, not NaN.
    for (float f : {0.0f, 0.5f, 0.75f})
        for (float x : {1.0f, 100.0f, 640.0f, 1200.0f}) EXPECT_FALSE(std::isnan(gpu::hud_map(x, 1280, f))) << f;
}

TEST(D3DGpuHud, CandidatesAreShallowDrawsWithinHalfTheFrame) {
    struct Case {
        const char* what;
        Box box;
        float depth, w;
        bool candidate, rhw_one;
    } cases[] = {
        {"at depth 0", {100, 800, 116, 816}, 0.0f, 1.0f, true, true},
        {"at depth 1/65536", {100, 800, 116, 816}, 1.0f / 65536, 1.0f, true, true},
        {"rhw not 1", {100, 800, 116, 816}, 0.0f, 2.0f, true, false},
        {"at depth 0.5", {100, 800, 116, 816}, 0.5f, 1.0f, false, false},
        {"wider than half the frame", {0, 0, 641, 40}, 0.0f, 1.0f, false, false},
        {"taller than half the frame", {0, 0, 40, 481}, 0.0f, 1.0f, false, false},
        {"exactly half the frame", {0, 0, 640, 480}, 0.0f, 1.0f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthFrame f;
        gpu::HudState st;
        EXPECT_EQ(f.quad(st, c.box, c.depth, c.w), c.candidate);
        ASSERT_EQ(st.quads.size(), c.candidate ? 1u : 0u);
        EXPECT_EQ(st.vertices.size(), c.candidate ? 4u : 0u);  // six indices, four distinct vertices
        if (!c.candidate) continue;
        const gpu::HudQuad& q = st.quads[0];
        EXPECT_EQ(q.rhw_one, c.rhw_one);
        EXPECT_NEAR(q.min_x, c.box.x0, 1e-3f);
        EXPECT_NEAR(q.max_y, c.box.y1, 1e-3f);
        EXPECT_EQ(q.cmd, 0u);
    }
    // One vertex deeper than the rest, and an index past the batch (the batch's first vertex).
    SynthFrame f;
    gpu::HudState st;
    f.vertex(10, 10);
    f.vertex(20, 10);
    f.vertex(10, 20, 0.5f);
    EXPECT_FALSE(f.draw(st, {0, 1, 2}));
    EXPECT_TRUE(st.vertices.empty());
    EXPECT_TRUE(f.draw(st, {0, 1, 300}));
    ASSERT_EQ(st.quads.size(), 1u);
    EXPECT_EQ(st.quads[0].cmd, 1u);
    EXPECT_EQ(st.quads[0].vertex_count, 2u);
}

// One 1280x960 frame at factor 2, drawn into a target twice as wide: which quads move
// where, and what their commands sample with.
TEST(D3DGpuHud, ElementsGrowFromTheirAnchors) {
    SynthFrame f;
    gpu::HudState st;
    uint32_t speedo, lap_a, lap_b, inside, outside, top, tall, off, deep, picture, bar, post, corner;
    ASSERT_TRUE(f.quad(st, {100, 880, 116, 896}, 0, 1, true, &speedo));             // quad 0: bottom left
    ASSERT_TRUE(f.quad(st, {1180, 20, 1200, 36}, 1.0f / 65536, 1, false, &lap_a));  // 1, 2: touching, top right
    ASSERT_TRUE(f.quad(st, {1200, 20, 1220, 36}, 0, 1, false, &lap_b));
    ASSERT_TRUE(f.quad(st, {1190, 22, 1210, 34}, 0, 2.0f, false, &inside));         // 3: rhw 1/2, in the lap box
    ASSERT_TRUE(f.quad(st, {600, 500, 610, 510}, 0, 2.0f, false, &outside));        // 4: rhw 1/2, in none
    ASSERT_TRUE(f.quad(st, {620, 86, 660, 106}, 0, 1, true, &top));                 // 5: middle, near the top
    ASSERT_TRUE(f.quad(st, {760, 100, 800, 420}, 0, 1, false, &tall));              // 6: pushed back on screen
    ASSERT_TRUE(f.quad(st, {700, -10, 740, 30}, 0, 1, false, &off));                // 7: partly off screen
    EXPECT_FALSE(f.quad(st, {300, 300, 340, 340}, 0.5f, 1, false, &deep));          // 3D: not HUD
    EXPECT_FALSE(f.quad(st, {0, 400, 1280, 560}, 0, 1, true, &picture));            // full width: not HUD
    // 8, 9: an L of two bars (box 100..200 x 300..700, anchor (0, H/2)); 10: a quad inside
    // that box that touches neither bar (anchor (0, H)); 11: off the 2D convention, in the
    // L's box, sharing the lower right corner of quad 10.
    ASSERT_TRUE(f.quad(st, {100, 300, 200, 302}, 0, 1, false, &bar));
    ASSERT_TRUE(f.quad(st, {100, 300, 102, 700}, 0, 1, false, &post));
    ASSERT_TRUE(f.quad(st, {180, 660, 190, 690}, 0, 1, false, &corner));
    const uint32_t j0 = f.vertex(150, 400, 0, 2.0f), j1 = f.vertex(160, 400, 0, 2.0f);
    ASSERT_TRUE(f.draw(st, {uint16_t(j0), uint16_t(j1), uint16_t(corner + 3)}));
    ASSERT_EQ(st.quads.size(), 12u);
    f.place(st);

    // The element partly off the top: centre (720, 10) moves by the map, and is not pushed.
    const float off_dx = gpu::hud_map(720, W, 2) - 720, off_dy = gpu::hud_map(10, H, 2) - 10;
    struct Expect {
        const char* what;
        uint32_t vertex;
        Pt to;
    } expect[] = {
        {"speedometer top left, from (0, H)", speedo, {200, 800}},
        {"speedometer bottom right", speedo + 3, {232, 832}},
        {"lap counter left, from (W, 0)", lap_a, {1080, 40}},
        {"lap counter join", lap_b, {1120, 40}},
        {"lap counter right", lap_b + 3, {1160, 72}},
        {"rhw 1/2 in the lap box", inside, {1100, 44}},
        {"rhw 1/2 elsewhere", outside, {600, 500}},
        {"top middle: x kept, y by the map (96 -> 134.4)", top, {600, 114.4f}},
        {"top middle far corner", top + 3, {680, 154.4f}},
        {"pushed: its top at 0", tall, {880, 0}},
        {"pushed: its bottom", tall + 3, {960, 640}},
        {"off the top", off, {(700 - 720) * 2 + 720 + off_dx, (-10 - 10) * 2 + 10 + off_dy}},
        {"3D quad", deep, {300, 300}},
        {"full-width picture", picture + 3, {1280, 560}},
        {"L bar", bar + 1, {400, 120}},
        {"L post", post + 2, {200, 920}},
        {"corner quad, from (0, H)", corner, {360, 360}},
        {"shared corner: with the lower quad", corner + 3, {380, 420}},
        {"adopted quad's own vertex: with the L", j0, {300, 320}},
    };
    for (const Expect& e : expect) {
        SCOPED_TRACE(e.what);
        EXPECT_NEAR(f.at(e.vertex).x, e.to.x, 2e-3f);
        EXPECT_NEAR(f.at(e.vertex).y, e.to.y, 2e-3f);
    }
    EXPECT_FLOAT_EQ(off_dx, 80.0f);
    EXPECT_FLOAT_EQ(off_dy, 10.0f);

    // The commands: texels at whole game pixels of the enlarged element (pitch e x s), no
    // half-pixel shift. Commands 8 and 9 are the draws that were not candidates.
    struct Snap {
        uint32_t cmd;
        float snap[4];
    } snaps[] = {
        {0, {1, 4, 0, -1920}},        // speedometer: textured, anchor (0, H)
        {1, {0, 4, -2560, 0}},        // lap counter: untextured, anchor (W, 0)
        {5, {1, 4, -1280, -115.2f}},  // top middle: anchor its centre, offset (0, 38.4)
    };
    for (const Snap& c : snaps) {
        SCOPED_TRACE(c.cmd);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.cmds[c.cmd].frag.snap[k], c.snap[k], 1e-3f) << k;
        EXPECT_EQ(f.cmds[c.cmd].vert.offset[0], 0.0f);
        EXPECT_EQ(f.cmds[c.cmd].vert.offset[1], 0.0f);
    }
    for (uint32_t unmoved : {4u, 8u, 9u}) EXPECT_EQ(f.cmds[unmoved].vert.offset[0], 1.0f / W) << unmoved;
    EXPECT_TRUE(st.quads.empty());
    EXPECT_TRUE(st.vertices.empty());
}

// One frame holding a 40x12 middle message with its centre at (cx, cy) and a side
// element; answers where the message's top-left corner went.
Pt frame_with_message(gpu::HudState& st, float cx, float cy, float w = 40, float h = 12) {
    SynthFrame f;
    uint32_t first = 0;
    EXPECT_TRUE(f.quad(st, {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}, 0, 1, false, &first));
    EXPECT_TRUE(f.quad(st, {20, 20, 40, 40}));
    f.place(st);
    return f.at(first);
}

// Where the map alone puts the corner of that message.
Pt mapped_corner(float cx, float cy, float w = 40, float h = 12) {
    return {-w / 2 * 2 + gpu::hud_map(cx, W, 2), -h / 2 * 2 + gpu::hud_map(cy, H, 2)};
}

TEST(D3DGpuHud, AMiddleElementKeepsItsOffsetsOnceItDrifts) {
    struct Case {
        const char* what;
        float step_x, step_y, grow;  // from frame to frame
        bool locked;                 // from the second frame on
    } cases[] = {
        {"drifting 0.3 px a frame", 0.3f, 0, 0, true},
        {"drifting 0.3 px down", 0, 0.3f, 0, true},
        {"still within a fifth of a pixel", 0.1f, 0.05f, 0, false},
        {"jumping further than 0.15 H", 0, 150, 0, false},
        {"growing by 3 px", 0.3f, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu::HudState st;
        const float cx0 = 700, cy0 = 300;
        const Pt first = frame_with_message(st, cx0, cy0);
        const Pt expect_first = mapped_corner(cx0, cy0);
        EXPECT_NEAR(first.x, expect_first.x, 2e-3f);
        EXPECT_NEAR(first.y, expect_first.y, 2e-3f);
        ASSERT_EQ(st.tracks.size(), 1u);  // the side element has none
        EXPECT_FALSE(st.tracks[0].locked);
        const float dx0 = st.tracks[0].dx, dy0 = st.tracks[0].dy;
        for (int frame = 1; frame <= 3; ++frame) {
            const float cx = cx0 + c.step_x * frame, cy = cy0 + c.step_y * frame, w = 40 + c.grow * frame;
            const Pt p = frame_with_message(st, cx, cy, w);
            ASSERT_EQ(st.tracks.size(), 1u);
            EXPECT_EQ(st.tracks[0].locked, c.locked) << frame;
            const Pt expect = c.locked ? Pt{cx - w + dx0, cy - 12 + dy0} : mapped_corner(cx, cy, w);
            EXPECT_NEAR(p.x, expect.x, 2e-3f) << frame;
            EXPECT_NEAR(p.y, expect.y, 2e-3f) << frame;
        }
    }
}

// A flush without candidates (a Lock read back the frame's HUD before the Flip) keeps the
// tracks; a presented frame that had no candidates at all ends them.
TEST(D3DGpuHud, TracksLastUntilAFrameWithoutHudIsPresented) {
    gpu::HudState st;
    frame_with_message(st, 700, 300);
    gpu::hud_frame_presented(st);
    frame_with_message(st, 700.3f, 300);
    ASSERT_TRUE(st.tracks[0].locked);
    SynthFrame empty;
    empty.place(st);  // the Flip's flush of the same frame
    gpu::hud_frame_presented(st);
    ASSERT_EQ(st.tracks.size(), 1u);
    EXPECT_TRUE(st.tracks[0].locked);
    frame_with_message(st, 700.6f, 300);
    EXPECT_TRUE(st.tracks[0].locked);
    gpu::hud_frame_presented(st);

    empty.place(st);
    gpu::hud_frame_presented(st);  // a frame without HUD
    EXPECT_TRUE(st.tracks.empty());
    frame_with_message(st, 700.9f, 300);
    EXPECT_FALSE(st.tracks[0].locked);
}

}  // namespace
