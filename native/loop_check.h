// The deferred check of a loop hook, one record per loop kind. At the loop head the
// native loop runs on the real guest state; what it leaves (registers, F, the bytes of
// its regions) and its continuation code are kept, the state before it is put back, and
// the hook answers 0 so that the translated loop runs. At the loop's end the partner
// hook compares the translated outcome with the kept one.
#pragma once

#include <cstdint>
#include <vector>

#include "native/check.h"
#include "native/work.h"
#include "platform/export.h"

namespace native {

class LoopCheck {
public:
    // Loop head, check mode: answers 0. A check still pending is replaced; regions over
    // the check limit leave nothing pending (the translated loop runs alone).
    SKARVEL_API uint32_t begin(const char* label, Regions regions, LoopWork native_loop);
    bool pending() const { return pending_; }

    // Loop end: false when nothing is pending. Otherwise clears the flag, takes the
    // translated state of the same regions and answers true; native() and translated()
    // then hold both outcomes, for loops that compare in a form of their own.
    SKARVEL_API bool end();
    // end() followed by native::compare of both outcomes. Count lines are the caller's.
    SKARVEL_API void end_and_compare(const char* label, unsigned fpu_registers);

    const Snapshot& native() const { return native_; }
    const Snapshot& translated() const { return translated_; }
    uint32_t code() const { return code_; }  // the native loop's continuation code

private:
    std::vector<Region> regions_;
    Snapshot before_, native_, translated_;
    uint32_t code_ = 0;
    bool pending_ = false;
};

}  // namespace native
