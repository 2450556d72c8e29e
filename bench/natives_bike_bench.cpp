// The bike natives against the test game's translated bodies, in one run.
//  - The AI target choice over 24 bikes, the ground points, both lean steps and the
//    drive: the hook alone against the translated body alone, each on the game's frame
//    (their callees the same for both: plain ones, or natives in mode 1). Goal: the
//    native at least 3x faster.
//  - The bike step with native sub-steps (the hooked entry, mode 1) against the
//    translated step with every hook off (translated sub-steps): reported.
//  - Check mode: what one check of the bike step costs (its own check; the sub-steps run
//    natively inside it): reported.
// Mode 1 allocates nothing per call: the native benchmarks count host allocations and
// whether the guest heap moved.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "native/bike_common.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_bike_cases.h"

namespace {

using namespace gamedata;
using namespace natives_bike;

constexpr uint32_t kTargetBikes = 24;

// The fixture with 24 bikes on the ring, all steps of the game's kind mix.
void prepare() {
    bench::test_game_machine();
    Seeded rng(1);
    write_bike_fixture(rng);
    for (uint32_t i = 0; i < kTargetBikes; ++i) place_bike(i, 100.0 + 3.0 * i, 10.0f + static_cast<float>(i % 7), i % 4);
    tg::st32(bike_sim::kBikeCount, kTargetBikes);
}

struct Case {
    Function function;
    uint32_t bike;
};
using Make = Case (*)();

// Bike 5 faster than bike 6 just ahead in its slot, the other slots taken nearby: the
// whole choice runs, to the game's free-slot function and the speed change.
Case pick_target_case() {
    for (uint32_t i = 1; i < kTargetBikes; ++i) tg::st32(record(i) + bike_sim::kMeasured, 36);
    tg::st32(record(5) + bike_sim::kMeasured, 200);
    for (uint32_t i : {6u, 7u, 8u}) tg::st32(record(i) + bike_sim::kTrackPos, tg::ld32(record(5) + bike_sim::kTrackPos) + 1);
    tg::st32(record(6) + bike_sim::kSlot, tg::ld32(record(5) + bike_sim::kSlot));
    return {kPickTarget, record(5)};
}
Case points_case() {
    tg::st32(record(5) + bike_sim::kNotSteered, 1);
    return {kGroundPoints, record(5)};
}
Case first_lean_case() { return {kFirstLean, record(5)}; }
Case main_lean_case() {
    natives_math::put_f(record(6) + bike_sim::kTurnAngle, 0.25f);  // kind 2: the turned front point
    return {kMainLean, record(6)};
}
Case drive_case() { return {kDrive, record(6)}; }
Case step_case() { return {kBikeStep, record(6)}; }

using Hook = uint32_t (*)();
constexpr Hook kHooks[kFunctionCount] = {&native_hot_466a80, &native_hot_469c60, &native_hot_46b120, &native_hot_46cd20,
                                         &native_hot_461aa0, &native_hot_46bf80, &native_hot_467930};
Hook g_hook = nullptr;
void run_hook() {
    if (!g_hook()) std::abort();  // a case the native declines measures nothing
}

// Every call starts from the case's state: the deciding record (the one the functions
// write; the callees' log and seed may run on). BM_Reset measures that copy alone, the
// part of every figure below that is not the function.
uint8_t g_saved[race::kBikeRecordBytes];
uint32_t g_record = 0;
void save(uint32_t bike) {
    g_record = bike;
    std::memcpy(g_saved, M + bike, sizeof g_saved);
}
void reset() { std::memcpy(M + g_record, g_saved, sizeof g_saved); }

void BM_Reset(benchmark::State& state) {
    prepare();
    save(record(5));
    for (auto _ : state) {
        reset();
        benchmark::ClobberMemory();
    }
}

// The process runs in mode 1: the hook alone on the game's frame, as the translated
// body is measured.
void BM_Native(benchmark::State& state, Make make) {
    prepare();
    const Case c = make();
    save(c.bike);
    const uint32_t runs = tg::ld32(bike_fix::runs_word(c.function));
    g_hook = kHooks[c.function];
    auto call = [&] {
        reset();
        call_as_game(c.function, c.bike, 1.0f, &run_hook);
    };
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    bench::count_allocations(state, call);
    if (tg::ld32(bike_fix::runs_word(c.function)) != runs) state.SkipWithError("the native declined");
}

void BM_Translated(benchmark::State& state, Make make) {
    prepare();
    const Case c = make();
    save(c.bike);
    const RecompFn body = rt::guest_fallback(kFunctionVas[c.function]);
    for (auto _ : state) {
        reset();
        call_as_game(c.function, c.bike, 1.0f, body);
        benchmark::ClobberMemory();
    }
}

// The bike step through its hooked entry: every sub-step native (mode 1), or with every
// hook off the translated step and translated sub-steps.
void BM_Step(benchmark::State& state, bool native) {
    prepare();
    const Case c = step_case();
    save(c.bike);
    uint8_t off[256];
    std::memcpy(off, native_off, sizeof off);
    if (!native) std::memset(native_off, 1, sizeof off);
    auto call = [&] {
        reset();
        call_as_game(c.function, c.bike, 1.0f);
    };
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    if (native) bench::count_allocations(state, call);
    std::memcpy(native_off, off, sizeof off);
}

// One check of the bike step: its regions (the game's data, the seed), the native step
// through the hooked entry, the translated step, the comparison.
native::bike::WideCheck g_check{"bike step 0x46bf80", nullptr, {}, {}, {}};
void hooked_step() { call_indirect(bike_fn::kBikeStepVa); }
void checked_step() {
    native::bike::wide_check(g_check, R.ecx, bike_fix::kSeed, hooked_step, [](native::Snapshot&, const native::Snapshot&) {});
}

void BM_CheckedStep(benchmark::State& state) {
    prepare();
    const Case c = step_case();
    save(c.bike);
    g_check.translated = rt::guest_fallback(bike_fn::kBikeStepVa);
    for (auto _ : state) {
        reset();
        call_as_game(c.function, c.bike, 1.0f, &checked_step);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Reset);
#define PAIR(name, make)                         \
    BENCHMARK_CAPTURE(BM_Native, name, make);    \
    BENCHMARK_CAPTURE(BM_Translated, name, make);

PAIR(pick_target_24, pick_target_case)
PAIR(ground_points, points_case)
PAIR(first_lean, first_lean_case)
PAIR(main_lean, main_lean_case)
PAIR(drive, drive_case)
BENCHMARK_CAPTURE(BM_Step, native_sub_steps, true);
BENCHMARK_CAPTURE(BM_Step, translated_sub_steps, false);
BENCHMARK(BM_CheckedStep)->Unit(benchmark::kMillisecond);

}  // namespace
