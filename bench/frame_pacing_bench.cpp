// How evenly host::count_frame paces at 60 frames per second: the error of each frame
// interval against 1/60 s over 600 frames, as median and 99th percentile. Runs without
// a display (SDL's dummy video driver); vsync is off so the pacing step does the work.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/host_video.h"
#include "host/settings.h"

namespace {

constexpr int kFrames = 600;
constexpr double kTargetNs = 1e9 / 60;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[i];
}

void BM_CountFramePacingAt60(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    settings::Settings* s = settings::edit();
    s->vsync = false;
    s->framerate = 60;
    host::count_frame();  // measures the display (creating the window) and anchors pacing

    std::vector<double> error_us;
    std::vector<double> interval_ms;
    for (auto _ : state) {
        uint64_t previous = SDL_GetTicksNS();
        for (int i = 0; i < kFrames; ++i) {
            host::count_frame();
            uint64_t now = SDL_GetTicksNS();
            double interval = static_cast<double>(now - previous);
            error_us.push_back(std::abs(interval - kTargetNs) / 1000.0);
            interval_ms.push_back(interval / 1e6);
            previous = now;
        }
    }
    state.counters["median_error_us"] = percentile(error_us, 0.5);
    state.counters["p99_error_us"] = percentile(error_us, 0.99);
    state.counters["max_error_us"] = percentile(error_us, 1.0);
    state.counters["median_interval_ms"] = percentile(interval_ms, 0.5);
    state.counters["display_hz"] = host::display_refresh_rate();
}
BENCHMARK(BM_CountFramePacingAt60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
