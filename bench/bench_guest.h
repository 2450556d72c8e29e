// The guest machine for benchmarks that call shims the way the game does: guest memory,
// a game-code module with no imports, and the guest stack; guest words, COM calls and
// the loop of a method-call benchmark. With the test game's module built in, also its
// machine for the natives benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"

namespace bench {

inline void guest_machine() {
    static const bool ready = [] {
        rt::memory_init();
        rt::set_game_module(SKARVEL_BENCH_SPREAD_MODULE);
        rt::guest_code();
        R.esp = rt::kInitialEsp;
        return true;
    }();
    (void)ready;
}

#ifdef SKARVEL_TEST_MODULE_PATH
// esp at the natives benchmarks' calls, as in the native tests.
constexpr uint32_t kCallEsp = 0x002FE000;

// Guest memory and the test game's module, once; esp at kCallEsp.
inline void test_game_machine() {
    static const bool ready = [] {
        rt::memory_init();
        rt::set_game_module(SKARVEL_TEST_MODULE_PATH);
        rt::guest_code();
        return true;
    }();
    (void)ready;
    R.esp = kCallEsp;
}
#endif

inline void push(uint32_t v) {
    R.esp -= 4;
    __builtin_memcpy(M + R.esp, &v, 4);
}
inline uint32_t load32(uint32_t va) {
    uint32_t v;
    __builtin_memcpy(&v, M + va, 4);
    return v;
}
inline void store32(uint32_t va, uint32_t v) { __builtin_memcpy(M + va, &v, 4); }

// Slot `slot` of the guest table of the interface block `self`.
inline uint32_t method_at(uint32_t self, uint32_t slot) { return load32(load32(self) + 4 * slot); }

// Runs a COM method as the game does: arguments, `this`, a return address, the call
// through slot `slot` of the guest table.
inline uint32_t com_call(uint32_t self, uint32_t slot, std::initializer_list<uint32_t> args) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    push(self);
    push(rt::kReturnSentinel);
    call_indirect(method_at(self, slot));
    return R.eax;
}

// The loop of a method-call benchmark, one call an iteration with `this` taken from
// `selves` in turn: `args` (last first), `this` and a return address pushed, then a call
// of the address `target(this)` answers.
template <size_t N, typename Target>
void method_calls(benchmark::State& state, const std::vector<uint32_t>& selves, const std::array<uint32_t, N>& args,
                  Target target) {
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t self = selves[i];
        for (size_t k = N; k-- > 0;) push(args[k]);
        push(self);
        push(rt::kReturnSentinel);
        call_indirect(target(self));
        if (++i == selves.size()) i = 0;
    }
}

// The baseline of shim benchmarks: a host call of a function that does what the
// smallest shim does (eax set, two argument words popped), through a pointer the
// compiler cannot see through. The guest machine must be set up first.
inline void bare_shim() {
    R.eax = 1;
    R.esp += 8;
}
inline void bare_host_calls(benchmark::State& state) {
    void (*volatile fn)() = &bare_shim;
    for (auto _ : state) {
        R.esp -= 8;
        fn();
    }
}

}  // namespace bench
