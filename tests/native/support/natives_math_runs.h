// Running the maths cases two ways from one state, for the native tests: through the
// module's hooked entry (the native in mode 1) and through the translated body alone.
#pragma once

#include <string>

#include "runtime/dispatch.h"

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_math_cases.h"

namespace nativetest {

// The guest stretches a maths call may touch: the stack below the call, the vectors and
// matrices, the step counter, and per function its arrays or nodes.
inline Areas areas_of(const natives_math::Call& c) {
    using namespace gamedata;
    Areas areas = {{kCallEsp - 0x100, 0x120}, {kFixMath, kFixMathBytes}, {kStepCounter, 4}};
    if (c.function == natives_math::kAngleBlend) {
        for (uint32_t a : {kFixBlendA, kFixBlendB, kFixBlendOut}) areas.push_back({a, kFixBlendBytes});
    }
    if (c.function == natives_math::kNodeMatrices) areas.push_back({kFixNodes, c.out_bytes > 0x2000 ? c.out_bytes : 0x2000});
    return areas;
}

inline uint32_t math_runs(natives_math::Function f) { return tg::ld32(gamedata::math_standin_runs(f)); }

inline TwoRuns run_both(const natives_math::Call& c) {
    return run_both_from(
        areas_of(c), natives_math::kFunctionVas[c.function],
        [&](RecompFn body) { natives_math::call_as_game(c, natives_math::kCallReturn, body); },
        [&] { return math_runs(c.function); });
}

}  // namespace nativetest
