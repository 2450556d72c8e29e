// Scenario "natives-math": writes the fixture, then calls each hooked maths, scene-matrix
// and track-sector function the way the game does (the edge cases first, then 10,000
// seeded cases per function; "seed=N" after the word picks the seed), folds what each
// call leaves into one hash and logs
//   natives: math: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// The hash is the same in every native mode. Exit 0; 3 when a call left esp wrong.
#include <cstring>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_math_cases.h"

namespace tg {
namespace {

// 0x401D00
void natives_math() {
    const uint32_t seed = scenario_seed(kNativesMathScenario + 0x10);
    std::memset(M + gamedata::kTestArea, 0, gamedata::kTestAreaEnd - gamedata::kTestArea);
    uint32_t calls = 0, wrong_esp = 0, hash = 2166136261u;
    natives_math::scenario_calls(seed, natives_math::kSeededCasesPerFunction, [&](const natives_math::Call& c) {
        const uint32_t esp = R.esp;
        natives_math::call_as_game(c);
        if (R.esp != esp) ++wrong_esp;
        hash = natives_math::fold_outputs(hash, c, esp);
        R.esp = esp;
        ++calls;
    });
    uint32_t runs = 0;
    for (uint32_t f = 0; f < natives_math::kFunctionCount; ++f) runs += ld32(gamedata::math_standin_runs(f));
    finish_natives_scenario("math", calls, runs, hash, wrong_esp);
}

}  // namespace

const RecompFunction natives_math_scenario_functions[] = {{kNativesMathScenario, 0, &natives_math}};
const uint32_t natives_math_scenario_function_count = 1;

}  // namespace tg
