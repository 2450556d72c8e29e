#include "runtime/arena_boundaries.h"

#include <bit>

namespace rt {

Boundaries::Boundaries(uint32_t granule) : granule_shift_(static_cast<uint32_t>(std::countr_zero(granule))) {}

void Boundaries::reset(uint32_t base, uint32_t length, uint32_t unit) {
    base_ = base;
    length_ = length;
    unit_shift_ = static_cast<uint32_t>(std::countr_zero(unit));
    made_.clear();
    // One unit more than the range: its end is looked at, though nothing starts there.
    const uint64_t units = (uint64_t{length} >> unit_shift_) + 1;
    pages_.assign(static_cast<size_t>((units + kPageWords - 1) >> kPageShift), zero_page());
}

uint32_t* Boundaries::add_page(uint32_t page) {
    made_.push_back(std::make_unique<uint32_t[]>(kPageWords));
    pages_[page] = made_.back().get();
    return pages_[page];
}

}  // namespace rt
