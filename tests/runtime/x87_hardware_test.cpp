// The x87 routines against this machine's own x87 unit, on thousands of edge and random
// values. The routines keep the stack as doubles, so each comparison is made where the
// double model can hold the processor's result; the encodings it deliberately treats
// otherwise are checked against their documented results instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "runtime/module_interface.h"
#include "tests/runtime/float_bits.h"
#include "tests/runtime/guest_memory_fixture.h"

namespace {

struct Ext80 {
    uint64_t significand;
    uint16_t word;
};
static_assert(sizeof(Ext80) == 16, "significand then sign and exponent, as in memory");

constexpr uint16_t kConditionBits = 0x4700;
constexpr uint16_t kC2 = 0x0400;
// All exceptions masked and 64-bit precision, as the host runs; only the RC field varies.
constexpr uint16_t kHostControl = 0x037F;

uint16_t control_for(int rc) { return static_cast<uint16_t>(kHostControl | (rc << 10)); }

// Edge doubles: zeros, the ends of each range, halves around integers and the integer
// limits, denormals, infinities and NaNs, each with both signs.
std::vector<double> edge_doubles() {
    const double base[] = {
        0.0, 0.25, 0.5, 0.75, 1.0, 1.5, 2.5, 3.5, 0.49999999999999994, 1.0000000000000002,
        32767.0, 32767.5, 32768.0, 32768.5, 65535.5, 2147483647.0, 2147483647.5, 2147483648.0,
        2147483648.5, 4294967295.5, 0x1p52 - 0.5, 0x1p52, 0x1p52 + 1, 0x1p53, 0x1p63 - 1024,
        0x1p63, 0x1p63 + 2048, 0x1p64, 1e300, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        from_bits(0x000FFFFFFFFFFFFFull), std::numeric_limits<double>::infinity(),
    };
    std::vector<double> out;
    for (double x : base) {
        out.push_back(x);
        out.push_back(-x);
    }
    return out;
}

// Random doubles spread over the magnitudes that matter for rounding and integer stores.
std::vector<double> random_doubles(std::mt19937_64* rng, size_t count) {
    std::vector<double> out;
    std::uniform_int_distribution<int> exponent(-4, 70);
    std::uniform_int_distribution<int> kind(0, 3);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t r = (*rng)();
        double x;
        switch (kind(*rng)) {
        case 0:  // any bit pattern
            x = from_bits(r);
            break;
        case 1:  // a half-integer or quarter
            x = std::ldexp(static_cast<double>(r >> 11), exponent(*rng) - 53);
            x = std::floor(x) + 0.25 * static_cast<double>(r & 3);
            break;
        default:
            x = std::ldexp(static_cast<double>(r >> 11) + 0.5, exponent(*rng) - 53);
            break;
        }
        out.push_back((r & 1) ? -x : x);
    }
    return out;
}

#if defined(__x86_64__)

double hw_load80(const Ext80& in) {
    double out;
    const uint16_t cw = kHostControl;
    uint16_t saved;
    asm volatile(
        "fnstcw %[saved]\n\t"
        "fldcw %[cw]\n\t"
        "fldt %[in]\n\t"
        "fstpl %[out]\n\t"
        "fnclex\n\t"
        "fldcw %[saved]"
        : [out] "=m"(out), [saved] "=m"(saved)
        : [in] "m"(in), [cw] "m"(cw));
    return out;
}

Ext80 hw_store80(double in) {
    Ext80 out{};
    asm volatile(
        "fldl %[in]\n\t"
        "fstpt %[out]\n\t"
        "fnclex"
        : [out] "=m"(out)
        : [in] "m"(in));
    return out;
}

double hw_round(double in, uint16_t cw) {
    double out;
    uint16_t saved;
    asm volatile(
        "fnstcw %[saved]\n\t"
        "fldcw %[cw]\n\t"
        "fldl %[in]\n\t"
        "frndint\n\t"
        "fstpl %[out]\n\t"
        "fnclex\n\t"
        "fldcw %[saved]"
        : [out] "=m"(out), [saved] "=m"(saved)
        : [in] "m"(in), [cw] "m"(cw));
    return out;
}

// fistp of each width; *invalid is the IE flag the store raised.
#define SKARVEL_HW_FIST(NAME, TYPE, INSN)                                    \
    TYPE NAME(double in, uint16_t cw, bool* invalid) {                       \
        TYPE out;                                                            \
        uint16_t saved, sw;                                                  \
        asm volatile(                                                        \
            "fnstcw %[saved]\n\t"                                            \
            "fldcw %[cw]\n\t"                                                \
            "fnclex\n\t"                                                     \
            "fldl %[in]\n\t" INSN " %[out]\n\t"                              \
            "fnstsw %[sw]\n\t"                                               \
            "fnclex\n\t"                                                     \
            "fldcw %[saved]"                                                 \
            : [out] "=m"(out), [saved] "=m"(saved), [sw] "=m"(sw)            \
            : [in] "m"(in), [cw] "m"(cw));                                   \
        *invalid = (sw & 1) != 0;                                            \
        return out;                                                          \
    }
SKARVEL_HW_FIST(hw_fist16, int16_t, "fistps")
SKARVEL_HW_FIST(hw_fist32, int32_t, "fistpl")
SKARVEL_HW_FIST(hw_fist64, int64_t, "fistpll")
#undef SKARVEL_HW_FIST

uint16_t hw_fxam(double in) {
    uint16_t sw;
    asm volatile(
        "fldl %[in]\n\t"
        "fxam\n\t"
        "fnstsw %[sw]\n\t"
        "fstp %%st(0)"
        : [sw] "=m"(sw)
        : [in] "m"(in));
    return sw & kConditionBits;
}

struct HwRemainder {
    double remainder;
    uint16_t first_sw;  // after the first FPREM: C2 set when it had to stop early
    uint16_t final_sw;  // after the last one, when C2 is clear
};

// FPREM repeated while it reports an incomplete reduction, as guest code loops on C2.
HwRemainder hw_fprem(double a, double b) {
    HwRemainder out{};
    asm volatile(
        "fldl %[b]\n\t"
        "fldl %[a]\n\t"
        "fprem\n\t"
        "fnstsw %[first]\n\t"
        "1:\n\t"
        "fnstsw %%ax\n\t"
        "testw $0x400, %%ax\n\t"
        "jz 2f\n\t"
        "fprem\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "fnstsw %[final]\n\t"
        "fstpl %[r]\n\t"
        "fstp %%st(0)\n\t"
        "fnclex"
        : [r] "=m"(out.remainder), [first] "=m"(out.first_sw), [final] "=m"(out.final_sw)
        : [a] "m"(a), [b] "m"(b)
        : "ax", "cc");
    return out;
}

#else

// Never reached: the fixture skips every test on other hosts.
[[noreturn]] void no_x87() { std::abort(); }
struct HwRemainder {
    double remainder;
    uint16_t first_sw, final_sw;
};
double hw_load80(const Ext80&) { no_x87(); }
Ext80 hw_store80(double) { no_x87(); }
double hw_round(double, uint16_t) { no_x87(); }
int16_t hw_fist16(double, uint16_t, bool*) { no_x87(); }
int32_t hw_fist32(double, uint16_t, bool*) { no_x87(); }
int64_t hw_fist64(double, uint16_t, bool*) { no_x87(); }
uint16_t hw_fxam(double) { no_x87(); }
HwRemainder hw_fprem(double, double) { no_x87(); }

#endif  // __x86_64__

class X87Hardware : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
#if !defined(__x86_64__)
        GTEST_SKIP() << "needs an x86-64 host with its x87 unit";
#else
        GuestMemoryTest::SetUp();
        F = {};
        F.cw = 0x27F;
#endif
    }
    std::mt19937_64 rng_{0x5EED87u};
};

// An 80-bit value of each encoding class, with random significands and exponents.
enum class Class80 { Normal, NearDoubleRange, Denormal, Zero, Infinity, NaN, Unnormal, PseudoInfinity, PseudoNaN };

Ext80 random_ext80(std::mt19937_64* rng, Class80 kind) {
    const uint64_t r = (*rng)();
    const uint16_t sign = ((*rng)() & 1) ? 0x8000 : 0;
    const uint64_t top = 0x8000000000000000ull;
    std::uniform_int_distribution<int> any_exponent(1, 0x7FFE);
    // Around the double range's ends, where overflow and the denormal rounding happen.
    std::uniform_int_distribution<int> edge_exponent(16383 - 1080, 16383 - 1015);
    std::uniform_int_distribution<int> high_exponent(16383 + 1015, 16383 + 1030);
    switch (kind) {
    case Class80::Normal:
        return {r | top, static_cast<uint16_t>(sign | any_exponent(*rng))};
    case Class80::NearDoubleRange:
        return {r | top, static_cast<uint16_t>(sign | ((r & 1) ? edge_exponent(*rng) : high_exponent(*rng)))};
    case Class80::Denormal:
        return {r, sign};
    case Class80::Zero:
        return {0, sign};
    case Class80::Infinity:
        return {top, static_cast<uint16_t>(sign | 0x7FFF)};
    case Class80::NaN:
        return {(r | top) == top ? top | 1 : r | top, static_cast<uint16_t>(sign | 0x7FFF)};
    case Class80::Unnormal:
        return {r & ~top, static_cast<uint16_t>(sign | any_exponent(*rng))};
    case Class80::PseudoInfinity:
        return {0, static_cast<uint16_t>(sign | 0x7FFF)};
    case Class80::PseudoNaN:
        return {(r & ~top) | 1, static_cast<uint16_t>(sign | 0x7FFF)};
    }
    return {};
}

TEST_F(X87Hardware, Load80MatchesFldThenFstp) {
    const uint32_t at = scratch();
    const Class80 kinds[] = {Class80::Normal, Class80::NearDoubleRange, Class80::Denormal, Class80::Zero,
                             Class80::Infinity, Class80::NaN, Class80::Unnormal, Class80::PseudoInfinity,
                             Class80::PseudoNaN};
    for (Class80 kind : kinds) {
        for (int i = 0; i < 3000; ++i) {
            const Ext80 in = random_ext80(&rng_, kind);
            std::memcpy(M + at, &in.significand, 8);
            std::memcpy(M + at + 8, &in.word, 2);
            const double model = RDF80(at);
            const double hw = hw_load80(in);
            const bool negative = (in.word & 0x8000) != 0;
            SCOPED_TRACE(::testing::Message() << std::hex << "word " << in.word << " significand " << in.significand);
            switch (kind) {
            case Class80::NaN:
                // The processor keeps the payload's top bits; the model keeps only the sign.
                ASSERT_TRUE(std::isnan(hw));
                ASSERT_EQ(bits_of(model), negative ? 0xFFF8000000000000ull : 0x7FF8000000000000ull);
                break;
            case Class80::Unnormal:
            case Class80::PseudoNaN:
                // The processor rejects these with the negative default NaN.
                ASSERT_TRUE(std::isnan(hw));
                ASSERT_EQ(bits_of(model), negative ? 0xFFF8000000000000ull : 0x7FF8000000000000ull);
                break;
            case Class80::PseudoInfinity:
                // Rejected by the processor; the model ignores the integer bit here.
                ASSERT_TRUE(std::isnan(hw));
                ASSERT_EQ(model, negative ? -HUGE_VAL : HUGE_VAL);
                break;
            default:
                ASSERT_EQ(bits_of(model), bits_of(hw));
                break;
            }
        }
    }
}

TEST_F(X87Hardware, Store80MatchesFldThenFstpt) {
    const uint32_t at = scratch();
    std::vector<double> values = edge_doubles();
    for (int i = 0; i < 20000; ++i) values.push_back(from_bits(rng_()));
    for (double x : values) {
        WRF80(at, x);
        Ext80 model{};
        std::memcpy(&model.significand, M + at, 8);
        std::memcpy(&model.word, M + at + 8, 2);
        const Ext80 hw = hw_store80(x);
        if (std::isnan(x)) {
            // The processor keeps the payload; the model stores the default quiet NaN.
            ASSERT_EQ(model.significand, 0xC000000000000000ull);
            ASSERT_EQ(model.word, hw.word);
            continue;
        }
        ASSERT_EQ(model.significand, hw.significand) << x;
        ASSERT_EQ(model.word, hw.word) << x;
        ASSERT_EQ(bits_of(RDF80(at)), bits_of(x)) << x;
    }
    EXPECT_EQ(hw_store80(from_bits(0x7FF8000000000000ull)).significand, 0xC000000000000000ull);
}

TEST_F(X87Hardware, RoundingAndIntegerStoresMatchEachRoundingMode) {
    std::vector<double> values = edge_doubles();
    const std::vector<double> more = random_doubles(&rng_, 20000);
    values.insert(values.end(), more.begin(), more.end());
    values.push_back(std::nan(""));
    values.push_back(-std::nan(""));
    for (int rc = 0; rc < 4; ++rc) {
        const uint16_t hw_cw = control_for(rc);
        F.cw = static_cast<uint16_t>(0x27F | (rc << 10));
        for (double x : values) {
            SCOPED_TRACE(::testing::Message() << "rc " << rc << " value " << x << " bits " << std::hex << bits_of(x));
            const double rounded = hw_round(x, hw_cw);
            if (std::isnan(x)) {
                ASSERT_TRUE(std::isnan(F_ROUND(x)));
            } else {
                ASSERT_EQ(bits_of(F_ROUND(x)), bits_of(rounded));
            }
            bool hw_invalid = false;
            F.sw = 0;
            ASSERT_EQ(F_TO_I16(x), hw_fist16(x, hw_cw, &hw_invalid));
            ASSERT_EQ((F.sw & 1) != 0, hw_invalid);
            F.sw = 0;
            ASSERT_EQ(F_TO_I32(x), hw_fist32(x, hw_cw, &hw_invalid));
            ASSERT_EQ((F.sw & 1) != 0, hw_invalid);
            F.sw = 0;
            ASSERT_EQ(F_TO_I64(x), hw_fist64(x, hw_cw, &hw_invalid));
            ASSERT_EQ((F.sw & 1) != 0, hw_invalid);
        }
    }
}

TEST_F(X87Hardware, ExamineMatchesFxam) {
    std::vector<double> values = edge_doubles();
    for (int i = 0; i < 20000; ++i) values.push_back(from_bits(rng_()));
    values.push_back(std::nan(""));
    values.push_back(-std::nan(""));
    for (double x : values) {
        F.top = 3;
        F.st[3] = x;
        F.sw = 0;
        FXAM();
        const uint16_t model = F.sw & kConditionBits;
        if (std::fpclassify(x) == FP_SUBNORMAL) {
            // Loaded into an 80-bit register a double denormal is a normal number; the
            // double stack still holds it as a denormal and says so.
            ASSERT_EQ(hw_fxam(x), (x < 0 ? 0x0200 : 0) | kC2) << x;
            ASSERT_EQ(model, (x < 0 ? 0x0200 : 0) | 0x4000 | kC2) << x;
            continue;
        }
        ASSERT_EQ(model, hw_fxam(x)) << x << " bits " << std::hex << bits_of(x);
    }
}

// Random finite operands whose quotient and exponent difference are spread from 0 to
// well past 64 bits.
std::vector<std::pair<double, double>> remainder_operands(std::mt19937_64* rng, size_t count) {
    std::vector<std::pair<double, double>> out;
    std::uniform_int_distribution<int> difference(-3, 90);
    std::uniform_int_distribution<int> exponent(-1000, 900);
    for (size_t i = 0; i < count; ++i) {
        const int eb = exponent(*rng);
        const double b = std::ldexp(1.0 + static_cast<double>((*rng)() >> 12) * 0x1p-52, eb);
        double a = std::ldexp(1.0 + static_cast<double>((*rng)() >> 12) * 0x1p-52, eb + difference(*rng));
        if ((*rng)() & 1) a = -a;
        out.push_back({a, ((*rng)() & 1) ? -b : b});
    }
    // Small integers, where the quotient bits are easy to read.
    for (int a = -40; a <= 40; ++a) {
        for (int b = 1; b <= 9; ++b) out.push_back({double(a), double(b)});
    }
    out.push_back({0x1p52 + 1, 1.5});
    out.push_back({0x1p70, 3});
    return out;
}

TEST_F(X87Hardware, PartialRemainderMatchesFprem) {
    int incomplete = 0;
    for (const auto& [a, b] : remainder_operands(&rng_, 30000)) {
        F.top = 6;
        F.st[6] = a;
        F.st[7] = b;
        F.sw = 0;
        FPREM();
        const HwRemainder hw = hw_fprem(a, b);
        SCOPED_TRACE(::testing::Message() << a << " rem " << b);
        ASSERT_EQ(bits_of(F.st[6]), bits_of(hw.remainder));
        // The processor stops early for exponents 64 or more apart (C2 set) and the guest
        // loops until C2 clears; the model always finishes at once. The quotient bits
        // after the processor's last step are the whole quotient's.
        if (hw.first_sw & kC2) ++incomplete;
        ASSERT_EQ(F.sw & kConditionBits, hw.final_sw & kConditionBits);
    }
    EXPECT_GT(incomplete, 1000);
}

TEST_F(X87Hardware, RemainderSpecialOperands) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {{5, inf}, {-5, inf}, {0.0, 3}, {-0.0, 3}, {1e-310, 1e300}};
    for (const auto& [a, b] : cases) {
        F.top = 0;
        F.st[0] = a;
        F.st[1] = b;
        F.sw = 0;
        FPREM();
        const HwRemainder hw = hw_fprem(a, b);
        EXPECT_EQ(bits_of(F.st[0]), bits_of(hw.remainder)) << a << " rem " << b;
        EXPECT_EQ(F.sw & kConditionBits, hw.first_sw & kConditionBits) << a << " rem " << b;
    }
}

}  // namespace
