// Deferred checks of loop hooks.
#include "native/loop_check.h"

namespace native {

// Checks a loop in two halves: begin keeps the region list and the native outcome and restores the
// state, and end takes the translated outcome over that same list, provided pending_ shows that a
// begin completed.
uint32_t LoopCheck::begin(const char* label, Regions regions, LoopWork native_loop) {
    pending_ = false;
    if (over_check_limit(label, regions)) return 0;
    regions_.assign(regions.begin(), regions.end());
    take(regions_, &before_);
    code_ = native_loop();
    take(regions_, &native_);
    restore(before_);
    pending_ = true;
    return 0;
}

bool LoopCheck::end() {
    if (!pending_) return false;
    pending_ = false;
    take(regions_, &translated_);
    return true;
}

void LoopCheck::end_and_compare(const char* label, unsigned fpu_registers) {
    if (end()) compare(label, native_, translated_, fpu_registers);
}

}  // namespace native
