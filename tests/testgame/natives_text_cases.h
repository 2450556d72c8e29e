// The text natives' cases, shared by the "natives-text" scenario, the tests and the
// benchmark: the font object with its glyph method and surface, the screen and text
// globals, and calls of text print, text draw, text size and the quad made the way the
// game makes them. Addresses come from game_data_layout.h only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_2d_cases.h"

namespace natives_text {

using namespace gamedata;

constexpr uint32_t kCallReturn = 0x00415F40;
constexpr int32_t kLineHeight = 12, kLineGap = 2, kSpacing = 1;

// Advance width of character c in the test font: letters, digits, blank and a few marks
// have one; '~' a negative one; the rest none.
constexpr int32_t width_of(uint32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 4 + static_cast<int32_t>(c % 5);
    if (c == ' ' || c == '/' || c == ':' || c == '.') return 3;
    if (c == '~') return -3;
    return 0;
}

inline void write_font(uint32_t kind = 0) {
    std::memset(M + kFixFont, 0, font::kBytes);
    tg::st32(kFixFont + font::kVtable, kFixFontVtable);
    tg::st32(kFixFontVtable + 0x18, kGlyphVa);
    tg::st32(kFixFont + font::kKind, kind);
    for (uint32_t c = 0; c < 256; ++c) tg::st32(kFixFont + font::kWidths + 4 * c, static_cast<uint32_t>(width_of(c)));
    tg::st32(kFixFont + font::kLineHeight, kLineHeight);
    tg::st32(kFixFont + font::kLineGap, kLineGap);
    tg::st32(kFixFont + font::kSpacing, kSpacing);
    tg::st32(kFixFont + font::kOwnSurface, 1);
    tg::st32(kFixFont + font::kSurface, kFixSurface);
    tg::st32(kFixSurface, kFixSurfaceVtable);
    tg::st32(kFixSurfaceVtable + 0x60, kIsLostVa);
    tg::st32(kFixSurfaceLost, 0);
    const uint8_t colour[3] = {255, 128, 64};
    std::memcpy(M + kFixFont + font::kColour, colour, 3);
}

// A 640x480 RGB565 target at kFixTarget, pitch `pitch`, and the text globals as a frame
// in progress leaves them: no surface test, the bracket open, no halving.
inline void write_text_globals(uint32_t pitch = 640) {
    natives2d::set_screen(kFixTarget, pitch, 640, 480);
    tg::st32(text::kTargetWidth, 640);
    tg::st32(text::kClipHeight, 480);
    tg::st32(text::kSurfaceTest, 0);
    tg::st32(text::kBracket, 1);
    tg::st32(text::kHalveMode, 2);
    tg::st32(text::kHalveFlag, 0);
    tg::st32(text::kOverride, 0);
    tg::st32(text::kEarlyEnd, 0);
    tg::st32(text::kKindGate, 1);
    tg::st32(text::kLockFailed, 0);
    tg::st32(text::kLockCallback, kLockCallbackVa);
    tg::st32(text::kEvenRows, 0);
    tg::st32(text::kRowLimit, 470);
    tg::st32(text::kRecordIndex, 0);
    tg::st32(text::kRecordGates, 1);
    tg::st32(kClipOn, 0);
    tg::st32(kClipOff, 0);
    M[text::kQuadGate] = 3;
}

inline uint32_t put_text(const std::string& s, uint32_t va = kFixTextStrings) {
    std::memcpy(M + va, s.c_str(), s.size() + 1);
    return va;
}

// Calls as the game makes them; each callee pops its arguments.
inline void call_text_size(uint32_t string, uint32_t width_at, uint32_t height_at, uint32_t stop, RecompFn body = nullptr,
                           uint32_t self = kFixFont) {
    const uint32_t args[4] = {string, width_at, height_at, stop};
    tg::call_with(args, 4, self, kTextSizeVa, kCallReturn, body);
}

// Text draw's 14 arguments, b[1] .. b[14].
struct DrawArgs {
    uint32_t b[15] = {};
};
inline void call_text_draw(const DrawArgs& a, RecompFn body = nullptr, uint32_t self = kFixFont) {
    tg::call_with(a.b + 1, 14, self, kTextDrawVa, kCallReturn, body);
}

struct PrintArgs {
    uint32_t a[10] = {};
};
inline void call_text_print(const PrintArgs& a, RecompFn body = nullptr, uint32_t self = kFixFont) {
    tg::call_with(a.a + 1, 9, self, kTextPrintVa, kCallReturn, body);
}

struct QuadArgs {
    uint32_t q[11] = {};
};
inline void call_quad(const QuadArgs& a, RecompFn body = nullptr) {
    tg::call_with(a.q + 1, 10, 0x0BADC0DEu, kQuadVa, kCallReturn, body);
}

// Four corners (x, y) as f32 at kFixCorners.
inline void put_corners(const float (&xy)[8]) { std::memcpy(M + kFixCorners, xy, sizeof xy); }

}  // namespace natives_text
