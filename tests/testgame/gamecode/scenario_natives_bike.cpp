// Scenario "natives-bike": 8 bikes on the 500-sector ring, 120 simulation steps of each
// through the game's bike step 0x46BF80 (its sub-steps through their hooked entries), the
// records and the random seed folded into one hash, logged as
//   natives: bike: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// The hash is the same in every native mode. Exit 0; 1 when a bike stood still, 3 when a
// step left esp wrong.
#include <cstring>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_bike_cases.h"

namespace tg {
namespace {

constexpr uint32_t kSteps = 120;

// 0x414000
void natives_bike() {
    using namespace natives_bike;
    const uint32_t esp = R.esp;
    std::memset(M + gamedata::kTestArea, 0, gamedata::kTestAreaEnd - gamedata::kTestArea);
    Seeded rng(1);
    natives_bike::write_bike_fixture(rng);
    float start[kBikes][3];
    for (uint32_t i = 0; i < kBikes; ++i) std::memcpy(start[i], M + record(i) + gamedata::bike_sim::kPosition, 12);
    uint32_t calls = 0, wrong_esp = 0;
    for (uint32_t step = 0; step < kSteps; ++step) {
        for (uint32_t i = 0; i < kBikes; ++i) {
            call_as_game(kBikeStep, record(i), 1.0f);
            if (R.esp != end_esp(kBikeStep)) ++wrong_esp;
            ++calls;
        }
    }
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < kBikes * gamedata::race::kBikeRecordBytes; ++i) hash = (hash ^ M[record(0) + i]) * 16777619u;
    hash = natives2d::fold(hash, ld32(gamedata::bike_fix::kSeed));
    bool stood_still = false;
    for (uint32_t i = 0; i < kBikes; ++i) stood_still |= std::memcmp(start[i], M + record(i) + gamedata::bike_sim::kPosition, 12) == 0;
    uint32_t runs = 0;
    for (uint32_t f = 0; f < kFunctionCount; ++f) runs += ld32(gamedata::bike_fix::runs_word(f));
    R.esp = esp;
    finish_natives_scenario("bike", calls, runs, hash, wrong_esp);
    if (stood_still && R.eax == 0) R.eax = 1;
}

}  // namespace

const RecompFunction natives_bike_scenario_functions[] = {{kNativesBikeScenario, 0, &natives_bike}};
const uint32_t natives_bike_scenario_function_count = 1;

}  // namespace tg
