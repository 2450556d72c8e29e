// The flush routine in processes of their own: every native mode and the two flush
// hooks named in SKARVEL_NATIVE_OFF leave the same bytes; check mode finds no mismatch
// over seeded frames, reports the planted differences with their exact lines (also one
// in the last word of a 116-byte polygon body) and none for a write outside its regions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/plat.h"

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::count_of;
using nativetest::lines_starting;
using nativetest::run_child;

constexpr uint32_t kFrames = 60, kPolygonsPerFrame = 20;
constexpr const char* kEmitterHooks =
    "native_emit_triangle,native_emit_line,native_blend_states,native_wrap_states,native_state_1a";

// Check mode runs the callees the native polygon body calls twice: their log is left out.
uint32_t fold_areas(uint32_t h, uint32_t count) {
    for (const auto& [address, bytes] : flush_areas(count)) {
        if (address != kCalleeCount) h = natives2d::fold_bytes(h, address, bytes);
    }
    return natives2d::fold(natives2d::fold(natives2d::fold(h, R.eax), R.ebx), R.esp);
}

// Seeded frames through the routine: the hash of what they leave.
NATIVE_CHILD_CASE(flush_frames) {
    game_hook_bikes_begin();
    natives2d::Seeded rng(27);
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < kFrames; ++i) {
        seeded_flush_frame(rng, kPolygonsPerFrame);
        call_flush();
        h = fold_areas(h, kPolygonsPerFrame);
    }
    std::printf("flush hash %08x, checks %llu, mismatches %llu\n", h, static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
    std::fflush(stdout);
}

// The loop hook alone at the end of a bucket list, then the bucket step.
NATIVE_CHILD_CASE(bucket_end) {
    write_fixture(20);
    add_polygon(0, 20, {.corners = 3});
    add_polygon(1, 15, {.corners = 3});
    R.ebx = polygon_at(0);
    R.esp = kE;
    const uint32_t code = native_flush_polygon();
    const uint32_t ebx = R.ebx;
    native_bucket_skip();
    std::printf("code %u ebx %08x bucket %u head 20 %08x\n", code, ebx, tg::ld32(frame(flush_frame::kBucket)),
                tg::ld32(kBucketHeads + 4 * 20));
    std::fflush(stdout);
}

TEST(RenderFlushModes, EveryModeAndSwitchLeavesTheSameBytes) {
    const struct {
        const char* what;
        testsupport::Env env;
    } cases[] = {
        {"natives on", {}},
        {"natives off", {{"SKARVEL_NATIVE", "0"}}},
        {"check mode", {{"SKARVEL_NATIVE", "check"}}},
        {"bucket step off", {{"SKARVEL_NATIVE_OFF", "native_bucket_skip"}}},
        {"loop hook off", {{"SKARVEL_NATIVE_OFF", "native_flush_polygon"}}},
    };
    std::string hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::RunResult run = run_child("flush_frames", c.env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string line = lines_starting(run.output, "flush hash ");
        ASSERT_FALSE(line.empty()) << run.output;
        const std::string h = line.substr(0, line.find(','));
        if (hash.empty()) hash = h;
        EXPECT_EQ(h, hash);
        EXPECT_EQ(count_of(run.output, "MISMATCH"), 0u) << run.output;
        EXPECT_EQ(count_of(line, "mismatches 0\n"), 1u) << line;
        if (std::string(c.what) == "check mode") {
            EXPECT_EQ(count_of(line, "checks 0,"), 0u) << line;
            EXPECT_EQ(count_of(run.output, "native render: check against translated code\n"), 1u) << run.output;
        }
    }
}

TEST(RenderFlushModes, BucketStepOffLeavesEveryBucketEndToTheGame) {
    const struct {
        const char* off;
        const char* expected;
    } cases[] = {
        {"", "code 5 ebx 00000000 bucket 4294967295 head 20 00000000\n"},
        {"native_bucket_skip", "code 4 ebx 00000000 bucket 20 head 20 0065f0e0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        const testsupport::RunResult run = run_child("bucket_end", {{"SKARVEL_NATIVE_OFF", c.off}});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(lines_starting(run.output, "code "), c.expected) << run.output;
    }
}

// ---- planted differences ----

void plant(uint32_t kind) {
    tg::st32(kPlantFunction, kFlushLoopVa);
    tg::st32(kPlantKind, kind);
}

NATIVE_CHILD_CASE(flush_planted_primitives) {
    write_fixture();
    add_polygon(0, 20, {.corners = 3});
    plant(kPlantPrimitives);
    call_flush();
}

NATIVE_CHILD_CASE(flush_planted_outside) {
    write_fixture();
    add_polygon(0, 20, {.corners = 3});
    plant(kPlantFlushOutside);
    call_flush();
    std::printf("outside word %u\n", tg::ld32(kPlantOutsideWord));
    std::fflush(stdout);
}

// A body of 116 bytes: the filter pair, state 26, six blend states, a texture handle, a
// TRIANGLE header and both triangles of a quad; its last word planted.
NATIVE_CHILD_CASE(flush_planted_last_word) {
    write_fixture();
    tg::st32(kFilterSwitch, 1);
    tg::st32(kState26Wanted, 5);
    add_polygon(0, 20, {.render_material = 12, .corners = 4});
    plant(kPlantLastWord);
    call_flush();
    std::printf("body bytes %u\n", tg::ld32(kFixRenderEb + kEbInstructionWrite) - kFixRenderInstructions);
    std::fflush(stdout);
}

NATIVE_CHILD_CASE(flush_planted_specular) {
    write_fixture();
    add_polygon(0, 20, {.corners = 4});
    tg::st32(block_vertex(0) + projected::kLight, 31u << 13);
    plant(kPlantSpecular);
    call_flush();
}

// Instructions at the top of the space: the check's regions reach past it.
NATIVE_CHILD_CASE(flush_at_the_top) {
    if (!plat::host()->memory->commit(M + 0xFFFF0000ull, 0x10000)) std::abort();
    write_fixture();
    add_polygon(0, 20, {.corners = 4});
    tg::st32(kFixRenderEb + kEbInstructionWrite, 0xFFFFFFA0);
    tg::st32(kInstructionEnd, 0xFFFFFFB0);
    call_flush();
    std::printf("top why %u\n", R.eax);
    std::fflush(stdout);
}

TEST(RenderFlushModes, PlantedDifferencesGiveTheirExactLines) {
    const testsupport::Env emitters_off = {{"SKARVEL_NATIVE", "check"}, {"SKARVEL_NATIVE_OFF", kEmitterHooks}};
    const struct {
        const char* child;
        const char* prefix;
        const char* lines;
        const char* also;  // a line the child prints
        size_t mismatches;
    } cases[] = {
        {"flush_planted_primitives", "native: MISMATCH",
         "native: MISMATCH flush polygon 0x4af6cb mem 0x00625730: native 0x00000001 translated 0x00000002 (check 1)\n",
         "", 1},
        {"flush_planted_outside", "native: MISMATCH", "", "outside word 1\n", 0},
        {"flush_at_the_top", "native: MISMATCH", "", "top why 3\n", 0},
        {"flush_planted_last_word", "native: MISMATCH",
         "native: MISMATCH flush polygon 0x4af6cb mem 0x00e01070: native 0x001f0003 translated 0x001f0002 (check 1)\n",
         "body bytes 116\n", 1},
        // The vertex lies in the flush check's regions too.
        {"flush_planted_specular", "native render: MISMATCH",
         "native render: MISMATCH textured vertex byte: native 0xfff8f8f8 translated 0xfff8f8f9 (check 1)\n", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child);
        const testsupport::RunResult run = run_child(c.child, emitters_off);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(lines_starting(run.output, c.prefix), c.lines) << run.output;
        EXPECT_EQ(count_of(run.output, "MISMATCH"), c.mismatches) << run.output;
        if (*c.also) {
            EXPECT_EQ(count_of(run.output, c.also), 1u) << run.output;
        }
    }
}

}  // namespace
