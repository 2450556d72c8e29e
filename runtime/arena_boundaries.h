// What starts where in an arena's range: one word per unit of the range, kept in pages
// made on first use. A word is 0 (nothing starts here), a live block's length, or a free
// block's id; a free block's id also stands in its last unit, so the free block before
// a live one is found right next to it. A block and its neighbours mostly share a cache
// line, and steady use allocates nothing.
//
// The unit is the arena's granule unless an address off that grid has been placed;
// the arena then rebuilds the table on a finer unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rt {

class Boundaries {
public:
    // Live lengths are multiples of granule (a power of two, at least 2).
    explicit Boundaries(uint32_t granule);

    // Forgets everything; the range is [base, base + length), the unit a power of two.
    void reset(uint32_t base, uint32_t length, uint32_t unit);
    uint32_t unit() const { return 1u << unit_shift_; }
    // Whether addr lies on the unit grid of the range.
    bool on_grid(uint32_t addr) const { return ((addr - base_) & (unit() - 1)) == 0; }

    // The length of the live block that starts at addr, or 0.
    uint32_t live_at(uint32_t addr) const {
        const uint32_t w = word(addr);
        return (w & 1) == 0 ? (w >> 1) << granule_shift_ : 0;
    }
    // At a block start or the end of the range: 1 + id of the free block that starts there, or 0.
    uint32_t free_at(uint32_t addr) const {
        const uint32_t w = word(addr);
        return (w & 1) != 0 ? (w >> 1) + 1 : 0;
    }
    // At a block start: 1 + id of the free block that ends there, or 0.
    uint32_t free_before(uint32_t addr) const { return addr == base_ ? 0 : free_at(addr - unit()); }

    void set_live(uint32_t addr, uint32_t length) { set(addr, (length >> granule_shift_) << 1); }
    // The free block id's word at addr: its first unit, its last unit, or both.
    void set_free(uint32_t addr, uint32_t id) { set(addr, (id << 1) | 1); }
    void clear(uint32_t addr) { set(addr, 0); }

    // visit(addr, length) for every live block, by address.
    template <typename Visit>
    void for_each_live(Visit visit) const {
        for (size_t p = 0; p < pages_.size(); ++p) {
            if (!pages_[p]) continue;
            for (uint32_t i = 0; i < kPageWords; ++i) {
                const uint32_t w = pages_[p][i];
                if (w != 0 && (w & 1) == 0) {
                    const uint64_t unit_index = (uint64_t{p} << kPageShift) | i;
                    visit(static_cast<uint32_t>(base_ + (unit_index << unit_shift_)), (w >> 1) << granule_shift_);
                }
            }
        }
    }

private:
    static constexpr uint32_t kPageShift = 12;
    static constexpr uint32_t kPageWords = 1u << kPageShift;

    // Addresses off the grid or past the range read as nothing.
    uint32_t word(uint32_t addr) const {
        const uint32_t offset = addr - base_;
        if (offset > length_ || (offset & (unit() - 1)) != 0) return 0;
        const uint32_t index = offset >> unit_shift_;
        const uint32_t* page = pages_[index >> kPageShift].get();
        return page ? page[index & (kPageWords - 1)] : 0;
    }
    void set(uint32_t addr, uint32_t value) {
        const uint32_t index = (addr - base_) >> unit_shift_;
        uint32_t* page = pages_[index >> kPageShift].get();
        if (!page) page = add_page(index >> kPageShift, value);
        if (page) page[index & (kPageWords - 1)] = value;
    }
    // Makes the page when value is not 0 (a page of nothing needs no memory).
    uint32_t* add_page(uint32_t page, uint32_t value);

    uint32_t granule_shift_;
    uint32_t unit_shift_ = 0;
    uint32_t base_ = 0;
    uint32_t length_ = 0;
    std::vector<std::unique_ptr<uint32_t[]>> pages_;
};

}  // namespace rt
