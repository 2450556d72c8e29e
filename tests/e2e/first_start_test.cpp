// The first start as a player meets it: the program beside a stand-in recompiler kit, a
// home without the game, and the installer's own window on the real display, followed
// by the game in the same run. Keys reach the window as a player's would.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#endif

#include "tests/support/snapshot_probe.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace colour = installer::colour;
using testsupport::Env;
using testsupport::exists;
using testsupport::read_text;
using testsupport::RunResult;
using testsupport::Shot;
using testsupport::write_text;

// kRunMs limits a whole run of the program, kWaitMs a single wait for a log line, a snapshot or
// the end of a process.
constexpr int kRunMs = 90000;
constexpr int kWaitMs = 60000;
// Taken from the test module itself, so that the expected module name has the extension of the
// platform the test runs on.
const std::string kSuffix = fs::path(testsupport::test_module_path()).extension().string();
// Compared byte for byte: the store's part has CRLF line ends and the part added after it has LF,
// so the mixture must be kept here.
const std::string kIniAfterInstall =
    "[Settings]\r\nparams=-Pal16\r\n\n; Skarvel defaults\n[Recomp]\nframerate=game\nwidescreen=auto\n";

// A package folder: the program with a stand-in kit beside it (so the package folder is
// the data folder), a home and a start folder of its own, snapshots in "shots" and
// SKARVEL_SETUP naming the good fake store installer.
struct Package {
    // The other paths are built from root in their initialisers, so it must stay the first member.
    std::string root = testsupport::make_temp_dir("first-start");
    std::string home = root + "/home", cwd = root + "/cwd", folder = root + "/package", shots = root + "/shots";
    std::string program;
    Env env;

    explicit Package(const std::string& build_script = "build-good") {
        for (const std::string& dir : {home, cwd, shots}) fs::create_directories(dir);
        program = testsupport::copy_program(folder);
        testsupport::lay_out_kit(folder + "/kit", build_script);
        testsupport::write_kit_script("setup-good", setup());
        env = testsupport::sandbox_env(home);
        // These entries are the defaults for each run of this package; with() puts a test's own
        // entries behind them.
        env.insert(env.end(), {{"SDL_VIDEO_DRIVER", testsupport::kUnset},
                               {"SKARVEL_SNAPSHOT_DIR", shots},
                               {"SKARVEL_SETUP", setup()}});
    }
    ~Package() { testsupport::remove_tree(root); }

    std::string setup() const { return root + "/setup_skarvel_2.1.0.11.exe"; }
    std::string game() const { return folder + "/game"; }
    std::string module() const { return (fs::path(folder) / "gamecode" / ("gamecode" + kSuffix)).string(); }
    std::string log() const { return read_text(folder + "/logs/skarvel.log"); }
    // Numbers are padded to three digits, so the first snapshot is installer_000.bmp.
    std::string shot(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "/installer_%03d.bmp", n);
        return shots + name;
    }
    // Counts upwards from 0 and stops at the first missing number, so the result is also the
    // number the next snapshot will get.
    int shot_count() const {
        int n = 0;
        while (exists(shot(n))) ++n;
        return n;
    }
    // The complete log line, including its line end. That makes the absence of a remark count too:
    // the line for a finished module does not match one that continues with " (to build)".
    std::string decision(bool missing, bool to_build, const std::string& build_id = "kit-test-1") const {
        return "installer: kit " + folder + "/kit (" + build_id + "), game " + game() + (missing ? " (missing)" : "") +
               ", module " + module() + (to_build ? " (to build)" : "") + "\n";
    }

    Env with(const Env& extra) const {
        Env all = env;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    RunResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
        RunResult result = testsupport::run(program, args, with(extra), kRunMs, cwd);
        // A run that hangs is reported here for all callers, which then go on with the result they
        // get.
        EXPECT_FALSE(result.timed_out) << result.output;
        return result;
    }
    // For tests that must act while the program runs. They end it with a key or a signal and then
    // collect its exit code and output with testsupport::finish.
    std::unique_ptr<testsupport::Child> start(const std::vector<std::string>& args, const Env& extra = {}) const {
        return testsupport::start(program, args, with(extra), cwd);
    }
    bool log_has(const std::string& text) const {
        // The file is read again at each try because the program is still writing it. The result
        // is false when the text has not appeared within kWaitMs.
        return testsupport::wait_until([&] { return log().find(text) != std::string::npos; }, kWaitMs);
    }

    // The game and its module as a previous install left them.
    void install_by_hand() const {
        // The build id written at the end equals the default id in decision(), so a package set up
        // this way counts as up to date until a test changes the kit or the game.
        fs::create_directories(fs::path(module()).parent_path());
        fs::copy(testsupport::test_game_dir(), game(), fs::copy_options::recursive);
        fs::copy_file(testsupport::test_module_path(), module());
        EXPECT_TRUE(write_text(folder + "/gamecode/build_id.txt", "kit-test-1\n"));
    }
};

// Each text after the one before it.
void expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
    // ASSERT leaves just this helper and not the calling test, so a missing text ends the search
    // here while the test's later checks still run.
    size_t at = 0;
    for (const std::string& text : texts) {
        at = testsupport::find_after(log, text, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text << "\n" << log;
    }
}

TEST(FirstStart, InstallsTheGameBuildsItsCodeAndPlaysInTheSameRun) {
    Package p;
    // The unusual code 42 comes from the game itself, so seeing it as the program's exit code
    // shows that the game ran in the same run as the installer.
    RunResult result = p.run({"--", "exit=42"});
    ASSERT_EQ(result.exit_code, 42) << result.output;
    // The whole path in order: the decision that both are needed, unpacking, building, loading the
    // new module, entering the game and its end.
    expect_in_order(p.log(), {p.decision(true, true), "innoextract: Extracting \"Skarvel\"", "build: @step translate",
                              "game code: " + p.module() + ", ", "entering the game at 0x",
                              "guest exited with code 42\n"});
    EXPECT_EQ(read_text(p.game() + "/game.EXE"), read_text(testsupport::test_game_dir() + "/game.EXE"));
    EXPECT_EQ(read_text(p.game() + "/data/CONFIG.BPT"), "store configuration\n");
    EXPECT_EQ(read_text(p.game() + "/skarvel.ini"), kIniAfterInstall);
    EXPECT_EQ(read_text(p.module()), read_text(testsupport::test_module_path()));
    EXPECT_EQ(read_text(p.folder + "/gamecode/build_id.txt"), "kit-test-1\n");
    // The temporary folder of the installation must be gone once the game is in place.
    EXPECT_FALSE(exists(p.folder + "/install-tmp"));

    // The progress screen's first frame: the band, the step line and the track with its
    // bar (how far that reaches depends on how far the quick stand-in tools got by then).
    ASSERT_GE(p.shot_count(), 1);
    const Shot shot(p.shot(0));
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(Shot::same(shot.at(400, 5), colour::kYellow)) << Shot::describe(shot.at(400, 5));
    EXPECT_TRUE(shot.band_has(60, 68, colour::kBody)) << "the step line";
    // Samples the track at x = 17, 25 and so on up to 457. Each point may be filled or still
    // empty, because the progress at the first frame depends on timing.
    for (float x = 17; x < 464; x += 8) {
        const installer::Rgb c = shot.at(x, 91);
        EXPECT_TRUE(Shot::same(c, colour::kYellow) || Shot::same(c, colour::kButton)) << x << ": " << Shot::describe(c);
    }
    // Two pixels left of the first sample the background must show, which pins down the track's
    // left edge.
    EXPECT_TRUE(Shot::same(shot.at(15, 91), colour::kBackground));

    // The second start finds everything in place: no installer window.
    const int shots = p.shot_count();
    // The snapshot folder is the same as before, so an installer window would raise the count.
    result = p.run({"--", "exit=42"});
    EXPECT_EQ(result.exit_code, 42) << result.output;
    EXPECT_NE(p.log().find(p.decision(false, false)), std::string::npos) << p.log();
    EXPECT_EQ(p.shot_count(), shots);
}

TEST(FirstStart, ANewKitRebuildsTheCodeOnceAndLeavesTheGameAlone) {
    Package p;
    p.install_by_hand();
    // The kit now carries another id than the build_id.txt from install_by_hand, and this
    // difference alone must cause the rebuild.
    ASSERT_TRUE(write_text(p.folder + "/kit/BUILD_ID", "kit-test-2\n"));
    // Taken before the run, to show afterwards that rebuilding the code changed nothing in the
    // game folder.
    const testsupport::Tree game = testsupport::snapshot(p.game());

    RunResult result = p.run({"--", "exit=42"});
    EXPECT_EQ(result.exit_code, 42) << result.output;
    EXPECT_NE(p.log().find(p.decision(false, true, "kit-test-2")), std::string::npos) << p.log();
    EXPECT_EQ(p.log().find("innoextract: "), std::string::npos) << p.log();
    EXPECT_EQ(read_text(p.folder + "/gamecode/build_id.txt"), "kit-test-2\n");
    EXPECT_EQ(testsupport::snapshot(p.game()), game);
    EXPECT_EQ(p.shot_count(), 1);

    // The new id was stored by the first run, so this start must neither build nor open the
    // installer window, and the count stays at 1.
    result = p.run({"--", "exit=42"});
    EXPECT_EQ(result.exit_code, 42) << result.output;
    EXPECT_NE(p.log().find(p.decision(false, false, "kit-test-2")), std::string::npos) << p.log();
    EXPECT_EQ(p.shot_count(), 1);
}

// Without game.EXE the game is unpacked again over the player's files, which stay; the
// game's own window then works after the installer's (the default scenario's frames).
TEST(FirstStart, AMissingGameExeUnpacksAgainKeepingThePlayersFiles) {
    Package p;
    p.install_by_hand();
    fs::remove(p.game() + "/game.EXE");
    // The folder may not exist in the copied test game, and the file below needs it.
    fs::create_directories(p.game() + "/data");
    // Both texts differ from what a fresh installation writes to these two files, so an
    // overwritten file would be noticed.
    ASSERT_TRUE(write_text(p.game() + "/data/CONFIG.BPT", "the player's configuration\n"));
    ASSERT_TRUE(write_text(p.game() + "/skarvel.ini", "[Recomp]\nvsync=1\n; mine\n"));

    const RunResult result = p.run({});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The module and its build id are still in place, yet a missing game.EXE is expected to bring
    // a new build as well as the unpacking.
    expect_in_order(p.log(), {p.decision(true, true), "innoextract: ", "build: ", "entering the game at 0x"});
    EXPECT_TRUE(exists(p.game() + "/game.EXE"));
    EXPECT_EQ(read_text(p.game() + "/data/CONFIG.BPT"), "the player's configuration\n");
    EXPECT_EQ(read_text(p.game() + "/skarvel.ini"), "[Recomp]\nvsync=1\n; mine\n");
    EXPECT_GE(p.shot_count(), 1);
    // The game's frames go to the same folder as the installer's pictures but under another name,
    // so this file shows that the game's window opened too.
    EXPECT_TRUE(exists(p.shots + "/frame_000000.bmp")) << p.log();
}

#if !defined(_WIN32)
TEST(FirstStart, TheInstallerInDownloadsIsTakenWithReturn) {
    Package p;
    fs::create_directories(p.home + "/config");
    fs::create_directories(p.home + "/Downloads");
    // The download folder is looked up in this file, which is why the run below points
    // XDG_CONFIG_HOME at its folder. The "$HOME" in it is left for the program to replace.
    ASSERT_TRUE(write_text(p.home + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"));
    testsupport::write_kit_script("setup-good", p.home + "/Downloads/setup_skarvel_2.1.0.11.exe");
    const auto child = p.start({"--", "exit=42"},
                               {{"SKARVEL_SETUP", testsupport::kUnset}, {"XDG_CONFIG_HOME", p.home + "/config"}});
    // SKARVEL_SETUP is unset for this run, so the installer has to be found in the download
    // folder. Waiting for the first snapshot makes sure the chooser is on the screen before a key
    // is sent.
    ASSERT_TRUE(testsupport::wait_until([&] { return p.shot_count() >= 1; }, kWaitMs)) << p.log();
    {
        const Shot chooser(p.shot(0));
        ASSERT_TRUE(chooser.ok());
        EXPECT_TRUE(chooser.band_has(106, 114, colour::kFound)) << "the found installer";
        EXPECT_TRUE(Shot::same(chooser.at(82, 224), colour::kYellow)) << "Install, selected";
    }
    EXPECT_TRUE(testsupport::press_until_ended(child.get(), "Return", kWaitMs));
    const RunResult result = testsupport::finish(child.get(), kRunMs);
    EXPECT_EQ(result.exit_code, 42) << result.output;
    expect_in_order(p.log(), {p.decision(true, true), "innoextract: ", "build: ", "guest exited with code 42\n"});
}
#endif

// Leaving while the unpacking tool hangs: the tool is killed and the run ends with 0.
TEST(FirstStart, QuittingWhileAToolRunsKillsIt) {
    const struct {
        const char* how;
        const char* logged;
    } cases[] = {
        {"Escape", "installer: Esc\n"},
#if !defined(_WIN32)
        {"SIGTERM", "installer: quit event\n"},
#endif
    };
    for (const auto& c : cases) {
        Package p;
        // Overwrites the good installer at the path that SKARVEL_SETUP already names, so the
        // environment needs no change.
        ASSERT_TRUE(write_text(p.setup(), "#stand-in-kit script\nhang\n"));
        const auto child = p.start({"--", "exit=42"});
        // The tool logs its process id once it runs. Quitting earlier would test leaving the
        // window and not the killing of a tool.
        ASSERT_TRUE(p.log_has("innoextract: hanging as pid ")) << c.how << "\n" << p.log();
        const std::string log = p.log();
        // 15 is the length of "hanging as pid ", so the number starts right there; stoll stops at
        // the first character that is no digit.
        const int64_t tool = std::stoll(log.substr(log.find("hanging as pid ") + 15));
        // Without this check the later one, that the process is gone, could pass for a wrong
        // process id.
        EXPECT_TRUE(testsupport::process_runs(tool)) << c.how;
#if !defined(_WIN32)
        // On Windows the preprocessor removes the condition together with its else, and the key
        // press below remains as the only way out, matching the shorter table above.
        if (std::string(c.how) == "SIGTERM") kill(static_cast<pid_t>(child->pid), SIGTERM);
        else
#endif
            EXPECT_TRUE(testsupport::press_until_ended(child.get(), "Escape", kWaitMs)) << c.how;
        const RunResult result = testsupport::finish(child.get(), kRunMs);
        EXPECT_EQ(result.exit_code, 0) << c.how << "\n" << result.output;
        expect_in_order(p.log(), {c.logged, "installer: quit by the player\n"});
        // The end of the process may become visible a little after the program has exited, so this
        // waits instead of looking once.
        EXPECT_TRUE(testsupport::wait_until([&] { return !testsupport::process_runs(tool); }, kWaitMs))
            << c.how << ": the tool still runs";
        EXPECT_FALSE(exists(p.game() + "/game.EXE")) << c.how;
    }
}

// A failed build ends on the error screen; leaving it ends the run with 1, not 0.
TEST(FirstStart, AFailedBuildShowsItsLastLinesAndExitsWith1) {
    Package p("build-errors");
    const auto child = p.start({"--", "exit=42"});
    ASSERT_TRUE(p.log_has("installer: Building the game code failed.\n")) << p.log();
    // As snapshots are numbered without gaps, this count is the number of the next one, and
    // shot(before) is the first picture written after it.
    const int before = p.shot_count();
    ASSERT_TRUE(testsupport::wait_until([&] { return p.shot_count() > before; }, kWaitMs))
        << p.log() << testsupport::finish(child.get(), 1).output;
    {
        const Shot error(p.shot(before));
        ASSERT_TRUE(error.ok());
        EXPECT_TRUE(error.band_has(50, 58, colour::kRed)) << "the heading";
        EXPECT_TRUE(error.band_has(66, 74, colour::kBody)) << "the first line";
    }
    EXPECT_TRUE(testsupport::press_until_ended(child.get(), "Escape", kWaitMs));
    const RunResult result = testsupport::finish(child.get(), kRunMs);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    std::string message = "installer: Building the game code failed.";
    for (int i = 5; i <= 10; ++i)
        message += "\nerror " + std::to_string(i) + ": cannot compile functions_" + (i < 10 ? "00" : "0") +
                   std::to_string(i) + ".c";
    // The heading and the six lines must follow one another directly, because they are searched
    // for as one text.
    expect_in_order(p.log(), {message + "\n", "installer: Esc\n", "installer: quit by the player\n"});
    EXPECT_EQ(p.log().find("guest exited"), std::string::npos);
}

TEST(FirstStart, WithoutADataFolderTheErrorScreenCreatesNothing) {
    Package p;
    // Taken before the start, since the point of the test is that an unusable setting adds nothing
    // to the package folder.
    const testsupport::Tree package = testsupport::snapshot(p.folder);
    // An empty SKARVEL_GAME_MODULE names no module either.
    const auto child = p.start({"--", "exit=42"}, {{"SKARVEL_DATA_DIR", ""}, {"SKARVEL_GAME_MODULE", ""}});
    ASSERT_TRUE(testsupport::wait_until([&] { return p.shot_count() >= 1; }, kWaitMs)) << p.log();
    {
        const Shot error(p.shot(0));
        ASSERT_TRUE(error.ok());
        EXPECT_TRUE(error.band_has(50, 58, colour::kRed)) << "the heading";
    }
    EXPECT_TRUE(testsupport::press_until_ended(child.get(), "Escape", kWaitMs));
    const RunResult result = testsupport::finish(child.get(), kRunMs);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    expect_in_order(p.log(), {"installer: There is no data folder for the game files.\n",
                              "installer: quit by the player\n"});
    testsupport::Tree after = testsupport::snapshot(p.folder);
    // The log is still written, so entries whose path begins with "logs" are dropped before
    // comparing. erase returns the next iterator, which keeps the loop valid after a removal.
    for (auto it = after.begin(); it != after.end();) it = it->first.rfind("logs", 0) == 0 ? after.erase(it) : ++it;
    EXPECT_EQ(after, package);
    // Nothing may have been put into the start folder or the home as a substitute for the data
    // folder.
    EXPECT_TRUE(fs::is_empty(p.cwd));
    EXPECT_TRUE(fs::is_empty(p.home));
}

// Runs that end without a key, on SDL's dummy video driver.
TEST(FirstStart, BadSettingsGiveAClearErrorAndLoseNothing) {
    // With an empty folder name the snapshot path would become "/installer_000.bmp" at the root of
    // the file system. Such a file might already be there, so the check below is that its presence
    // has not changed.
    const bool root_shot_before = exists("/installer_000.bmp");
    const struct {
        const char* what;
        Env env;
        int exit_code;
        const char* output;
    } cases[] = {
        {"a render driver that is not there", {{"SDL_RENDER_DRIVER", "no-such-driver"}}, 1,
         "FATAL: cannot open the first-start window: "},
        {"an empty snapshot folder writes no snapshot", {{"SKARVEL_SNAPSHOT_DIR", ""}}, 42, "guest exited with code 42\n"},
    };
    for (const auto& c : cases) {
        Package p;
        // The dummy driver is placed after the package's own entry for the same name, and the
        // case's settings come last.
        Env env = {{"SDL_VIDEO_DRIVER", "dummy"}};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const RunResult result = p.run({"--", "exit=42"}, env);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what << "\n" << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << c.what << "\n" << result.output;
        // Holds for both cases: in the first the window cannot be opened, in the second the
        // snapshots have no folder.
        EXPECT_EQ(p.shot_count(), 0) << c.what;
        EXPECT_TRUE(fs::is_empty(p.cwd)) << c.what;
        EXPECT_EQ(exists("/installer_000.bmp"), root_shot_before) << c.what;
    }
}

}  // namespace
