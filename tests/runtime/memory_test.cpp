// The guest address space, heap, VirtualAlloc area, owner tracking, statistics and
// string helpers, on the real 4 GB space. The space is built once per process and
// shared by all tests, so tests that need it fresh run in a child process.
#include "runtime/memory.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/module_interface.h"

namespace {

class GuestMemory : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool built = [] {
            rt::memory_init();
            // The fatal path's state dump reads the guest stack.
            R.esp = rt::kInitialEsp;
            return true;
        }();
        (void)built;
    }

    void SetUp() override {
        // Children re-run this test from the start in a fresh process.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

uint8_t* guest(uint32_t addr) { return M + addr; }

// Fatal errors show a message box; in a dying child the dummy driver answers it at once.
void quiet_message_box() { testsupport::set_env("SDL_VIDEO_DRIVER", "dummy"); }

void store32(uint32_t addr, uint32_t value) { std::memcpy(guest(addr), &value, 4); }

bool all_bytes(uint32_t addr, uint32_t length, uint8_t value) {
    for (uint32_t i = 0; i < length; ++i) {
        if (guest(addr)[i] != value) return false;
    }
    return true;
}

// Runs body in a fresh child process; body returns "" when all is right, else what
// went wrong, which the child prints.
void in_fresh_process(const std::function<std::string()>& body) {
    EXPECT_EXIT(
        {
            const std::string problem = body();
            if (!problem.empty()) std::fprintf(stderr, "child: %s\n", problem.c_str());
            std::fflush(stderr);
            std::_Exit(problem.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

std::string capture_stats() {
    testing::internal::CaptureStderr();
    rt::memory_stats_log();
    return testing::internal::GetCapturedStderr();
}

TEST_F(GuestMemory, HeapBlocksAreRoundedTo16AndAligned) {
    const struct {
        uint32_t request, length;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100000, 100000}, {100001, 100016}};
    for (const auto& c : cases) {
        const uint32_t a = rt::heap_alloc(c.request, false);
        EXPECT_EQ(a % 16, 0u) << c.request;
        EXPECT_GE(a, rt::kHeapStart);
        EXPECT_LE(uint64_t{a} + c.length, uint64_t{rt::kHeapStart} + rt::kHeapSize);
        EXPECT_EQ(rt::heap_size(a), c.length) << c.request;
        EXPECT_EQ(rt::heap_size(a + 1), 0xFFFFFFFFu);  // not the start of a block
        rt::heap_free(a);
        EXPECT_EQ(rt::heap_size(a), 0xFFFFFFFFu);
    }
}

TEST_F(GuestMemory, ZeroedAllocationClearsTheWholeRoundedBlock) {
    const uint32_t dirty = rt::heap_alloc(40, false);
    std::memset(guest(dirty), 0xAB, 48);
    rt::heap_free(dirty);
    // Freed bytes stay as they were.
    EXPECT_TRUE(all_bytes(dirty, 48, 0xAB));
    const uint32_t a = rt::heap_alloc(40, true);
    EXPECT_TRUE(all_bytes(a, 48, 0));
    rt::heap_free(a);
}

TEST_F(GuestMemory, ReallocKeepsSmallerSizesInPlaceAndCopiesWhenGrowing) {
    const uint32_t a = rt::heap_alloc(20, false);
    for (uint32_t i = 0; i < 32; ++i) guest(a)[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(rt::heap_realloc(a, 1, true), a);
    EXPECT_EQ(rt::heap_realloc(a, 32, true), a);
    EXPECT_EQ(guest(a)[31], 32);  // nothing zeroed

    // Dirty the place the grown block will probably take, so zeroing is seen.
    const uint32_t probe = rt::heap_alloc(100, false);
    std::memset(guest(probe), 0xCD, 112);
    rt::heap_free(probe);
    const uint32_t grown = rt::heap_realloc(a, 100, true);
    ASSERT_NE(grown, a);
    EXPECT_EQ(rt::heap_size(grown), 112u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(guest(grown)[i], i + 1);
    EXPECT_TRUE(all_bytes(grown + 32, 80, 0));
    EXPECT_EQ(rt::heap_size(a), 0xFFFFFFFFu);  // the old block was freed

    const uint32_t fresh = rt::heap_realloc(0, 40, true);
    EXPECT_EQ(rt::heap_size(fresh), 48u);
    EXPECT_TRUE(all_bytes(fresh, 48, 0));
    rt::heap_free(fresh);
    rt::heap_free(grown);
}

TEST_F(GuestMemory, FreeingZeroIsSilentAndASecondFreeLogsOnce) {
    const uint32_t a = rt::heap_alloc(64, false);
    testing::internal::CaptureStderr();
    rt::heap_free(0);
    rt::heap_free(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    rt::heap_free(a);
    char expected[64];
    std::snprintf(expected, sizeof expected, "heap_free: 0x%08x is not a live block\n", a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST_F(GuestMemory, FatalPaths) {
    EXPECT_EXIT((quiet_message_box(), rt::heap_alloc(0xFFFFFFF1u, false)), testing::ExitedWithCode(1),
                "FATAL: guest heap exhausted \\(request 4294967281; in use ");
    EXPECT_EXIT((quiet_message_box(), rt::heap_realloc(0x01234568u, 64, false)), testing::ExitedWithCode(1),
                "FATAL: heap_realloc of non-heap 0x01234568");
    rt::check_guest_range(0xFFFFF000u, 0x1000);
    rt::check_guest_range(0, 0);
    EXPECT_EXIT((quiet_message_box(), rt::check_guest_range(0xFFFFF000u, 0x1001)), testing::ExitedWithCode(1),
                "FATAL: guest memory 0xfffff000\\+0x1001 is outside the host block");
}

TEST_F(GuestMemory, HeapExhaustionReportsTheHeapState) {
    // A fresh heap: 1 MB and 3 MB live, the 2 MB block freed in between.
    EXPECT_EXIT(
        {
            quiet_message_box();
            rt::heap_alloc(0x100000, false);
            const uint32_t b = rt::heap_alloc(0x200000, false);
            rt::heap_free(b);
            rt::heap_alloc(0x300000, false);
            rt::heap_alloc(0x3F000000u, false);
        },
        testing::ExitedWithCode(1),
        "guest heap exhausted \\(request 1056964608; in use 4\\.00 MB in 2 blocks, peak 4\\.00 MB, "
        "free 1004\\.00 MB, largest free 1028096 KB\\)");
}

TEST_F(GuestMemory, FreshSpaceLayout) {
    in_fresh_process([]() -> std::string {
        if (rt::heap_alloc(0, false) != rt::kHeapStart) return "first heap block";
        const uint32_t second = rt::heap_alloc(17, false);
        if (second != rt::kHeapStart + 16 || rt::heap_size(second) != 32) return "second heap block";
        rt::heap_free(rt::kHeapStart);
        rt::heap_free(second);
        if (rt::heap_alloc(16, false) != rt::kHeapStart) return "heap block after freeing all";

        if (rt::valloc_reserve(0, 1) != rt::kVallocStart) return "first VirtualAlloc block";
        if (rt::valloc_reserve(0, 1) != rt::kVallocStart + 0x10000) return "second VirtualAlloc block";
        if (rt::valloc_reserve(rt::kVallocStart + 0x8000, 0x1000) != 0) return "inside a live block";
        if (rt::valloc_reserve(rt::kVallocStart + 0x20000, 0x10000) != rt::kVallocStart + 0x20000)
            return "placed block";
        // The fixed areas are usable at once.
        std::memset(guest(rt::kInitialEsp), 1, 64);
        std::memset(guest(rt::kTebAddress), 1, 0x2000);
        std::memset(guest(0xFFC00000u), 1, 0x300000);
        return "";
    });
}

TEST_F(GuestMemory, VirtualAllocBlocksAreZeroedWhenReleasedAndCanBeTakenAgain) {
    const uint32_t a = rt::valloc_reserve(0, 0x18000);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 0x10000, 0u);
    EXPECT_EQ(rt::valloc_reserve(a, 0x10000), 0u);
    EXPECT_EQ(rt::valloc_reserve(a + 0x10000, 0x10000), 0u);
    std::memset(guest(a), 0x5A, 0x20000);
    rt::valloc_release(a + 0x10000);  // not the start: ignored
    EXPECT_TRUE(all_bytes(a, 0x20000, 0x5A));
    rt::valloc_release(a);
    EXPECT_TRUE(all_bytes(a, 0x20000, 0));
    EXPECT_EQ(rt::valloc_reserve(a, 0x20000), a);
    rt::valloc_release(a);

    const struct {
        uint32_t addr, size;
    } never[] = {
        {0, 0xFFFF0001u},            // cannot be rounded
        {0x3FFF0000u, 0x10000},      // below the area
        {0x70000000u, 0x10000},      // above it
        {0x6FFF0000u, 0x20000},      // runs past its end
        {rt::kHeapStart, 0x10000},   // the heap's range
    };
    for (const auto& c : never) EXPECT_EQ(rt::valloc_reserve(c.addr, c.size), 0u) << std::hex << c.addr;
}

TEST_F(GuestMemory, GuestCallerIsTheFirstGameCodeAddressOnTheStack) {
    const uint32_t saved_esp = R.esp;
    constexpr uint32_t kBase = 0x2FF000;
    constexpr uint32_t kSaved = 0x2FE000;
    static uint8_t saved_stack[0x2000];
    std::memcpy(saved_stack, guest(kSaved), sizeof saved_stack);
    std::memset(guest(kSaved), 0, sizeof saved_stack);
    store32(0x2FF000, 0x00401000u);  // the 65th dword from 0x2FEF00
    store32(0x2FF100, 0x00400FFFu);  // below the code section
    store32(0x2FF104, 0x004B0000u);  // above it
    store32(0x2FF108, 0x004AFFFFu);
    store32(0x2FFFFC, 0x00401234u);

    const struct {
        uint32_t esp, caller;
    } cases[] = {
        {0x2FF100, 0x004AFFFFu},
        {0x2FF10C, 0},            // 64 dwords of zero
        {0x2FFF00, 0x00401234u},  // the last dword of the stack still counts
        {0x2FFFFD, 0},            // its dword would pass the top
        {0x300000, 0},
        {kBase - 256, 0},         // 64 dwords end right before 0x2FF000
        {kBase - 252, 0x00401000u},
        {0, 0},                   // before the stack is set up
        {0xFFFFFFFEu, 0},
    };
    for (const auto& c : cases) {
        R.esp = c.esp;
        EXPECT_EQ(rt::guest_caller(), c.caller) << std::hex << c.esp;
    }
    std::memcpy(guest(kSaved), saved_stack, sizeof saved_stack);
    R.esp = saved_esp;
}

TEST_F(GuestMemory, OwnerTrackingFollowsSkarvelMemStats) {
    const struct {
        const char* value;
        bool tracking;
    } cases[] = {{"1", false}, {"", false}, {"x2", false}, {" +2", true}, {"3 owners", true}};
    for (const auto& c : cases) {
        in_fresh_process([&]() -> std::string {
            testsupport::set_env("SKARVEL_MEM_STATS", c.value);
            R.esp = 0x2FFF00;
            store32(0x2FFF00, 0x00405000u);
            const uint32_t a = rt::heap_alloc(100, false);
            if (rt::track_owners() != c.tracking) return std::string("track_owners for ") + c.value;
            const auto found = rt::block_owner.find(a);
            if (c.tracking && (found == rt::block_owner.end() || found->second != 0x00405000u))
                return "owner not recorded";
            if (!c.tracking && !rt::block_owner.empty()) return "owner recorded without tracking";
            rt::heap_free(a);
            if (!rt::block_owner.empty()) return "owner entry not erased";
            return "";
        });
    }
}

TEST_F(GuestMemory, StatisticsLines) {
    in_fresh_process([]() -> std::string {
        testsupport::set_env("SKARVEL_MEM_STATS", "2");
        // Heap: two 1 KB blocks from 0x401000, one 2 KB block from 0x402000, one 3 KB
        // block with no game code on the stack.
        R.esp = 0x2FFF00;
        store32(0x2FFF00, 0x00401000u);
        rt::heap_alloc(1024, false);
        rt::heap_alloc(1024, false);
        store32(0x2FFF00, 0x00402000u);
        rt::heap_alloc(2048, false);
        R.esp = 0;
        rt::heap_alloc(3072, false);
        // VirtualAlloc: 1 MB with 64 pages written, and 64 KB untouched.
        const uint32_t v = rt::valloc_reserve(0, 0x100000);
        for (uint32_t page = 0; page < 64; ++page) guest(v + page * 0x1000 + 0xFFF)[0] = 1;
        rt::valloc_reserve(0, 1);
        // The guest stack: written down to 0x2FF000 (one dword at offset 48 of its piece).
        store32(0x2FF030, 7);

        const uint32_t largest_free_kb = (rt::kHeapSize - 7168) / 1024;
        const std::string expected =
            "memstats: heap 0.0 MB (peak 0.0, 4 blocks), VirtualAlloc 1.1 MB (peak 1.1, 0.25 MB non-zero, "
            "highest commit 0 KB); largest: 1024K 64K 3K 2K 1K 1K; largest free " +
            std::to_string(largest_free_kb) +
            " KB\n"
            "memstats: guest stack used 4 KB of 2048 KB\n"
            "memstats: heap by caller (KB/blocks): 0:3K/1 402000:2K/1 401000:2K/2\n";
        const std::string got = capture_stats();
        return got == expected ? "" : "got\n" + got + "expected\n" + expected;
    });
}

TEST_F(GuestMemory, StatisticsWithoutOwnersCountEverythingUnderZero) {
    in_fresh_process([]() -> std::string {
        testsupport::set_env("SKARVEL_MEM_STATS", "1");
        R.esp = 0x2FFF00;
        store32(0x2FFF00, 0x00401000u);
        rt::heap_alloc(2048, false);
        rt::heap_alloc(4096, false);
        const std::string got = capture_stats();
        const std::string line = "memstats: heap by caller (KB/blocks): 0:6K/2\n";
        if (got.find(line) == std::string::npos) return "no owner-0 line in\n" + got;
        // The empty heap gives empty texts.
        rt::heap_free(rt::kHeapStart);
        rt::heap_free(rt::kHeapStart + 2048);
        const std::string empty = capture_stats();
        if (empty.find("; largest:; largest free 1032192 KB\n") == std::string::npos ||
            empty.find("memstats: heap by caller (KB/blocks):\n") == std::string::npos)
            return "empty heap gives\n" + empty;
        return "";
    });
}

TEST_F(GuestMemory, WriteCstrCutsToTheBuffer) {
    const uint32_t buf = rt::heap_alloc(16, false);
    const struct {
        const char* text;
        uint32_t size, written;
        const char* bytes;  // the buffer afterwards, 4 bytes
    } cases[] = {
        {"abc", 3, 2, "ab\0\xEE"},
        {"abc", 4, 3, "abc\0"},
        {"abc", 100, 3, "abc\0"},
        {"", 4, 0, "\0\xEE\xEE\xEE"},
        {"abc", 0, 0, "\xEE\xEE\xEE\xEE"},
    };
    for (const auto& c : cases) {
        std::memset(guest(buf), 0xEE, 16);
        EXPECT_EQ(rt::write_cstr(buf, c.text, c.size), c.written) << c.text << " " << c.size;
        EXPECT_EQ(std::memcmp(guest(buf), c.bytes, 4), 0) << c.text << " " << c.size;
    }
    rt::heap_free(buf);
}

TEST_F(GuestMemory, ReadingGuestStrings) {
    const uint32_t s = rt::alloc_cstr("abcdef");
    EXPECT_EQ(rt::heap_size(s), 16u);
    EXPECT_EQ(rt::read_cstr(s, 100), "abcdef");
    EXPECT_EQ(rt::read_cstr(s, 4), "abcd");
    EXPECT_EQ(rt::read_cstr(s, 0), "");
    EXPECT_EQ(rt::read_cstr(0, 100), "");
    // Without a NUL before the end of the space the string stops there.
    std::memcpy(guest(0xFFFFFFFCu), "wxyz", 4);
    EXPECT_EQ(rt::read_cstr(0xFFFFFFFCu, 100), "wxyz");

    const uint32_t w = rt::heap_alloc(16, false);
    const char16_t units[] = {u'h', 0x20AC, u'!', 0, u'x'};
    std::memcpy(guest(w), units, sizeof units);
    EXPECT_EQ(rt::read_wstr(w, 100), u"h\u20AC!");
    EXPECT_EQ(rt::read_wstr(w, 2), u"h\u20AC");
    EXPECT_EQ(rt::read_wstr(w, 0), u"");
    EXPECT_EQ(rt::read_wstr(0, 10), u"");
    rt::heap_free(w);
    rt::heap_free(s);
}

}  // namespace
