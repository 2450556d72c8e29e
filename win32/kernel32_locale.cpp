// KERNEL32: the one locale the game sees, US English (1033) with the ANSI code page
// 1252 and the OEM code page 437, every code page single-byte, and UTC for a time zone.
#include <string_view>

#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace {

constexpr uint32_t kCpInfoSize = 20;
constexpr uint32_t kTimeZoneInformationSize = 172;

struct LocaleAnswer {
    uint32_t type;
    std::string_view text;
};
// Selected by the low 16 bits of the information type; the flags above them do not count.
constexpr LocaleAnswer kLocaleAnswers[] = {
    {0x0001, "0409"},  // LOCALE_ILANGUAGE
    {0x0003, "ENU"},   // LOCALE_SABBREVLANGNAME
    {0x0007, "USA"},   // LOCALE_SABBREVCTRYNAME
    {0x000B, "437"},   // LOCALE_IDEFAULTCODEPAGE
    {0x000E, "."},     // LOCALE_SDECIMAL
    {0x000F, ","},     // LOCALE_STHOUSAND
    {0x1004, "1252"},  // LOCALE_IDEFAULTANSICODEPAGE
};

const LocaleAnswer* locale_answer(uint32_t type) {
    for (const LocaleAnswer& answer : kLocaleAnswers)
        if (answer.type == (type & 0xFFFF)) return &answer;
    return nullptr;
}

}  // namespace

SKARVEL_SHIM(KERNEL32, GetACP, 0) { f.ret(1252); }
SKARVEL_SHIM(KERNEL32, GetOEMCP, 0) { f.ret(437); }
SKARVEL_SHIM(KERNEL32, GetThreadLocale, 0) { f.ret(1033); }

// Every code page: one byte per character, "?" for the default character.
SKARVEL_SHIM(KERNEL32, GetCPInfo, 2) {
    const uint32_t info = f.arg(1);
    if (!w32::is_null(info)) {
        w32::fill(info, kCpInfoSize, 0);
        w32::store32(info, 1);
        M[info + 4] = '?';
    }
    f.ret(1);
}

// The answer's length with its NUL, whether or not it fitted; a cut answer keeps a NUL.
SKARVEL_SHIM(KERNEL32, GetLocaleInfoA, 4) {
    const LocaleAnswer* answer = locale_answer(f.arg(1));
    const uint32_t buffer = f.arg(2), size = f.arg(3);
    if (!answer || (size != 0 && w32::is_null(buffer))) return f.ret(0);
    if (size != 0) rt::write_cstr(buffer, std::string(answer->text), size);
    f.ret(static_cast<uint32_t>(answer->text.size()) + 1);
}

// As GetLocaleInfoA in 16-bit units, but a cut answer has no NUL.
SKARVEL_SHIM(KERNEL32, GetLocaleInfoW, 4) {
    const LocaleAnswer* answer = locale_answer(f.arg(1));
    const uint32_t buffer = f.arg(2), size = f.arg(3);
    if (!answer || (size != 0 && w32::is_null(buffer))) return f.ret(0);
    const uint32_t needed = static_cast<uint32_t>(answer->text.size()) + 1;
    const uint32_t units = size < needed ? size : needed;
    uint8_t* out = w32::guest_span(buffer, 2 * units);
    for (uint32_t i = 0; i < units; ++i) {
        const uint16_t unit = i < answer->text.size() ? static_cast<uint8_t>(answer->text[i]) : 0;
        std::memcpy(out + 2 * i, &unit, 2);
    }
    f.ret(needed);
}

// All zero: UTC without daylight saving time.
SKARVEL_SHIM(KERNEL32, GetTimeZoneInformation, 1) {
    if (!w32::is_null(f.arg(0))) w32::fill(f.arg(0), kTimeZoneInformationSize, 0);
    f.ret(0);
}
