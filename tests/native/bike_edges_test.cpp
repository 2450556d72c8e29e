// The bike natives on hand-computed cases: each through the hooked entry and the
// translated body from one state (both must agree) and against values worked out by
// hand, chosen so that a wrong association, rounding point or operand order shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_bike_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_bike_cases.h"

namespace {

using namespace gamedata;
using namespace natives_bike;
using natives_math::put_f;


constexpr uint16_t kC0 = 0x100, kC3 = 0x4000;

class BikeEdges : public nativetest::BikeGuest {
protected:
    void SetUp() override {
        BikeGuest::SetUp();
        Seeded rng(3);
        write_bike_fixture(rng);
    }
    // Both runs from the state now; the translated one's stays. Answers eax.
    uint32_t run(Function f, uint32_t bike, float time = 1.0f) {
        const nativetest::TwoRuns runs = nativetest::run_bike_both(f, bike, time);
        EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated, nativetest::bike_scratch_defined(f)), "")
            << kLabels[f];
        return R.eax;
    }
};

uint32_t u32(uint32_t va) { return tg::ld32(va); }
float f32(uint32_t va) { return get_f(va); }

// First lean: R[11925] = f(-100 + d * 5.184) with d the frame time limited to [3, 5] by
// its bit pattern.
TEST_F(BikeEdges, FirstLeanLimitsTheFrameTime) {
    const struct {
        float frame, expected;
    } cases[] = {{2.5f, -84.447998046875f}, {3.0f, -84.447998046875f}, {-1.0f, -84.447998046875f},
                 {4.0f, -79.26399993896484f}, {5.0f, -74.08000183105469f}, {9.0f, -74.08000183105469f}};
    const uint32_t r = record(1);
    for (const auto& c : cases) {
        put_f(bike_sim::kFrameTime, c.frame);
        put_f(r + 11925, -100.0f);
        run(kFirstLean, r);
        EXPECT_EQ(f32(r + 11925), c.expected) << c.frame;
    }
}

// First lean of w = 1 + (0.125 - 0) = 1.125 against e = 0: the turn 1.125 (C0), K =
// 1.125 / 4 = 0.28125, v = 0.28125 - 1.125 = -0.84375; the response v * factor is
// clamped to [-0.6, 0.6], eax the clamped pattern below.
TEST_F(BikeEdges, FirstLeanClampsTheResponse) {
    const struct {
        double factor;
        float expected;
        bool below;
    } cases[] = {{-10.0, 0.6f, false}, {10.0, -0.6f, true}, {0.5, -0.421875f, false}};
    const uint32_t r = record(4);  // kind 0
    for (const auto& c : cases) {
        put_f(r + 11833, 1.0f);
        put_f(r + 11941, 0.0f);
        put_f(r + 11937, 0.0f);
        natives_math::put_d(bike_fix::kBalance, 0.125);
        natives_math::put_d(bike_fix::kResponse, c.factor);
        const uint32_t eax = run(kFirstLean, r);
        EXPECT_EQ(f32(r + 11937), 0.28125f);
        EXPECT_EQ(f32(r + 11917), c.expected) << c.factor;
        if (c.below) {
            EXPECT_EQ(eax, 0xBF19999Au);
        }
    }
}

// The main lean of kind word 0 declines with the turn angle's dword at 1 or more.
TEST_F(BikeEdges, MainLeanDeclinesOnKindWordZeroWithATurnAngle) {
    const uint32_t r = record(1);  // kind 1: kind word 0
    for (const uint32_t turn : {1u, 0x3F800000u}) {
        tg::st32(r + bike_sim::kTurnAngle, turn);
        nativetest::expect_hook_declines(&native_hot_469c60, natives_math::Call{natives_math::kMatApply, r, {}, 0, 0, 0},
                                         kCallReturn, nativetest::bike_areas(), "turn " + std::to_string(turn));
        R.esp = bike_sim::kEntryEsp;
    }
    tg::st32(r + bike_sim::kTurnAngle, 0);
    run(kMainLean, r);
    EXPECT_EQ(R.esp, end_esp(kMainLean));
}

// The drive with no bike moving, with a negative speed, and looking 9 sectors on from
// sector 494 of 500: the steering target is sector 3's reference point.
TEST_F(BikeEdges, DriveStandStillNegativeSpeedAndTheRingsWrap) {
    const uint32_t r = record(2);  // kind word 7
    float at[3];
    std::memcpy(at, M + r + bike_sim::kPosition, 12);
    tg::st32(bike_sim::kStandStill, 1);
    run(kDrive, r);
    EXPECT_EQ(u32(r + bike_sim::kSpeed), 0u);
    EXPECT_EQ(u32(r + bike_sim::kSpeedTarget), 0u);
    EXPECT_EQ(std::memcmp(at, M + r + bike_sim::kPosition, 12), 0);
    tg::st32(bike_sim::kStandStill, 0);

    place_bike(2, 40, -1.0f, 2);
    put_f(r + bike_sim::kTimer, 5.0f);
    run(kDrive, r);
    EXPECT_EQ(u32(r + bike_sim::kSpeedTarget), 0u);

    place_bike(2, 494, 10.0f, 2);
    run(kDrive, r);
    const uint32_t sector3 = natives_math::sector_va(kFixRing500, 3);
    EXPECT_EQ(std::memcmp(M + bike_sim::kEntryEsp - 156, M + sector3, 12), 0);
}

// Pick target on bike 1 (slot 0, position 100, 55.6 per second) with bikes 2 and 3 in
// slot 0 at 105, equally far: bike 2, the lower index, is the target. Slower than bike
// 1, it sends bike 1 to the free slot 1; bike 3 (faster) would leave the slot alone.
TEST_F(BikeEdges, PickTargetTakesTheLowerIndexOfEqualDistances) {
    for (const bool slow_first : {true, false}) {
        tg::st32(bike_sim::kBikeCount, 4);
        const uint32_t slot[] = {0, 0, 0, 0}, position[] = {300, 100, 105, 105};
        const uint32_t measured[] = {0, 200, slow_first ? 36u : 500u, slow_first ? 500u : 36u};
        for (uint32_t i = 0; i < 4; ++i) {
            tg::st32(record(i) + bike_sim::kSlot, slot[i]);
            tg::st32(record(i) + bike_sim::kTrackPos, position[i]);
            tg::st32(record(i) + bike_sim::kMeasured, measured[i]);
        }
        run(kPickTarget, record(1));
        EXPECT_EQ(u32(record(1) + bike_sim::kSlot), slow_first ? 1u : 0u) << slow_first;
    }
}

// The slot offset of a bike in slot 1 follows 240: from 239 by a step of 5 it stops at
// 240 exactly (flags clear); at 240 nothing is written and C3 is set; from 230 by
// 1.0666... it moves to f(231.0666...) with C0.
TEST_F(BikeEdges, FollowerStopsExactlyAtItsSlot) {
    const struct {
        float from, slot_step, to;
        uint16_t flags;
    } cases[] = {{239.0f, 4.6875f, 240.0f, 0},
                 {240.0f, 1.0f, 240.0f, kC3},
                 {230.0f, 1.0f, static_cast<float>(230.0f + 1.0666666666666667), kC0},
                 {250.0f, 4.6875f, 245.0f, 0}};
    const uint32_t r = record(1);
    for (const auto& c : cases) {
        tg::st32(bike_sim::kBikeCount, 3);
        tg::st32(r + bike_sim::kSlot, 1);
        tg::st32(record(2) + bike_sim::kSlot, 0);
        tg::st32(record(2) + bike_sim::kTrackPos, u32(r + bike_sim::kTrackPos));
        tg::st32(r + bike_sim::kOnGround, 1);
        put_f(r + bike_sim::kSlotOffset, c.from);
        run(kPickTarget, r, c.slot_step);
        EXPECT_EQ(f32(r + bike_sim::kSlotOffset), c.to) << c.from;
        EXPECT_EQ(F.sw & (kC0 | kC3 | 0x400), c.flags) << c.from;
    }
}

// AI speed with no measured change: D = f(change / 2) limited to [-50, 40] by its bit
// pattern; the game's increment T(3 D / 100) passes the hook unchanged on bike 0 and the
// working value is never below 0.
TEST_F(BikeEdges, AiSpeedLimitsTheChangeAndTheWorkingValue) {
    const struct {
        float change, stored;
        int32_t working;
    } cases[] = {{100.0f, 40.0f, 1},   {80.0f, 40.0f, 1},    {-120.0f, -50.0f, 0}, {-100.0f, -50.0f, 0},
                 {-100.00001f, -50.0f, 0}, {-80.0f, -40.0f, 0}, {0.0f, 0.0f, 0}};
    const uint32_t r = record(0);
    for (const auto& c : cases) {
        tg::st32(r + bike_sim::kControl8, 0);
        std::memcpy(M + r + bike_sim::kSecondPoint, M + r + bike_sim::kRear, 12);
        tg::st32(r + bike_sim::kWorking, 0);
        put_f(r + bike_sim::kSpeedChange, c.change);
        run(kAiSpeed, r);
        EXPECT_EQ(f32(r + bike_sim::kSpeedChange), c.stored) << c.change;
        EXPECT_EQ(static_cast<int32_t>(u32(r + bike_sim::kWorking)), c.working) << c.change;
    }
}

// The engine value: the kind's scale times a gear ratio of 1 (the working value 90 is
// above the top speed), at least 800: 799 becomes 800 with C0, 800 stays with C3.
TEST_F(BikeEdges, AiSpeedEngineValueIsAtLeast800) {
    const struct {
        float scale;
        uint32_t engine;
        uint16_t flags;
    } cases[] = {{799.0f, 800, kC0}, {800.0f, 800, kC3}, {801.0f, 801, 0}, {0.0f, 800, kC0}};
    const uint32_t r = record(0);
    for (const auto& c : cases) {
        put_f(0x5092EC, c.scale);
        tg::st32(r + bike_sim::kControl8, 1);
        tg::st32(r + bike_sim::kControl4, 0);
        std::memcpy(M + r + bike_sim::kSecondPoint, M + r + bike_sim::kRear, 12);
        put_f(r + bike_sim::kRear, f32(r + bike_sim::kSecondPoint) + 96.0f);
        const uint32_t eax = run(kAiSpeed, r);
        EXPECT_EQ(u32(r + bike_sim::kEngine), c.engine) << c.scale;
        EXPECT_EQ(F.sw & (kC0 | kC3 | 0x400), c.flags) << c.scale;
        EXPECT_EQ(eax & 0x4500, c.flags) << c.scale;
    }
}

// A hit reported by the game moves the bike to the reported point, halves its speed and
// speed target, sets the timer to 200 and bit 0 of the step flags.
TEST_F(BikeEdges, BikeStepHitMovesToThePoint) {
    const uint32_t r = record(3);
    tg::st32(bike_fix::kHit, 1);
    ring_point(bike_fix::kHitPoint, 60, 0, 0.5f);
    put_f(r + bike_sim::kSpeed, 12.0f);
    run(kBikeStep, r);
    EXPECT_EQ(u32(r + 11692) & 1, 1u);
    EXPECT_EQ(u32(r + bike_sim::kTrackPos + 4), 1u);  // the hit's second output
    EXPECT_EQ(R.esp, end_esp(kBikeStep));
    tg::st32(bike_fix::kHit, 0);
    run(kBikeStep, r);
    EXPECT_EQ(u32(r + 11692) & 1, 0u);
}

// With ground points off they are left as they were.
TEST_F(BikeEdges, GroundPointsOffLeaveThem) {
    const uint32_t r = record(5);
    tg::st32(r + bike_sim::kNotSteered, 1);
    for (uint32_t i = 0; i < 12; ++i) put_f(r + bike_sim::kGroundPoints + 4 * i, 7.0f);
    tg::st32(bike_sim::kGroundPointsOn, 0);
    run(kGroundPoints, r);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(f32(r + bike_sim::kGroundPoints + 4 * i), 7.0f);
    tg::st32(bike_sim::kGroundPointsOn, 1);
    run(kGroundPoints, r);
    EXPECT_NE(f32(r + bike_sim::kGroundPoints + 4), 7.0f);
}

}  // namespace
