// The x87 routines against the documented results: 80-bit loads and stores, rounding
// and integer stores under each rounding control, FXAM, FPREM and the environment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/module_interface.h"
#include "tests/runtime/float_bits.h"
#include "tests/runtime/guest_memory_fixture.h"

namespace {

// Checks the runtime's x87 routines case by case against fixed tables of expected results, so no
// host x87 unit is needed. Operands reach a routine as plain doubles, through guest memory at M +
// scratch(), or through the register state F, which the routines and tests share. Each case
// therefore sets up the parts of F it depends on before the call. Results are mostly compared as
// bit patterns, since == treats -0.0 and 0.0 as equal and never matches a NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;
constexpr uint64_t kNegQuietNaN = 0xFFF8000000000000ull;
// C3 (0x4000), C2 (0x0400), C1 (0x0200) and C0 (0x0100) of the status word; they are not adjacent,
// because TOP occupies bits 11 to 13.
constexpr uint16_t kConditionBits = 0x4700;

// Lays out the ten bytes as the x87 does, significand first and then sign and exponent. The copies
// use host byte order, so the image is right only on a little-endian host.
void put80(uint32_t address, uint64_t significand, uint16_t word) {
    std::memcpy(M + address, &significand, 8);
    std::memcpy(M + address + 8, &word, 2);
}

class X87 : public testsupport::GuestMemoryTest {
protected:
    // F is reset after the base set-up, so every test starts from zeroed registers. 0x27F masks
    // all six exceptions and selects 53-bit precision with rounding to nearest.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        F = {};
        F.cw = 0x27F;
    }
    // Replaces the whole control word, not just the RC field in bits 10 and 11. rc must be 0 to 3:
    // 3 gives 0xE7F, while 4 would spill into bit 12.
    void set_rc(int rc) { F.cw = static_cast<uint16_t>(0x27F | (rc << 10)); }
    // Register i counted from the current top, wrapping at eight: with F.top at 7, st(1) is
    // F.st[0]. It returns a reference so that tests can load operands through it.
    double& st(int i) { return F.st[(F.top + i) & 7]; }
};

TEST_F(X87, Load80ClassifiesEveryEncoding) {
    const struct {
        uint64_t significand;
        uint16_t word;
        // Bits of the double that RDF80 must return. The exponent bias is 16383, so word 0x3C01
        // (15361) means 2^-1022. In the 0x43FE row ending in FC00, the eleven dropped bits are
        // exactly half a unit and the last kept bit is odd, so the tie carries up to 2^1024, which
        // is infinity.
        uint64_t expected;
    } cases[] = {
        {0x8000000000000000ull, 0x3FFF, bits_of(1.0)},
        {0x8000000000000000ull, 0xBFFF, bits_of(-1.0)},
        {0, 0x0000, bits_of(0.0)},
        {0, 0x8000, bits_of(-0.0)},
        {0x8000000000000000ull, 0x7FFF, bits_of(kInf)},
        {0, 0x7FFF, bits_of(kInf)},  // the integer bit is ignored
        {0x8000000000000000ull, 0xFFFF, bits_of(-kInf)},
        {0xC000000000000000ull, 0x7FFF, kQuietNaN},
        {0xC000000000000000ull, 0xFFFF, kNegQuietNaN},  // the sign applies to NaNs too
        {0x8000000000000001ull, 0x7FFF, kQuietNaN},      // payloads are dropped
        {0x4000000000000000ull, 0x3FFF, kQuietNaN},      // an unnormal
        {0x4000000000000000ull, 0xBFFF, kNegQuietNaN},
        {0x8000000000000000ull, 0x0000, bits_of(0.0)},  // 80-bit denormals are far below doubles
        {0x0000000000000001ull, 0x8000, bits_of(-0.0)},
        {0x8000000000000000ull, 0x43FF, bits_of(kInf)},  // 2^1024
        {0xFFFFFFFFFFFFF800ull, 0x43FE, bits_of(std::numeric_limits<double>::max())},
        {0xFFFFFFFFFFFFFC00ull, 0x43FE, bits_of(kInf)},  // rounds up past the largest double
        {0x8000000000000000ull, 0x3C01, bits_of(std::numeric_limits<double>::min())},
        {0x8000000000000000ull, 0x3BCD, 1},  // 2^-1074, the smallest denormal
        {0x8000000000000000ull, 0x3BCC, 0},  // 2^-1075 ties to even: zero
        {0xC000000000000000ull, 0x3BCD, 2},  // 1.5 * 2^-1074 ties to even
        {0x8000000000000001ull, 0x3BCC, 1},  // just above half of it: rounded once, not twice
    };
    const uint32_t at = scratch();
    for (const auto& c : cases) {
        put80(at, c.significand, c.word);
        EXPECT_EQ(bits_of(RDF80(at)), c.expected) << std::hex << c.word << " " << c.significand;
    }
}

TEST_F(X87, Store80WritesNormalisedEncodings) {
    const struct {
        // -2.5 shows the encoding: it is 1.25 * 2^1, so the significand is 0xA000000000000000 and
        // the exponent 16383 + 1 = 0x4000, which the sign bit turns into 0xC000.
        double value;
        uint64_t significand;
        uint16_t word;
    } cases[] = {
        {1.0, 0x8000000000000000ull, 0x3FFF},
        {-0.0, 0, 0x8000},
        {0.0, 0, 0x0000},
        {-2.5, 0xA000000000000000ull, 0xC000},
        {kInf, 0x8000000000000000ull, 0x7FFF},
        {-kInf, 0x8000000000000000ull, 0xFFFF},
        {from_bits(kQuietNaN | 0x1234), 0xC000000000000000ull, 0x7FFF},
        {from_bits(kNegQuietNaN), 0xC000000000000000ull, 0xFFFF},
        {from_bits(1), 0x8000000000000000ull, 0x3BCD},  // denormals are stored normalised
        {std::numeric_limits<double>::max(), 0xFFFFFFFFFFFFF800ull, 0x43FE},
    };
    const uint32_t at = scratch();
    for (const auto& c : cases) {
        WRF80(at, c.value);
        uint64_t significand;
        uint16_t word;
        std::memcpy(&significand, M + at, 8);
        std::memcpy(&word, M + at + 8, 2);
        EXPECT_EQ(significand, c.significand) << c.value;
        EXPECT_EQ(word, c.word) << c.value;
        // Every double fits exactly in 80 bits, so reading it back must restore the same bits.
        // NaNs are left out because the store drops the payload, such as the 0x1234 above.
        if (!std::isnan(c.value)) {
            EXPECT_EQ(bits_of(RDF80(at)), bits_of(c.value)) << c.value;
        }
    }
}

TEST_F(X87, RoundingFollowsTheControlWord) {
    // Columns: nearest-even, down, up, toward zero.
    const struct {
        double value;
        // Indexed directly by the RC value, so the column order must not change.
        double rounded[4];
    } cases[] = {
        {2.5, {2, 2, 3, 2}},
        {3.5, {4, 3, 4, 3}},
        {-2.5, {-2, -3, -2, -2}},
        {-0.5, {-0.0, -1, -0.0, -0.0}},
        {0.49999999999999994, {0, 0, 1, 0}},
        {-1.25, {-1, -2, -1, -1}},
        {4503599627370495.5, {4503599627370496.0, 4503599627370495.0, 4503599627370496.0, 4503599627370495.0}},
        {1e300, {1e300, 1e300, 1e300, 1e300}},
        {-kInf, {-kInf, -kInf, -kInf, -kInf}},
    };
    for (const auto& c : cases) {
        for (int rc = 0; rc < 4; ++rc) {
            set_rc(rc);
            const double r = F_ROUND(c.value);
            // Comparing bits also checks the sign of a zero result: -0.5 rounded up must give
            // -0.0, not 0.0.
            EXPECT_EQ(bits_of(r), bits_of(c.rounded[rc])) << c.value << " rc " << rc;
        }
    }
    set_rc(0);
    EXPECT_TRUE(std::isnan(F_ROUND(std::nan(""))));
}

TEST_F(X87, IntegerStoresSaturateToTheIndefiniteValue) {
    const int64_t kI32Indefinite = INT32_MIN;
    const int64_t kI16Indefinite = INT16_MIN;
    const struct {
        int width;  // 16, 32 or 64
        int rc;
        double value;
        int64_t expected;
        // Needed beside the expected value because the indefinite value is also a legitimate
        // result: -2147483648.4 rounds to INT32_MIN without an error. The range applies after
        // rounding, so 2147483647.5 is invalid to nearest (2147483648) but fits when truncated.
        bool invalid;
    } cases[] = {
        {32, 0, 2147483647.5, kI32Indefinite, true},
        {32, 3, 2147483647.5, 2147483647, false},
        {32, 1, 2147483647.5, 2147483647, false},
        {32, 0, -2147483648.4, INT32_MIN, false},
        {32, 1, -2147483648.4, kI32Indefinite, true},
        {32, 0, std::nan(""), kI32Indefinite, true},
        {32, 0, -kInf, kI32Indefinite, true},
        {16, 0, -32768.4, -32768, false},
        {16, 0, 32767.5, kI16Indefinite, true},
        {16, 3, 32767.9, 32767, false},
        {16, 2, -0.5, 0, false},
        {64, 0, 9223372036854775808.0, INT64_MIN, true},
        {64, 0, -9223372036854775808.0, INT64_MIN, false},
        {64, 2, 9223372036854774784.0, 9223372036854774784LL, false},
        {64, 0, 2.5, 2, false},
    };
    for (const auto& c : cases) {
        set_rc(c.rc);
        // The invalid flag is bit 0 of the status word; clearing it keeps one case's error from
        // showing up in the next.
        F.sw = 0;
        int64_t got = 0;
        if (c.width == 16) got = F_TO_I16(c.value);
        if (c.width == 32) got = F_TO_I32(c.value);
        if (c.width == 64) got = F_TO_I64(c.value);
        EXPECT_EQ(got, c.expected) << c.width << " " << c.value << " rc " << c.rc;
        EXPECT_EQ((F.sw & 1) != 0, c.invalid) << c.width << " " << c.value << " rc " << c.rc;
    }
}

TEST_F(X87, ExamineSetsTheClassCodes) {
    const uint16_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000;
    const struct {
        double value;
        // C1 carries the sign for every class, zeros and NaNs included; the other three bits give
        // the class.
        uint16_t codes;
    } cases[] = {
        {std::nan(""), C0},
        {-std::nan(""), C1 | C0},
        {kInf, C2 | C0},
        {-kInf, C1 | C2 | C0},
        {0.0, C3},
        {-0.0, C1 | C3},
        {from_bits(1), C3 | C2},
        {-from_bits(0x000FFFFFFFFFFFFFull), C1 | C3 | C2},
        {1.0, C2},
        {-std::numeric_limits<double>::min(), C1 | C2},
    };
    for (const auto& c : cases) {
        F.top = 5;
        st(0) = c.value;
        F.sw = 0xFFFF;  // bits other than the condition codes stay
        FXAM();
        EXPECT_EQ(F.sw & kConditionBits, c.codes) << c.value;
        // Setting the four condition bits on both sides hides them, so this fails if FXAM cleared
        // any of the other twelve.
        EXPECT_EQ(F.sw | kConditionBits, 0xFFFF) << c.value;
    }
}

TEST_F(X87, PartialRemainderGivesTheQuotientBits) {
    const uint16_t C0 = 0x100, C1 = 0x200, C3 = 0x4000;
    const struct {
        double a, b;
        double remainder;
        // The low three bits of the truncated quotient's magnitude: C0 is bit 2, C3 is bit 1 and
        // C1 is bit 0. For 2^70 rem 3 the quotient ends in binary 101, hence C0 and C1.
        uint16_t codes;
    } cases[] = {
        {7, 2, 1, C1 | C3},           // quotient 3
        {-7, 2, -1, C1 | C3},         // the remainder has the sign of a
        {7, -2, 1, C1 | C3},          // |quotient|
        {14, 2, 0, C0 | C3 | C1},     // quotient 7
        {16, 2, 0, 0},                // quotient 8
        {1, 2, 1, 0},
        {5, kInf, 5, 0},
        {0x1p70, 3, 1, C0 | C1},      // quotient (2^70 - 1) / 3, beyond 64 bits
        {0x1p70 + 0x1p18, 0x1p16 * 3, 0x1p17, C0 | C3},  // quotient (2^54 + 2) / 3
        {0x1p52 + 1, 1.5, 0.5, C3 | C1},  // the quotient (2^53 + 1) / 3 is odd
    };
    for (const auto& c : cases) {
        // With the top at 7 the divisor sits in F.st[0], so FPREM has to wrap the register index
        // to find it.
        F.top = 7;
        st(0) = c.a;
        st(1) = c.b;
        F.sw = 0x0400;  // C2 is cleared: the reduction is always complete
        FPREM();
        EXPECT_EQ(bits_of(st(0)), bits_of(c.remainder)) << c.a << " rem " << c.b;
        EXPECT_EQ(F.sw & kConditionBits, c.codes) << c.a << " rem " << c.b;
        // The divisor must stay in place, as FPREM pops nothing.
        EXPECT_EQ(st(1), c.b);
    }
    const double nan_cases[][2] = {{1, 0}, {kInf, 2}, {std::nan(""), 2}, {2, std::nan("")}};
    for (const auto& c : nan_cases) {
        st(0) = c[0];
        st(1) = c[1];
        // All four condition codes start set, so the zero expected below shows that FPREM clears
        // them even when the result is a NaN.
        F.sw = 0x4700;
        FPREM();
        EXPECT_TRUE(std::isnan(st(0))) << c[0] << " rem " << c[1];
        EXPECT_EQ(F.sw, 0) << c[0] << " rem " << c[1];  // no flag raised
    }
}

TEST_F(X87, EnvironmentRoundTripsAndMasksExceptions) {
    const uint32_t at = scratch();
    // The filler makes any of the 28 bytes that FNSTENV fails to write show up in the comparisons.
    std::memset(M + at, 0xCC, 28);
    F.cw = 0x0C72;
    F.sw = 0xB8C1;  // C3, C0, busy-free bits, IE and TOP bits that the field does not hold
    F.top = 5;
    F.tw = 0x0FF0;
    FNSTENV(at);
    uint32_t words[7];
    std::memcpy(words, M + at, 28);
    EXPECT_EQ(words[0], 0xFFFF0C72u);
    // The stored TOP comes from F.top, not from the stale bits in F.sw: 0xB8C1 without bits 11 to
    // 13 is 0x80C1, and adding 5 << 11 gives 0xA8C1.
    EXPECT_EQ(words[1], 0xFFFF0000u | (0xB8C1u & 0xC7FFu) | (5u << 11));
    EXPECT_EQ(words[2], 0xFFFF0FF0u);
    for (int i = 3; i < 7; ++i) EXPECT_EQ(words[i], 0u);
    // The image holds the old control word, and only afterwards are the six exceptions masked,
    // leaving 0x0C7F in F.cw.
    EXPECT_EQ(F.cw, 0x0C72 | 0x3F);

    // Overwritten so that the values checked below can come only from the image. F.cw needs no
    // reset, since the masking already made it differ from the stored word.
    F.sw = 0;
    F.top = 0;
    F.tw = 0xFFFF;
    FLDENV(at);
    EXPECT_EQ(F.cw, 0x0C72);
    // Loading splits the status word again: TOP goes to F.top and its bits are left clear in F.sw.
    EXPECT_EQ(F.sw, 0xB8C1 & 0xC7FF);
    EXPECT_EQ(F.top, 5u);
    EXPECT_EQ(F.tw, 0x0FF0);
}

}  // namespace
