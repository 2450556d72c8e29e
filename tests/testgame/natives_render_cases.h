// The flush natives' fixture, shared by the tests: the execute-buffer record with its
// instruction and vertex areas, the caches and switches as a frame starts, a light
// table, a 16-bit pixel format, material records with textures, a vertex block, and
// polygons put into depth buckets the way the polygon setup links them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"

namespace rendercases {

using namespace gamedata;

inline void st16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
inline uint16_t ld16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}
inline void stf(uint32_t va, float f) { tg::st32(va, std::bit_cast<uint32_t>(f)); }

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

// Polygon record i for `f`, put at the head of `bucket`.
inline uint32_t add_polygon(uint32_t i, uint32_t bucket, const Face& f) {
    const uint32_t fc = face_at(i), rec = polygon_at(i);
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

}  // namespace rendercases
