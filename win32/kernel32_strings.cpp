// KERNEL32: narrow string functions, code-page conversions, case mapping, character
// types and comparison. One small character model serves every code page: a byte and a
// UTF-16 unit convert by value (a unit above 255 has no byte and becomes "?"), case and
// classes cover ASCII only, and comparisons are byte comparisons. Nothing asks the
// host's locale, so every host gives the same answers.
#include <string>
#include <type_traits>

#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/win_errors.h"

namespace {

constexpr uint32_t kLcmapLowercase = 0x100;
constexpr uint32_t kLcmapUppercase = 0x200;
constexpr uint32_t kNormIgnoreCase = 0x1;
constexpr uint32_t kCtType1 = 1;
constexpr uint32_t kCstrLessThan = 1, kCstrEqual = 2, kCstrGreaterThan = 3;

// Character classes of CT_CTYPE1, with the Windows bit values.
constexpr uint16_t kUpper = 0x1, kLower = 0x2, kDigit = 0x4, kSpace = 0x8, kPunct = 0x10, kCntrl = 0x20,
                   kBlank = 0x40, kXdigit = 0x80, kAlpha = 0x100;

template <class Unit>
constexpr Unit ascii_upper(Unit c) {
    return c >= 'a' && c <= 'z' ? static_cast<Unit>(c - 32) : c;
}
template <class Unit>
constexpr Unit ascii_lower(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c + 32) : c;
}

// The classes of the C locale for ASCII; nothing above 0x7F has one.
constexpr uint16_t char_type(uint32_t c) {
    if (c > 0x7F) return 0;
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    const bool cntrl = c < 0x20 || c == 0x7F;
    uint16_t mask = 0;
    if (upper) mask |= kUpper | kAlpha;
    if (lower) mask |= kLower | kAlpha;
    if (digit) mask |= kDigit;
    if (space) mask |= kSpace;
    if (c == ' ' || c == '\t') mask |= kBlank;
    if (cntrl) mask |= kCntrl;
    if (!cntrl && !upper && !lower && !digit && c != ' ') mask |= kPunct;
    if (digit || (ascii_upper(c) >= 'A' && ascii_upper(c) <= 'F')) mask |= kXdigit;
    return mask;
}

// A guest string of either width, read up to its NUL (at most `max` units).
template <class Text>
Text read_text(uint32_t va, uint32_t max) {
    if constexpr (sizeof(typename Text::value_type) == 1)
        return rt::read_cstr(va, max);
    else
        return rt::read_wstr(va, max);
}

// The source of a conversion, mapping or classification: `length` units, or for a
// negative length the string with its NUL. False when a non-empty source lies in the
// null area.
template <class Text>
bool read_source(uint32_t va, int32_t length, Text* out) {
    constexpr uint32_t unit = sizeof(typename Text::value_type);
    if (length == 0) return true;
    if (w32::is_null(va)) return false;
    if (length < 0) {
        *out = read_text<Text>(va, w32::kMaxGuestString);
        out->push_back(0);
        return true;
    }
    const uint8_t* p = w32::guest_span(va, unit * static_cast<uint32_t>(length));
    out->resize(static_cast<size_t>(length));
    std::memcpy(out->data(), p, unit * out->size());
    return true;
}

// A compared string: up to its NUL for a negative length, else that many units, which
// an embedded NUL still ends. False for a non-empty one in the null area.
template <class Text>
bool read_compared(uint32_t va, int32_t length, Text* out) {
    if (length == 0) return true;
    if (w32::is_null(va)) return false;
    if (length < 0) {
        *out = read_text<Text>(va, w32::kMaxGuestString);
        return true;
    }
    w32::guest_span(va, static_cast<uint32_t>(sizeof(typename Text::value_type)) * static_cast<uint32_t>(length));
    *out = read_text<Text>(va, static_cast<uint32_t>(length));
    return true;
}

// The shared ending of the sizing calls: destination size 0 asks for the count; a
// smaller buffer fails with ERROR_INSUFFICIENT_BUFFER; else each unit of the source is
// mapped into the destination. A null source or destination is a bad parameter.
template <class Out, class Source, class Map>
uint32_t sized_convert(bool source_ok, const Source& source, uint32_t dst, uint32_t size, Map map) {
    const uint32_t count = static_cast<uint32_t>(source.size());
    if (!source_ok || (size != 0 && w32::is_null(dst))) {
        rt::set_last_error(w32::kErrorInvalidParameter);
        return 0;
    }
    if (size == 0) return count;
    if (size < count) {
        rt::set_last_error(w32::kErrorInsufficientBuffer);
        return 0;
    }
    if (count == 0) return 0;
    uint8_t* out = w32::guest_span(dst, count * static_cast<uint32_t>(sizeof(Out)));
    for (uint32_t i = 0; i < count; ++i) {
        const Out unit = map(source[i]);
        std::memcpy(out + i * sizeof(Out), &unit, sizeof(Out));
    }
    return count;
}

template <class Unit>
Unit case_map(Unit c, uint32_t flags) {
    if (flags & kLcmapUppercase) return ascii_upper(c);
    if (flags & kLcmapLowercase) return ascii_lower(c);
    return c;
}

template <class Source>
uint32_t string_type(uint32_t info_type, uint32_t src, int32_t length, uint32_t masks) {
    Source source;
    if (!read_source(src, length, &source)) return 0;
    if (source.empty()) return 1;
    if (w32::is_null(masks)) return 0;
    uint8_t* out = w32::guest_span(masks, 2 * static_cast<uint32_t>(source.size()));
    for (size_t i = 0; i < source.size(); ++i) {
        const uint32_t c = static_cast<std::make_unsigned_t<typename Source::value_type>>(source[i]);
        const uint16_t mask = info_type == kCtType1 ? char_type(c) : 0;
        std::memcpy(out + 2 * i, &mask, 2);
    }
    return 1;
}

// -1, 0 or 1, as the C library orders unsigned bytes.
int compare(const std::string& a, const std::string& b, bool ignore_case) {
    for (size_t i = 0;; ++i) {
        uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
        uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
        if (ignore_case) {
            x = ascii_lower(x);
            y = ascii_lower(y);
        }
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

uint32_t compare_result(int order) { return order < 0 ? kCstrLessThan : order == 0 ? kCstrEqual : kCstrGreaterThan; }

std::string narrowed(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t unit : text) out.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
    return out;
}

// Writes text and its NUL at a destination the caller has found not null.
void store_string(uint32_t dst, const std::string& text) {
    std::memcpy(w32::guest_span(dst, static_cast<uint32_t>(text.size()) + 1), text.c_str(), text.size() + 1);
}

}  // namespace

SKARVEL_SHIM(KERNEL32, lstrlenA, 1) { f.ret(static_cast<uint32_t>(w32::read_string(f.arg(0)).size())); }

SKARVEL_SHIM(KERNEL32, lstrcpyA, 2) {
    const uint32_t dst = f.arg(0);
    if (w32::is_null(dst)) return f.ret(0);
    store_string(dst, w32::read_string(f.arg(1)));
    f.ret(dst);
}

SKARVEL_SHIM(KERNEL32, lstrcpynA, 3) {
    const uint32_t dst = f.arg(0), size = f.arg(2);
    if (w32::is_null(dst)) return f.ret(size == 0 ? dst : 0);
    rt::write_cstr(dst, w32::read_string(f.arg(1)), size);
    f.ret(dst);
}

SKARVEL_SHIM(KERNEL32, lstrcatA, 2) {
    const uint32_t dst = f.arg(0);
    if (w32::is_null(dst)) return f.ret(0);
    store_string(dst, w32::read_string(dst) + w32::read_string(f.arg(1)));
    f.ret(dst);
}

SKARVEL_SHIM(KERNEL32, lstrcmpA, 2) {
    f.ret(static_cast<uint32_t>(compare(w32::read_string(f.arg(0)), w32::read_string(f.arg(1)), false)));
}

SKARVEL_SHIM(KERNEL32, lstrcmpiA, 2) {
    f.ret(static_cast<uint32_t>(compare(w32::read_string(f.arg(0)), w32::read_string(f.arg(1)), true)));
}

// The code page and the flags are ignored: each byte becomes the unit of its value.
SKARVEL_SHIM(KERNEL32, MultiByteToWideChar, 6) {
    std::string source;
    const bool ok = read_source(f.arg(2), static_cast<int32_t>(f.arg(3)), &source);
    f.ret(sized_convert<char16_t>(ok, source, f.arg(4), f.arg(5),
                                  [](char c) { return static_cast<char16_t>(static_cast<uint8_t>(c)); }));
}

// The used-default flag always reads FALSE, also when a "?" stood in for a unit.
SKARVEL_SHIM(KERNEL32, WideCharToMultiByte, 8) {
    const uint32_t used_default = f.arg(7);
    if (!w32::is_null(used_default)) w32::store32(used_default, 0);
    std::u16string source;
    const bool ok = read_source(f.arg(2), static_cast<int32_t>(f.arg(3)), &source);
    f.ret(sized_convert<char>(ok, source, f.arg(4), f.arg(5),
                              [](char16_t u) { return u > 0xFF ? '?' : static_cast<char>(u); }));
}

SKARVEL_SHIM(KERNEL32, LCMapStringA, 6) {
    const uint32_t flags = f.arg(1);
    std::string source;
    const bool ok = read_source(f.arg(2), static_cast<int32_t>(f.arg(3)), &source);
    f.ret(sized_convert<char>(ok, source, f.arg(4), f.arg(5), [flags](char c) {
        return static_cast<char>(case_map(static_cast<uint8_t>(c), flags));
    }));
}

SKARVEL_SHIM(KERNEL32, LCMapStringW, 6) {
    const uint32_t flags = f.arg(1);
    std::u16string source;
    const bool ok = read_source(f.arg(2), static_cast<int32_t>(f.arg(3)), &source);
    f.ret(sized_convert<char16_t>(ok, source, f.arg(4), f.arg(5),
                                  [flags](char16_t u) { return case_map(u, flags); }));
}

SKARVEL_SHIM(KERNEL32, GetStringTypeA, 5) {
    f.ret(string_type<std::string>(f.arg(1), f.arg(2), static_cast<int32_t>(f.arg(3)), f.arg(4)));
}
SKARVEL_SHIM(KERNEL32, GetStringTypeExA, 5) {
    f.ret(string_type<std::string>(f.arg(1), f.arg(2), static_cast<int32_t>(f.arg(3)), f.arg(4)));
}
SKARVEL_SHIM(KERNEL32, GetStringTypeW, 4) {
    f.ret(string_type<std::u16string>(f.arg(0), f.arg(1), static_cast<int32_t>(f.arg(2)), f.arg(3)));
}

SKARVEL_SHIM(KERNEL32, CompareStringA, 6) {
    std::string a, b;
    if (!read_compared(f.arg(2), static_cast<int32_t>(f.arg(3)), &a) ||
        !read_compared(f.arg(4), static_cast<int32_t>(f.arg(5)), &b))
        return f.ret(0);
    f.ret(compare_result(compare(a, b, f.arg(1) & kNormIgnoreCase)));
}

SKARVEL_SHIM(KERNEL32, CompareStringW, 6) {
    std::u16string a, b;
    if (!read_compared(f.arg(2), static_cast<int32_t>(f.arg(3)), &a) ||
        !read_compared(f.arg(4), static_cast<int32_t>(f.arg(5)), &b))
        return f.ret(0);
    f.ret(compare_result(compare(narrowed(a), narrowed(b), f.arg(1) & kNormIgnoreCase)));
}
