// The guest machine for benchmarks that call shims the way the game does: guest memory,
// a game-code module with no imports, and the guest stack.
#pragma once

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

}  // namespace bench
