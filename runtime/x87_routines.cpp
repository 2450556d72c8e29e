// The x87 instructions the translated code does not open-code: 80-bit loads and stores,
// integer stores and rounding under the control word, FXAM, FPREM and the environment.
// The stack holds doubles, so every result is the double nearest to what the processor
// keeps. Nothing here touches the host's own rounding mode: rounding is done by hand.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/module_interface.h"

namespace {

constexpr uint16_t kC0 = 0x0100;
constexpr uint16_t kC1 = 0x0200;
constexpr uint16_t kC2 = 0x0400;
constexpr uint16_t kC3 = 0x4000;
constexpr uint16_t kConditionBits = kC0 | kC1 | kC2 | kC3;
constexpr uint16_t kInvalidOperation = 0x0001;

constexpr uint64_t kIntegerBit = 0x8000000000000000ull;
constexpr uint64_t kDoubleSign = 0x8000000000000000ull;
constexpr int kSignificandBias = 16383 + 63;  // 80-bit value = m * 2^(e - this)

uint64_t double_bits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    return bits;
}

double bits_double(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
}

double quiet_nan() { return bits_double(0x7FF8000000000000ull); }

template <typename T>
T load(uint32_t address) {
    T v;
    std::memcpy(&v, M + address, sizeof v);
    return v;
}

template <typename T>
void store(uint32_t address, T v) {
    std::memcpy(M + address, &v, sizeof v);
}

// m * 2^exponent rounded once to the nearest double, ties to even, with integer
// arithmetic: 53 bits are kept, fewer where the result lands among the denormals (a
// conversion followed by ldexp would round twice there), so the final scaling is exact.
double scale_significand(uint64_t m, int exponent) {
    int drop = (63 - __builtin_clzll(m)) - 52;
    if (exponent + drop < -1074) drop = -1074 - exponent;
    if (drop > 64) return 0.0;
    if (drop > 0) {
        const uint64_t kept = drop == 64 ? 0 : m >> drop;
        const uint64_t rest = drop == 64 ? m : m & ((1ull << drop) - 1);
        const uint64_t half = 1ull << (drop - 1);
        const bool up = rest > half || (rest == half && (kept & 1) != 0);
        m = kept + (up ? 1 : 0);
        exponent += drop;
        if (m == 0) return 0.0;
    }
    if ((63 - __builtin_clzll(m)) + exponent > 1023) return HUGE_VAL;
    return std::ldexp(static_cast<double>(m), exponent);
}

// Rounds to an integral value by the control word's rounding field.
double round_by_control(double x, uint16_t cw) {
    switch ((cw >> 10) & 3) {
    case 1:
        return std::floor(x);
    case 2:
        return std::ceil(x);
    case 3:
        return std::trunc(x);
    default:
        break;
    }
    // Nearest, ties to even. From 2^52 on every double is integral (NaN and infinities too).
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const double whole = std::trunc(x);
    const double part = std::fabs(x - whole);  // exact
    const double away = whole + std::copysign(1.0, x);
    if (part > 0.5) return away;
    if (part < 0.5) return whole;
    return std::fmod(whole, 2.0) == 0.0 ? whole : away;
}

// The integer store's checks: true when the rounded value fits [low, high).
bool in_range(double r, double low, double high) { return r >= low && r < high; }

// Low three bits of the integral quotient trunc(a / b), computed exactly whatever its size:
// a - q*b is exact for the remainder taken against 8b, and what is left over is below 8b.
uint32_t quotient_low_bits(double a, double b, double r) {
    // Where 8b could leave the double range the quotient is below 16: a itself will do.
    const double r8 = std::fabs(b) > 0x1p1020 ? a : std::fmod(a, 8.0 * b);
    const double k = std::fabs((r8 - r) / b);  // an integer 0..7, up to rounding
    return static_cast<uint32_t>(k + 0.5) & 7;
}

}  // namespace

extern "C" {

double RDF80(uint32_t address) {
    const uint64_t m = load<uint64_t>(address);
    const uint16_t word = load<uint16_t>(address + 8);
    const int e = word & 0x7FFF;
    double value;
    if (e == 0 && m == 0) {
        value = 0.0;
    } else if (e == 0x7FFF) {
        value = (m << 1) == 0 ? HUGE_VAL : quiet_nan();
    } else if (e != 0 && (m & kIntegerBit) == 0) {
        value = quiet_nan();  // an unnormal, which the processor rejects
    } else {
        value = scale_significand(m, e - kSignificandBias);
    }
    if (word & 0x8000) value = bits_double(double_bits(value) ^ kDoubleSign);
    return value;
}

void WRF80(uint32_t address, double value) {
    const uint16_t sign = (double_bits(value) >> 48) & 0x8000;
    uint64_t m;
    uint16_t word;
    if (std::isnan(value)) {
        m = 0xC000000000000000ull;
        word = sign | 0x7FFF;
    } else if (std::isinf(value)) {
        m = kIntegerBit;
        word = sign | 0x7FFF;
    } else if (value == 0.0) {
        m = 0;
        word = sign;
    } else {
        int k;
        const double f = std::frexp(std::fabs(value), &k);
        m = static_cast<uint64_t>(std::ldexp(f, 64));
        word = static_cast<uint16_t>(sign | (k + 16382));
    }
    store<uint64_t>(address, m);
    store<uint16_t>(address + 8, word);
}

double F_ROUND(double value) { return round_by_control(value, F.cw); }

int16_t F_TO_I16(double value) {
    const double r = round_by_control(value, F.cw);
    if (in_range(r, -32768.0, 32768.0)) return static_cast<int16_t>(r);
    F.sw |= kInvalidOperation;
    return INT16_MIN;
}

int32_t F_TO_I32(double value) {
    const double r = round_by_control(value, F.cw);
    if (in_range(r, -2147483648.0, 2147483648.0)) return static_cast<int32_t>(r);
    F.sw |= kInvalidOperation;
    return INT32_MIN;
}

int64_t F_TO_I64(double value) {
    const double r = round_by_control(value, F.cw);
    if (in_range(r, -9223372036854775808.0, 9223372036854775808.0)) return static_cast<int64_t>(r);
    F.sw |= kInvalidOperation;
    return INT64_MIN;
}

void FXAM(void) {
    const double x = F.st[F.top & 7];
    uint16_t codes;
    switch (std::fpclassify(x)) {
    case FP_NAN:
        codes = kC0;
        break;
    case FP_INFINITE:
        codes = kC2 | kC0;
        break;
    case FP_ZERO:
        codes = kC3;
        break;
    case FP_SUBNORMAL:
        codes = kC3 | kC2;
        break;
    default:
        codes = kC2;
        break;
    }
    if (std::signbit(x)) codes |= kC1;
    F.sw = static_cast<uint16_t>((F.sw & ~kConditionBits) | codes);
}

void FPREM(void) {
    double& st0 = F.st[F.top & 7];
    const double a = st0;
    const double b = F.st[(F.top + 1) & 7];
    const double r = std::fmod(a, b);
    uint16_t codes = 0;
    if (!std::isnan(r)) {
        const uint32_t q = quotient_low_bits(a, b, r);
        if (q & 4) codes |= kC0;
        if (q & 2) codes |= kC3;
        if (q & 1) codes |= kC1;
    }
    F.sw = static_cast<uint16_t>((F.sw & ~kConditionBits) | codes);
    st0 = r;
}

void FNSTENV(uint32_t address) {
    const uint32_t status = (F.sw & 0xC7FFu) | ((F.top & 7u) << 11);
    store<uint32_t>(address + 0, 0xFFFF0000u | F.cw);
    store<uint32_t>(address + 4, 0xFFFF0000u | status);
    store<uint32_t>(address + 8, 0xFFFF0000u | F.tw);
    for (uint32_t offset = 12; offset < 28; offset += 4) store<uint32_t>(address + offset, 0);
    F.cw |= 0x3F;
}

void FLDENV(uint32_t address) {
    const uint16_t status = load<uint16_t>(address + 4);
    F.cw = load<uint16_t>(address + 0);
    F.top = (status >> 11) & 7u;
    F.sw = status & 0xC7FFu;
    F.tw = load<uint16_t>(address + 8);
}

}  // extern "C"
