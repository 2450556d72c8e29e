#include "runtime/arena.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace rt {

namespace {

uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

Arena::Arena(uint32_t granule) : granule_(granule) {}

void Arena::reset(uint32_t start, uint32_t length) {
    free_by_address_.clear();
    free_by_size_.clear();
    class_head_.fill(nullptr);
    class_tail_.fill(nullptr);
    class_bits_.fill(0);
    class_words_ = 0;
    block_store_.clear();
    spare_blocks_.clear();
    live_.clear();
    in_use_ = 0;
    peak_ = 0;
    if (length != 0) insert_free(start, length, free_by_address_.end());
}

Arena::FreeBlock* Arena::first_from_class(uint32_t cls) const {
    if (cls >= kClasses) return nullptr;
    uint32_t word = cls / 64;
    const uint64_t here = class_bits_[word] & (~0ull << (cls % 64));
    if (here != 0) return class_head_[word * 64 + std::countr_zero(here)];
    const uint64_t above = word + 1 < 64 ? class_words_ & (~0ull << (word + 1)) : 0;
    if (above == 0) return nullptr;
    word = std::countr_zero(above);
    return class_head_[word * 64 + std::countr_zero(class_bits_[word])];
}

void Arena::insert_free(uint32_t start, uint32_t length, ByAddress::iterator hint) {
    FreeBlock* block;
    if (spare_blocks_.empty()) {
        block = &block_store_.emplace_back();
    } else {
        block = spare_blocks_.back();
        spare_blocks_.pop_back();
    }
    block->start = start;
    block->length = length;
    block->prev = nullptr;
    block->next = nullptr;
    if (spare_address_nodes_.empty()) {
        block->by_address = free_by_address_.emplace_hint(hint, start, block);
    } else {
        ByAddress::node_type node = std::move(spare_address_nodes_.back());
        spare_address_nodes_.pop_back();
        node.key() = start;
        node.mapped() = block;
        block->by_address = free_by_address_.insert(hint, std::move(node));
    }
    if (!has_class(length)) {
        block->by_size = free_by_size_.emplace(length, block);  // after equal lengths
        return;
    }
    const uint32_t cls = length / granule_;
    block->prev = class_tail_[cls];
    if (block->prev) block->prev->next = block;
    else class_head_[cls] = block;
    class_tail_[cls] = block;
    class_bits_[cls / 64] |= 1ull << (cls % 64);
    class_words_ |= 1ull << (cls / 64);
}

void Arena::erase_free(FreeBlock* block) {
    if (has_class(block->length)) {
        const uint32_t cls = block->length / granule_;
        if (block->prev) block->prev->next = block->next;
        else class_head_[cls] = block->next;
        if (block->next) block->next->prev = block->prev;
        else class_tail_[cls] = block->prev;
        if (!class_head_[cls]) {
            class_bits_[cls / 64] &= ~(1ull << (cls % 64));
            if (class_bits_[cls / 64] == 0) class_words_ &= ~(1ull << (cls / 64));
        }
    } else {
        free_by_size_.erase(block->by_size);
    }
    spare_address_nodes_.push_back(free_by_address_.extract(block->by_address));
    spare_blocks_.push_back(block);
}

void Arena::mark_live(uint32_t addr, uint32_t length) {
    if (spare_live_nodes_.empty()) {
        live_.emplace(addr, length);
    } else {
        auto node = std::move(spare_live_nodes_.back());
        spare_live_nodes_.pop_back();
        node.key() = addr;
        node.mapped() = length;
        live_.insert(std::move(node));
    }
    in_use_ += length;
    peak_ = std::max(peak_, in_use_);
}

// Carves [start, start + length) out of block; what is left before and after stays free.
void Arena::take(FreeBlock* block, uint64_t start, uint32_t length) {
    const uint64_t f = block->start;
    const uint64_t end = f + block->length;
    const ByAddress::iterator hint = std::next(block->by_address);
    erase_free(block);
    if (start > f) insert_free(static_cast<uint32_t>(f), static_cast<uint32_t>(start - f), hint);
    if (start + length < end)
        insert_free(static_cast<uint32_t>(start + length), static_cast<uint32_t>(end - start - length), hint);
    mark_live(static_cast<uint32_t>(start), length);
}

bool Arena::allocate(uint32_t request, uint32_t alignment, uint32_t* addr, uint32_t* length) {
    const uint64_t want = request == 0 ? granule_ : round_up(request, granule_);
    if (want > 0xFFFFFFFFull) return false;
    const uint32_t d = static_cast<uint32_t>(want);
    // Walk both parts of the size order together, shortest first.
    FreeBlock* listed = first_from_class(d / granule_);
    BySize::iterator other = free_by_size_.lower_bound(d);
    for (;;) {
        const bool from_list = listed && (other == free_by_size_.end() || listed->length < other->first);
        FreeBlock* block = from_list ? listed : other != free_by_size_.end() ? other->second : nullptr;
        if (!block) return false;
        const uint64_t s = round_up(block->start, alignment);
        if (d + (s - block->start) <= block->length) {
            take(block, s, d);
            *addr = static_cast<uint32_t>(s);
            *length = d;
            return true;
        }
        if (from_list) listed = listed->next ? listed->next : first_from_class(listed->length / granule_ + 1);
        else ++other;
    }
}

bool Arena::place(uint32_t addr, uint32_t length) {
    const uint64_t want = length == 0 ? granule_ : round_up(length, granule_);
    if (want > 0xFFFFFFFFull) return false;
    auto it = free_by_address_.upper_bound(addr);
    if (it == free_by_address_.begin()) return false;
    FreeBlock* block = std::prev(it)->second;
    if (uint64_t{addr} + want > uint64_t{block->start} + block->length) return false;
    take(block, addr, static_cast<uint32_t>(want));
    return true;
}

bool Arena::release(uint32_t addr) {
    auto found = live_.find(addr);
    if (found == live_.end()) return false;
    uint64_t start = addr;
    uint64_t length = found->second;
    in_use_ -= length;
    spare_live_nodes_.push_back(live_.extract(found));

    const auto next = free_by_address_.lower_bound(addr);
    const auto prev = next == free_by_address_.begin() ? free_by_address_.end() : std::prev(next);
    FreeBlock* after = next != free_by_address_.end() && next->first == start + length ? next->second : nullptr;
    FreeBlock* before = prev != free_by_address_.end() && uint64_t{prev->first} + prev->second->length == start
                            ? prev->second
                            : nullptr;
    const ByAddress::iterator hint = after ? std::next(next) : next;
    if (after) {
        length += after->length;
        erase_free(after);
    }
    if (before) {
        start = before->start;
        length += before->length;
        erase_free(before);
    }
    insert_free(static_cast<uint32_t>(start), static_cast<uint32_t>(length), hint);
    return true;
}

uint32_t Arena::live_length(uint32_t addr) const {
    auto found = live_.find(addr);
    return found == live_.end() ? 0 : found->second;
}

uint32_t Arena::largest_free() const {
    uint32_t largest = free_by_size_.empty() ? 0 : free_by_size_.rbegin()->first;
    if (class_words_ != 0) {
        const uint32_t word = 63 - std::countl_zero(class_words_);
        const uint32_t cls = word * 64 + 63 - std::countl_zero(class_bits_[word]);
        largest = std::max(largest, cls * granule_);
    }
    return largest;
}

uint64_t Arena::free_total() const {
    uint64_t total = 0;
    for (const auto& [addr, block] : free_by_address_) total += block->length;
    return total;
}

std::vector<std::pair<uint32_t, uint32_t>> Arena::free_blocks() const {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    blocks.reserve(free_by_address_.size());
    for (const auto& [addr, block] : free_by_address_) blocks.emplace_back(addr, block->length);
    return blocks;
}

}  // namespace rt
