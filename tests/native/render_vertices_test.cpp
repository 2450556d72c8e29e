// Both vertex loops of the flush in mode 1, through their loop hooks: the records they
// write (position, depth, colour and specular from the light word or the light table,
// rhw and texture coordinates), the bytes they leave alone, and the ten output words.
#include <gtest/gtest.h>

#include <bit>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::NativeGuest;

// Expected values in these tests differ from this pattern, so finding it again proves that the
// loop made no store there.
constexpr uint32_t kUntouched = 0xDEADBEEF;
// Planted in ebp and in one frame slot. The textured loop must leave both alone, while the flat
// loop replaces them with its light table row.
constexpr uint32_t kEntryEbp = 0x12345678, kEntry1C = 0x0BADF00D;

// Words are compared as raw bits, so a float that is off by one rounding step fails.
uint32_t record_word(uint32_t vertex, uint32_t offset) { return tg::ld32(kFixRenderVertices + 32 * vertex + offset); }
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

class RenderVertices : public NativeGuest {
protected:
    // The tests with case tables call this again for each case. The base step zeroes the test
    // area, so the fixture, the fill pattern and the planted slot have to be written after it.
    void SetUp() override {
        NativeGuest::SetUp();
        write_fixture();
        for (uint32_t i = 0; i < 4 * 8; ++i) tg::st32(kFixRenderVertices + 4 * i, kUntouched);
        rec_ = add_polygon(0, 20, {.corners = 4});
        tg::st32(frame(flush_frame::kOut1C), kEntry1C);
    }
    // Every register the loops take as input is set afresh, so one test can run several hooks in a
    // row. The result is the hook's own: 1 when it did the work, 0 when it declined.
    uint32_t run(uint32_t (*hook)(), uint32_t n) {
        R.esi = face_at(0);
        R.edi = n;
        R.ebx = rec_;
        R.ebp = kEntryEbp;
        R.esp = kE;
        return hook();
    }
    static void light_word(uint32_t vertex, uint32_t w) { tg::st32(block_vertex(vertex) + projected::kLight, w); }
    uint32_t rec_ = 0;
};

// The light level sits from bit 13 up and becomes a grey of eight times the level: 31 gives 248,
// or 0xF8, and halving gives 0x7C. The top byte of the colour then comes from the polygon colour,
// here 0x11. Bit 31 instead takes the low 24 bits of the light word as the colour, with a top byte
// of 0. Bit 30 gives white and stores no specular.
TEST_F(RenderVertices, TexturedColoursFollowTheLightWord) {
    const struct {
        const char* what;
        uint32_t light, half, opaque;
        uint32_t colour, specular;
    } cases[] = {
        {"light level 31", 31u << 13, 0, 0, 0x11F8F8F8, 0xFFF8F8F8},
        {"halved", 31u << 13, 1, 0, 0x117C7C7C, 0xFF7C7C7C},
        {"level 0", 0, 0, 0, 0x11000000, 0xFF000000},
        {"bit 31", 0x80123456, 0, 0, 0x00123456, 0xFFFFFFFF},
        {"bit 30", 0x40000000, 0, 0, 0x00FFFFFF, kUntouched},
        {"bit 30, full bright", 0x40000000, 0, 1, 0xFFFFFFFF, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a fresh start the bit 30 cases would find the specular of the case before them
        // instead of the fill pattern.
        SetUp();
        tg::st32(kPolygonColour, 0x11223344);
        tg::st32(kHalfLight, c.half);
        tg::st32(kOpaqueB, c.opaque);
        light_word(0, c.light);
        EXPECT_EQ(run(native_tex_vertices, 3), 1u);
        EXPECT_EQ(record_word(0, 16), c.colour);
        EXPECT_EQ(record_word(0, 20), c.specular);
        // Only vertex 0 is coloured unless every vertex is asked for.
        EXPECT_EQ(record_word(1, 16), kUntouched);
        EXPECT_EQ(record_word(2, 20), kUntouched);
    }
    SetUp();
    tg::st32(kColourEvery, 1);
    light_word(2, 31u << 13);
    run(native_tex_vertices, 3);
    EXPECT_EQ(record_word(2, 20), 0xFFF8F8F8u);
}

// Vertex 3, for example, must come out at x 13, y 197, depth (2 + 3) * 0.5 = 2.5 and texture
// coordinates 0.75 and 0.25.
TEST_F(RenderVertices, TexturedRecordsAndOutputs) {
    EXPECT_EQ(run(native_tex_vertices, 4), 1u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record_word(i, 0), fbits(static_cast<float>(10 + i)));
        EXPECT_EQ(record_word(i, 4), fbits(static_cast<float>(200 - i)));
        EXPECT_EQ(record_word(i, 8), fbits(static_cast<float>((2.0 + i) * 0.5)));
        EXPECT_EQ(record_word(i, 12), tg::ld32(block_vertex(i) + projected::kInverseZ));
        EXPECT_EQ(record_word(i, 24), fbits(0.25f * static_cast<float>(i)));
        EXPECT_EQ(record_word(i, 28), fbits(1.0f - 0.25f * static_cast<float>(i)));
    }
    const uint32_t fc = face_at(0);
    EXPECT_EQ(R.eax, 4u);
    // The two face pointers end past the last vertex: 8 bytes each from offset 4, and 2 bytes each
    // from offset 44.
    EXPECT_EQ(R.ecx, fc + 4 + 32);
    EXPECT_EQ(R.edx, 0u);
    EXPECT_EQ(R.esi, fc + 44 + 8);
    EXPECT_EQ(R.edi, 4u);
    EXPECT_EQ(R.ebp, kEntryEbp);
    EXPECT_EQ(tg::ld32(frame(0x14)), fc + 4 + 32);
    EXPECT_EQ(tg::ld32(frame(0x18)), block_vertex(3));
    EXPECT_EQ(tg::ld32(frame(0x1C)), kEntry1C);
    EXPECT_EQ(tg::ld32(frame(0x20)), 4u);
    EXPECT_EQ(tg::ld32(kFixRenderEb + kEbVertexWrite), kFixRenderVertices + 4 * 32);
}

// Vertex 0 has a depth of 2.0, which the raw case stores as it is and the scaled case halves to
// 1.0.
TEST_F(RenderVertices, DepthOutput) {
    const struct {
        const char* what;
        uint32_t out, raw;
        uint32_t z;
    } cases[] = {
        {"off", 0, 0, fbits(1.0f)},
        {"raw", 1, 1, fbits(2.0f)},
        {"scaled", 1, 0, fbits(1.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        tg::st32(kDepthOut, c.out);
        tg::st32(kAdditiveSource, c.raw);
        run(native_flat_vertices, 2);
        EXPECT_EQ(record_word(0, 8), c.z);
    }
}

// Each channel of the polygon colour is looked up in the table row of the vertex's light level,
// and the top byte 0x80 is carried over. Level 31 leaves 0xFF8040 unchanged.
TEST_F(RenderVertices, FlatColoursComeFromTheLightTable) {
    tg::st32(kPolygonColour, 0x80FF8040);
    light_word(0, 31u << 13);
    light_word(1, 15u << 13);
    light_word(2, (15u << 13) | 0x1FFF);  // bits below the level do not count
    EXPECT_EQ(run(native_flat_vertices, 3), 1u);
    const uint32_t c15 = uint32_t{light(15, 0xFF)} << 16 | uint32_t{light(15, 0x80)} << 8 | light(15, 0x40);
    const uint32_t expected[3] = {0xFF8040, c15, c15};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record_word(i, 16), 0x80000000u + expected[i]);
        EXPECT_EQ(record_word(i, 20), 0xFF000000u | expected[i]);
        for (uint32_t offset : {12u, 24u, 28u}) EXPECT_EQ(record_word(i, offset), kUntouched);
    }
    EXPECT_EQ(record_word(3, 0), kUntouched);
    const uint32_t fc = face_at(0);
    EXPECT_EQ(R.eax, kFixRenderEb);
    EXPECT_EQ(R.ecx, c15);
    EXPECT_EQ(R.edx, kFixRenderVertices + 3 * 32);
    EXPECT_EQ(R.esi, fc + 44 + 6);
    // This loop counts edi down to zero, whereas the textured one ends with the vertex count in
    // it.
    EXPECT_EQ(R.edi, 0u);
    EXPECT_EQ(R.ebp, kLightTable + 15 * 256);
    EXPECT_EQ(tg::ld32(frame(0x14)), c15);
    EXPECT_EQ(tg::ld32(frame(0x18)), block_vertex(2));
    EXPECT_EQ(tg::ld32(frame(0x1C)), kLightTable + 15 * 256);
    EXPECT_EQ(tg::ld32(frame(0x20)), 3u);
}

// With a count of zero both hooks must decline before they move the vertex write pointer.
TEST_F(RenderVertices, NoVerticesDecline) {
    const uint32_t before = tg::ld32(kFixRenderEb + kEbVertexWrite);
    EXPECT_EQ(run(native_flat_vertices, 0), 0u);
    EXPECT_EQ(run(native_tex_vertices, 0), 0u);
    EXPECT_EQ(tg::ld32(kFixRenderEb + kEbVertexWrite), before);
    EXPECT_EQ(R.edi, 0u);
}

}  // namespace
