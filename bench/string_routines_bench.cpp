// REP MOVS and REP STOS on game-sized blocks against the C library's memmove and memset
// on the same guest memory in the same run. Goal: within 1.2x from 4 KB blocks up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/module_interface.h"

namespace {

constexpr uint32_t kMaxBlock = 1u << 20;

// Two blocks from the guest heap, made once; every page touched before timing.
uint32_t guest_blocks() {
    static const uint32_t base = [] {
        rt::memory_init();
        const uint32_t b = rt::heap_alloc(2 * kMaxBlock + 64, true);
        std::memset(M + b, 1, 2 * kMaxBlock + 64);
        return b;
    }();
    return base;
}

void set_bytes(benchmark::State& state, int64_t block) {
    state.SetBytesProcessed(state.iterations() * block);
}

// A forward REP MOVS of the block in elements of `size` bytes.
void BM_RepMovs(benchmark::State& state, int size) {
    const uint32_t src = guest_blocks();
    const uint32_t dst = src + kMaxBlock + 32;
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    R.df = 0;
    for (auto _ : state) {
        R.esi = src;
        R.edi = dst;
        R.ecx = block / size;
        REP_MOVS(size, 1);
        benchmark::ClobberMemory();
    }
    set_bytes(state, block);
}

// The backward copy of an overlapping memmove (destination above the source).
void BM_RepMovsdBackward(benchmark::State& state) {
    const uint32_t src = guest_blocks();
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    const uint32_t dst = src + block / 2;
    for (auto _ : state) {
        R.df = 1;
        R.esi = src + block - 4;
        R.edi = dst + block - 4;
        R.ecx = block / 4;
        REP_MOVS(4, 1);
        benchmark::ClobberMemory();
    }
    R.df = 0;
    set_bytes(state, block);
}

void BM_Memmove(benchmark::State& state) {
    const uint32_t src = guest_blocks();
    const uint32_t dst = src + kMaxBlock + 32;
    const size_t block = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memmove(M + dst, M + src, block);
        benchmark::ClobberMemory();
    }
    set_bytes(state, static_cast<int64_t>(block));
}

// A forward REP STOS of the block with `value` in elements of `size` bytes. A two-colour
// 16-bit pixel pattern in a dword is a fill no byte fill can do.
void BM_RepStos(benchmark::State& state, int size, uint32_t value) {
    const uint32_t dst = guest_blocks();
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    R.df = 0;
    for (auto _ : state) {
        R.edi = dst;
        R.ecx = block / size;
        R.eax = value;
        REP_STOS(size, 1);
        benchmark::ClobberMemory();
    }
    set_bytes(state, block);
}

void BM_Memset(benchmark::State& state) {
    const uint32_t dst = guest_blocks();
    const size_t block = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memset(M + dst, 0, block);
        benchmark::ClobberMemory();
    }
    set_bytes(state, static_cast<int64_t>(block));
}

// memset fed through the guest registers as a translated call feeds REP_STOS: the count
// and address are stored and loaded again right behind the previous fill, which costs a
// few nanoseconds a call whatever the fill does.
void BM_MemsetThroughRegisters(benchmark::State& state) {
    const uint32_t dst = guest_blocks();
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        R.edi = dst;
        R.ecx = block / 4;
        benchmark::ClobberMemory();
        std::memset(M + R.edi, 0, uint64_t{R.ecx} * 4);
        benchmark::ClobberMemory();
    }
    set_bytes(state, block);
}

}  // namespace

BENCHMARK(BM_Memmove)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK_CAPTURE(BM_RepMovs, dword, 4)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK_CAPTURE(BM_RepMovs, byte, 1)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK(BM_RepMovsdBackward)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK(BM_Memset)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK(BM_MemsetThroughRegisters)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK_CAPTURE(BM_RepStos, dword, 4, 0u)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK_CAPTURE(BM_RepStos, byte, 1, 0x3Cu)->RangeMultiplier(4)->Range(64, kMaxBlock);
BENCHMARK_CAPTURE(BM_RepStos, dword_pattern, 4, 0xF800001Fu)->RangeMultiplier(4)->Range(64, kMaxBlock);
