// The game enhancements' per-frame and per-bike paths against a bare host call: the
// frame tick once its list is installed and the preset is done, the AI level-of-detail
// pair, the AI speed, lean, bike-model and speedometer hooks, and the pitch pair. Each
// also counts its host allocations over 10,000 calls.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "game/game_queries.h"
#include "host/settings.h"
#include "runtime/module_interface.h"

namespace {

constexpr uint32_t kRecords = 0x581218, kRecordBytes = 0x3209;
constexpr int kCalls = 10000;

void wr(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
void wrf(uint32_t va, float v) { std::memcpy(M + va, &v, 4); }

// Guest memory, a scratch game folder for the state file, and the game's words the
// hooks read: a mode table and its first frames, bikes 1 (the reference) and 3 (far),
// the viewed bike's frames.
void guest() {
    static const bool ready = [] {
        bench::guest_machine();
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "skarvel_enhance_bench";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t e = 0x5D8954 + 36 * i, w = 320 + 160 * i, h = w * 3 / 4;
            wr(e + 12, w);
            wr(e + 16, h);
            wr(e + 24, w * h);
        }
        wr(0x4EE984, 8);
        wr(0x4DC0CC, 640 * 480);
        wr(0x52C12C, 10);
        game_hook_screen_mode_loaded();
        for (int i = 0; i < 3; ++i) game::frame_tick();  // first run, list installed
        settings::edit()->ailod = true;
        for (uint32_t k : {1u, 3u}) {
            const uint32_t r = kRecords + k * kRecordBytes;
            wr(r + 0x68, 1);
            wr(r + 8, k == 1);
            wrf(r + 0x3C, k == 1 ? 0.0f : 50000.0f);
            wrf(r + 0x120, 37.5f);
            wr(r + 0x2E29, 0);
        }
        wrf(0x581014, 1.0f);
        wrf(0x4E9808, 3.0f);
        wrf(0x4DC150, 10.0f);
        ai_lod_race_setup();
        wr(0x508834, 2);
        wr(0x4E980C, 16);
        const uint32_t bike = kRecords + 2 * kRecordBytes;
        const float frame[9] = {1, 0, 0, 0, std::cos(0.1f), -std::sin(0.1f), 0, std::sin(0.1f), std::cos(0.1f)};
        std::memcpy(M + bike + 0xBC, frame, sizeof frame);
        std::memcpy(M + bike + 0x2E55, frame, sizeof frame);
        return true;
    }();
    (void)ready;
}

void BM_BareHostCall(benchmark::State& state) {
    guest();
    bench::bare_host_calls(state);
}
BENCHMARK(BM_BareHostCall);

// A hook as the module calls it: through its exported address, nothing inlined.
template <typename Step>
void run_hook(benchmark::State& state, Step step) {
    guest();
    for (auto _ : state) step();
    bench::count_allocations(state, step, kCalls);
}

void BM_FrameTickSteady(benchmark::State& state) {
    void (*volatile tick)() = &game::frame_tick;
    run_hook(state, [&] { tick(); });
}
BENCHMARK(BM_FrameTickSteady);

void BM_AiLodAndAfter(benchmark::State& state) {
    uint32_t (*volatile lod)() = &game_hook_ai_lod;
    void (*volatile after)() = &game_hook_ai_lod_after;
    run_hook(state, [&] {
        R.ebx = 3;
        R.edi = kRecords + 3 * kRecordBytes + 0x68;
        benchmark::DoNotOptimize(lod());
        after();
    });
}
BENCHMARK(BM_AiLodAndAfter);

void BM_AiSpeed(benchmark::State& state) {
    void (*volatile hook)() = &game_hook_ai_speed;
    run_hook(state, [&] {
        R.esi = kRecords + 3 * kRecordBytes;
        R.edi = 400;
        hook();
    });
}
BENCHMARK(BM_AiSpeed);

void BM_Lean(benchmark::State& state) {
    void (*volatile hook)() = &game_hook_lean;
    run_hook(state, [&] {
        R.esi = kRecords + kRecordBytes;
        hook();
    });
}
BENCHMARK(BM_Lean);

void BM_BikeLod(benchmark::State& state) {
    void (*volatile hook)() = &game_hook_bike_lod;
    run_hook(state, [&] {
        F.st[F.top & 7] = 6000;
        hook();
    });
}
BENCHMARK(BM_BikeLod);

void BM_Counter(benchmark::State& state) {
    void (*volatile hook)() = &game_hook_counter;
    run_hook(state, [&] { hook(); });
}
BENCHMARK(BM_Counter);

void BM_PitchViewAndSim(benchmark::State& state) {
    void (*volatile view)() = &game_hook_pitch_view;
    void (*volatile sim)() = &game_hook_pitch_sim;
    run_hook(state, [&] {
        view();
        sim();
    });
}
BENCHMARK(BM_PitchViewAndSim);

}  // namespace
