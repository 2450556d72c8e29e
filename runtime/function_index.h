// The lookup behind call_indirect: guest address -> translated function, built once
// from the module's sorted function table. It answers exactly what a lower-bound search
// of that table gives (the first entry of an address; a null function counts as
// absent) in O(1) and without allocating.
//
// Compiled code starts its functions on distinct 16-byte boundaries, so the table is
// indexed by the address's 16-byte granule, wrapping around at its size; with a table as
// large as the module's code range every such function has its home slot to itself and
// the dispatch fast path is one load and one comparison. Others (two starts in one
// granule, a range larger than the table) move on to the next free slot.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/module_interface.h"

namespace rt {

class FunctionIndex {
public:
    struct Slot {
        uint32_t va;  // kNoAddress in an empty slot
        RecompFn fn;  // null in an empty slot
    };
    static_assert(sizeof(Slot) == 16, "a slot per 16-byte granule");
    // The address empty slots hold. call_indirect never looks it up here: it lies in the
    // thunk range above every function.
    static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

    void build(const RecompFunction* table, uint32_t count);

    RecompFn find(uint32_t va) const {
        for (uint32_t i = (va >> 4) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.fn == nullptr) return nullptr;
            if (s.va == va) return s.fn;
        }
    }

    // The dispatch fast path: the slot where va sits unless another function took it
    // first (find() looks further).
    const Slot& home_slot(uint32_t va) const {
        // The granule's byte offset is the address masked: a slot is a granule's size.
        return *reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(slots_) +
                                              (va & offset_mask_));
    }

    // The highest address with a function (0 when there is none).
    uint32_t highest() const { return highest_; }

private:
    static constexpr Slot kEmpty[1] = {{kNoAddress, nullptr}};
    std::unique_ptr<Slot[]> storage_;
    const Slot* slots_ = kEmpty;
    uint32_t mask_ = 0;
    uint32_t offset_mask_ = 0;  // mask_ << 4
    uint32_t highest_ = 0;
};

// The loaded module's functions: empty until the module loads, then built once.
extern FunctionIndex module_functions;

}  // namespace rt
