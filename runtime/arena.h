// A best-fit allocator over a range of guest addresses. It owns no memory: it only
// tracks which parts of its range are free and which are live. Used by the guest heap
// and the VirtualAlloc area (runtime/memory.cpp) and by their tests; nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rt {

class Arena {
public:
    // Requests are rounded up to a multiple of granule (a power of two); 0 counts as one.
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
    uint32_t live_length(uint32_t addr) const;
    const std::unordered_map<uint32_t, uint32_t>& live() const { return live_; }
    uint64_t in_use() const { return in_use_; }
    uint64_t peak() const { return peak_; }
    uint32_t largest_free() const;
    uint64_t free_total() const;
    // The free blocks as (start, length), by address.
    std::vector<std::pair<uint32_t, uint32_t>> free_blocks() const;

private:
    // Free blocks ordered by length, then by the order in which they were entered.
    struct SizeKey {
        uint32_t length;
        uint64_t entered;
        bool operator<(const SizeKey& other) const {
            return length != other.length ? length < other.length : entered < other.entered;
        }
    };
    using ByAddress = std::map<uint32_t, SizeKey>;
    using BySize = std::map<SizeKey, uint32_t>;

    void insert_free(uint32_t addr, uint32_t length);
    void erase_free(ByAddress::iterator it);
    void mark_live(uint32_t addr, uint32_t length);

    uint32_t granule_;
    ByAddress free_by_address_;
    BySize free_by_size_;
    std::unordered_map<uint32_t, uint32_t> live_;
    uint64_t in_use_ = 0;
    uint64_t peak_ = 0;
    uint64_t entered_ = 0;

    // Map nodes kept for reuse, so steady-state allocation does no host allocation.
    std::vector<ByAddress::node_type> spare_address_nodes_;
    std::vector<BySize::node_type> spare_size_nodes_;
    std::vector<std::unordered_map<uint32_t, uint32_t>::node_type> spare_live_nodes_;
};

}  // namespace rt
