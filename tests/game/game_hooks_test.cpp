// The screen-mode lists, the first run and the state file, through the frame tick and
// the mode hooks, as the game's code meets them.
#include "game/game_hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "game/game_queries.h"
#include "runtime/module_interface.h"
#include "tests/game/game_child.h"
#include "tests/support/test_support.h"

namespace {

using gametest::count_of;
using gametest::run_child;
using gametest::rd;
using gametest::wr;

// A mode's height is the 4:3 frame, and two extra rows mark 16:10. 1280x960 gives a 16:9 band of
// 1280 * 9 / 16 = 720; 1280x962 gives 1280 * 10 / 16 = 800.
TEST(GameTables, BandHeights) {
    const struct {
        game::Mode mode;
        uint32_t band;
    } cases[] = {
        {{1280, 962}, 800},  {{1280, 960}, 720},   {{1920, 1442}, 1200}, {{1920, 1440}, 1080},
        {{2560, 1922}, 1600}, {{3840, 2880}, 2160}, {{480, 360}, 270},    {{640, 482}, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(game::band_height(c.mode), c.band) << c.mode.w << "x" << c.mode.h;
}

TEST(GameTables, FirstRunModeFromTheDisplay) {
    // The band has to fit the display: 1920x1200 takes 1920x1442, whose band is 1200, while
    // 1920x1199 is one row short and drops to 1280x962 with a band of 800. That is also the floor,
    // which 800x600 gets although it is smaller. A size of 0x0 gets 1280x960.
    const struct {
        uint32_t w, h;
        game::Mode mode;
    } cases[] = {
        {2560, 1600, {2560, 1922}}, {2560, 1440, {2560, 1920}}, {1680, 1050, {1280, 962}},
        {1920, 1080, {1920, 1440}}, {1920, 1200, {1920, 1442}}, {1280, 720, {1280, 960}},
        {1920, 1199, {1280, 962}},  {3840, 2160, {2560, 1920}}, {2560, 1599, {1920, 1442}},
        {800, 600, {1280, 962}},    {1024, 1280, {1280, 962}},  {0, 0, {1280, 960}},
    };
    for (const auto& c : cases) {
        const game::Mode m = game::first_run_mode(c.w, c.h);
        EXPECT_TRUE(m == c.mode) << c.w << "x" << c.h << " gave " << m.w << "x" << m.h;
    }
}

TEST(GameTables, PadWait) {
    // A true deck gives 5000 ms whatever the other two say. Otherwise CONTROLLER 2 or 4, or a pad
    // seen before, gives 3000, and the rest, such as CONTROLLER 3, gives 300.
    const struct {
        bool deck;
        uint32_t controller;
        bool seen;
        uint32_t ms;
    } cases[] = {
        {true, 0, false, 5000}, {true, 2, true, 5000}, {false, 2, false, 3000}, {false, 4, false, 3000},
        {false, 0, true, 3000}, {false, 0, false, 300}, {false, 3, false, 300},
    };
    for (const auto& c : cases)
        EXPECT_EQ(game::pad_wait_ms(c.deck, c.controller, c.seen), c.ms) << c.deck << " " << c.controller;
}

// ---- the frame tick as the game meets it ----

constexpr uint32_t kModeTable = 0x5D8954, kModeCount = 0x4EE984, kFirst = 0x4EE97C, kLast = 0x4EE980;
// kArea and kIndex together name the current mode, as a pixel count and a table position, so code
// that changes one must change the other.
constexpr uint32_t kD3dOff = 0x4DC070, kMode169 = 0x504E80, kArea = 0x4DC0CC, kIndex = 0x4DC0D0;
constexpr uint32_t kClass = 0x504BC4, kLabel = 0x53F3C0, kDistance = 0x52C12C;


// What the game's DirectDraw enumeration leaves: 8 modes, 640x480 current.
void enumerate_game_modes() {
    const game::Mode modes[] = {{320, 200}, {320, 240}, {640, 400}, {640, 480},
                                {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t e = kModeTable + 36 * i;
        // Nine dwords fill the 36-byte entry. The 7 and 0xC0DE are marks: the reports show later
        // whether a hook rewrote the word at +28 and left the one at +32.
        const uint32_t words[9] = {0xF800, 0x7E0, 0x1F, modes[i].w, modes[i].h, 16, modes[i].w * modes[i].h, 7, 0xC0DE};
        std::memcpy(M + e, words, sizeof words);
    }
    wr(kModeCount, 8);
    wr(kFirst, 0);
    wr(kLast, 7);
    wr(kArea, 640 * 480);
    wr(kIndex, 3);
}

void report(const char* when) {
    const uint32_t n = rd(kModeCount), i = rd(kIndex);
    std::string modes;
    // The limit of 50 keeps a wrong count from printing guest memory without end.
    for (uint32_t k = 0; k < n && k < 50; ++k) {
        const uint32_t e = kModeTable + 36 * k;
        char m[64];
        std::snprintf(m, sizeof m, " %ux%u/%u/%u/%x", rd(e + 12), rd(e + 16), rd(e + 24), rd(e + 28), rd(e + 32));
        modes += m;
    }
    std::fprintf(stderr, "report %s: count %u first %u last %u index %u area %u class %u label %s mode169 %u distance %u\n"
                "table %s:%s\n",
                when, n, rd(kFirst), rd(kLast), i, rd(kArea), rd(kClass), reinterpret_cast<const char*>(M + kLabel),
                rd(kMode169), rd(kDistance), when, modes.c_str());
}

// The player's choice in the game's menu: the game writes the area and index itself.
void pick(uint32_t w, uint32_t h) {
    // Matches by pixel count alone, which still tells the two shapes apart: 1920x1440 is 2764800
    // and 1920x1442 is 2768640. A mode that isn't in the table leaves the choice unchanged.
    for (uint32_t k = 0; k < rd(kModeCount); ++k)
        if (rd(kModeTable + 36 * k + 24) == w * h) {
            wr(kArea, w * h);
            wr(kIndex, k);
        }
}

// The hook takes width and height from the stack and replaces the height in place, so the result
// is read from the same word: 1442 becomes 1200, and the 4:3 height 1200 stays.
uint32_t label_height(uint32_t w, uint32_t h) {
    R.esp = 0x200000;
    wr(R.esp + 8, w);
    wr(R.esp + 12, h);
    game_hook_mode_label();
    return rd(R.esp + 12);
}

uint32_t band(uint32_t w, uint32_t h) {
    R.ebp = w;
    R.edi = h;
    // 0x1234 marks an eax the hook left alone, as for 1280x960; for 1280x962 it becomes 0x320,
    // which is 800.
    R.eax = 0x1234;
    game_hook_band();
    return R.eax;
}

// The game loads its options, then draws frames while the player picks modes.
TEST(GameChild, Modes) {
    GAME_CHILD_ONLY("Modes");
    testsupport::guest_memory_once();
    enumerate_game_modes();
    wr(kDistance, 10);
    wr(kMode169, std::getenv("SKARVEL_TEST_169") ? 1 : 0);
    game_hook_screen_mode_loaded();
    game::frame_tick();
    report("start");
    // C++ leaves the order of these calls open. Each helper loads the inputs for its own hook, so
    // the results don't depend on it.
    std::fprintf(stderr, "label 1920x1442: %u, band 1280x962: %x, band 1280x960: %x\n", label_height(1920, 1442),
                band(1280, 962), band(1280, 960));
    // A first run has this set already, but a second start comes up in the 4:3 list. The tick
    // after it builds the 16:9 table that pick() searches.
    wr(kMode169, 1);
    game::frame_tick();
    pick(1920, 1442);
    game::frame_tick();
    report("1920x1442");
    wr(kMode169, 0);
    game::frame_tick();
    report("4:3");
    std::fprintf(stderr, "label 1600x1200: %u\n", label_height(1600, 1200));
    pick(1600, 1200);
    // This tick must come before D3D goes off: it is when the pick of 1600x1200 is noticed and
    // kept. The D3D-off list then moves the game to 640x480 without replacing that pick in the
    // file.
    game::frame_tick();
    wr(kD3dOff, 1);
    game::frame_tick();
    report("d3d off");
    std::fprintf(stderr, "first_run %d preferred %u\n", game::first_run(), game::preferred_frame_width());
}

constexpr char kState[] = "recomp_state.txt";
constexpr char kFreshFile[] = "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\n";

struct Folder {
    std::string dir = testsupport::make_temp_dir("game_modes");
    // Built from dir, so dir must stay declared before it: members are initialised in declaration
    // order.
    std::string state = dir + "/" + kState;
    ~Folder() { testsupport::remove_tree(dir); }
};

// The display the child sees is the fallback (no SDL video in it): 1920x1080.
TEST(ScreenModes, AFirstRunAndThePlayersPicks) {
    Folder f;
    const testsupport::RunResult run = run_child("Modes", f.dir);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string& out = run.output;
    // The label and the first-run line show the visible band, 1920x1080, while the table and the
    // area use the full frame, 1920 * 1440 = 2764800. The last two entries end in 0 instead of
    // c0de because the enumeration filled just eight.
    const char* in_order[] = {
        "first run: 16/9 MODE on, screen mode 1920x1080 (display 1920x1080 px)\n",
        "screen mode: 16:9 list, 1920x1440\n",
        "report start: count 10 first 0 last 9 index 5 area 2764800 class 2 label 1920*1080 mode169 1 distance 20\n",
        "table start: 320x240/76800/0/c0de 512x384/196608/1/c0de 640x480/307200/2/c0de 1280x960/1228800/2/c0de "
        "1280x962/1231360/2/c0de 1920x1440/2764800/2/c0de 1920x1442/2768640/2/c0de 2560x1920/4915200/2/c0de "
        "2560x1922/4920320/2/0 3840x2880/11059200/2/0\n",
        "label 1920x1442: 1200, band 1280x962: 320, band 1280x960: 1234\n",
        "report 1920x1442: count 10 first 0 last 9 index 6 area 2768640",
        "screen mode: 4:3 list, 640x480\n",
        "report 4:3: count 8 first 0 last 7 index 2 area 307200 class 2 label 640*480 mode169 0",
        "label 1600x1200: 1200\n",
        "screen mode: original (D3D off) list, 640x480\n",
        "report d3d off: count 3 first 0 last 2 index 2 area 307200 class 2 label 640*480",
        "first_run 0 preferred 1920\n",
    };
    size_t at = 0;
    for (const char* line : in_order) {
        const size_t found = testsupport::find_after(out, line, at);
        // ASSERT stops at the first missing line, because npos as the next start would make the
        // later searches meaningless.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << out;
        at = found;
    }
    // One message per change of list: 16:9, 4:3, D3D off. The colon keeps the first-run line,
    // which also says "screen mode", out of the count.
    EXPECT_EQ(count_of(out, "screen mode: "), 3u) << out;
    EXPECT_EQ(testsupport::read_text(f.state), kFreshFile);
    EXPECT_FALSE(testsupport::exists(f.state + ".new"));

    // The next start remembers: no first run, and the 4:3 list on the player's pick.
    const testsupport::RunResult again = run_child("Modes", f.dir);
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.find("first run:"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("screen mode: 4:3 list, 1600x1200\n"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("label 1600*1200 mode169 0"), std::string::npos) << again.output;
    // The second run makes the same picks, so the file must come out byte for byte the same.
    EXPECT_EQ(testsupport::read_text(f.state), kFreshFile);
}

TEST(ScreenModes, GivenModesOrThePspProfileLeaveTheFileAlone) {
    // With SKARVEL_MODES the table, label and band stay as the game left them, shown by the 7, the
    // 1442 and the 1234; the distance still goes from 10 to 20. The PSP profile builds its own
    // list, with 480 * 360 = 172800 as the area.
    const struct {
        const char* what;
        testsupport::Env env;
        const char* expected[3];
        const char* absent;
    } cases[] = {
        {"SKARVEL_MODES",
         {{"SKARVEL_MODES", "800x600"}},
         {"report start: count 8 first 0 last 7 index 3 area 307200 class 0 label  mode169 0 distance 20\n",
          "table start: 320x200/64000/7/c0de 320x240/76800/7/c0de 640x400/256000/7/c0de 640x480/307200/7/c0de",
          "label 1920x1442: 1442, band 1280x962: 1234, band 1280x960: 1234\n"},
         "screen mode"},
        {"SKARVEL_PSP_PROFILE",
         {{"SKARVEL_PSP_PROFILE", "1"}},
         {"PSP profile: 16/9 MODE, 480x360 (480x270 band)\n", "screen mode: 16:9 list, 480x360\n",
          "report start: count 11 first 0 last 10 index 1 area 172800 class 0 label 480*270 mode169 1 distance 20\n"},
         "FATAL"},
    };
    for (const auto& c : cases) {
        Folder f;
        const testsupport::RunResult run = run_child("Modes", f.dir, c.env);
        ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
        for (const char* line : c.expected) EXPECT_NE(run.output.find(line), std::string::npos) << c.what << ": " << line << "\n" << run.output;
        EXPECT_EQ(run.output.find(c.absent), std::string::npos) << c.what << "\n" << run.output;
        // The child picks modes in these runs too, so a missing file shows that neither case saves
        // them.
        EXPECT_FALSE(testsupport::exists(f.state)) << c.what;
    }
}

// What a state file that was there before turns into, and what the run saw of it.
TEST(StateFile, ReadOnceRewrittenWhole) {
    // Defaults=1 decides what counts as a first run, so a remembered 1920x1442 without it still
    // prints "first run", but with its own band of 1200. Defaults=10 isn't accepted, while the
    // space after 1280x962 is. Where writing works, the child's picks then replace both modes.
    const struct {
        const char* what;
        const char* before;  // null: a folder in its place
        bool new_is_folder;  // a folder "recomp_state.txt.new" blocks every write
        testsupport::Env env;
        const char* seen;   // a line of the run's output
        const char* after;  // null: the folder stays
    } cases[] = {
        {"16:9 remembered, no defaults", "ScreenMode169=1920x1442\n", false, {}, "first run: 16/9 MODE on, screen mode 1920x1200",
         "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\n"},
        {"the mixer's mark stays, last", "MixerDefaults=1\r\nDefaults=1\r\nGamepad=1\r\nPadLayout=1\r\n", false, {},
         "screen mode: 4:3 list, 640x480",
         "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\nGamepad=1\nPadLayout=1\nMixerDefaults=1\n"},
        {"other lines and bad values dropped", "ScreenMode43=wide\nFoo=1\nDefaults=10\nScreenMode169=1280x962 \n", false,
         {}, "first run: 16/9 MODE on, screen mode 1280x800", "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\n"},
        {"garbage", "\x01\x02garbage\n\n\xff\xfe ScreenMode43\n", false, {}, "first run:", kFreshFile},
        {"a folder", nullptr, false, {}, "first run: 16/9 MODE on, screen mode 1920x1080", nullptr},
        {"a folder in the way of the new file", "ScreenMode43=800x600\n", true, {}, "screen mode: 16:9 list, 1920x1440",
         "ScreenMode43=800x600\n"},
    };
    for (const auto& c : cases) {
        Folder f;
        if (c.before)
            ASSERT_TRUE(testsupport::write_text(f.state, c.before));
        else
            std::filesystem::create_directory(f.state);
        // Has to exist before the child starts, or the child's first write would go through.
        if (c.new_is_folder) std::filesystem::create_directory(f.state + ".new");
        const testsupport::RunResult run = run_child("Modes", f.dir, c.env);
        ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.seen), std::string::npos) << c.what << "\n" << run.output;
        if (c.after)
            EXPECT_EQ(testsupport::read_text(f.state), c.after) << c.what;
        else
            EXPECT_TRUE(std::filesystem::is_directory(f.state)) << c.what;
        EXPECT_EQ(std::filesystem::is_directory(f.state + ".new"), c.new_is_folder) << c.what;
    }
}

// The mixer's first-run mark: set once, kept by every later rewrite of the file.
TEST(GameChild, MixerMark) {
    GAME_CHILD_ONLY("MixerMark");
    testsupport::guest_memory_once();
    const bool first = game::first_run();
    // The result tells whether the mark was there before the call, so the second call returns 1
    // after the first has set it. first_run() is read before either call, so it shows the state as
    // it was at the start.
    const bool a = game::mark_mixer_defaults();
    const bool b = game::mark_mixer_defaults();
    std::fprintf(stderr, "first_run %d marked %d then %d\n", first, a, b);
}

TEST(StateFile, TheMixerMarkIsSetOnceAndKept) {
    // The mixer's mark doesn't end the first run; Defaults=1 does. A file that has the mark
    // already keeps its CR LF endings, which shows that it wasn't rewritten, while the third case
    // is rewritten whole with the mark last.
    const struct {
        const char* before;  // null: none
        const char* seen;
        const char* after;
    } cases[] = {
        {nullptr, "first_run 1 marked 0 then 1", "MixerDefaults=1\n"},
        {"MixerDefaults=1\r\n", "first_run 1 marked 1 then 1", "MixerDefaults=1\r\n"},
        {"Defaults=1\nScreenMode169=1280x962", "first_run 0 marked 0 then 1",
         "ScreenMode169=1280x962\nDefaults=1\nMixerDefaults=1\n"},
        {"MixerDefaults=10\n", "first_run 1 marked 0 then 1", "MixerDefaults=1\n"},
    };
    for (const auto& c : cases) {
        Folder f;
        if (c.before) {
            ASSERT_TRUE(testsupport::write_text(f.state, c.before));
        }
        const testsupport::RunResult run = run_child("MixerMark", f.dir);
        EXPECT_NE(run.output.find(c.seen), std::string::npos) << run.output;
        // The message can't stream c.before directly, as it is null in the first case.
        EXPECT_EQ(testsupport::read_text(f.state), c.after) << (c.before ? c.before : "none");
    }
}

}  // namespace
