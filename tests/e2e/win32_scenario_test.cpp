// The test game's whole Win32 scenario on the real display with SDL's disk audio driver,
// each run in a fresh copy of the game folder: the files it leaves equal the expected
// ones byte for byte, the log holds its milestones in order, a missing fixture ends the
// run with that check's number, and every import of the test game is called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "tests/support/test_support.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/test_game_layout.h"

namespace {

struct GameRun {
    testsupport::RunResult result;
    std::string log;
};

// game.EXE and the two files of Data, as the scenario expects them.
std::string win32_game_folder(bool with_test_data = true) {
    const std::string game = testsupport::make_temp_dir("win32-game");
    std::filesystem::copy_file(testsupport::test_game_dir() + "/game.EXE", game + "/game.EXE");
    std::filesystem::create_directories(game + "/Data");
    if (with_test_data) {
        EXPECT_TRUE(testsupport::write_text(game + "/Data/test.dat", tg::kWin32TestData));
    }
    EXPECT_TRUE(testsupport::write_text(game + "/Data/notes.txt", "notes\r\n"));
    if (tg::kWin32DevicePhases) {
        for (const char* track : {"02.wav", "03.wav"})
            std::filesystem::copy_file(testsupport::test_game_dir() + "/" + track, game + "/" + track);
    }
    return game;
}

GameRun run_scenario(const std::string& word, const std::string& game, std::vector<std::string> options = {}) {
    const std::string home = testsupport::make_temp_dir("win32-home");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    env.push_back({"SDL_AUDIO_DRIVER", "disk"});
    env.push_back({"SDL_AUDIO_DISK_OUTPUT_FILE", home + "/audio.raw"});
    if (tg::kWin32DevicePhases) {
        env.push_back({"SKARVEL_AUTOKEYS", "200 +SHIFT s -SHIFT k a ESC"});
        env.push_back({"SKARVEL_VIRTUAL_PAD", "1"});
    }
    std::vector<std::string> args = {"--game-dir", game};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--", word});
    GameRun run{testsupport::run_skarvel(args, env, 60000), ""};
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    return run;
}
GameRun run_win32(const std::string& game) { return run_scenario("win32", game); }

std::string expected(const char* name) {
    return testsupport::read_text(std::string(SKARVEL_SOURCE_DIR) + "/tests/e2e/" + name);
}

// The expected result lines: those of the CD and input phases only where they run.
std::string expected_results() {
    const std::string all = expected("win32_results.txt");
    if (tg::kWin32DevicePhases) return all;
    std::string kept;
    for (size_t at = 0, end; at < all.size(); at = end) {
        end = std::min(all.find('\n', at), all.size() - 1) + 1;
        const std::string line = all.substr(at, end - at);
        if (line.rfind("cd: ", 0) != 0 && line.rfind("input: ", 0) != 0) kept += line;
    }
    return kept;
}

TEST(Win32Scenario, TheWholeLayerWorksTogether) {
    const std::string game = win32_game_folder();
    const GameRun run = run_win32(game);
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.output << run.log;

    EXPECT_EQ(testsupport::read_text(game + "/results.txt"), expected_results());
    EXPECT_EQ(testsupport::read_text(game + "/windows/game.ini"), expected("win32_game.ini"));
    EXPECT_EQ(testsupport::read_text(game + "/registry.txt"), expected("win32_registry.txt"));
    EXPECT_FALSE(testsupport::exists(game + "/SAVE.DAT"));

    std::vector<std::string> lines = {
        "host window created for hwnd 00010010\n",
        "[guest debug] win32: process\n",
        "MessageBoxA(\"caption\", \"text\", type 24)\n",
        "DirectPlayCreate -> unavailable\n",
        "DirectPlayEnumerate -> none\n",
        "guest exited with code 0\n",
    };
    if (tg::kWin32DevicePhases) lines.insert(lines.begin() + 2, "CD: virtual disc with 3 tracks (2 audio), ");
    size_t at = 0;
    for (const std::string& line : lines) {
        at = testsupport::find_after(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << run.log;
    }
}

TEST(Win32Scenario, AMissingFixtureEndsTheRunWithItsCheck) {
    const std::string game = win32_game_folder(false);
    const GameRun run = run_win32(game);
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 30) << run.log;  // CreateFileA of DATA\TEST.DAT
    EXPECT_NE(run.log.find("guest exited with code 30\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("FATAL"), std::string::npos) << run.log;
}

// The traced calls of a run: "[return] DLL!Name(" lines.
std::set<std::string> traced_calls(const std::string& log) {
    std::set<std::string> calls;
    size_t at = 0;
    while ((at = log.find("] ", at)) != std::string::npos) {
        at += 2;
        const size_t bang = log.find('!', at), paren = log.find('(', at), end = log.find('\n', at);
        if (bang < paren && paren < end) calls.insert(log.substr(at, paren - at));
    }
    return calls;
}

// Every import of the test game but the deliberately unemulated one is called by the
// win32 scenario. The shims of the game's libraries that neither it nor the other
// scenarios that end by themselves call are listed, here and in win32-coverage.txt of
// the build folder, which the test script prints.
TEST(Win32Scenario, EveryImportIsCalled) {
    const GameRun run = run_scenario("win32", win32_game_folder(), {"--trace"});
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.log.substr(0, 4000);
    std::set<std::string> called = traced_calls(run.log);
    for (const testgame::Import& import : testgame::kImports) {
        if (std::string(import.name) == "UnemulatedTestImport") continue;
        const uint32_t ordinal = testgame::import_ordinal(import.name);
        const std::string name = std::string(import.dll) + "!" +
                                 (ordinal ? "ord" + std::to_string(ordinal) : std::string(import.name));
        EXPECT_TRUE(called.count(name)) << name << " is imported but the win32 scenario never calls it";
    }

    for (const char* word : {"process", "window", "seh"}) {
        const GameRun other = run_scenario(word, win32_game_folder(), {"--trace"});
        EXPECT_FALSE(other.result.timed_out) << word;
        called.merge(traced_calls(other.log));
    }
    const std::string libraries[] = {"KERNEL32", "USER32", "GDI32",    "WINMM", "ADVAPI32",
                                     "COMCTL32", "COMDLG32", "WINSPOOL", "DPLAYX"};
    std::string uncalled;
    for (const std::string& shim : rt::registered_shims()) {
        for (const std::string& dll : libraries) {
            const std::string prefix = "imp_" + dll + "_";
            if (shim.rfind(prefix, 0) == 0 && !called.count(dll + "!" + shim.substr(prefix.size())))
                uncalled += dll + "!" + shim.substr(prefix.size()) + "\n";
        }
    }
    std::printf("shims no scenario calls:\n%s", uncalled.c_str());
    EXPECT_TRUE(testsupport::write_text(std::string(SKARVEL_BUILD_DIR) + "/win32-coverage.txt",
                                        "shims no scenario calls:\n" + uncalled));
}

}  // namespace
