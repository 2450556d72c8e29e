// What the render stand-ins share: guest floats and halves, the x87 comparison as the
// translated code leaves it in F.sw (the floating-point stand-ins'), the execute
// buffer's render-state block, and the logged callee. The stand-ins share nothing with the natives.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/gamecode/translated_fpu.h"

namespace tg::render {

// Guest floats and the x87 comparison are the floating-point stand-ins' own.
using x87::C0;
using x87::C2;
using x87::C3;
using x87::cc;
using x87::fcom;
using x87::rd;
using x87::rf;
using x87::wf;
inline uint16_t r16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}
inline void w16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
inline void add32(uint32_t va, uint32_t v) { st32(va, ld32(va) + v); }

// A STATERENDER header of `count` states at EB+8, then the states one by one.
inline void states_header(uint32_t eb, uint16_t count) {
    const uint32_t p = ld32(eb + 8);
    M[p] = 8;
    M[p + 1] = 8;
    w16(p + 2, count);
    st32(eb + 8, p + 4);
}
inline void state(uint32_t eb, uint32_t which, uint32_t value) {
    const uint32_t p = ld32(eb + 8);
    st32(p, which);
    st32(p + 4, value);
    st32(eb + 8, p + 8);
}

// Logs the call {return address, ecx, esp, argument 0, argument 1}, answers eax =
// 0x5A0000 + the number of calls logged, pops `arg_bytes`.
inline void logged_callee(uint32_t arg_bytes) {
    const uint32_t n = ld32(gamedata::kCalleeCount);
    const uint32_t record = gamedata::callee_record(n);
    st32(record, ld32(R.esp));
    st32(record + 4, R.ecx);
    st32(record + 8, R.esp);
    st32(record + 12, ld32(R.esp + 4));
    st32(record + 16, ld32(R.esp + 8));
    st32(gamedata::kCalleeCount, n + 1);
    R.eax = 0x5A0000 + n + 1;
    ret(arg_bytes);
}

}  // namespace tg::render

// A hooked entry as the function table holds it: the native first, unless it is switched
// off by name or declines, else the translated body.
#define RENDER_HOOKED_ENTRY(entry, hook, body)          \
    void entry() {                                      \
        static const uint8_t id = prof_register(#hook); \
        if (!native_off[id] && hook()) return;          \
        body();                                         \
    }
