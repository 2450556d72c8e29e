// The vertex loops' deferred check, in check-mode children: the loop hook leaves the
// guest state exactly as it found it and answers 0; what the translated loop then
// leaves (written here by hand for one textured vertex, as the game's loop would) is
// compared at the partner, with the exact lines for a differing vertex word or register.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::count_of;
using nativetest::lines_starting;
using nativetest::run_child;

constexpr uint32_t kEntryEbp = 0x12345678;

void enter_loop() {
    write_fixture();
    add_polygon(0, 20, {.corners = 4});
    tg::st32(block_vertex(0) + projected::kLight, 31u << 13);
    tg::st32(kPolygonColour, 0x11223344);
    R.esi = face_at(0);
    R.edi = 1;
    R.ebx = polygon_at(0);
    R.ebp = kEntryEbp;
    R.esp = kE;
}

// What the game's textured loop leaves for one vertex at light level 31, with bit 0 of
// the specular word flipped when `planted`, and esi one off when `wrong_esi`.
void translated_loop(bool planted, bool wrong_esi) {
    const uint32_t a = kFixRenderVertices, fc = face_at(0);
    const uint32_t words[8] = {std::bit_cast<uint32_t>(10.0f), std::bit_cast<uint32_t>(200.0f),
                               std::bit_cast<uint32_t>(1.0f),  tg::ld32(block_vertex(0) + projected::kInverseZ),
                               0x11F8F8F8,                     planted ? 0xFFF8F8F9u : 0xFFF8F8F8u,
                               std::bit_cast<uint32_t>(0.0f),  std::bit_cast<uint32_t>(1.0f)};
    for (uint32_t i = 0; i < 8; ++i) tg::st32(a + 4 * i, words[i]);
    tg::st32(kFixRenderEb + kEbVertexWrite, a + 32);
    R.eax = 1;
    R.ecx = fc + 12;
    R.edx = 0;
    R.esi = fc + 46 + (wrong_esi ? 1 : 0);
    R.edi = 1;
    tg::st32(frame(0x14), fc + 12);
    tg::st32(frame(0x18), block_vertex(0));
    tg::st32(frame(0x20), 1);
}

void check_run(bool planted, bool wrong_esi) {
    enter_loop();
    const nativetest::Areas areas = {{kFixRenderVertices, 64}, {kFixRenderEb, 16}, {kE, flush_frame::kSize}};
    const nativetest::GuestState before = nativetest::capture(areas);
    const uint32_t code = native_tex_vertices();
    const std::string changed = nativetest::differences(before, nativetest::capture(areas));
    std::printf("code %u, changed \"%s\"\n", code, changed.c_str());
    translated_loop(planted, wrong_esi);
    native_vertices_check();
    std::fflush(stdout);
}

NATIVE_CHILD_CASE(vertices_agree) { check_run(false, false); }
NATIVE_CHILD_CASE(vertices_planted) { check_run(true, false); }
NATIVE_CHILD_CASE(vertices_wrong_esi) { check_run(false, true); }

TEST(RenderCheck, TheVertexLoopsDeferredCheck) {
    const struct {
        const char* child;
        const char* mismatches;
    } cases[] = {
        {"vertices_agree", ""},
        {"vertices_planted",
         "native render: MISMATCH textured vertex byte: native 0xfff8f8f8 translated 0xfff8f8f9 (check 1)\n"},
        {"vertices_wrong_esi", "native render: MISMATCH esi: native 0x00e6002e translated 0x00e6002f (check 1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child);
        const testsupport::RunResult run = run_child(c.child, {{"SKARVEL_NATIVE", "check"}});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(count_of(run.output, "code 0, changed \"\"\n"), 1u) << run.output;
        EXPECT_EQ(count_of(run.output, "native render: check against translated code\n"), 1u) << run.output;
        EXPECT_EQ(lines_starting(run.output, "native render: MISMATCH"), c.mismatches) << run.output;
    }
}

}  // namespace
