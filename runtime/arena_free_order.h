// The free blocks of an arena in best-fit order: shortest first, equal lengths in the
// order they were entered. Kept in two parts that never share a length: one first-in
// first-out list per short granule multiple, found through a two-level bitmap, and an
// ordered set for every other length, by length and then entry number. The common
// request is then a bitmap scan and a list head, with no tree search; a long block that
// is split or merged keeps its node when its place in the order stays the same.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace rt {

class FreeOrder {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    struct Block {
        uint32_t start;
        uint32_t length;  // 0: the id is not in use
    };

    // Lengths are listed when they are granule multiples below kClasses granules.
    explicit FreeOrder(uint32_t granule);

    void clear();
    // Enters a free block after those of equal length; returns its id.
    uint32_t enter(uint32_t start, uint32_t length) {
        uint32_t id = unused_;
        if (id != kNone) unused_ = records_[id].next;
        else id = new_id();
        records_[id].block = {start, length};
        link(id);
        return id;
    }
    // The block id took a new extent (a split or a merge): entered anew, same id.
    void move(uint32_t id, uint32_t start, uint32_t length) {
        if (records_[id].prev == kInSet && !listed(length)) {
            move_other(id, start, length);
            return;
        }
        unlink(id);
        records_[id].block = {start, length};
        link(id);
    }
    void leave(uint32_t id) {
        unlink(id);
        Record& r = records_[id];
        r.block = {0, 0};
        r.next = unused_;
        unused_ = id;
    }
    const Block& block(uint32_t id) const { return records_[id].block; }

    // The first block in best-fit order, from those at least length long, that
    // fits(block) accepts; kNone when none does.
    template <typename Fits>
    uint32_t first_fitting(uint32_t length, Fits fits) const;
    // The free block that holds addr, or kNone. A scan: only placements at a fixed
    // address ask, and they are rare.
    uint32_t containing(uint32_t addr) const;
    uint32_t longest() const;
    // visit(id, block) for every free block, in no particular order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (uint32_t id = 0; id < records_.size(); ++id) {
            if (records_[id].block.length != 0) visit(id, records_[id].block);
        }
    }

private:
    static constexpr uint32_t kClasses = 4096;
    // A block in the ordered set. Length and entry number change in place only while
    // the block keeps its place in the order.
    struct Other {
        mutable uint32_t length;
        uint32_t id;
        mutable uint64_t entered;
    };
    struct AtLeast {
        uint32_t length;
    };
    struct OtherOrder {
        using is_transparent = void;
        bool operator()(const Other& a, const Other& b) const {
            return a.length != b.length ? a.length < b.length : a.entered < b.entered;
        }
        bool operator()(const Other& a, AtLeast b) const { return a.length < b.length; }
        bool operator()(AtLeast a, const Other& b) const { return a.length < b.length; }
    };
    using Others = std::set<Other, OtherOrder>;
    struct Record {
        Block block;
        uint32_t prev;  // neighbours in the list of its class, or kInSet; next also chains unused ids
        uint32_t next;
    };
    static constexpr uint32_t kInSet = 0xFFFFFFFEu;
    struct ClassList {
        uint32_t head = kNone;
        uint32_t tail = kNone;
    };

    bool listed(uint32_t length) const { return (length & (granule_ - 1)) == 0 && length < list_limit_; }
    // The first id of the lowest non-empty class at or above cls, or kNone.
    uint32_t first_from_class(uint32_t cls) const;
    uint32_t next_listed(uint32_t id) const {
        const uint32_t next = records_[id].next;
        return next != kNone ? next : first_from_class(static_cast<uint32_t>(records_[id].block.length >> shift_) + 1);
    }
    // Into and out of the order, at the end of its length's place; the lists inline,
    // the set out of line.
    void link(uint32_t id) {
        if (listed(records_[id].block.length)) link_listed(id);
        else link_other(id);
    }
    void unlink(uint32_t id) {
        if (records_[id].prev != kInSet) unlink_listed(id);
        else unlink_other(id);
    }
    void link_listed(uint32_t id);
    void unlink_listed(uint32_t id);
    void link_other(uint32_t id);
    void unlink_other(uint32_t id);
    uint32_t new_id();
    void move_other(uint32_t id, uint32_t start, uint32_t length);

    // Wider than the records' fields, so that storing one does not make the compiler
    // load these again.
    uint64_t granule_;
    uint64_t shift_;       // log2 of the granule
    uint64_t list_limit_;  // the first length too long for a class
    std::vector<Record> records_;
    uint32_t unused_ = kNone;
    std::array<ClassList, kClasses> classes_{};
    std::array<uint64_t, kClasses / 64> class_bits_{};
    uint64_t class_words_ = 0;  // bit w: class_bits_[w] is not zero
    Others others_;
    uint64_t entries_ = 0;
    std::vector<Others::iterator> other_pos_;  // by id, for blocks in others_
    std::vector<Others::node_type> spare_nodes_;
    size_t short_others_ = 0;  // blocks in others_ shorter than list_limit_ (off the granule)
};

inline uint32_t FreeOrder::first_from_class(uint32_t cls) const {
    if (cls >= kClasses) return kNone;
    uint32_t word = cls / 64;
    const uint64_t here = class_bits_[word] & (~0ull << (cls % 64));
    if (here != 0) return classes_[word * 64 + std::countr_zero(here)].head;
    const uint64_t above = word + 1 < kClasses / 64 ? class_words_ & (~0ull << (word + 1)) : 0;
    if (above == 0) return kNone;
    word = std::countr_zero(above);
    return classes_[word * 64 + std::countr_zero(class_bits_[word])].head;
}

inline void FreeOrder::link_listed(uint32_t id) {
    Record& r = records_[id];
    const uint32_t cls = static_cast<uint32_t>(r.block.length >> shift_);
    ClassList& list = classes_[cls];
    r.prev = list.tail;
    r.next = kNone;
    if (list.tail != kNone) {
        records_[list.tail].next = id;
    } else {
        list.head = id;
        class_bits_[cls / 64] |= 1ull << (cls % 64);
        class_words_ |= 1ull << (cls / 64);
    }
    list.tail = id;
}

inline void FreeOrder::unlink_listed(uint32_t id) {
    const Record& r = records_[id];
    const uint32_t cls = static_cast<uint32_t>(r.block.length >> shift_);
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

template <typename Fits>
uint32_t FreeOrder::first_fitting(uint32_t length, Fits fits) const {
    const uint64_t cls = (uint64_t{length} + granule_ - 1) >> shift_;
    uint32_t from_list = cls < kClasses ? first_from_class(static_cast<uint32_t>(cls)) : kNone;
    // Without short odd lengths among the others, every listed block comes first.
    Others::const_iterator other;
    bool other_found = false;
    for (;;) {
        bool take_listed = from_list != kNone && short_others_ == 0;
        if (!take_listed) {
            if (!other_found) {
                other = others_.lower_bound(AtLeast{length});
                other_found = true;
            }
            if (from_list == kNone && other == others_.end()) return kNone;
            take_listed = from_list != kNone && (other == others_.end() || block(from_list).length < other->length);
        }
        const uint32_t id = take_listed ? from_list : other->id;
        if (fits(block(id))) return id;
        if (take_listed) from_list = next_listed(from_list);
        else ++other;
    }
}

}  // namespace rt
