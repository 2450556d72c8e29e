// CPUID shows the game a Pentium without MMX, whatever the host is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/module_interface.h"

namespace {

TEST(Cpuid, LeavesDescribeAnMmxLessPentium) {
    const struct {
        uint32_t leaf;
        uint32_t eax, ebx, ecx, edx;
    } cases[] = {
        {0, 1, 0x756E6547, 0x6C65746E, 0x49656E69},
        {1, 0x543, 0, 0, 0x1BF},
        {2, 0, 0, 0, 0},
        {0x80000000u, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        R.eax = c.leaf;
        // Filled with a marker so that a register the call leaves unwritten fails the comparison,
        // also where zero is expected.
        R.ebx = R.ecx = R.edx = 0xDEADBEEF;
        x86_cpuid();
        EXPECT_EQ(R.eax, c.eax) << c.leaf;
        EXPECT_EQ(R.ebx, c.ebx) << c.leaf;
        EXPECT_EQ(R.ecx, c.ecx) << c.leaf;
        EXPECT_EQ(R.edx, c.edx) << c.leaf;
    }
    R.eax = 0;
    x86_cpuid();
    char vendor[13] = {};
    // The vendor text lies in ebx, edx, ecx order, low byte first: 0x756E6547 gives "Genu". The
    // 13th byte stays zero and ends the string.
    std::memcpy(vendor + 0, &R.ebx, 4);
    std::memcpy(vendor + 4, &R.edx, 4);
    std::memcpy(vendor + 8, &R.ecx, 4);
    EXPECT_EQ(std::string(vendor), "GenuineIntel");
    R.eax = 1;
    x86_cpuid();
    // Bit 23 of edx is the MMX flag.
    EXPECT_EQ(R.edx & (1u << 23), 0u);  // no MMX
}

}  // namespace
