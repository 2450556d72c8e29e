// The periodic "memstats: " log lines: heap and VirtualAlloc use, guest stack depth and
// heap use by allocating game function.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/memory_arenas.h"
#include "runtime/module_interface.h"

namespace rt {

namespace {

// Takes a snapshot of guest memory use and writes it as three log lines. memory_stats_log reads
// totals from the two arenas, while the helpers walk live blocks or scan guest memory for the
// rest: largest blocks, VirtualAlloc pages holding data, stack depth and heap use by owner. The
// owners come from block_owner, which is filled while owner tracking is on. Guest memory is only
// read here, and the page scan takes longer the more VirtualAlloc memory is live.
constexpr double kMB = 1048576.0;
constexpr uint32_t kPage = 4096;
constexpr size_t kLargestShown = 10;
constexpr size_t kOwnersShown = 12;

uint32_t load32(uint32_t addr) {
    uint32_t value;
    std::memcpy(&value, M + addr, 4);
    return value;
}

// Stops at the first word that is not zero, so an empty page costs the most, 512 reads.
bool page_has_data(uint32_t addr) {
    const uint8_t* page = M + addr;
    for (uint32_t i = 0; i < kPage; i += 8) {
        uint64_t word;
        std::memcpy(&word, page + i, 8);
        if (word != 0) return true;
    }
    return false;
}

// Counts whole pages: a single non-zero byte adds 4096. Pages that were reserved but still hold
// only zeros are left out, which shows how much of the reserved memory is really used.
uint64_t valloc_nonzero_bytes() {
    uint64_t pages = 0;
    guest_valloc_arena().for_each_live([&](uint32_t addr, uint32_t length) {
        for (uint64_t offset = 0; offset < length; offset += kPage) {
            if (page_has_data(static_cast<uint32_t>(addr + offset))) ++pages;
        }
    });
    return pages * kPage;
}

std::string largest_blocks_text() {
    std::vector<uint32_t> lengths;
    const auto add = [&](uint32_t, uint32_t length) { lengths.push_back(length); };
    guest_heap_arena().for_each_live(add);
    guest_valloc_arena().for_each_live(add);
    const size_t shown = std::min(lengths.size(), kLargestShown);
    // Orders just the entries to be shown, with heap and VirtualAlloc blocks mixed; the others
    // stay unsorted.
    std::partial_sort(lengths.begin(), lengths.begin() + shown, lengths.end(), std::greater<uint32_t>());
    std::string text;
    // The division rounds down, so a block under 1024 bytes shows as 0K.
    for (size_t i = 0; i < shown; ++i) text += " " + std::to_string(lengths[i] / 1024) + "K";
    return text;
}

// Finds the deepest point the stack has reached, not its present depth, because popped frames
// leave their data behind. It searches up from the low end and tests one dword in every 16 bytes,
// so the result is approximate. A first hit at 0x002F0000 gives 64 KB.
uint32_t stack_used_kb() {
    for (uint32_t u = kGuestStackLow; u < kGuestStackTop; u += 64) {
        if (load32(u) | load32(u + 16) | load32(u + 32) | load32(u + 48)) return (kGuestStackTop - u) / 1024;
    }
    return 0;
}

struct OwnerUse {
    uint32_t owner;
    uint64_t bytes;
    uint32_t blocks;
};

std::string heap_by_caller_text() {
    std::map<uint32_t, OwnerUse> by_owner;
    guest_heap_arena().for_each_live([&](uint32_t addr, uint32_t length) {
        const auto found = block_owner.find(addr);
        // Blocks without an entry are gathered under owner 0, which guest_caller also returns when
        // it finds no caller. With tracking off, the whole heap appears there.
        const uint32_t owner = found == block_owner.end() ? 0 : found->second;
        OwnerUse& use = by_owner.try_emplace(owner, OwnerUse{owner, 0, 0}).first->second;
        use.bytes += length;
        use.blocks += 1;
    });
    std::vector<OwnerUse> owners;
    for (const auto& [owner, use] : by_owner) owners.push_back(use);
    // Most bytes first. Equal totals are ordered by the higher owner address, and owners are
    // unique map keys, so the same data gives the same line.
    std::sort(owners.begin(), owners.end(), [](const OwnerUse& a, const OwnerUse& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        if (a.owner != b.owner) return a.owner > b.owner;
        return a.blocks > b.blocks;
    });
    std::string text;
    for (size_t i = 0; i < owners.size() && i < kOwnersShown; ++i) {
        // Large enough: 8 hex digits, 20 digits, 10 digits and the punctuation come to 42
        // characters.
        char piece[64];
        std::snprintf(piece, sizeof piece, " %x:%lluK/%u", owners[i].owner,
                      static_cast<unsigned long long>(owners[i].bytes / 1024), owners[i].blocks);
        text += piece;
    }
    return text;
}

}  // namespace

void memory_stats_log() {
    const Arena& heap = guest_heap_arena();
    const Arena& varena = guest_valloc_arena();
    const uint32_t highest_commit_kb = 0;  // the whole space is reserved up front
    log("memstats: heap %.1f MB (peak %.1f, %zu blocks), VirtualAlloc %.1f MB (peak %.1f, %.2f MB non-zero, "
        "highest commit %u KB); largest:%s; largest free %u KB\n",
        static_cast<double>(heap.in_use()) / kMB, static_cast<double>(heap.peak()) / kMB, heap.live_count(),
        static_cast<double>(varena.in_use()) / kMB, static_cast<double>(varena.peak()) / kMB,
        static_cast<double>(valloc_nonzero_bytes()) / kMB, highest_commit_kb, largest_blocks_text().c_str(),
        heap.largest_free() / 1024);
    log("memstats: guest stack used %u KB of %u KB\n", stack_used_kb(), (kGuestStackTop - kGuestStackLow) / 1024);
    log("memstats: heap by caller (KB/blocks):%s\n", heap_by_caller_text().c_str());
}

}  // namespace rt
