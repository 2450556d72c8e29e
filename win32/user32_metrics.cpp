// System metrics, colours and the work area of a 1024 by 768 desktop in the classic grey
// scheme: fixed answers, no window system behind them.
#include <array>
#include <cstdint>

#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"

namespace {

// GetSystemMetrics for the indexes 0 to 50; those not set are 0.
constexpr std::array<uint16_t, 51> kMetrics = [] {
    std::array<uint16_t, 51> m{};
    auto set = [&](uint32_t index, uint16_t a, uint16_t b) {
        m[index] = a;
        m[index + 1] = b;
    };
    set(0, 1024, 768);  // SM_CXSCREEN, SM_CYSCREEN
    set(2, 16, 16);     // SM_CXVSCROLL, SM_CYHSCROLL
    m[4] = 19;          // SM_CYCAPTION
    set(5, 1, 1);       // SM_CXBORDER, SM_CYBORDER
    set(7, 3, 3);       // SM_CXDLGFRAME, SM_CYDLGFRAME
    set(11, 32, 32);    // SM_CXICON, SM_CYICON
    set(13, 32, 32);    // SM_CXCURSOR, SM_CYCURSOR
    m[15] = 19;         // SM_CYMENU
    set(16, 1024, 749); // SM_CXFULLSCREEN, SM_CYFULLSCREEN
    m[19] = 1;          // SM_MOUSEPRESENT
    set(32, 4, 4);      // SM_CXFRAME, SM_CYFRAME
    m[43] = 2;          // SM_CMOUSEBUTTONS
    set(49, 16, 16);    // SM_CXSMICON, SM_CYSMICON
    return m;
}();

// GetSysColor for COLOR_SCROLLBAR (0) to COLOR_INFOBK (24), as 0x00BBGGRR.
constexpr uint32_t kColors[25] = {
    0xC0C0C0, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080,
    0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000, 0xE1FFFF,
};

constexpr uint32_t kSpiGetWorkArea = 0x30;
constexpr uint32_t kFirstSetterAction = 0x1000;
constexpr uint32_t kBrushBase = 0x0B000000;

}  // namespace

SKARVEL_SHIM(USER32, GetSystemMetrics, 1) {
    const uint32_t index = f.arg(0);
    f.ret(index < kMetrics.size() ? kMetrics[index] : 0);
}

// The work area leaves a 28-row task bar; every other query below 0x1000 with an even
// number reads as one dword 0, and the rest (setters) change nothing.
SKARVEL_SHIM(USER32, SystemParametersInfoA, 4) {
    const uint32_t action = f.arg(0), param = f.arg(2);
    if (!w32::is_null(param)) {
        if (action == kSpiGetWorkArea) {
            const uint32_t work_area[4] = {0, 0, 1024, 740};
            __builtin_memcpy(w32::guest_span(param, sizeof work_area), work_area, sizeof work_area);
        } else if (action % 2 == 0 && action < kFirstSetterAction) {
            w32::store32(param, 0);
        }
    }
    f.ret(1);
}

SKARVEL_SHIM(USER32, GetSysColor, 1) {
    const uint32_t index = f.arg(0);
    f.ret(index < std::size(kColors) ? kColors[index] : 0);
}

SKARVEL_SHIM(USER32, GetSysColorBrush, 1) { f.ret(kBrushBase | f.arg(0)); }
