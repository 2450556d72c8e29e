// Edge split, near split, screen clip and the polygon setup's clip path in mode 1,
// against hand-worked results; the edge split's trapping division declines.
#include <gtest/gtest.h>

#include "tests/native/support/geom_runs.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_geom_cases.h"

namespace {

using namespace geomcases;
using nativetest::kCallEsp;
using nativetest::NativeGuest;

constexpr float kThird = 1.0f / 3.0f;  // (1 - 0) / 1.5 * 0.5, rounded to f32

uint32_t pool(uint32_t i) { return kVertexPool + projected::kSize * i; }
// Screen coordinates can be negative, so they are read as signed words.
int32_t i32(uint32_t va) { return static_cast<int32_t>(tg::ld32(va)); }

class GeomClip : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        // gtest calls SetUp before each test, so every test starts from this same fixture whatever
        // the one before it wrote.
        write_fixture();
    }
};

TEST_F(GeomClip, TheEdgeSplitMeetsTheNearPlane) {
    call_as_game(edge_split_case());
    const uint32_t o = kFixGeomSplit;
    EXPECT_EQ(ldf(o + projected::kX), 1.0f);
    EXPECT_EQ(ldf(o + projected::kY), 2.0f);
    EXPECT_EQ(ldf(o + projected::kZ), 1.0f);
    EXPECT_EQ(ldf(o + projected::kInverseZ), 1.0f);
    // With z at 1 the projection is easy to follow: 1 / 1 + 320 is 321, and 240 - 2 / 1 is 238.
    EXPECT_EQ(i32(o + projected::kScreenX), 321);
    EXPECT_EQ(i32(o + projected::kScreenY), 238);
    EXPECT_EQ(tg::ld32(o + projected::kLight), 0x4000u);  // 0x2000 + 0x4000 / 1 * 0.5
    EXPECT_EQ(R.eax, 0xEAEAEAEAu);  // the native leaves eax, ecx and edx
    EXPECT_EQ(R.ecx, 0x0C0C0C0Cu);
    EXPECT_EQ(R.edx, 0xEDEDEDEDu);
    EXPECT_EQ(R.esp, kCallEsp);
}

TEST_F(GeomClip, ADepthDifferenceBelowOneLeavesTheLightDifferenceUndivided) {
    write_vertex(case_vertex(0), {0, 0, 0.5f, 0, 0, 0, 2});
    write_vertex(case_vertex(1), {0, 0, 1.4f, 0, 0, 1000, 0});
    call_as_game(edge_split_call(case_vertex(0), case_vertex(1), kFixGeomSplit));
    EXPECT_EQ(tg::ld32(kFixGeomSplit + projected::kLight), 500u);  // 1000 * (1 - 0.5)
}

TEST_F(GeomClip, TheEdgeSplitDeclinesWhereTheGamesDivisionTraps) {
    // Light words 2^31 apart and a truncated depth difference of -1.
    write_vertex(case_vertex(0), {0, 0, 0.5f, 0, 0, 0, 2});
    // The depth difference is -0.7 - 0.5 = -1.2, cut to -1. Dividing -2^31 by -1 gives 2^31, which
    // does not fit a signed 32-bit word, and the x86 division traps on that.
    write_vertex(case_vertex(1), {3, 6, -0.7f, 0, 0, 0x80000000u, 0});
    const Call c = edge_split_call(case_vertex(0), case_vertex(1), kFixGeomSplit);
    // Builds the frame by hand, last argument first and then the return address, so that the hook
    // can be called directly and its return value seen. Going through the game's entry would run
    // the trapping division after the hook declines.
    for (uint32_t i = c.arg_count; i-- > 0;) tg::push(c.args[i]);
    tg::push(kCallReturn);
    const nativetest::Areas areas = {{kFixGeomSplit, projected::kSize}, {kFixGeomVertices, 2 * projected::kSize}};
    // Taken after the pushes, so that only changes made by the hook itself can show up.
    const nativetest::GuestState before = nativetest::capture(areas);
    // A return of 0 hands the call to the game's code, which needs the guest exactly as it was.
    EXPECT_EQ(native_hot_497d60(), 0u);
    EXPECT_EQ(nativetest::differences(before, nativetest::capture(areas)), "");
}

TEST_F(GeomClip, TheNearSplitCutsATriangleIntoNoneOneOrTwo) {
    View v;
    // Different non-zero bounds can be told apart in the registers: a case that ends on the left
    // test leaves 10, one that ends on the top test leaves 5.
    v.left = 10, v.top = 5;
    write_view(v);
    const uint32_t out = kFixGeomOut, count = kFixGeomCount;
    struct Case {
        const char* name;
        Vertex a, b, c;
        uint32_t eax, ecx, edx, written;
        uint16_t codes;  // of the last corner
    };
    // The digit after D counts the corners nearer than the near plane at z 1; a corner on the
    // plane counts as in front. For the case with both culled, G lies a third of the way from x
    // -700 to -1200, at -866.67, which is cut to -866 and gives screen x -866 + 320 = -546.
    const Case cases[] = {
        {"D 0", at_depth(0, -100, 2), at_depth(-100, -100, 2), at_depth(100, -100, 2), out + 64, 1, count, 1, 0},
        {"D 1", at_depth(0, -100, 0.5f), at_depth(-100, -100, 2), at_depth(100, -100, 2), out + 128, count, 2, 2, 0},
        {"D 2", at_depth(0, -100, 0.5f), at_depth(-100, -100, 0.5f), at_depth(100, -100, 2), out + 64, 1, count, 1, 0},
        {"D 2, the last on the plane", at_depth(0, -100, 0.5f), at_depth(-100, -100, 0.5f), at_depth(100, -100, 1),
         out + 64, 1, count, 1, 0x4000},
        {"D 3", at_depth(0, -1, 0.5f), at_depth(-100, -100, 0.25f), at_depth(100, -100, 0.75f), out, kVertexPool,
         bits(1.0f), 0, 0x0100},
        {"D 1, the first culled", at_depth(0, -100, 0.5f), at_depth(-1200, -100, 2), at_depth(-800, -100, 2), out + 64,
         count, 1, 1, 0},
        {"D 1, both culled: G's screen x", at_depth(-700, -100, 0.5f), at_depth(-1200, -100, 2), at_depth(-800, -100, 2),
         out, count, static_cast<uint32_t>(-546), 0, 0},
        {"D 2 left of the screen, corner 0 behind", at_depth(-1000, -100, 0.5f), at_depth(-1000, -100, 0.5f),
         at_depth(-1000, -100, 2), out, 0xFFFFFFFF, 10, 0, 0},
        {"D 2 left of the screen, corner 0 in front", at_depth(-1000, -100, 2), at_depth(-1000, -100, 0.5f),
         at_depth(-1000, -100, 0.5f), out, 10, 0xFFFFFFFF, 0, 0x0100},
        {"D 2 right of the screen: not culled", at_depth(2000, -100, 0.5f), at_depth(2000, -100, 0.5f),
         at_depth(2000, -100, 2), out + 64, 1, count, 1, 0},
        {"D 2 above the screen", at_depth(0, 1000, 0.5f), at_depth(0, 1000, 0.5f), at_depth(0, 1000, 2), out,
         0xFFFFFFFF, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets C1 beforehand to show that the split changes the comparison codes and keeps the
        // other status bits.
        F.sw = 0x0200;
        call_as_game(near_split_case(c.a, c.b, c.c));
        EXPECT_EQ(R.eax, c.eax);
        EXPECT_EQ(R.ecx, c.ecx);
        EXPECT_EQ(R.edx, c.edx);
        EXPECT_EQ(tg::ld32(count), c.written);
        EXPECT_EQ(F.sw, 0x0200 | c.codes);
        EXPECT_EQ(R.esp, kCallEsp);
        // The three corners fill the pool up to 3. One or two corners behind the plane mean two
        // cut edges and two new vertices, hence 5, and these stay in the pool even when every
        // triangle is culled. With none or all behind, nothing is cut.
        EXPECT_EQ(tg::ld32(kPoolNext), c.name[2] == '0' || c.name[2] == '3' ? 3u : 5u);
        if (c.written < 2) {
            EXPECT_EQ(tg::ld32(out + face::kSize * c.written), 0xCDCDCDCDu);  // nothing past the records
        }
    }
}

TEST_F(GeomClip, TheNearSplitsRecordsAndNewVertices) {
    call_as_game(near_split_case(at_depth(0, -100, 0.5f), at_depth(-100, -100, 2), at_depth(100, -100, 2)));
    // G on corner 0 -> 1 and H on 0 -> 2, at z = near.
    EXPECT_EQ(ldf(pool(3) + projected::kZ), 1.0f);
    EXPECT_EQ(i32(pool(3) + projected::kScreenX), 287);  // trunc(-33.33) + 320
    EXPECT_EQ(i32(pool(3) + projected::kScreenY), 340);
    // H mirrors G: 33.33 is cut to 33, and 33 + 320 is 353.
    EXPECT_EQ(i32(pool(4) + projected::kScreenX), 353);
    struct Triangle {
        uint16_t index[3];
        float uv[6];
    };
    // Both cuts lie a third of the way from corner 0, whose texture point is (0, 0). G on the way
    // to (1, 0) gets (1/3, 0), and H on the way to (1, 1) gets (1/3, 1/3). The two triangles share
    // the edge from N to G.
    const Triangle expected[2] = {
        {{1, 2, 3}, {1, 0, 1, 1, kThird, 0}},          // (M, N, G)
        {{2, 4, 3}, {1, 1, kThird, kThird, kThird, 0}},  // (N, H, G)
    };
    for (uint32_t t = 0; t < 2; ++t) {
        const uint32_t r = kFixGeomOut + face::kSize * t;
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ld16(r + face::kIndices + 2 * k), expected[t].index[k]) << t;
        // A triangle's fourth index repeats its first, and its fourth texture pair does the same
        // below.
        EXPECT_EQ(ld16(r + face::kIndices + 6), expected[t].index[0]);
        EXPECT_EQ(ld16(r + face::kQuadMark), 0xFFFF);
        for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(ldf(r + face::kTexture + 4 * k), expected[t].uv[k]) << t << " " << k;
        EXPECT_EQ(ldf(r + face::kTexture + 24), expected[t].uv[0]);
        EXPECT_EQ(ldf(r + face::kTexture + 28), expected[t].uv[1]);
        EXPECT_EQ(ld16(r + face::kMaterial), 0x5A5A);  // the face's render material, in both
        EXPECT_EQ(ld16(r + face::kRenderMaterial), 0x5A5A);
        EXPECT_EQ(ld16(r + face::kColour), 0x7BEF);
        EXPECT_EQ(tg::ld32(r + face::kColour32), 0x00787878u);  // blue, green and red to their bytes' tops
        EXPECT_EQ(tg::ld32(r + 36), 0xCDCDCDCDu);  // +36 to +43 not written
        EXPECT_EQ(tg::ld32(r + 40), 0xCDCDCDCDu);
    }
}

TEST_F(GeomClip, AVertexOnTheLeftBoundIsReplacedOnTheBound) {
    call_as_game(clip_case(on_screen(0, 100), on_screen(200, 50), on_screen(200, 150)));
    EXPECT_EQ(R.eax, kClipListB);  // the fourth pass's output list
    EXPECT_EQ(R.ecx, 4u);
    EXPECT_EQ(R.edx, 4u * clip_vertex::kSize);
    EXPECT_EQ(tg::ld32(kClipOutput), kClipListB);
    // A point on the bound counts as outside, so it is dropped and both of its edges are cut there
    // instead. The cuts fall on the same place, so (0, 100) comes first and last and three
    // vertices become four.
    const int32_t xy[4][2] = {{0, 100}, {200, 50}, {200, 150}, {0, 100}};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t v = kClipListB + clip_vertex::kSize * i;
        EXPECT_EQ(i32(v + clip_vertex::kX), xy[i][0]) << i;
        EXPECT_EQ(i32(v + clip_vertex::kY), xy[i][1]) << i;
        EXPECT_EQ(ldf(v + clip_vertex::kZ), 4.0f) << i;  // 1 / (1/z)
        EXPECT_EQ(tg::ld32(v + clip_vertex::kLight), 0x6000u);
    }
    EXPECT_EQ(ldf(kClipListB + clip_vertex::kSize + clip_vertex::kU), 1.0f);  // u / z * z of corner 1
}

TEST_F(GeomClip, APentagonIsFannedIntoItsBucket) {
    call_as_game(pentagon_case());
    // The result counts the triangles before screen clipping, so it stays 1 although three
    // polygons are inserted.
    EXPECT_EQ(R.eax, 1u);  // one local record
    EXPECT_EQ(R.ecx, 1u);
    EXPECT_EQ(R.edx, 4u);  // the bucket
    EXPECT_EQ(R.esp, kCallEsp);
    // One corner lies beyond both the left and the top bound. It gives way to a cut on each bound
    // and the screen's own corner (0, 0), which makes five vertices.
    const int32_t xy[5][2] = {{56, 0}, {100, 20}, {20, 100}, {0, 57}, {0, 0}};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(i32(pool(i) + projected::kScreenX), xy[i][0]) << i;
        EXPECT_EQ(i32(pool(i) + projected::kScreenY), xy[i][1]) << i;
    }
    EXPECT_EQ(tg::ld32(kPoolNext), 5u);
    EXPECT_EQ(tg::ld32(kClipFaceNext), 3u);
    EXPECT_EQ(tg::ld32(kPolygonCount), 3u);
    // Each record is put at the head of its bucket, so the head is the last of the three, and the
    // next pointers lead back to the first, which ends the list with 0.
    EXPECT_EQ(tg::ld32(kBucketHeads + 4 * 4), kPolygons + 2 * polygon::kSize);
    for (uint32_t t = 0; t < 3; ++t) {
        const uint32_t q = kClipFaces + face::kSize * t, r = kPolygons + polygon::kSize * t;
        // The triangles all start at vertex 0, so five vertices give three of them: (0, 1, 2), (0,
        // 2, 3) and (0, 3, 4).
        const uint16_t fan[4] = {0, static_cast<uint16_t>(t + 1), static_cast<uint16_t>(t + 2), 0};
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(ld16(q + face::kIndices + 2 * k), fan[k]) << t;
        EXPECT_EQ(ld16(q + face::kQuadMark), 0xFFFF);
        EXPECT_EQ(tg::ld32(r + polygon::kFace), q);
        EXPECT_EQ(tg::ld32(r + polygon::kDepth), bits(4.5f));
        EXPECT_EQ(tg::ld32(r + polygon::kNext), t == 0 ? 0u : r - polygon::kSize);
        EXPECT_EQ(tg::ld32(r + polygon::kVertices), kVertexPool);
        EXPECT_EQ(tg::ld32(r + polygon::kValue), 0u);
        EXPECT_EQ(tg::ld32(r + polygon::kValueNumber), 0xFFFFFFFFu);
    }
}

TEST_F(GeomClip, TheClipPathsOtherOutcomes) {
    struct Case {
        const char* name;
        Vertex corners[4];
        bool quad;
        uint32_t clip_flag;
        uint32_t local_records, records, pool_next, edx;
    };
    const Case cases[] = {
        // Wholly off the screen: nothing inserted, the pool index kept, edx 0.
        {"clipped away", {on_screen(-50, 10), on_screen(-10, 10), on_screen(-10, 50)}, false, 2, 1, 0, 0, 0},
        // Only screen-clipped: the two triangles of the quad as they are.
        {"a quad on the screen", {on_screen(10, 10), on_screen(50, 10), on_screen(50, 50), on_screen(10, 50)}, true, 2,
         2, 2, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected counts are totals from zero, so what the case before inserted has to be
        // cleared.
        reset_frame();
        // The corners go to a block outside the pool, so the pool index counts only the clipped
        // copies. The quad on the screen gives 6, three for each triangle, as the corners on the
        // diagonal are copied twice.
        for (uint32_t i = 0; i < 4; ++i) write_vertex(case_vertex(i), c.corners[i]);
        write_face(case_face(0), c.quad ? quad(0, 1, 2, 3) : triangle(0, 1, 2));
        call_as_game(poly_setup_call(case_face(0), 4.5f, kFixGeomVertices, c.clip_flag, 0));
        const uint32_t E = kCallEsp - 24;
        // The local record count stays in the frame at E - 332, and eax and ecx must agree with it
        // even when clipping leaves nothing to insert.
        EXPECT_EQ(tg::ld32(E - 332), c.local_records);
        EXPECT_EQ(R.eax, c.local_records);
        EXPECT_EQ(R.ecx, c.local_records);
        EXPECT_EQ(R.edx, c.edx);
        EXPECT_EQ(tg::ld32(kPolygonCount), c.records);
        EXPECT_EQ(tg::ld32(kPoolNext), c.pool_next);
    }
}

TEST_F(GeomClip, ACrossingQuadIsCutAsTwoTrianglesEachSplitAtTheNearPlane) {
    call_as_game(crossing_quad_case(1));
    const uint32_t E = kCallEsp - 24;
    // (0, 1, 2) gives one triangle, (0, 2, 3) two; each is clipped and fanned.
    EXPECT_EQ(tg::ld32(E - 332), 3u);
    EXPECT_EQ(R.eax, 3u);
    EXPECT_EQ(R.ecx, 3u);
    EXPECT_EQ(R.edx, 4u);
    EXPECT_EQ(tg::ld32(kPolygonCount), 3u);
    EXPECT_EQ(tg::ld32(kPoolNext), 4u + 2 + 2 + 3 * 3);  // the corners, two splits' new vertices, the copies
    // The second split's frame is still on the stack below the screen clips': its return
    // address and first four arguments.
    const uint32_t expected[5] = {0x49C788, 0, 2, 3, kVertexPool};
    // The last clip's return address lies at E - 364, so exactly the five words from E - 384 to E
    // - 368 are left of the split's frame.
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(tg::ld32(E - 384 + 4 * k), expected[k]) << k;
    EXPECT_EQ(tg::ld32(E - 364), 0x49C7D7u);  // the last screen clip's return address
    // The clip's first argument is the third local record, two records of 64 bytes after E - 320.
    EXPECT_EQ(tg::ld32(E - 360), E - 320 + 2 * 64);
    EXPECT_EQ(tg::ld32(E - 328), 2u);  // the last record clipped
}

}  // namespace
