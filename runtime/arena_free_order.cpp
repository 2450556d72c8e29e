/*
 * Keeps the slower part of the free-block order: making ids, the ordered set, and searches over
 * all blocks. An id indexes records_ and other_pos_ alike, so both grow together. Nodes taken from
 * the set wait in spare_nodes_ for the next insertion. short_others_ must follow every change to
 * the set, because first_fitting passes the set by while it is 0 and a listed block remains.
 */
#include "runtime/arena_free_order.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace rt {

// Needs a power of two: a granule of 16 gives shift_ 4 and list_limit_ 65536.
FreeOrder::FreeOrder(uint32_t granule)
    : granule_(granule),
      shift_(static_cast<uint32_t>(std::countr_zero(granule))),
      list_limit_(uint64_t{kClasses} << shift_) {}

void FreeOrder::clear() {
    records_.clear();
    unused_ = kNone;
    classes_.fill(ClassList{});
    class_bits_.fill(0);
    class_words_ = 0;
    others_.clear();
    other_pos_.clear();
    short_others_ = 0;
}

uint32_t FreeOrder::new_id() {
    records_.emplace_back();
    other_pos_.emplace_back();
    return static_cast<uint32_t>(records_.size() - 1);
}

void FreeOrder::move_other(uint32_t id, uint32_t start, uint32_t length) {
    // Entered anew it would land where it is when it lies between a shorter or equal
    // block and a longer one; then its node stays.
    const uint32_t old_length = records_[id].block.length;
    const Others::iterator at = other_pos_[id];
    const Others::iterator next = std::next(at);
    // The new entry number is the highest, so only the block before may be equal: between 100 and
    // 300, a 200 can become 100 in place, but not 300.
    if ((next == others_.end() || next->length > length) &&
        (at == others_.begin() || std::prev(at)->length <= length)) {
        records_[id].block = {start, length};
        at->length = length;
        at->entered = ++entries_;
        if (old_length < list_limit_) --short_others_;
        if (length < list_limit_) ++short_others_;
        return;
    }
    // The record must still hold the old length here, since unlink_other reads it to adjust
    // short_others_.
    unlink_other(id);
    records_[id].block = {start, length};
    link_other(id);
}

void FreeOrder::link_other(uint32_t id) {
    Record& r = records_[id];
    const uint32_t length = r.block.length;
    r.prev = kInSet;
    r.next = kNone;
    const Other other{length, id, ++entries_};  // after equal lengths
    if (spare_nodes_.empty()) {
        other_pos_[id] = others_.insert(other).first;
    } else {
        Others::node_type node = std::move(spare_nodes_.back());
        spare_nodes_.pop_back();
        node.value() = other;
        other_pos_[id] = others_.insert(std::move(node)).position;
    }
    if (length < list_limit_) ++short_others_;
}

void FreeOrder::unlink_other(uint32_t id) {
    spare_nodes_.push_back(others_.extract(other_pos_[id]));
    if (records_[id].block.length < list_limit_) --short_others_;
}

uint32_t FreeOrder::containing(uint32_t addr) const {
    for (uint32_t id = 0; id < records_.size(); ++id) {
        const Block& b = records_[id].block;
        if (b.length != 0 && addr >= b.start && addr - b.start < b.length) return id;
    }
    return kNone;
}

uint32_t FreeOrder::longest() const {
    uint32_t longest = others_.empty() ? 0 : others_.rbegin()->length;
    if (class_words_ != 0) {
        // Takes the highest set bit at both levels: class 70 is word 1, bit 6, so 64 + 63 - 57 =
        // 70, or 1120 at granule 16.
        const uint32_t word = 63 - std::countl_zero(class_words_);
        const uint32_t cls = word * 64 + 63 - std::countl_zero(class_bits_[word]);
        longest = std::max(longest, static_cast<uint32_t>(uint64_t{cls} << shift_));
    }
    return longest;
}

}  // namespace rt
