// KERNEL32 heaps, Global and Local memory, the memory status and virtual memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::guest_dword;
using testsupport::call_shim;

// Checks the KERNEL32 memory shims: which addresses they hand out, which bytes they clear and what
// they refuse. Tests dirty guest memory through M, call a shim, then use all_bytes to see exactly
// which range was zeroed or kept. The heap, Global and Local tests follow blocks through
// allocation, resizing and freeing; the virtual memory tests do the same for reserved ranges,
// where pages and 64 KB steps matter. HeapCreate is expected to answer kHeap, and the later heap
// calls pass it on.
constexpr uint32_t kHeap = 0x00A00000;
constexpr uint32_t kZero = 0x8, kInPlace = 0x10;
constexpr uint32_t kCommit = 0x1000, kReserve = 0x2000, kDecommit = 0x4000, kRelease = 0x8000;

// An empty range counts as a match.
bool all_bytes(uint32_t va, uint32_t length, uint8_t value) {
    for (uint32_t i = 0; i < length; ++i)
        if (M[va + i] != value) return false;
    return true;
}

class Kernel32Memory : public testsupport::GuestMemoryTest {};

TEST_F(Kernel32Memory, HeapBlocks) {
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapCreate", {0, 0x10000, 0}), kHeap);
    // A block whose bytes were dirty, handed out again zeroed.
    const uint32_t dirty = call_shim("imp_KERNEL32_HeapAlloc", {kHeap, 0, 64});
    std::memset(M + dirty, 0xAB, 64);
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapFree", {kHeap, 0, dirty}), 1u);
    const uint32_t block = call_shim("imp_KERNEL32_HeapAlloc", {kHeap, kZero, 64});
    // The freed block must come back at the same address; otherwise the zero check that follows
    // could pass on memory that was never dirty.
    EXPECT_EQ(block, dirty);
    EXPECT_TRUE(all_bytes(block, 64, 0));
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapSize", {kHeap, 0, block}), 64u);

    // In place only: more than the block holds fails and nothing moves; less keeps it.
    M[block] = 0x5A;
    // One byte more than the 64 the block holds is enough to fail.
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapReAlloc", {kHeap, kInPlace, block, 65}), 0u);
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapSize", {kHeap, 0, block}), 64u);
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapReAlloc", {kHeap, kInPlace, block, 10}), block);
    // This address lies in scratch memory and is not a heap block, so even one byte is refused.
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapReAlloc", {kHeap, kInPlace, scratch() + 16, 1}), 0u);
    // Growing moves the bytes and zeroes the rest.
    const uint32_t grown = call_shim("imp_KERNEL32_HeapReAlloc", {kHeap, kZero, block, 200});
    EXPECT_EQ(M[grown], 0x5A);
    // The check starts at 64 because shrinking to 10 in place kept the block; 64 + 144 covers it
    // up to the new size of 200.
    EXPECT_TRUE(all_bytes(grown + 64, 144, 0));
    // The old address is no longer a block once its bytes have moved, and its size reads as
    // 0xFFFFFFFF.
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapSize", {kHeap, 0, block}), 0xFFFFFFFFu);
    EXPECT_EQ(call_shim("imp_KERNEL32_HeapDestroy", {kHeap}), 1u);
}

TEST_F(Kernel32Memory, GlobalAndLocalHandlesAreTheBlocks) {
    const uint32_t global = call_shim("imp_KERNEL32_GlobalAlloc", {0x42, 100});  // GMEM_MOVEABLE | GMEM_ZEROINIT
    EXPECT_TRUE(all_bytes(global, 100, 0));
    // Even with the moveable flag the handle is the block's own address, so locking it and looking
    // it up both give back the same number.
    EXPECT_EQ(call_shim("imp_KERNEL32_GlobalLock", {global}), global);
    EXPECT_EQ(call_shim("imp_KERNEL32_GlobalHandle", {global}), global);
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GlobalUnlock", {global}, 0},
        {"imp_KERNEL32_GlobalFlags", {global}, 0},
        {"imp_KERNEL32_GlobalDeleteAtom", {0xC001}, 0},
    });
    M[global] = 7;
    const uint32_t moved = call_shim("imp_KERNEL32_GlobalReAlloc", {global, 4000, 0x40});
    EXPECT_EQ(M[moved], 7);
    // 112 is 100 rounded up to a multiple of 16. The bytes between the two are not checked.
    EXPECT_TRUE(all_bytes(moved + 112, 4000 - 112, 0));
    // GlobalFree and LocalFree report success with 0, the reverse of HeapFree.
    EXPECT_EQ(call_shim("imp_KERNEL32_GlobalFree", {moved}), 0u);
    EXPECT_EQ(rt::heap_size(moved), 0xFFFFFFFFu);

    const uint32_t local = call_shim("imp_KERNEL32_LocalAlloc", {0x40, 16});
    EXPECT_TRUE(all_bytes(local, 16, 0));
    EXPECT_EQ(call_shim("imp_KERNEL32_LocalReAlloc", {local, 8, 0}), local);  // a block never shrinks
    EXPECT_EQ(call_shim("imp_KERNEL32_LocalFree", {local}), 0u);
}

TEST_F(Kernel32Memory, MemoryStatusOfA128MBMachine) {
    const uint32_t status = scratch();
    std::memset(M + status, 0xCC, 40);
    EXPECT_EQ(call_shim("imp_KERNEL32_GlobalMemoryStatus", {status}), 0u);
    // In order: structure size, memory load in percent, then total and free bytes of physical
    // memory (128 MB and 96 MB), page file (256 MB and 200 MB) and address space.
    const uint32_t expected[8] = {32, 30, 0x8000000, 0x6000000, 0x10000000, 0xC800000, 0x7FFE0000, 0x7F000000};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(guest_dword(status + 4 * i), expected[i]) << i;
    // The structure ends at 32 bytes, so the next byte must still be the fill.
    EXPECT_EQ(M[status + 32], 0xCC);
}

TEST_F(Kernel32Memory, VirtualMemoryReservesCommitsAndReleases) {
    const uint32_t base = call_shim("imp_KERNEL32_VirtualAlloc", {0, 0x10000, kReserve | kCommit, 4});
    EXPECT_EQ(base % 0x10000, 0u);
    EXPECT_GE(base, 0x40000000u);
    // The highest base for a 64 KB block, as 0x6FFF0000 + 0x10000 ends exactly at 0x70000000.
    EXPECT_LE(base, 0x6FFF0000u);
    // Committing inside the reservation answers the page.
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualAlloc", {base + 0x1234, 0x100, kCommit, 4}), base + 0x1000);
    std::memset(M + base, 0x77, 0x10000);

    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualFree", {base + 0x1800, 0, kDecommit}), 1u);
    EXPECT_TRUE(all_bytes(base, 0x10000, 0x77));  // size 0 clears nothing
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualFree", {base + 0x1800, 0x10, kDecommit}), 1u);
    // Decommitting works on whole pages: 16 bytes at offset 0x1800 clear 0x1000 to 0x1FFF, and the
    // pages on both sides keep their 0x77.
    EXPECT_TRUE(all_bytes(base + 0x1000, 0x1000, 0));
    EXPECT_TRUE(all_bytes(base, 0x1000, 0x77));
    EXPECT_TRUE(all_bytes(base + 0x2000, 0xE000, 0x77));
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualFree", {base, 0x1000, 0}), 1u);  // neither flag
    EXPECT_TRUE(all_bytes(base, 0x1000, 0x77));

    // Taken: no second reservation there. Released: it can be had again, at the game's address.
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualAlloc", {base, 0x10000, kReserve, 4}), 0u);
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualFree", {base, 0, kRelease}), 1u);
    // A new reservation answers the very address asked for, whereas the commit inside an existing
    // one was rounded down to its page.
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualAlloc", {base + 0x1234, 0x100, kReserve | kCommit, 4}), base + 0x1234);
    // Nearly all of the range still held 0x77 at the release, so the old contents must have been
    // cleared, even beyond the 0x100 bytes now asked for.
    EXPECT_TRUE(all_bytes(base, 0x10000, 0));

    const uint32_t old_protection = scratch();
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualProtect", {base, 0x1000, 2, old_protection}), 1u);
    // The old protection is given as 0x40 although the pages were requested with 4.
    EXPECT_EQ(guest_dword(old_protection), 0x40u);
    // A null pointer for the old protection is accepted.
    EXPECT_EQ(call_shim("imp_KERNEL32_VirtualProtect", {base, 0x1000, 2, 0}), 1u);
}

TEST_F(Kernel32Memory, VirtualAllocOutsideTheAreaGivesZero) {
    // The first address is below 0x40000000, and the third range would end at 0x70010000, past the
    // area. In the last row 0x10 + 0xFFFFFFF8 wraps to 8, which must not pass as a tiny request.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_VirtualAlloc", {0x10000000, 0x10000, kReserve, 4}, 0, testsupport::kLastErrorUntouched},
        {"imp_KERNEL32_VirtualAlloc", {0, 0xFFFFFFFF, kReserve, 4}, 0, testsupport::kLastErrorUntouched},
        {"imp_KERNEL32_VirtualAlloc", {0x6FFF0000, 0x20000, kReserve, 4}, 0},
        // A size whose sum with the address's offset wraps is not a small one.
        {"imp_KERNEL32_VirtualAlloc", {0x40020010, 0xFFFFFFF8, kReserve, 4}, 0},
    });
}

TEST_F(Kernel32Memory, MemStatsLogsEveryVirtualAlloc) {
    testsupport::set_env("SKARVEL_MEM_STATS", "");  // read on the first call: any value counts
    testing::internal::CaptureStderr();
    const uint32_t base = call_shim("imp_KERNEL32_VirtualAlloc", {0, 0x10000, kReserve | kCommit, 4});
    call_shim("imp_KERNEL32_VirtualAlloc", {base + 0x10, 0x20, kCommit, 4});
    char expected[160];
    // The log shows the arguments as the caller gave them: 0x3000 is reserve and commit together,
    // and base + 0x10 is not rounded to its page.
    std::snprintf(expected, sizeof expected,
                  "VirtualAlloc(0x0, 0x10000, 0x3000) from 0x401234\nVirtualAlloc(0x%x, 0x20, 0x1000) from 0x401234\n",
                  base + 0x10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

}  // namespace
