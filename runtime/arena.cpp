/*
 * Hands out and takes back address ranges by keeping two views of the same blocks in step: free_
 * holds the free blocks and finds one that fits, while bounds_ holds a word at the first unit of
 * each live block and at both ends of each free one. Allocation and placement pick a free block
 * and go through take, which carves it; release reads the words on either side of a block to merge
 * it with its neighbours. A change to one view must be matched in the other, or a later release
 * merges wrongly. Call reset before use. Nothing here locks.
 */
#include "runtime/arena.h"

#include <algorithm>
#include <bit>

namespace rt {

namespace {

// Alignment must be a power of two. The 64-bit sum can't wrap for 32-bit input.
uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The coarsest unit, at most granule, on whose grid offset lies.
uint32_t unit_for(uint32_t granule, uint32_t offset) {
    // The lowest set bit is the coarsest power of two dividing the offset: granule 16 and offset
    // 24 give 8.
    return offset == 0 ? granule : std::min(granule, uint32_t{1} << std::countr_zero(offset));
}

}  // namespace

Arena::Arena(uint32_t granule) : granule_(granule), free_(granule), bounds_(granule) {}

void Arena::reset(uint32_t start, uint32_t length) {
    start_ = start;
    length_ = length;
    free_.clear();
    bounds_.reset(start, length, unit_for(granule_, length));
    live_count_ = 0;
    in_use_ = 0;
    peak_ = 0;
    // An empty range has no last unit, and the index below would wrap.
    if (length == 0) return;
    const uint32_t word = Boundaries::free_word(free_.enter(start, length));
    bounds_.put(0, word);
    bounds_.put(bounds_.units(length) - 1, word);
}

void Arena::refine(uint32_t addr) {
    // Resetting the boundaries drops their words, so the live blocks are copied out first. Free
    // blocks survive in free_ and keep their ids.
    std::vector<std::pair<uint32_t, uint32_t>> live;
    bounds_.for_each_live([&](uint32_t a, uint32_t n) { live.emplace_back(a, n); });
    bounds_.reset(start_, length_, std::min(bounds_.unit(), unit_for(granule_, addr - start_)));
    for (const auto& [a, n] : live) bounds_.put(bounds_.index(a), bounds_.live_word(n));
    free_.for_each([&](uint32_t id, const FreeOrder::Block& b) {
        const uint32_t first = bounds_.index(b.start);
        bounds_.put(first, Boundaries::free_word(id));
        bounds_.put(first + bounds_.units(b.length) - 1, Boundaries::free_word(id));
    });
}

// Addresses are 32-bit: the end of a range at the top of the space wraps to 0, and
// differences of addresses are still right.
void Arena::take(uint32_t id, uint32_t start, uint32_t length) {
    // Must come first: a finer unit changes the indices computed below.
    admit(start);
    // A copy, since moving or leaving the id changes the block.
    const FreeOrder::Block free = free_.block(id);
    const uint32_t end = free.start + free.length;
    const uint32_t after = start + length;
    const uint32_t at = bounds_.index(start);
    const uint32_t at_after = at + bounds_.units(length);
    const uint32_t at_end = at + bounds_.units(end - start);
    const bool head = start != free.start;
    const bool tail = after != end;
    // The id stays with the head, or else with the tail, so that a word far away (the
    // block's other end) is left as it is.
    if (head) {
        free_.move(id, free.start, start - free.start);
        bounds_.put(at - 1, Boundaries::free_word(id));
    } else if (tail) {
        free_.move(id, after, end - after);
    } else {
        free_.leave(id);
    }
    // Clear before writing the live word: when the range is one unit long, both are the same
    // place.
    if (!tail) bounds_.put(at_end - 1, 0);
    bounds_.put(at, bounds_.live_word(length));
    if (tail) {
        // Taking 0x40 at 0x1040 from 0x1000-0x1100 leaves the head 0x1000-0x1040 under the old id
        // and enters 0x1080-0x1100 under a new one.
        const uint32_t rest = head ? free_.enter(after, end - after) : id;
        bounds_.put(at_after, Boundaries::free_word(rest));
        if (rest != id) bounds_.put(at_end - 1, Boundaries::free_word(rest));
    }
    ++live_count_;
    in_use_ += length;
    peak_ = std::max(peak_, in_use_);
}

bool Arena::allocate(uint32_t request, uint32_t alignment, uint32_t* addr, uint32_t* length) {
    const uint64_t want = request == 0 ? granule_ : round_up(request, granule_);
    // Request 0xFFFFFFF8 with granule 16 rounds to 0x100000000, which no 32-bit length can hold.
    if (want > 0xFFFFFFFFull) return false;
    const uint32_t d = static_cast<uint32_t>(want);
    uint64_t s = 0;
    const uint32_t id = free_.first_fitting(d, [&](const FreeOrder::Block& b) {
        s = round_up(b.start, alignment);
        // Bytes skipped for alignment count against the block. s is kept for take, so the search
        // must end on the block it accepts.
        return d + (s - b.start) <= b.length;
    });
    if (id == FreeOrder::kNone) return false;
    take(id, static_cast<uint32_t>(s), d);
    *addr = static_cast<uint32_t>(s);
    *length = d;
    return true;
}

bool Arena::place(uint32_t addr, uint32_t length) {
    const uint64_t want = length == 0 ? granule_ : round_up(length, granule_);
    if (want > 0xFFFFFFFFull) return false;
    const uint32_t id = free_.containing(addr);
    if (id == FreeOrder::kNone) return false;
    const FreeOrder::Block& free = free_.block(id);
    // Compared in 64 bits, because a block at the top of the space ends at 0x100000000.
    if (uint64_t{addr} + want > uint64_t{free.start} + free.length) return false;
    take(id, addr, static_cast<uint32_t>(want));
    return true;
}

bool Arena::release(uint32_t addr) {
    if (!bounds_.in_range(addr)) return false;
    const uint32_t at = bounds_.index(addr);
    const uint32_t word = bounds_.at(at);
    if (!Boundaries::is_live(word)) return false;
    const uint32_t length = bounds_.live_length(word);
    const uint32_t at_end = at + bounds_.live_units(word);
    // free_of gives the id plus one, leaving 0 for no free block.
    const uint32_t before = at == 0 ? 0 : Boundaries::free_of(bounds_.at(at - 1));
    // For the last block this reads the extra unit that Boundaries keeps past the range.
    const uint32_t after = Boundaries::free_of(bounds_.at(at_end));
    uint32_t start = addr;
    uint32_t stop = addr + length;
    uint32_t at_stop = at_end;
    if (before != 0) {
        const FreeOrder::Block prev = free_.block(before - 1);
        start = prev.start;
        // Its last unit no longer ends a free block, unless it is also its first.
        if (bounds_.units(prev.length) != 1) bounds_.put(at - 1, 0);
    }
    if (after != 0) {
        const FreeOrder::Block next = free_.block(after - 1);
        stop = next.start + next.length;
        at_stop = at_end + bounds_.units(next.length);
        // A one-unit block after, with none before, stays the end of the merged block, so its word
        // is still right.
        if (before != 0 || at_stop - 1 != at_end) bounds_.put(at_end, 0);
    }
    // The merged block keeps the id of the block before, else of the block after.
    if (before != 0) {
        const uint32_t id = before - 1;
        if (after != 0) free_.leave(after - 1);
        free_.move(id, start, stop - start);
        // Clear first: a one-unit block with nothing free after it has its end word here too.
        bounds_.put(at, 0);
        bounds_.put(at_stop - 1, Boundaries::free_word(id));
    } else if (after != 0) {
        const uint32_t id = after - 1;
        free_.move(id, start, stop - start);
        // The far end already carries this id, so only the new start is written.
        bounds_.put(at, Boundaries::free_word(id));
    } else {
        const uint32_t free_word = Boundaries::free_word(free_.enter(start, stop - start));
        bounds_.put(at, free_word);
        bounds_.put(at_stop - 1, free_word);
    }
    --live_count_;
    in_use_ -= length;
    return true;
}

uint64_t Arena::free_total() const {
    uint64_t total = 0;
    free_.for_each([&](uint32_t, const FreeOrder::Block& b) { total += b.length; });
    return total;
}

std::vector<std::pair<uint32_t, uint32_t>> Arena::free_blocks() const {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    free_.for_each([&](uint32_t, const FreeOrder::Block& b) { blocks.emplace_back(b.start, b.length); });
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

}  // namespace rt
