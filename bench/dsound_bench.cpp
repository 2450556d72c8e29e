// DirectSound's real-time and call costs:
//  - the mixer against the time its output plays: 16 audible voices × 4096 frames must take
//    under 1% of those 93 ms, and voices beyond the cap cost the same whatever the length;
//  - host allocations (a replaced operator new) in the mixer and in the host audio pull
//    once warm: there must be none;
//  - GetStatus through the guest table among a few hundred live buffers against a plain
//    thunk call with the same frame: within 2x.
#include <SDL3/SDL_timer.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <random>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "dx/dsound_mixer.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"

using bench::host_allocations;

namespace {

using bench::com;
using bench::load32;
using bench::push;
using bench::store32;

using dx::sound::Mixer;
using dx::sound::Voice;

constexpr uint32_t kFrames = 4096;
constexpr double kPlaySeconds = kFrames / 44100.0;
constexpr int kAudible = 16;


// Looping 16-bit stereo 22050 Hz voices of noise, audible ones first, then `silent`
// voices far quieter than any audible one (the cap leaves those unheard).
struct Voices {
    std::vector<Voice> voices;
    Voices(int audible, int silent) : voices(audible + silent) {
        std::mt19937 random(7);
        for (size_t i = 0; i < voices.size(); ++i) {
            Voice& v = voices[i];
            v.size = 22050 * 4;
            v.data = rt::heap_alloc(v.size + 16, false);
            for (uint32_t b = 0; b < v.size; ++b) M[v.data + b] = static_cast<uint8_t>(random());
            v.is_playing = v.is_looping = true;
            v.volume = i < static_cast<size_t>(audible) ? -static_cast<int32_t>(i * 50) : -6000;
            v.pan = static_cast<int32_t>(i % 5) * 300 - 600;
            v.frequency = 11025 + static_cast<uint32_t>(i) * 1000;  // fractional steps
        }
    }
    ~Voices() {
        for (const Voice& v : voices) rt::heap_free(v.data);
    }
};

void BM_Mix16AudibleVoices(benchmark::State& state) {
    bench::guest_machine();
    Voices v(kAudible, 0);
    Mixer mixer;
    mixer.set_voice_cap(0);
    for (Voice& voice : v.voices) mixer.voices.push_back(&voice);
    std::vector<uint8_t> out(kFrames * 4);
    mixer.mix(out.data(), static_cast<int>(out.size()));  // warm: the working lists have grown
    const uint64_t allocations = host_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(mixer.mix(out.data(), static_cast<int>(out.size())));
    state.counters["allocs_per_mix"] =
        benchmark::Counter(static_cast<double>(host_allocations.load() - allocations) / state.iterations());
    // Seconds per mix over the seconds its output plays.
    state.counters["share_of_play_time"] = benchmark::Counter(
        kPlaySeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix16AudibleVoices)->Unit(benchmark::kMicrosecond);

// 16 heard, the rest beyond the cap: the cost of those does not grow with the length.
void BM_MixBeyondTheCap(benchmark::State& state) {
    bench::guest_machine();
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    const int capped = static_cast<int>(state.range(1));
    Voices v(kAudible, capped);
    Mixer mixer;
    mixer.set_voice_cap(kAudible);
    for (Voice& voice : v.voices) mixer.voices.push_back(&voice);
    std::vector<uint8_t> out(frames * 4);
    mixer.mix(out.data(), static_cast<int>(out.size()));
    for (auto _ : state) benchmark::DoNotOptimize(mixer.mix(out.data(), static_cast<int>(out.size())));
}
BENCHMARK(BM_MixBeyondTheCap)
    ->ArgsProduct({{256, 4096}, {0, 256}})
    ->ArgNames({"frames", "capped"})
    ->Unit(benchmark::kMicrosecond);

// ---- through the emulated DirectSound on SDL's dummy device ----

struct Sound {
    uint32_t ds = 0;
    uint32_t scratch = 0;
    std::vector<uint32_t> buffers;
};

uint32_t call_slot(uint32_t self, int slot, std::initializer_list<uint32_t> args) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    push(self);
    push(rt::kReturnSentinel);
    call_indirect(load32(load32(self) + 4 * slot));
    return R.eax;
}

// DirectSound with a few hundred buffers, 16 of them playing.
Sound& sound() {
    static Sound s = [] {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        bench::guest_machine();
        Sound made;
        made.scratch = rt::heap_alloc(256, true);
        const uint32_t out = made.scratch, desc = made.scratch + 64, wfx = made.scratch + 128;
        push(0);
        push(out);
        push(0);
        push(rt::kReturnSentinel);
        rt::import_shim("imp_DSOUND_DirectSoundCreate")();
        made.ds = load32(out);
        const uint8_t format[16] = {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0};  // 22050 stereo
        std::memcpy(M + wfx, format, 16);
        store32(desc, 20);
        store32(desc + 8, 22050 * 4);
        store32(desc + 16, wfx);
        for (int i = 0; i < 300; ++i) {
            call_slot(made.ds, 3, {desc, out, 0});
            made.buffers.push_back(load32(out));
        }
        std::shuffle(made.buffers.begin(), made.buffers.end(), std::mt19937(5));
        for (int i = 0; i < kAudible; ++i) call_slot(made.buffers[i], 12, {0, 0, 1});  // Play, looping
        return made;
    }();
    return s;
}

// The audio thread pulls and mixes while this thread only sleeps: every allocation
// counted then is the audio path's own.
void BM_AudioThreadAllocationsWhenWarm(benchmark::State& state) {
    sound();
    SDL_Delay(300);  // warm: the stream, its buffer and the mixer's lists have grown
    for (auto _ : state) {
        const uint64_t before = host_allocations.load();
        SDL_Delay(500);
        state.counters["allocations"] = benchmark::Counter(static_cast<double>(host_allocations.load() - before));
        state.SetIterationTime(0.5);
    }
}
BENCHMARK(BM_AudioThreadAllocationsWhenWarm)->Iterations(1)->UseManualTime();

void plain_method() {
    rt::ShimFrame f("COM", "Plain_GetStatus", 2);
    store32(f.arg(1), 0);
    f.ret(0);
}

void BM_PlainThunkCall(benchmark::State& state) {
    const Sound& s = sound();
    const uint32_t thunk = rt::register_thunk(&plain_method, "plain");
    size_t i = 0;
    for (auto _ : state) {
        push(s.scratch);
        push(s.buffers[i]);
        push(rt::kReturnSentinel);
        call_indirect(thunk);
        if (++i == s.buffers.size()) i = 0;
    }
}
BENCHMARK(BM_PlainThunkCall);

// As the game calls it: the table from the interface block, GetStatus from its slot 9.
void BM_GetStatusThroughGuestTable(benchmark::State& state) {
    const Sound& s = sound();
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t self = s.buffers[i];
        push(s.scratch);
        push(self);
        push(rt::kReturnSentinel);
        call_indirect(load32(load32(self) + 4 * 9));
        if (++i == s.buffers.size()) i = 0;
    }
}
BENCHMARK(BM_GetStatusThroughGuestTable);

}  // namespace
