// The program on the synthetic test game: start-up into the game's code, the ends of
// a run, and the images and modules the loader must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/test_support.h"
#include "tests/testgame/gamecode/scenarios.h"

namespace {

using testsupport::find_after;
using testsupport::run_skarvel;
using testsupport::sandbox_env;
using testsupport::test_game_dir;

// Runs the program on the test game and judges each run by its exit code and by the text of its
// log. run_game takes a home directory from make_temp_dir and reads the log there once the program
// has ended, so the tests work on finished text. Where the order of lines matters, find_after
// searches on from the position of the line before; elsewhere a plain find will do. The words
// after "--" are the scenario for the game code.
struct GameRun {
    testsupport::RunResult result;
    std::string log;
};

GameRun run_game(const std::vector<std::string>& args, testsupport::Env extra = {},
             const std::string& game_dir = test_game_dir()) {
    const std::string home = testsupport::make_temp_dir("guest");
    testsupport::Env env = sandbox_env(home);
    env.insert(env.end(), extra.begin(), extra.end());
    // The game folder goes in front because args can begin with "--": {"--", "exit=42"} gives
    // --game-dir, the folder, --, exit=42.
    std::vector<std::string> argv = {"--game-dir", game_dir};
    argv.insert(argv.end(), args.begin(), args.end());
    // The log is left empty here because it can be read only after run_skarvel, called in this
    // initialiser, has returned.
    GameRun run{run_skarvel(argv, env), ""};
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    return run;
}

TEST(GuestMachine, ExitCodeFromTheEntryPointAndTheStartUpLinesInOrder) {
    GameRun run = run_game({"--", "exit=42"});
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 42) << run.result.output;
    size_t at = find_after(run.log, "game code: ", 0);
    at = find_after(run.log, "loaded ", at);
    at = find_after(run.log, "entering the game at 0x00401000\n", at);
    // Only this last position is checked, so the chain depends on a line missed earlier still
    // leaving npos at the end.
    at = find_after(run.log, "guest exited with code 42\n", at);
    EXPECT_NE(at, std::string::npos) << run.log;
}

// In this table a guest memory fault ends the program with 2 and the other fatal errors with 1,
// while a run that reaches its end passes on the game's own code. The nullread text stops after
// the address, so whatever follows it in the log is not compared.
TEST(GuestMachine, ScenariosEndAsTheyShould) {
    const struct {
        const char* scenario;
        int exit_code;
        const char* line;
    } cases[] = {
        {"exitprocess=7", 7, "guest exited with code 7\n"},
        {"import", 1, "FATAL: unimplemented import KERNEL32!UnemulatedTestImport (called from 0x00401030)\n"},
        {"unknown", 1, "FATAL: indirect call/jump to unknown guest address 0x12345678\n"},
        {"nullread", 2, "FATAL: guest memory fault at guest address 0x00000010"},
        {"patch", 0, "guest exited with code 0\n"},
        {"teb", 0, "guest exited with code 0\n"},
        // A handler unwinds and resumes the raising function, which returns 42.
        {"seh", 42, "guest exited with code 42\n"},
        // The inner handler declines, then sees the unwind: 42 + 1.
        {"seh-chain", 43, "guest exited with code 43\n"},
        {"seh-unhandled", 1, "FATAL: unhandled guest exception 0xe0000002 raised at 0x00401610\n"},
    };
    for (const auto& c : cases) {
        GameRun run = run_game({"--", c.scenario});
        EXPECT_EQ(run.result.exit_code, c.exit_code) << c.scenario << "\n" << run.result.output;
        EXPECT_NE(run.log.find(c.line), std::string::npos) << c.scenario << "\n" << run.log;
    }
}

TEST(GuestMachine, TheCRuntimeStartUpCallsGetWindowsAnswers) {
    GameRun run = run_game({"--", "process"});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
    size_t at = find_after(run.log, "[guest debug] process checks passed\n", 0);
    EXPECT_NE(find_after(run.log, "guest exited with code 0\n", at), std::string::npos) << run.log;
    // Allocations are logged on request: this plain run must show no such line, the run with
    // SKARVEL_MEM_STATS below must show the expected one.
    EXPECT_EQ(run.log.find("VirtualAlloc("), std::string::npos) << run.log;

    // With an eight-digit address the text takes 52 bytes, newline and terminator included, so 80
    // hold it uncut.
    char virtual_alloc[80];
    std::snprintf(virtual_alloc, sizeof virtual_alloc, "VirtualAlloc(0x0, 0x10000, 0x3000) from 0x%x\n",
                  tg::kProcessVirtualAllocReturn);
    GameRun with_stats = run_game({"--", "process"}, {{"SKARVEL_MEM_STATS", "1"}});
    EXPECT_EQ(with_stats.result.exit_code, 0) << with_stats.result.output;
    EXPECT_NE(with_stats.log.find(virtual_alloc), std::string::npos) << with_stats.log;
}

TEST(GuestMachine, WithoutArgumentsTheGameGetsTheSettingsParameterLine) {
    // A game folder whose settings give the game the scenario "exit=5".
    const std::string game = testsupport::make_temp_dir("params-game");
    std::filesystem::copy_file(test_game_dir() + "/game.EXE", game + "/game.EXE");
    // The value itself contains an equals sign: the key ends at the first one, and exit=5 must
    // reach the game whole, ahead of the switches in the log line below.
    ASSERT_TRUE(testsupport::write_text(game + "/skarvel.ini", "[Settings]\nparams=exit=5\n"));
    GameRun run = run_game({}, {}, game);
    EXPECT_EQ(run.result.exit_code, 5) << run.result.output;
    EXPECT_NE(run.log.find("args: exit=5 -FrameRateMax0 -D3D -ZBuffer -Alpha\n"), std::string::npos) << run.log;
}

TEST(GuestMachine, RefusesBrokenImages) {
    const struct {
        const char* variant;
        const char* message;
    } cases[] = {
        {"wrong-stamp", "is not the Orvane game.EXE this build was generated from"},
        {"wrong-size", "is not the Orvane game.EXE this build was generated from"},
        {"wrong-base", "FATAL: unexpected image base 0x10000000"},
        {"big-headers", "FATAL: unexpected PE header size 0x2000"},
        {"bad-lfanew", "is not a PE file"},
        {"no-signature", "is not a PE file"},
        {"short", "is not a PE file"},
        {"section-outside", "cannot read section"},
        {"section-table-outside-header", "is not a PE file"},
    };
    for (const auto& c : cases) {
        const std::string dir = test_game_dir() + "/broken/" + c.variant;
        // An accepted image would run exit=0 and end with 0, so the 1 expected below tells a
        // refusal from a normal run.
        GameRun run = run_game({"--", "exit=0"}, {}, dir);
        EXPECT_EQ(run.result.exit_code, 1) << c.variant << "\n" << run.result.output;
        EXPECT_NE(run.log.find(c.message), std::string::npos) << c.variant << "\n" << run.log;
    }
}

TEST(GuestMachine, RefusesModulesThatAreNotGameCode) {
    const struct {
        std::string module;
        std::string message;
    } cases[] = {
        {SKARVEL_WRONG_VERSION_MODULE, "is game-code module version 2, this program needs 1: rebuild it"},
        {SKARVEL_NO_DESCRIPTOR_MODULE, "is not a Skarvel game-code module (no recomp_module)"},
        {testsupport::build_dir() + "/no-such-module", "FATAL: cannot load the game code "},
    };
    for (const auto& c : cases) {
        // The variable names the module to load for this run; as with the images, exit=0 keeps a
        // loaded module from passing for a refused one.
        GameRun run = run_game({"--", "exit=0"}, {{"SKARVEL_GAME_MODULE", c.module}});
        EXPECT_EQ(run.result.exit_code, 1) << c.module << "\n" << run.result.output;
        EXPECT_NE(run.log.find(c.message), std::string::npos) << c.module << "\n" << run.log;
    }
}

}  // namespace
