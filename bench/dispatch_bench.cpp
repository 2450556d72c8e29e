// call_indirect against a plain call through a host function pointer, and the shim
// frame's bookkeeping against a bare host call.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"

namespace {

// Times two groups of calls on one shared guest stack. Three benchmarks push a return address,
// then enter a function through a host pointer, through call_indirect into the module's own
// functions, or through call_indirect into a registered thunk. The other two run a small shim with
// and without a ShimFrame. Each callee has to give back what its loop took from R.esp, or the
// pointer drifts a little further with every iteration.
void tiny_host_function() { R.esp += 4; }

struct Setup {
    std::vector<uint32_t> addresses;
    Setup() {
        rt::memory_init();
        rt::set_game_module(SKARVEL_BENCH_SPREAD_MODULE);
        const RecompModule& mod = rt::guest_code();
        // Takes functions 0, 7, 14 and so on, so successive lookups land on different addresses
        // across the module.
        for (uint32_t i = 0; i < mod.function_count; i += 7) addresses.push_back(mod.functions[i].va);
        R.esp = rt::kInitialEsp;
    }
};
Setup& setup() {
    static Setup s;
    return s;
}

inline void push_return() {
    R.esp -= 4;
    __builtin_memcpy(M + R.esp, &rt::kReturnSentinel, 4);
}

void BM_HostFunctionPointer(benchmark::State& state) {
    setup();
    // The volatile pointer is reloaded for each call, which stops the compiler from inlining the
    // callee.
    void (*volatile fn)() = &tiny_host_function;
    for (auto _ : state) {
        push_return();
        fn();
    }
}
BENCHMARK(BM_HostFunctionPointer);

void BM_CallIndirectTranslated(benchmark::State& state) {
    // Held in locals: the opaque call would make the loop reload the vector each time.
    const uint32_t* addresses = setup().addresses.data();
    const size_t count = setup().addresses.size();
    size_t i = 0;
    for (auto _ : state) {
        push_return();
        call_indirect(addresses[i]);
        if (++i == count) i = 0;
    }
}
BENCHMARK(BM_CallIndirectTranslated);

void BM_CallIndirectThunk(benchmark::State& state) {
    setup();
    const uint32_t va = rt::register_thunk(&tiny_host_function, "bench");
    for (auto _ : state) {
        push_return();
        call_indirect(va);
    }
}
BENCHMARK(BM_CallIndirectThunk);

void bare_shim() {
    R.eax = 1;
    // Eight bytes are the return slot plus one argument, matching what the loop subtracts.
    R.esp += 8;
}
void framed_shim() {
    rt::ShimFrame f("KERNEL32", "BenchFunction", 1);
    f.ret(1);
}

void BM_BareHostCall(benchmark::State& state) {
    setup();
    void (*volatile fn)() = &bare_shim;
    for (auto _ : state) {
        R.esp -= 8;
        fn();
    }
}
BENCHMARK(BM_BareHostCall);

void BM_ShimFrame(benchmark::State& state) {
    setup();
    void (*volatile fn)() = &framed_shim;
    for (auto _ : state) {
        R.esp -= 8;
        fn();
    }
}
BENCHMARK(BM_ShimFrame);

}  // namespace
