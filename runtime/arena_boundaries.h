// What starts where in an arena's range: one word per unit of the range, kept in pages
// made on first use. A word is 0 (nothing starts here), a live block's length, or a free
// block's id; a free block's id also stands in its last unit, so the free block before
// a live one is found right next to it. A block and its neighbours mostly share a cache
// line, and steady use allocates nothing.
//
// The unit is the arena's granule unless an address off that grid has been placed;
// the arena then rebuilds the table on a finer unit. Words are reached by unit index
// (0 at the start of the range, its end included), so neighbours are an add away.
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

    // Forgets everything; the range is [base, base + length), the unit a power of two
    // no larger than the granule.
    void reset(uint32_t base, uint32_t length, uint32_t unit);
    uint32_t unit() const { return uint32_t{1} << unit_shift_; }
    // Whether addr lies on the unit grid of the range (or its end).
    bool on_grid(uint32_t addr) const { return ((addr - base()) & (unit() - 1)) == 0; }
    bool in_range(uint32_t addr) const { return addr - base() <= length_ && on_grid(addr); }

    // For addresses on the grid of the range, its end included.
    uint32_t index(uint32_t addr) const { return (addr - base()) >> unit_shift_; }
    uint32_t units(uint32_t length) const { return length >> unit_shift_; }
    uint32_t at(uint32_t i) const { return pages_[i >> kPageShift][i & (kPageWords - 1)]; }
    void put(uint32_t i, uint32_t word) {
        uint32_t* page = pages_[i >> kPageShift];
        if (page == zero_page()) {
            if (word == 0) return;
            page = add_page(i >> kPageShift);
        }
        page[i & (kPageWords - 1)] = word;
    }

    // Words and what they say.
    uint32_t live_word(uint32_t length) const { return static_cast<uint32_t>(length >> granule_shift_) << 1; }
    static uint32_t free_word(uint32_t id) { return (id << 1) | 1; }
    static bool is_live(uint32_t word) { return word != 0 && (word & 1) == 0; }
    // 1 + the free block's id, or 0.
    static uint32_t free_of(uint32_t word) { return (word & 1) != 0 ? (word >> 1) + 1 : 0; }
    uint32_t live_length(uint32_t word) const { return static_cast<uint32_t>((word >> 1) << granule_shift_); }
    uint32_t live_units(uint32_t word) const { return (word >> 1) << (granule_shift_ - unit_shift_); }

    // visit(addr, length) for every live block, by address.
    template <typename Visit>
    void for_each_live(Visit visit) const {
        for (size_t p = 0; p < pages_.size(); ++p) {
            if (pages_[p] == zero_page()) continue;
            for (uint32_t i = 0; i < kPageWords; ++i) {
                const uint32_t w = pages_[p][i];
                if (is_live(w)) {
                    const uint64_t unit_index = (uint64_t{p} << kPageShift) | i;
                    visit(static_cast<uint32_t>(base_ + (unit_index << unit_shift_)), live_length(w));
                }
            }
        }
    }

private:
    static constexpr uint32_t kPageShift = 12;
    static constexpr uint32_t kPageWords = 1u << kPageShift;

    // Pages not made yet all read from one page of nothing; put() makes a page of its
    // own before it stores anything but 0.
    static inline uint32_t zeros_[kPageWords] = {};
    static uint32_t* zero_page() { return zeros_; }
    uint32_t* add_page(uint32_t page);
    uint32_t base() const { return static_cast<uint32_t>(base_); }

    // Wider than the words, so that storing a word does not make the compiler load
    // these again.
    uint64_t granule_shift_;
    uint64_t unit_shift_ = 0;
    uint64_t base_ = 0;
    uint64_t length_ = 0;
    std::vector<uint32_t*> pages_;  // zero_page() or an entry of made_
    std::vector<std::unique_ptr<uint32_t[]>> made_;
};

}  // namespace rt
