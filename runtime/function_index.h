// The lookup behind call_indirect: guest address -> translated function, built once
// from the module's sorted function table. It answers exactly what a lower-bound search
// of that table gives (the first entry of an address; a null function counts as
// absent) in O(1) and without allocating.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/module_interface.h"

namespace rt {

class FunctionIndex {
public:
    void build(const RecompFunction* table, uint32_t count);

    RecompFn find(uint32_t va) const {
        for (uint32_t i = hash(va);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.fn == nullptr) return nullptr;
            if (s.va == va) return s.fn;
        }
    }

private:
    struct Slot {
        uint32_t va;
        RecompFn fn;  // null marks an empty slot
    };
    uint32_t hash(uint32_t va) const { return (va * 0x9E3779B1u) >> shift_; }

    std::unique_ptr<Slot[]> slots_ = std::make_unique<Slot[]>(1);
    uint32_t mask_ = 0;
    uint32_t shift_ = 31;  // with mask 0 every address hashes to slot 0
};

// The index of the loaded module's functions (loads the module on first use).
const FunctionIndex& function_index();

}  // namespace rt
