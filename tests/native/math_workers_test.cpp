// The workers the later bike, AI and scene natives call directly: each gives what its
// hook gives on the same input, reads the game's own constant where the hook reads
// another, and touches nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "native/math_workers.h"
#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_math_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_math_cases.h"

namespace {

using namespace gamedata;
using namespace natives_math;
using nativetest::kCallEsp;

// Each test gets its fixture from a fresh generator with seed 13, so the seeded data are the same
// in whatever order the tests run.
class MathWorkers : public nativetest::NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        Seeded rng(13);
        natives_math::write_fixture(rng);
    }
    static std::vector<uint8_t> bytes(uint32_t va, uint32_t size) { return {M + va, M + va + size}; }
};

// euler takes its table scale from 0x4D0300: twice the hook's scale on an angle is the
// hook's matrix of twice the angle (both products exact).
TEST_F(MathWorkers, EulerIsTheRotationMatrixWithTheGamesScale) {
    const float angles[3] = {0.3f, -1.25f, 2.5f};
    put_v(kAngles, angles[0], angles[1], angles[2]);
    // Doubling a float changes only its exponent, so (2 * angle) * kScale is the same product as
    // angle * (2 * kScale). The hook gets the doubled angles here; the worker gets the plain ones
    // and the doubled scale.
    put_v(kPoint, 2 * angles[0], 2 * angles[1], 2 * angles[2]);
    call_as_game(rotation_call(kMatrixOut, kPoint));
    const std::vector<uint8_t> doubled = bytes(kMatrixOut, 48);
    put_d(kEulerScale, 2 * kScale);
    // Taken after the hook's call, which changes the registers itself. The worker must leave both
    // states byte for byte as they are here.
    const GuestRegs regs = R;
    const GuestFpu fpu = F;
    native::euler(kAngles, kVectorOut);
    EXPECT_EQ(bytes(kVectorOut, 48), doubled);
    EXPECT_EQ(std::memcmp(&R, &regs, sizeof R), 0);
    EXPECT_EQ(std::memcmp(&F, &fpu, sizeof F), 0);
    put_d(kEulerScale, kScale);
    call_as_game(rotation_call(kMatrixOut, kAngles));
    native::euler(kAngles, kVectorOut);
    EXPECT_EQ(bytes(kVectorOut, 48), bytes(kMatrixOut, 48));
}

TEST_F(MathWorkers, AngleCoreGivesTheHooksAngleStatusWordAndEax) {
    Seeded rng(2);
    for (int i = 0; i < 50; ++i) {
        fill_matrix(kMatrixA, rng, i % 2 ? 1e-3f : 20, false);
        R.eax = rng.next();
        // The masked index takes the x87 stack top through all eight positions, so the result is
        // read from F.st[F.top] and not from a fixed slot.
        F.top = static_cast<uint32_t>(i) & 7;
        // The worker gets copies of the status word and eax and runs first, so the hook then
        // starts from the same untouched R and F. With the order reversed, the worker would start
        // from what the hook left.
        uint16_t sw = F.sw;
        uint32_t eax = R.eax;
        const double angle = native::angle_core(kMatrixA, sw, eax);
        call_as_game(angle_call(kMatrixA));
        EXPECT_EQ(std::memcmp(&F.st[F.top], &angle, 8), 0) << i;
        EXPECT_EQ(F.sw, sw) << i;
        EXPECT_EQ(R.eax, eax) << i;
        R.esp = kCallEsp;
    }
}

TEST_F(MathWorkers, RotTranslateAtUsesTheSceneScale) {
    put_v(kAngles, 0.7f, 1.9f, -3.1f);
    put_v(kTranslation, 4, 5, 6);
    put_d(kSceneScale, 1500.0);
    call_as_game(rot_translate_call(kMatrixOut, kAngles, kTranslation));
    native::rot_translate_at(kVectorOut, kAngles, kTranslation);
    EXPECT_EQ(bytes(kVectorOut, 48), bytes(kMatrixOut, 48));
    // The hook is not called again: kMatrixOut still holds the matrix made at 1500. If the
    // worker's output now differs from it, the worker does read its scale from kSceneScale.
    put_d(kSceneScale, kScale);
    native::rot_translate_at(kVectorOut, kAngles, kTranslation);
    EXPECT_NE(bytes(kVectorOut, 48), bytes(kMatrixOut, 48));
}

TEST_F(MathWorkers, SectorPointCoreAndSegPlaneGiveTheHooksPointsFlagsAndSteps) {
    put_v(kPoint, 35, 7, -0.25f);
    call_as_game(sector_point_call(kTrack8, kMatrixOut, 2, kPoint));
    const uint16_t hook_sw = F.sw;
    const uint32_t steps = tg::ld32(kStepCounter);
    // Starting from 1000 shows that the worker writes the counter itself: had it left the counter
    // alone, the hook's value would not be there.
    tg::st32(kStepCounter, 1000);
    uint16_t sw = 0;
    EXPECT_TRUE(native::sector_point_core(kTrack8, 2, kPoint, kVectorOut, sw));
    EXPECT_EQ(bytes(kVectorOut, 12), bytes(kMatrixOut, 12));
    EXPECT_EQ(get_f(kVectorOut + 4), 2.5f);  // below the selector: y = 2 + 0.5
    // 0x4500 is the x87 condition bits C0 (0x100), C2 (0x400) and C3 (0x4000), which hold the
    // outcome of a compare; the other status bits may differ.
    EXPECT_EQ(sw & 0x4500, hook_sw & 0x4500);
    EXPECT_EQ(tg::ld32(kStepCounter), steps);
    EXPECT_FALSE(native::sector_point_core(kTrackEmpty, 2, kPoint, kVectorOut, sw));

    const float a[3] = {1, 2, 3}, b[3] = {1, -8, 3};
    // The plane is y = 1. From a to b, y falls from 2 to -8, so the denominator is -10 and the
    // crossing lies at t = (1 - 2) / -10 = 0.1, where y = 2 - 1 = 1.
    set_plane(kPlane, 0, 1, 0, -1);
    R.esp = kCallEsp;
    call_as_game(seg_plane_call(kPlane, kMatrixOut, a, b));
    sw = 0;
    native::seg_plane(kPlane, {1, 2, 3}, {1, -8, 3}, kVectorOut, sw);
    EXPECT_EQ(bytes(kVectorOut, 12), bytes(kMatrixOut, 12));
    EXPECT_EQ(get_f(kVectorOut + 4), 1.0f);
    EXPECT_EQ(sw, 0x100);  // the denominator -10 lies below E2
}

TEST_F(MathWorkers, SectorHeightIsTheChosenSurfaceUnderThePoint) {
    tg::st32(kRunningTrackBase, kFixRing8);
    tg::st32(kRunningTrackCount, 8);
    set_plane(sector_va(kFixRing8, 4) + sector::kSurfaceAbove, 0, 0, 1, -5);  // ny = 0
    const struct {
        int32_t sector;
        float z;
        double height;
        uint16_t flags;
        uint32_t steps;
    } cases[] = {
        {2, 1, 4, 0, 1},          // above the selector: y = 2 + 2
        {2, 0, 4, 0x4000, 1},     // on it
        {2, -1, 2.5, 0x100, 1},   // below: y = 2 + 0.5
        {4, 1, 0, 0, 1},          // a plane without ny: Zs
    };
    for (const auto& c : cases) {
        const uint32_t steps = tg::ld32(kStepCounter);
        // 0x0200 is a bit that no case expects to change, so the check also shows that the worker
        // merges its compare flags into the word and does not overwrite it.
        uint16_t sw = 0x0200;
        EXPECT_EQ(native::sector_height(c.sector, {35, 100, c.z}, sw), c.height) << c.sector << " " << c.z;
        EXPECT_EQ(sw, 0x0200 | c.flags);
        EXPECT_EQ(tg::ld32(kStepCounter), steps + c.steps);
    }
    // With no sectors the height is the value at kSideThreshold, and neither flags nor step
    // counter change. 0.75 is exact in a float, so the compare as double is exact too.
    tg::st32(kRunningTrackCount, 0);
    const uint32_t steps = tg::ld32(kStepCounter);
    uint16_t sw = 0x0200;
    put_f(kSideThreshold, 0.75f);
    EXPECT_EQ(native::sector_height(2, {35, 100, 1}, sw), 0.75);
    EXPECT_EQ(sw, 0x0200);
    EXPECT_EQ(tg::ld32(kStepCounter), steps);
}

// With lo <= hi the window is lo up to but not including hi: of 2 to 6 it holds 4 but not 6. With
// lo > hi it wraps at n: for 8, 5, 10 it holds 9 and 4 but not 6, and neither 10 nor -1, which are
// no indices at all.
TEST(MathWindowRule, HoldsTheIndicesOfItsWindow) {
    const struct {
        int32_t x, lo, hi, n;
        bool inside;
    } cases[] = {
        {4, 2, 6, 10, true}, {6, 2, 6, 10, false}, {1, 2, 6, 10, false}, {9, 8, 5, 10, true},
        {4, 8, 5, 10, true}, {6, 8, 5, 10, false}, {10, 8, 5, 10, false}, {-1, 8, 5, 10, false},
    };
    for (const auto& c : cases) EXPECT_EQ(native::window_holds(c.x, c.lo, c.hi, c.n), c.inside) << c.x << " " << c.lo;
}

}  // namespace
