// The frame of a shim that runs guest code before it returns: a window, hook, timer or
// dialog procedure called nested in the shim. A guest exception handler may long-jump
// out of that code past the shim, skipping every host destructor on the way, so such a
// shim opens no rt::ShimFrame and holds only trivially destructible state across the
// guest call: this frame, handles and guest addresses, never a std::string or a
// container (a list it needs lives in a guest heap block).
//
//     SKARVEL_SHIM_RUNS_GUEST(USER32, SendMessageA, 4) {
//         return w32::send_message(f.arg(0), f.arg(1), f.arg(2), f.arg(3));
//     }
//
// The body answers eax; the frame pops the return address and the arguments and gives
// the caller back its profiler region.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/dispatch.h"
#include "runtime/module_interface.h"
#include "win32/guest_buffers.h"

namespace w32 {

class GuestCallFrame {
public:
    GuestCallFrame(const rt::ShimNames& shim, uint32_t nargs)
        : caller_region_(rt::shim_enter(shim.dll, shim.name, nargs)), entry_esp_(R.esp), nargs_(nargs) {}

    uint32_t arg(uint32_t i) const { return load32(entry_esp_ + 4 + 4 * i); }
    // Guest code in between has popped what it pushed; the frame is cut from where the
    // shim was entered all the same.
    void ret(uint32_t value) {
        R.eax = value;
        R.esp = entry_esp_ + 4 + 4 * nargs_;
        prof_region = caller_region_;
    }

private:
    uint8_t caller_region_;
    uint32_t entry_esp_;
    uint32_t nargs_;
};
static_assert(std::is_trivially_destructible_v<GuestCallFrame>, "a long jump may skip the frame");

}  // namespace w32

#define SKARVEL_SHIM_RUNS_GUEST(DLL, NAME, NARGS)                                 \
    static uint32_t guest_body_##DLL##_##NAME(const ::w32::GuestCallFrame& f);    \
    SKARVEL_SHIM_FRAMELESS(DLL, NAME) {                                           \
        ::w32::GuestCallFrame f(shim, NARGS);                                     \
        f.ret(guest_body_##DLL##_##NAME(f));                                      \
    }                                                                             \
    static uint32_t guest_body_##DLL##_##NAME([[maybe_unused]] const ::w32::GuestCallFrame& f)
