// The data disk's tracks, the options page and the Info button's caption end to end: the
// test game's "tracks", "options" and "button" scenarios call the hooks at their points
// in a copy of the test game, with the game's loader and menu functions stood in for;
// the log, "skarvel.ini" and a snapshot show what the hooks did.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/snapshot_files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string source_file(const char* name) {
    return testsupport::read_text(std::string(SKARVEL_SOURCE_DIR) + "/tests/e2e/" + name);
}

struct Game {
    // The order of these three members matters: each path is built from the one declared before
    // it, and members are initialised in that order.
    std::string home = testsupport::make_temp_dir("options");
    std::string dir = home + "/game";
    std::string ini = dir + "/skarvel.ini";
    // With the data disk's files unless told otherwise.
    explicit Game(bool marker = true, bool list = true) {
        // Creates the game folder and Data in one call; copy_file does not make missing folders,
        // so this has to come first.
        fs::create_directories(dir + "/Data");
        const std::string from = testsupport::test_game_dir();
        fs::copy_file(from + "/game.EXE", dir + "/game.EXE");
        if (marker) fs::copy_file(from + "/Data/LIST01.BPT", dir + "/Data/LIST01.BPT");
        if (list) fs::copy_file(from + "/Data/list01.spt", dir + "/Data/list01.spt");
    }
    // Runs also when a failed ASSERT leaves the test early, so the folder is removed either way.
    ~Game() { testsupport::remove_tree(home); }
    testsupport::RunResult run(const char* scenario, testsupport::Env extra = {}) const {
        testsupport::Env env = testsupport::sandbox_env(home);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});
        for (const char* name : {"SKARVEL_UNLOCK", "SKARVEL_AUTOKEYS", "SKARVEL_FRAMERATE", "SKARVEL_VSYNC",
                                 "SKARVEL_DRAW_DISTANCE", "SKARVEL_VIRTUAL_PAD"})
            env.push_back({name, testsupport::kUnset});
        // The test's own variables go in after the unset entries, so that a value such as
        // SKARVEL_UNLOCK follows its own removal from the environment.
        env.insert(env.end(), extra.begin(), extra.end());
        return testsupport::run_skarvel({"--game-dir", dir, "--", scenario}, env, 60000);
    }
};

using testsupport::expect_in_order;

// The stand-ins' call log the scenario printed, one "call ..." line each.
std::string call_lines(const std::string& out) {
    const std::string debug = testsupport::guest_debug_lines(out), prefix = "[guest debug] call ";
    std::string calls;
    for (size_t at = debug.find(prefix); at != std::string::npos; at = debug.find(prefix, at + 1)) {
        const size_t end = debug.find('\n', at);
        // The copy starts 5 characters before the end of the prefix, which keeps the word "call "
        // and drops the 14 characters of "[guest debug] ". The newline is included. Were it
        // missing, end + 1 would wrap to 0 and the length to a huge number, and substr would take
        // the rest of the text.
        calls += debug.substr(at + prefix.size() - 5, end + 1 - (at + prefix.size() - 5));
    }
    return calls;
}

TEST(TracksScenario, TheDataDisksNewTracksFollowTheGamesOwn) {
    Game game;
    const testsupport::RunResult run = game.run("tracks");
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_in_order(run.output, {"all tracks: 3 + 2 from data disk 1: DELTA ECHO\n",
                                 "tracks: ALPHA BRAVO CHARLIE DELTA ECHO, count 5, selection 2\n",
                                 "tracks kept: scratch 1, unlock 1 0, load words 0 7, loader saw 0 1, registers 1\n",
                                 "entries whole 1, one list object 1\n", "save: 3 during, 5 after\n"});
    // The whole record is compared, so an extra, missing or reordered call fails. 0x4C5381 gets
    // 1520 here with five tracks and 912 in the next test with three, which is 304 a track in
    // both; the disk block call is absent there.
    EXPECT_EQ(call_lines(run.output),
              "call 0x428C70 list()\n"
              "call 0x4246A0 list(\"Data\\list01.spt\", 1)\n"
              "call 0x428D60 list(0, 0, 0)\n"
              "call 0x4246E0 list()\n"
              "call 0x428D10 list()\n"
              "call 0x4C5381(1520)\n"
              "call 0x4C53C1(disk block)\n");
}

TEST(TracksScenario, WithoutTheDataDisksFilesOrWithTheSettingOff) {
    const struct {
        const char* what;
        bool marker, list;
        const char* ini;  // skarvel.ini, or null
        const char* spt;  // Data/list01.spt's text, or null for the generated one
        std::vector<std::string> lines;
        const char* calls;  // null: not compared
    } cases[] = {
        {"no list01.spt", true, false, nullptr, nullptr,
         {"all tracks: 3 + 0 from data disk 1: (list01 not read)\n",
          "tracks: ALPHA BRAVO CHARLIE, count 3, selection 2\n",
          "tracks kept: scratch 1, unlock 1 0, load words 0 7, loader saw 0 1, registers 1\n",
          "entries whole 1, one list object 1\n", "save: 3 during, 3 after\n"},
         "call 0x428C70 list()\ncall 0x4246A0 list(\"Data\\list01.spt\", 1)\ncall 0x428D60 list(0, 0, 0)\n"
         "call 0x4246E0 list()\ncall 0x428D10 list()\ncall 0x4C5381(912)\n"},
        {"no LIST01.BPT", false, true, nullptr, nullptr,
         {"all tracks: no data disk list (Data\\LIST01.BPT)\n", "tracks: ALPHA BRAVO CHARLIE, count 3, selection 2\n",
          "tracks kept: scratch 1, unlock 1 0, load words 0 7, loader saw -1 -1, registers 1\n"},
         ""},
        {"AllTracks=0", true, true, "[Recomp]\r\nAllTracks=0\r\n", nullptr,
         {"tracks: ALPHA BRAVO CHARLIE, count 3, selection 2\n", "loader saw -1 -1, registers 1\n"}, ""},
        {"a garbage list01.spt", true, true, nullptr, "\x01\xff\n \n\n\r\nNO_SPACE\nX \n \xfe\xfd\x00 zz\r\r\n",
         {"all tracks: 3 + ", "tracks kept: scratch 1, unlock 1 0, load words 0 7, loader saw 0 1, registers 1\n"},
         nullptr},
    };
    for (const auto& c : cases) {
        Game game(c.marker, c.list);
        if (c.ini) {
            ASSERT_TRUE(testsupport::write_text(game.ini, c.ini));
        }
        if (c.spt) {
            // The text has a zero byte as its 24th, where a plain conversion from const char*
            // would stop. 30 is its exact length, so a row with another text needs that length
            // changed.
            ASSERT_TRUE(testsupport::write_text(game.dir + "/Data/list01.spt", std::string(c.spt, 30)));
        }
        const testsupport::RunResult run = game.run("tracks");
        ASSERT_FALSE(run.timed_out) << c.what;
        ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
        expect_in_order(run.output, c.lines);
        if (c.calls) {
            EXPECT_EQ(call_lines(run.output), c.calls) << c.what;
        }
        if (c.calls && !*c.calls) {
            EXPECT_EQ(run.output.find("all tracks: 3"), std::string::npos) << c.what;
        }
        // With the setting off there must be no "all tracks:" line of any kind, whereas a missing
        // LIST01.BPT is reported in one.
        if (c.ini) {
            EXPECT_EQ(run.output.find("all tracks:"), std::string::npos) << c.what;
        }
    }
}

// The display's refresh rate as the run measured it.
std::string display_hz(const std::string& out) {
    // The rate depends on the machine, so the expected menu line is built from what the run
    // logged. The result is the text up to the next space: "60" if the key is followed by "60 Hz",
    // and "?" if the key is not there.
    const std::string key = "frame rate: display refresh rate ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "?";
    return out.substr(at + key.size(), out.find(' ', at + key.size()) - at - key.size());
}

// The player's file: its first [Recomp] section, where the saved keys go, and the rest.
constexpr char kPlayersIniHead[] =
    "; the player's own settings\r\n"
    "[Notes]\r\n"
    "Keep=this\r\n"
    "\r\n"
    "[Recomp]\r\n"
    "; windowed\r\n"
    "Fullscreen=0\r\n";
// The saved keys must land between the head and this tail: after the last key of [Recomp] and
// before the blank line that parts it from [Later].
constexpr char kPlayersIniTail[] =
    "\r\n"
    "[Later]\r\n"
    "Other=1\r\n";

// The page is opened twice. The first time the nine rows are each changed and the page is left by
// its back item, the second time the scripted Esc closes it; both ways must end in state 21.
TEST(OptionsScenario, NineRowsEachChangeSavedAtOnceThenBackAndEscClose) {
    Game game;
    ASSERT_TRUE(testsupport::write_text(game.ini, std::string(kPlayersIniHead) + kPlayersIniTail));
    const testsupport::RunResult run = game.run("options", {{"SKARVEL_AUTOKEYS", "300 ESC"}});
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string d = display_hz(run.output);
    expect_in_order(
        run.output,
        {"unlock: pocket 0 reverse 0\n", "options links, depth 0: A1B21515 A1B21414 A1B21415 A1B2C3D4\n",
         "options links, depth 2: A1B21516 A1B21614 A1B21415 A1B2C3D4\n",
         "main links: FF0201FF FF03FF00 01FFFF02 00FF03FF 0002FFFF 0002FFFF A1B2C3D4\n",
         "tracks: ALPHA BRAVO CHARLIE DELTA ECHO, count 5, selection 4\n", "rows while closed: 0\n",
         "recomp menu: open\n", "info 1, state 0\n", "rows 1, registers kept 1\n",
         "recomp menu: FRAME RATE = DISPLAY   (" + d + " HZ)\n", "recomp menu: VSYNC = OFF\n",
         "recomp menu: SCALING FILTER = SHARP\n", "recomp menu: HUD SCALE = ORIGINAL\n",
         "recomp menu: DRAW DISTANCE = 3 x   (NEXT RACE)\n", "recomp menu: WIDESCREEN CROP = OFF\n",
         "recomp menu: GAMEPAD IN MENUS = OFF\n", "recomp menu: SMOOTH BIKE PITCH = OFF\n",
         "all tracks: off (3 tracks)\n",
         "recomp menu: ALL TRACKS = OFF\n", "after the rows: selection 0, state 0\n", "item -1: 1, state 0\n",
         "recomp menu: closed\n", "back: 1, state 21\n", "rows after close: 0, action after close: 0\n",
         "recomp menu: open\n", "autokeys:  ESC\n", "recomp menu: closed\n", "closed by Esc: state 21\n",
         "guest exited with code 0\n"});
    EXPECT_EQ(call_lines(run.output), source_file("options_rows_expected.txt"));
    // The file is compared as a whole, so the player's comment lines, other sections and CRLF line
    // ends must survive the saving. The stored words differ from those on the page: SHARP is saved
    // as nearest, ORIGINAL as 1 and "3 x" as 3.
    EXPECT_EQ(testsupport::read_text(game.ini), std::string(kPlayersIniHead) +
                                                    "FrameRate=display\r\n"
                                                    "VSync=0\r\n"
                                                    "Filter=nearest\r\n"
                                                    "HudScale=1\r\n"
                                                    "DrawDistance=3\r\n"
                                                    "Widescreen=off\r\n"
                                                    "ControllerMenus=0\r\n"
                                                    "PitchSmoothing=0\r\n"
                                                    "AllTracks=0\r\n" +
                                                    kPlayersIniTail);
}

// The first link word is FF0201FF in the test without unlocks; it becomes FF0401FF with either
// unlock and FF0501FF with both. The last word, A1B2C3D4, must stay the same in each case.
TEST(OptionsScenario, UnlocksOpenTheirItemsAndRelinkTheMainMenu) {
    const struct {
        const char* unlock;
        const char* flags;
        const char* links;
    } cases[] = {
        {"reverse", "unlock: pocket 0 reverse 1\n",
         "main links: FF0401FF FF04FF00 04FFFF02 04FF03FF 0103FF04 0002FFFF A1B2C3D4\n"},
        {"pocket", "unlock: pocket 1 reverse 0\n",
         "main links: FF0401FF FF04FF00 04FFFF02 04FF03FF 0002FFFF 000204FF A1B2C3D4\n"},
        {"x", "unlock: pocket 1 reverse 1\n",
         "main links: FF0501FF FF04FF00 04FFFF02 05FF03FF 0103FF05 000204FF A1B2C3D4\n"},
    };
    for (const auto& c : cases) {
        Game game;
        const testsupport::RunResult run =
            game.run("options", {{"SKARVEL_UNLOCK", c.unlock}, {"SKARVEL_AUTOKEYS", "300 ESC"}});
        ASSERT_EQ(run.exit_code, 0) << c.unlock << "\n" << run.output;
        expect_in_order(run.output, {c.flags, c.links});
    }
}

// A settings file that cannot be written: each change is logged and kept for the run.
TEST(OptionsScenario, AnUnwritableSettingsFileKeepsTheSettingsInMemory) {
    Game game;
    // A directory in the file's place makes opening it for writing fail whatever rights the user
    // running the test has.
    fs::create_directory(game.ini);
    const testsupport::RunResult run = game.run("options", {{"SKARVEL_AUTOKEYS", "300 ESC"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The second "cannot write" between two changes shows that saving is tried again after a
    // failure, and that the run goes on through the last row.
    expect_in_order(run.output, {"settings: cannot write ", "recomp menu: VSYNC = OFF\n", "settings: cannot write ",
                                 "recomp menu: SCALING FILTER = SHARP\n", "recomp menu: ALL TRACKS = OFF\n"});
    EXPECT_TRUE(fs::is_directory(game.ini));
}

TEST(ButtonScenario, TheInfoButtonReadsRecomp) {
    Game game;
    const std::string shots = game.home + "/shots";
    fs::create_directory(shots);
    const testsupport::RunResult run =
        game.run("button", {{"SKARVEL_SNAPSHOT_DIR", shots}, {"SKARVEL_SNAPSHOT_EVERY", "1"}, {"SKARVEL_VSYNC", "0"}});
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    size_t relabelled = 0;
    // Counts the lines, since a plain find would also accept a button relabelled twice.
    for (size_t at = run.output.find("recomp menu: Info button relabelled\n"); at != std::string::npos;
         at = run.output.find("recomp menu: Info button relabelled\n", at + 1))
        ++relabelled;
    EXPECT_EQ(relabelled, 1u) << run.output;
    int w = 0, h = 0, gw = 0, gh = 0;
    const std::vector<uint32_t> got = snapshot_files::load_bmp(snapshot_files::frame_path(shots, 0), &w, &h);
    const std::vector<uint32_t> golden = snapshot_files::load_bmp(
        std::string(SKARVEL_SOURCE_DIR) + "/tests/e2e/golden/info_button.bmp", &gw, &gh);
    // Two empty pictures would agree in size and have no pixel to differ, so this must be ruled
    // out before the comparison.
    ASSERT_FALSE(got.empty()) << run.output;
    ASSERT_FALSE(golden.empty());
    ASSERT_EQ(w, gw);
    ASSERT_EQ(h, gh);
    // The equal sizes checked above keep golden[i] in range. The message turns the index into a
    // position: at width 640, index 1290 is pixel 10,2.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], golden[i]) << "pixel " << i % w << "," << i / w;
}

}  // namespace
