// The screens' layout on their 480 x 270 canvas, as pure functions of the texts: the
// cut of a long text, the centred button row and the wrap of an error message. Lengths
// count UTF-8 code points (the debug font draws one 8-pixel glyph each), and no cut
// ever splits a code point.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/export.h"

namespace installer {

constexpr int kCanvasWidth = 480;
constexpr int kCanvasHeight = 270;
constexpr int kGlyph = 8;  // the debug font's cell, in logical pixels

struct Button {
    float x = 0, y = 0, w = 0, h = 0;
    std::string label;
};

SKARVEL_API size_t code_points(const std::string& text);

// The text as drawn at x: when it does not fit the canvas, "..." and its end, so that
// the end of a long path stays visible.
SKARVEL_API std::string fit_text(const std::string& text, float x);

// One centred row of buttons near the bottom.
SKARVEL_API std::vector<Button> row(const std::vector<std::string>& labels);

// Where a button's label starts.
SKARVEL_API float label_x(const Button& button);

// The lines of an error message the error screen has room for: split at line ends,
// long pieces wrapped at a blank where there is one.
SKARVEL_API std::vector<std::string> message_lines(const std::string& message);

}  // namespace installer
