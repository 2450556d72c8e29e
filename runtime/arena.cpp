#include "runtime/arena.h"

#include <algorithm>
#include <iterator>

namespace rt {

namespace {

uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

Arena::Arena(uint32_t granule) : granule_(granule) {}

void Arena::reset(uint32_t start, uint32_t length) {
    free_by_address_.clear();
    free_by_size_.clear();
    live_.clear();
    in_use_ = 0;
    peak_ = 0;
    if (length != 0) insert_free(start, length);
}

void Arena::insert_free(uint32_t addr, uint32_t length) {
    const SizeKey key{length, entered_++};
    if (spare_address_nodes_.empty()) {
        free_by_address_.emplace(addr, key);
    } else {
        ByAddress::node_type node = std::move(spare_address_nodes_.back());
        spare_address_nodes_.pop_back();
        node.key() = addr;
        node.mapped() = key;
        free_by_address_.insert(std::move(node));
    }
    if (spare_size_nodes_.empty()) {
        free_by_size_.emplace(key, addr);
    } else {
        BySize::node_type node = std::move(spare_size_nodes_.back());
        spare_size_nodes_.pop_back();
        node.key() = key;
        node.mapped() = addr;
        free_by_size_.insert(std::move(node));
    }
}

void Arena::erase_free(ByAddress::iterator it) {
    spare_size_nodes_.push_back(free_by_size_.extract(it->second));
    spare_address_nodes_.push_back(free_by_address_.extract(it));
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

bool Arena::allocate(uint32_t request, uint32_t alignment, uint32_t* addr, uint32_t* length) {
    const uint64_t want = request == 0 ? granule_ : round_up(request, granule_);
    if (want > 0xFFFFFFFFull) return false;
    const uint32_t d = static_cast<uint32_t>(want);
    for (auto it = free_by_size_.lower_bound(SizeKey{d, 0}); it != free_by_size_.end(); ++it) {
        const uint64_t f = it->second;
        const uint64_t e = it->first.length;
        const uint64_t s = round_up(f, alignment);
        if (d + (s - f) > e) continue;
        erase_free(free_by_address_.find(it->second));
        if (s > f) insert_free(static_cast<uint32_t>(f), static_cast<uint32_t>(s - f));
        if (s + d < f + e) insert_free(static_cast<uint32_t>(s + d), static_cast<uint32_t>(f + e - s - d));
        mark_live(static_cast<uint32_t>(s), d);
        *addr = static_cast<uint32_t>(s);
        *length = d;
        return true;
    }
    return false;
}

bool Arena::place(uint32_t addr, uint32_t length) {
    const uint64_t want = length == 0 ? granule_ : round_up(length, granule_);
    if (want > 0xFFFFFFFFull) return false;
    auto it = free_by_address_.upper_bound(addr);
    if (it == free_by_address_.begin()) return false;
    --it;
    const uint64_t f = it->first;
    const uint64_t e = it->second.length;
    const uint64_t end = uint64_t{addr} + want;
    if (end > f + e) return false;
    erase_free(it);
    if (addr > f) insert_free(static_cast<uint32_t>(f), static_cast<uint32_t>(addr - f));
    if (end < f + e) insert_free(static_cast<uint32_t>(end), static_cast<uint32_t>(f + e - end));
    mark_live(addr, static_cast<uint32_t>(want));
    return true;
}

bool Arena::release(uint32_t addr) {
    auto found = live_.find(addr);
    if (found == live_.end()) return false;
    uint64_t start = addr;
    uint64_t length = found->second;
    in_use_ -= length;
    spare_live_nodes_.push_back(live_.extract(found));

    auto next = free_by_address_.lower_bound(addr);
    auto prev = next == free_by_address_.begin() ? free_by_address_.end() : std::prev(next);
    if (next != free_by_address_.end() && next->first == start + length) {
        length += next->second.length;
        erase_free(next);
    }
    if (prev != free_by_address_.end() && uint64_t{prev->first} + prev->second.length == start) {
        start = prev->first;
        length += prev->second.length;
        erase_free(prev);
    }
    insert_free(static_cast<uint32_t>(start), static_cast<uint32_t>(length));
    return true;
}

uint32_t Arena::live_length(uint32_t addr) const {
    auto found = live_.find(addr);
    return found == live_.end() ? 0 : found->second;
}

uint32_t Arena::largest_free() const {
    return free_by_size_.empty() ? 0 : free_by_size_.rbegin()->first.length;
}

uint64_t Arena::free_total() const {
    uint64_t total = 0;
    for (const auto& [addr, key] : free_by_address_) total += key.length;
    return total;
}

std::vector<std::pair<uint32_t, uint32_t>> Arena::free_blocks() const {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    blocks.reserve(free_by_address_.size());
    for (const auto& [addr, key] : free_by_address_) blocks.emplace_back(addr, key.length);
    return blocks;
}

}  // namespace rt
