// The program's start-up as a player meets it: command-line errors, the game folder
// search, the no-game message, the log folder, tracing and the package folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Env;
using testsupport::exists;
using testsupport::make_temp_dir;
using testsupport::read_text;
using testsupport::run_skarvel;
using testsupport::RunResult;
using testsupport::write_text;

// The tests look for this text anywhere in a child's output, so other lines may surround it, but
// its own wording and line breaks must match what the program prints exactly.
const std::string kNoGameMessage =
    "Skarvel game files were not found.\n\nExtract your Orvane installer with:\n"
    "  scripts/setup/install_game.sh setup_skarvel_2.1.0.11.exe\n\n"
    "or start with --game-dir <folder containing game.EXE>.\n";

// Upper limit for one child run. A start-up that hangs then shows up as a failed check in
// Sandbox::run instead of stalling the whole test program.
constexpr int kTimeoutMs = 30000;

// A child with its own home (so its per-user folder is home/SkarvelRecomp) started from
// an empty folder, so that no "extracted/app" is found by accident.
struct Sandbox {
    // Members are initialised in the order they are declared, and home and cwd are built from
    // root, so root has to stay first. The struct has no destructor; tests that want the folder
    // gone early call remove_tree on root themselves.
    std::string root = make_temp_dir("startup");
    std::string home = root + "/home";
    std::string cwd = root + "/cwd";
    Env env;

    Sandbox() {
        fs::create_directories(home);
        fs::create_directories(cwd);
        env = testsupport::sandbox_env(home);
    }
    std::string data() const { return home + "/SkarvelRecomp"; }
    std::string log() const { return read_text(testsupport::sandbox_log(home)); }
    // The extra variables are appended to a copy of env, so what one run is given does not carry
    // over to the next run in the same sandbox. A timeout is reported as a failure but the result
    // is still returned, so the caller's own checks run as well and add their detail.
    RunResult run(const std::vector<std::string>& args, const Env& extra = {},
                  const std::string& program = testsupport::skarvel_exe()) const {
        Env all = env;
        all.insert(all.end(), extra.begin(), extra.end());
        RunResult result = testsupport::run(program, args, all, kTimeoutMs, cwd);
        EXPECT_FALSE(result.timed_out) << result.output;
        return result;
    }
};

// Only the parent is created here, because the recursive copy makes the target folder itself. The
// target must not already hold the same files: without an overwrite option fs::copy throws on the
// first one that exists.
void copy_test_game(const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy(testsupport::test_game_dir(), to, fs::copy_options::recursive);
}

// The brackets keep the arguments apart in a failure message: --game-dir followed by x shows as
// [--game-dir][x], while one argument with a space in it stays within a single pair.
std::string describe(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += "[" + a + "]";
    return line;
}

TEST(Startup, UsageErrorsPrintTheUsageLineAndTouchNothing) {
    // Besides unknown options, these hold near misses of valid input: --game-dir without its value
    // or joined to it by an equals sign, -psn without the underscore that makes the next test's
    // -psn_0_4711 acceptable, and a stray word that is not placed behind "--".
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"--game-dir"},
        {"--game-dir=somewhere"},
        {"-g"},
        {""},
        {"-psn"},
        {"--trace", "--game-dir", "x", "stray"},
    };
    for (const auto& args : cases) {
        Sandbox box;
        const RunResult result = box.run(args);
        // Code 2 is kept for usage errors; a missing game ends with 1, so the two can be told
        // apart by the exit code.
        EXPECT_EQ(result.exit_code, 2) << describe(args);
        // The whole output is compared, so not even a log line may appear next to the usage line,
        // which names the program by the path it was started with.
        EXPECT_EQ(result.output,
                  "usage: " + testsupport::skarvel_exe() + " [--game-dir DIR] [--trace] [-- game args]\n")
            << describe(args);
        EXPECT_TRUE(fs::is_empty(box.home)) << describe(args) << ": the per-user folder was touched";
    }
}

TEST(Startup, NoGameFoundEndsWithTheMessageAndExitCode1) {
    // All the cases share this sandbox. Each run starts a new log, so box.log() below speaks of
    // the latest run only.
    Sandbox box;
    const std::string empty = box.root + "/no-game";
    fs::create_directories(empty);
    // The last case passes no arguments, so the search goes through its candidates: the variable
    // names a folder without the game, and the sandbox's data folder and working folder hold none
    // either.
    const struct {
        const char* what;
        std::vector<std::string> args;
        Env env;
    } cases[] = {
        {"--game-dir without game.EXE", {"--game-dir", empty}, {}},
        {"a -psn_ argument is ignored", {"-psn_0_4711", "--game-dir", empty}, {}},
        // A named folder is not searched past, even with the game elsewhere.
        {"--game-dir wins over SKARVEL_GAME_DIR", {"--game-dir", empty},
         {{"SKARVEL_GAME_DIR", testsupport::test_game_dir()}}},
        {"no candidate holds game.EXE", {}, {{"SKARVEL_GAME_DIR", empty}}},
    };
    for (const auto& c : cases) {
        const RunResult result = box.run(c.args, c.env);
        EXPECT_EQ(result.exit_code, 1) << c.what << "\n" << result.output;
        EXPECT_NE(result.output.find(kNoGameMessage), std::string::npos) << c.what << "\n" << result.output;
        EXPECT_EQ(box.log().find("game dir:"), std::string::npos) << c.what;
    }
}

TEST(Startup, EachRunWritesTheLogAndKeepsThePreviousOne) {
    Sandbox box;
    const std::string log_path = testsupport::sandbox_log(box.home);
    // The sandbox root holds no game.EXE, so both runs end early with code 1, which is enough to
    // have the log written.
    box.run({"--game-dir", box.root});
    ASSERT_TRUE(exists(log_path));
    // The first log is replaced by a known text, so that the file found under the ".1" name after
    // the second run can be recognised as this one, byte for byte.
    ASSERT_TRUE(write_text(log_path, "the first run's log\n"));
    const RunResult second = box.run({"--game-dir", box.root});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(read_text(log_path + ".1"), "the first run's log\n");
    EXPECT_TRUE(exists(log_path));
    EXPECT_NE(read_text(log_path), "the first run's log\n");
}

TEST(Startup, TheGameFolderIsTheFirstCandidateHoldingGameExe) {
    const struct {
        const char* what;
        const char* place;  // where the game lies, under the sandbox
        bool in_data_folder;
        bool env_names_it;
        // The extracted/app candidate is logged relative to the working folder, as the program
        // looked it up, so its expected text differs from the full path the game was copied to.
        const char* expected;  // the game folder logged; "" = that place's full path
    } cases[] = {
        {"SKARVEL_GAME_DIR", "/named", false, true, ""},
        {"data folder after a SKARVEL_GAME_DIR without the game", "/game", true, false, ""},
        {"extracted/app under the folder started from", "/cwd/extracted/app", false, false, "extracted/app"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const std::string place = c.in_data_folder ? box.data() + c.place : box.root + c.place;
        copy_test_game(place);
        Env env;
        if (c.env_names_it) env.emplace_back("SKARVEL_GAME_DIR", place);
        // The variable names the sandbox root here, which has no game.EXE directly inside it, so
        // the search has to go on to the data folder. No case sets both flags, so the variable is
        // added at most once.
        if (c.in_data_folder) env.emplace_back("SKARVEL_GAME_DIR", box.root);
        // Words after "--" go to the test game, which ends with the code it is told. Seeing 5
        // proves that the game was loaded and ran, since start-up failures give 1 or 2.
        const RunResult result = box.run({"--", "exit=5"}, env);
        EXPECT_EQ(result.exit_code, 5) << c.what << "\n" << result.output;
        const std::string expected = *c.expected ? c.expected : place;
        // The line break at the end of the searched text keeps a longer path that merely begins
        // with the expected one from matching.
        EXPECT_NE(box.log().find("game dir: " + expected + "\n"), std::string::npos) << c.what << "\n" << box.log();
    }
}

TEST(Startup, AFolderNamedGameExeCountsAsTheGame) {
    Sandbox box;
    const std::string game = box.root + "/odd";
    // The search accepts game.EXE by its presence, whatever kind of entry it is. The run therefore
    // gets past the search and fails later, when the file is to be loaded.
    fs::create_directories(game + "/game.EXE");
    const RunResult result = box.run({"--game-dir", game});
    EXPECT_EQ(result.exit_code, 1);
    // The exit code is 1 for a missing game as well as for a failed load, so the absence of the
    // message and the "loading" line in the log are what tell the two apart.
    EXPECT_EQ(result.output.find("Skarvel game files were not found."), std::string::npos) << result.output;
    EXPECT_NE(box.log().find("loading " + game + "/game.EXE\n"), std::string::npos) << box.log();
}

TEST(Startup, ImportTracingFromTheEnvironmentEvenEmptyOrTheCommandLine) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        Env env;
        bool traced;
    } cases[] = {
        {"SKARVEL_TRACE empty", {}, {{"SKARVEL_TRACE", ""}}, true},
        {"--trace", {"--trace"}, {}, true},
        {"neither", {}, {}, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        std::vector<std::string> args = c.args;
        // The case's own options come first because everything after "--" belongs to the game; a
        // --trace added behind it would not reach the program. The word exitprocess=7 makes the
        // game end through ExitProcess, an import whose call a trace shows with its argument.
        args.insert(args.end(), {"--game-dir", testsupport::test_game_dir(), "--", "exitprocess=7"});
        const RunResult result = box.run(args, c.env);
        EXPECT_EQ(result.exit_code, 7) << c.what << "\n" << result.output;
        // Comparing two truth values checks both directions: the call must be in the log when
        // tracing is on and must be missing when it is off.
        EXPECT_EQ(box.log().find("KERNEL32!ExitProcess(7)") != std::string::npos, c.traced) << c.what << "\n" << box.log();
    }
}

// The program copied into a folder of its own, with a recompiler kit beside it if asked.
std::string copy_program(const std::string& folder, bool with_kit) {
    if (with_kit) {
        fs::create_directories(folder + "/kit");
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        EXPECT_TRUE(write_text(folder + "/kit/BUILD_ID", "test-build\n"));
    }
    // The qualified name is needed: inside this function a plain copy_program means the
    // two-argument one being defined.
    return testsupport::copy_program(folder);
}

TEST(Startup, TheInstallerStandsAsideAndSaysWhy) {
    const std::string module = testsupport::test_module_path();
    const std::string module_name = fs::path(module).filename().string();
    const struct {
        const char* what;
        bool kit;
        bool module_beside;
        Env env;
        const char* line;  // "" = no installer line at all
    } cases[] = {
        {"a named module", true, false, {{"SKARVEL_GAME_MODULE", module}}, ""},
        {"a module beside the program wins over the kit", true, true, {}, ""},
        {"neither kit nor module", false, false, {},
         "installer: no kit next to the program and no game-code module\n"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const std::string folder = box.root + "/program";
        const std::string program = copy_program(folder, c.kit);
        if (c.module_beside) fs::copy_file(module, folder + "/" + module_name);
        // The working folder is empty, so every case ends with the no-game code 1, and the
        // installer's decision can be checked without any game being started.
        const RunResult result = box.run({"--game-dir", box.cwd}, c.env, program);
        EXPECT_EQ(result.exit_code, 1) << c.what << "\n" << result.output;
        const std::string line = c.line;
        // With no line expected, the word "installer:" must not occur at all; otherwise the full
        // sentence has to be present.
        if (line.empty())
            EXPECT_EQ(result.output.find("installer:"), std::string::npos) << c.what << "\n" << result.output;
        else
            EXPECT_NE(result.output.find(line), std::string::npos) << c.what << "\n" << result.output;
        testsupport::remove_tree(box.root);
    }
}

// With the kit beside the program and the game and its module installed in the data
// folder, the program plays from there without being told where.
TEST(Startup, AnInstalledGameIsPlayedFromTheDataFolder) {
    Sandbox box;
    const std::string package = box.root + "/package";
    // No kit is asked for here because lay_out_kit puts its own one into the same place on the
    // next line.
    const std::string program = copy_program(package, false);
    testsupport::lay_out_kit(package + "/kit");
    copy_test_game(package + "/game");
    const fs::path module = fs::path(package) / "gamecode" / fs::path(testsupport::test_module_path()).filename();
    fs::create_directories(module.parent_path());
    fs::copy_file(testsupport::test_module_path(), module);
    // This is the id that the decision line below shows in brackets after the kit's path.
    ASSERT_TRUE(write_text(package + "/gamecode/build_id.txt", "kit-test-1\n"));

    // Neither an option nor a variable names the game or the module, so both must be found inside
    // the package.
    const RunResult result = box.run({"--", "exit=42"}, {}, program);
    EXPECT_EQ(result.exit_code, 42) << result.output;
    const std::string log = read_text(package + "/logs/skarvel.log");
    const size_t decision = log.find("installer: kit " + package + "/kit (kit-test-1), game " + package +
                                     "/game, module " + module.string() + "\n");
    EXPECT_NE(decision, std::string::npos) << log;
    // The search starts at the decision, so the module has to be loaded after the installer has
    // settled on it, not merely be mentioned somewhere in the log.
    EXPECT_NE(testsupport::find_after(log, "game code: " + module.string() + ", ", decision), std::string::npos)
        << log;
    EXPECT_NE(log.find("game dir: " + package + "/game\n"), std::string::npos) << log;
    testsupport::remove_tree(box.root);
}

TEST(Startup, APackageFolderTakesTheLogsAndOnFirstUseTheData) {
    Sandbox box;
    const std::string package = box.root + "/package";
    const std::string program = copy_program(package, true);
    copy_test_game(box.data() + "/game");
    fs::create_directories(box.data() + "/gamecode");
    // The id is the same text that copy_program writes to the kit's BUILD_ID. The folder holds
    // nothing else, and finding this file in the package later shows that gamecode was moved along
    // with the game.
    write_text(box.data() + "/gamecode/build_id.txt", "test-build\n");
    // Both runs get their game code from this variable, so neither depends on a module in the
    // gamecode folder being moved.
    const Env with_module = {{"SKARVEL_GAME_MODULE", testsupport::test_module_path()}};
    const std::string log_path = package + "/logs/skarvel.log";

    // A run that never asks for the data folder moves nothing.
    RunResult result = box.run({"--game-dir", testsupport::test_game_dir(), "--", "exit=5"}, with_module, program);
    EXPECT_EQ(result.exit_code, 5) << result.output;
    EXPECT_NE(read_text(log_path).find("game dir: "), std::string::npos);
    // The log goes to the package from the very first run, even though the data has not been moved
    // yet.
    EXPECT_FALSE(exists(testsupport::sandbox_log(box.home)));
    EXPECT_TRUE(exists(box.data() + "/game/game.EXE"));
    EXPECT_FALSE(exists(package + "/game"));

    // The first run that searches for the game moves it, and its module, into the package.
    result = box.run({"--", "exit=5"}, with_module, program);
    EXPECT_EQ(result.exit_code, 5) << result.output;
    EXPECT_NE(read_text(log_path).find("game dir: " + package + "/game\n"), std::string::npos) << read_text(log_path);
    // The old folders must be gone, which tells a move from a copy.
    EXPECT_FALSE(exists(box.data() + "/game"));
    EXPECT_FALSE(exists(box.data() + "/gamecode"));
    EXPECT_EQ(read_text(package + "/gamecode/build_id.txt"), "test-build\n");

    testsupport::remove_tree(box.root);
}

// The per-user data on another file system than the package folder is copied: the
// player's linked file and folder arrive as bytes; with something in it that cannot be
// copied the move fails and all of it stays where it was.
TEST(Startup, AMoveAcrossFileSystemsCopiesLinksAsTheirTargetsOrKeepsEverything) {
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no second file system at /dev/shm";
    for (bool with_fifo : {false, true}) {
        SCOPED_TRACE(with_fifo ? "with a FIFO" : "links only");
        Sandbox box;
        // The sandbox's own folder name is reused, so the folder on the second file system is as
        // distinct as the sandbox it belongs to.
        const std::string local = "/dev/shm/skarvel-" + fs::path(box.root).filename().string();
        fs::create_directories(local);
        const std::string package = box.root + "/package";
        const std::string program = copy_program(package, true);
        // A rename cannot cross file systems, so its success means that both folders share one and
        // a copy would never be exercised. The comma runs the rename first and then tests ec. The
        // package must exist by now, which is why the program is copied before this probe; after a
        // success the folder lies at package/probe and is removed from there.
        if (fs::rename(local, package + "/probe", ec), !ec) {
            fs::remove_all(package + "/probe", ec);
            GTEST_SKIP() << "/dev/shm is on the same file system as the build folder";
        }
        const std::string user_game = local + "/SkarvelRecomp/game";
        copy_test_game(user_game);
        // The link targets lie outside both the per-user folder and the package, so the move has
        // to read through the links to bring their contents along.
        fs::create_directories(box.root + "/outside/saves");
        ASSERT_TRUE(write_text(box.root + "/outside/saves/slot.sav", "progress"));
        ASSERT_TRUE(write_text(box.root + "/outside/notes.txt", "linked file"));
        fs::create_symlink(box.root + "/outside/notes.txt", user_game + "/notes.txt", ec);
        if (ec) GTEST_SKIP() << "cannot create links here: " << ec.message();
        fs::create_directory_symlink(box.root + "/outside/saves", user_game + "/saves", ec);
        ASSERT_FALSE(ec);
        // The FIFO is the entry that cannot be copied. It is added in the second pass only, next
        // to the same links, so the two passes differ in nothing else.
        if (with_fifo && !testsupport::make_fifo(user_game + "/pipe")) GTEST_SKIP() << "no FIFOs on this host";

        const RunResult result = box.run({"--", "exit=5"},
                                         {{"LOCALAPPDATA", local},
                                          {"SKARVEL_GAME_MODULE", testsupport::test_module_path()}},
                                         program);
        // Both passes expect 5: a failed move does not stop the game, which is then played from
        // its old place.
        EXPECT_EQ(result.exit_code, 5) << result.output;
        const std::string log = read_text(package + "/logs/skarvel.log");
        // After the failed move nothing may be left half done: the package has no game folder, and
        // the links are still links, not the copies of their targets.
        if (with_fifo) {
            EXPECT_NE(log.find("game dir: " + user_game + "\n"), std::string::npos) << log;
            EXPECT_FALSE(exists(package + "/game"));
            EXPECT_TRUE(fs::is_symlink(user_game + "/notes.txt"));
            EXPECT_TRUE(fs::is_symlink(user_game + "/saves"));
            EXPECT_TRUE(exists(user_game + "/pipe"));
            EXPECT_TRUE(exists(user_game + "/game.EXE"));
        } else {
            EXPECT_NE(log.find("game dir: " + package + "/game\n"), std::string::npos) << log;
            EXPECT_FALSE(exists(user_game));
            // Checked apart from the contents, because reading through a link that was merely
            // recreated would give the same bytes.
            EXPECT_FALSE(fs::is_symlink(package + "/game/notes.txt"));
            EXPECT_EQ(read_text(package + "/game/notes.txt"), "linked file");
            EXPECT_FALSE(fs::is_symlink(package + "/game/saves"));
            EXPECT_EQ(read_text(package + "/game/saves/slot.sav"), "progress");
        }
        // Removing the old folder after the copy must delete the links themselves and not follow
        // them, so the targets are checked in both passes.
        EXPECT_EQ(read_text(box.root + "/outside/notes.txt"), "linked file");
        EXPECT_EQ(read_text(box.root + "/outside/saves/slot.sav"), "progress");
        // This folder is not under the sandbox root, so remove_tree below would not reach it.
        fs::remove_all(local, ec);
        testsupport::remove_tree(box.root);
    }
}

// A FIFO where start-up reads a whole file or writes the log would block it for good.
TEST(Startup, StartUpFilesThatAreNoRegularFilesNeverBlockIt) {
    {
        Sandbox box;
        const std::string game = box.root + "/fifo-exe";
        fs::create_directories(game);
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here. A program that did so would sit until kTimeoutMs and fail the check in run().
        if (!testsupport::make_fifo(game + "/game.EXE")) GTEST_SKIP() << "no FIFOs on this host";
        const RunResult result = box.run({"--game-dir", game});
        EXPECT_EQ(result.exit_code, 1) << result.output;
        // Like the folder of that name above, the FIFO passes the search by its presence; the
        // refusal comes at loading, as a fatal error with exit code 1.
        EXPECT_NE(box.log().find("FATAL: cannot open " + game + "/game.EXE\n"), std::string::npos) << box.log();
    }
    {
        Sandbox box;
        const std::string game = box.root + "/fifo-ini";
        copy_test_game(game);
        // A host without FIFOs has already skipped the test in the first block, so a failure here
        // is a real one and is asserted.
        ASSERT_TRUE(testsupport::make_fifo(game + "/skarvel.ini"));
        const RunResult result = box.run({"--game-dir", game, "--", "exit=5"});
        // Unlike game.EXE, the settings file can be done without: the run goes on with the
        // defaults and the game still gives its 5.
        EXPECT_EQ(result.exit_code, 5) << result.output;
        EXPECT_NE(box.log().find("settings: " + game + "/skarvel.ini is not a regular file; using the defaults\n"),
                  std::string::npos) << box.log();
    }
    {
        // The old log cannot be moved aside (a folder holds its place), and the log is a FIFO.
        Sandbox box;
        const std::string logs = box.data() + "/logs";
        // The inner folder keeps skarvel.log.1 from being empty, so a rename cannot replace it and
        // a plain remove cannot clear it away.
        fs::create_directories(logs + "/skarvel.log.1/kept");
        ASSERT_TRUE(testsupport::make_fifo(logs + "/skarvel.log"));
        const RunResult result = box.run({"--game-dir", testsupport::test_game_dir(), "--", "exit=5"});
        EXPECT_EQ(result.exit_code, 5) << result.output;
        // The notice is looked for in the child's output, since with the log's place taken by a
        // FIFO there is no log file that could hold it.
        EXPECT_NE(result.output.find("log: " + logs + "/skarvel.log is not a regular file; logging to standard error only\n"),
                  std::string::npos) << result.output;
    }
}

}  // namespace
