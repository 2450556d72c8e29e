// Scenario "natives-2d": writes the fixture, then calls each hooked 2D function the way
// the game does (the edge cases first, then 1,000 seeded cases per function; "seed=N"
// after the word picks the seed), folds what each call leaves into one hash and logs
//   natives: 2d: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// The hash is the same in every native mode. Exit 0; 3 when a call left esp wrong.
#include <cstdlib>
#include <cstring>

#include "runtime/log.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_2d_cases.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

// 0x401C00
void natives_2d() {
    const uint32_t seed = scenario_seed(kNatives2dScenario + 0x10);
    std::memset(M + gamedata::kTestArea, 0, gamedata::kTestAreaEnd - gamedata::kTestArea);
    uint32_t calls = 0, wrong_esp = 0, hash = 2166136261u;
    natives2d::scenario_calls(seed, natives2d::kSeededCasesPerFunction, [&](const natives2d::Call& c) {
        const uint32_t esp = R.esp;
        natives2d::call_as_game(c);
        if (R.esp != esp) ++wrong_esp;
        R.esp = esp;
        hash = natives2d::fold_outputs(hash, c.function);
        ++calls;
    });
    uint32_t runs = 0;
    for (uint32_t s = 0; s < gamedata::kStandinCount; ++s) runs += ld32(gamedata::standin_runs(gamedata::Standin(s)));
    finish_natives_scenario("2d", calls, runs, hash, wrong_esp);
}

}  // namespace

void finish_natives_scenario(const char* kind, uint32_t calls, uint32_t runs, uint32_t hash, uint32_t wrong_esp) {
    rt::log("natives: %s: %u calls, %u stand-in runs, %llu checks, %llu mismatches, result %08x\n", kind, calls, runs,
            static_cast<unsigned long long>(native::checks), static_cast<unsigned long long>(native::mismatches),
            hash);
    if (wrong_esp != 0) rt::log("natives: %s: %u calls left esp wrong\n", kind, wrong_esp);
    R.eax = wrong_esp == 0 ? 0 : 3;
    ret();
}

uint32_t scenario_seed(uint32_t return_va) {
    call_import(testgame::slot_of("KERNEL32", "GetCommandLineA"), return_va);
    const char* line = reinterpret_cast<const char*>(M + R.eax);
    const char* at = std::strstr(line, " seed=");
    return at ? static_cast<uint32_t>(std::strtoul(at + 6, nullptr, 10)) : 1;
}

const RecompFunction natives_2d_scenario_functions[] = {{kNatives2dScenario, 0, &natives_2d}};
const uint32_t natives_2d_scenario_function_count = 1;

}  // namespace tg
