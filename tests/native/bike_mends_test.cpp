// Inputs on which the game's code would never finish or would trap: an empty or negative
// ring, a wrap period that is not positive and finite, record angles that are not finite
// or beyond 2^20, angles from the game that never wrap, and a roll of -2^31 taken
// remainder -1. The hooks decline before they write anything, or end within their
// bound; the translated bodies would hang on these, so the hooks get them alone. Just
// inside each bound the natives still agree with the translated bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_bike_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_bike_cases.h"

namespace {

using namespace gamedata;
using namespace natives_bike;
using natives_math::put_d;
using natives_math::put_f;
using nativetest::count_of;

using Hook = uint32_t (*)();
constexpr Hook kHooks[kFunctionCount] = {&native_hot_466a80, &native_hot_469c60, &native_hot_46b120, &native_hot_46cd20,
                                         &native_hot_461aa0, &native_hot_46bf80, &native_hot_467930};
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Enters the call as the game makes it.
void enter(Function f, uint32_t bike, float time = 1.0f) {
    R.esp = end_esp(f);
    if (kTakesTime[f]) tg::push(bits_of(time));
    tg::push(kCallReturn);
    R.ecx = bike;
}
// ... and runs the hook alone.
uint32_t hook_alone(Function f, uint32_t bike, float time = 1.0f) {
    enter(f, bike, time);
    return kHooks[f]();
}

void expect_declines(Function f, uint32_t bike, const std::string& what) {
    enter(f, bike);
    const nativetest::GuestState before = nativetest::capture(nativetest::bike_areas());
    EXPECT_EQ(kHooks[f](), 0u) << kLabels[f] << ": " << what;
    EXPECT_EQ(nativetest::differences(before, nativetest::capture(nativetest::bike_areas())), "") << what;
}

class BikeMends : public nativetest::BikeGuest {
protected:
    void SetUp() override {
        BikeGuest::SetUp();
        Seeded rng(21);
        write_bike_fixture(rng);
    }
    void agree(Function f, uint32_t bike, const std::string& what) {
        const nativetest::TwoRuns runs = nativetest::run_bike_both(f, bike, 1.0f);
        EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated, nativetest::bike_scratch_defined(f)), "") << what;
        EXPECT_EQ(runs.hooked_standin_runs, 0u) << what;
    }
};

// The drive's sector ahead needs a ring of one sector or more.
TEST_F(BikeMends, DriveDeclinesOnARingOfNoSectors) {
    for (const int32_t n : {0, -3, std::numeric_limits<int32_t>::min()}) {
        tg::st32(kRunningTrackCount, static_cast<uint32_t>(n));
        expect_declines(kDrive, record(2), "ring " + std::to_string(n));
    }
}

// Pick target on an empty or negative ring: no bike is in any window, so a bike in slot
// 2 lowers its slot and the call ends (esp E + 8).
TEST_F(BikeMends, PickTargetOnAnEmptyRingFindsNoBikeInAWindow) {
    for (const int32_t n : {0, -5, std::numeric_limits<int32_t>::min()}) {
        tg::st32(kRunningTrackCount, static_cast<uint32_t>(n));
        const uint32_t r = record(2);
        tg::st32(r + bike_sim::kSlot, 2);
        EXPECT_EQ(hook_alone(kPickTarget, r), 1u);
        EXPECT_EQ(tg::ld32(r + bike_sim::kSlot), 1u) << n;
        EXPECT_EQ(R.esp, end_esp(kPickTarget)) << n;
    }
    // A position near the top of the 32-bit range on a ring of 3, whose window ends wrap
    // past 2^31: the game's loops would take 2^29 rounds, the remainders none.
    tg::st32(kRunningTrackCount, 3);
    tg::st32(record(2) + bike_sim::kTrackPos, 0x7FFFFFFAu);
    EXPECT_EQ(hook_alone(kPickTarget, record(2)), 1u);
    EXPECT_EQ(R.esp, end_esp(kPickTarget));
}

// The first lean's record angles: finite and within 2^20, else left to the game's code.
TEST_F(BikeMends, FirstLeanDeclinesOnAnglesThatNeverWrap) {
    const uint32_t r = record(1);
    for (const uint32_t field : {11833u, 11937u, 11941u}) {
        for (const float bad : {kNan, -kInf, kInf, 1048577.0f, -2097152.0f}) {
            put_f(r + field, bad);
            expect_declines(kFirstLean, r, std::to_string(field) + " = " + std::to_string(bad));
        }
        put_f(r + field, field == 11937u ? -1048576.0f : 1048576.0f);
        agree(kFirstLean, r, "field " + std::to_string(field) + " at 2^20");
        put_f(r + field, 0.5f);
    }
}

// The main lean's and the drive's wraps need a period H that is positive and finite.
TEST_F(BikeMends, WrapsDeclineOnAPeriodThatIsNotPositiveAndFinite) {
    for (const double h : {0.0, -6.0, static_cast<double>(kInf), static_cast<double>(kNan)}) {
        put_d(bike_sim::kH, h);
        expect_declines(kMainLean, record(2), "H " + std::to_string(h));
        expect_declines(kDrive, record(2), "H " + std::to_string(h));
    }
}

// The game's angle answers 1e30 (its short-matrix value): the main lean's and the drive's
// wraps of it stop after their bound, the line once a run.
NATIVE_CHILD_CASE(bike_huge_angle) {
    Seeded rng(23);
    write_bike_fixture(rng);
    put_f(0x4D1E5C, 1e30f);
    put_f(0x4D1E60, 1e30f);
    put_d(0x4D1E50, 1e30);  // every matrix is short
    for (int i = 0; i < 3; ++i) {
        for (const Function f : {kMainLean, kDrive}) {
            EXPECT_EQ(hook_alone(f, record(2)), 1u);
            EXPECT_EQ(R.esp, end_esp(f));
        }
    }
    std::printf("done\n");
}

TEST(BikeMendsChild, HugeAnglesEndTheWrapsWithOneLine) {
    const testsupport::RunResult run = nativetest::run_child("bike_huge_angle");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("done\n"), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "native: angle wrap stopped (bike 0x0058762a)\n"), 1u) << run.output;
}

// The bike step's roll of -2^31 taken remainder n = trunc(0.75 * (-37.5 / 25)) = -1
// traps in the 32-bit division; the remainder is 0 and the bike lands at the height.
TEST_F(BikeMends, RollOfMinusTwoToThe31RemainderMinusOne) {
    const uint32_t r = record(2);  // kind word 7
    place_bike(2, 60, -37.5f, 2);
    put_f(r + bike_sim::kTimer, 5.0f);
    tg::st32(r + 11708, 1);
    put_f(r + bike_sim::kPosition + 4, -100.0f);  // below the ground
    tg::st32(r + bike_sim::kTrackPos, 60);
    tg::st32(bike_fix::kClearAhead, 0);
    tg::st32(bike_fix::kRandFixed, 1);
    tg::st32(bike_fix::kRandValue, 0x80000000u);
    const uint32_t rolls = tg::ld32(bike_fix::kLogCount);
    agree(kBikeStep, r, "roll -2^31");
    uint32_t rand_calls = 0;
    for (uint32_t n = rolls; n < tg::ld32(bike_fix::kLogCount); ++n) {
        const uint32_t rec = bike_fix::log_record(n);
        rand_calls += tg::ld32(rec) == bike_fn::kRandVa && tg::ld32(rec + 4) == 0x46C23D;
    }
    EXPECT_EQ(rand_calls, 1u);
    EXPECT_EQ(R.esp, end_esp(kBikeStep));
}

}  // namespace
