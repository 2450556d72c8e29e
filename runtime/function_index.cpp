#include "runtime/function_index.h"

#include <algorithm>

namespace rt {

namespace {

// Past this many slots (16 MB) a sparse module's granules share slots rather than the
// table growing with its address range.
constexpr uint32_t kRangeSlotLimit = 1u << 20;

uint32_t power_of_two_at_least(uint64_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

FunctionIndex module_functions;

void FunctionIndex::build(const RecompFunction* table, uint32_t count) {
    uint32_t lowest = kNoAddress;
    highest_ = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (table[i].fn == nullptr) continue;
        lowest = std::min(lowest, table[i].va);
        highest_ = std::max(highest_, table[i].va);
    }
    // At most half full, so that a search always ends at an empty slot.
    const uint32_t least = power_of_two_at_least(2ull * count + 2);
    const uint64_t granules = lowest <= highest_ ? (uint64_t{highest_} - lowest) / 16 + 1 : 0;
    const uint32_t capacity =
        std::max(least, power_of_two_at_least(std::min<uint64_t>(granules, kRangeSlotLimit)));
    storage_ = std::make_unique<Slot[]>(capacity);
    std::fill_n(storage_.get(), capacity, Slot{kNoAddress, nullptr});
    slots_ = storage_.get();
    mask_ = capacity - 1;
    offset_mask_ = mask_ << 4;
    Slot* slots = storage_.get();
    for (uint32_t i = 0; i < count; ++i) {
        // Only the first entry of an address counts, as for a lower-bound search.
        if (i > 0 && table[i].va == table[i - 1].va) continue;
        if (table[i].fn == nullptr) continue;
        uint32_t k = (table[i].va >> 4) & mask_;
        while (slots[k].fn != nullptr) k = (k + 1) & mask_;
        slots[k] = {table[i].va, table[i].fn};
    }
}

}  // namespace rt
