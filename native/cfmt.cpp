// The conversions of the game's printf core.
#include "native/cfmt.h"

#include <algorithm>
#include <cstring>

namespace cfmt {
namespace {

// Formats one printf conversion into out and returns its length, with no terminator written. A
// result of -1 means the conversion or its flags are not handled, or the room is too small; both
// room checks come before any write, so out is then untouched. Characters and strings go through
// text(), while numbers are built from padding, prefix, zeros and digits.
constexpr size_t kMostDigits = 11;  // 2^32 - 1 in octal

// The digits of `value` in `base`, most significant first; none for 0 when `none`.
size_t digits_of(uint32_t value, uint32_t base, const char* set, bool none, char out[kMostDigits]) {
    if (none) return 0;
    char reversed[kMostDigits];
    size_t n = 0;
    // Tests after the first digit, so 0 still gives one. 0x1F in base 16 comes out as f, 1 and is
    // turned round below.
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

int text(const Spec& spec, const char* chars, size_t n, char* out, size_t room) {
    if (spec.zero || spec.hash) return -1;
    const size_t width = static_cast<size_t>(std::max(spec.width, 0));
    const size_t pad = width > n ? width - n : 0;
    if (room < n + pad) return -1;
    char* at = out;
    if (!spec.minus) at = std::fill_n(at, pad, ' ');
    // An empty string may come with a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (n != 0) std::memcpy(at, chars, n);
    at += n;
    if (spec.minus) at = std::fill_n(at, pad, ' ');
    return static_cast<int>(at - out);
}

}  // namespace

int convert(const Spec& spec, uint32_t value, const char* string, size_t string_length, char* out, size_t room) {
    if (spec.width >= kRefusedWidth || spec.precision >= kRefusedWidth) return -1;
    const char c = spec.conversion;
    if (c == 'c') {
        const char ch = static_cast<char>(value);
        return text(spec, &ch, 1, out, room);
    }
    if (c == 's') {
        // Precision only shortens: 3 takes "hel" from "hello", and a negative one takes the whole
        // string.
        const size_t n = spec.precision >= 0 ? std::min(string_length, static_cast<size_t>(spec.precision)) : string_length;
        return text(spec, string, n, out, room);
    }

    bool negative = false;
    uint32_t magnitude;
    uint32_t base = 10;
    const char* set = "0123456789abcdef";
    switch (c) {
    case 'd':
    case 'i': {
        if (spec.hash) return -1;
        // With h only the low 16 bits count and their sign is extended, so 0xFFFF is -1.
        const int32_t v = spec.h ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
        negative = v < 0;
        // Negates as unsigned because the lowest int32_t has no positive counterpart; it gives
        // 2147483648.
        magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        break;
    }
    case 'o': base = 8; [[fallthrough]];
    case 'u': magnitude = spec.h ? (value & 0xFFFFu) : value; break;
    case 'X': set = "0123456789ABCDEF"; [[fallthrough]];
    case 'x':
        base = 16;
        magnitude = spec.h ? (value & 0xFFFFu) : value;
        break;
    default: return -1;
    }

    char digits[kMostDigits];
    const size_t n = digits_of(magnitude, base, set, spec.precision == 0 && magnitude == 0, digits);
    size_t zeros = spec.precision > 0 && static_cast<size_t>(spec.precision) > n ? spec.precision - n : 0;
    // Adds the octal zero only if precision has not already put one in front: 8 becomes 010, and 0
    // stays a single 0 even with precision 0.
    if (c == 'o' && spec.hash && spec.precision <= static_cast<int>(n)) zeros = (n == 0 || digits[0] != '0') ? 1 : 0;

    char prefix[2];
    size_t prefix_length = 0;
    if (c == 'd' || c == 'i') {
        if (negative) prefix[prefix_length++] = '-';
        else if (spec.plus) prefix[prefix_length++] = '+';
        else if (spec.space) prefix[prefix_length++] = ' ';
    } else if ((c == 'x' || c == 'X') && spec.hash && magnitude != 0) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = c;
    }

    const size_t body = zeros + n + prefix_length;
    const size_t width = static_cast<size_t>(std::max(spec.width, 0));
    size_t pad = width > body ? width - body : 0;
    // Turns the padding into zeros after the sign: -42 at width 6 gives -00042. A precision or the
    // minus flag cancels this.
    if (spec.zero && spec.precision < 0 && !spec.minus) {
        zeros += pad;
        pad = 0;
    }
    if (room < zeros + n + prefix_length + pad) return -1;
    char* at = out;
    if (!spec.minus) at = std::fill_n(at, pad, ' ');
    at = std::copy_n(prefix, prefix_length, at);
    at = std::fill_n(at, zeros, '0');
    at = std::copy_n(digits, n, at);
    if (spec.minus) at = std::fill_n(at, pad, ' ');
    return static_cast<int>(at - out);
}

}  // namespace cfmt
