// The game's Info button as it unpacks it: 200x40 RGB565 pixels, a vertical gradient with
// transparent corners, a dark blocky caption of five letters centred at column 100 in
// rows 8 to 20, and one pixel inside a letter that is dark only against its neighbours.
#pragma once

#include <cstdint>
#include <vector>

namespace testgame {

constexpr int kInfoButtonWidth = 200, kInfoButtonHeight = 40;
constexpr int kCaptionLeft = 73, kCaptionLetters = 5, kLetterWidth = 8, kLetterStep = 12;
constexpr int kCaptionTop = 8, kCaptionBottom = 20;
constexpr int kFaintX = 99, kFaintY = 14;  // the pixel dark only against its neighbours

constexpr uint16_t rgb565(int r, int g, int b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

inline bool in_caption(int x, int y) {
    if (y < kCaptionTop || y > kCaptionBottom || x < kCaptionLeft) return false;
    const int k = (x - kCaptionLeft) / kLetterStep, dx = (x - kCaptionLeft) % kLetterStep;
    if (k >= kCaptionLetters || dx >= kLetterWidth) return false;
    return dx < 2 || dx >= kLetterWidth - 2 || y < kCaptionTop + 2 || y > kCaptionBottom - 2;  // a box
}

// Row after row; `w` wide (the caption stays where it is, cut off in a narrower one).
inline std::vector<uint16_t> info_button_pixels(int w = kInfoButtonWidth, int h = kInfoButtonHeight,
                                                bool caption = true) {
    std::vector<uint16_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int edge_x = x < w - 1 - x ? x : w - 1 - x, edge_y = y < h - 1 - y ? y : h - 1 - y;
            uint16_t v = rgb565(100 + 2 * y, 140 + 2 * y, 200 - y);
            if (edge_x + edge_y < 4) v = 0;
            else if (caption && in_caption(x, y)) v = rgb565(24, 24, 24);
            else if (caption && x == kFaintX && y == kFaintY) v = rgb565(96, 96, 96);
            p[static_cast<size_t>(y) * w + x] = v;
        }
    return p;
}

}  // namespace testgame
