// The small imports of the other libraries: USER32's wsprintfA, which really formats,
// WINMM's timeGetTime, and stubs for COMCTL32, COMDLG32, WINSPOOL and DPLAYX (common
// controls, file dialogs, printing and network play, none of which the host offers).
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "win32/guest_buffers.h"

namespace {

// The whole result: at most 1,023 characters and a NUL.
constexpr uint32_t kResultCapacity = 1024;
// Each conversion's text is formatted into a buffer of this size.
constexpr size_t kConversionBuffer = 512;
// A width or precision beyond this counts as refused by the host formatter: the visible
// text is at most 511 characters, and a larger figure only costs the formatter time.
constexpr unsigned long kLargestField = 1u << 20;

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_length(char c) { return c == 'l' || c == 'h' || c == 'I'; }

// A guest string in place: at most 65,536 bytes, never past the end of the space; the
// null area reads as empty.
std::string_view guest_text(uint32_t va) {
    if (w32::is_null(va)) return {};
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(w32::kMaxGuestString, (uint64_t{1} << 32) - va));
    const char* start = reinterpret_cast<const char*>(M + va);
    const void* nul = std::memchr(start, 0, limit);
    return {start, nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : limit};
}

// The result, cut at 1,023 characters.
struct Output {
    char text[kResultCapacity];
    size_t length = 0;
    bool full() const { return length == kResultCapacity - 1; }
    void append(const char* s, size_t n) {
        n = std::min(n, kResultCapacity - 1 - length);
        std::memcpy(text + length, s, n);
        length += n;
    }
    void append(char c) {
        if (!full()) text[length++] = c;
    }
};

// One conversion directive ("%-08x") as the format gave it: only flags, width and
// precision are kept, so nothing else ever reaches the host formatter.
struct Directive {
    char text[24] = "%";  // five flags, seven width digits, ".", seven precision digits
    size_t length = 1;
    bool refused = false;  // a width or precision too large for the formatter
    bool plain = true;     // no flag but "-" and "0", no precision: formatted here
    bool left = false, zero = false;
    unsigned long width = 0;
    void add(char c) { text[length++] = c; }
};

// Takes the digits at format[*i] into the directive and answers their value; more
// than seven digits, or a value over kLargestField, refuse the directive.
unsigned long take_number(std::string_view format, size_t* i, Directive* directive) {
    const size_t start = *i;
    unsigned long value = 0;
    while (*i < format.size() && is_digit(format[*i])) {
        if (*i - start < 7) {
            value = 10 * value + static_cast<unsigned long>(format[*i] - '0');
            directive->add(format[*i]);
        }
        ++*i;
    }
    if (value > kLargestField || *i - start > 7) directive->refused = true;
    return value;
}

// The host formatter's text for the directive, the conversion and one value, at most
// 511 characters; nothing when it refuses.
template <class T>
void host_format(Output* out, Directive directive, char conversion, T value) {
    if (directive.refused) return;
    directive.text[directive.length++] = conversion;
    directive.text[directive.length] = 0;
    char buffer[kConversionBuffer];
    const int n = std::snprintf(buffer, sizeof buffer, directive.text, value);
    if (n > 0) out->append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

// What the host formatter would make of a plain directive ("-", "0" and a width
// only), without it: the body padded to the width, cut at 511 characters.
void pad_and_append(Output* out, const Directive& directive, const char* body, size_t length, bool negative) {
    const size_t shown = length + (negative ? 1 : 0);
    const size_t pad = directive.width > shown ? directive.width - shown : 0;
    char buffer[kConversionBuffer];
    size_t n = 0;
    auto fill = [&](char c, size_t count) {
        count = std::min(count, sizeof buffer - 1 - n);
        std::memset(buffer + n, c, count);
        n += count;
    };
    if (!directive.left && !directive.zero) fill(' ', pad);
    if (negative) fill('-', 1);
    if (!directive.left && directive.zero) fill('0', pad);
    const size_t copied = std::min(length, sizeof buffer - 1 - n);
    if (copied) std::memcpy(buffer + n, body, copied);  // an unreadable string has no body at all
    n += copied;
    if (directive.left) fill(' ', pad);
    out->append(buffer, n);
}

void format_integer(Output* out, const Directive& directive, char conversion, uint32_t arg) {
    if (!directive.plain) {
        if (conversion == 'd')
            host_format(out, directive, 'd', static_cast<int32_t>(arg));
        else
            host_format(out, directive, conversion, arg);
        return;
    }
    const bool negative = conversion == 'd' && static_cast<int32_t>(arg) < 0;
    uint32_t value = negative ? 0u - arg : arg;
    const char* digits = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    const uint32_t base = conversion == 'x' || conversion == 'X' ? 16 : 10;
    char text[12];
    size_t at = sizeof text;
    do {
        text[--at] = digits[value % base];
        value /= base;
    } while (value != 0);
    pad_and_append(out, directive, text + at, sizeof text - at, negative);
}

void format_string(Output* out, const Directive& directive, uint32_t arg) {
    const std::string_view text = arg == 0 ? std::string_view("(null)") : guest_text(arg);
    // A "0" flag with a string is the formatter's business.
    if (directive.plain && !directive.zero) return pad_and_append(out, directive, text.data(), text.size(), false);
    host_format(out, directive, 's', std::string(text).c_str());
}

// wsprintfA's formatting of a guest format; next_arg() gives the next 32-bit argument.
// "%n", "*" and every other conversion come out as text.
template <class NextArg>
void format_wsprintf(Output* out, std::string_view format, NextArg next_arg) {
    size_t i = 0;
    while (i < format.size() && !out->full()) {
        const char c = format[i++];
        if (c != '%') {
            out->append(c);
            continue;
        }
        if (i == format.size()) break;  // a lone final "%" is dropped
        if (format[i] == '%') {
            out->append('%');
            ++i;
            continue;
        }
        Directive directive;
        while (i < format.size() && is_flag(format[i])) {
            directive.left |= format[i] == '-';
            directive.zero |= format[i] == '0';
            directive.plain &= format[i] == '-' || format[i] == '0';
            // flags repeat to no effect: each is kept once, so the directive stays short
            if (!std::memchr(directive.text, format[i], directive.length)) directive.add(format[i]);
            ++i;
        }
        directive.width = take_number(format, &i, &directive);
        if (i < format.size() && format[i] == '.') {
            directive.plain = false;
            directive.add(format[i++]);
            take_number(format, &i, &directive);
        }
        directive.plain &= !directive.refused;
        while (i < format.size() && is_length(format[i])) ++i;
        // A format that ends inside a directive finishes it as a string.
        const char conversion = i < format.size() ? format[i++] : 's';
        const uint32_t arg = next_arg();
        switch (conversion) {
        case 's':
        case 'S':
            if (!directive.refused) format_string(out, directive, arg);
            break;
        case 'd':
        case 'i':
            format_integer(out, directive, 'd', arg);
            break;
        case 'u':
        case 'x':
        case 'X':
            format_integer(out, directive, conversion, arg);
            break;
        case 'c':
            host_format(out, directive, 'c', static_cast<int>(arg & 0xFF));
            break;
        default:
            out->append('%');
            out->append(conversion);
            break;
        }
    }
}

}  // namespace

// wsprintfA(destination, format, ...): the caller removes the arguments.
SKARVEL_SHIM_POPPING(USER32, wsprintfA, 2, 0) {
    const uint32_t destination = f.arg(0), format = f.arg(1);
    uint32_t next = 2;
    Output out;
    format_wsprintf(&out, guest_text(format), [&] { return f.arg(next++); });
    if (w32::is_null(destination)) return f.ret(0);
    uint8_t* to = w32::guest_span(destination, static_cast<uint32_t>(out.length + 1));
    std::memcpy(to, out.text, out.length);
    to[out.length] = 0;
    f.ret(static_cast<uint32_t>(out.length));
}

SKARVEL_SHIM(WINMM, timeGetTime, 0) { f.ret(static_cast<uint32_t>(SDL_GetTicks())); }

// Ordinal 17: InitCommonControls.
SKARVEL_SHIM(COMCTL32, ord17, 0) { f.ret(0); }
SKARVEL_SHIM(COMCTL32, ImageList_Destroy, 1) { f.ret(1); }

// No dialog is shown: the player "cancelled".
SKARVEL_SHIM(COMDLG32, GetOpenFileNameA, 1) { f.ret(0); }
SKARVEL_SHIM(COMDLG32, GetSaveFileNameA, 1) { f.ret(0); }
SKARVEL_SHIM(COMDLG32, GetFileTitleA, 3) { f.ret(1); }

// There is no printer.
SKARVEL_SHIM(WINSPOOL, OpenPrinterA, 3) { f.ret(0); }
SKARVEL_SHIM(WINSPOOL, DocumentPropertiesA, 6) { f.ret(0xFFFFFFFF); }
SKARVEL_SHIM(WINSPOOL, ClosePrinter, 1) { f.ret(1); }

// Ordinal 1: DirectPlayCreate; there is no network play. E_FAIL.
SKARVEL_SHIM(DPLAYX, ord1, 3) {
    rt::log("DirectPlayCreate -> unavailable\n");
    f.ret(0x80004005);
}
// Ordinal 2: DirectPlayEnumerateA; no provider, so the callback is never called.
SKARVEL_SHIM(DPLAYX, ord2, 2) {
    rt::log("DirectPlayEnumerate -> none\n");
    f.ret(0);
}
