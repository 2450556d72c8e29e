// The guest machine for benchmarks that call shims the way the game does: guest memory,
// a game-code module with no imports, and the guest stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>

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

// Guest words and the guest stack, as the game's code reaches them.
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

// Runs a COM method as the game does: arguments, `this`, a return address, the call.
inline uint32_t com(uint32_t self, uint32_t slot, std::initializer_list<uint32_t> args) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    push(self);
    push(rt::kReturnSentinel);
    call_indirect(load32(load32(self) + 4 * slot));
    return R.eax;
}

}  // namespace bench
