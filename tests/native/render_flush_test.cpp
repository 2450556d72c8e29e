// The depth-bucket flush in mode 1, read back through a decoder of the execute buffer:
// whole buckets in one hook call, empty buckets cleared and skipped, the stops and
// continuation codes, quads and lines, material changes, the cockpit's depth-test
// blocks, the blend, filter and state-26 blocks, the bucket step and the emitter hooks.
#include <gtest/gtest.h>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/render_decoder.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::decode_instructions;
using nativetest::NativeGuest;

// Polygons are planted in numbered depth buckets with add_polygon, the flush is entered through
// flush_from, and written() turns the execute buffer back into text to compare. Buckets go from
// the highest number down and, within one, the polygon added last comes out first, so expected
// strings run against the order of the add_polygon calls. Vertices are renumbered from 0 in output
// order. A flush empties buckets, moves the write pointers and fills state caches, so table rows
// call write_fixture again before planting their own polygons.
class RenderFlush : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        write_fixture();
    }
    // The flush loop from the head of `bucket`, as the game enters it.
    static uint32_t flush_from(uint32_t bucket) {
        // Just ebx and esp are set here. The bucket number in the frame stays as the fixture left
        // it, 20, so `bucket` has to agree with it.
        R.ebx = tg::ld32(kBucketHeads + 4 * bucket);
        R.esp = kE;
        return native_flush_polygon();
    }
    static std::string written() {
        // Decoding runs from the fixed first instruction to the current write pointer, so the text
        // holds everything emitted since the last write_fixture, not the latest call alone.
        return decode_instructions(kFixRenderInstructions, tg::ld32(kFixRenderEb + kEbInstructionWrite));
    }
};

TEST_F(RenderFlush, OneCallEmitsWholeBucketsAndSkipsTheEmptyOnes) {
    add_polygon(0, 20, {.corners = 4, .first_vertex = 0});
    add_polygon(1, 20, {.corners = 3, .first_vertex = 4});  // newest, so first
    add_polygon(2, 17, {.render_material = 0, .record = kFlatRecord, .corners = 2, .first_vertex = 8});
    tg::st32(kBucketHeads + 4 * 12, 0);

    EXPECT_EQ(flush_from(20), 5u);
    EXPECT_EQ(written(),
              "states 1=0xabc00007\n"
              "triangles 0,1,2/0x700 3,4,5/0x700 3,5,6/0x1f\n"
              "states 1=0x0\n"
              "lines 7,8\n");
    EXPECT_EQ(R.ebx, 0u);
    EXPECT_EQ(R.esp, kE);
    // The bucket number has stepped once below bucket 0 and wrapped; that goes with code 5.
    EXPECT_EQ(tg::ld32(frame(flush_frame::kBucket)), 0xFFFFFFFFu);
    EXPECT_EQ(tg::ld32(kBucketHeads + 4 * 20), 0u);
    EXPECT_EQ(tg::ld32(kBucketHeads + 4 * 17), 0u);
    // Primitives count what is drawn, the offered counters count polygons: 1 triangle + 2 from the
    // quad + 1 line = 4, against 3. Vertices are 3 + 4 + 2 = 9, at 32 bytes each.
    EXPECT_EQ(tg::ld32(kPrimitives), 4u);
    EXPECT_EQ(tg::ld32(kOffered), 3u);
    EXPECT_EQ(tg::ld32(kOfferedToo), 3u);
    EXPECT_EQ(tg::ld32(kVerticesWritten), 9u);
    EXPECT_EQ(tg::ld32(kFixRenderEb + kEbVertexWrite), kFixRenderVertices + 9 * 32);
    EXPECT_EQ(ld16(frame(flush_frame::kVertexIndex)), 9u);
    EXPECT_EQ(tg::ld32(frame(flush_frame::kEmitted)), 3u);
    EXPECT_EQ(tg::ld32(frame(flush_frame::kTriangles)), 0u);  // a line came last
    EXPECT_EQ(tg::ld32(frame(flush_frame::kFlags)), 0u);
    EXPECT_EQ(M[face_at(0) + 63], 0xFF);
}

TEST_F(RenderFlush, StopsAndFullBuffersGiveTheirCodes) {
    const struct {
        const char* what;
        uint32_t slot, value;          // a frame slot set before the call (0: none)
        uint32_t vertex_limit;         // 0: the fixture's
        uint32_t end_room;             // instruction bytes left before the end (0: the fixture's)
        // ebx tells where to go on: record 0 once record 1 is drawn, 0 when the bucket is used up,
        // and record 1 itself when a buffer was full, since that polygon is still undrawn.
        uint32_t code, ebx_record;     // ebx: polygon record index, 99 for 0
        uint32_t primitives;
    } cases[] = {
        {"stop after this polygon", flush_frame::kStop, 1, 0, 0, 4, 0, 1},
        {"stop at the bucket's end", flush_frame::kBucketStop, 1, 0, 0, 4, 99, 2},
        {"no room for vertices", 0, 0, 4, 0, 2, 1, 0},
        {"no room for instructions", 0, 0, 0, 112, 2, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_fixture();
        add_polygon(0, 20, {.corners = 3});
        add_polygon(1, 20, {.corners = 3, .first_vertex = 3});
        add_polygon(2, 19, {.corners = 3});
        if (c.slot != 0) tg::st32(frame(c.slot), c.value);
        tg::st32(frame(flush_frame::kBucketStopOn), 1);
        if (c.vertex_limit != 0) tg::st32(kVertexLimit, c.vertex_limit);
        if (c.end_room != 0) tg::st32(kInstructionEnd, kFixRenderInstructions + c.end_room);
        // A seed, so the 1 expected with code 2 must have been written by the call.
        R.eax = 0x5A5A5A5A;
        EXPECT_EQ(flush_from(20), c.code);
        EXPECT_EQ(R.ebx, c.ebx_record == 99 ? 0 : polygon_at(c.ebx_record));
        EXPECT_EQ(R.esp, kE);
        EXPECT_EQ(tg::ld32(kPrimitives), c.primitives);
        if (c.code == 2) {
            EXPECT_EQ(R.eax, 1u);
        }
        // Neither a stop nor a full buffer may clear bucket 19, or its polygon would be lost.
        EXPECT_NE(tg::ld32(kBucketHeads + 4 * 19), 0u);  // the next bucket is the game's
    }
}

TEST_F(RenderFlush, QuadsLinesAndMaterialChanges) {
    const struct {
        const char* what;
        bool split_edges;
        uint16_t second_record;
        uint16_t second_corners;
        const char* expected;
    } cases[] = {
        {"same material continues the instruction", false, kTexturedRecord, 4,
         "states 1=0xabc00007\ntriangles 0,1,2/0x700 0,2,3/0x1f 4,5,6/0x700 4,6,7/0x1f\n"},
        {"split-edge flags", true, kTexturedRecord, 4,
         "states 1=0xabc00007\ntriangles 0,1,2/0x300 0,2,3/0x1f 4,5,6/0x300 4,6,7/0x1f\n"},
        {"a new material starts a new instruction", false, kFlatRecord, 3,
         "states 1=0xabc00007\ntriangles 0,1,2/0x700 0,2,3/0x1f\nstates 1=0x0\ntriangles 4,5,6/0x700\n"},
        {"a line after triangles", false, kTexturedRecord, 2,
         "states 1=0xabc00007\ntriangles 0,1,2/0x700 0,2,3/0x1f\nstates 1=0xabc00007\nlines 4,5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_fixture();
        tg::st32(kSplitEdges, c.split_edges ? 1 : 0);
        // Record 1 goes in first, so the quad of record 0 heads the bucket and the second shape
        // starts at vertex 4. In the last row the material is unchanged, yet going from triangles
        // to a line still repeats the material state.
        add_polygon(1, 20, {.record = c.second_record, .corners = c.second_corners});
        add_polygon(0, 20, {.corners = 4});
        EXPECT_EQ(flush_from(20), 5u);
        EXPECT_EQ(written(), c.expected);
    }
}

TEST_F(RenderFlush, CockpitPolygonsAreDrawnWithNoDepthTest) {
    game_hook_bikes_begin();
    add_polygon(0, 20, {.corners = 3});
    // The hooks take no argument: their place between the add_polygon calls sets the range, here
    // records 1 and 2 with the upper end excluded. Each of the two gets its own 23=0x8 and 23=0x4
    // pair, with the material stated again inside it.
    game_hook_cockpit_begin();
    add_polygon(1, 20, {.corners = 3});
    add_polygon(2, 20, {.corners = 3});
    game_hook_cockpit_end();
    add_polygon(3, 20, {.corners = 3});  // index cockpit_hi itself
    EXPECT_EQ(flush_from(20), 5u);
    EXPECT_EQ(written(),
              "states 1=0xabc00007\ntriangles 0,1,2/0x700\n"
              "states 23=0x8\nstates 1=0xabc00007\ntriangles 3,4,5/0x700\nstates 23=0x4\n"
              "states 23=0x8\nstates 1=0xabc00007\ntriangles 6,7,8/0x700\nstates 23=0x4\n"
              "states 1=0xabc00007\ntriangles 9,10,11/0x700\n");
    // A new begin drops the old range; record 1 lay inside it and would otherwise get the state-23
    // blocks again.
    game_hook_bikes_begin();
    write_fixture();
    add_polygon(1, 20, {.corners = 3});
    EXPECT_EQ(flush_from(20), 5u);
    EXPECT_EQ(written(), "states 1=0xabc00007\ntriangles 0,1,2/0x700\n");
}

TEST_F(RenderFlush, BlendFilterAndStateBlocks) {
    const struct {
        const char* what;
        uint16_t render_material;
        // additive_source 1 goes with 19=0x5 and 0 with 19=0x6; record_word 1 goes with a block
        // that lacks state 33; material_flags 8 keeps the filter nearest although the switch is
        // on.
        uint32_t additive_source, record_word, filter_switch, material_flags, wanted_26;
        const char* expected;
    } cases[] = {
        {"blend", 12, 0, 0, 0, 0, 0xFFFFFFFF,
         "states 19=0x2 20=0x3 27=0x1 33=0x1 15=0x0 21=0x4\nstates 1=0x0\ntriangles 0,1,2/0x700\n"},
        {"additive, source 5", 44, 1, 0, 0, 0, 0xFFFFFFFF,
         "states 19=0x5 20=0x6 27=0x1 33=0x1 15=0x0 21=0x4\nstates 1=0xabc00007\ntriangles 0,1,2/0x700\n"},
        {"additive, source 6, no stippled alpha", 62, 0, 1, 0, 0, 0xFFFFFFFF,
         "states 19=0x6 20=0x6 27=0x1 15=0x0 21=0x4\nstates 1=0xabc00007\ntriangles 0,1,2/0x700\n"},
        {"linear filter", 3, 0, 0, 1, 0, 0xFFFFFFFF,
         "states 17=0x2 18=0x2\nstates 1=0xabc00007\ntriangles 0,1,2/0x700\n"},
        {"filter already nearest", 3, 0, 0, 1, 8, 0xFFFFFFFF, "states 1=0xabc00007\ntriangles 0,1,2/0x700\n"},
        {"state 26", 3, 0, 0, 0, 0, 5, "states 26=0x5\nstates 1=0xabc00007\ntriangles 0,1,2/0x700\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The state caches outlive a flush. Without a fresh start the nearest row, coming after
        // the linear one, would emit a change back to nearest instead of no block.
        write_fixture();
        tg::st32(kAdditiveSource, c.additive_source);
        tg::st32(kRecords404 + 4, c.record_word);
        tg::st32(kFilterSwitch, c.filter_switch);
        tg::st32(kMaterialFlags + 4 * c.render_material, c.material_flags);
        tg::st32(kState26Wanted, c.wanted_26);
        add_polygon(0, 20, {.render_material = c.render_material, .corners = 3});
        EXPECT_EQ(flush_from(20), 5u);
        EXPECT_EQ(written(), c.expected);
    }
    // Blending switched off again after a blended polygon.
    write_fixture();
    // Added first, so drawn after the blended polygon. Switching off sends 27, 33, 15 and 21 but
    // leaves 19 and 20 alone.
    add_polygon(1, 20, {.corners = 3});
    add_polygon(0, 20, {.render_material = 12, .corners = 3});
    EXPECT_EQ(flush_from(20), 5u);
    EXPECT_EQ(written(),
              "states 19=0x2 20=0x3 27=0x1 33=0x1 15=0x0 21=0x4\nstates 1=0x0\ntriangles 0,1,2/0x700\n"
              "states 27=0x0 33=0x0 15=0x0 21=0x4\nstates 1=0xabc00007\ntriangles 3,4,5/0x700\n");
    EXPECT_EQ(tg::ld32(kBlendCache), 0u);
    EXPECT_EQ(M[kPolygonAlpha], 0x11);  // the second polygon's own colour
}

TEST_F(RenderFlush, FlatColoursComeFromTheColourTable) {
    const uint32_t table = kFixRenderColours;
    st16(table + 2 * 5, 0xF81F);  // RGB565 magenta
    const struct {
        const char* what;
        Face face;
        // 0xF81F has red 31, green 0 and blue 31; each moves up by 3 bits with the low bits left
        // 0, giving 0xF800F8. The other rows keep the polygon's own colour, 0x11223344.
        uint32_t colour;
    } cases[] = {
        {"table pixel", {.record = kFlatRecord, .corners = 3, .colour_index = 5, .colour_table = table}, 0xF800F8},
        {"index past 255", {.record = kFlatRecord, .corners = 3, .colour_index = 256, .colour_table = table}, 0x11223344},
        {"no table", {.record = kFlatRecord, .corners = 3, .colour_index = 5}, 0x11223344},
        {"textured", {.corners = 3, .colour_index = 5, .colour_table = table}, 0x11223344},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_fixture();
        st16(table + 2 * 5, 0xF81F);
        add_polygon(0, 20, c.face);
        EXPECT_EQ(flush_from(20), 5u);
        EXPECT_EQ(tg::ld32(kPolygonColour), c.colour);
    }
}

TEST_F(RenderFlush, TheBucketStepClearsAndSkipsEmptyBuckets) {
    const struct {
        const char* what;
        uint32_t filled_next;  // the next non-empty bucket below 20, 0 for none
        uint32_t stop;
        // With bucket 15 filled the walk halts at 16, so that one more step down lands on 15. With
        // nothing below, it halts at 0. A stop leaves both the number and the head of bucket 20 as
        // they were.
        uint32_t bucket_after;
    } cases[] = {
        {"to the bucket before the next filled one", 15, 0, 16},
        {"to the last before the end", 0, 0, 0},
        {"stopped", 15, 1, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_fixture();
        add_polygon(0, 20, {.corners = 3});
        if (c.filled_next != 0) add_polygon(1, c.filled_next, {.corners = 3});
        tg::st32(frame(flush_frame::kStop), c.stop);
        R.esp = kE;
        native_bucket_skip();
        EXPECT_EQ(tg::ld32(frame(flush_frame::kBucket)), c.bucket_after);
        EXPECT_EQ(tg::ld32(kBucketHeads + 4 * 20) == 0, c.stop == 0);
    }
}

TEST_F(RenderFlush, EmitterHooks) {
    const uint32_t eb = kFixRenderEb;
    // Answer 1 means handled, with the arguments already popped, hence esp back at kCallEsp. eax
    // is seeded, so getting 0x5A5A back means the hook left it alone.
    auto call = [&](uint32_t (*hook)(), std::initializer_list<uint32_t> args) {
        R.esp = nativetest::kCallEsp;
        for (auto it = std::rbegin(args); it != std::rend(args); ++it) tg::push(*it);
        tg::push(0x401234);
        R.ecx = eb;
        R.edx = 0x77;
        R.eax = 0x5A5A;
        EXPECT_EQ(hook(), 1u);
        EXPECT_EQ(R.esp, nativetest::kCallEsp);
        EXPECT_EQ(R.ecx, eb);
        EXPECT_EQ(R.edx, 0x77u);
        return R.eax;
    };
    // The second argument picks the flags, 2 giving 0x300 and 0 giving 0x700. Both triangles share
    // a material, so the second extends the first one's instruction.
    EXPECT_EQ(call(native_emit_triangle, {10, 2, kTexturedRecord, 1, 0}), 1u);
    EXPECT_EQ(call(native_emit_triangle, {13, 0, kTexturedRecord, 1, 0}), 1u);
    EXPECT_EQ(call(native_emit_line, {20, 0xDEAD, kFlatRecord, 1, 0}), 1u);
    EXPECT_EQ(call(native_blend_states, {0, 0}), 0x5A5Au);  // blending already off: nothing
    EXPECT_EQ(call(native_state_1a, {3, 0}), 0x5A5Au);
    EXPECT_EQ(call(native_state_1a, {3, 0}), 0x5A5Au);  // cached
    EXPECT_EQ(call(native_state_1a, {3, 1}), 0x5A5Au);  // forced
    tg::st32(kFilterSwitch, 1);
    // With the switch on, 5 sends the linear pair and 1 adds nothing, as the filter is linear
    // already. Once the switch is off, 0 brings the nearest pair back.
    call(native_wrap_states, {5});
    call(native_wrap_states, {1});  // the cache holds 1 now
    tg::st32(kFilterSwitch, 0);
    call(native_wrap_states, {0});
    EXPECT_EQ(written(),
              "states 1=0xabc00007\ntriangles 10,11,12/0x300 13,14,15/0x700\n"
              "states 1=0x0\nlines 20,21\n"
              "states 26=0x3\nstates 26=0x3\n"
              "states 17=0x2 18=0x2\nstates 17=0x1 18=0x1\n");
    // State blocks leave no current material, marked by -100, so the next primitive has to state
    // its own again.
    EXPECT_EQ(tg::ld32(kCurrentMaterial), static_cast<uint32_t>(-100));
    // A full buffer: eax 0 and nothing written.
    const uint32_t p = tg::ld32(eb + kEbInstructionWrite);
    // Four bytes cannot hold the triangle. The hook still answers 1 and pops its arguments; eax
    // alone carries the refusal.
    tg::st32(kInstructionEnd, p + 4);
    EXPECT_EQ(call(native_emit_triangle, {0, 0, kTexturedRecord, 1, 0}), 0u);
    EXPECT_EQ(tg::ld32(eb + kEbInstructionWrite), p);
}

}  // namespace
