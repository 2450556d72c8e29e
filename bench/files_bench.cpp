// The file shims against what they are built from: ReadFile of 64-byte pieces (and the
// host-side rt::read_file) against plat::BufferedReadFile::read called directly, and
// CreateFileA plus CloseHandle against w32::host_path, plat::FileSystem::open and the
// close.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "win32/kernel32_files.h"
#include "win32/support.h"

namespace {

// Measures file reads and open/close pairs twice over, once through the platform layer and once
// through the guest-facing shims. Setup writes a 1 MB file under a temporary folder, makes that
// folder current and then brings up guest memory, so it has to run before any guest call or path
// lookup. Shim calls take their arguments from the guest stack: stage_args writes them below
// R.esp, the caller lowers R.esp over them, and the shim pops them again. The read loops rewind
// after the last piece, so they stay inside the file.
constexpr uint32_t kFileSize = 1 << 20;
constexpr uint32_t kPiece = 64;
// 1048576 / 64 = 16384 reads consume the file exactly, with no short read at the end.
constexpr uint32_t kPieces = kFileSize / kPiece;
constexpr uint32_t kGenericRead = 0x80000000, kOpenExisting = 3;
const char* const kGuestPath = "C:\\SKARVEL\\Data\\bench.dat";  // spelt as on disk

// The game folder (Data/bench.dat, 1 MB) as the current directory, and guest memory.
struct Setup {
    Setup() {
        namespace fs = std::filesystem;
        // The process id keeps runs that overlap from sharing, and at exit deleting, the same
        // folder.
        root = fs::temp_directory_path() / ("skarvel-files-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "Data");
        std::vector<char> bytes(kFileSize, 'b');
        if (std::FILE* f = std::fopen((root / "Data" / "bench.dat").string().c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        plat::host()->fs->set_current_dir(root.string());
        rt::memory_init();
        rt::set_game_module(SKARVEL_BENCH_SPREAD_MODULE);
        rt::guest_code();
        R.esp = rt::kInitialEsp;
        buffer = rt::heap_alloc(4096, true);
        path = rt::alloc_cstr(kGuestPath);
    }
    ~Setup() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which matters in a destructor
        // that runs at program exit.
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    uint32_t buffer = 0, path = 0;
};
Setup& setup() {
    static Setup s;
    return s;
}

// Writes a stdcall frame's arguments below esp once; each call then only moves esp.
void stage_args(std::initializer_list<uint32_t> args) {
    // The first argument gets the lowest address, directly above the return slot. With five
    // arguments they fill esp-20 to esp-1, and the return slot is at esp-24.
    uint32_t at = R.esp - 4 * static_cast<uint32_t>(args.size());
    for (uint32_t v : args) {
        std::memcpy(M + at, &v, 4);
        at += 4;
    }
}

uint32_t call(RecompFn fn, std::initializer_list<uint32_t> args) {
    stage_args(args);
    // The extra 4 covers the return slot. It is reserved but not written, since the shim is
    // entered by a host call and returns the same way.
    R.esp -= 4 * static_cast<uint32_t>(args.size()) + 4;
    fn();
    return R.eax;
}

uint32_t open_shim() {
    return call(rt::import_shim("imp_KERNEL32_CreateFileA"), {setup().path, kGenericRead, 1, 0, kOpenExisting, 0, 0});
}

void BM_BufferedReadDirect(benchmark::State& state) {
    Setup& s = setup();
    std::unique_ptr<plat::File> file =
        plat::host()->fs->open(w32::host_path(kGuestPath), true, false, plat::Disposition::OpenExisting, nullptr);
    uint32_t piece = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(file->read(M + s.buffer, kPiece));
        if (++piece == kPieces) {
            piece = 0;
            file->seek(0, plat::Seek::Begin);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_BufferedReadDirect);

void BM_ReadFileShim(benchmark::State& state) {
    Setup& s = setup();
    const uint32_t handle = open_shim();
    RecompFn read = rt::import_shim("imp_KERNEL32_ReadFile");
    RecompFn seek = rt::import_shim("imp_KERNEL32_SetFilePointer");
    // The byte count goes 2048 bytes into the 4096-byte block, well clear of the 64 bytes each
    // read fills.
    const uint32_t count = s.buffer + 2048;
    stage_args({handle, s.buffer, kPiece, count, 0});
    uint32_t piece = 0;
    for (auto _ : state) {
        // Five arguments and the return slot make 24 bytes. The shim pops them, so the staged
        // words are back below esp and can serve the next read.
        R.esp -= 24;
        read();
        if (++piece == kPieces) {
            piece = 0;
            call(seek, {handle, 0, 0, 0});
            // The seek's four arguments were written to esp-16 to esp-1, over the buffer, size,
            // count and final zero of the staged read. Without staging them again the next
            // ReadFile would take the seek's values as its own.
            stage_args({handle, s.buffer, kPiece, count, 0});
        }
    }
    if (R.eax != 1) state.SkipWithError("ReadFile failed");
    call(rt::import_shim("imp_KERNEL32_CloseHandle"), {handle});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_ReadFileShim);

void BM_RtReadFile(benchmark::State& state) {
    Setup& s = setup();
    const uint32_t handle = open_shim();
    RecompFn seek = rt::import_shim("imp_KERNEL32_SetFilePointer");
    uint32_t piece = 0, got = 0;
    for (auto _ : state) {
        // Arguments and the returned count travel as host values here, so nothing has to be staged
        // again after a seek.
        benchmark::DoNotOptimize(rt::read_file(handle, s.buffer, kPiece, &got));
        if (++piece == kPieces) {
            piece = 0;
            call(seek, {handle, 0, 0, 0});
        }
    }
    call(rt::import_shim("imp_KERNEL32_CloseHandle"), {handle});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_RtReadFile);

void BM_HostPathOpenClose(benchmark::State& state) {
    setup();
    plat::FileSystem* fs = plat::host()->fs;
    // Built once outside the loop, so constructing the guest string is not part of the timing.
    const std::string guest = kGuestPath;
    for (auto _ : state) {
        // The file closes when this pointer leaves scope at the end of each iteration, so the
        // close is timed too.
        std::unique_ptr<plat::File> file =
            fs->open(w32::host_path(guest), true, false, plat::Disposition::OpenExisting, nullptr);
        benchmark::DoNotOptimize(file.get());
    }
}
BENCHMARK(BM_HostPathOpenClose);

void BM_CreateFileCloseHandle(benchmark::State& state) {
    setup();
    RecompFn close = rt::import_shim("imp_KERNEL32_CloseHandle");
    for (auto _ : state) {
        const uint32_t handle = open_shim();
        if (call(close, {handle}) != 1) state.SkipWithError("CreateFileA failed");
    }
}
BENCHMARK(BM_CreateFileCloseHandle);

}  // namespace
