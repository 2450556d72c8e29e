// The string instructions' documented cases, their flags, and ranges that wrap around
// the top of the guest space (which must go element by element and never run past it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/module_interface.h"
#include "tests/runtime/guest_memory_fixture.h"

namespace {

struct Flags {
    int cf = -1, zf = -1, sf = -1, of = -1, pf = -1, af = -1;
    bool operator==(const Flags&) const = default;
};

Flags scas(int size, int mode) {
    Flags f;
    REP_SCAS(size, mode, &f.cf, &f.zf, &f.sf, &f.of, &f.pf, &f.af);
    return f;
}

Flags cmps(int size, int mode) {
    Flags f;
    REP_CMPS(size, mode, &f.cf, &f.zf, &f.sf, &f.of, &f.pf, &f.af);
    return f;
}

void fill(uint32_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) M[address++] = b;
}

std::vector<uint8_t> bytes_at(uint32_t address, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(M[static_cast<uint32_t>(address + i)]);
    return out;
}

using StringRoutines = testsupport::GuestMemoryTest;

TEST_F(StringRoutines, OverlappingForwardMoveRepeatsThePattern) {
    testsupport::WholeGuestSpace space;
    fill(0x1000, {0xAB, 1, 2, 3, 4, 5});
    R.esi = 0x1000;
    R.edi = 0x1001;
    R.ecx = 4;
    R.df = 0;
    REP_MOVS(1, 1);
    EXPECT_EQ(bytes_at(0x1000, 6), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 5}));
    EXPECT_EQ(R.esi, 0x1004u);
    EXPECT_EQ(R.edi, 0x1005u);
    EXPECT_EQ(R.ecx, 0u);
}

TEST_F(StringRoutines, SingleFormsStepByElementAndDirection) {
    const uint32_t base = scratch() + 0x100;
    const struct {
        int size;  // 3 acts as 4
        uint32_t df;
        uint32_t bytes, step;
    } cases[] = {{1, 0, 1, 1},          {2, 0, 2, 2},          {4, 0, 4, 4},         {3, 0, 4, 4},
                 {1, 1, 1, 0xFFFFFFFF}, {2, 1, 2, 0xFFFFFFFE}, {4, 1, 4, 0xFFFFFFFC}};
    for (const auto& c : cases) {
        std::memset(M + base, 0, 32);
        fill(base, {1, 2, 3, 4});
        R.df = c.df;
        R.esi = base;
        R.edi = base + 16;
        R.ecx = 77;
        REP_MOVS(c.size, 0);
        EXPECT_EQ(bytes_at(base + 16, c.bytes), bytes_at(base, c.bytes)) << c.size;
        EXPECT_EQ(M[base + 16 + c.bytes], 0) << c.size;  // one element only
        EXPECT_EQ(R.esi, base + c.step);
        EXPECT_EQ(R.edi, base + 16 + c.step);
        EXPECT_EQ(R.ecx, 77u);  // the single form leaves the count alone

        R.eax = 0x11223344;
        R.edi = base + 8;
        REP_STOS(c.size, 0);
        EXPECT_EQ(M[base + 8], 0x44);
        EXPECT_EQ(R.edi, base + 8 + c.step);
    }
}

TEST_F(StringRoutines, ComparisonFlagsFollowTheSubtraction) {
    const uint32_t at = scratch();
    const struct {
        int size;
        uint32_t a, b;
        Flags flags;  // cf zf sf of pf af
    } cases[] = {
        {1, 5, 5, {0, 1, 0, 0, 1, 0}},
        {1, 0, 1, {1, 0, 1, 0, 1, 1}},           // 0xFF: even parity, borrow from bit 4
        {1, 0x80, 0x01, {0, 0, 0, 1, 0, 1}},     // -128 - 1 overflows to 0x7F
        {1, 0x7F, 0xFF, {1, 0, 1, 1, 0, 0}},     // 127 - (-1) overflows to 0x80
        {2, 0x1234, 0x1235, {1, 0, 1, 0, 1, 1}},
        {2, 0x8000, 0x0001, {0, 0, 0, 1, 1, 1}}, // 0x7FFF
        {4, 0x80000000, 1, {0, 0, 0, 1, 1, 1}},
        {4, 1, 0x80000000, {1, 0, 1, 1, 0, 0}},  // 0x80000001: odd low byte
        {4, 0x10, 0x01, {0, 0, 0, 0, 1, 1}},     // 0x0F
    };
    for (const auto& c : cases) {
        std::memcpy(M + at, &c.b, 4);
        R.eax = c.a | (c.size == 1 ? 0xFFFFFF00u : c.size == 2 ? 0xFFFF0000u : 0);  // upper bits ignored
        R.edi = at;
        EXPECT_EQ(scas(c.size, 0), c.flags) << c.size << " " << c.a << " " << c.b;
        EXPECT_EQ(R.edi, at + c.size);

        std::memcpy(M + at + 8, &c.a, 4);
        R.esi = at + 8;
        R.edi = at;
        EXPECT_EQ(cmps(c.size, 0), c.flags) << c.size << " " << c.a << " " << c.b;
        EXPECT_EQ(R.esi, at + 8 + c.size);
    }
}

TEST_F(StringRoutines, RepeatedScansAndComparesStopWhereTheProcessorDoes) {
    const uint32_t at = scratch();
    fill(at, {'a', 'b', 'c', 0, 'd'});
    // REPNE SCAS with ecx = 0: nothing moves and no flag is written.
    R.edi = at;
    R.ecx = 0;
    R.eax = 0;
    EXPECT_EQ(scas(1, 2), Flags{});
    EXPECT_EQ(R.edi, at);
    EXPECT_EQ(R.ecx, 0u);

    // The strlen idiom: REPNE SCASB for the NUL with ecx = -1.
    R.ecx = 0xFFFFFFFF;
    Flags f = scas(1, 2);
    EXPECT_EQ(f.zf, 1);
    EXPECT_EQ(R.edi, at + 4);
    EXPECT_EQ(~R.ecx - 1, 3u);

    // REPE SCASB stops on the first byte that differs.
    R.edi = at;
    R.ecx = 5;
    R.eax = 'a';
    f = scas(1, 1);
    EXPECT_EQ(f.zf, 0);
    EXPECT_EQ(f.cf, 1);  // 'a' < 'b'
    EXPECT_EQ(R.edi, at + 2);
    EXPECT_EQ(R.ecx, 3u);

    // REPE CMPS of two equal 8-byte strings, size 4: runs out of count with ZF set.
    fill(at + 16, {1, 2, 3, 4, 5, 6, 7, 8});
    fill(at + 32, {1, 2, 3, 4, 5, 6, 7, 8});
    R.esi = at + 16;
    R.edi = at + 32;
    R.ecx = 2;
    f = cmps(4, 1);
    EXPECT_EQ(f.zf, 1);
    EXPECT_EQ(R.ecx, 0u);
    EXPECT_EQ(R.esi, at + 24);
    EXPECT_EQ(R.edi, at + 40);

    // REPNE CMPS stops on the first equal element.
    fill(at + 48, {9, 9, 3, 9});
    fill(at + 56, {1, 2, 3, 4});
    R.esi = at + 48;
    R.edi = at + 56;
    R.ecx = 4;
    f = cmps(1, 7);
    EXPECT_EQ(f.zf, 1);
    EXPECT_EQ(R.ecx, 1u);
    EXPECT_EQ(R.edi, at + 59);
}

TEST_F(StringRoutines, RepeatedStoresFillEitherDirection) {
    const uint32_t at = scratch() + 0x200;
    std::memset(M + at - 16, 0xEE, 64);
    R.df = 1;
    R.edi = at + 6;
    R.ecx = 3;
    R.eax = 0xA1B2C3D4;
    REP_STOS(2, 1);
    EXPECT_EQ(bytes_at(at - 2, 12), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 0xD4, 0xC3, 0xD4, 0xC3, 0xD4, 0xC3, 0xEE, 0xEE}));
    EXPECT_EQ(R.edi, at);
    EXPECT_EQ(R.ecx, 0u);
}

// Ranges that cross 0xFFFFFFFF continue at guest address 0, as 32-bit addressing does.
TEST_F(StringRoutines, WrappingRangesGoElementByElement) {
    testsupport::WholeGuestSpace space;
    const uint32_t top = 0xFFFFFFF8u;
    for (uint32_t i = 0; i < 16; ++i) M[static_cast<uint32_t>(top + i)] = static_cast<uint8_t>(0x10 + i);

    // Forward move whose source wraps.
    R.df = 0;
    R.esi = top;
    R.edi = 0x2000;
    R.ecx = 4;
    REP_MOVS(4, 1);
    EXPECT_EQ(bytes_at(0x2000, 16), bytes_at(top, 16));
    EXPECT_EQ(R.esi, 8u);

    // Forward move whose destination wraps.
    fill(0x3000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    R.esi = 0x3000;
    R.edi = 0xFFFFFFFCu;
    R.ecx = 6;
    REP_MOVS(2, 1);
    EXPECT_EQ(bytes_at(0xFFFFFFFCu, 12), bytes_at(0x3000, 12));
    EXPECT_EQ(R.edi, 8u);

    // Backward move and store from just above address 0 down across the top.
    R.df = 1;
    R.esi = 0x3004;
    R.edi = 0x00000002;
    R.ecx = 3;
    REP_MOVS(4, 1);
    EXPECT_EQ(bytes_at(0xFFFFFFFAu, 12), bytes_at(0x2FFC, 12));
    EXPECT_EQ(R.edi, 0xFFFFFFF6u);
    R.edi = 0x00000001;
    R.ecx = 4;
    R.eax = 0x5A;
    REP_STOS(1, 1);
    EXPECT_EQ(bytes_at(0xFFFFFFFEu, 4), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A}));

    // Going down from an element that itself straddles the top.
    R.edi = 0xFFFFFFFEu;
    R.ecx = 2;
    R.eax = 0x44332211;
    REP_STOS(4, 1);
    EXPECT_EQ(bytes_at(0xFFFFFFFAu, 8), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(R.edi, 0xFFFFFFF6u);
    R.esi = 0xFFFFFFFEu;
    R.edi = 0x5004;
    R.ecx = 2;
    REP_MOVS(4, 1);
    EXPECT_EQ(bytes_at(0x5000, 8), bytes_at(0xFFFFFFFAu, 8));

    // Forward byte fill across the top.
    R.df = 0;
    R.edi = 0xFFFFFFF0u;
    R.ecx = 0x20;
    R.eax = 0x77;
    REP_STOS(1, 1);
    EXPECT_EQ(bytes_at(0xFFFFFFF0u, 0x20), std::vector<uint8_t>(0x20, 0x77));
    EXPECT_EQ(R.edi, 0x10u);

    // The strlen idiom on a string that crosses the top.
    M[0xFFFFFFFFu] = 'x';
    M[0] = 'y';
    M[1] = 0;
    R.edi = 0xFFFFFFF0u;
    R.ecx = 0xFFFFFFFFu;
    R.eax = 0;
    Flags f = scas(1, 2);
    EXPECT_EQ(f.zf, 1);
    EXPECT_EQ(R.edi, 2u);

    // REPE CMPS across the top finds the difference on the far side.
    M[2] = 'p';
    std::memcpy(M + 0x4000, M + 0xFFFFFFF0u, 16);
    std::memcpy(M + 0x4010, M, 4);
    M[0x4012] = 'q';
    R.esi = 0xFFFFFFF0u;
    R.edi = 0x4000;
    R.ecx = 100;
    f = cmps(1, 1);
    EXPECT_EQ(f.zf, 0);
    EXPECT_EQ(f.cf, 1);  // 'p' < 'q'
    EXPECT_EQ(R.esi, 3u);

    EXPECT_TRUE(space.canary_intact());
}

}  // namespace
