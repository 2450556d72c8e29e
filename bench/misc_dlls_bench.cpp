// wsprintfA, shim frame and guest reads included, against the host's snprintf of the
// same text (goal: within 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_guest.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"

namespace {

// The guest stack grows down: esp moves first, then the value is stored where it points.
void push(uint32_t value) {
    R.esp -= 4;
    std::memcpy(M + R.esp, &value, 4);
}

void BM_WsprintfA(benchmark::State& state) {
    bench::guest_machine();
    const RecompFn wsprintf = rt::import_shim("imp_USER32_wsprintfA");
    const uint32_t out = rt::heap_alloc(1024, true);
    const uint32_t format = rt::alloc_cstr("%s: %d frames, %04X");
    const uint32_t name = rt::alloc_cstr("track03");
    for (auto _ : state) {
        const uint32_t esp = R.esp;
        // Arguments go right to left, then a word in the return address's place; the commas keep
        // that order. The text is "track03: 1234 frames, 00AB".
        push(0xAB), push(1234), push(name), push(format), push(out), push(0x401234);
        wsprintf();
        // wsprintfA leaves its arguments to the caller; without this the stack would sink further
        // each pass.
        R.esp = esp;
        benchmark::DoNotOptimize(R.eax);
    }
}
BENCHMARK(BM_WsprintfA);

void BM_HostSnprintf(benchmark::State& state) {
    char out[1024];
    // The volatile pointer is read again each pass, so the compiler cannot work out the text
    // beforehand.
    const char* volatile format = "%s: %d frames, %04X";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(out, sizeof out, format, "track03", 1234, 0xABu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostSnprintf);

}  // namespace
