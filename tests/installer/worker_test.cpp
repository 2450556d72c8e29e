// The install worker with the stand-in kit: a whole install, each failure's text, a
// reinstall over the player's files, and the tools' exact argument vectors.
#include "installer/worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::exists;
using testsupport::read_text;
using testsupport::write_text;

const std::string kSuffix = plat::host()->modules->suffix();

class Worker : public testing::Test {
protected:
    // Describes a full job, unpacking and building, inside a fresh temporary folder.
    // EachFailureGivesItsText also calls this by hand to start each case anew, so it must set
    // every job field that a case may change.
    void SetUp() override {
        root_ = testsupport::make_temp_dir("worker");
        job_.kit_folder = root_ + "/kit";
        job_.data_folder = root_ + "/data";
        job_.game_folder = job_.data_folder + "/game";
        job_.installer_path = root_ + "/setup_skarvel.exe";
        job_.build_id = testsupport::kKitBuildId;
        job_.unpack = job_.build = true;
        testsupport::lay_out_kit(job_.kit_folder);
        testsupport::write_kit_script("setup-good", job_.installer_path);
    }
    void TearDown() override { testsupport::remove_tree(root_); }

    // Runs the worker; the error text it ends with.
    std::string work() {
        // The status is local to one run, so the step and text are copied to members for the tests
        // to read. A failed run must set done as well.
        installer::Status status;
        installer::work(job_, &status);
        EXPECT_TRUE(status.done);
        last_step_ = status.step;
        last_status_ = status.status_text;
        return status.error_text;
    }
    std::string game(const std::string& rel) const { return job_.game_folder + "/" + rel; }
    std::string module() const { return job_.data_folder + "/gamecode/gamecode" + kSuffix; }
    std::string build_id() const { return job_.data_folder + "/gamecode/build_id.txt"; }

    std::string root_;
    installer::Job job_;
    int last_step_ = 0;
    std::string last_status_;
};

// The leading newline leaves an empty line between the store's own settings and this block, which
// the first install appends to them.
const std::string kDefaultsBlock = "\n; Skarvel defaults\n[Recomp]\nframerate=game\nwidescreen=auto\n";

TEST_F(Worker, AGoodInstallLeavesTheGameTheSettingsAndTheModule) {
    ASSERT_EQ(work(), "");
    // Comparing with the test game's own file shows that the bytes came through unpacking and
    // copying unchanged.
    EXPECT_EQ(read_text(game("game.EXE")), read_text(testsupport::test_game_dir() + "/game.EXE"));
    EXPECT_EQ(fs::file_size(game("Data/track01.dat")), 70000u);
    EXPECT_EQ(read_text(game("data/CONFIG.BPT")), "store configuration\n");
    EXPECT_EQ(read_text(game("data/bestscor.dat")), "store best scores\n");
    EXPECT_EQ(read_text(game("skarvel.ini")), "[Settings]\r\nparams=-Pal16\r\n" + kDefaultsBlock);
    EXPECT_EQ(read_text(module()), read_text(testsupport::test_module_path()));
    EXPECT_EQ(read_text(build_id()), "kit-test-1\n");
    // The unpacking scratch and the build's intermediate folders must be gone after a success.
    EXPECT_FALSE(exists(job_.data_folder + "/install-tmp"));
    EXPECT_FALSE(exists(job_.data_folder + "/gamecode-build/gen"));
    EXPECT_FALSE(exists(job_.data_folder + "/gamecode-build/obj"));
    EXPECT_EQ(last_status_, "Linking");
    EXPECT_EQ(last_step_, 3);

    // A build alone (an update) leaves the game files and the settings as they are.
    write_text(game("skarvel.ini"), "[Recomp]\nvsync=0\n");
    // With unpacking off the job has fewer steps, so the last one is 2 instead of 3. The new build
    // id shows that the build really ran again.
    job_.unpack = false;
    job_.build_id = "kit-test-2";
    ASSERT_EQ(work(), "");
    EXPECT_EQ(read_text(game("skarvel.ini")), "[Recomp]\nvsync=0\n");
    EXPECT_EQ(read_text(build_id()), "kit-test-2\n");
    EXPECT_EQ(last_step_, 2);
}

TEST_F(Worker, EachFailureGivesItsText) {
    // Each case gets a new root folder, so the kit's path is not known when the table is built.
    // This marker stands for it until the loop fills in the real path.
    const std::string kit = "<kit>";
    const struct {
        const char* what;
        std::function<void(installer::Job&)> arrange;
        std::string error;  // the whole text, or its start when it ends in "..."
        bool module_kept;   // the old module and its build_id.txt survive
    } cases[] = {
        {"the unpacker fails",
         [](installer::Job& j) { testsupport::write_kit_script("setup-fails", j.installer_path); },
         "Could not unpack the installer (Error: the setup data is damaged (checksum mismatch)).", true},
        {"not a store installer", [](installer::Job& j) { write_text(j.installer_path, "MZ\x90\x00 a real exe"); },
         "Could not unpack the installer (not a supported installer).", true},
        {"no game.EXE inside",
         [](installer::Job& j) { testsupport::write_kit_script("setup-no-exe", j.installer_path); },
         "This is not the Orvane Skarvel installer (no game.EXE inside).", true},
        {"no unpacker", [](installer::Job& j) { fs::remove(j.kit_folder + "/innoextract.exe"); },
         "Could not unpack the installer (cannot start " + kit + "/innoextract.exe: ...", true},
        {"a game file cannot be copied",
         [](installer::Job& j) {
             // The unpacked tree needs a folder called Data, and a plain file of that name blocks
             // it.
             fs::create_directories(j.game_folder);
             write_text(j.game_folder + "/Data", "a file where the game has a folder");
         },
         "Could not copy Data: ...", true},
        {"a build with errors",
         [](installer::Job& j) { testsupport::write_kit_script("build-errors", j.kit_folder + "/recompiler/build_gamecode.py"); },
         "Building the game code failed.\nerror 5: cannot compile functions_005.c\nerror 6: cannot compile "
         "functions_006.c\nerror 7: cannot compile functions_007.c\nerror 8: cannot compile functions_008.c\n"
         "error 9: cannot compile functions_009.c\nerror 10: cannot compile functions_010.c",
         true},
        {"a build without a module",
         [](installer::Job& j) {
             testsupport::write_kit_script("build-no-module", j.kit_folder + "/recompiler/build_gamecode.py");
         },
         "Building the game code failed.\nlinked nothing", true},
        {"no recompiler", [](installer::Job& j) { fs::remove(j.kit_folder + "/python/python.exe"); },
         "Building the game code failed.\ncannot start " + kit + "/python/python.exe: ...", true},
        {"the module cannot be put in place",
         [&](installer::Job& j) {
             // A folder that is not empty now holds the module's name, so no file can be moved or
             // copied over it. The path is worked out when the lambda runs, after SetUp has chosen
             // the case's root.
             fs::remove(module());
             fs::create_directories(module() + "/in-the-way");
             (void)j;
         },
         "Could not install the game code: ...", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp overwrites root_, so the previous folder has to go first or nothing would remember
        // to delete it. The first pass removes the one that gtest's own SetUp call made.
        testsupport::remove_tree(root_);
        SetUp();
        // A module from an earlier install.
        fs::create_directories(job_.data_folder + "/gamecode");
        // The old module and its id go in before arrange, because the last case replaces that
        // module with a folder.
        write_text(module(), "old module");
        write_text(build_id(), "kit-test-0\n");
        c.arrange(job_);
        const std::string error = work();
        std::string expected = c.error;
        if (const size_t at = expected.find("<kit>"); at != std::string::npos) expected.replace(at, 5, job_.kit_folder);
        // A trailing "..." marks an error that goes on with a reason from the system, whose words
        // differ between platforms. Then the start must match and some text must follow it; other
        // errors must match in full.
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
            const std::string start = expected.substr(0, expected.size() - 3);
            EXPECT_EQ(error.rfind(start, 0), 0u) << error;
            EXPECT_GT(error.size(), start.size()) << "no reason given";
        } else {
            EXPECT_EQ(error, expected);
        }
        if (c.module_kept) {
            EXPECT_EQ(read_text(module()), "old module");
            EXPECT_EQ(read_text(build_id()), "kit-test-0\n");
        } else {
            // With the module not in place, an id left behind would name a build that is not
            // there.
            EXPECT_FALSE(exists(build_id())) << "an identity without its module";
        }
    }
}

TEST_F(Worker, WithoutADataFolderNothingIsTouched) {
    const fs::path start = fs::current_path();
    // Relative paths resolve against the working folder, so anything created by mistake lands in
    // root_, where the checks below can see it.
    fs::current_path(root_);
    job_.data_folder = "";
    job_.game_folder = "game";
    EXPECT_EQ(work(), "There is no data folder for the game files.");
    // The working folder is put back before TearDown deletes root_, which some systems refuse
    // while it is in use. The check above is an EXPECT, so a failure still reaches this line.
    fs::current_path(start);
    // Joining an empty folder with install-tmp can give a relative path or one at the file-system
    // root, depending on how it is joined, so both places are checked.
    EXPECT_FALSE(exists(root_ + "/install-tmp"));
    EXPECT_FALSE(exists(root_ + "/game"));
    EXPECT_FALSE(exists("/install-tmp"));
}

TEST_F(Worker, AReinstallKeepsThePlayersFilesAndNeverWritesThroughLinks) {
    ASSERT_EQ(work(), "");
    write_text(game("data/CONFIG.BPT"), "my configuration");
    write_text(game("data/bestscor.dat"), "my scores");
    // The section name is in lower case here, and the file must still come through without a
    // second defaults block.
    write_text(game("skarvel.ini"), "[recomp]\nvsync=0\n");
    // Game data is not the player's to keep: this file must return to its 70000 bytes, and the
    // deleted game.EXE must come back.
    write_text(game("Data/track01.dat"), "changed by the player");
    fs::remove(game("game.EXE"));
    // The store's tree holds a link out of it; the game folder a link to a file outside.
    write_text(root_ + "/outside.txt", "outside");
    std::error_code ec;
    // A link cannot be created over an existing name, so the installed file goes first. Where
    // links are not permitted, ec is set and the link checks are skipped.
    fs::remove(game("Data/LIST01.BPT"));
    fs::create_symlink(root_ + "/outside.txt", game("Data/LIST01.BPT"), ec);
    const bool links = !ec;
    if (links) {
        // The extra script line makes the unpacked tree contain a link to the outside file.
        write_text(job_.installer_path, read_text(job_.installer_path) + "link app/Data/secret.txt " + root_ +
                                            "/outside.txt\n");
    }
    ASSERT_EQ(work(), "");
    EXPECT_EQ(read_text(game("data/CONFIG.BPT")), "my configuration");
    EXPECT_EQ(read_text(game("data/bestscor.dat")), "my scores");
    EXPECT_EQ(read_text(game("skarvel.ini")), "[recomp]\nvsync=0\n");
    EXPECT_EQ(fs::file_size(game("Data/track01.dat")), 70000u);
    EXPECT_TRUE(exists(game("game.EXE")));
    // The skip comes after the checks that need no links, so those still count on every platform.
    if (!links) GTEST_SKIP() << "no links here";
    // The link from the store's tree is left out. The one in the game folder is replaced by a real
    // file, and the file it pointed to keeps its text; writing through it would have changed
    // "outside".
    EXPECT_FALSE(exists(game("Data/secret.txt")));
    EXPECT_FALSE(fs::is_symlink(game("Data/LIST01.BPT")));
    EXPECT_EQ(read_text(game("Data/LIST01.BPT")), "track list\n");
    EXPECT_EQ(read_text(root_ + "/outside.txt"), "outside");
}

// One run as the stand-in kit records it: its role, then each argument escaped on a line.
std::string record(const std::string& role, const std::vector<std::string>& args) {
    std::string text = "role " + role + "\n";
    for (const std::string& arg : args) {
        text += "arg ";
        // Backslashes are doubled as in the kit's log, so a\b is expected as a\\b.
        for (char c : arg) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += "\n";
    }
    return text;
}

// Paths that a shell would split, expand or take as options reach the tools unchanged.
TEST_F(Worker, TheToolsGetExactlyTheirArgumentVectors) {
    std::string odd = " blank; $(x) 'single'";
    std::error_code ec;
    // Creating a folder with quotes in its name tests whether the file system accepts them; if
    // not, the paths go without double quotes.
    if (fs::create_directory(root_ + "/\"probe\"", ec)) odd += " \"double\"";  // not on Windows
    const std::string kit = root_ + "/kit" + odd;
    testsupport::lay_out_kit(kit);
    job_.kit_folder = kit;
    job_.installer_path = root_ + "/setup" + odd + ".exe";
    testsupport::write_kit_script("setup-good", job_.installer_path);
    const fs::path start = fs::current_path();
    // The data folder is relative and starts with a dash, so a tool could take it for an option.
    // It resolves against root_, which must therefore be the working folder during the run.
    fs::current_path(root_);
    job_.data_folder = "-data" + odd;
    job_.game_folder = job_.data_folder + "/game";
    const std::string log = root_ + "/kit-log.txt";
    testsupport::set_env("STAND_IN_KIT_LOG", log.c_str());
    const std::string error = work();
    // The variable and the working folder are restored before the error is asserted, since a
    // failed ASSERT leaves the test at once.
    testsupport::unset_env("STAND_IN_KIT_LOG");
    fs::current_path(start);
    ASSERT_EQ(error, "");
    const std::string scratch = (fs::path(job_.data_folder) / "install-tmp").string();
    const std::string out = (fs::path(job_.data_folder) / "gamecode-build").string();
    // The whole log is compared, so an extra run, another order or one changed argument fails.
    // Python's -I shuts out the user's environment variables and packages, and -B stops it writing
    // bytecode files into the kit.
    const std::string expected =
        record("innoextract", {kit + "/innoextract.exe", "--orvane", "--silent", "-d", scratch, job_.installer_path}) +
        record("python", {kit + "/python/python.exe", "-I", "-B", kit + "/recompiler/build_gamecode.py", "--exe",
                          job_.game_folder + "/game.EXE", "--out", out, "--zig", kit + "/zig/zig.exe", "--progress",
                          "--host-lib", kit + "/libskarvel.dll.a"});
    EXPECT_EQ(read_text(log), expected);
    EXPECT_TRUE(exists(root_ + "/" + job_.data_folder + "/game/game.EXE"));
}

}  // namespace
