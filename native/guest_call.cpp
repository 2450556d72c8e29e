// Guest calls from natives.
#include "native/guest_call.h"

#include "native/guest_memory.h"
#include "runtime/log.h"

namespace native {
namespace {

// Runs game functions on the guest stack for natives: guest_call stores the arguments, then the
// return address, points esp at it and runs the callee. guest_call_tested wraps it and checks the
// esp the callee leaves.
constexpr int kLoggedWrongEsp = 5;
int g_wrong_esp_lines = 0;

}  // namespace

void guest_call(RecompFn callee, uint32_t slot, uint32_t return_address, std::initializer_list<uint32_t> args) {
    uint32_t at = slot + 4;
    for (uint32_t value : args) {
        store32(at, value);
        at += 4;
    }
    store32(slot, return_address);
    R.esp = slot;
    callee();
}

bool guest_call_tested(RecompFn callee, uint32_t slot, uint32_t return_address,
                       std::initializer_list<uint32_t> args, uint32_t popped_bytes) {
    guest_call(callee, slot, return_address, args);
    // The return address takes 4 bytes and popped_bytes covers the arguments: slot 0x1000 with 8
    // popped gives 0x100c.
    const uint32_t expected = slot + 4 + popped_bytes;
    if (R.esp == expected) return true;
    if (g_wrong_esp_lines < kLoggedWrongEsp) {
        ++g_wrong_esp_lines;
        rt::log("native: guest call returning to 0x%08x left esp 0x%08x (expected 0x%08x)\n", return_address,
                R.esp, expected);
    }
    return false;
}

}  // namespace native
