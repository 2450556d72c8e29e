// The program on the test game's "files" scenario, twice in one game folder: the game
// reads and writes its files whatever their letter case, keeps its INI file and its
// registry from run to run, and finds its module's functions and its resources.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "tests/testgame/gamecode/scenarios.h"

namespace {

// The result holds what the process printed and its exit code, while the log is the file it wrote
// under its own home.
struct GameRun {
    testsupport::RunResult result;
    std::string log;
};

GameRun run_files(const std::string& game_dir, testsupport::Env extra = {}) {
    // Each run gets a new home while the game folder is shared. Whatever the second run still
    // knows must therefore have been kept in the game folder.
    const std::string home = testsupport::make_temp_dir("files-home");
    testsupport::Env env = testsupport::sandbox_env(home);
    env.insert(env.end(), extra.begin(), extra.end());
    // The log starts empty and is filled in after the process has ended, when the file is
    // complete.
    GameRun run{testsupport::run_skarvel({"--game-dir", game_dir, "--", "files"}, env), ""};
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    return run;
}

// game.EXE, Data/test.dat and the game's INI file as a player's folder might hold them.
std::string files_game_folder() {
    // The names on disk mix upper and lower case on purpose: the game asks for DATA\TEST.DAT and
    // has to end up at Data/test.dat.
    const std::string game = testsupport::make_temp_dir("files-game");
    std::filesystem::copy_file(testsupport::test_game_dir() + "/game.EXE", game + "/game.EXE");
    std::filesystem::create_directories(game + "/Data");
    std::filesystem::create_directories(game + "/windows");
    // EXPECT is used because ASSERT can return from void functions only, and this one returns the
    // folder.
    EXPECT_TRUE(testsupport::write_text(game + "/Data/test.dat", tg::kFilesTestData));
    // The file has a comment, blanks around a key and its value, and the same key twice in
    // different case. The test later expects a single "volume=8" to be left of the two.
    EXPECT_TRUE(testsupport::write_text(game + "/windows/game.ini",
                                        "; the game's own settings\r\n\r\n[Sound]\r\n Volume = 7 \r\nvolume=8\r\n"));
    return game;
}

// True if five hexadecimal digits follow the first occurrence of the prefix. With a prefix ending
// in "0xffc" this accepts an address such as 0xffc00010 without fixing its last digits.
bool hex_digits_follow(const std::string& log, const std::string& prefix) {
    const size_t at = log.find(prefix);
    // The length check covers a log that ends too soon and keeps the loop below within the text.
    if (at == std::string::npos || at + prefix.size() + 5 > log.size()) return false;
    for (size_t i = at + prefix.size(); i < at + prefix.size() + 5; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(log[i]))) return false;
    return true;
}

TEST(FilesScenario, TwoRunsKeepTheIniFileAndTheRegistry) {
    const std::string game = files_game_folder();

    const GameRun first = run_files(game);
    ASSERT_FALSE(first.result.timed_out);
    EXPECT_EQ(first.result.exit_code, 0) << first.result.output;
    const std::string& log = first.log;
    EXPECT_NE(log.find("[guest debug] files checks passed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadLibraryA(\"kernel32.dll\") -> 0x10000000\n"), std::string::npos) << log;
    EXPECT_TRUE(hex_digits_follow(log, "GetProcAddress(0x10000000, \"GetVersion\") -> 0xffc")) << log;
    EXPECT_NE(log.find("CreateFileA(\"MISSING.DAT\" -> MISSING.DAT) = FAIL\n"), std::string::npos) << log;
    // The first run starts without a stored registry, so the key must be missing. The second run
    // must not log "not found" at all, which shows that the key was read back.
    EXPECT_NE(log.find("RegOpenKeyExA(HKEY_CURRENT_USER\\SOFTWARE\\TEST) -> not found\n"), std::string::npos) << log;
    // File statistics are off unless SKARVEL_IO_STATS asks for them, as the second run does.
    EXPECT_EQ(log.find("io: "), std::string::npos) << log;

    const GameRun second = run_files(game, {{"SKARVEL_IO_STATS", "2"}});
    EXPECT_EQ(second.result.exit_code, 0) << second.result.output;
    EXPECT_NE(second.log.find("io: open DATA\\TEST.DAT at "), std::string::npos) << second.log;
    EXPECT_NE(second.log.find("io: t="), std::string::npos) << second.log;
    EXPECT_EQ(second.log.find("-> not found"), std::string::npos) << "the key was kept\n" << second.log;

    // The exact text fixes the form in which the file is written back: lower-case names, no blanks
    // around "=", no comment and CRLF line ends. "runs=2" counts both runs, so the second one must
    // have read what the first one wrote.
    EXPECT_EQ(testsupport::read_text(game + "/windows/game.ini"),
              "[sound]\r\nmute=0\r\nvolume=8\r\n[test]\r\nruns=2\r\n");
    EXPECT_EQ(testsupport::read_text(game + "/registry.txt"), "HKEY_CURRENT_USER\\SOFTWARE\\TEST\tLEVEL\t4\t05000000\n");
    // The scenario must leave no save file behind, and the data file it was given must be
    // unchanged.
    EXPECT_FALSE(testsupport::exists(game + "/SAVE.DAT"));
    EXPECT_EQ(testsupport::read_text(game + "/Data/test.dat"), tg::kFilesTestData);
}

}  // namespace
