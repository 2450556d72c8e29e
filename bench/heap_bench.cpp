// The guest heap against the host's malloc on the same game-like work: mostly small
// blocks with some up to 64 KB, a set of long-lived blocks, and steady churn or bursts
// of frame-temporary blocks freed in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "runtime/memory.h"

namespace {

// Runs identical allocation work against two heaps. GuestHeap and HostMalloc offer the same
// prepare, alloc and release, and the benchmark templates are instantiated once with each. Sizes,
// slots and free order come from fixed-seed generators and are built once, before the timed loops,
// so both heaps replay the same sequence and no random numbers are drawn while timing. prepare
// must come first: it leaves a population of blocks that stay allocated under everything measured
// afterwards.
constexpr size_t kSlots = 4096;
constexpr size_t kLongLived = 2000;
constexpr size_t kOps = 1 << 20;
constexpr size_t kBurst = 1000;

// 70% 16..256 bytes, 25% up to 4 KB, 5% up to 64 KB; log-uniform inside each band.
uint32_t game_size(std::mt19937* rng) {
    std::uniform_int_distribution<int> band(0, 99);
    const int b = band(*rng);
    // b runs from 0 to 99, so 0-69, 70-94 and 95-99 give the 70, 25 and 5 percent shares.
    const double lo = b < 70 ? 16 : b < 95 ? 256 : 4096;
    const double hi = b < 70 ? 256 : b < 95 ? 4096 : 65536;
    std::uniform_real_distribution<double> t(0.0, 1.0);
    // Equal steps of t multiply the size equally: in the 16 to 256 band, t = 0.25 gives 32 and t =
    // 0.5 gives 64. t stays below 1 and lo is at least 16, so a size is never zero.
    return static_cast<uint32_t>(lo * std::pow(hi / lo, t(*rng)));
}

struct Op {
    uint32_t slot;
    uint32_t size;
};

const std::vector<Op>& churn_ops() {
    static const std::vector<Op> ops = [] {
        std::mt19937 rng(1997);
        std::uniform_int_distribution<uint32_t> slot(0, kSlots - 1);
        std::vector<Op> v(kOps);
        // Braces evaluate left to right, so the slot is drawn before the size and the sequence
        // stays reproducible.
        for (Op& op : v) op = {slot(rng), game_size(&rng)};
        return v;
    }();
    return ops;
}

const std::vector<uint32_t>& burst_sizes() {
    static const std::vector<uint32_t> sizes = [] {
        std::mt19937 rng(42);
        std::vector<uint32_t> v(kBurst);
        for (uint32_t& s : v) s = game_size(&rng);
        return v;
    }();
    return sizes;
}

const std::vector<uint32_t>& burst_free_order() {
    static const std::vector<uint32_t> order = [] {
        std::vector<uint32_t> v(kBurst);
        // Starting from every index once makes the shuffled result a permutation, so a burst frees
        // each block exactly once.
        for (uint32_t i = 0; i < kBurst; ++i) v[i] = i;
        std::shuffle(v.begin(), v.end(), std::mt19937(7));
        return v;
    }();
    return order;
}

struct GuestHeap {
    using Block = uint32_t;
    static void prepare() {
        // The benchmark function may be entered several times; the static runs this once, so the
        // heap is not set up again and the long-lived blocks do not pile up.
        static const bool ready = [] {
            rt::memory_init();
            std::mt19937 rng(5);
            for (size_t i = 0; i < kLongLived; ++i) rt::heap_alloc(game_size(&rng), false);
            return true;
        }();
        (void)ready;
    }
    static Block alloc(uint32_t size) { return rt::heap_alloc(size, false); }
    static void release(Block b) { rt::heap_free(b); }
};

struct HostMalloc {
    using Block = void*;
    static void prepare() {
        static const bool ready = [] {
            std::mt19937 rng(5);
            // The pointer is dropped on purpose. DoNotOptimize keeps the compiler from removing a
            // malloc whose result is unused.
            for (size_t i = 0; i < kLongLived; ++i) benchmark::DoNotOptimize(std::malloc(game_size(&rng)));
            return true;
        }();
        (void)ready;
    }
    static Block alloc(uint32_t size) { return std::malloc(size); }
    static void release(Block b) { std::free(b); }
};

// Each step frees one live block and allocates another in its place.
template <typename Heap>
void BM_Churn(benchmark::State& state) {
    Heap::prepare();
    const std::vector<Op>& ops = churn_ops();
    std::vector<typename Heap::Block> slots(kSlots);
    // Every slot needs a live block before the loop, because each step begins by releasing one.
    for (size_t i = 0; i < kSlots; ++i) slots[i] = Heap::alloc(ops[i].size);
    size_t next = 0;
    for (auto _ : state) {
        const Op& op = ops[next];
        // The mask wraps 1048575 back to 0 without a division, which works only while kOps is a
        // power of two.
        next = (next + 1) & (kOps - 1);
        Heap::release(slots[op.slot]);
        slots[op.slot] = Heap::alloc(op.size);
        benchmark::DoNotOptimize(slots[op.slot]);
    }
    // Frees the working set so repeated entries start from the same population.
    for (auto b : slots) Heap::release(b);
    state.SetItemsProcessed(state.iterations());
}

// A frame's worth of temporary blocks, freed in random order.
template <typename Heap>
void BM_Burst(benchmark::State& state) {
    Heap::prepare();
    const std::vector<uint32_t>& sizes = burst_sizes();
    const std::vector<uint32_t>& order = burst_free_order();
    std::vector<typename Heap::Block> blocks(kBurst);
    for (auto _ : state) {
        for (size_t i = 0; i < kBurst; ++i) blocks[i] = Heap::alloc(sizes[i]);
        benchmark::ClobberMemory();
        for (uint32_t i : order) Heap::release(blocks[i]);
    }
    // One item is an allocation with its release, as in the churn, so the two rates use the same
    // unit.
    state.SetItemsProcessed(state.iterations() * kBurst);
}

BENCHMARK_TEMPLATE(BM_Churn, GuestHeap);
BENCHMARK_TEMPLATE(BM_Churn, HostMalloc);
BENCHMARK_TEMPLATE(BM_Burst, GuestHeap);
BENCHMARK_TEMPLATE(BM_Burst, HostMalloc);

}  // namespace
