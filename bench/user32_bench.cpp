// The message loop against what it is built from: retrieval past messages for other
// windows and timers not due against a plain loop over host vectors, PeekMessageA on an
// empty queue against one bare SDL_PollEvent, and how soon a quit request pushed from
// another thread reaches the game as WM_CLOSE while GetMessageA waits.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_guest.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "win32/user32.h"

namespace {

constexpr uint32_t kQueued = 64, kTimers = 8;
constexpr uint32_t kQueuedFor = 0x20000, kAskedFor = 0x30000;

// The guest machine with SDL's event queue; answers a guest MSG.
uint32_t guest() {
    static const uint32_t msg = [] {
        bench::guest_machine();
        if (!SDL_Init(SDL_INIT_EVENTS)) std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return rt::heap_alloc(28, true);
    }();
    return msg;
}

// 64 messages for another window and 8 timers due in an hour.
void fill_lists() {
    w32::queue.clear();
    w32::timers.clear();
    for (uint32_t i = 0; i < kQueued; ++i) w32::queue.push_back({kQueuedFor, 0x400 + i, i, i, 0, 0, 0});
    const uint64_t later = SDL_GetTicks() + 3600 * 1000;
    for (uint32_t i = 0; i < kTimers; ++i) w32::timers.push_back({kAskedFor, i + 1, 10, 0, later});
}

void BM_NextMessageAmongOtherWindows(benchmark::State& state) {
    guest();
    fill_lists();
    w32::Msg msg;
    for (auto _ : state) benchmark::DoNotOptimize(w32::next_message(&msg, kAskedFor, 0, 0, true));
    if (w32::queue.size() != kQueued) state.SkipWithError("a message was taken");
}
BENCHMARK(BM_NextMessageAmongOtherWindows);

// The same search over host vectors: the messages, then the clock and the timers.
void BM_PlainLoopOverMessagesAndTimers(benchmark::State& state) {
    guest();
    fill_lists();
    const std::vector<w32::Msg> messages(w32::queue.begin(), w32::queue.end());
    const std::vector<w32::Timer> timers = w32::timers;
    uint32_t hwnd = kAskedFor;
    benchmark::DoNotOptimize(hwnd);
    for (auto _ : state) {
        bool found = false;
        for (const w32::Msg& m : messages) {
            if (m.hwnd == hwnd) {
                found = true;
                break;
            }
        }
        if (!found) {
            const uint32_t now = static_cast<uint32_t>(SDL_GetTicks());
            for (const w32::Timer& t : timers) {
                if (t.due <= now && t.hwnd == hwnd + 1) {
                    found = true;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PlainLoopOverMessagesAndTimers);

void BM_PeekMessageOnAnEmptyQueue(benchmark::State& state) {
    const uint32_t msg = guest();
    w32::queue.clear();
    w32::timers.clear();
    void (*volatile fn)() = rt::import_shim("imp_USER32_PeekMessageA");
    const uint32_t args[5] = {msg, 0, 0, 0, 1};
    for (auto _ : state) {
        R.esp -= 24;
        std::memcpy(M + R.esp + 4, args, sizeof args);
        fn();
    }
}
BENCHMARK(BM_PeekMessageOnAnEmptyQueue);

void BM_BarePollEvent(benchmark::State& state) {
    guest();
    SDL_Event e;
    for (auto _ : state) benchmark::DoNotOptimize(SDL_PollEvent(&e));
}
BENCHMARK(BM_BarePollEvent);

// Each iteration: GetMessageA waits while another thread pushes SDL_EVENT_QUIT; the
// time from the push to WM_CLOSE handed out. Reported as the median and the worst.
void BM_QuitFromAnotherThreadToWmClose(benchmark::State& state) {
    const uint32_t msg = guest();
    w32::queue.clear();
    w32::timers.clear();
    if (w32::main_window == 0) w32::create_window(0, 0xC002, 0, 0, 0, 0, 640, 480, 0, 0, 0, 0);  // "STATIC"
    void (*volatile fn)() = rt::import_shim("imp_USER32_GetMessageA");
    const uint32_t args[4] = {msg, 0, 0, 0};
    std::vector<double> ms;
    for (auto _ : state) {
        uint64_t pushed_ns = 0;
        std::thread player([&pushed_ns] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            pushed_ns = SDL_GetTicksNS();
            SDL_PushEvent(&quit);
        });
        R.esp -= 20;
        std::memcpy(M + R.esp + 4, args, sizeof args);
        fn();
        const uint64_t handed_ns = SDL_GetTicksNS();
        player.join();
        uint32_t message;
        std::memcpy(&message, M + msg + 4, 4);
        if (message != w32::kWmClose) state.SkipWithError("not WM_CLOSE");
        const double elapsed = static_cast<double>(handed_ns - pushed_ns) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_QuitFromAnotherThreadToWmClose)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
