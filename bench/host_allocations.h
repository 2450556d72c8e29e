// Counts every host allocation of a benchmark program through a replaced global
// operator new, to show that a path allocates nothing, and a benchmark counter of how
// many a path makes per call and whether it moved the guest heap. Include it from one
// file of the program (it defines operator new and delete).
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "runtime/memory.h"

namespace bench {
inline std::atomic<uint64_t> host_allocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    bench::host_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace bench {

// Host allocations per call and guest-heap movement over `calls` runs of `run`, as
// benchmark counters.
template <typename Run>
void count_allocations(benchmark::State& state, Run run, int calls = 1000) {
    const uint32_t heap_before = rt::heap_alloc(16, false);
    rt::heap_free(heap_before);
    const uint64_t host_before = host_allocations.load();
    for (int i = 0; i < calls; ++i) run();
    const uint64_t host = host_allocations.load() - host_before;
    const uint32_t heap_after = rt::heap_alloc(16, false);
    rt::heap_free(heap_after);
    state.counters["host_allocs_per_call"] = static_cast<double>(host) / calls;
    state.counters["guest_heap_moved"] = heap_after != heap_before;
}

}  // namespace bench
