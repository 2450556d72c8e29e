// The game enhancements end to end: the test game's "modes", "pad", "pad-own" and
// "race" scenarios call every hook at its point in a copy of the test game, and the log
// and "recomp_state.txt" show what the hooks did.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// One private copy of the test game per object. Several runs on the same object share the folder
// and therefore the state file, which is how the tests check what is remembered; a new object
// starts without any state.
struct Game {
    // The three paths are built from one another, and members are initialised in the order they
    // are declared, so home must stay before dir and dir before state.
    std::string home = testsupport::make_temp_dir("enhance");
    std::string dir = home + "/game";
    std::string state = dir + "/recomp_state.txt";
    Game() {
        // The folder has to exist first, because copy_file does not create missing parent folders.
        fs::create_directory(dir);
        fs::copy_file(testsupport::test_game_dir() + "/game.EXE", dir + "/game.EXE");
    }
    // The game folder lies inside home, so removing home takes the executable, the INI file and
    // the state file with it.
    ~Game() { testsupport::remove_tree(home); }
    // Runs a scenario on the real display (frames are presented; its size counts).
    testsupport::RunResult run(const char* scenario, testsupport::Env extra = {}) const {
        testsupport::Env env = testsupport::sandbox_env(home);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});
        // Settings from the developer's own shell would change what the hooks log, so they are
        // unset here. A new variable that affects these scenarios belongs in this list.
        for (const char* name : {"SKARVEL_MODES", "SKARVEL_PSP_PROFILE", "SKARVEL_VIRTUAL_PAD", "SKARVEL_AUTOKEYS",
                                 "SKARVEL_OPPONENTS", "SKARVEL_AI_LOD", "SKARVEL_PITCH_TAU", "SKARVEL_PITCH_LOG",
                                 "SKARVEL_BIKE_LOD_SCALE", "SKARVEL_DRAW_DISTANCE"})
            env.push_back({name, testsupport::kUnset});
        // The caller's entries go in after the unset ones, so that a case can give a value to a
        // name cleared just above, such as SKARVEL_VIRTUAL_PAD.
        env.insert(env.end(), extra.begin(), extra.end());
        return testsupport::run_skarvel({"--game-dir", dir, "--", scenario}, env, 60000);
    }
};

using testsupport::expect_in_order;

// What the first run chooses on the displays the CI runs this on.
struct Display {
    // The size is in physical pixels, as this_display computes it, not in the desktop's scaled
    // units.
    int w, h;
    const char* first_run;  // its log line
    const char* mode;       // the 16:9 entry selected
    // The index counts from 0 in the ten-entry list the modes test expects, and the area is width
    // times height of the mode above. For 1280x962 that is entry 4 and 1280 * 962 = 1231360.
    const char* report;     // the start report's selection
};
// The modes are taller than the picture shown: 1920x1440 stands for 1920x1080. Heights ending in 2
// mark the 16:10 shapes, so 1280x962 has a band of 800 lines while 1280x960 has one of 720. On
// 1680x1050 the choice is 1280x800, since 1920x1200 would be larger than the display.
constexpr Display kDisplays[] = {
    {2560, 1600, "first run: 16/9 MODE on, screen mode 2560x1600 (display 2560x1600 px)\n", "2560x1922",
     "index 8 area 4920320 class 2 label \"2560*1600\" 16/9 MODE 1 distance 20"},
    {2560, 1440, "first run: 16/9 MODE on, screen mode 2560x1440 (display 2560x1440 px)\n", "2560x1920",
     "index 7 area 4915200 class 2 label \"2560*1440\" 16/9 MODE 1 distance 20"},
    {1680, 1050, "first run: 16/9 MODE on, screen mode 1280x800 (display 1680x1050 px)\n", "1280x962",
     "index 4 area 1231360 class 2 label \"1280*800\" 16/9 MODE 1 distance 20"},
    {1920, 1080, "first run: 16/9 MODE on, screen mode 1920x1080 (display 1920x1080 px)\n", "1920x1440",
     "index 5 area 2764800 class 2 label \"1920*1080\" 16/9 MODE 1 distance 20"},
};

// The display this test runs on, if it is one of the table.
const Display* this_display() {
    // Without a video subsystem the result is null, and the calling tests skip themselves instead
    // of failing.
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return nullptr;
    // SDL owns the mode and may return null, hence the check in the loop. The loop must stay
    // before SDL_QuitSubSystem because it reads through this pointer.
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetPrimaryDisplay());
    // The result points into the constant table, so it stays valid after SDL is shut down. It
    // stays null when no row matches.
    const Display* found = nullptr;
    for (const Display& d : kDisplays)
        if (mode && static_cast<int>(mode->w * mode->pixel_density) == d.w &&
            static_cast<int>(mode->h * mode->pixel_density) == d.h)
            found = &d;
    // This balances the SDL_InitSubSystem above; the game then opens the display from its own
    // process.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return found;
}

// Its own ctest entries run it on other screens, each under an X server of its size.
TEST(ModesScenario, FirstRunOnThisDisplayThenThePlayersPicks) {
    const Display* d = this_display();
    if (!d) GTEST_SKIP() << "not one of the displays this test knows";
    Game game;
    // The folder is new, so this run has no state file and must make the first-run choice itself.
    const testsupport::RunResult run = game.run("modes");
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The lines from d depend on the display. The rest is the same on each of the known displays,
    // because the scenario's list of modes and its picks do not change.
    expect_in_order(run.output,
                    {d->first_run, std::string("screen mode: 16:9 list, ") + d->mode + "\n",
                     "modes start: 10 entries 320x240 512x384 640x480 1280x960 1280x962 1920x1440 1920x1442 "
                     "2560x1920 2560x1922 3840x2880\n",
                     std::string("modes start: ") + d->report + "\n", "label \"1920*1200\"\n",
                     "band 1280x962: 800\n", "band 1280x960: 720\n", "screen mode: 4:3 list, 640x480\n",
                     "screen mode: original (D3D off) list, 640x480\n", "guest exited with code 0\n"});
    // The file keeps one mode for each list. The 16:9 entry is the mode picked during the scenario
    // and not the one chosen at the start, so the text is the same whatever the display.
    EXPECT_EQ(testsupport::read_text(game.state), "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\n");

    // The second run finds the file the first one left. It must not choose again, and its 4:3 list
    // must come up with the saved 1600x1200. As the scenario makes the same picks, the file ends
    // up with the same content.
    const testsupport::RunResult again = game.run("modes");
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.find("first run:"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("screen mode: 4:3 list, 1600x1200\n"), std::string::npos) << again.output;
    EXPECT_EQ(testsupport::read_text(game.state), "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\n");
}

TEST(ModesScenario, GivenModesOrThePspProfileKeepTheStateFileUnwritten) {
    // The index again counts from 0: entry 3 of the first list is 640x480, with an area of 307200.
    // In the second case 480x360 gives 172800, and the band of 270 lines is 480 * 9 / 16. The
    // absent text is one that must not occur anywhere in that run's output.
    const struct {
        testsupport::Env env;
        std::vector<std::string> lines;
        const char* absent;
    } cases[] = {
        {{{"SKARVEL_MODES", "800x600"}},
         {"modes start: 8 entries 320x200 320x240 640x400 640x480 800x600 1024x768 1280x1024 1600x1200\n",
          "modes start: index 3 area 307200 class 0 label \"\" 16/9 MODE 0 distance 20\n", "label \"1920*1442\"\n"},
         "screen mode:"},
        {{{"SKARVEL_PSP_PROFILE", "1"}},
         {"PSP profile: 16/9 MODE, 480x360 (480x270 band)\n", "screen mode: 16:9 list, 480x360\n",
          "modes start: index 1 area 172800 class 0 label \"480*270\" 16/9 MODE 1 distance 20\n"},
         "FATAL"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps the check for an unwritten state file independent of the
        // case before.
        Game game;
        const testsupport::RunResult run = game.run("modes", c.env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        expect_in_order(run.output, c.lines);
        EXPECT_EQ(run.output.find(c.absent), std::string::npos) << run.output;
        EXPECT_FALSE(testsupport::exists(game.state));
    }
}

// State files that are no such file, and a write that cannot happen: start values, the
// old file kept byte for byte.
TEST(ModesScenario, BadStateFilesGiveStartValues) {
    // None of these contents has the line "Defaults=1", and each run is expected to log a first
    // run, even the last one, whose single line is well formed.
    const struct {
        const char* what;
        // The binary case passes its length of 20 because it begins with a zero byte. Built from
        // the bare literal, the string would be empty and the case would silently turn into the
        // folder case.
        std::string content;  // empty: a folder
        // Puts a folder at the state path plus ".new", so that no new file can be written under
        // that name.
        bool new_folder;
    } cases[] = {
        {"garbage", "ScreenMode169=ab\nDefaults=0\n%%%%\n", false},
        {"binary", std::string("\0\x01\xff\xfeScreenMode43=\0\n\x7f", 20), false},
        {"a folder", "", false},
        {"a folder in the way of the new file", "ScreenMode43=800x600\n", true},
    };
    for (const auto& c : cases) {
        Game game;
        if (c.content.empty())
            fs::create_directory(game.state);
        else
            ASSERT_TRUE(testsupport::write_text(game.state, c.content));
        if (c.new_folder) fs::create_directory(game.state + ".new");
        const testsupport::RunResult run = game.run("modes");
        ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find("first run: 16/9 MODE on"), std::string::npos) << c.what << "\n" << run.output;
        // "runtime error" is how the undefined behaviour sanitizer words its reports, so a build
        // with it also checks the parsing of the broken files.
        EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << c.what;
        // Three outcomes: a folder stays a folder, a blocked write leaves the old text as it was,
        // and a merely unreadable file is replaced by a complete new one.
        if (c.content.empty())
            EXPECT_TRUE(fs::is_directory(game.state)) << c.what;
        else if (c.new_folder)
            EXPECT_EQ(testsupport::read_text(game.state), c.content) << c.what;
        else
            EXPECT_EQ(testsupport::read_text(game.state), "ScreenMode43=1600x1200\nScreenMode169=1920x1442\nDefaults=1\n")
                << c.what;
    }
}

TEST(PadScenario, APadSetsTheJoystickModeAndTheLayoutOnceThenOwnBindingsStay) {
    const Display* d = this_display();
    // The state file expected below contains the mode chosen for this display, so the test needs a
    // known one.
    if (!d) GTEST_SKIP() << "not one of the displays this test knows";
    Game game;
    // The simulated press of Back must reach the game as the F7 key, which is the WM_KEYDOWN 0x76
    // at the end of the expected lines.
    const testsupport::Env pad = {{"SKARVEL_VIRTUAL_PAD", "1"}, {"SKARVEL_AUTOKEYS", "500 PAD:BACK"}};
    const testsupport::RunResult run = game.run("pad", pad);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The "ready after" line is split in two because the number of milliseconds between the parts
    // differs from run to run.
    expect_in_order(run.output,
                    {"gamepad: ready after ", " ms (CONTROLLER 0)\n", "controller found: CONTROLLER set to JOYSTICK (analog)\n",
                     "controller: Xbox layout preset applied (RT/LT throttle/brake, LB/RB gears, A stunts)\n",
                     "bindings after the first frame: -4 -5 -2 -3 5 4 0, sentinels intact, CONTROLLER 2\n",
                     "joy label 1 \"Button 1 A\"\n", "lean: 12 20 25 0\n",
                     "speedometer: style 2 (F7 / gamepad Back cycles it)\n", "[guest debug] WM_KEYDOWN 0x76\n"});
    // Unlike the "modes" scenario this one saves no 4:3 mode, so the first-run choice is still
    // there, followed by the two marks for the gamepad.
    EXPECT_EQ(testsupport::read_text(game.state),
              std::string("ScreenMode169=") + d->mode + "\nDefaults=1\nGamepad=1\nPadLayout=1\n");

    // This run uses the same folder, so both gamepad marks are already set. Bindings that differ
    // from the preset must then survive, including the change of the last value from 5 to 4 during
    // the run.
    const testsupport::RunResult own = game.run("pad-own", {{"SKARVEL_VIRTUAL_PAD", "1"}});
    ASSERT_EQ(own.exit_code, 0) << own.output;
    expect_in_order(own.output, {"controller: own joystick bindings kept: 0 1 -2 -3 2 3 5\n",
                                 "controller: own joystick bindings kept: 0 1 -2 -3 2 3 4\n",
                                 "bindings after 100 frames: 0 1 -2 -3 2 3 4, sentinels intact, CONTROLLER 2\n"});
    EXPECT_EQ(own.output.find("Xbox layout"), std::string::npos) << own.output;
    EXPECT_EQ(testsupport::read_text(game.state),
              std::string("ScreenMode169=") + d->mode + "\nDefaults=1\nGamepad=1\nPadLayout=1\n");
}

TEST(PadScenario, WithoutAPadNothingChanges) {
    Game game;
    // Game::run has unset SKARVEL_VIRTUAL_PAD, so no pad is simulated. The expected lines name no
    // screen mode, which is why this test can run on a display that is not in the table.
    const testsupport::RunResult run = game.run("pad");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_in_order(run.output, {"gamepad: none after ", " ms (CONTROLLER 0)\n",
                                 "bindings after the first frame: 0 1 -2 -3 2 3 -1, sentinels intact, CONTROLLER 0\n",
                                 "joy label 0 \"Button 1\"\n"});
    EXPECT_EQ(run.output.find("CONTROLLER set"), std::string::npos) << run.output;
}

TEST(RaceScenario, TuningAndPitchAsTheGameMeetsThem) {
    const std::string expected =
        testsupport::read_text(std::string(SKARVEL_SOURCE_DIR) + "/tests/e2e/race_scenario_expected.txt");
    // Checked before any run, so that a missing or empty reference is reported as such and not as
    // a difference in the game's output.
    ASSERT_FALSE(expected.empty());
    // Frame 5 shows the smoothing at work: with it off, the raw 0.20 is shown unchanged. With an
    // unusable SKARVEL_PITCH_TAU smoothing still takes place, and the shown value trails behind,
    // 0.1500 and then 0.1577 one frame later.
    const struct {
        const char* what;
        // Null also selects the comparison with the whole reference file. The given texts use both
        // CRLF and LF line ends, so both are read here.
        const char* ini;  // skarvel.ini, or null
        testsupport::Env env;
        std::vector<std::string> lines;
    } cases[] = {
        {"the defaults",
         nullptr,
         {{"SKARVEL_OPPONENTS", "30"}, {"SKARVEL_AI_LOD", "1"}},
         {"ai lod: on (near < 40000 every frame, to 80000 one update per 10, beyond one per 20 hundredths)\n",
          "draw distance x2: detail 5 LenBPlane 10000, FlatZ 10002, bike models x6\n"}},
        {"smoothing off", "[Recomp]\r\nPitchSmoothing=0\r\n",
         {{"SKARVEL_OPPONENTS", "30"}, {"SKARVEL_AI_LOD", "1"}},
         {"pitch frame 5: raw 0.20 shown 0.2000 camera 0.2000\n",
          "pitch: 0 frames changed, the physics bytes back each time: 1\n"}},
        {"bad values", "[Recomp]\nDrawDistance=inf\n",
         {{"SKARVEL_OPPONENTS", "abc"}, {"SKARVEL_PITCH_TAU", "abc"}},
         {"ai lod: off", "[guest debug] opponents 0\n", "pitch frame 5: raw 0.20 shown 0.1500",
          "pitch frame 6: raw 0.20 shown 0.1577"}},
    };
    for (const auto& c : cases) {
        Game game;
        if (c.ini) {
            ASSERT_TRUE(testsupport::write_text(game.dir + "/skarvel.ini", c.ini));
        }
        const testsupport::RunResult run = game.run("race", c.env);
        ASSERT_FALSE(run.timed_out) << c.what;
        ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
        // The reference was made for the default settings, so the other cases check just their own
        // lines. Both sides are reduced to the guest's debug lines, which leaves the host's
        // messages out of the comparison.
        if (!c.ini) {
            EXPECT_EQ(testsupport::guest_debug_lines(run.output), testsupport::guest_debug_lines(expected)) << run.output;
        }
        expect_in_order(run.output, c.lines);
        EXPECT_FALSE(testsupport::exists(game.state)) << c.what;
    }
}

}  // namespace
