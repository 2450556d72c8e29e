// Strings of the game image's string table, upper-casing, and message boxes and help,
// which nobody sees: a message box is logged and answered at once.
#include <algorithm>
#include <cstdint>
#include <string>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/modules.h"

namespace {

constexpr uint32_t kRtString = 6;
constexpr uint32_t kStringsPerBlock = 16;
constexpr uint32_t kIdOk = 1, kIdYes = 6;
constexpr uint32_t kMbYesNoCancel = 3, kMbYesNo = 4;
// An argument below this is a character, not a string's address.
constexpr uint32_t kFirstStringAddress = 0x10000;

// String `index` of an RT_STRING block (16 strings, each a u16 count and that many
// UTF-16 units), each unit's low byte; a block cut short ends the string where it ends.
std::string block_string(uint32_t block, uint32_t block_size, uint32_t index) {
    const uint8_t* p = w32::guest_span(block, block_size);
    const uint8_t* const end = p + block_size;
    for (uint32_t k = 0;; ++k) {
        if (end - p < 2) return {};
        const uint32_t count = p[0] | p[1] << 8;
        p += 2;
        const uint32_t units = std::min<uint32_t>(count, static_cast<uint32_t>(end - p) / 2);
        if (k == index) {
            std::string s(units, '\0');
            for (uint32_t u = 0; u < units; ++u) s[u] = static_cast<char>(p[2 * u]);
            return s;
        }
        p += 2 * units;
    }
}

char upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c); }

}  // namespace

// (module, id, buffer, size): the strings always come from game.EXE.
SKARVEL_SHIM(USER32, LoadStringA, 4) {
    const uint32_t id = f.arg(1), buffer = f.arg(2), size = f.arg(3);
    const uint32_t entry = w32::find_resource(kRtString, id / kStringsPerBlock + 1, w32::kAnyLanguage);
    const std::string text =
        entry ? block_string(w32::resource_data(entry), w32::resource_size(entry), id % kStringsPerBlock) : "";
    f.ret(w32::is_null(buffer) ? 0 : rt::write_cstr(buffer, text, size));
}

// A string's address upper-cases it in place (only a-z change); a character comes back
// upper-cased.
SKARVEL_SHIM(USER32, CharUpperA, 1) {
    const uint32_t arg = f.arg(0);
    if (arg < kFirstStringAddress) return f.ret(arg >= 'a' && arg <= 'z' ? arg - 'a' + 'A' : arg);
    const uint32_t length = static_cast<uint32_t>(rt::read_cstr(arg, w32::kMaxGuestString).size());
    uint8_t* s = w32::guest_span(arg, length);
    for (uint32_t i = 0; i < length; ++i) s[i] = static_cast<uint8_t>(upper(s[i]));
    f.ret(arg);
}

// (hwnd, text, caption, type): logged, never shown; Yes for the question boxes, else OK.
SKARVEL_SHIM(USER32, MessageBoxA, 4) {
    const std::string text = w32::read_string(f.arg(1)), caption = w32::read_string(f.arg(2));
    const uint32_t type = f.arg(3);
    rt::log("MessageBoxA(\"%s\", \"%s\", type %x)\n", caption.c_str(), text.c_str(), type);
    const uint32_t buttons = type & 0xF;
    f.ret(buttons == kMbYesNoCancel || buttons == kMbYesNo ? kIdYes : kIdOk);
}

SKARVEL_SHIM(USER32, WinHelpA, 4) { f.ret(1); }
