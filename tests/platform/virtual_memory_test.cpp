// Guest address space: pages committed on first touch, guard ranges that fault for real.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/plat.h"

namespace {

// 4 GB, all that a 32-bit address can reach, so the last valid offset is 0xFFFFFFFF.
constexpr uint64_t kGuestSpace = 0x100000000ull;
constexpr uint64_t kGuardBytes = 0x10000;

// Global because the fault handler gets only the fault, not the base it has to subtract.
uint8_t* g_guarded_base = nullptr;

// Prints the address relative to the base, since reserve may return another base on each run: a
// touch at base + 0x10 prints 0x10, which the test can match. It returns without exiting, so exit
// code 2 comes from the host's crash handling.
void report_guard_fault(const plat::Fault& fault) {
    std::fprintf(stderr, "fault kind %u at base+0x%llx\n", fault.kind,
                 static_cast<unsigned long long>(fault.address - reinterpret_cast<uintptr_t>(g_guarded_base)));
    std::fflush(stderr);
}

TEST(VirtualMemory, ReservedPagesCommitOnFirstTouch) {
    plat::VirtualMemory* vm = plat::host()->memory;
    auto* base = static_cast<uint8_t*>(vm->reserve(kGuestSpace));
    ASSERT_NE(base, nullptr);

    // First and last byte of the space, one in mid-page, and the last byte below 2 GB.
    const uint64_t offsets[] = {0, 0x12345678, 0x7FFFFFFF, kGuestSpace - 1};
    for (uint64_t offset : offsets) {
        // Volatile keeps the compiler from dropping the accesses. The read comes first, so the
        // first touch is a read and must find zero.
        volatile uint8_t* byte = base + offset;
        EXPECT_EQ(*byte, 0) << "offset 0x" << std::hex << offset;
        *byte = 0xA5;
        EXPECT_EQ(*byte, 0xA5) << "offset 0x" << std::hex << offset;
    }
    // A zero length counts as success. The next commit covers 0x10000 to 0xFFFFFF, and its last
    // byte is then written.
    EXPECT_TRUE(vm->commit(base + 0x10000, 0));
    EXPECT_TRUE(vm->commit(base + 0x10000, 0xFF0000));
    base[0x10000 + 0xFF0000 - 1] = 7;
    EXPECT_EQ(base[0x10000 + 0xFF0000 - 1], 7);
}

// Each way out of the child has its own code: 3 when the set-up fails, 4 when the read inside the
// guard does not fault, 2 when the fault is reported.
TEST(VirtualMemoryDeathTest, GuardTouchEndsInCrashReportWithCode2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const plat::Host* host = plat::host();
            g_guarded_base = static_cast<uint8_t*>(host->memory->reserve(kGuestSpace));
            if (!g_guarded_base || !host->memory->make_inaccessible(g_guarded_base, kGuardBytes)) std::exit(3);
            // The page right after the guard is ordinary memory.
            g_guarded_base[kGuardBytes] = 1;
            host->crash->install(report_guard_fault);
            volatile uint8_t* inside = g_guarded_base + 0x10;
            (void)*inside;
            std::exit(4);
        },
        testing::ExitedWithCode(2), "fault kind 0 at base\\+0x10\n");
}

TEST(VirtualMemoryDeathTest, FifthGuardRangeIsRefusedAndStaysUsable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process, so the four guard ranges do not stay with this process.
    EXPECT_EXIT(
        {
            plat::VirtualMemory* vm = plat::host()->memory;
            auto* base = static_cast<uint8_t*>(vm->reserve(0x100000));
            if (!base) std::exit(3);
            for (int i = 0; i < 4; ++i) {
                // The four guards fill 0 to 0x3FFFF. The fifth starts at 0x80000, so it touches
                // none of them.
                if (!vm->make_inaccessible(base + i * 0x10000, 0x10000)) {
                    std::fprintf(stderr, "guard %d refused\n", i);
                    std::exit(1);
                }
            }
            uint8_t* fifth = base + 0x80000;
            if (vm->make_inaccessible(fifth, 0x10000)) {
                std::fprintf(stderr, "fifth guard accepted\n");
                std::exit(1);
            }
            volatile uint8_t* byte = fifth + 0x123;
            *byte = 9;
            std::fprintf(stderr, "fifth range %s\n", *byte == 9 ? "usable" : "broken");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "fifth range usable");
}

}  // namespace
