// Running the bike cases two ways from one state, for the native tests: through the
// module's hooked entry (the native in mode 1) and through the translated body alone.
#pragma once

#include "game/game_hooks.h"
#include "native/mode.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_bike_cases.h"

namespace nativetest {

// What a bike function may touch and the tests compare: every bike record, the step
// counter, and the plain callees' answers, seed and, `with_log`, log (the stand-ins' run
// counters, which only the translated bodies raise, left out). Check mode calls the
// plain callees in both runs, so their log is not what mode 1 leaves.
inline Areas bike_areas(bool with_log = true) {
    using namespace gamedata;
    const uint32_t runs_end = bike_fix::runs_word(natives_bike::kFunctionCount);
    return {{race::bike_record(0), natives_bike::kBikes * race::kBikeRecordBytes},
            {kStepCounter, 4},
            {bike_fix::kAnswers, bike_fix::kRuns - bike_fix::kAnswers},
            {runs_end, (with_log ? bike_fix::kEnd : bike_fix::kLogCount) - runs_end}};
}

// The enhancements' AI speed keeps a carry per bike for 500 ms; a clock that moves a
// second a call drops it, so a hooked and a translated run from one state get the same
// answer.
inline uint64_t seconds_apart() {
    static uint64_t now = 0;
    return now += 1000;
}

// The native tests' guest with that clock.
class BikeGuest : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        clock_ = game::clock_ms;
        game::clock_ms = seconds_apart;
    }
    void TearDown() override { game::clock_ms = clock_; }

private:
    uint64_t (*clock_)() = nullptr;
};

inline uint32_t bike_runs(natives_bike::Function f) { return tg::ld32(gamedata::bike_fix::runs_word(f)); }

// eax, ecx and edx take part where the function defines them: the ground points leave
// them to their last sector search, the main lean to its own steps.
inline bool bike_scratch_defined(natives_bike::Function f) {
    return f != natives_bike::kGroundPoints && f != natives_bike::kMainLean;
}

inline TwoRuns run_bike_both(natives_bike::Function f, uint32_t bike, float time) {
    return run_both_from(
        bike_areas(native::mode() != 2), natives_bike::kFunctionVas[f],
        [&](RecompFn body) { natives_bike::call_as_game(f, bike, time, body); }, [&] { return bike_runs(f); });
}

}  // namespace nativetest
