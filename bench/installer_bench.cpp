// The installer's game-file copy against std::filesystem::copy on a 300 MB tree of 2,000
// files, and the tool runner: draining 200,000 lines, and its own processor time while a
// tool is silent for 2 s.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "installer/game_files.h"
#include "installer/run_tool.h"

namespace {

namespace fs = std::filesystem;

// These three sizes shape the tree that source_tree writes and also feed the throughput sum in
// copy_tree_bench: 20 x 100 x 153,600 bytes is 307,200,000 for one copy.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileBytes = 150 * 1024;  // 2,000 files, 300 MB

fs::path scratch() { return fs::path(SKARVEL_BUILD_DIR) / "bench-scratch" / "installer"; }

// The unpacked game, made once per process.
const fs::path& source_tree() {
    // The initialiser runs on the first call only, and removes what an earlier process left, so no
    // stray file joins the tree.
    static const fs::path root = [] {
        const fs::path app = scratch() / "app";
        std::error_code ec;
        fs::remove_all(app, ec);
        std::string bytes(kFileBytes, '\0');
        // 251 is prime, so the bytes run through all of 0 to 250 before repeating: 0, 131, 11 (262
        // - 251), 142 and so on.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        for (int d = 0; d < kFolders; ++d) {
            const fs::path folder = app / ("folder" + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::ofstream out(folder / ("file" + std::to_string(f) + ".dat"), std::ios::binary);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
        std::ofstream(app / "game.EXE", std::ios::binary) << "MZ";
        return app;
    }();
    return root;
}

// `copy` takes the source and destination folders and returns true on success. The source is made
// before the loop, so writing it is not timed.
template <typename Copy>
void copy_tree_bench(benchmark::State& state, Copy copy) {
    const fs::path& app = source_tree();
    const fs::path game = scratch() / "game";
    for (auto _ : state) {
        // Deleting the last copy stays off the clock, and every pass then writes to a destination
        // that does not exist.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(game, ec);
        state.ResumeTiming();
        if (!copy(app, game)) state.SkipWithError("the copy failed");
    }
    // The two bytes of game.EXE are left out of this total.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFolders * kFilesPerFolder * kFileBytes);
}

void BM_GameFileCopy(benchmark::State& state) {
    copy_tree_bench(state, [](const fs::path& app, const fs::path& game) {
        std::string error;
        return installer::copy_game_files(app, game, &error);
    });
}
BENCHMARK(BM_GameFileCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StdFilesystemCopy(benchmark::State& state) {
    copy_tree_bench(state, [](const fs::path& app, const fs::path& game) {
        std::error_code ec;
        // Without `recursive` the folders' files would not be copied. The parent of `game` must
        // already exist, which it does once source_tree has made `app` beside it.
        fs::copy(app, game, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        return !ec;
    });
}
BENCHMARK(BM_StdFilesystemCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

// The stand-in unpacker playing a script of these lines.
std::vector<std::string> stand_in_playing(const std::string& lines) {
    const fs::path dir = scratch() / "kit";
    fs::create_directories(dir);
    std::error_code ec;
    fs::copy_file(SKARVEL_STAND_IN_KIT, dir / "innoextract.exe", fs::copy_options::overwrite_existing, ec);
    // Opening the stream truncates the last script, and the temporary closes at the end of the
    // statement, so the lines are on file before a tool starts. Both benchmarks share this path,
    // so each must write its script before its own loop.
    std::ofstream(dir / "setup.txt", std::ios::binary) << "#stand-in-kit script\n" << lines;
    return {(dir / "innoextract.exe").string(), "--orvane", "--silent", "-d", (dir / "out").string(),
            (dir / "setup.txt").string()};
}

// Counts the calling thread alone: neither the tool's process nor another thread of this one adds
// to it.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_RunToolDrain200000Lines(benchmark::State& state) {
    const std::vector<std::string> args = stand_in_playing("lines 200000\n");
    for (auto _ : state) {
        size_t lines = 0;
        // A run counts only if the tool exits with 0 and the callback saw exactly 200,000 lines,
        // so a tool that stops early cannot pass for a fast drain.
        if (installer::run_tool(args, [&](const std::string&) { ++lines; }) != 0 || lines != 200000)
            state.SkipWithError("the tool did not give 200,000 lines");
    }
}
BENCHMARK(BM_RunToolDrain200000Lines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_RunToolSilentFor2s(benchmark::State& state) {
    const std::vector<std::string> args = stand_in_playing("sleep 2000\n");
    double cpu = 0;
    for (auto _ : state) {
        const double before = thread_cpu_seconds();
        installer::run_tool(args, [](const std::string&) {});
        cpu += thread_cpu_seconds() - before;
    }
    // The 2.0 is the script's 2000 ms in seconds and must change with it. For example, 0.01 s of
    // processor time over two runs gives 100 x 0.01 / 4 = 0.25 percent.
    state.counters["worker_cpu_percent_of_a_core"] = 100.0 * cpu / (2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RunToolSilentFor2s)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
