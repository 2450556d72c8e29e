// The flush natives' fixture, shared by the tests: the execute-buffer record with its
// instruction and vertex areas, the caches and switches as a frame starts, a light
// table, a 16-bit pixel format, material records with textures, a vertex block, and
// polygons put into depth buckets the way the polygon setup links them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_2d_cases.h"
#include "tests/testgame/natives_geom_cases.h"
#include "tests/testgame/natives_math_cases.h"

namespace rendercases {

using namespace gamedata;

inline void st16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
inline uint16_t ld16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}
inline void stf(uint32_t va, float f) { tg::st32(va, std::bit_cast<uint32_t>(f)); }
inline float ldf(uint32_t va) { return std::bit_cast<float>(tg::ld32(va)); }

constexpr uint32_t kE = kFixRenderFrame;
constexpr uint32_t kTexturedRecord = 1, kFlatRecord = 2, kAnimatedRecord = 3;  // material records
constexpr uint32_t kTextureNumber = 7, kTextureHandle = 0xABC00007;
constexpr uint32_t kBlockVertices = 16;

inline uint32_t polygon_at(uint32_t i) { return kPolygons + polygon::kSize * i; }
inline uint32_t face_at(uint32_t i) { return kFixRenderFaces + face::kSize * i; }
inline uint32_t block_vertex(uint32_t i) { return kFixRenderBlock + projected::kSize * i; }
inline uint32_t material_at(uint32_t k) { return kMaterialRecords + kMaterialRecordBytes * k; }
inline uint32_t frame(uint32_t slot) { return kE + slot; }

// Light level r scales channel value c to c * r / 31.
inline uint8_t light(uint32_t r, uint32_t c) { return static_cast<uint8_t>(c * r / 31); }

// The state a frame's flush starts from; buckets [first, end) walked by `step`.
inline void write_fixture(uint32_t first_bucket = 20, uint32_t end_bucket = 0xFFFFFFFF, uint32_t step = 0xFFFFFFFF) {
    std::memset(M + kFixRenderEb, 0, kFixRenderEnd - kFixRenderEb);
    std::memset(M + kBucketHeads, 0, 4 * kBucketCount);
    tg::st32(kPolygonCount, 0);
    tg::st32(kBufferRecord, kFixRenderEb);
    tg::st32(kFixRenderEb + kEbVertexWrite, kFixRenderVertices);
    tg::st32(kFixRenderEb + kEbInstructionWrite, kFixRenderInstructions);
    tg::st32(kInstructionEnd, kFixRenderInstructions + kFixRenderInstructionBytes);
    tg::st32(kVerticesWritten, 0);
    tg::st32(kVertexLimit, 10000);
    tg::st32(kPrimitiveHeader, 0);
    tg::st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    for (uint32_t a : {kBlendCache, kFilterCache, kState26Cache, kFilterSwitch, kSplitEdges, kAdditiveSource,
                       kRecordIndex, kPolygonColour, kHalfLight, kOffered, kOfferedToo, kPrimitives, kOpaqueA,
                       kOpaqueB, kColourEvery}) {
        tg::st32(a, 0);
    }
    tg::st32(kState26Wanted, 0xFFFFFFFF);
    tg::st32(kBlendValue, 1);
    tg::st32(kMapBlend, 4);
    tg::st32(kDepthOut, 1);
    const double factor = 0.5;
    std::memcpy(M + kDepthFactor, &factor, 8);
    tg::st32(kRecords404, 0);
    tg::st32(kRecords404 + 4, 0);
    for (uint32_t r = 0; r < 32; ++r) {
        for (uint32_t c = 0; c < 256; ++c) M[kLightTable + 256 * r + c] = light(r, c);
    }
    // RGB565 expanded to 8 bits a channel.
    const uint8_t shifts[5] = {0, 0, 3, 8, 3};  // R2, G2, B2, R1, G1
    for (uint32_t i = 0; i < 5; ++i) M[kPixelShifts + 4 * i] = shifts[i];
    tg::st32(kPixelMasks, 0xF800);
    tg::st32(kPixelMasks + 4, 0x07E0);
    tg::st32(kPixelMasks + 8, 0x001F);
    for (uint32_t k : {kTexturedRecord, kFlatRecord, kAnimatedRecord}) {
        std::memset(M + material_at(k), 0, kMaterialRecordBytes);
        for (uint32_t i = 0; i < 8; ++i) tg::st32(material_at(k) + kRecordTextures + 4 * i, 0xFFFFFFFF);
    }
    tg::st32(material_at(kTexturedRecord) + kRecordTextures, kTextureNumber);
    tg::st32(material_at(kAnimatedRecord) + kRecordSpecial, 1);
    tg::st32(material_at(kAnimatedRecord) + kRecordTextures + 4, kTextureNumber);
    tg::st32(material_at(kAnimatedRecord) + kRecordLastValue, 0);
    tg::st32(kTextureHandles + 4 * kTextureNumber, kTextureHandle);
    for (uint32_t i = 0; i < kBlockVertices; ++i) {
        const uint32_t g = block_vertex(i);
        tg::st32(g + projected::kScreenX, 10 + i);
        tg::st32(g + projected::kScreenY, 200 - i);
        stf(g + projected::kZ, 2.0f + static_cast<float>(i));
        tg::st32(g + projected::kLight, (i % 32) << 13);
        stf(g + projected::kInverseZ, 1.0f / (2.0f + static_cast<float>(i)));
    }
    for (uint32_t slot = 0; slot < flush_frame::kSize; slot += 4) tg::st32(kE + slot, 0);
    tg::st32(frame(flush_frame::kBucket), first_bucket);
    tg::st32(frame(flush_frame::kEnd), end_bucket);
    tg::st32(frame(flush_frame::kStep), step);
}

struct Face {
    uint16_t render_material = 3;
    uint16_t record = kTexturedRecord;
    uint16_t corners = 4;  // 2 a line, 3 a triangle, 4 a quad
    uint16_t first_vertex = 0;
    uint32_t colour = 0x11223344;
    uint16_t colour_index = 0;
    uint32_t colour_table = 0;  // polygon +16
    uint32_t value_number = 0xFFFFFFFF;
};

// Polygon record i for `f` (its face at `fc`, face i's place when 0), put at the head
// of `bucket`.
inline uint32_t add_polygon(uint32_t i, uint32_t bucket, const Face& f, uint32_t fc = 0) {
    if (fc == 0) fc = face_at(i);
    const uint32_t rec = polygon_at(i);
    std::memset(M + fc, 0, face::kSize);
    st16(fc + face::kColour, f.colour_index);
    for (uint32_t c = 0; c < 4; ++c) {
        stf(fc + face::kTexture + 8 * c, 0.25f * static_cast<float>(c));
        stf(fc + face::kTexture + 8 * c + 4, 1.0f - 0.25f * static_cast<float>(c));
        st16(fc + face::kIndices + 2 * c, static_cast<uint16_t>(f.first_vertex + c));
    }
    st16(fc + face::kQuadMark, f.corners == 3 ? face::kTriangle : 0);
    M[fc + face::kFlags] = f.corners == 2 ? 0x10 : 0;
    st16(fc + face::kMaterialRecord, f.record);
    st16(fc + face::kRenderMaterial, f.render_material);
    tg::st32(fc + face::kColour32, f.colour);
    tg::st32(rec + polygon::kFace, fc);
    tg::st32(rec + polygon::kDepth, 0);
    tg::st32(rec + polygon::kNext, tg::ld32(kBucketHeads + 4 * bucket));
    tg::st32(rec + polygon::kVertices, kFixRenderBlock);
    tg::st32(rec + polygon::kValue, f.colour_table);
    tg::st32(rec + polygon::kValueNumber, f.value_number);
    tg::st32(kBucketHeads + 4 * bucket, rec);
    if (tg::ld32(kPolygonCount) <= i) tg::st32(kPolygonCount, i + 1);
    return rec;
}

// ---- seeded frames of the flush routine ----

constexpr uint32_t kSeededBuckets = 24;
constexpr uint32_t kSeededMaterialRecords = 50;
constexpr uint32_t kFlushCallEsp = 0x002FE000;

// The flush routine called as the game does, on the fixture's frame: eax why it stopped.
inline void call_flush() {
    R.esp = kFlushCallEsp;
    tg::push(kE);
    tg::call(kFlushVa, 0x401234);
}

// A seeded frame: the switches, caches, limits, stops, light words and colour table
// drawn from `rng`, and `count` polygons over buckets 0..23, walked one of three ways.
inline void seeded_flush_frame(natives2d::Seeded& rng, uint32_t count) {
    const uint32_t walk = rng.below(3);
    if (walk == 0) write_fixture(kSeededBuckets - 1);
    if (walk == 1) write_fixture(kSeededBuckets - 1, 0xFFFFFFFF, 0xFFFFFFFE);
    if (walk == 2) write_fixture(0, kSeededBuckets, 1);
    auto pick = [&](std::initializer_list<uint32_t> values) { return values.begin()[rng.below(static_cast<uint32_t>(values.size()))]; };
    tg::st32(kFilterSwitch, rng.below(2));
    tg::st32(kFilterCache, rng.below(2));
    tg::st32(kSplitEdges, rng.below(2));
    tg::st32(kState26Wanted, pick({0xFFFFFFFF, 0, 5}));
    tg::st32(kState26Cache, pick({0, 5}));
    tg::st32(kBlendCache, rng.below(2));
    tg::st32(kAdditiveSource, rng.below(2));
    tg::st32(kOpaqueA, rng.one_in(4) ? 1 : 0);
    tg::st32(kColourEvery, rng.below(3));
    tg::st32(kDepthOut, rng.below(4) != 0 ? 1 : 0);
    tg::st32(kRecords404, rng.below(2));
    tg::st32(kRecords404 + 4, rng.below(2));
    if (rng.one_in(8)) tg::st32(kVertexLimit, rng.below(60));
    if (rng.one_in(8)) tg::st32(kInstructionEnd, kFixRenderInstructions + rng.below(2000));
    for (uint32_t m = 0; m < 80; ++m) tg::st32(kMaterialFlags + 4 * m, rng.next() & 0x0F);
    for (uint32_t k = 1; k <= 3; ++k) st16(material_at(k) + kRecordFlags, static_cast<uint16_t>(rng.one_in(2) ? 0x12 : rng.next()));
    for (uint32_t c = 0; c < 256; ++c) st16(kFixRenderColours + 2 * c, static_cast<uint16_t>(rng.next()));
    for (uint32_t i = 0; i < kBlockVertices; ++i) {
        const uint32_t g = block_vertex(i);
        const uint32_t w = rng.next();
        tg::st32(g + projected::kLight, rng.one_in(6) ? w | 0x80000000u : rng.one_in(6) ? (w | 0x40000000u) & 0x7FFFFFFFu : w & 0x3FFFFFFFu);
        tg::st32(g + projected::kScreenX, static_cast<uint32_t>(rng.between(-50, 700)));
        tg::st32(g + projected::kScreenY, static_cast<uint32_t>(rng.between(-50, 500)));
        stf(g + projected::kZ, static_cast<float>(rng.below(100000)) / 997.0f);
        tg::st32(g + projected::kInverseZ, rng.next());
    }
    tg::st32(frame(flush_frame::kStop), rng.one_in(12) ? 1 : 0);
    tg::st32(frame(flush_frame::kBucketStop), rng.one_in(12) ? 1 : 0);
    tg::st32(frame(flush_frame::kBucketStopOn), rng.below(2));
    tg::st32(frame(flush_frame::kFlags), rng.below(2));
    tg::st32(frame(flush_frame::kTriangles), rng.below(2));
    st16(frame(flush_frame::kVertexIndex), static_cast<uint16_t>(rng.below(100)));
    for (uint32_t i = 0; i < count; ++i) {
        Face f;
        f.render_material = static_cast<uint16_t>(pick({0, 3, 5, 12, 21, 32, 39, 44, 62, 68, 69, rng.below(80)}));
        f.record = static_cast<uint16_t>(pick({kTexturedRecord, kFlatRecord, kAnimatedRecord, rng.below(kSeededMaterialRecords)}));
        f.corners = static_cast<uint16_t>(2 + rng.below(3));
        f.first_vertex = static_cast<uint16_t>(rng.below(kBlockVertices - 3));
        f.colour = rng.next();
        f.colour_index = static_cast<uint16_t>(rng.below(300));
        f.colour_table = rng.one_in(2) ? kFixRenderColours : 0;
        f.value_number = pick({0xFFFFFFFF, 0, 1, rng.below(8)});
        add_polygon(i, rng.below(kSeededBuckets), f);
    }
}

// Each hooked function the flush routine calls, once, and the routine itself on no
// polygon, so that their names are registered (the module registers a name on first use).
inline void register_flush_hooks() {
    write_fixture();
    call_flush();
    const struct {
        uint32_t va, count;
        uint32_t args[5];
    } calls[] = {{kEmitTriangleVa, 5, {0, 0, 1, 1, 0}}, {kEmitLineVa, 5, {0, 0, 1, 1, 0}},
                 {kBlendStatesVa, 2, {0, 0}},         {kBlendOpsVa, 1, {0}}};
    for (const auto& c : calls) {
        R.esp = kFlushCallEsp;
        tg::call_with(c.args, c.count, kFixRenderEb, c.va, 0x401234);
    }
    write_fixture();
}

// What a flush of up to `count` polygons writes, as (address, bytes).
inline std::vector<std::pair<uint32_t, uint32_t>> flush_areas(uint32_t count) {
    return {{kFixRenderEb, 16},
            {kFixRenderInstructions, 0x4000},
            {kFixRenderVertices, 32 * 4 * count},
            {kE, flush_frame::kSize},
            {kFixRenderFaces, face::kSize * count},
            {kPolygons, polygon::kSize * count},
            {kBucketHeads, 4 * (kSeededBuckets + 1)},
            {kOffered, 4},
            {kOfferedToo, 4},
            {kPrimitives, 4},
            {kVerticesWritten, 4},
            {kPolygonColour, 4},
            {kHalfLight, 4},
            {kBlendCache, 20},
            {kPrimitiveHeader, 4},
            {kMaterialRecords, kMaterialRecordBytes * kSeededMaterialRecords},
            {kCalleeCount, 4 + kCalleeRing * kCalleeRecordBytes},
            {kPlantOutsideWord, 4}};
}

// ---- the scene: a ring of track pieces ahead of the camera, bikes in view ----

constexpr uint32_t kTrack = kFixRenderScene;
constexpr uint32_t kSectors = kFixRenderScene + 0x100;        // 252 bytes each
constexpr uint32_t kPieces = kFixRenderScene + 0x4200;        // 112 bytes each
constexpr uint32_t kPieceModels = kFixRenderScene + 0x6000;   // 0x100 bytes each: points, then faces
constexpr uint32_t kView = kFixRenderScene + 0xA000;          // the view record
constexpr uint32_t kSectorList = kFixRenderScene + 0xA200;
constexpr uint32_t kObjectTable = kFixRenderScene + 0xA600;
constexpr uint32_t kSectorObjects = kFixRenderScene + 0xA700;  // 16 bytes each
constexpr uint32_t kObjectMethods = kFixRenderScene + 0xA800;
constexpr uint32_t kBikeList = kFixRenderScene + 0xA900;
constexpr uint32_t kMaxRing = 32;
static_assert(kPieceModels + 0x100 * kMaxRing <= kView, "the pieces' models end before the view record");
constexpr uint32_t kCamera = 0x5161C0;
constexpr uint32_t kGeomDisplay = kFixGeomThis;

inline uint32_t bike_at(uint32_t i) { return race::kBikeRecords + race::kBikeRecordBytes * i; }
inline void std64(uint32_t va, double d) { std::memcpy(M + va, &d, 8); }
inline void stv(uint32_t va, float x, float y, float z) {
    stf(va, x);
    stf(va + 4, y);
    stf(va + 8, z);
}

struct Ring {
    uint32_t pieces = 16, sectors = 16;
    int32_t range = 4;
    float depth = 6;            // the view matrix's z shift
    float normal_z = 1;         // the sectors' plane normal, d = (1 - depth) * normal_z
    double ahead_below = 0;     // C: d below it draws by the second threshold
    double back_below = -10;    // C2
    uint32_t objects = 1;       // sector objects in each even sector
    uint32_t view_index = 1;    // also switches the sector objects on
};

// A ring of `pieces` square pieces around the screen's centre, each one quad facing the
// camera (textured, flat and animated records in turn), and `sectors` sectors over them.
inline void write_ring(const Ring& r) {
    geomcases::write_fixture();
    std::memset(M + kFixRenderScene, 0, kFixRenderSceneEnd - kFixRenderScene);
    tg::st32(kDisplayObject, kGeomDisplay);
    tg::st32(kTrack, kSectors);
    tg::st32(kTrack + 4, r.sectors);
    tg::st32(kTrack + 8, kPieces);
    tg::st32(kTrack + 0x10, r.pieces);
    tg::st32(kTrack + 0x24, static_cast<uint32_t>(r.range));
    const uint32_t records[3] = {kTexturedRecord, kFlatRecord, kAnimatedRecord};
    for (uint32_t p = 0; p < r.pieces && p < kMaxRing; ++p) {
        const uint32_t points = kPieceModels + 0x100 * p, faces = points + 0x40, pc = kPieces + 112 * p;
        const float a = 6.2831853f * static_cast<float>(p) / static_cast<float>(r.pieces);
        const float x = 8.0f * std::cos(a), y = 6.0f * std::sin(a), s = 1.2f;
        const float corners[4][2] = {{x - s, y - s}, {x + s, y - s}, {x + s, y + s}, {x - s, y + s}};
        // Rotation with angles 0 turns the piece's -z into the view's x.
        for (uint32_t c = 0; c < 4; ++c) stv(points + 12 * c, 0, corners[c][1], -corners[c][0]);
        geomcases::Face f = geomcases::quad(0, 3, 2, 1);
        f.record = static_cast<uint16_t>(records[p % 3]);
        f.colour32 = 0x00204080u + 0x00100C08u * p;
        f.colour = static_cast<uint16_t>(p * 16);
        geomcases::write_face(faces, f);
        tg::st32(pc, faces);
        tg::st32(pc + 4, points);
        tg::st32(pc + 44, 1);
        tg::st32(pc + 48, 4);
    }
    for (uint32_t k = 0; k < r.sectors && k < 64; ++k) {
        const uint32_t sc = kSectors + sector::kBytes * k;
        tg::st32(sc + 0x3C, r.pieces != 0 ? k % r.pieces : 0);
        stv(sc + 0x40, 0, 0, r.normal_z);
        if (k % 2 == 0) {
            tg::st32(sc + 0xD4, r.objects);
            for (uint32_t m = 0; m < r.objects; ++m) st16(sc + 0xB4 + 2 * m, static_cast<uint16_t>(m));
        }
    }
    for (uint32_t m = 0; m < 8; ++m) {
        tg::st32(kObjectTable + 4 * m, kSectorObjects + 16 * m);
        tg::st32(kSectorObjects + 16 * m, kObjectMethods);
    }
    tg::st32(kObjectMethods + 0xC, kSectorObjectMethodVa);
    tg::st32(0x4DC0E4, kObjectTable);
    tg::st32(0x4DC098, r.view_index);
    float m[12];
    geomcases::view_matrix(m, r.depth);
    for (uint32_t i = 0; i < 12; ++i) stf(kView + 0x68 + 4 * i, m[i]);
    stv(kView + 0x98, 0, 0, 0);
    std64(0x4D02F0, r.ahead_below);
    std64(0x4D02F8, r.back_below);
    if (ldf(kSineTable + 4 * 4096) != 1.0f) natives_math::write_sine_table();
    std64(kSceneScale, natives_math::kScale);
}

// `count` bike records (bike 0 unused), all racing and 50 ahead of the camera but those
// `hidden` names (bit i), bike `cockpit` drawn as the cockpit when it is not 0.
inline void write_bikes(uint32_t count, uint32_t cockpit, uint32_t hidden = 0) {
    tg::st32(0x4DC0F8, 0);
    stf(0x4D13B0, 1.0f);
    for (uint32_t v = 0; v < 4; ++v) stf(0x51D1BC + 36 * v, 100.0f);
    std64(0x4D13B8, 0.001);  // the radius 512.0 draw bikes passes becomes 0.512
    stv(kCamera + 152, 0, 0, 0);
    const uint32_t planes[4] = {212, 228, 260, 244};
    const float c[4] = {1, -1, 1, 1};
    for (uint32_t p = 0; p < 4; ++p) {
        stv(kCamera + planes[p], 0, 0, c[p]);
        stf(kCamera + planes[p] + 12, 0);
    }
    tg::st32(0x509BAC, count);
    for (uint32_t i = 1; i < count; ++i) {
        tg::st32(bike_at(i), 7);
        tg::st32(bike_at(i) + 0x68, 1);
        stv(bike_at(i) + 0x30, 0, 0, (hidden >> i & 1) != 0 ? 500.0f : 50.0f);
        tg::st32(bike_at(i) + 0x31C1, 0x100 + i);
        tg::st32(bike_at(i) + 0x307D, 0x200 + i);
    }
    tg::st32(0x4DC008, cockpit != 0 ? 1 : 0);
    tg::st32(0x508834, cockpit);
}

}  // namespace rendercases
