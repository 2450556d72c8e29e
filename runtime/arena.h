// A best-fit allocator over a range of guest addresses. It owns no memory: it only
// tracks which parts of its range are free and which are live. Used by the guest heap
// and the VirtualAlloc area (runtime/memory.cpp) and by their tests; nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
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
    // The size order is kept in two parts that never share a length: one first-in
    // first-out list per short granule multiple (found through a bitmap), and an ordered
    // multimap for every other length (which keeps equal lengths in entry order).
    // Together they give the shortest block first, equal lengths in entry order,
    // without a tree search on the common path.
    static constexpr uint32_t kClasses = 4096;
    struct FreeBlock;
    using ByAddress = std::map<uint32_t, FreeBlock*>;
    using BySize = std::multimap<uint32_t, FreeBlock*>;
    struct FreeBlock {
        uint32_t start = 0;
        uint32_t length = 0;
        FreeBlock* prev = nullptr;  // neighbours in the list of its class
        FreeBlock* next = nullptr;
        ByAddress::iterator by_address;
        BySize::iterator by_size;  // lengths without a class only
    };

    bool has_class(uint32_t length) const { return length % granule_ == 0 && length / granule_ < kClasses; }
    // The first block of the lowest non-empty class at or above cls, or null.
    FreeBlock* first_from_class(uint32_t cls) const;
    void insert_free(uint32_t start, uint32_t length, ByAddress::iterator hint);
    void erase_free(FreeBlock* block);
    void take(FreeBlock* block, uint64_t start, uint32_t length);
    void mark_live(uint32_t addr, uint32_t length);

    uint32_t granule_;
    ByAddress free_by_address_;
    BySize free_by_size_;
    std::array<FreeBlock*, kClasses> class_head_{};
    std::array<FreeBlock*, kClasses> class_tail_{};
    std::array<uint64_t, kClasses / 64> class_bits_{};
    uint64_t class_words_ = 0;  // bit w: class_bits_[w] is not zero
    std::unordered_map<uint32_t, uint32_t> live_;
    uint64_t in_use_ = 0;
    uint64_t peak_ = 0;

    // Records and map nodes are kept for reuse, so steady use does no host allocation.
    std::deque<FreeBlock> block_store_;
    std::vector<FreeBlock*> spare_blocks_;
    std::vector<ByAddress::node_type> spare_address_nodes_;
    std::vector<std::unordered_map<uint32_t, uint32_t>::node_type> spare_live_nodes_;
};

}  // namespace rt
