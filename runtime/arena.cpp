#include "runtime/arena.h"

#include <algorithm>
#include <bit>

namespace rt {

namespace {

uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The coarsest unit, at most granule, on whose grid offset lies.
uint32_t unit_for(uint32_t granule, uint32_t offset) {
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
    if (length == 0) return;
    const uint32_t id = free_.enter(start, length);
    bounds_.set_free(start, id);
    bounds_.set_free(start + length - bounds_.unit(), id);
}

void Arena::refine(uint32_t addr) {
    std::vector<std::pair<uint32_t, uint32_t>> live;
    bounds_.for_each_live([&](uint32_t a, uint32_t n) { live.emplace_back(a, n); });
    bounds_.reset(start_, length_, std::min(bounds_.unit(), unit_for(granule_, addr - start_)));
    for (const auto& [a, n] : live) bounds_.set_live(a, n);
    free_.for_each([&](uint32_t id, const FreeOrder::Block& b) {
        bounds_.set_free(b.start, id);
        bounds_.set_free(b.start + b.length - bounds_.unit(), id);
    });
}

// Addresses are 32-bit: the end of a range at the top of the space wraps to 0, and
// unit arithmetic on it still gives the right addresses.
void Arena::take(uint32_t id, uint32_t start, uint32_t length) {
    admit(start);
    const uint32_t unit = bounds_.unit();
    const FreeOrder::Block free = free_.block(id);
    const uint32_t end = free.start + free.length;
    const uint32_t after = start + length;
    const bool head = start != free.start;
    const bool tail = after != end;
    // The id stays with the head, or else with the tail, so that a word far away (the
    // block's other end) is left as it is.
    if (head) {
        free_.move(id, free.start, start - free.start);
        bounds_.set_free(start - unit, id);
    } else if (tail) {
        free_.move(id, after, end - after);
    } else {
        free_.leave(id);
    }
    if (!tail) bounds_.clear(end - unit);
    bounds_.set_live(start, length);
    if (tail) {
        const uint32_t rest = head ? free_.enter(after, end - after) : id;
        bounds_.set_free(after, rest);
        if (rest != id) bounds_.set_free(end - unit, rest);
    }
    ++live_count_;
    in_use_ += length;
    peak_ = std::max(peak_, in_use_);
}

bool Arena::allocate(uint32_t request, uint32_t alignment, uint32_t* addr, uint32_t* length) {
    const uint64_t want = request == 0 ? granule_ : round_up(request, granule_);
    if (want > 0xFFFFFFFFull) return false;
    const uint32_t d = static_cast<uint32_t>(want);
    uint64_t s = 0;
    const uint32_t id = free_.first_fitting(d, [&](const FreeOrder::Block& b) {
        s = round_up(b.start, alignment);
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
    if (uint64_t{addr} + want > uint64_t{free.start} + free.length) return false;
    take(id, addr, static_cast<uint32_t>(want));
    return true;
}

bool Arena::release(uint32_t addr) {
    const uint32_t length = bounds_.live_at(addr);
    if (length == 0) return false;
    const uint32_t unit = bounds_.unit();
    const uint32_t end = addr + length;
    const uint32_t before = bounds_.free_before(addr);
    const uint32_t after = bounds_.free_at(end);
    uint32_t start = addr;
    uint32_t stop = end;
    if (before != 0) {
        start = free_.block(before - 1).start;
        // Its last unit no longer ends a free block, unless it is also its first.
        if (addr - unit != start) bounds_.clear(addr - unit);
    }
    if (after != 0) {
        const FreeOrder::Block next = free_.block(after - 1);
        stop = next.start + next.length;
        if (before != 0 || next.length != unit) bounds_.clear(end);
    }
    // The merged block keeps the id of the block before, else of the block after.
    uint32_t id;
    if (before != 0) {
        id = before - 1;
        if (after != 0) free_.leave(after - 1);
        free_.move(id, start, stop - start);
        bounds_.clear(addr);
        bounds_.set_free(stop - unit, id);
    } else if (after != 0) {
        id = after - 1;
        free_.move(id, start, stop - start);
        bounds_.set_free(addr, id);
    } else {
        id = free_.enter(start, stop - start);
        bounds_.set_free(addr, id);
        bounds_.set_free(stop - unit, id);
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
