// The progress screen for 5 s while the install worker waits on a silent tool: the main
// thread's processor time, the whole process's, and the frames it drew against the
// display's rate. Run under a display (xvfb-run) for the default renderer; the dummy
// video driver's software renderer is measured too.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/progress_screen.h"
#include "installer/run_tool.h"
#include "installer/screen.h"
#include "installer/status.h"

namespace {

namespace fs = std::filesystem;

// Sets only the script's sleep, 5000 ms; the percentages divide by the time measured.
constexpr double kSilentSeconds = 5.0;

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return seconds(t);
}

// Sums all threads of this process, the install worker included, but not the tool, which is a
// process of its own.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return seconds(t);
}

// The stand-in unpacker, silent for the whole time.
std::vector<std::string> silent_tool() {
    const fs::path dir = fs::path(SKARVEL_BUILD_DIR) / "bench-scratch" / "installer-screens";
    fs::create_directories(dir);
    std::error_code ec;
    fs::copy_file(SKARVEL_STAND_IN_KIT, dir / "innoextract.exe", fs::copy_options::overwrite_existing, ec);
    std::ofstream(dir / "setup.txt", std::ios::binary) << "#stand-in-kit script\nsleep "
                                                       << static_cast<int>(kSilentSeconds * 1000) << "\n";
    return {(dir / "innoextract.exe").string(), "--orvane", "--silent", "-d", (dir / "out").string(),
            (dir / "setup.txt").string()};
}

void progress_while_silent(benchmark::State& state, const char* video_driver) {
    // SDL picks its video driver while the video subsystem starts, so the hint has to come before
    // SDL_Init. A null driver leaves the choice to SDL.
    if (video_driver) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, video_driver);
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const std::vector<std::string> tool = silent_tool();
    double main_cpu = 0, process_cpu = 0, wall = 0, frames = 0;
    int refresh = 0;
    std::string renderer;
    for (auto _ : state) {
        installer::Screen screen = installer::open_screen("SKARVEL - FIRST START");
        // Copied into a string because the label is built after the screen is closed.
        renderer = SDL_GetRendererName(screen.renderer);
        const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(screen.window));
        // Rounds to the nearest whole rate, so 59.94 becomes 60; 0 means SDL gave no display mode.
        refresh = mode ? static_cast<int>(mode->refresh_rate + 0.5f) : 0;
        installer::Status status;
        status.step_count = 3;
        status.set("Unpacking the game files", 1, -1.0f);
        // The clocks start after the window is open and stop before it closes, so the counters
        // leave out both, though the benchmark's own time includes them.
        const double cpu0 = thread_cpu_seconds(), all0 = process_cpu_seconds();
        const Uint64 t0 = SDL_GetTicksNS();
        // The worker holds references to `tool` and `status`, so it must be joined before this
        // pass ends. It sets `done` only after run_tool has returned, whatever the result.
        std::thread worker([&] {
            installer::run_tool(tool, [](const std::string&) {});
            status.done.exchange(true);
        });
        // The screen runs on the thread that opened it, which is also the thread whose processor
        // time is taken as the main thread's.
        installer::run_progress(screen, status);
        worker.join();
        wall += static_cast<double>(SDL_GetTicksNS() - t0) * 1e-9;
        main_cpu += thread_cpu_seconds() - cpu0;
        process_cpu += process_cpu_seconds() - all0;
        frames += static_cast<double>(screen.frames);
        screen.close();
    }
    // 0.05 s of processor time over 5 s of wall time gives 1 percent. The process figure can pass
    // 100, as it adds up threads that run at once.
    state.counters["main_thread_cpu_percent_of_a_core"] = 100.0 * main_cpu / wall;
    state.counters["process_cpu_percent_of_a_core"] = 100.0 * process_cpu / wall;
    state.counters["frames_per_second"] = frames / wall;
    state.counters["display_hz"] = refresh;
    // The driver's name is there only while video is running, so the label comes before SDL_Quit.
    // Quitting in turn lets the next benchmark start SDL with another driver.
    state.SetLabel(std::string(SDL_GetCurrentVideoDriver()) + ", renderer " + renderer);
    SDL_Quit();
}

void BM_ProgressScreenWhileAToolIsSilent(benchmark::State& state) { progress_while_silent(state, nullptr); }
BENCHMARK(BM_ProgressScreenWhileAToolIsSilent)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ProgressScreenWhileAToolIsSilentDummyVideo(benchmark::State& state) { progress_while_silent(state, "dummy"); }
BENCHMARK(BM_ProgressScreenWhileAToolIsSilentDummyVideo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
