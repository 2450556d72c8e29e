// Helpers in the style of translated code: guest memory access through M, the guest
// stack through R.esp, and calls through call_indirect with a pushed return address.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "runtime/module_interface.h"

namespace tg {

inline uint32_t ld32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}
inline void st32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
inline uint8_t ld8(uint32_t va) { return M[va]; }

inline void push(uint32_t v) {
    R.esp -= 4;
    st32(R.esp, v);
}
inline uint32_t pop() {
    uint32_t v = ld32(R.esp);
    R.esp += 4;
    return v;
}

// `call target`: pushes the address of the next instruction and dispatches.
inline void call(uint32_t target, uint32_t return_va) {
    push(return_va);
    call_indirect(target);
}
// `call [slot]`: an import through its import-address slot.
inline void call_import(uint32_t slot, uint32_t return_va) { call(ld32(slot), return_va); }

// A COM method: push the arguments (last first) and `this`, then `call [[this] + 4 * slot]`;
// answers eax.
inline uint32_t com_call(uint32_t self, uint32_t slot, std::initializer_list<uint32_t> args, uint32_t return_va) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    push(self);
    call(ld32(ld32(self) + 4 * slot), return_va);
    return R.eax;
}

// A call as the game's code makes it: `count` arguments pushed right to left, ecx set,
// then `call target`; given `body`, that runs in place of what the module holds there.
inline void call_with(const uint32_t* args, uint32_t count, uint32_t ecx, uint32_t target, uint32_t return_va,
                      RecompFn body = nullptr) {
    for (uint32_t i = count; i-- > 0;) push(args[i]);
    R.ecx = ecx;
    if (body) {
        push(return_va);
        body();
    } else {
        call(target, return_va);
    }
}

// `ret n`: pops the return address and n bytes of arguments.
inline void ret(uint32_t arg_bytes = 0) { R.esp += 4 + arg_bytes; }

}  // namespace tg
