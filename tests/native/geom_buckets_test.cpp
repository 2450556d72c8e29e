// Poly setup, poly special and the face loops in mode 1, against hand-worked results:
// the bucket a depth lands in, dropped polygons, the record limit, the material cases,
// the face loops' filters, culling, depth vertex, calls and carried edx.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/native/support/geom_runs.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_geom_cases.h"

namespace {

using namespace geomcases;
using nativetest::kCallEsp;
using nativetest::NativeGuest;

uint32_t head(uint32_t g) { return tg::ld32(kBucketHeads + 4 * g); }
uint32_t record(uint32_t i) { return kPolygons + polygon::kSize * i; }

class GeomBuckets : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        write_fixture();
    }
    // A refused call (the record table full) leaves the flag word in ecx and the
    // override word in edx; poly special leaves q and h there.
    static void fill_records() { tg::st32(kPolygonCount, kPolygonLimit); }
};

TEST_F(GeomBuckets, DepthsLandInTheirBuckets) {
    const struct {
        float depth;
        uint32_t mode;
        bool dropped;
        uint32_t bucket_or_eax, edx;
    } cases[] = {
        {10.5f, 0, false, 10, 0},
        {7998.9f, 0, false, 7998, 0},
        {9000, 0, false, 7998, 0},
        {-0.5f, 0, false, 0, 0},
        {-1.5f, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},  // truncated to -1
        {3.0e9f, 0, true, 0xB2D05E00, 0},         // through the 64-bit path, its low half negative
        {5.0e9f, 0, false, 7998, 0},              // low half 0x2a05f200
        {NAN, 0, false, 0, 0},                    // 0x8000000000000000: low half 0
        {-7, 1, false, 0, 0},
        {-7, 2, false, 7999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " mode " << c.mode);
        reset_frame();
        call_as_game(depth_case(c.depth, c.mode));
        EXPECT_EQ(R.esp, kCallEsp);
        if (c.dropped) {
            EXPECT_EQ(R.eax, c.bucket_or_eax);
            EXPECT_EQ(R.edx, c.edx);
            EXPECT_EQ(R.ecx, kFixGeomThis);
            EXPECT_EQ(tg::ld32(kPolygonCount), 0u);
            EXPECT_EQ(ld16(case_face(0) + face::kRenderMaterial), 0x5A5A);  // not even the material
            EXPECT_EQ(tg::ld32(kLargestBucket), 0u);
            EXPECT_EQ(tg::ld32(kSmallestBucket), kBucketCount - 1);
            continue;
        }
        const uint32_t g = c.bucket_or_eax;
        EXPECT_EQ(head(g), record(0));
        EXPECT_EQ(tg::ld32(record(0) + polygon::kFace), case_face(0));
        EXPECT_EQ(tg::ld32(record(0) + polygon::kDepth), bits(c.depth));
        EXPECT_EQ(tg::ld32(record(0) + polygon::kNext), 0u);
        EXPECT_EQ(tg::ld32(record(0) + polygon::kVertices), kFixGeomVertices);
        EXPECT_EQ(tg::ld32(record(0) + polygon::kValue), 0u);
        EXPECT_EQ(tg::ld32(record(0) + polygon::kValueNumber), 0xFFFFFFFFu);
        EXPECT_EQ(tg::ld32(kPolygonCount), 1u);
        EXPECT_EQ(tg::ld32(kLargestBucket), g);
        EXPECT_EQ(tg::ld32(kSmallestBucket), g);
        EXPECT_EQ(R.eax, 1u);
        EXPECT_EQ(R.ecx, kBucketHeads + 4 * g);
        EXPECT_EQ(R.edx, record(0));
    }
}

TEST_F(GeomBuckets, ABucketListsItsNewestRecordFirst) {
    call_as_game(depth_case(12.25f));
    call_as_game(depth_case(12.75f));
    EXPECT_EQ(head(12), record(1));
    EXPECT_EQ(tg::ld32(record(1) + polygon::kNext), record(0));
}

TEST_F(GeomBuckets, Record7498IsTheLastFilled) {
    tg::st32(kPolygonCount, kPolygonLimit - 1);
    call_as_game(depth_case(20));
    EXPECT_EQ(head(20), record(7498));
    EXPECT_EQ(tg::ld32(kPolygonCount), 7499u);
    std::memset(M + record(7499), 0xEE, polygon::kSize);
    call_as_game(depth_case(21));
    EXPECT_EQ(R.eax, 7499u);
    EXPECT_EQ(head(21), 0u);
    EXPECT_EQ(tg::ld32(kPolygonCount), 7499u);
    EXPECT_EQ(tg::ld32(record(7499)), 0xEEEEEEEEu);
    EXPECT_EQ(tg::ld32(kLargestBucket), 21u);  // the bucket range and material come before the refusal
    EXPECT_EQ(ld16(case_face(0) + face::kRenderMaterial), 1);
    call_as_game(poly_special_call(case_face(0), 22, kFixGeomVertices, 1, 0));
    EXPECT_EQ(R.eax, 7499u);
    EXPECT_EQ(head(22), 0u);
}

TEST_F(GeomBuckets, TheMaterialCasesOfPolySetup) {
    // Flag word 0x09 (bits 0 and 3); render material 100 + v; refused calls show v in ecx.
    constexpr uint16_t kMaterial = 3;
    tg::st32(kMaterialFlags + 4 * kMaterial, 0x09);
    tg::st32(kMaterialOverride, kFixGeomOverride);
    const struct {
        uint32_t mode;
        float depth;
        uint8_t flags;
        uint32_t depth_mode;
        uint32_t v;
    } cases[] = {
        {0, 2000, 0, 0, 0x28},  // 0x20 added below 3072, then 0xc5 taken off
        {0, 4000, 0, 0, 0x08},
        {1, 2000, 8, 0, 0x29},  // face flag 3 keeps the bits
        {1, 2000, 0, 0, 0x28},
        {2, 2000, 0, 0, 0x29},
        {2, 3072, 0, 0, 0x09},
        {3, 5000, 0, 0, 0x29},  // the bound is 6144
        {3, 7000, 0, 0, 0x09},
        {4, 2000, 0, 0, 0x09},
        {5, 2000, 0, 0, 0x09},
        {6, 2000, 0, 0, 0x09},  // past the table: the lookup with v as it is
        {2, -9000, 0, 1, 0x29},  // a negative depth's bits compare below 3072
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " depth " << c.depth);
        tg::st32(kMaterialMode, c.mode);
        Face f = triangle(0, 1, 2);
        f.material = kMaterial;
        f.flags = c.flags;
        reset_frame();
        call_as_game(depth_case(c.depth, c.depth_mode, f));
        EXPECT_EQ(ld16(case_face(0) + face::kRenderMaterial), 100 + c.v);
        fill_records();
        call_as_game(depth_case(c.depth, c.depth_mode, f));
        EXPECT_EQ(R.ecx, c.v);
        EXPECT_EQ(R.edx, 0u);
    }
}

TEST_F(GeomBuckets, WhenPolySetupSubstitutesNothing) {
    constexpr uint16_t kMaterial = 3;
    tg::st32(kMaterialFlags + 4 * kMaterial, 0x09);
    Face f = triangle(0, 1, 2);
    f.material = kMaterial;
    const struct {
        uint32_t override_at, override_word, flags, substitution_off;
        uint32_t ecx, edx;
    } cases[] = {
        {0, 0, 0x09, 0, 0x09, 0},                        // no override address
        {kFixGeomOverride, 77, 0x09, 0, 0x09, 77},       // an override word
        {kFixGeomOverride, 0, 0x49, 0, 0x49, 0},         // flag 0x40
        {kFixGeomOverride, 0, 0x09, 1, 0x09, 0},         // substitution off
    };
    for (const auto& c : cases) {
        tg::st32(kMaterialOverride, c.override_at);
        tg::st32(kFixGeomOverride, c.override_word);
        tg::st32(kMaterialFlags + 4 * kMaterial, c.flags);
        tg::st32(kSubstitutionOff, c.substitution_off);
        reset_frame();
        call_as_game(depth_case(2000, 0, f));
        EXPECT_EQ(ld16(case_face(0) + face::kRenderMaterial), kMaterial);
        fill_records();
        call_as_game(depth_case(2000, 0, f));
        EXPECT_EQ(R.ecx, c.ecx);
        EXPECT_EQ(R.edx, c.edx);
    }
}

TEST_F(GeomBuckets, PolySpecialTakesTheValueNumbersEntry) {
    Face f = triangle(0, 1, 2);
    f.material = 9;
    f.record = 4;
    write_face(case_face(0), f);
    call_as_game(poly_special_call(case_face(0), 30.5f, kFixGeomVertices, 6, 0));
    EXPECT_EQ(head(30), record(0));
    EXPECT_EQ(tg::ld32(record(0) + polygon::kValue), 4006u);  // value number 6 of record 4
    EXPECT_EQ(tg::ld32(record(0) + polygon::kValueNumber), 6u);
    EXPECT_EQ(R.eax, 1u);
    EXPECT_EQ(R.ecx, 4006u);
    EXPECT_EQ(R.edx, record(0));
    EXPECT_EQ(ld16(case_face(0) + face::kRenderMaterial), 9);
}

TEST_F(GeomBuckets, TheMaterialCasesOfPolySpecial) {
    tg::st32(kMaterialFlags + 4 * 9, 0x0B);  // bits 0 and 3: render material 42
    tg::st32(kMaterialFlags + 4 * 8, 0x01);
    const struct {
        uint32_t override_at, override_word, mode;
        uint16_t material, render_material;
        uint32_t ecx, edx;  // q and h of a refused call; the depth 5e14's high half is 0x1c6bf
    } cases[] = {
        {0, 0, 0, 9, 9, case_face(0), 0x00010009},
        {kFixGeomOverride, 77, 0, 9, 9, 77, 0x00010009},
        {kFixGeomOverride, 0, 2, 9, 9, 0, 0x00010009},
        {kFixGeomOverride, 0, 1, 9, 42, case_face(0), 9},
        {kFixGeomOverride, 0, 0, 8, 0, case_face(0), 8},
    };
    for (const auto& c : cases) {
        tg::st32(kMaterialOverride, c.override_at);
        tg::st32(kFixGeomOverride, c.override_word);
        tg::st32(kMaterialMode, c.mode);
        Face f = triangle(0, 1, 2);
        f.material = c.material;
        write_face(case_face(0), f);
        fill_records();
        call_as_game(poly_special_call(case_face(0), 5e14f, kFixGeomVertices, 1, 0));
        EXPECT_EQ(ld16(case_face(0) + face::kRenderMaterial), c.render_material);
        EXPECT_EQ(R.ecx, c.ecx);
        EXPECT_EQ(R.edx, c.edx);
    }
}

// ---- face loops ----

TEST_F(GeomBuckets, AScreenAreaOfOneIsCulledAndTwoDrawn) {
    const struct {
        int32_t cx, cy;
        uint32_t records;
    } cases[] = {{101, 101, 0}, {101, 102, 1}};
    for (const auto& c : cases) {
        reset_frame();
        call_as_game(screen_face_case(0, {on_screen(100, 100), on_screen(101, 100), on_screen(c.cx, c.cy)}));
        EXPECT_EQ(tg::ld32(kPolygonCount), c.records) << c.cy;
        EXPECT_EQ(tg::ld32(kFacesExamined), 1u);
    }
}

TEST_F(GeomBuckets, FourCornersOffOneSideAreCulled) {
    const struct {
        std::initializer_list<Vertex> corners;
        bool drawn;
    } cases[] = {
        {{on_screen(-9, 10), on_screen(-1, 10), on_screen(-1, 90), on_screen(-9, 90)}, false},      // all left
        {{on_screen(700, 10), on_screen(710, 10), on_screen(710, 90), on_screen(700, 90)}, false},  // all right
        {{on_screen(10, -90), on_screen(90, -90), on_screen(90, -9), on_screen(10, -9)}, false},    // all above
        {{on_screen(-9, 10), on_screen(10, 10), on_screen(10, 90), on_screen(-9, 90)}, true},       // across the left edge
    };
    for (const auto& c : cases) {
        reset_frame();
        call_as_game(screen_face_case(1, c.corners));
        EXPECT_EQ(tg::ld32(kPolygonCount) != 0, c.drawn);
    }
}

TEST_F(GeomBuckets, Material13IsSkippedByTheFirstLoopAndByTheSecondWithFlagZero) {
    const struct {
        uint32_t variant;
        uint8_t flags;
        uint32_t examined;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}};
    for (const auto& c : cases) {
        reset_frame();
        Face f;
        f.material = 13;
        f.flags = c.flags;
        call_as_game(screen_face_case(c.variant, {on_screen(100, 100), on_screen(150, 100), on_screen(150, 150)}, 0, f));
        EXPECT_EQ(tg::ld32(kFacesExamined), c.examined) << c.variant << " " << int{c.flags};
        EXPECT_EQ(tg::ld32(kPolygonCount), c.examined);
    }
}

TEST_F(GeomBuckets, TheLoopsCallFromTheGamesFrames) {
    // Depths 5, 3, 4, 6: the first loop with w = 0 takes the nearest, 3 (with the bias of
    // flag 1: 3 + 0.25); the second takes the farthest, 6.
    stf(kDepthBias, 0.25f);
    const uint32_t E = kCallEsp - 20;
    struct Expected {
        uint32_t variant, w, slot, return_va, depth, a4, a5;
    };
    Face f;
    f.flags = face_flag::kDepthBias;
    f.record = kSpecialRecord;
    const Expected cases[] = {
        {0, 0, E - 84, kFacesSetupReturn, bits(3.25f), 0, 0},   // poly setup (face, depth, V, d, 0)
        {1, 5, E - 88, kFaces2SpecialReturn, bits(6), 5, 0},    // poly special (face, depth, V, w, d)
    };
    for (const auto& c : cases) {
        reset_frame();
        call_as_game(screen_face_case(c.variant, {on_screen(100, 100, 5), on_screen(150, 100, 3), on_screen(150, 150, 4),
                                                  on_screen(100, 150, 6)},
                                      c.w, f));
        EXPECT_EQ(tg::ld32(c.slot), c.return_va);
        EXPECT_EQ(tg::ld32(c.slot + 4), case_face(0));
        EXPECT_EQ(tg::ld32(c.slot + 8), c.depth);
        EXPECT_EQ(tg::ld32(c.slot + 12), kFixGeomVertices);
        EXPECT_EQ(tg::ld32(c.slot + 16), c.a4);
        EXPECT_EQ(tg::ld32(c.slot + 20), c.a5);
        EXPECT_EQ(tg::ld32(kPolygonCount), 1u);
        EXPECT_EQ(R.eax, 1u);
        EXPECT_EQ(R.ecx, 2u);
        EXPECT_EQ(R.esp, kCallEsp);
    }
}

TEST_F(GeomBuckets, ACornerOnTheNearPlaneMakesTheFaceCross) {
    View v;
    v.clipping = false;
    write_view(v);
    // Its area comes from the plane of A, B and C against the farthest corner: 40000.
    call_as_game(screen_face_case(1, {on_screen(100, 100, 1), on_screen(150, 100, 4), on_screen(150, 150, 4),
                                      on_screen(100, 150, 4)}));
    const uint32_t slot = kCallEsp - 20 - 88;
    EXPECT_EQ(tg::ld32(kPolygonCount), 1u);
    EXPECT_EQ(tg::ld32(slot + 16), 1u);  // d: crossing
    EXPECT_EQ(tg::ld32(slot + 8), bits(4));
}

TEST_F(GeomBuckets, ACrossingFacesNaNAreaDrawsWhenPositive) {
    View v;
    v.clipping = false;
    write_view(v);
    for (const uint32_t nan : {0x7FC00000u, 0xFFC00000u}) {
        reset_frame();
        Vertex far = on_screen(100, 150, 3);
        far.x = as_float(nan);
        call_as_game(screen_face_case(1, {on_screen(100, 100, 0.5f), on_screen(150, 100, 2), on_screen(150, 150, 2), far}));
        EXPECT_EQ(tg::ld32(kPolygonCount), nan == 0x7FC00000u ? 1u : 0u) << std::hex << nan;
    }
}

TEST_F(GeomBuckets, TheSecondLoopCarriesEdxFromItsLastFace) {
    View v;
    v.left = 10, v.right = 600, v.top = 20, v.bottom = 460;
    write_view(v);
    // Collinear corners have no area: the face is invisible where the clip test stopped.
    const struct {
        std::initializer_list<Vertex> corners;
        bool clipping;
        uint32_t edx;
    } cases[] = {
        {{on_screen(100, 5), on_screen(200, 5), on_screen(300, 5)}, true, case_vertex(0)},       // A's y
        {{on_screen(300, 100), on_screen(200, 5), on_screen(100, 100)}, true, 20},               // B's y: top
        {{on_screen(5, 100), on_screen(200, 100), on_screen(300, 100)}, true, 10},               // x below left
        {{on_screen(100, 100), on_screen(200, 100), on_screen(650, 100)}, true, 600},            // C above right
        {{on_screen(100, 100), on_screen(200, 100), on_screen(300, 100), on_screen(5, 5)}, true, 20},  // only D out
        {{on_screen(100, 100), on_screen(200, 100), on_screen(300, 100)}, true, 20},             // all inside
        {{on_screen(100, 5), on_screen(200, 5), on_screen(300, 5)}, false, case_vertex(0)},      // clipping off
    };
    for (const auto& c : cases) {
        v.clipping = c.clipping;
        write_view(v);
        reset_frame();
        call_as_game(screen_face_case(1, c.corners));
        EXPECT_EQ(tg::ld32(kPolygonCount), 0u);
        EXPECT_EQ(R.edx, c.edx);
        EXPECT_EQ(R.eax, 1u);
        EXPECT_EQ(R.ecx, 2u);
    }
    // A drawn face leaves the callee's edx: poly setup's record address.
    reset_frame();
    call_as_game(screen_face_case(1, {on_screen(100, 100), on_screen(150, 100), on_screen(150, 150)}));
    EXPECT_EQ(R.edx, record(0));
}

TEST_F(GeomBuckets, LoopsWithoutVerticesOrFacesAnswerAtOnce) {
    call_as_game(faces_call(0, 0, case_face(0), 5, 0));
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(R.edx, 0x5EED0EDDu);
    call_as_game(faces_call(1, kFixGeomVertices, case_face(0), static_cast<uint32_t>(-3), 0));
    EXPECT_EQ(R.eax, static_cast<uint32_t>(-3));
    EXPECT_EQ(R.esp, kCallEsp);
    EXPECT_EQ(tg::ld32(kFacesExamined), 0u);
}

}  // namespace
