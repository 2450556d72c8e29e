// The best-fit arena on small ranges, without guest memory.
#include "runtime/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kStart = 0x01000000;

uint32_t take(rt::Arena* arena, uint32_t request, uint32_t alignment = 16) {
    uint32_t addr = 0;
    uint32_t length = 0;
    EXPECT_TRUE(arena->allocate(request, alignment, &addr, &length)) << "request " << request;
    return addr;
}

TEST(Arena, RoundsRequestsToTheGranuleFromTheRangeStart) {
    const struct {
        uint32_t request, length;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100, 112}};
    rt::Arena arena(16);
    arena.reset(kStart, 0x1000);
    uint32_t expected_addr = kStart;
    for (const auto& c : cases) {
        uint32_t addr = 0, length = 0;
        ASSERT_TRUE(arena.allocate(c.request, 16, &addr, &length));
        EXPECT_EQ(addr, expected_addr) << c.request;
        EXPECT_EQ(length, c.length) << c.request;
        EXPECT_EQ(arena.live_length(addr), c.length);
        expected_addr += c.length;
    }
    EXPECT_EQ(arena.in_use(), 16u + 16 + 16 + 32 + 112);
}

TEST(Arena, ReleasingTheOnlyBlockGivesTheSameAddressAgain) {
    rt::Arena arena(16);
    arena.reset(kStart, 0x1000);
    const uint32_t a = take(&arena, 40);
    ASSERT_TRUE(arena.release(a));
    EXPECT_EQ(arena.free_blocks(), (Blocks{{kStart, 0x1000}}));
    EXPECT_EQ(take(&arena, 40), kStart);
}

TEST(Arena, BestFitTakesTheShortestBlockThenTheOneEnteredFirst) {
    rt::Arena arena(16);
    arena.reset(kStart, 0x1000);
    // Holes of 48, 16, 32, 16 bytes between live separators, then the free tail.
    const uint32_t hole48 = take(&arena, 48);
    take(&arena, 16);
    const uint32_t hole16a = take(&arena, 16);
    take(&arena, 16);
    const uint32_t hole32 = take(&arena, 32);
    take(&arena, 16);
    const uint32_t hole16b = take(&arena, 16);
    take(&arena, 16);
    // Entered in this order: the later 16-byte hole before the earlier one.
    ASSERT_TRUE(arena.release(hole48));
    ASSERT_TRUE(arena.release(hole16b));
    ASSERT_TRUE(arena.release(hole32));
    ASSERT_TRUE(arena.release(hole16a));

    EXPECT_EQ(take(&arena, 20), hole32);   // 32 fits best, not the 48 before it
    EXPECT_EQ(take(&arena, 1), hole16b);   // equal lengths: entered first
    EXPECT_EQ(take(&arena, 16), hole16a);
}

TEST(Arena, ASplitRestIsEnteredWhenItIsFormed) {
    rt::Arena arena(16);
    arena.reset(kStart, 0x1000);
    const uint32_t wide = take(&arena, 80);
    take(&arena, 16);
    const uint32_t narrow = take(&arena, 32);
    take(&arena, 16);
    ASSERT_TRUE(arena.release(narrow));
    ASSERT_TRUE(arena.release(wide));
    // Only the 80-byte block holds 48; its 32-byte rest now queues behind `narrow`.
    EXPECT_EQ(take(&arena, 48), wide);
    EXPECT_EQ(take(&arena, 32), narrow);
    EXPECT_EQ(take(&arena, 32), wide + 48);
}

TEST(Arena, FreeingThreeNeighboursInAnyOrderLeavesOneBlock) {
    std::array<int, 3> order = {0, 1, 2};
    do {
        rt::Arena arena(16);
        arena.reset(kStart, 0x1000);
        const uint32_t blocks[3] = {take(&arena, 16), take(&arena, 32), take(&arena, 48)};
        const uint32_t guard = take(&arena, 16);
        for (int i : order) ASSERT_TRUE(arena.release(blocks[i]));
        EXPECT_EQ(arena.free_blocks(), (Blocks{{kStart, 96}, {guard + 16, 0x1000 - 112}}))
            << order[0] << order[1] << order[2];
        EXPECT_EQ(arena.in_use(), 16u);
        EXPECT_EQ(arena.peak(), 112u);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Arena, ReleaseOfANonLiveAddressFails) {
    rt::Arena arena(16);
    arena.reset(kStart, 0x1000);
    const uint32_t a = take(&arena, 32);
    EXPECT_FALSE(arena.release(a + 16));
    EXPECT_TRUE(arena.release(a));
    EXPECT_FALSE(arena.release(a));
    EXPECT_EQ(arena.free_blocks(), (Blocks{{kStart, 0x1000}}));
}

TEST(Arena, RequestsThatCannotBeRoundedOrHeldFindNothing) {
    rt::Arena arena(16);
    arena.reset(0xFFFF0000u, 0x10000);  // ends exactly at the top of the 32-bit space
    const uint32_t requests[] = {0xFFFFFFF1u, 0xFFFFFFFFu, 0x10001u};
    for (uint32_t request : requests) {
        uint32_t addr = 0, length = 0;
        EXPECT_FALSE(arena.allocate(request, 16, &addr, &length)) << request;
    }
    EXPECT_EQ(arena.in_use(), 0u);
    EXPECT_EQ(take(&arena, 0x10000), 0xFFFF0000u);
    EXPECT_TRUE(arena.free_blocks().empty());
    EXPECT_EQ(arena.largest_free(), 0u);
    ASSERT_TRUE(arena.release(0xFFFF0000u));
    EXPECT_EQ(arena.free_blocks(), (Blocks{{0xFFFF0000u, 0x10000}}));
}

TEST(Arena, AlignmentSkipsBlocksTooShortForItAndSplitsAHead) {
    rt::Arena arena(16);
    arena.reset(0x1800, 0x4800);  // 0x1800..0x6000
    const uint32_t low = take(&arena, 0x1000);
    take(&arena, 0x1800);  // 0x2800..0x4000 stays live
    ASSERT_TRUE(arena.release(low));
    // Free: 0x1800+0x1000 (no aligned 0x1000 inside) and 0x4000+0x2000.
    uint32_t addr = 0, length = 0;
    ASSERT_TRUE(arena.allocate(0x1000, 0x1000, &addr, &length));
    EXPECT_EQ(addr, 0x4000u);
    EXPECT_EQ(arena.free_blocks(), (Blocks{{0x1800, 0x1000}, {0x5000, 0x1000}}));
    // The shorter block holds an aligned 0x800 at 0x2000, leaving its head free.
    ASSERT_TRUE(arena.allocate(0x800, 0x1000, &addr, &length));
    EXPECT_EQ(addr, 0x2000u);
    EXPECT_EQ(arena.free_blocks(), (Blocks{{0x1800, 0x800}, {0x5000, 0x1000}}));
}

TEST(Arena, PlacementNeedsTheWholeRangeFree) {
    rt::Arena arena(0x10000);
    arena.reset(0x40000000u, 0x100000);
    uint32_t addr = 0, length = 0;
    ASSERT_TRUE(arena.allocate(1, 0x10000, &addr, &length));
    EXPECT_EQ(addr, 0x40000000u);
    EXPECT_EQ(length, 0x10000u);
    ASSERT_TRUE(arena.allocate(0, 0x10000, &addr, &length));
    EXPECT_EQ(addr, 0x40010000u);
    EXPECT_EQ(length, 0x10000u);

    const struct {
        uint32_t addr, length;
        bool placed;
    } cases[] = {
        {0x40008000u, 0x10000, false},  // inside a live block
        {0x3FFF0000u, 0x10000, false},  // below the range
        {0x400F0000u, 0x20000, false},  // runs past the end
        {0x40100000u, 0x10000, false},  // at the end
        {0x40010000u, 1, false},        // the second live block
        {0x40030000u, 0x10001, true},   // rounded to 0x20000
        {0x40020000u, 0, true},         // one granule, right below the previous
    };
    for (const auto& c : cases) EXPECT_EQ(arena.place(c.addr, c.length), c.placed) << std::hex << c.addr;
    EXPECT_EQ(arena.live_length(0x40030000u), 0x20000u);
    EXPECT_EQ(arena.live_length(0x40020000u), 0x10000u);
    EXPECT_EQ(arena.free_blocks(), (Blocks{{0x40050000u, 0xB0000}}));
    ASSERT_TRUE(arena.release(0x40030000u));
    EXPECT_TRUE(arena.place(0x40040000u, 0x10000));
    EXPECT_EQ(arena.free_blocks(), (Blocks{{0x40030000u, 0x10000}, {0x40050000u, 0xB0000}}));
}

TEST(Arena, LongAndOddLengthsKeepTheirPlaceInTheSizeOrder) {
    // Around 64 KB the short-length lists end; lengths off the granule never had one.
    rt::Arena arena(16);
    arena.reset(kStart, 0x100000);
    uint32_t holes[4];
    const uint32_t lengths[4] = {0x20000, 0x10000, 0xFFF0, 0x20000};
    for (int i = 0; i < 4; ++i) {
        holes[i] = take(&arena, lengths[i]);
        take(&arena, 16);
    }
    for (int i = 3; i >= 0; --i) ASSERT_TRUE(arena.release(holes[i]));
    EXPECT_EQ(arena.largest_free(), 0x100000u - 0x60030);
    EXPECT_EQ(take(&arena, 0x100), holes[2]);      // 0xFFF0 before 0x10000
    EXPECT_EQ(take(&arena, 0xFFF8), holes[1]);     // rounds to 0x10000 exactly
    EXPECT_EQ(take(&arena, 0x10001), holes[3]);    // equal lengths: entered first
    EXPECT_EQ(take(&arena, 0x10001), holes[0]);
    EXPECT_EQ(arena.largest_free(), 0x100000u - 0x60030);

    // A long block that a merge brings to a length already free goes after that block;
    // one that stays shorter keeps being taken first.
    rt::Arena merged(16);
    merged.reset(kStart, 0x100000);
    const uint32_t a = take(&merged, 0x14000);
    const uint32_t a_rest = take(&merged, 0x4000);
    const uint32_t a_end = take(&merged, 0x8000);
    take(&merged, 16);
    const uint32_t b = take(&merged, 0x20000);
    take(&merged, 16);
    ASSERT_TRUE(merged.release(b));
    ASSERT_TRUE(merged.release(a));
    ASSERT_TRUE(merged.release(a_rest));  // a: 0x18000, still shorter than b
    EXPECT_EQ(merged.free_blocks()[0], std::make_pair(a, 0x18000u));
    ASSERT_TRUE(merged.release(a_end));   // a: 0x20000, entered after b
    EXPECT_EQ(take(&merged, 0x1C000), b);
    EXPECT_EQ(take(&merged, 0x1C000), a);

    // A placement off the granule leaves odd lengths, which still come in length order.
    rt::Arena odd(16);
    odd.reset(kStart, 0x1000);
    ASSERT_TRUE(odd.place(kStart + 0x28, 0x10));  // free: 0x28 before, 0xFC8 after
    EXPECT_EQ(odd.free_blocks(), (Blocks{{kStart, 0x28}, {kStart + 0x38, 0xFC8}}));
    EXPECT_EQ(take(&odd, 0x20), kStart);
    // The 8-byte rest is too short; the next block is aligned up, leaving an odd head.
    EXPECT_EQ(take(&odd, 0x10), kStart + 0x40);
    EXPECT_EQ(odd.free_blocks(), (Blocks{{kStart + 0x20, 0x8}, {kStart + 0x38, 0x8}, {kStart + 0x50, 0xFB0}}));
    // Released again, the pieces merge back into the whole range.
    for (uint32_t addr : {kStart + 0x28, kStart, kStart + 0x40}) ASSERT_TRUE(odd.release(addr));
    EXPECT_EQ(odd.free_blocks(), (Blocks{{kStart, 0x1000}}));
    EXPECT_EQ(odd.live_count(), 0u);
}

// The arena in its plain form (maps by address and a scan for the best fit), to hold the
// fast one against on random work.
class ReferenceArena {
public:
    ReferenceArena(uint32_t granule, uint32_t start, uint32_t length) : granule_(granule) { add(start, length); }

    uint32_t allocate(uint32_t request, uint32_t alignment) {
        const uint64_t d = rounded(request);
        // The first block in (length, entry) order that holds the request aligned.
        auto best = free_.end();
        uint64_t best_s = 0;
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            const auto& [start, f] = *it;
            const uint64_t s = (uint64_t{start} + alignment - 1) / alignment * alignment;
            if (f.length < d || d + (s - start) > f.length) continue;
            if (best == free_.end() || f.length < best->second.length ||
                (f.length == best->second.length && f.entered < best->second.entered)) {
                best = it;
                best_s = s;
            }
        }
        if (best == free_.end()) return 0;
        carve(best, best_s, d);
        return static_cast<uint32_t>(best_s);
    }

    bool place(uint32_t addr, uint32_t length) {
        const uint64_t d = rounded(length);
        auto it = free_.upper_bound(addr);
        if (it == free_.begin()) return false;
        --it;
        if (uint64_t{addr} + d > uint64_t{it->first} + it->second.length) return false;
        carve(it, addr, d);
        return true;
    }

    bool release(uint32_t addr) {
        auto it = live_.find(addr);
        if (it == live_.end()) return false;
        uint64_t start = addr;
        uint64_t end = start + it->second;
        live_.erase(it);
        auto next = free_.find(static_cast<uint32_t>(end));
        if (end <= 0xFFFFFFFFu && next != free_.end()) {
            end += next->second.length;
            free_.erase(next);
        }
        auto prev = free_.lower_bound(addr);
        if (prev != free_.begin() && uint64_t{std::prev(prev)->first} + std::prev(prev)->second.length == start) {
            --prev;
            start = prev->first;
            free_.erase(prev);
        }
        add(static_cast<uint32_t>(start), static_cast<uint32_t>(end - start));
        return true;
    }

    Blocks free_blocks() const {
        Blocks blocks;
        for (const auto& [start, f] : free_) blocks.emplace_back(start, f.length);
        return blocks;
    }
    const std::map<uint32_t, uint32_t>& live() const { return live_; }

private:
    struct Free {
        uint32_t length;
        uint64_t entered;
    };
    uint64_t rounded(uint32_t n) const { return n == 0 ? granule_ : (uint64_t{n} + granule_ - 1) / granule_ * granule_; }
    void add(uint32_t start, uint32_t length) { free_[start] = {length, entered_++}; }
    void carve(std::map<uint32_t, Free>::iterator it, uint64_t s, uint64_t d) {
        const uint64_t start = it->first;
        const uint64_t end = start + it->second.length;
        free_.erase(it);
        if (s > start) add(static_cast<uint32_t>(start), static_cast<uint32_t>(s - start));
        if (s + d < end) add(static_cast<uint32_t>(s + d), static_cast<uint32_t>(end - s - d));
        live_[static_cast<uint32_t>(s)] = static_cast<uint32_t>(d);
    }
    uint32_t granule_;
    std::map<uint32_t, Free> free_;
    std::map<uint32_t, uint32_t> live_;
    uint64_t entered_ = 0;
};

// Placements on the granule keep the arena on its usual grid; those off it make it
// refine its grid early on.
void random_work_matches_the_plain_form(uint32_t place_step) {
    constexpr uint32_t kLength = 0x400000;
    constexpr int kSteps = 200000;
    rt::Arena arena(16);
    arena.reset(kStart, kLength);
    ReferenceArena reference(16, kStart, kLength);
    std::vector<uint32_t> live;  // the blocks of reference.live(), for picking one
    std::mt19937 rng(2024);
    for (int step = 0; step < kSteps; ++step) {
        // Phases that fill the range and phases that empty it again.
        const bool filling = (step / 20000) % 2 == 0;
        const uint32_t what = rng() % 10;
        if (what < (filling ? 6u : 3u)) {
            // Mostly the game's common sizes up to 4 KB, some past the 64 KB lists, some
            // with a coarse alignment.
            const uint32_t band = rng() % 8;
            const uint32_t request = band < 4 ? rng() % 257 : band < 7 ? rng() % 4097 : rng() % 0x14000;
            const uint32_t alignment = rng() % 16 == 0 ? 0x1000 : 16;
            uint32_t addr = 0, length = 0;
            const uint32_t expected = reference.allocate(request, alignment);
            const bool got = arena.allocate(request, alignment, &addr, &length);
            ASSERT_EQ(got ? addr : 0, expected) << "step " << step;
            if (got) live.push_back(addr);
        } else if (what < 9 && !live.empty()) {
            const size_t pick = rng() % live.size();
            const uint32_t addr = live[pick];
            live[pick] = live.back();
            live.pop_back();
            ASSERT_TRUE(reference.release(addr));
            ASSERT_TRUE(arena.release(addr)) << "step " << step;
            ASSERT_FALSE(arena.release(addr)) << "step " << step;
        } else {
            const uint32_t addr = kStart + (rng() % (kLength / place_step)) * place_step;
            const uint32_t length = rng() % 0x400;
            const bool placed = reference.place(addr, length);
            ASSERT_EQ(arena.place(addr, length), placed) << "step " << step;
            if (placed) live.push_back(addr);
        }
        if (step % 512 == 0 || step == kSteps - 1) {
            ASSERT_EQ(arena.free_blocks(), reference.free_blocks()) << "step " << step;
            Blocks arena_live;
            arena.for_each_live([&](uint32_t addr, uint32_t length) { arena_live.emplace_back(addr, length); });
            const Blocks reference_live(reference.live().begin(), reference.live().end());
            ASSERT_EQ(arena_live, reference_live) << "step " << step;
            uint64_t in_use = 0;
            for (const auto& [addr, length] : reference_live) in_use += length;
            ASSERT_EQ(arena.in_use(), in_use) << "step " << step;
            ASSERT_EQ(arena.live_count(), reference_live.size()) << "step " << step;
        }
    }
}

TEST(Arena, RandomWorkMatchesThePlainForm) {
    for (uint32_t place_step : {16u, 8u}) {
        SCOPED_TRACE(place_step);
        random_work_matches_the_plain_form(place_step);
    }
}

}  // namespace
