// The options page's rows, the step of every frame the page is shown, against the test
// game's menu stand-ins (with its host allocations over 1,000 frames), and the Info
// button's relabelling of the test game's 200x40 button, each time the game unpacks it;
// a bare host call as the baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "runtime/module_interface.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/info_button.h"

namespace {

namespace mn = gamedata::menu;

constexpr uint32_t kPage = 0x00E00000, kButton = 0x00E10000, kPixels = 0x00E20000;

void wr(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }

// The test game's module, a menu page, the page opened and one frame shown (the display's
// refresh rate is measured once, on the dummy video driver unless another is set).
void guest() {
    static const bool ready = [] {
        setenv("SDL_VIDEO_DRIVER", "dummy", 0);
        bench::test_game_machine();
        wr(mn::kCurrentMenu, kPage);
        game_hook_options_init();
        game_hook_options_info();
        R.ebx = 0;
        game_hook_options_rows();
        return true;
    }();
    (void)ready;
    R.esp = bench::kCallEsp;
}

void BM_BareHostCall(benchmark::State& state) {
    guest();
    bench::bare_host_calls(state);
    R.esp = bench::kCallEsp;
}
BENCHMARK(BM_BareHostCall);

void BM_OptionsRowsFrame(benchmark::State& state) {
    guest();
    uint32_t (*volatile rows)() = &game_hook_options_rows;
    auto frame = [&] {
        R.ebx = 3;
        benchmark::DoNotOptimize(rows());
    };
    for (auto _ : state) frame();
    bench::count_allocations(state, frame, 1000);
}
BENCHMARK(BM_OptionsRowsFrame);

void BM_InfoButtonRelabel(benchmark::State& state) {
    guest();
    const std::vector<uint16_t> pixels = testgame::info_button_pixels();
    wr(kButton + mn::kButtonWidth, testgame::kInfoButtonWidth);
    wr(kButton + mn::kButtonHeight, testgame::kInfoButtonHeight);
    wr(mn::kInfoButton, kButton);
    void (*volatile hook)() = &game_hook_button_unpacked;
    for (auto _ : state) {
        std::memcpy(M + kPixels, pixels.data(), pixels.size() * 2);
        R.ebx = kButton;
        R.eax = kPixels;
        hook();
    }
}
BENCHMARK(BM_InfoButtonRelabel)->Unit(benchmark::kMillisecond);

}  // namespace
