// The maths, scene-matrix and track-sector natives against the test game's translated
// bodies, in one run.
//  - Loops: angle blend of 32 triples, node matrices of a 64-node tree, a sector search
//    walking 20 sectors of the 500-sector ring, nearest types with h = 20: the hook
//    alone against the translated body alone, each on the game's frame. Goal: the
//    native at least 3x faster.
//  - Small functions, 1,000,000 calls each through the hooked entry (what the game
//    calls), native on against native off (the entry then runs the translated body):
//    reported; not slower.
//  - Check mode: what a checked call costs over the translated body alone.
// Mode 1 allocates nothing per call: the native benchmarks count host allocations and
// whether the guest heap moved.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "native/check.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_math_cases.h"


namespace {

using namespace gamedata;
using namespace natives_math;

using bench::kCallEsp;

void prepare() {
    bench::test_game_machine();
    Seeded rng(1);
    natives_math::write_fixture(rng);
    R.esp = kCallEsp;
}

// ---- the cases ----

Call blend32() {
    Seeded rng(3);
    tg::st32(kFixBlendA, 32);
    tg::st32(kFixBlendB, 32);
    for (uint32_t i = 0; i < 96; ++i) {
        put_f(kFixBlendA + 4 + 4 * i, static_cast<float>(rng.below(6283)) / 1000.0f);
        put_f(kFixBlendB + 4 + 4 * i, static_cast<float>(rng.below(6283)) / 1000.0f);
    }
    return blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.37f, 4 + 12 * 32);
}

// A model's tree: angles within a turn, pivots within 50 (no denormals or overflow).
Call node64() {
    Seeded rng(5);
    write_tree(64, rng);
    for (uint32_t i = 0; i < 64; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            put_f(node_at(i) + node::kAngles + 4 * k, static_cast<float>(rng.between(-3141, 3141)) / 1000.0f);
            put_f(node_at(i) + node::kPivot + 4 * k, static_cast<float>(rng.between(-5000, 5000)) / 100.0f);
        }
    }
    return node_call(node_at(0), 64);
}

Call search20() {
    ring_point(kPoint, 270.5, kRingRadius, 1);
    return search_call(kTrack500, 250, kPoint, kDistanceOut);
}

Call nearest20() {
    tg::st32(kTrack500 + track_object::kCurrent, 250);
    return nearest_call(kTrack500, kTypesOut, 20);
}

Call mat_apply_case() {
    for (uint32_t i = 0; i < 12; ++i) put_f(kMatrixA + 4 * i, 0.25f * static_cast<float>(i) - 1);
    put_v(kPoint, 3, -4, 5);
    return mat_apply_call(kVectorOut, kPoint, kMatrixA);
}
Call rotation_case() {
    put_v(kAngles, 0.3f, -1.2f, 2.1f);
    return rotation_call(kMatrixOut, kAngles);
}
Call multiply_case() {
    for (uint32_t i = 0; i < 12; ++i) {
        put_f(kMatrixA + 4 * i, 0.25f * static_cast<float>(i) - 1);
        put_f(kMatrixB + 4 * i, 1.0f / static_cast<float>(i + 1));
    }
    return multiply_call(kMatrixOut, kMatrixA, kMatrixB);
}
Call look_case() {
    put_v(kPoint, 1, 2, 3);
    put_v(kPoint2, -4, 7, 30);
    return look_call(kMatrixOut, kPoint, kPoint2);
}
Call angle_case() {
    multiply_case();
    return angle_call(kMatrixA);
}
Call gear_case() {
    set_drive(1, 11.5f);
    return gear_call(kGearOut);
}
Call copy_case() { return copy_call(kMatrixCopy, kMatrixOut, kMatrixA); }
Call copy2_case() { return copy_call(kMatrixCopy2, kMatrixOut, kMatrixA); }
Call identity_case() { return identity_call(kMatrixOut); }
Call rot_translate_case() {
    put_v(kAngles, 0.3f, -1.2f, 2.1f);
    put_v(kTranslation, 7, 8, 9);
    return rot_translate_call(kMatrixOut, kAngles, kTranslation);
}
Call sector_point_case() {
    ring_point(kPoint, 120.5, kRingRadius + 5, 3);
    return sector_point_call(kTrack500, kVectorOut, 120, kPoint);
}
Call seg_plane_case() {
    set_plane(kPlane, 0.1f, 1, -0.2f, -2);
    const float a[3] = {1, 5, 3}, b[3] = {1.5f, -6, 2};
    return seg_plane_call(kPlane, kVectorOut, a, b);
}
Call window_case() {
    tg::st32(kRunningTrackCount, 500);
    return window_call(495, 2, 30, 10);
}

using Make = Call (*)();

// The hooked entry, the translated body, or the check, each called as the game calls.
void run_call(const Call& c, RecompFn body) {
    R.esp = kCallEsp;
    call_as_game(c, kCallReturn, body);
}


uint8_t g_hook_ids[kFunctionCount];

// The hook's profiler id, to switch it off: a hooked entry registers its hook on its
// first call and takes the next id, so the id after a probe's. Every case's entry is
// called once this way before any benchmark runs.
void register_hooks(std::initializer_list<Make> cases) {
    for (Make make : cases) {
        prepare();
        const Call c = make();
        const uint8_t probe = prof_register("bench probe");
        run_call(c, nullptr);
        g_hook_ids[c.function] = static_cast<uint8_t>(probe + 1);
    }
}
uint8_t hook_id(const Call& c) {
    static const bool registered = (register_hooks({blend32, node64, search20, nearest20, mat_apply_case, rotation_case,
                                                    multiply_case, look_case, angle_case, gear_case, copy_case, copy2_case,
                                                    identity_case, rot_translate_case, sector_point_case, seg_plane_case,
                                                    window_case}),
                                    true);
    (void)registered;
    return g_hook_ids[c.function];
}

using Hook = uint32_t (*)();
constexpr Hook kHooks[kFunctionCount] = {
    &native_hot_410010, &native_hot_40fd40, &native_hot_403a80,    &native_hot_46bdc0, &native_hot_490220,
    &native_hot_45b4e0, &native_hot_48e180, &native_hot_4039c0,    &native_hot_403a20, &native_hot_403710,
    &native_hot_403740, &native_hot_464190, &native_sector_search, &native_hot_40c960, &native_hot_4b0f60,
    &native_hot_40d3b0, &native_hot_46c970};
Hook g_hook = nullptr;
void run_hook() {
    if (!g_hook()) std::abort();  // a case the native declines measures nothing
}

// The process runs in mode 1. `alone`: the hook alone on the game's frame, as the
// translated body is measured; otherwise the hooked entry, what the game calls.
void BM_Native(benchmark::State& state, Make make, bool alone) {
    prepare();
    const Call c = make();
    hook_id(c);  // every entry registered before any runs
    const uint32_t runs = tg::ld32(math_standin_runs(c.function));
    g_hook = kHooks[c.function];
    auto call = [&] { run_call(c, alone ? &run_hook : nullptr); };
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    bench::count_allocations(state, call);
    if (tg::ld32(math_standin_runs(c.function)) != runs) state.SkipWithError("the native declined");
}

// The translated body alone, as the loops' natives are measured against it.
void BM_Translated(benchmark::State& state, Make make) {
    prepare();
    const Call c = make();
    const RecompFn body = rt::guest_fallback(kFunctionVas[c.function]);
    for (auto _ : state) {
        run_call(c, body);
        benchmark::ClobberMemory();
    }
}


// The hooked entry with its hook switched off: what the game calls runs the body.
void BM_HookedOff(benchmark::State& state, Make make) {
    prepare();
    const Call c = make();
    const uint8_t id = hook_id(c);
    native_off[id] = 1;
    const uint32_t runs = tg::ld32(math_standin_runs(c.function));
    for (auto _ : state) {
        run_call(c, nullptr);
        benchmark::ClobberMemory();
    }
    native_off[id] = 0;
    if (tg::ld32(math_standin_runs(c.function)) == runs) state.SkipWithError("the hook was not switched off");
}

// A check: snapshots of the call's output and the step counter, the native through the
// hooked entry, the translated body, the comparison.
Call g_call;
void hooked_body() { call_indirect(kFunctionVas[g_call.function]); }
void checked_body() {
    const native::Region regions[] = {{g_call.out, g_call.out_bytes}, {kStepCounter, 4}};
    native::check_abi(kLabels[g_call.function], &hooked_body, rt::guest_fallback(kFunctionVas[g_call.function]), regions, 1);
}

void BM_Checked(benchmark::State& state, Make make) {
    prepare();
    g_call = make();
    const uint64_t mismatches = native::mismatches;
    for (auto _ : state) {
        R.esp = kCallEsp;
        call_as_game(g_call, kCallReturn, &checked_body);
        benchmark::ClobberMemory();
    }
    if (native::mismatches != mismatches) state.SkipWithError("the check found differences");
}

#define LOOP(name, make)                                \
    BENCHMARK_CAPTURE(BM_Native, name, make, true);     \
    BENCHMARK_CAPTURE(BM_Translated, name, make);       \
    BENCHMARK_CAPTURE(BM_Checked, name, make);
#define SMALL(name, make)                                                    \
    BENCHMARK_CAPTURE(BM_Native, name, make, false)->Iterations(1000000);    \
    BENCHMARK_CAPTURE(BM_HookedOff, name, make)->Iterations(1000000); \
    BENCHMARK_CAPTURE(BM_Translated, name, make);                     \
    BENCHMARK_CAPTURE(BM_Checked, name, make);

LOOP(angle_blend_32, blend32)
LOOP(node_matrices_64, node64)
LOOP(sector_search_20, search20)
LOOP(nearest_types_20, nearest20)
SMALL(mat_apply, mat_apply_case)
SMALL(rotation_matrix, rotation_case)
SMALL(matrix_multiply, multiply_case)
SMALL(look_frame, look_case)
SMALL(angle, angle_case)
SMALL(gear_ratio, gear_case)
SMALL(matrix_copy, copy_case)
SMALL(matrix_copy_2, copy2_case)
SMALL(identity, identity_case)
SMALL(rotation_translation, rot_translate_case)
SMALL(sector_point, sector_point_case)
SMALL(segment_plane, seg_plane_case)
SMALL(track_window, window_case)

}  // namespace
