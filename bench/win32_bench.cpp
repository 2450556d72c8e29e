// The Win32 foundation against what it is built from: w32::host_path against the
// platform calls it makes, w32::handle_get against a hash-map find, and real shims
// (frame, range checks and all) against a bare host call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "win32/support.h"

// Host allocations, to show that a lookup makes none.
using bench::host_allocations;

namespace {

// A game folder: Data/Tracks/track01.dat, and Data/Many with 500 entries.
struct GameFolder {
    // The process id in the folder name keeps two runs at the same time from sharing, and
    // deleting, each other's files. The files stay empty because the benchmarks only look up
    // names.
    GameFolder() {
        namespace fs = std::filesystem;
        const fs::path root = fs::temp_directory_path() / ("skarvel-win32-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "Data" / "Tracks");
        fs::create_directories(root / "Data" / "Many");
        std::FILE* f = std::fopen((root / "Data" / "Tracks" / "track01.dat").c_str(), "wb");
        if (f) std::fclose(f);
        for (int i = 0; i < 500; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "entry%03d.dat", i);
            if ((f = std::fopen((root / "Data" / "Many" / name).c_str(), "wb"))) std::fclose(f);
        }
        // The benchmarks use relative paths such as "Data/Tracks", so the folder has to be the
        // current directory before any of them is looked up.
        plat::host()->fs->set_current_dir(root.string());
        root_ = root;
    }
    // Runs at program exit, as the one instance is a static; the error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~GameFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_;
};
// Built on the first call and shared afterwards, so each path benchmark calls it before its timed
// loop to keep the file creation out of the measurement.
GameFolder& game_folder() {
    static GameFolder folder;
    return folder;
}

// The baseline for a path spelt as on disk: one stat for each of its three components, with the
// strings built beforehand.
void BM_ThreeStats(benchmark::State& state) {
    game_folder();
    plat::FileSystem* fs = plat::host()->fs;
    const std::string a = "Data", b = "Data/Tracks", c = "Data/Tracks/track01.dat";
    for (auto _ : state) {
        benchmark::DoNotOptimize(fs->stat(a));
        benchmark::DoNotOptimize(fs->stat(b));
        benchmark::DoNotOptimize(fs->stat(c));
    }
}
BENCHMARK(BM_ThreeStats);

void BM_HostPathSpeltAsOnDisk(benchmark::State& state) {
    game_folder();
    const std::string guest = "C:\\SKARVEL\\Data\\Tracks\\track01.dat";
    for (auto _ : state) benchmark::DoNotOptimize(w32::host_path(guest));
}
BENCHMARK(BM_HostPathSpeltAsOnDisk);

// The baseline for a last component in another case: on a case-sensitive file system the third
// stat misses, and finding the real name takes a listing of all 500 entries.
void BM_ThreeStatsAndAListing(benchmark::State& state) {
    game_folder();
    plat::FileSystem* fs = plat::host()->fs;
    const std::string a = "Data", b = "Data/Many", c = "Data/Many/ENTRY250.DAT";
    for (auto _ : state) {
        benchmark::DoNotOptimize(fs->stat(a));
        benchmark::DoNotOptimize(fs->stat(b));
        benchmark::DoNotOptimize(fs->stat(c));
        benchmark::DoNotOptimize(fs->list_dir(b));
    }
}
BENCHMARK(BM_ThreeStatsAndAListing);

void BM_HostPathOneComponentInAnotherCase(benchmark::State& state) {
    game_folder();
    const std::string guest = "C:\\SKARVEL\\Data\\Many\\ENTRY250.DAT";
    // Checked once before timing, so that a fast but wrong answer is not reported as a result: the
    // drive and game folder drop out and ENTRY250.DAT becomes entry250.dat.
    if (w32::host_path(guest) != "Data/Many/entry250.dat") state.SkipWithError("wrong mapping");
    for (auto _ : state) benchmark::DoNotOptimize(w32::host_path(guest));
}
BENCHMARK(BM_HostPathOneComponentInAnotherCase);

constexpr int kLiveHandles = 1000;

struct Handles {
    std::vector<uint32_t> order;  // the live handles in a shuffled order
    std::unordered_map<uint32_t, w32::Object*> map;
    Handles() {
        // Two of every three closed again, as a game's files come and go.
        for (int i = 0; i < 3 * kLiveHandles; ++i) {
            // The handle table takes ownership of the object; the map below keeps a plain pointer,
            // good only while the handle stays open.
            const uint32_t h = w32::handle_add(std::make_unique<w32::Object>());
            if (i % 3 != 1) continue;
            order.push_back(h);
            map.emplace(h, w32::handle_get(h));
        }
        // Closing waits until all 3,000 are added, so no freed number can be reused midway. The
        // sum relies on handles numbered from 0x100 in steps of 4 with none added earlier: i = 0
        // and 2 close 0x100 and 0x108, and i = 1 keeps 0x104.
        for (int i = 0; i < 3 * kLiveHandles; ++i)
            if (i % 3 != 1) w32::handle_close(0x100 + 4 * i);
        // Shuffled so that lookups don't walk the table in order; the fixed seed repeats the same
        // order each run.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    }
};
Handles& handles() {
    static Handles h;
    return h;
}

// Runs either lookup through the same loop, so both carry the same overhead. Fetching the order
// first builds the handles before the allocation counter is read, which keeps their set-up out of
// the count.
template <class Find>
void run_lookups(benchmark::State& state, Find find) {
    const auto& order = handles().order;
    size_t i = 0;
    const uint64_t before = host_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(find(order[i]));
        // Wraps with a compare, since a modulo would add a division to every timed lookup.
        if (++i == order.size()) i = 0;
    }
    state.counters["allocations"] = static_cast<double>(host_allocations.load() - before);
}

void BM_UnorderedMapFind(benchmark::State& state) {
    const auto& map = handles().map;
    // Needs no check against end(), because each key in the order was also put in the map.
    run_lookups(state, [&](uint32_t h) { return map.find(h)->second; });
}
BENCHMARK(BM_UnorderedMapFind);

void BM_HandleGet(benchmark::State& state) {
    handles();
    run_lookups(state, [](uint32_t h) { return w32::handle_get(h); });
}
BENCHMARK(BM_HandleGet);

// Shims run the way the game calls them: arguments and return address pushed.
void guest() { bench::guest_machine(); }

void BM_BareHostCall(benchmark::State& state) {
    guest();
    bench::bare_host_calls(state);
}
BENCHMARK(BM_BareHostCall);

void BM_ShimGetVersion(benchmark::State& state) {
    guest();
    // Reading the pointer through volatile on each call keeps the compiler from resolving the
    // target and inlining it.
    void (*volatile fn)() = rt::import_shim("imp_KERNEL32_GetVersion");
    for (auto _ : state) {
        // Makes room for the return address. The loop never restores ESP, so it depends on the
        // shim popping what was pushed.
        R.esp -= 4;
        fn();
    }
}
BENCHMARK(BM_ShimGetVersion);

void BM_ShimTlsGetValue(benchmark::State& state) {
    guest();
    void (*volatile fn)() = rt::import_shim("imp_KERNEL32_TlsGetValue");
    const uint32_t index = 3;
    // Written once, below the stack pointer: with ESP at 0x1000 the argument sits at 0xFFC, and
    // after the loop subtracts 8 that is ESP + 4, just above the return address. This holds for
    // later iterations only if the shim brings ESP back and leaves the slot unchanged.
    __builtin_memcpy(M + R.esp - 4, &index, 4);
    for (auto _ : state) {
        R.esp -= 8;
        fn();
    }
}
BENCHMARK(BM_ShimTlsGetValue);

void BM_ShimInterlockedIncrement(benchmark::State& state) {
    guest();
    void (*volatile fn)() = rt::import_shim("imp_KERNEL32_InterlockedIncrement");
    // The shim's argument is the guest address of this counter, not its value, so the counter must
    // live in guest memory.
    const uint32_t counter = rt::heap_alloc(4, true);
    __builtin_memcpy(M + R.esp - 4, &counter, 4);
    for (auto _ : state) {
        R.esp -= 8;
        fn();
    }
}
BENCHMARK(BM_ShimInterlockedIncrement);

}  // namespace
