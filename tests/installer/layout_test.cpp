// The screens' layout: button rows, the cut of long texts and the wrap of error
// messages, in code points.
#include "installer/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using installer::code_points;

TEST(Layout, ButtonRowsAreCentred) {
    // A button is 8 pixels wide per character plus 24, with gaps of 12, centred on a canvas 480
    // wide. For the first row that is 80 + 12 + 160 + 12 + 56 = 320, so it starts at (480 - 320) /
    // 2 = 80, and the next button stands at 80 + 80 + 12 = 172.
    const struct {
        std::vector<std::string> labels;
        std::vector<float> x, w;
    } cases[] = {
        {{"Install", "Choose another...", "Quit"}, {80, 172, 344}, {80, 160, 56}},
        {{"Choose installer...", "Quit"}, {118, 306}, {176, 56}},
        {{"Quit"}, {212}, {56}},
    };
    for (const auto& c : cases) {
        const std::vector<installer::Button> buttons = installer::row(c.labels);
        ASSERT_EQ(buttons.size(), c.labels.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].x, c.x[i]) << c.labels[i];
            EXPECT_EQ(buttons[i].w, c.w[i]) << c.labels[i];
            EXPECT_EQ(buttons[i].y, 222);
            EXPECT_EQ(buttons[i].h, 24);
            EXPECT_EQ(buttons[i].label, c.labels[i]);
            // The label starts 12 pixels in, half of the 24 a button has beyond its text.
            EXPECT_EQ(installer::label_x(buttons[i]), c.x[i] + 12) << c.labels[i];
        }
    }
}

TEST(Layout, LongTextsKeepTheirEnd) {
    const std::string path60 = "/home/player/Downloads/some/deeper/folders/setup_skarvel.exe";
    // The expected cut counts from the start of the path, so its length is pinned. At x 32 there
    // is room for (480 - 32 - 8) / 8 = 55 characters: three dots and the last 52, which begin at
    // index 8.
    ASSERT_EQ(path60.size(), 60u);
    // 57 is exactly the room at x 16, (480 - 16 - 8) / 8, so one more character forces the cut.
    const std::string fits57(57, 'a');
    // "é" is two bytes and "€" three: the cut falls between code points, never inside one.
    std::string accented;
    // Each pair of characters takes 3 + 2 = 5 bytes. The 52 code points kept are 26 pairs, hence
    // the 26 * 5 bytes in the table.
    for (int i = 0; i < 60; ++i) accented += i % 2 ? "\xC3\xA9" : "\xE2\x82\xAC";
    const struct {
        const char* what;
        std::string text;
        float x;
        std::string shown;
    } cases[] = {
        {"60 characters at x 32", path60, 32, "..." + path60.substr(8)},
        {"57 characters fit at x 16", fits57, 16, fits57},
        {"58 do not", fits57 + "b", 16, "..." + fits57.substr(4) + "b"},
        {"short", "Linking", 16, "Linking"},
        {"non-ASCII", accented, 32, "..." + accented.substr(accented.size() - 26 * 5)},
    };
    for (const auto& c : cases) {
        const std::string shown = installer::fit_text(c.text, c.x);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_LE(code_points(shown), static_cast<size_t>((480 - c.x - 8) / 8)) << c.what;
    }
}

TEST(Layout, ErrorMessagesWrapAndStopAtTwelveLines) {
    std::string thirty_lines;
    for (int i = 1; i <= 30; ++i) thirty_lines += "line " + std::to_string(i) + (i < 30 ? "\n" : "");
    // The text up to "device" is exactly 56 characters, a full line. The blank right behind it
    // still serves as the break, so "device" is not pushed to the next line.
    const std::string words = "Could not copy Data/track01.dat: No space left on device (the disk is full)";
    std::string umlauts;  // 60 two-byte code points and no blank
    for (int i = 0; i < 60; ++i) umlauts += "\xC3\xBC";
    // A line holds 56 code points: 200 characters give three full lines and one of 32, and 60
    // umlauts give 56, which is 112 bytes, and then 4.
    const struct {
        const char* what;
        std::string message;
        std::vector<std::string> lines;
    } cases[] = {
        {"200 characters without blanks", std::string(200, 'x'),
         {std::string(56, 'x'), std::string(56, 'x'), std::string(56, 'x'), std::string(32, 'x')}},
        {"at the last blank, which is dropped", words,
         {"Could not copy Data/track01.dat: No space left on device", "(the disk is full)"}},
        {"a blank at the very start does not count", " " + std::string(70, 'y'),
         {" " + std::string(55, 'y'), std::string(15, 'y')}},
        {"line ends split first", "Building the game code failed.\nerror 1\n\nerror 2",
         {"Building the game code failed.", "error 1", "", "error 2"}},
        {"code points, not bytes", umlauts, {umlauts.substr(0, 112), umlauts.substr(112)}},
    };
    for (const auto& c : cases) EXPECT_EQ(installer::message_lines(c.message), c.lines) << c.what;

    const std::vector<std::string> shown = installer::message_lines(thirty_lines);
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.front(), "line 1");
    EXPECT_EQ(shown.back(), "line 12");
    // The limit also holds for one unbroken text, which would otherwise fill 1786 lines.
    EXPECT_EQ(installer::message_lines(std::string(100000, 'z')).size(), 12u);
}

}  // namespace
