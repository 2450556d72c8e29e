// The two arenas of the guest address space, for the memory statistics (read-only).
// Internal to runtime/memory*.cpp.
#pragma once

#include "runtime/arena.h"

namespace rt {

const Arena& guest_heap_arena();
const Arena& guest_valloc_arena();

}  // namespace rt
