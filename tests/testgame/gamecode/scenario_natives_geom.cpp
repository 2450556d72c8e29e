// Scenario "natives-geom": frames as the game draws them (the pool, buckets and counts
// reset, then per model the transform and both face loops), first the edge cases, then
// 200 seeded frames ("seed=N" after the word picks the seed); folds the registers after
// every call and the geometry after every frame into one hash and logs
//   natives: geom: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// The hash is the same in every native mode. Exit 0; 3 when a call left esp wrong.
#include <cstring>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_geom_cases.h"

namespace tg {
namespace {

using namespace geomcases;

constexpr uint32_t kSeededFrames = 200;

// 0x402400
void natives_geom() {
    const uint32_t seed = scenario_seed(kNativesGeomScenario + 0x10);
    std::memset(M + kTestArea, 0, kTestAreaEnd - kTestArea);
    uint32_t calls = 0, wrong_esp = 0, hash = 2166136261u;
    auto visit = [&](const Call& c) {
        const uint32_t esp = R.esp;
        call_as_game(c);
        if (R.esp != esp) ++wrong_esp;
        hash = fold_registers(hash, c.va);
        R.esp = esp;
        ++calls;
    };
    write_fixture();
    edge_cases(visit);
    hash = fold_frame(hash, Frame{});
    const Frame scene = fixture_frame();
    run_frame(scene, visit);
    hash = fold_frame(hash, scene);
    Seeded rng(seed);
    for (uint32_t i = 0; i < kSeededFrames; ++i) {
        const Frame f = seeded_frame(rng, i);
        run_frame(f, visit);
        hash = fold_frame(hash, f);
    }
    uint32_t runs = 0;
    for (uint32_t s = 0; s < kGeomStandinCount; ++s) runs += ld32(geom_standin_runs(GeomStandin(s)));
    finish_natives_scenario("geom", calls, runs, hash, wrong_esp);
}

}  // namespace

const RecompFunction natives_geom_scenario_functions[] = {{kNativesGeomScenario, 0, &natives_geom}};
const uint32_t natives_geom_scenario_function_count = 1;

}  // namespace tg
