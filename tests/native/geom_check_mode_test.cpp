// The geometry natives in check mode, with every hook off, with SKARVEL_GEOM_TIME and with
// other material jump tables, in child processes (modes and switches are read once per
// process): the check leaves the translated state, planted differences give their
// exact lines, the checks nest, and the callees run from the game's frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "native/native_geom.h"
#include "runtime/log.h"
#include "tests/native/support/geom_runs.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_geom_cases.h"

namespace {

using namespace geomcases;
using nativetest::count_of;
using nativetest::kCallEsp;
using nativetest::run_child;

// Pins esp before the call and puts it back after it, so frames do not drift from call to call.
// The expected stack addresses in this file, such as kCallEsp - 20 and kCallEsp - 24, hold only
// for calls made from this fixed esp.
void call_at_esp(const Call& c) {
    R.esp = kCallEsp;
    call_as_game(c);
    R.esp = kCallEsp;
}

// Two guest words choose which function gets a planted difference and of which kind. They must be
// written after write_fixture and before the call under test. The change lands on the translated
// side: the expected lines show the native with the right value.
void plant(uint32_t function_va, uint32_t kind) {
    tg::st32(kPlantFunction, function_va);
    tg::st32(kPlantKind, kind);
}

// ---- agreement and counts ----

NATIVE_CHILD_CASE(check_agrees) {
    write_fixture();
    uint32_t index = 0;
    edge_cases([&](const Call& c) {
        // Each call runs once through the hooks, which in this child means check mode, and once as
        // translated code alone. An empty difference string means that the check left behind
        // exactly what the game's own code leaves.
        const auto [hooked, translated] = nativetest::run_both_ways([&](auto&& visit) { visit(c); });
        EXPECT_EQ(nativetest::run_differences(hooked, translated), "") << "edge case " << index++;
    });
    // The fixed seed gives the same frames on every run, so a failure can be repeated. Frame 0 is
    // the hand-made fixture and frames 1 to 11 are seeded.
    Seeded rng(5);
    for (uint32_t i = 0; i < 12; ++i) {
        const Frame f = i == 0 ? fixture_frame() : seeded_frame(rng, i);
        const auto [hooked, translated] = nativetest::run_both_ways([&](auto&& visit) { run_frame(f, visit); });
        EXPECT_EQ(nativetest::run_differences(hooked, translated), "") << "frame " << i;
    }
    // The counters live in the child process, so the parent can see them only through this line,
    // which it parses with the same wording.
    std::printf("checks %llu mismatches %llu\n", static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
}

TEST(GeomCheckMode, LeavesTheTranslatedStateAndFindsNoDifference) {
    const testsupport::RunResult run = run_child("check_agrees", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Both start at values that would fail the test, so numbers that were never read cannot pass
    // for a good result.
    unsigned long long checks = 0, mismatches = 1;
    // The log's own lines say "checked", which does not match "checks " with its space, so this
    // finds the summary line.
    const size_t at = run.output.find("checks ");
    ASSERT_NE(at, std::string::npos) << run.output;
    ASSERT_EQ(std::sscanf(run.output.c_str() + at, "checks %llu mismatches %llu", &checks, &mismatches), 2);
    EXPECT_GT(checks, 1000u);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(count_of(run.output, "MISMATCH"), 0u) << run.output;
    // A clean result would also come from splits that were never checked. The first-count line of
    // each split, present exactly once, shows that both went through the check.
    EXPECT_EQ(count_of(run.output, "native: edge split 0x497d60 checked 1 times\n"), 1u) << run.output;
    EXPECT_EQ(count_of(run.output, "native: near split 0x497e40 checked 1 times\n"), 1u) << run.output;
}

// ---- planted differences ----

NATIVE_CHILD_CASE(planted_pixel) {
    write_fixture();
    // The point (2, 4, 2) has screen x 2 / 2 + 320 = 321, or 0x141. The planted pixel makes the
    // translated result 322, or 0x142, and these are the two values in the expected line.
    plant(kTransformVa, kPlantPixelRight);
    call_at_esp(identity_transform({2, 4, 2}));
}

NATIVE_CHILD_CASE(planted_material) {
    write_fixture();
    plant(kPolySetupVa, kPlantRenderMaterial);
    call_at_esp(depth_case(2000));
}

// Transforms the fixture scene, then runs the first face loop over it.
void fixture_loop() {
    const Model scene = fixture_scene();
    write_model(0, scene);
    // The points are a flat list of floats, three to a point, hence the division.
    call_at_esp(transform_call(0, static_cast<uint32_t>(scene.points.size() / 3), scene.level));
    // The transform leaves the address of its first projected vertex in eax, and the loop takes it
    // as its vertex block. Nothing that changes eax may come between the two calls.
    call_at_esp(faces_call(0, R.eax, model_faces(0), static_cast<uint32_t>(scene.faces.size()), 0));
}

NATIVE_CHILD_CASE(planted_extra_call) {
    write_fixture();
    plant(kFacesVa, kPlantExtraCall);
    fixture_loop();
    // This line does not start with "native", so the parent's filter drops it before counting
    // mismatches.
    std::printf("runs %u\n", tg::ld32(geom_standin_runs(kRunsPolySetup)));
}

NATIVE_CHILD_CASE(planted_depth) {
    write_fixture();
    // Changes the depth by the smallest step: 3.0f is 0x40400000 and the translated side passes
    // 0x40400001, the next float. The comparison must therefore work on bits and not within a
    // tolerance.
    plant(kFacesVa, kPlantOtherDepth);
    fixture_loop();
}

// Runs the scene once in the parent to learn the number of polygon calls, then starts one child
// for each planted difference and looks for its exact line. The count is measured, so a changed
// scene does not need a changed number here.
TEST(GeomCheckMode, PlantedDifferencesGiveTheirLines) {
    // The calls the first loop makes over the fixture scene.
    nativetest::prepare_guest();
    write_fixture();
    {
        // The counter read below counts runs of the translated polygon setup, which stays at 0
        // when the native does the work. The hooks are therefore off for this block, and the scope
        // ends before anything else runs.
        nativetest::TranslatedOnly off;
        fixture_loop();
    }
    const uint32_t n = tg::ld32(geom_standin_runs(kRunsPolySetup));
    // Guards the setup: with hardly any calls, the expected count of n against n + 1 would say
    // little about a real loop.
    ASSERT_GT(n, 3u);
    // Esp on entry to the face loop: four arguments and the return address are five words, 20
    // bytes below the esp of the caller.
    const uint32_t E = kCallEsp - 20;
    const struct {
        const char* child;
        std::string line;
    } cases[] = {
        {"planted_pixel",
         "native: MISMATCH transform 0x49b2c0 mem 0x006d20e8: native 0x00000141 translated 0x00000142 (check 1)\n"},
        {"planted_extra_call", "native geom: MISMATCH faces 0x49b7f0: " + std::to_string(n) + " calls, translated " +
                                   std::to_string(n + 1) + "\n"},
        // The cube's front face at depth 3, from its first corner, the pool's first vertex.
        {"planted_depth", "native geom: MISMATCH faces 0x49b7f0 call 0: target 49c590/49c590 face c09000/c09000 "
                          "depth 40400000/40400001 a4 0/0 a5 0/0 ecx c00000/c00000 eax 40400000/40400001 "
                          "edx 6d20d8/6d20d8 esp " +
                              [&] {
                                  // The callee's esp depends on kCallEsp, so its text is made at
                                  // run time. Both sides show the same number because only the
                                  // depth differs.
                                  char esp[32];
                                  std::snprintf(esp, sizeof esp, "%x/%x", E - 84, E - 84);
                                  return std::string(esp);
                              }() +
                              "\n"},
        // The render material's word, which a region of its two bytes alone would not compare.
        {"planted_material",
         "native: MISMATCH poly setup 0x49c590 mem 0x00c00438: native 0x00010000 translated 0x00000000 (check 1)\n"},
    };
    for (const auto& c : cases) {
        const testsupport::RunResult run = run_child(c.child, {{"SKARVEL_NATIVE", "check"}});
        // A mismatch is reported and the run goes on, so the child still ends with 0.
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string lines = nativetest::lines_starting(run.output, "native") ;
        // One planted difference must give one report. A second would mean that the check let the
        // altered translated result spread into later comparisons.
        EXPECT_EQ(count_of(lines, "MISMATCH"), 1u) << c.child << "\n" << lines;
        EXPECT_NE(lines.find(c.line), std::string::npos) << c.child << "\n" << c.line << lines;
    }
}

// ---- the callees' frames ----

NATIVE_CHILD_CASE(crossing_quad_calls) {
    write_fixture();
    call_at_esp(crossing_quad_case(1));
    // The native's own calls come first: its two splits, then its three screen clips.
    for (uint32_t i = 0; i < 5; ++i) {
        // A callee record holds the return address, then esp, then the argument words from offset
        // 8.
        const uint32_t r = geom_callee_record(i);
        std::printf("call %u: %x esp %x args", i, tg::ld32(r), tg::ld32(r + 4));
        // Seven words cover the near split's arguments. The screen clip takes two, and its other
        // five are expected as 0.
        for (uint32_t k = 0; k < 7; ++k) std::printf(" %x", tg::ld32(r + 8 + 4 * k));
        std::printf("\n");
    }
}

TEST(GeomCheckMode, TheClipPathCallsFromThePolygonSetupsFrame) {
    const testsupport::RunResult run = run_child("crossing_quad_calls", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Esp on entry to the polygon setup: five arguments and a return address, 24 bytes. The local
    // records lie at E - 320 and their count at E - 332.
    const uint32_t E = kCallEsp - 24;
    char expected[5][160];
    // Both kinds of call leave from esp E - 352. A split pushes seven arguments and a return
    // address, 32 bytes, which gives E - 384; a clip pushes two and a return address, 12 bytes,
    // which gives E - 364.
    std::snprintf(expected[0], sizeof expected[0], "call 0: 49c766 esp %x args 0 1 2 %x %x %x %x\n", E - 384,
                  kVertexPool, case_face(0), E - 320, E - 332);
    // The first split wrote one 64-byte record, so the second writes its own from E - 320 + 64.
    // Both add to the same count.
    std::snprintf(expected[1], sizeof expected[1], "call 1: 49c788 esp %x args 0 2 3 %x %x %x %x\n", E - 384,
                  kVertexPool, case_face(0), E - 320 + 64, E - 332);
    for (uint32_t i = 0; i < 3; ++i) {
        std::snprintf(expected[2 + i], sizeof expected[2 + i], "call %u: 49c7d7 esp %x args %x %x 0 0 0 0 0\n", 2 + i,
                      E - 364, E - 320 + 64 * i, kVertexPool);
    }
    for (const char* line : expected) EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    EXPECT_EQ(count_of(run.output, "MISMATCH"), 0u) << run.output;
}

// ---- every hook off ----

using Hook = uint32_t (*)();

NATIVE_CHILD_CASE(all_off) {
    write_fixture();
    // Paired by index with the calls below, so the two lists must keep the same order and the same
    // nine entries.
    const Hook hooks[] = {&native_transform,   &native_faces,          &native_faces2,     &native_poly_setup,
                          &native_poly_special, &native_poly_record_init, &native_hot_497d60, &native_hot_497e40,
                          &native_clip};
    const Model scene = fixture_scene();
    write_model(0, scene);
    const Call calls[] = {
        transform_call(0, 8, 3),
        faces_call(0, kVertexPool, model_faces(0), 10, 0),
        faces_call(1, kVertexPool, model_faces(0), 10, 0),
        depth_case(20),
        poly_special_call(case_face(0), 20, kFixGeomVertices, 1, 0),
        record_init_call(kFixGeomRecord),
        edge_split_case(),
        near_split_case(at_depth(0, -100, 0.5f), at_depth(-100, -100, 2), at_depth(100, -100, 2)),
        clip_case(on_screen(0, 100), on_screen(200, 50), on_screen(200, 150)),
    };
    for (uint32_t i = 0; i < 9; ++i) {
        nativetest::expect_hook_declines(hooks[i], calls[i], kCallReturn, nativetest::geom_areas(), std::to_string(i));
        // A hook that declines leaves the call's frame on the stack for the game's code. Here
        // nothing consumes it, so esp is put back by hand before the next call.
        R.esp = kCallEsp;
    }
    std::printf("checks %llu\n", static_cast<unsigned long long>(native::checks));
}

TEST(GeomModeOff, EveryHookDeclinesBeforeChangingAnything) {
    const testsupport::RunResult run = run_child("all_off", {{"SKARVEL_NATIVE", "0"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // With the natives off no check may be counted either. The newline in the text keeps a longer
    // number from matching.
    EXPECT_NE(run.output.find("checks 0\n"), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "native: ") + count_of(run.output, "native geom"), 0u) << run.output;
}

// ---- the material jump table ----

NATIVE_CHILD_CASE(permuted_table) {
    write_fixture();
    // Every word is the start of one of the game's cases, only in another order, and 0x49C669
    // stands in two places. The table is thus unusual but can still be followed.
    const uint32_t permuted[6] = {0x49C6D6, 0x49C6C0, 0x49C6AB, 0x49C687, 0x49C669, 0x49C669};
    write_jump_table(permuted);
    tg::st32(kMaterialOverride, kFixGeomOverride);
    // Entry 3 of the flag words, four bytes each, belongs to the material number given to the face
    // below.
    tg::st32(kMaterialFlags + 4 * 3, 0x09);
    Face f = triangle(0, 1, 2);
    f.material = 3;
    for (uint32_t mode : {0u, 1u, 4u}) {
        tg::st32(kMaterialMode, mode);
        call_at_esp(depth_case(2000, 0, f));
        std::printf("mode %u: %u\n", mode, ld16(case_face(0) + face::kRenderMaterial));
    }
    // The translated code would follow the table just as well, so the modes' results alone do not
    // show who did the work. A count of 0 shows that the native did.
    std::printf("runs %u\n", tg::ld32(geom_standin_runs(kRunsPolySetup)));
}

NATIVE_CHILD_CASE(foreign_word) {
    write_fixture();
    uint32_t table[6];
    std::memcpy(table, kGameMaterialTable, sizeof table);
    // One byte past the case at 0x49C6D6, so it is no case's start. One such word in the last
    // place is enough to turn the whole native away.
    table[5] = 0x49C6D7;
    write_jump_table(table);
    // Three calls show that the refusal is logged once while the translated code runs each time: 3
    // runs and 3 polygon records.
    for (int i = 0; i < 3; ++i) call_at_esp(depth_case(20));
    std::printf("runs %u records %u\n", tg::ld32(geom_standin_runs(kRunsPolySetup)), tg::ld32(kPolygonCount));
}

TEST(GeomJumpTable, APermutedTableIsFollowedAndAForeignWordLeavesPolySetupToTheGame) {
    const testsupport::RunResult permuted = run_child("permuted_table");
    ASSERT_EQ(permuted.exit_code, 0) << permuted.output;
    // Mode 0 now reaches case 4 (v as it is), mode 1 case 3, mode 4 case 0.
    for (const char* line : {"mode 0: 109\n", "mode 1: 141\n", "mode 4: 140\n", "runs 0\n"})
        EXPECT_NE(permuted.output.find(line), std::string::npos) << line << permuted.output;
    const testsupport::RunResult foreign = run_child("foreign_word");
    ASSERT_EQ(foreign.exit_code, 0) << foreign.output;
    EXPECT_EQ(count_of(foreign.output, "native geom: unexpected material jump table, 0x49c590 not native\n"), 1u)
        << foreign.output;
    EXPECT_NE(foreign.output.find("runs 3 records 3\n"), std::string::npos) << foreign.output;
}

// ---- SKARVEL_GEOM_TIME ----

uint64_t g_now_ms = 0;
uint64_t test_clock() { return g_now_ms; }

NATIVE_CHILD_CASE(geom_time) {
    // Set before the first transform, since that call reads the start time.
    native::set_geom_clock(&test_clock);
    write_fixture();
    const Frame f = fixture_frame();
    g_now_ms = 1000;
    run_frame(f, [](const Call& c) { call_at_esp(c); });  // the first transform starts the clock
    // 5999 - 1000 is 4999 ms, one short of the interval, so this call must not report.
    g_now_ms = 5999;
    call_at_esp(identity_transform({2, 4, 2}));
    rt::log("-- 5 s\n");
    // Exactly 5000 ms after the start the report is due. The call that triggers it is counted in
    // it: two transforms in the frame, one at 5999 and this one make 4.
    g_now_ms = 6000;
    call_at_esp(identity_transform({2, 4, 2}));
    rt::log("-- 10 s\n");
    // The counts start again after a report, so the second one holds this single transform and no
    // loops or clips.
    g_now_ms = 11000;
    call_at_esp(identity_transform({2, 4, 2}));
}

TEST(GeomTime, EveryFiveSecondsATransformReportsTheHooksTimes) {
    // The times are kept with the natives off too, and then the lines say "translated".
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        const testsupport::RunResult run = run_child("geom_time", {{"SKARVEL_GEOM_TIME", "1"}, {"SKARVEL_NATIVE", mode}});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string kind = std::string(mode) == "0" ? "translated" : "native";
        const size_t five = run.output.find("-- 5 s\n"), ten = run.output.find("-- 10 s\n");
        ASSERT_NE(ten, std::string::npos) << run.output;
        // The first report in the whole output is also the first one after the marker, so none
        // came early.
        EXPECT_EQ(run.output.find("geom time:"), run.output.find("geom time:", five)) << run.output;
        const std::string first = nativetest::lines_starting(run.output.substr(five, ten - five), "geom time:");
        const std::string second = nativetest::lines_starting(run.output.substr(ten), "geom time:");
        // Two frames' transforms and the two after the clock started, both models' loops,
        // and the screen clips of the clip path; poly setup's slot is never fed.
        const struct {
            const std::string* text;
            const char* label;
            int calls;
        } expected[] = {{&first, "transform 0x49b2c0", 4}, {&first, "faces 0x49b7f0", 2}, {&first, "poly setup 0x49c590", 0},
                        {&first, "faces 0x49c110", 2},     {&first, "clip 0x497080", -1}, {&second, "transform 0x49b2c0", 1},
                        {&second, "faces 0x49b7f0", 0},    {&second, "clip 0x497080", 0}};
        for (const auto& e : expected) {
            const std::string head = "geom time: " + std::string(e.label) + " " + kind + ": ";
            const size_t at = e.text->find(head);
            ASSERT_NE(at, std::string::npos) << head << *e.text;
            unsigned long long calls = 0, ms = 0;
            ASSERT_EQ(std::sscanf(e.text->c_str() + at + head.size(), "%llu calls, %llu ms per 5 s", &calls, &ms), 2);
            // A negative count in the table means that the exact number is not fixed, only that it
            // is above zero.
            if (e.calls >= 0) EXPECT_EQ(calls, static_cast<unsigned long long>(e.calls)) << e.label;
            else EXPECT_GT(calls, 0u) << e.label;
        }
        // A report has one line for each of its five slots, even for a slot with no calls.
        EXPECT_EQ(count_of(first, "geom time:"), 5u) << first;
        EXPECT_EQ(count_of(second, "geom time:"), 5u) << second;
    }
}

// ---- check-mode diagnostics ----

NATIVE_CHILD_CASE(misaligned) {
    write_fixture();
    Call c = identity_transform({2, 4, 2});
    // The first argument is the matrix address; two bytes more take it off its four-byte boundary.
    c.args[0] += 2;
    call_at_esp(c);
    // The face count is 0, so the loop has no face to take from the shifted vertex block, yet the
    // address must still be logged.
    call_at_esp(faces_call(1, kVertexPool + 1, model_faces(kCaseSlot), 0, 0));
}

TEST(GeomCheckMode, MisalignedMatrixAndVertexBlocksAreLogged) {
    const testsupport::RunResult run = run_child("misaligned", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    char matrix[64], verts[64];
    std::snprintf(matrix, sizeof matrix, "native geom: MISALIGNED matrix 0x%08x\n", model_matrix(kCaseSlot) + 2);
    std::snprintf(verts, sizeof verts, "native geom: MISALIGNED verts 0x%08x\n", kVertexPool + 1);
    EXPECT_NE(run.output.find(matrix), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(verts), std::string::npos) << run.output;
}

}  // namespace
