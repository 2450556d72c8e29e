// The bike natives in check mode, in child processes (the mode is read once per
// process): seeded states give no mismatch and each native's first count line; planted
// differences give their exact lines, one only in a field the bike step copies gives
// none; the AI speed's carry advances once a call as in mode 1; and a look frame that
// pops short is logged by the main lean, five lines at most, which still ends at E + 4.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/game_hooks.h"
#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_bike_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_bike_cases.h"

namespace {

using namespace gamedata;
using namespace natives_bike;
using nativetest::count_of;
using nativetest::run_child;

uint64_t frozen() { return 5000; }

NATIVE_CHILD_CASE(bike_check_agrees) {
    game::clock_ms = nativetest::seconds_apart;
    for (uint32_t f = 0; f < kFunctionCount; ++f) {
        Seeded rng(200 + f);
        write_bike_fixture(rng);
        for (uint32_t i = 0; i < 300; ++i) {
            const Case c = seeded_case(rng);
            const nativetest::TwoRuns runs = nativetest::run_bike_both(static_cast<Function>(f), c.bike, c.time);
            EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated, nativetest::bike_scratch_defined(static_cast<Function>(f))), "")
                << kLabels[f] << " case " << i;
        }
    }
    std::printf("checks %llu mismatches %llu\n", static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
}

TEST(BikeCheckMode, SeededStatesGiveNoMismatch) {
    const testsupport::RunResult run = run_child("bike_check_agrees", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("mismatches 0\n"), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 0u) << run.output;
    EXPECT_EQ(count_of(run.output, "native: angle wrap stopped"), 0u) << run.output;
    for (const char* line : {"native: bike lean 0x466a80 checked 1 times (mismatches so far: 0)\n",
                             "native: bike lean 0x469c60 checked 1 times, 0 with a mismatch\n",
                             "native: bike drive 0x46b120 checked 1 times, 0 with a mismatch\n",
                             "native: pick target 0x46cd20 checked 1 times (mismatches so far: 0)\n",
                             "native: bike points 0x461aa0 checked 1 times, 0 with a mismatch\n",
                             "native: bike step 0x46bf80 checked 1 times, 0 with a mismatch\n",
                             "native: ai speed 0x467930 checked 1 times (mismatches so far: 0)\n"}) {
        EXPECT_EQ(count_of(run.output, line), 1u) << line << run.output;
    }
}

// Bike 1 faster than bike 2 ahead of it in slot 0, slots 0 to 2 all taken within 12
// sectors and the game's free-slot function finding none: its speed drops by more than
// 100/9 and its AI state word becomes 2.
void faster_than_its_target() {
    tg::st32(bike_sim::kBikeCount, 5);
    const struct {
        uint32_t slot, position, measured;
    } bikes[] = {{0, 300, 0}, {0, 100, 200}, {0, 105, 36}, {1, 100, 36}, {2, 98, 36}};
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t r = record(i);
        tg::st32(r + bike_sim::kSlot, bikes[i].slot);
        tg::st32(r + bike_sim::kTrackPos, bikes[i].position);
        tg::st32(r + bike_sim::kMeasured, bikes[i].measured);
    }
    natives_math::put_f(record(1) + bike_sim::kSpeed, 50.0f);
    tg::st32(record(1) + bike_sim::kAiState, 0);
    tg::st32(bike_fix::kFreeSlot, 0xFFFFFFFFu);
}

NATIVE_CHILD_CASE(bike_planted) {
    game::clock_ms = nativetest::seconds_apart;
    Seeded rng(5);
    write_bike_fixture(rng);
    const uint32_t kind = std::stoul(std::getenv("BIKE_PLANT"));
    const uint32_t va = kind == kPlantLeaveState ? bike_fn::kPickTargetVa
                        : kind == kPlantLeanBit  ? bike_fn::kFirstLeanVa
                                                 : bike_fn::kBikeStepVa;
    const Function f = kind == kPlantLeaveState ? kPickTarget : kind == kPlantLeanBit ? kFirstLean : kBikeStep;
    if (kind == kPlantLeaveState) faster_than_its_target();
    tg::st32(kPlantFunction, va);
    tg::st32(kPlantKind, kind);
    call_as_game(f, record(1), 1.0f);
}

TEST(BikeCheckMode, PlantedDifferencesGiveTheirLines) {
    const auto run_plant = [](uint32_t kind) {
        return run_child("bike_planted", {{"SKARVEL_NATIVE", "check"}, {"BIKE_PLANT", std::to_string(kind)}});
    };
    testsupport::RunResult run = run_plant(kPlantLeaveState);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(nativetest::lines_starting(run.output, "native: MISMATCH"),
              "native: MISMATCH pick target 0x46cd20 mem 0x005871e9: native 0x00000002 translated 0x00000000 (check 1)\n");

    run = run_plant(kPlantLeanBit);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string lean = nativetest::lines_starting(run.output, "native: MISMATCH");
    unsigned native_bits = 0, translated_bits = 0;
    ASSERT_EQ(std::sscanf(lean.c_str(), "native: MISMATCH bike lean 0x466a80 mem 0x005872b2: native 0x%x translated 0x%x (check 1)\n",
                          &native_bits, &translated_bits),
              2)
        << lean;
    EXPECT_EQ(native_bits ^ translated_bits, 1u) << lean;
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 1u) << run.output;

    run = run_plant(kPlantStepField);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "native: MISMATCH bike step 0x46bf80 mem "), 1u) << run.output;
    const size_t mismatch = run.output.find("native: MISMATCH bike step 0x46bf80");
    EXPECT_NE(run.output.find("native: (bike step mismatch: bike 0x00584421)\n", mismatch), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("native: bike step 0x46bf80 checked 1 times, 1 with a mismatch\n"), std::string::npos)
        << run.output;

    run = run_plant(kPlantWorkingField);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "MISMATCH"), 0u) << run.output;
    EXPECT_EQ(count_of(run.output, "mismatch: bike"), 0u) << run.output;
}

// The AI speed of bike 1 twice under one clock (its carry kept), and of bike 0 with a
// negative increment (the hook leaves it, so the working value is 0 and the native in
// check mode sets C3 where the translated run set C0): the values each call leaves.
NATIVE_CHILD_CASE(bike_ai_speed_carry) {
    game::clock_ms = frozen;
    Seeded rng(9);
    write_bike_fixture(rng);
    for (uint32_t bike : {1u, 1u, 0u}) {
        const uint32_t r = record(bike);
        tg::st32(r + bike_sim::kControl8, 0);
        natives_math::put_f(r + bike_sim::kSpeedChange, bike == 0 ? -30.0f : 7.3f);
        tg::st32(r + bike_sim::kWorking, 90);
        call_as_game(kAiSpeed, r, 0);
        std::printf("bike %u: working %d engine %d gear %u change %08x sw %04x\n", bike,
                    static_cast<int32_t>(tg::ld32(r + bike_sim::kWorking)), static_cast<int32_t>(tg::ld32(r + bike_sim::kEngine)),
                    tg::ld32(r + 124), tg::ld32(r + bike_sim::kSpeedChange), F.sw);
    }
}

TEST(BikeCheckMode, AiSpeedCarryAdvancesOnceACallAsInModeOne) {
    const testsupport::RunResult native_run = run_child("bike_ai_speed_carry");
    const testsupport::RunResult checked = run_child("bike_ai_speed_carry", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(native_run.exit_code, 0) << native_run.output;
    ASSERT_EQ(checked.exit_code, 0) << checked.output;
    const std::string lines = nativetest::lines_starting(native_run.output, "bike ");
    EXPECT_EQ(count_of(lines, "bike "), 3u) << native_run.output;
    EXPECT_EQ(nativetest::lines_starting(checked.output, "bike "), lines);
    EXPECT_EQ(count_of(checked.output, "MISMATCH"), 0u) << checked.output;
    EXPECT_NE(lines.find("bike 0: working 0 "), std::string::npos) << lines;
}

// The main lean of a bike of non-zero kind word and a positive turn angle makes two
// look-frame calls; the look frame's translated body (its native off) pops 4 bytes short.
NATIVE_CHILD_CASE(bike_short_look_frame) {
    Seeded rng(11);
    write_bike_fixture(rng);
    const uint32_t r = record(2);  // kind 2: kind word 7
    natives_math::put_f(r + bike_sim::kTurnAngle, 0.25f);
    tg::st32(kPlantFunction, kLookFrameVa);
    tg::st32(kPlantKind, kPlantShortPop);
    for (int i = 0; i < 4; ++i) {
        call_as_game(kMainLean, r, 0);
        std::printf("esp %08x\n", R.esp);
    }
}

TEST(BikeCheckMode, ShortPoppingLookFrameIsLoggedFiveTimesAtMost) {
    const testsupport::RunResult run = run_child("bike_short_look_frame", {{"SKARVEL_NATIVE_OFF", "native_hot_46bdc0"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string lines = nativetest::lines_starting(run.output, "native: guest call returning");
    EXPECT_EQ(lines.rfind("native: guest call returning to 0x00469e17 left esp 0x002feed4 (expected 0x002feed8)\n", 0), 0u)
        << lines;
    EXPECT_EQ(count_of(lines, "native: guest call"), 5u) << lines;
    EXPECT_EQ(count_of(run.output, "esp 002ff004\n"), 4u) << run.output;
}

}  // namespace
