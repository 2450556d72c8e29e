/*
 * Tests the queries that answer from guest memory or the state file, and the patch that rewrites a
 * banner in the game's image. The fixture sets up guest memory once; table cases then write words
 * at fixed guest addresses and compare the answer. That memory is shared between the tests, so a
 * case sets the words its query depends on, and some tests clear them at the end. The remembered
 * frame width comes from a file read once per process, so those cases run in child processes that
 * print the width for the parent to match.
 */
#include "game/game_queries.h"
#include "game/game_hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kBanner = 0x4E94E0;

class GameQueries : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rt::memory_init(); }
};

TEST_F(GameQueries, PatchImageRewritesOnlyTheExactBanner) {
    struct Case {
        const char* what;
        const char* text;  // 16 bytes
        uint8_t after;     // the byte at 0x4E94F0
        bool patched;
    };
    const Case cases[] = {
        {"the banner", "FULL D3D VERSION", 0, true},
        {"banner not ended", "FULL D3D VERSION", 'X', false},
        {"other text", "FULL D3D VERSIOn", 0, false},
    };
    // Ten letters and seven zeros: the zeros clear the rest of the old text along with its
    // terminator.
    const uint8_t recompiled[17] = {'R', 'E', 'C', 'O', 'M', 'P', 'I', 'L',
                                    'E', 'D', 0,   0,   0,   0,   0,   0, 0};
    for (const Case& c : cases) {
        uint8_t* image = M + kBanner;
        std::memcpy(image, c.text, 16);
        image[16] = c.after;
        image[17] = 0xAB;  // beyond the banner, never touched
        // Taken after the case is set up, so an unpatched banner is compared with what this case
        // wrote.
        uint8_t before[18];
        std::memcpy(before, image, 18);
        game::patch_image();
        if (c.patched)
            EXPECT_EQ(std::memcmp(image, recompiled, 17), 0) << c.what;
        else
            EXPECT_EQ(std::memcmp(image, before, 17), 0) << c.what;
        EXPECT_EQ(image[17], 0xAB) << c.what;
    }
}

TEST_F(GameQueries, Mode169LiveReadsItsDwordAlone) {
    struct Case {
        uint32_t dword;
        bool neighbours_set;
        bool live;
    };
    // A nonzero bit in any byte counts: 0x100 and 0x80000000 catch a read of the low byte alone.
    // The last case fills the bytes on either side, which must not count.
    const Case cases[] = {{0, false, false}, {1, false, true}, {0x80000000u, false, true},
                          {0x100u, false, true}, {0, true, false}};
    for (const Case& c : cases) {
        uint8_t* p = M + 0x4DC0D4;
        std::memcpy(p, &c.dword, 4);
        p[-1] = p[4] = c.neighbours_set ? 0xFF : 0;
        EXPECT_EQ(game::mode_169_live(), c.live) << std::hex << c.dword;
    }
    // Six bytes clear the dword and both neighbours, 0x4DC0D3 to 0x4DC0D8.
    std::memset(M + 0x4DC0D3, 0, 6);
}

void put(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }

TEST_F(GameQueries, TheNameEntryIsActiveOnItsPageWhileFewerThanThreeInitialsAreTyped) {
    constexpr uint32_t kMenu = 0x4C9000;
    struct Case {
        const char* what;
        uint32_t menu, page, input1, input2, typed;
        bool active;
    };
    // The count is compared unsigned, so 0xFFFFFFFF isn't below three, though initials_count()
    // returns it as -1.
    const Case cases[] = {
        {"the page, nothing typed", kMenu, 9, 1, 1, 0, true},
        {"two typed", kMenu, 9, 0x80000000u, 7, 2, true},
        {"three typed", kMenu, 9, 1, 1, 3, false},
        {"a count read unsigned", kMenu, 9, 1, 1, 0xFFFFFFFFu, false},
        {"no menu", 0, 9, 1, 1, 0, false},
        {"another page", kMenu, 8, 1, 1, 0, false},
        {"first input word clear", kMenu, 9, 0, 1, 0, false},
        {"second input word clear", kMenu, 9, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        put(0x4DC0C4, c.menu);
        put(kMenu + 60, c.page);
        put(0x4DBFFC, c.input1);
        put(0x5401C4, c.input2);
        put(0x540070, c.typed);
        EXPECT_EQ(game::initials_entry_active(), c.active) << c.what;
        EXPECT_EQ(game::initials_count(), static_cast<int32_t>(c.typed)) << c.what;
    }
    // Guest memory outlives the test; a null menu pointer makes the entry inactive again.
    put(0x4DC0C4, 0);
}

TEST_F(GameQueries, TheSpeedometerButtonNeedsARecentDrawingAndNoBindingOfBack) {
    put(game::kControllerVa, 2);
    EXPECT_EQ(game::controller(), 2u);
    static uint64_t now = 10000;
    game::clock_ms = [] { return now; };
    struct Case {
        const char* what;
        uint64_t drawn;
        int binding;  // index of a binding set to 6, -1 none
        bool shown;
    };
    // The limit is inclusive: with the clock at 10000, a drawing at 9700 still counts and one at
    // 9699 doesn't.
    const Case cases[] = {
        {"drawn just now", now, -1, true},
        {"drawn 100 ms ago", now - 100, -1, true},
        {"drawn 300 ms ago", now - 300, -1, true},
        {"drawn 301 ms ago", now - 301, -1, false},
        {"never drawn", 0, -1, false},
        {"the first binding uses Back", now, 0, false},
        {"the last binding uses Back", now, 6, false},
    };
    for (const Case& c : cases) {
        race_hud_ms = c.drawn;
        // The other bindings get values from -2 down to -8, so 6 appears just where the case puts
        // it.
        for (uint32_t i = 0; i < 7; ++i) put(0x53EAE4 + 8 * i, static_cast<int>(i) == c.binding ? 6 : 0xFFFFFFFEu - i);
        put(0x53EAE4 + 8 * 6 + 4, 6);  // the word after a binding is not one
        EXPECT_EQ(game::speedometer_button(), c.shown) << c.what;
    }
}

// The state file is read once per process, so each case runs in a fresh child process
// (a death test used only for its separate process) in a folder of its own.
TEST(PreferredFrameWidthDeathTest, LargerRememberedWidthFromTheStateFile) {
    // This style starts the test program afresh for the child, instead of forking a process that
    // might have read the state file already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        const char* file;  // null: no state file
        unsigned expected;
    };
    // The larger width wins, not the later line, and a value that doesn't parse counts as 0.
    const Case cases[] = {
        {"no state file", nullptr, 0},
        {"neither mode remembered", "Defaults=1\nGamepad=1\n", 0},
        {"4:3 only", "ScreenMode43=1024x768\n", 1024},
        {"16:9 larger, CR LF", "Defaults=1\r\nScreenMode43=1024x768\r\nScreenMode169=1280x720\r\n",
         1280},
        {"4:3 larger, last line unended", "ScreenMode169=854x480\nScreenMode43=1600x1200", 1600},
        {"malformed values", "ScreenMode43=wide\nScreenMode169=x720\n", 0},
    };
    for (const Case& c : cases) {
        std::string dir = testsupport::make_temp_dir("preferred_width");
        if (c.file) {
            ASSERT_TRUE(testsupport::write_text(dir + "/recomp_state.txt", c.file));
        }
        // The child goes back to its old directory before removing the folder, because some
        // systems refuse to delete the current one. The newline in the pattern ends the number, so
        // 1280 can't match a printed 12800.
        EXPECT_EXIT(
            {
                std::filesystem::path back = std::filesystem::current_path();
                std::filesystem::current_path(dir);
                unsigned width = game::preferred_frame_width();
                std::filesystem::current_path(back);
                testsupport::remove_tree(dir);  // the re-run child made a folder of its own
                std::fprintf(stderr, "width=%u\n", width);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "width=" + std::to_string(c.expected) + "\n")
            << c.what;
        testsupport::remove_tree(dir);
    }
}

}  // namespace
