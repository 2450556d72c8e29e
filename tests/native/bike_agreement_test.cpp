// The bike natives in mode 1 against the translated bodies from one state: 10,000 seeded
// bike states per function leave the same registers, x87 state and bytes (the records,
// the callees' seed and the log of every plain callee's frame, registers and order), and
// every native ends with esp at E + 4 or E + 8 whatever its callees leave.
#include <gtest/gtest.h>

#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_bike_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_bike_cases.h"

namespace {

using namespace gamedata;
using namespace natives_bike;

class BikeAgreement : public nativetest::BikeGuest {};

// The one state of the seeded cases a native leaves to the game's code: the main lean of
// a bike of kind word 0 with its turn angle's dword at 1 or more.
uint32_t declined(Function f, uint32_t bike) {
    const uint32_t kind = tg::ld32(bike + bike_sim::kKind);
    return f == kMainLean && tg::ld32(kKindWord + kKindBytes * kind) == 0 &&
           static_cast<int32_t>(tg::ld32(bike + bike_sim::kTurnAngle)) >= 1;
}

constexpr uint32_t kCasesPerFunction = 10000;

TEST_F(BikeAgreement, SeededStatesLeaveWhatTheTranslatedBodiesLeave) {
    for (uint32_t f = 0; f < kFunctionCount; ++f) {
        const Function fn = static_cast<Function>(f);
        Seeded rng(100 + f);
        write_bike_fixture(rng);
        uint32_t failures = 0, callee_calls = 0;
        for (uint32_t i = 0; i < kCasesPerFunction && failures < 5; ++i) {
            const Case c = seeded_case(rng);
            const uint32_t logged = tg::ld32(bike_fix::kLogCount);
            const uint32_t declines = declined(fn, c.bike);
            const nativetest::TwoRuns runs = nativetest::run_bike_both(fn, c.bike, c.time);
            callee_calls += tg::ld32(bike_fix::kLogCount) - logged;
            const std::string diff = nativetest::differences(runs.hooked, runs.translated, nativetest::bike_scratch_defined(fn));
            EXPECT_EQ(diff, "") << kLabels[f] << " case " << i;
            EXPECT_EQ(runs.hooked_standin_runs, declines) << kLabels[f];
            failures += !diff.empty();
        }
        // The cases reach the plain callees, where the function has any of its own.
        if (fn == kFirstLean || fn == kDrive || fn == kBikeStep) {
            EXPECT_GT(callee_calls, kCasesPerFunction / 4) << kLabels[f];
        }
    }
}

// Each plain callee that pops 4 bytes too few: the callers' own frames go on, and every
// native (and translated body) ends at E + 4 or E + 8.
TEST_F(BikeAgreement, EspEndsAtTheCallersFrameWhateverCalleesLeave) {
    Seeded rng(7);
    write_bike_fixture(rng);
    for (const bike_fn::Plain& p : bike_fn::kPlain) {
        if (p.arg_bytes == 0) continue;
        tg::st32(kPlantFunction, p.va);
        tg::st32(kPlantKind, kPlantShortPop);
        for (uint32_t f = 0; f < kFunctionCount; ++f) {
            const Function fn = static_cast<Function>(f);
            const Case c = seeded_case(rng);
            call_as_game(fn, c.bike, c.time);
            EXPECT_EQ(R.esp, end_esp(fn)) << kLabels[f] << " with 0x" << std::hex << p.va << " popping short";
        }
    }
    tg::st32(kPlantFunction, 0);
}

}  // namespace
