/*
 * Defines the stubs by expanding the two address lists; each keeps its target in a function-local
 * static, so later calls skip the lookup and call_indirect.
 */
#include "runtime/entry_stubs.h"

#include "runtime/dispatch.h"
#include "runtime/log.h"

namespace rt {
namespace {

// Searches the module's functions only, not the thunks, and ends in fatal when there is none.
RecompFn bind_function(uint32_t va) {
    RecompFn fn = find_function(va);
    if (!fn) fatal("indirect call/jump to unknown guest address 0x%08x", va);
    return fn;
}

}  // namespace
}  // namespace rt

// The caller has set up the guest stack as for call_indirect.
#define SKARVEL_DEFINE_STUB(va)                                                 \
    extern "C" void f_##va() {                                                  \
        static const RecompFn fn = ::rt::bind_function(0x##va##u);              \
        fn();                                                                   \
    }
#define SKARVEL_DEFINE_FALLBACK_STUB(va)                                        \
    extern "C" void f_##va##_t() {                                              \
        static const RecompFn fn = ::rt::guest_fallback(0x##va##u);             \
        fn();                                                                   \
    }

// The digits serve as name and number: 00403a80 gives f_00403a80 bound to 0x00403a80u, and the
// second list adds f_00403a80_t.
SKARVEL_ENTRY_STUBS(SKARVEL_DEFINE_STUB)
SKARVEL_FALLBACK_STUBS(SKARVEL_DEFINE_FALLBACK_STUB)
