// Natives call game functions exactly as the game's code does at that call site: the
// arguments in the stack slots the game pushes them to, below them the game's own return
// address, esp on it, and the callee run through its entry stub f_<va> (or call_indirect
// for a function pointer). The caller sets the registers the callee reads before the
// call, and reads the results and sets esp to its own frame after it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/export.h"
#include "runtime/module_interface.h"

namespace native {

// Writes `args` at slot + 4 upwards and `return_address` at slot, sets esp to slot and
// runs the callee.
SKARVEL_API void guest_call(RecompFn callee, uint32_t slot, uint32_t return_address,
                            std::initializer_list<uint32_t> args);

// The same, then tests esp against slot + 4 + popped_bytes. A wrong esp is logged
// ("native: guest call returning to ..."), five lines a run across all calls, and the
// native goes on. True when esp was as expected.
SKARVEL_API bool guest_call_tested(RecompFn callee, uint32_t slot, uint32_t return_address,
                                   std::initializer_list<uint32_t> args, uint32_t popped_bytes);

}  // namespace native
