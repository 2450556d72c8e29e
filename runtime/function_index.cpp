#include "runtime/function_index.h"

#include "runtime/game_module.h"

namespace rt {

void FunctionIndex::build(const RecompFunction* table, uint32_t count) {
    uint32_t bits = 1;
    while ((1u << bits) < 2u * count + 2u) ++bits;
    const uint32_t capacity = 1u << bits;
    slots_ = std::make_unique<Slot[]>(capacity);
    mask_ = capacity - 1;
    shift_ = 32 - bits;
    for (uint32_t i = 0; i < count; ++i) {
        // Only the first entry of an address counts, as for a lower-bound search.
        if (i > 0 && table[i].va == table[i - 1].va) continue;
        if (table[i].fn == nullptr) continue;
        uint32_t k = hash(table[i].va);
        while (slots_[k].fn != nullptr) k = (k + 1) & mask_;
        slots_[k] = {table[i].va, table[i].fn};
    }
}

const FunctionIndex& function_index() {
    static const FunctionIndex index = [] {
        FunctionIndex built;
        const RecompModule& mod = guest_code();
        built.build(mod.functions, mod.function_count);
        return built;
    }();
    return index;
}

}  // namespace rt
