// The CD stream's fill function in continuous play, pulled in 4,096-byte requests as the
// audio thread pulls it, against fread of the same bytes through a 32 KB buffer: within
// 2x at full music gain, within 3x at a gain of 0.5, and no host allocation per pull
// (a replaced operator new counts them).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "host/host_audio.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/testgame/cd_tracks.h"
#include "win32/winmm_cd.h"


namespace {

constexpr int kRequest = 4096;
constexpr uint32_t kTrackFrames = 4000;  // 9.4 MB: many requests before the play restarts

// A game folder with one long track, the current folder; the CD opened in TMSF with
// no audio device, so only the benchmark pulls.
struct Disc {
    std::string folder, track;
    uint32_t block = 0;

    Disc() {
        setenv("SKARVEL_NO_AUDIO", "1", 1);
        bench::guest_machine();
        folder = (std::filesystem::temp_directory_path() / ("skarvel-cd-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(folder);
        track = folder + "/02.wav";
        cdtracks::write_wav(track, {.seed = 2, .frames = kTrackFrames});
        plat::host()->fs->set_current_dir(folder);
        block = rt::heap_alloc(64, true);
        const uint32_t type = rt::alloc_cstr("cdaudio");
        std::memcpy(M + block + 8, &type, 4);
        mci(0, 0x803, 0x2000);                   // MCI_OPEN by type name
        store(4, 10), mci(1, 0x80D, 0x400);      // MCI_SET TMSF
    }
    ~Disc() { std::filesystem::remove_all(folder); }

    void store(uint32_t offset, uint32_t v) { std::memcpy(M + block + offset, &v, 4); }
    void mci(uint32_t device, uint32_t msg, uint32_t flags) {
        static void (*const send)() = rt::import_shim("imp_WINMM_mciSendCommandA");
        R.esp -= 20;
        const uint32_t args[4] = {device, msg, flags, block};
        std::memcpy(M + R.esp + 4, args, sizeof args);
        send();
    }
    void play_track() { store(4, 2), mci(1, 0x806, 0x4); }  // MCI_PLAY from track 2 on
};

Disc& disc() {
    static Disc d;
    return d;
}

void BM_FreadThrough32KBuffer(benchmark::State& state) {
    std::FILE* f = std::fopen(disc().track.c_str(), "rb");
    static char file_buffer[32768];
    std::setvbuf(f, file_buffer, _IOFBF, sizeof file_buffer);
    uint8_t out[kRequest];
    const uint64_t before = bench::host_allocations.load();
    for (auto _ : state) {
        if (std::fread(out, 1, kRequest, f) < kRequest) std::rewind(f);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs_per_call"] = static_cast<double>(bench::host_allocations.load() - before) / state.iterations();
    state.SetBytesProcessed(state.iterations() * kRequest);
    std::fclose(f);
}
BENCHMARK(BM_FreadThrough32KBuffer);

void pull_continuously(benchmark::State& state, float gain) {
    Disc& d = disc();
    host::set_music_gain(gain);
    // Each start of the play logs a line; keep them out of the report.
    std::fflush(stderr);
    const int saved_stderr = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    d.play_track();
    uint8_t out[kRequest];
    // Warm: the track's decoder opens at the first pull.
    w32::cd_pull(out, kRequest);
    const uint64_t before = bench::host_allocations.load();
    for (auto _ : state) {
        if (w32::cd_pull(out, kRequest) < kRequest) d.play_track();
        benchmark::DoNotOptimize(out);
    }
    const uint64_t allocations = bench::host_allocations.load() - before;
    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(null);
    close(saved_stderr);
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / state.iterations();
    state.SetBytesProcessed(state.iterations() * kRequest);
}

void BM_CdPullFullGain(benchmark::State& state) { pull_continuously(state, 1.0f); }
BENCHMARK(BM_CdPullFullGain);

void BM_CdPullHalfGain(benchmark::State& state) { pull_continuously(state, 0.5f); }
BENCHMARK(BM_CdPullHalfGain);

}  // namespace
