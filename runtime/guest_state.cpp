// The exported guest machine state that the game-code module reads and writes directly.
#include "runtime/module_interface.h"

extern "C" {

GuestRegs R = {};
// Guest addresses are used as offsets from this base, as in M + va, so it must be set before any
// guest memory access.
uint8_t* M = nullptr;
GuestFpu F = {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x27F, 0, 0, {}};
uint8_t prof_region = 0;
uint32_t prof_fn = 0;
uint8_t native_off[256] = {};

}

// The module reaches these fields at offsets fixed when it was compiled, so a changed layout has
// to stop the build here.
static_assert(sizeof(GuestRegs) == 40, "GuestRegs layout is binding");
static_assert(sizeof(GuestFpu) == 144, "GuestFpu layout is binding");
static_assert(__builtin_offsetof(GuestFpu, top) == 64 && __builtin_offsetof(GuestFpu, cw) == 68 &&
                  __builtin_offsetof(GuestFpu, sw) == 70 && __builtin_offsetof(GuestFpu, tw) == 72,
              "GuestFpu layout is binding");
// These sizes and offsets assume 8-byte pointers.
static_assert(sizeof(RecompFunction) == 16 && sizeof(RecompImport) == 32, "descriptor layout");
static_assert(__builtin_offsetof(RecompModule, shim_names) == 56 &&
                  __builtin_offsetof(RecompModule, shim_slots) == 64 &&
                  __builtin_offsetof(RecompModule, shim_count) == 72,
              "RecompModule layout is binding");
