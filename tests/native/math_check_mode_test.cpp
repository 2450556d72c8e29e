// The maths natives in check mode and with every hook off, in child processes (the mode
// is read once per process): the state a check leaves is the translated body's, which
// saw the state from before the native ran; the count lines come in both forms and at
// their cadence; planted differences give their exact lines and an outside write none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_math_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_math_cases.h"

namespace {

using namespace gamedata;
using namespace natives_math;
using nativetest::count_of;
using nativetest::kCallEsp;
using nativetest::run_child;

// Makes each scenario call twice, through the hooked entry and straight through the translated
// body, and compares the two end states. The totals go to stdout because the counters live in this
// child process.
NATIVE_CHILD_CASE(math_check_agrees) {
    uint32_t calls = 0;
    scenario_calls(3, 40, [&](const Call& c) {
        // Asks for a hash of the kFixMath bytes as the translated body finds them on entry. The
        // stored hash is cleared for each call, so one left by the call before cannot pass for a
        // new one.
        tg::st32(kEntryHashStart, kFixMath);
        tg::st32(kEntryHashSize, kFixMathBytes);
        tg::st32(kEntryHash, 0);
        const uint32_t before = nativetest::entry_hash_of(kFixMath, kFixMathBytes);
        const nativetest::TwoRuns runs = nativetest::run_both(c);
        EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << kLabels[c.function] << " call " << calls;
        // In check mode the hooked entry has to run the translated body itself, exactly once; in
        // mode 1 the same count is 0.
        EXPECT_EQ(runs.hooked_standin_runs, 1u) << kLabels[c.function];
        // Equal hashes mean that nothing the native wrote to this area was still there when the
        // translated body began.
        EXPECT_EQ(tg::ld32(kEntryHash), before) << kLabels[c.function] << " call " << calls;
        ++calls;
    });
    // The parent test reads this line back with sscanf, so its wording and the order of the
    // numbers must match the format there.
    std::printf("calls %u checks %llu mismatches %llu\n", calls, static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
}

TEST(MathNativesCheckMode, LeaveTheTranslatedStateWhichStartedFromTheStateBeforeTheNative) {
    const testsupport::RunResult run = run_child("math_check_agrees", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    unsigned calls = 0;
    // Starting mismatches at 1 means that only a value really read from the output can meet the
    // expectation of 0.
    unsigned long long checks = 0, mismatches = 1;
    const size_t at = run.output.find("calls ");
    ASSERT_NE(at, std::string::npos) << run.output;
    ASSERT_EQ(std::sscanf(run.output.c_str() + at, "calls %u checks %llu mismatches %llu", &calls, &checks, &mismatches), 3);
    // One check per call: a hook that declined an input would leave this total short.
    EXPECT_EQ(checks, calls);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 0u) << run.output;
    for (const char* label : kLabels) {
        if (std::string(label).rfind("sector search", 0) == 0) {
            EXPECT_EQ(count_of(run.output, "native: sector search"), 0u) << run.output;  // it keeps no count
            continue;
        }
        // These labels use the form that counts the checks with a mismatch. The prefix is "angle
        // 0x" and not "angle", because "angle blend 0x45b4e0" belongs to the other form.
        const bool paired = std::string(label).rfind("angle 0x", 0) == 0 || std::string(label).rfind("matrix multiply", 0) == 0 ||
                            std::string(label).rfind("sector point", 0) == 0 || std::string(label).rfind("segment", 0) == 0;
        const std::string line = std::string("native: ") + label +
                                 (paired ? " checked 1 times, 0 with a mismatch\n" : " checked 1 times (mismatches so far: 0)\n");
        EXPECT_EQ(count_of(run.output, line), 1u) << line << run.output;
    }
}

// Angle blend and gear ratio also log on their 100th and 1000th check; the others on
// the first and every 20000th only.
NATIVE_CHILD_CASE(math_cadence) {
    Seeded rng(4);
    natives_math::write_fixture(rng);
    // Plain finite values: entry 5, for example, is 2 in A and 2.5 in B.
    for (uint32_t i = 0; i < 12; ++i) {
        put_f(kMatrixA + 4 * i, static_cast<float>(i) - 3);
        put_f(kMatrixB + 4 * i, 0.5f * static_cast<float>(i));
    }
    tg::st32(kFixBlendA, 2);
    tg::st32(kFixBlendB, 2);
    // 1000 rounds reach the 100th and 1000th check of the blend and the gear ratio, and stay far
    // below 20000, so mat apply logs its first check only.
    for (uint32_t i = 0; i < 1000; ++i) {
        R.esp = kCallEsp;
        // The last argument, 28, is the size of a result with two triples: a 4-byte count and 2 *
        // 12 bytes.
        call_as_game(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.25f, 28));
        set_drive(i % 4, static_cast<float>(i % 30));
        call_as_game(gear_call(kGearOut));
        put_v(kPoint, 1, 2, static_cast<float>(i));
        call_as_game(mat_apply_call(kVectorOut, kPoint, kMatrixA));
    }
    // A planted difference shows in the second form's count of checks with a mismatch.
    tg::st32(kPlantFunction, kMatrixMultiplyVa);
    tg::st32(kPlantKind, kPlantOutputBit);
    // The second call shows that a further mismatch does not bring a count line of its own; only
    // the first check does.
    for (uint32_t i = 0; i < 2; ++i) call_as_game(multiply_call(kMatrixOut, kMatrixA, kMatrixB));
}

TEST(MathNativesCheckMode, CountLinesComeInTheirFormsAndCadence) {
    const testsupport::RunResult run = run_child("math_cadence", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string lines = nativetest::lines_starting(run.output, "native: ");
    for (const char* label : {"angle blend 0x45b4e0", "gear ratio 0x48e180"}) {
        for (unsigned n : {1u, 100u, 1000u}) {
            const std::string line = std::string("native: ") + label + " checked " + std::to_string(n) +
                                     " times (mismatches so far: 0)\n";
            EXPECT_EQ(count_of(lines, line), 1u) << line << lines;
        }
    }
    // The text stops before the number, so it matches a count line at any cadence; a single match
    // rules out lines at 100 and 1000.
    EXPECT_EQ(count_of(lines, "native: mat apply 0x410010 checked "), 1u) << lines;
    // The line for check 1 already says "1 with a mismatch", so the comparison is counted before
    // the line is written.
    EXPECT_EQ(count_of(lines, "native: matrix multiply 0x403a80 checked 1 times, 1 with a mismatch\n"), 1u) << lines;
    EXPECT_EQ(count_of(lines, "native: matrix multiply 0x403a80 checked "), 1u) << lines;
}

NATIVE_CHILD_CASE(math_all_off) {
    uint32_t calls = 0;
    scenario_calls(3, 20, [&](const Call& c) {
        const nativetest::Areas areas = nativetest::areas_of(c);
        const nativetest::GuestState before = nativetest::capture(areas);
        using Hook = uint32_t (*)();
        // Indexed by c.function, so the order must be that of kLabels. A list that is too short
        // still compiles and leaves null pointers at its end.
        static constexpr Hook kHooks[kFunctionCount] = {
            &native_hot_410010, &native_hot_40fd40, &native_hot_403a80, &native_hot_46bdc0, &native_hot_490220,
            &native_hot_45b4e0, &native_hot_48e180, &native_hot_4039c0, &native_hot_403a20, &native_hot_403710,
            &native_hot_403740, &native_hot_464190, &native_sector_search, &native_hot_40c960, &native_hot_4b0f60,
            &native_hot_40d3b0, &native_hot_46c970};
        nativetest::expect_hook_declines(kHooks[c.function], c, kCallReturn, areas, kLabels[c.function]);
        // The hook was tried on its own above; the state from before that goes back, so the full
        // call below starts clean.
        nativetest::put_back(before);
        // The run counter adds up over the whole process, so only the difference across this one
        // call counts.
        const uint32_t runs = nativetest::math_runs(c.function);
        call_as_game(c);
        EXPECT_EQ(nativetest::math_runs(c.function) - runs, 1u) << kLabels[c.function];
        ++calls;
    });
    std::printf("calls %u checks %llu\n", calls, static_cast<unsigned long long>(native::checks));
}

TEST(MathNativesModeOff, EveryHookDeclinesBeforeChangingAnything) {
    const testsupport::RunResult run = run_child("math_all_off", {{"SKARVEL_NATIVE", "0"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The newline belongs to the match: it makes 0 the whole number printed.
    EXPECT_NE(run.output.find(" checks 0\n"), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "native: "), 0u) << run.output;
}

// The identity matrix, point (1, 2, 3) and out at 0x00800000, with the translated mat
// apply one ulp up; then an extra push in the angle; then a write outside the regions.
NATIVE_CHILD_CASE(math_planted) {
    Seeded rng(7);
    natives_math::write_fixture(rng);
    // Entries 0, 4 and 8 are the diagonal and 9 to 11 the translation, so mat apply returns the
    // point itself: x is 1.0, or 0x3f800000, and the planted bit makes it 0x3f800001.
    for (uint32_t i = 0; i < 12; ++i) put_f(kMatrixA + 4 * i, i == 0 || i == 4 || i == 8 ? 1.0f : 0.0f);
    put_v(kPoint, 1, 2, 3);
    const struct {
        uint32_t va;
        Plant kind;
        Call call;
    } cases[] = {
        {kMatApplyVa, kPlantOutputBit, mat_apply_call(0x00800000, kPoint, kMatrixA)},  // check 1
        {kAngleVa, kPlantExtraPush, angle_call(kMatrixA)},                             // check 2
        {kSectorSearchVa, kPlantOutsideWrite, search_call(kTrack8, 0, kPoint, 0)},     // check 3: not seen
        {kNodeMatricesVa, kPlantScratch, node_call(node_at(0), 1)},                    // check 4: not compared
    };
    const float zero[3] = {0, 0, 0};
    set_node(node_at(0), 0, 0, 0, zero, zero);
    // The search gets a point of its own, since kPoint has to stay (1, 2, 3) for mat apply. From
    // sector 0 the walk to x = 25 ends in sector 1.
    put_v(kPoint2, 25, 0, 0);
    for (const auto& c : cases) {
        tg::st32(kPlantFunction, c.va);
        tg::st32(kPlantKind, c.kind);
        // Each case starts from an empty push count: the angle's one push takes top from 0 to 7,
        // and the planted extra push takes it to 6.
        F.top = 0;
        R.esp = kCallEsp;
        Call call = c.call;
        if (c.va == kSectorSearchVa) call.args[1] = kPoint2;
        call_as_game(call);
    }
    std::printf("checks %llu outside word %u\n", static_cast<unsigned long long>(native::checks),
                tg::ld32(kPlantOutsideWord));
}

TEST(MathNativesCheckMode, PlantedDifferencesGiveTheirLinesAndUnseenOnesNone) {
    const testsupport::RunResult run = run_child("math_planted", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string lines = nativetest::lines_starting(run.output, "native: MISMATCH");
    // The angle's extra push also moves ST(0): native 0.0, translated 1.0.
    EXPECT_EQ(lines,
              "native: MISMATCH mat apply 0x410010 ecx: native 0x3f800000 translated 0x3f800001 (check 1)\n"
              "native: MISMATCH mat apply 0x410010 mem 0x00800000: native 0x3f800000 translated 0x3f800001 (check 1)\n"
              "native: MISMATCH angle 0x490220 fpu top: native 0x00000007 translated 0x00000006 (check 2)\n"
              "native: MISMATCH angle 0x490220 st0: native 0x00000000 translated 0x00000000 (check 2)\n");
    // The two cases without a line were still checked, which makes 4 in all, and the outside word
    // shows that the planted write did happen. Without this, a plant that never took effect would
    // look the same as one that went unseen.
    EXPECT_NE(run.output.find("checks 4 outside word 1\n"), std::string::npos) << run.output;
}

}  // namespace
