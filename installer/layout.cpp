// Text cut, button row and message wrap, counted in code points.
#include "installer/layout.h"

#include <algorithm>

namespace installer {

namespace {

constexpr float kRowY = 222, kButtonHeight = 24, kButtonPad = 24, kButtonGap = 12;
constexpr size_t kWrapAt = 56;
constexpr size_t kMaxMessageLines = 12;  // y 66 to 187 in steps of 11

// UTF-8 bytes of the form 10xxxxxx continue a character.
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Byte offsets where each code point starts, and the text's size at the end.
std::vector<size_t> starts(const std::string& text) {
    std::vector<size_t> at;
    // Offset 0 counts even for a stray continuation byte. One ASCII letter and a two-byte
    // character give 0, 1, 3: the entries less one are the count, and empty text gives a count of
    // 0.
    for (size_t i = 0; i < text.size(); ++i)
        if (!continuation(static_cast<unsigned char>(text[i])) || i == 0) at.push_back(i);
    at.push_back(text.size());
    return at;
}

void wrap(const std::string& piece, std::vector<std::string>* lines) {
    std::string rest = piece;
    while (lines->size() < kMaxMessageLines) {
        const std::vector<size_t> at = starts(rest);
        const size_t count = at.size() - 1;
        if (count <= kWrapAt) {
            lines->push_back(rest);
            return;
        }
        size_t cut = kWrapAt;
        // Searches backwards for the last space. Starting at index 56 lets a full 56-character
        // line end right before a space; a space at index 0 is not used, since cutting there would
        // give an empty line. Without a usable space the word is cut at 56.
        for (size_t i = kWrapAt;; --i) {
            if (rest[at[i]] == ' ') {
                if (i > 0) cut = i;
                break;
            }
            if (i == 0) break;
        }
        lines->push_back(rest.substr(0, at[cut]));
        size_t next = at[cut];
        // One space at the break is dropped; further ones begin the next line.
        if (rest[next] == ' ') ++next;
        rest.erase(0, next);
    }
}

}  // namespace

size_t code_points(const std::string& text) { return starts(text).size() - 1; }

std::string fit_text(const std::string& text, float x) {
    const float room_f = (static_cast<float>(kCanvasWidth) - x - kGlyph) * 0.125f;
    const size_t room = room_f > 3 ? static_cast<size_t>(room_f) : 3;
    const std::vector<size_t> at = starts(text);
    const size_t count = at.size() - 1;
    if (count <= room) return text;
    // The end of the text is kept. With room for 10, a text of 13 characters becomes "..." and its
    // last 7; with the least room, 3, only the dots are left.
    return "..." + text.substr(at[count - (room - 3)]);
}

std::vector<Button> row(const std::vector<std::string>& labels) {
    std::vector<Button> buttons;
    // n buttons have n - 1 gaps; the empty case is kept apart because size() - 1 would wrap.
    float total = labels.empty() ? 0 : kButtonGap * static_cast<float>(labels.size() - 1);
    for (const std::string& label : labels) {
        Button b;
        b.w = static_cast<float>(kGlyph * code_points(label)) + kButtonPad;
        b.h = kButtonHeight;
        b.y = kRowY;
        b.label = label;
        total += b.w;
        buttons.push_back(std::move(b));
    }
    float x = (static_cast<float>(kCanvasWidth) - total) / 2;
    for (Button& b : buttons) {
        b.x = x;
        x += b.w + kButtonGap;
    }
    return buttons;
}

float label_x(const Button& button) {
    return button.x + (button.w - static_cast<float>(kGlyph * code_points(button.label))) / 2;
}

std::vector<std::string> message_lines(const std::string& message) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (;;) {
        const size_t end = message.find('\n', from);
        // An empty piece still gives a line, so two line ends in a row show as a blank line.
        wrap(message.substr(from, end == std::string::npos ? std::string::npos : end - from), &lines);
        if (end == std::string::npos || lines.size() >= kMaxMessageLines) break;
        from = end + 1;
    }
    if (lines.size() > kMaxMessageLines) lines.resize(kMaxMessageLines);
    return lines;
}

}  // namespace installer
