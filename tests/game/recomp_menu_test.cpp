// The options page: the frame-rate row's texts and cycle, the rows' cycles and saved
// values, the unlock words and every button link, and the Info button's new caption on
// the test game's button.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "host/settings.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/game/game_child.h"
#include "tests/support/test_support.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/info_button.h"

namespace {

namespace mn = gamedata::menu;
using gametest::rd;
using gametest::wr;

TEST(OptionsRows, FrameRateCycles) {
    const struct {
        int display;
        std::vector<int32_t> cycle;  // from 0 back to 0
    } cases[] = {
        {60, {0, -2, 30, 0}},
        {144, {0, -2, 30, 60, 75, 90, 100, 120, 0}},
        {30, {0, -2, 0}},
        {241, {0, -2, 30, 60, 75, 90, 100, 120, 144, 165, 240, 0}},
    };
    for (const auto& c : cases)
        for (size_t i = 0; i + 1 < c.cycle.size(); ++i)
            EXPECT_EQ(game::next_frame_rate(c.cycle[i], c.display), c.cycle[i + 1])
                << c.display << " Hz " << c.cycle[i];
    for (int32_t off_cycle : {-1, 45, 144, -7})  // not in the 60 Hz cycle
        EXPECT_EQ(game::next_frame_rate(off_cycle, 60), 0) << off_cycle;
}

TEST(OptionsRows, FrameRateTexts) {
    const struct {
        int32_t setting;
        int display;
        const char* text;
    } cases[] = {
        {-2, 60, "DISPLAY   (60 HZ)"},  {-1, 144, "144   (DISPLAY MAX)"}, {240, 144, "144   (DISPLAY MAX)"},
        {144, 144, "144"},             {60, 144, "60"},                  {0, 144, "30   (ORIGINAL)"},
    };
    for (const auto& c : cases) {
        char text[64];
        game::frame_rate_text(c.setting, c.display, 30, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.setting << " at " << c.display;
    }
}

TEST(MenuLinks, MainMenuButtonsForEveryUnlock) {
    constexpr uint32_t kSlots[6] = {0x504890, 0x504898, 0x5049AC, 0x5049A4, 0x5049E4, 0x5049EC};
    const struct {
        bool pocket, reverse;
        uint32_t links[6];  // in the order of kSlots
    } cases[] = {
        {false, false, {0xFF0201FF, 0xFF03FF00, 0x00FF03FF, 0x01FFFF02, 0x0002FFFF, 0x0002FFFF}},
        {true, false, {0xFF0401FF, 0xFF04FF00, 0x04FF03FF, 0x04FFFF02, 0x0002FFFF, 0x000204FF}},
        {false, true, {0xFF0401FF, 0xFF04FF00, 0x04FF03FF, 0x04FFFF02, 0x0103FF04, 0x0002FFFF}},
        {true, true, {0xFF0501FF, 0xFF04FF00, 0x05FF03FF, 0x04FFFF02, 0x0103FF05, 0x000204FF}},
    };
    for (const auto& c : cases)
        for (int i = 0; i < 6; ++i) {
            uint32_t word = 0x12345678;
            ASSERT_TRUE(game::main_menu_link(kSlots[i], c.pocket, c.reverse, &word));
            EXPECT_EQ(word, c.links[i]) << std::hex << kSlots[i] << " P" << c.pocket << " V" << c.reverse;
        }
    uint32_t word = 0x12345678;
    EXPECT_FALSE(game::main_menu_link(0x504B28, true, true, &word));
    EXPECT_EQ(word, 0x12345678u);
}

TEST(MenuLinks, InfoPageButtonsKeepTheirHighBytes) {
    const struct {
        uint32_t kept_at;
        bool deep;
        uint32_t word;
    } cases[] = {
        {mn::kBackButton, false, 0xA1B21515}, {mn::kBackButton, true, 0xA1B21516},
        {mn::kInfoButton, false, 0xA1B21414}, {mn::kInfoButton, true, 0xA1B21614},
        {mn::kThirdButton, false, 0xA1B21415}, {mn::kThirdButton, true, 0xA1B21415},
    };
    for (const auto& c : cases) {
        uint32_t word = 0xA1B2C3D4;
        ASSERT_TRUE(game::options_button_link(c.kept_at, c.deep, &word));
        EXPECT_EQ(word, c.word) << std::hex << c.kept_at << " " << c.deep;
    }
    uint32_t word = 0xA1B2C3D4;
    EXPECT_FALSE(game::options_button_link(0x504890, true, &word));
}

// ---- the rows' actions, in a folder of their own ----

// The page open on a menu page object at a fixed address.
void open_page() {
    constexpr uint32_t kPage = 0x00E00000;
    wr(mn::kCurrentMenu, kPage);
    game_hook_options_init();
    game_hook_options_info();
}

void activate(uint32_t item) {
    R.esi = item;
    game_hook_options_action();
}

TEST(GameChild, RowCycles) {
    GAME_CHILD_ONLY("RowCycles");
    testsupport::guest_memory_once();
    settings::load(".");
    open_page();
    const struct {
        float hudscale, next;
    } huds[] = {{4, 0}, {1.25f, 0}, {0, 1}, {2.5f, 3}, {-1, 0}};
    for (const auto& c : huds) {
        settings::edit()->hudscale = c.hudscale;
        activate(3);
        EXPECT_EQ(settings::get()->hudscale, c.next) << c.hudscale;
    }
    const struct {
        float drawdistance, next;
    } distances[] = {{3, 1}, {1, 1.5f}, {2.5f, 1}, {0.5f, 1}};
    for (const auto& c : distances) {
        settings::edit()->drawdistance = c.drawdistance;
        activate(4);
        EXPECT_EQ(settings::get()->drawdistance, c.next) << c.drawdistance;
    }
    // The page closed: no action.
    activate(9);
    settings::edit()->drawdistance = 3;
    activate(4);
    EXPECT_EQ(settings::get()->drawdistance, 3.0f);
}

TEST(OptionsRows, HudScaleAndDrawDistanceCycleAndSave) {
    const std::string dir = testsupport::make_temp_dir("recomp-menu");
    const testsupport::RunResult run = gametest::run_child("RowCycles", dir);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    testsupport::expect_in_order(
        run.output, {"recomp menu: HUD SCALE = AUTO\n", "recomp menu: HUD SCALE = AUTO\n",
                     "recomp menu: HUD SCALE = ORIGINAL\n", "recomp menu: HUD SCALE = 3 x\n",
                     "recomp menu: HUD SCALE = AUTO\n", "recomp menu: DRAW DISTANCE = ORIGINAL\n",
                     "recomp menu: DRAW DISTANCE = 1.5 x   (NEXT RACE)\n", "recomp menu: DRAW DISTANCE = ORIGINAL\n",
                     "recomp menu: DRAW DISTANCE = ORIGINAL\n", "recomp menu: closed\n"});
    EXPECT_EQ(testsupport::read_text(dir + "/skarvel.ini"), "[Recomp]\r\nHudScale=auto\r\nDrawDistance=1\r\n");
    testsupport::remove_tree(dir);
}

// ---- the Info button's caption ----

constexpr uint32_t kButton = 0x00E10000, kPixels = 0x00E20000;

// The button unpacked at kPixels, w x h, its object the Info button or not.
std::vector<uint16_t> unpack(const std::vector<uint16_t>& pixels, int32_t w, int32_t h, bool info = true) {
    wr(kButton + 8, static_cast<uint32_t>(w));
    wr(kButton + 12, static_cast<uint32_t>(h));
    wr(mn::kInfoButton, info ? kButton : kButton + 0x100);
    std::memcpy(M + kPixels, pixels.data(), pixels.size() * 2);
    R.ebx = kButton;
    R.eax = kPixels;
    game_hook_button_unpacked();
    std::vector<uint16_t> out(pixels.size());
    std::memcpy(out.data(), M + kPixels, out.size() * 2);
    return out;
}

int brightness(uint16_t p) { return (3 * ((p >> 8) & 0xF8) + 6 * ((p >> 3) & 0xFC) + ((p << 3) & 0xFF)) / 10; }

TEST(GameChild, ButtonCaptions) {
    GAME_CHILD_ONLY("ButtonCaptions");
    testsupport::guest_memory_once();
    const int w = testgame::kInfoButtonWidth, h = testgame::kInfoButtonHeight;
    const std::vector<uint16_t> before = testgame::info_button_pixels();
    const std::vector<uint16_t> after = unpack(before, w, h);

    int top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            EXPECT_EQ(before[i] == 0, after[i] == 0) << x << "," << y;
            if (y < 2 || y > 31) {
                EXPECT_EQ(after[i], before[i]) << x << "," << y;
            }
            if (x < 120 && after[i] != 0 && brightness(after[i]) < 40) {  // stroke cores left of the p
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    // Row 14 is the letters' middle, where the slant moves nothing; its background is
    // one colour. The ink spans R's stem to p's bowl: where it is at least half its most.
    const int row = 14, background = brightness(before[static_cast<size_t>(row) * w + 10]);
    int most = 0;
    for (int x = 0; x < w; ++x) most = std::max(most, background - brightness(after[static_cast<size_t>(row) * w + x]));
    int left = w, right = -1;
    for (int x = 0; x < w; ++x)
        if (2 * (background - brightness(after[static_cast<size_t>(row) * w + x])) >= most) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    EXPECT_NEAR((left + right) / 2.0, 100.0, 1.0) << left << ".." << right;
    EXPECT_NEAR(top, 6, 1) << "the capital's top";
    EXPECT_NEAR(bottom, 22, 1) << "the baseline";
    // The old caption is gone where no new stroke lies: its first letter's top bar.
    EXPECT_GE(brightness(after[static_cast<size_t>(testgame::kCaptionTop) * w + testgame::kCaptionLeft + 5]), 120);

    // Left as they are, nothing logged: 79 wide, no caption, not the Info button, and a
    // size past the guest space.
    const std::vector<uint16_t> narrow = testgame::info_button_pixels(79, h);
    EXPECT_EQ(unpack(narrow, 79, h), narrow);
    const std::vector<uint16_t> plain = testgame::info_button_pixels(w, h, false);
    EXPECT_EQ(unpack(plain, w, h), plain);
    EXPECT_EQ(unpack(before, w, h, false), before);
    EXPECT_EQ(unpack(before, 0x40000000, 0x40000000), before);
    EXPECT_EQ(unpack(before, w, 29), before);
}

// Thin caption lines of S >= 600 count as dark when more than 35 darker than the
// pixels 3 and 4 columns away; 30 darker they do not.
std::vector<uint16_t> faint_caption(int darker) {
    const int w = testgame::kInfoButtonWidth, h = testgame::kInfoButtonHeight;
    std::vector<uint16_t> p = testgame::info_button_pixels(w, h, false);
    for (int y = 8; y <= 20; ++y)
        for (int x = 70; x <= 130; x += 6) {
            const int r = 100 + 2 * y - darker, g = 140 + 2 * y - darker, b = 200 - y - darker;
            p[static_cast<size_t>(y) * w + x] = testgame::rgb565(r, g, b);
        }
    return p;
}

TEST(GameChild, FaintCaptions) {
    GAME_CHILD_ONLY("FaintCaptions");
    testsupport::guest_memory_once();
    const int w = testgame::kInfoButtonWidth, h = testgame::kInfoButtonHeight;
    const std::vector<uint16_t> dark = faint_caption(45), light = faint_caption(30);
    EXPECT_NE(unpack(dark, w, h), dark);
    EXPECT_EQ(unpack(light, w, h), light);
    // A transparent pixel inside a dark run stays transparent.
    std::vector<uint16_t> holed = testgame::info_button_pixels();
    const size_t hole = static_cast<size_t>(testgame::kCaptionTop + 1) * w + testgame::kCaptionLeft + 3;
    holed[hole] = 0;
    EXPECT_EQ(unpack(holed, w, h)[hole], 0);
}

// Runs a child of the button cases; `times` relabellings are logged in it.
void expect_relabellings(const char* child, size_t times) {
    const std::string dir = testsupport::make_temp_dir("button-caption");
    const testsupport::RunResult run = gametest::run_child(child, dir);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(gametest::count_of(run.output, "recomp menu: Info button relabelled\n"), times) << run.output;
    testsupport::remove_tree(dir);
}

TEST(ButtonCaption, RelativelyDarkLinesAreACaptionAndHolesStay) { expect_relabellings("FaintCaptions", 2); }

TEST(ButtonCaption, RecompOnTheInfoButtonOnly) { expect_relabellings("ButtonCaptions", 1); }

// A dark run that reaches the end of the caption's span takes its end colour from the
// first pixel after the span (the span ends at least two pixels before the last column).
TEST(ButtonCaption, ARunToTheSpansEndRampsToThePixelAfterIt) {
    testsupport::guest_memory_once();
    const int w = 300, h = 30, last_dark = 5 * w / 6 - 1, after_span = last_dark + 3;
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h, testgame::rgb565(200, 200, 200));
    for (int y = 8; y < 20; ++y) {
        for (int x = w / 5 + 1; x < after_span; ++x)
            pixels[static_cast<size_t>(y) * w + x] = testgame::rgb565(16, 16, 16);
        pixels[static_cast<size_t>(y) * w + after_span] = testgame::rgb565(248, 0, 0);
    }
    const std::vector<uint16_t> after = unpack(pixels, w, h);
    const size_t row = static_cast<size_t>(10) * w;
    const uint16_t end = after[row + after_span - 1], start = after[row + w / 5];
    EXPECT_GE(end >> 11, 29) << std::hex << end;  // nearly the red after it
    EXPECT_LE(end >> 5 & 0x3F, 4) << std::hex << end;
    EXPECT_GE(start >> 5 & 0x3F, 45) << std::hex << start;  // nearly the grey before it
    EXPECT_EQ(after[row + after_span], testgame::rgb565(248, 0, 0));
}

}  // namespace
