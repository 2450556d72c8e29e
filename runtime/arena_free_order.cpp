#include "runtime/arena_free_order.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace rt {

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

uint32_t FreeOrder::first_from_class(uint32_t cls) const {
    if (cls >= kClasses) return kNone;
    uint32_t word = cls / 64;
    const uint64_t here = class_bits_[word] & (~0ull << (cls % 64));
    if (here != 0) return classes_[word * 64 + std::countr_zero(here)].head;
    const uint64_t above = word + 1 < 64 ? class_words_ & (~0ull << (word + 1)) : 0;
    if (above == 0) return kNone;
    word = std::countr_zero(above);
    return classes_[word * 64 + std::countr_zero(class_bits_[word])].head;
}

uint32_t FreeOrder::enter(uint32_t start, uint32_t length) {
    uint32_t id = unused_;
    if (id != kNone) {
        unused_ = records_[id].next;
    } else {
        id = static_cast<uint32_t>(records_.size());
        records_.emplace_back();
        other_pos_.emplace_back();
    }
    records_[id].block = {start, length};
    link(id);
    return id;
}

void FreeOrder::move(uint32_t id, uint32_t start, uint32_t length) {
    const uint32_t old_length = records_[id].block.length;
    if (!listed(old_length) && !listed(length)) {
        // Entered anew it would land where it is: between a shorter or equal block and
        // a longer one.
        const Others::iterator at = other_pos_[id];
        const Others::iterator next = std::next(at);
        if ((next == others_.end() || next->length > length) &&
            (at == others_.begin() || std::prev(at)->length <= length)) {
            records_[id].block = {start, length};
            at->length = length;
            at->entered = ++entries_;
            if (old_length < list_limit_) --short_others_;
            if (length < list_limit_) ++short_others_;
            return;
        }
    }
    unlink(id);
    records_[id].block = {start, length};
    link(id);
}

void FreeOrder::leave(uint32_t id) {
    unlink(id);
    Record& r = records_[id];
    r.block = {0, 0};
    r.next = unused_;
    unused_ = id;
}

void FreeOrder::link(uint32_t id) {
    Record& r = records_[id];
    const uint32_t length = r.block.length;
    r.next = kNone;
    if (!listed(length)) {
        r.prev = kNone;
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
        return;
    }
    const uint32_t cls = length >> shift_;
    ClassList& list = classes_[cls];
    r.prev = list.tail;
    if (list.tail != kNone) records_[list.tail].next = id;
    else list.head = id;
    list.tail = id;
    class_bits_[cls / 64] |= 1ull << (cls % 64);
    class_words_ |= 1ull << (cls / 64);
}

void FreeOrder::unlink(uint32_t id) {
    const Record& r = records_[id];
    const uint32_t length = r.block.length;
    if (!listed(length)) {
        spare_nodes_.push_back(others_.extract(other_pos_[id]));
        if (length < list_limit_) --short_others_;
        return;
    }
    const uint32_t cls = length >> shift_;
    ClassList& list = classes_[cls];
    if (r.prev != kNone) records_[r.prev].next = r.next;
    else list.head = r.next;
    if (r.next != kNone) records_[r.next].prev = r.prev;
    else list.tail = r.prev;
    if (list.head == kNone) {
        class_bits_[cls / 64] &= ~(1ull << (cls % 64));
        if (class_bits_[cls / 64] == 0) class_words_ &= ~(1ull << (cls / 64));
    }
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
        const uint32_t word = 63 - std::countl_zero(class_words_);
        const uint32_t cls = word * 64 + 63 - std::countl_zero(class_bits_[word]);
        longest = std::max(longest, cls << shift_);
    }
    return longest;
}

}  // namespace rt
