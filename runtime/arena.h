// A best-fit allocator over a range of guest addresses. It owns no memory: it only
// tracks which parts of its range are free and which are live. Used by the guest heap
// and the VirtualAlloc area (runtime/memory.cpp) and by their tests; nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/arena_boundaries.h"
#include "runtime/arena_free_order.h"

namespace rt {

class Arena {
public:
    // Requests are rounded up to a multiple of granule (a power of two, at least 2); 0
    // counts as one.
    explicit Arena(uint32_t granule);

    // Makes [start, start + length) one free block and forgets everything else.
    void reset(uint32_t start, uint32_t length);

    // Best fit: the shortest free block that holds the rounded request at the alignment
    // (equal lengths in the order the blocks were entered). False when none fits.
    bool allocate(uint32_t request, uint32_t alignment, uint32_t* addr, uint32_t* length);
    // Takes exactly [addr, addr + length) when it lies wholly inside one free block.
    bool place(uint32_t addr, uint32_t length);
    // Frees a live block and merges it with free neighbours. False when addr is not live.
    bool release(uint32_t addr);

    // The rounded length of the live block starting at addr, or 0 when there is none.
    uint32_t live_length(uint32_t addr) const {
        if (!bounds_.in_range(addr)) return 0;
        const uint32_t word = bounds_.at(bounds_.index(addr));
        return Boundaries::is_live(word) ? bounds_.live_length(word) : 0;
    }
    size_t live_count() const { return live_count_; }
    // visit(addr, length) for every live block, by address.
    template <typename Visit>
    void for_each_live(Visit visit) const {
        bounds_.for_each_live(visit);
    }
    uint64_t in_use() const { return in_use_; }
    uint64_t peak() const { return peak_; }
    uint32_t largest_free() const { return free_.longest(); }
    uint64_t free_total() const;
    // The free blocks as (start, length), by address.
    std::vector<std::pair<uint32_t, uint32_t>> free_blocks() const;

private:
    // Carves [start, start + length) out of the free block id; what is left before and
    // after stays free.
    void take(uint32_t id, uint32_t start, uint32_t length);
    // Rebuilds the boundaries on a finer unit when addr is off their grid.
    void admit(uint32_t addr) {
        if (!bounds_.on_grid(addr)) refine(addr);
    }
    void refine(uint32_t addr);

    uint32_t granule_;
    uint32_t start_ = 0;
    uint32_t length_ = 0;
    FreeOrder free_;
    Boundaries bounds_;
    size_t live_count_ = 0;
    uint64_t in_use_ = 0;
    uint64_t peak_ = 0;
};

}  // namespace rt
