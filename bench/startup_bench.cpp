// Start-up to the game's entry point: the whole program run on the test game with the
// "exit=0" scenario (reserve, load, bind, enter, exit), and its peak resident memory.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>
#include <sys/resource.h>

#include <string>

namespace {

// Starts the program as a child process with its output discarded, waits for it and returns its
// exit code, so one iteration spans process creation to exit. The child inherits this process's
// environment, with the dummy video driver and a separate LOCALAPPDATA set over it. After the loop
// the benchmark reads the resource usage of the finished children.
int run_once(const std::string& home) {
    const std::string game = SKARVEL_TEST_GAME_DIR;
    const char* argv[] = {SKARVEL_EXE_PATH, "--game-dir", game.c_str(), "--", "exit=0", nullptr};
    SDL_Environment* env = SDL_CreateEnvironment(true);
    SDL_SetEnvironmentVariable(env, "SDL_VIDEO_DRIVER", "dummy", true);
    SDL_SetEnvironmentVariable(env, "LOCALAPPDATA", home.c_str(), true);
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, argv);
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, env);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_NULL);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_NULL);
    SDL_Process* p = SDL_CreateProcessWithProperties(props);
    // Stays -1 when the process can't be created, which the caller reports as a failure.
    int code = -1;
    if (p) {
        SDL_WaitProcess(p, true, &code);
        SDL_DestroyProcess(p);
    }
    SDL_DestroyProperties(props);
    SDL_DestroyEnvironment(env);
    return code;
}

void BM_StartupToEntry(benchmark::State& state) {
    const std::string home = std::string(SDL_GetBasePath()) + "startup-bench-home";
    for (auto _ : state) {
        if (run_once(home) != 0) state.SkipWithError("the program did not exit with 0");
    }
    rusage usage{};
    // Counts only children already waited for; ru_maxrss is the largest single child, not a sum,
    // and Linux gives it in kilobytes.
    getrusage(RUSAGE_CHILDREN, &usage);
    state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_StartupToEntry)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
