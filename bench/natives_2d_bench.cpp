// The 2D natives against the test game's translated bodies, in one run: tile fill
// 640x480, sprite blit of each kind (256x256, partly clipped), palette range of 256,
// swap bytes of 4 KB and strncmp of 256 equal bytes. Goal: each native at least 3x
// faster than its translated body. Also reported: pack rgb through the hooked entry,
// and what a check costs over the translated body alone. Mode 1 allocates nothing per
// call: every native benchmark counts host allocations (a replaced operator new) and
// whether the guest heap moved.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "native/check.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_2d_cases.h"


namespace {

using namespace gamedata;
using namespace natives2d;

using bench::kCallEsp;

// Guest memory, the test module and the fixture, once.
void prepare() {
    static const bool ready = [] {
        bench::test_game_machine();
        Seeded rng(1);
        write_fixture(rng);
        return true;
    }();
    (void)ready;
    R.esp = kCallEsp;
}

// One benchmark case: its fixture, its call, and the regions its check compares.
struct Case {
    Call call;
    native::Region regions[2];
    size_t region_count;
};

Case tile_fill_case() {
    set_screen(kFixTarget, 640, 640, 480);
    set_tile_owner(200, 5);
    return {tile_fill_call(), {{kFixTarget, 960 * 640}}, 1};
}

Case sprite_case(int32_t kind) {
    set_screen(kFixTarget, 640, 640, 480);
    set_sprite(-20, 300, 256, 256, 0);  // 20 columns off the left, 76 rows off the bottom
    return {sprite_call(kind, 100, 0), {{kFixTarget + 2 * 300 * 640, 2 * 180 * 640 + 4}}, 1};
}

Case palette_case() {
    set_pixel_format(3, 2, 3, 11, 5, 0);
    set_palette_owner(kFixPalette, 256);
    return {palette_call(0, 255), {{kFixPaletteOwner + palette_owner::kColourTable, 2 * 255 + 4}}, 1};
}

Case swap_case() { return {swap_call(kFixSwap, kFixSwap + 0x2000, 4096), {{kFixSwap, 4096}, {kFixSwap + 0x2000, 4096}}, 2}; }

Case strncmp_case() {
    std::memset(M + kFixStrings, 'a', 256);
    std::memset(M + kFixString2, 'a', 256);
    M[kFixStrings + 256] = 0;
    M[kFixString2 + 256] = 0;
    return {strncmp_call(kFixStrings, kFixString2, 300), {}, 0};
}

Case pack_case() {
    set_pixel_format(3, 2, 3, 11, 5, 0);
    return {pack_call(200, 100, 50), {}, 0};
}

Case make(Function f, int32_t kind) {
    switch (f) {
    case kTileFill: return tile_fill_case();
    case kSpriteBlit: return sprite_case(kind);
    case kPaletteRange: return palette_case();
    case kSwapBytes: return swap_case();
    case kStrncmp: return strncmp_case();
    default: return pack_case();
    }
}

using Hook = uint32_t (*)();
constexpr Hook kHooks[kFunctionCount] = {&native_tile_fill,  &native_sprite_blit, &native_hot_473a90,
                                         &native_hot_495bd0, &native_hot_4b32d0,  &native_hot_4b3400};
constexpr const char* kLabels[kFunctionCount] = {"tile fill 0x43f0f0",     "sprite blit 0x43ede0",
                                                 "pack rgb 0x473a90",      "palette range 0x495bd0",
                                                 "swap bytes 0x4b32d0",    "strncmp 0x4b3400"};

// The hook alone, called as the game calls the function (the process runs in mode 1).
Hook g_hook = nullptr;
void run_hook() {
    if (!g_hook()) std::abort();  // a benchmark case the native declines measures nothing
}


void BM_Native(benchmark::State& state, Function f) {
    prepare();
    const Case c = make(f, static_cast<int32_t>(state.range(0)));
    g_hook = kHooks[f];
    auto call = [&] {
        R.esp = kCallEsp;
        call_as_game(c.call, kCallReturn, &run_hook);
    };
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    bench::count_allocations(state, call);
}

void BM_Translated(benchmark::State& state, Function f) {
    prepare();
    const Case c = make(f, static_cast<int32_t>(state.range(0)));
    const RecompFn body = rt::guest_fallback(kFunctionVas[f]);
    for (auto _ : state) {
        R.esp = kCallEsp;
        call_as_game(c.call, kCallReturn, body);
        benchmark::ClobberMemory();
    }
}

// A check of the native against the translated body: snapshots, both runs, the comparison.
Case g_case;
RecompFn g_body = nullptr;
const char* g_label = nullptr;
bool g_abi = false;
void run_check() {
    const native::Regions regions(g_case.regions, g_case.region_count);
    if (g_abi) native::check_abi(g_label, &run_hook, g_body, regions, 0);
    else native::check(g_label, &run_hook, g_body, regions, 0);
}

void BM_Checked(benchmark::State& state, Function f) {
    prepare();
    g_case = make(f, static_cast<int32_t>(state.range(0)));
    g_hook = kHooks[f];
    g_body = rt::guest_fallback(kFunctionVas[f]);
    g_label = kLabels[f];
    g_abi = f == kTileFill || f == kSpriteBlit;  // as their hooks check
    const uint64_t mismatches = native::mismatches;
    for (auto _ : state) {
        R.esp = kCallEsp;
        call_as_game(g_case.call, kCallReturn, &run_check);
        benchmark::ClobberMemory();
    }
    if (native::mismatches != mismatches) state.SkipWithError("the check found differences");
}

// Pack rgb as the game reaches it: through the module's hooked entry.
void BM_PackRgbHookedEntry(benchmark::State& state) {
    prepare();
    const Case c = pack_case();
    auto call = [&] {
        R.esp = kCallEsp;
        call_as_game(c.call);
    };
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    bench::count_allocations(state, call);
}

#define NATIVE_PAIR(name, f, ...)                                              \
    BENCHMARK_CAPTURE(BM_Native, name, f)->Arg(0) __VA_ARGS__;                \
    BENCHMARK_CAPTURE(BM_Translated, name, f)->Arg(0) __VA_ARGS__;            \
    BENCHMARK_CAPTURE(BM_Checked, name, f)->Arg(0) __VA_ARGS__;

NATIVE_PAIR(tile_fill, kTileFill)
BENCHMARK_CAPTURE(BM_Native, sprite_blit, kSpriteBlit)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Translated, sprite_blit, kSpriteBlit)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Checked, sprite_blit, kSpriteBlit)->DenseRange(0, 3);
NATIVE_PAIR(palette_range, kPaletteRange)
NATIVE_PAIR(swap_bytes, kSwapBytes)
NATIVE_PAIR(strncmp, kStrncmp)
NATIVE_PAIR(pack_rgb, kPackRgb)
BENCHMARK(BM_PackRgbHookedEntry);

}  // namespace
