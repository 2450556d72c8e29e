// The tool runner: an argument vector through SDL's process API, output read through a
// stream that never blocks, a short sleep while the tool is silent.
#include "installer/run_tool.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace installer {

std::atomic<SDL_Process*> running{nullptr};

namespace {

constexpr size_t kReadPiece = 4096;
// A tool that has just written is likely to write again soon: the wait grows from 1 ms
// to 20 ms while it stays silent, so a chatty tool is drained fast and a silent one
// costs next to nothing.
constexpr Uint32 kFirstWaitMs = 1;
constexpr Uint32 kSilentWaitMs = 20;
// A tool that is there but fails to start is tried again: a loaded machine (or a scanner
// still holding a file just unpacked) can make one start fail where the next succeeds.
constexpr int kStartAttempts = 3;
constexpr Uint32 kRestartPauseMs = 250;

// Serialises a kill with the runner's clear-and-release of the process.
std::mutex g_running_lock;

SDL_Process* start_process(const std::vector<std::string>& args) {
    if (args.empty()) {
        SDL_SetError("no program");
        return nullptr;
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, argv.data());
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_APP);
    SDL_SetBooleanProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_TO_STDOUT_BOOLEAN, true);
    SDL_Process* process = nullptr;
    std::string reason;
    for (int attempt = 1; attempt <= kStartAttempts && !process; ++attempt) {
        if (attempt > 1) SDL_Delay(kRestartPauseMs);
        process = SDL_CreateProcessWithProperties(props);
        if (process) break;
        reason = SDL_GetError();
        SDL_PathInfo info;
        if (!SDL_GetPathInfo(args[0].c_str(), &info)) break;
    }
    SDL_DestroyProperties(props);
    if (!process) SDL_SetError("%s", reason.c_str());
    return process;
}

void publish(SDL_Process* process) {
    std::lock_guard<std::mutex> hold(g_running_lock);
    running.store(process);
}

}  // namespace

int run_tool(const std::vector<std::string>& args, const std::function<void(const std::string&)>& on_line) {
    SDL_Process* process = start_process(args);
    if (!process) {
        on_line("cannot start " + (args.empty() ? std::string() : args[0]) + ": " + SDL_GetError());
        return -1;
    }
    publish(process);

    SDL_IOStream* output = SDL_GetProcessOutput(process);
    std::string line;
    char piece[kReadPiece];
    Uint32 wait_ms = kFirstWaitMs;
    for (;;) {
        const size_t got = output ? SDL_ReadIO(output, piece, sizeof piece) : 0;
        if (got == 0) {
            if (output && SDL_GetIOStatus(output) == SDL_IO_STATUS_NOT_READY) {
                SDL_Delay(wait_ms);
                wait_ms = std::min(wait_ms * 2, kSilentWaitMs);
                continue;
            }
            break;
        }
        wait_ms = kFirstWaitMs;
        for (size_t i = 0; i < got; ++i) {
            const char c = piece[i];
            if (c != '\r' && c != '\n') {
                line += c;
            } else if (!line.empty()) {
                on_line(line);
                line.clear();
            }
        }
    }
    if (!line.empty()) on_line(line);

    int code = -1;
    SDL_WaitProcess(process, true, &code);
    publish(nullptr);
    SDL_DestroyProcess(process);
    return code;
}

void kill_running() {
    std::lock_guard<std::mutex> hold(g_running_lock);
    if (SDL_Process* process = running.load()) SDL_KillProcess(process, true);
}

}  // namespace installer
