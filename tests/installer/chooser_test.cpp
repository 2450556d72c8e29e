// The chooser: the Downloads search, the names it takes, and (on Linux, with a fake
// zenity as the system's file dialog) what it does with the dialog's answers.
#include "installer/chooser.h"

#include "installer/text_and_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/installer/screen_rig.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

// The search for the store's installer, the test for .exe names and the chooser's dialog handling
// are checked on scratch folders. For the dialog, a shell script stands in for zenity: it logs its
// arguments, waits for a release file and prints the answer a test has put in the environment.
// Tests push a key, run passes until the dialog closes, and then look at the result, the message
// and the number of logged calls. The environment has to be set before the key is handled, because
// the script inherits it when it starts.
TEST(Chooser, TheDownloadsFolderIsSearchedForTheStoreInstaller) {
    const std::string root = testsupport::make_temp_dir("downloads");
    const struct {
        const char* what;
        std::vector<std::string> files;
        const char* found;  // a file name, or "" for none
    } cases[] = {
        {"the exact name wins", {"setup_skarvel_2.2.exe", "setup_skarvel_2.1.0.11.exe"}, "setup_skarvel_2.1.0.11.exe"},
        {"a name with the prefix", {"notes.txt", "setup_skarvel_2.2.exe"}, "setup_skarvel_2.2.exe"},
        {"the prefix in other capitals is not taken", {"SETUP_SKARVEL_3.exe"}, ""},
        {"nor another ending", {"setup_skarvel_2.2.EXE", "setup_skarvel.zip"}, ""},
        {"an empty folder", {}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder, so files from an earlier case cannot be found.
        const std::string folder = root + "/d" + std::to_string(n++);
        fs::create_directories(folder);
        for (const std::string& file : c.files) ASSERT_TRUE(write_text(folder + "/" + file, "x"));
        // The expected path is built with the installer's own path helpers, so separators and
        // encoding agree with what the search returns.
        const std::string expected = *c.found ? installer::S(installer::P(folder) / c.found) : "";
        EXPECT_EQ(installer::find_setup(folder), expected) << c.what;
    }
    // An empty folder name and a folder that does not exist both mean nothing found, not an error.
    EXPECT_EQ(installer::find_setup(""), "");
    EXPECT_EQ(installer::find_setup(root + "/missing"), "");
    testsupport::remove_tree(root);
}

// Only the spellings .exe and .EXE count, they must end the name, and something must stand before
// them. The bytes C3 BC are one UTF-8 letter, so names beyond ASCII pass.
TEST(Chooser, OnlyExeNamesAreTaken) {
    const struct {
        const char* name;
        bool taken;
    } cases[] = {
        {"x.EXE", true}, {"x.exe", true}, {"x.Exe", false}, {"x.eXE", false}, {".exe", false},
        {"setup.exe.txt", false}, {"\xC3\xBC.exe", true}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(installer::is_exe_name(c.name), c.taken) << c.name;
}

#if !defined(_WIN32)

// A zenity that answers from FAKE_ZENITY_ANSWER (nothing: cancelled) once the file
// FAKE_ZENITY_RELEASE exists, and notes each call's arguments in FAKE_ZENITY_LOG.
class ChooserDialog : public screenrig::ScreenRig {
protected:
    void SetUp() override {
        root_ = testsupport::make_temp_dir("zenity");
        fs::create_directories(root_ + "/bin");
        const std::string zenity = root_ + "/bin/zenity";
        // The --version probe exits before the log line, so it does not count as a call. The log
        // is written before the wait, which lets a test see that a dialog is open while it is
        // still unanswered. An empty answer exits with 1, as a cancelled dialog does.
        ASSERT_TRUE(write_text(zenity,
                               "#!/bin/sh\n"
                               "if [ \"$1\" = --version ]; then exit 0; fi\n"
                               "printf 'call: %s\\n' \"$*\" >> \"$FAKE_ZENITY_LOG\"\n"
                               "while [ ! -e \"$FAKE_ZENITY_RELEASE\" ]; do sleep 0.02; done\n"
                               "if [ -z \"$FAKE_ZENITY_ANSWER\" ]; then exit 1; fi\n"
                               "printf '%s\\n' \"$FAKE_ZENITY_ANSWER\"\n"));
        // Without the execute permission the script could not be started from PATH.
        fs::permissions(zenity, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The script's folder goes in front, so it is found before a real zenity, and the rest of
        // PATH stays because the script needs sleep.
        testsupport::set_env("PATH", (root_ + "/bin:" + (path ? path : "/usr/bin:/bin")).c_str());
        testsupport::set_env("SDL_FILE_DIALOG_DRIVER", "zenity");
        testsupport::set_env("FAKE_ZENITY_LOG", (root_ + "/calls").c_str());
        // At once by default: the call has made its log by then.
        testsupport::set_env("FAKE_ZENITY_RELEASE", (root_ + "/calls").c_str());
        // The base class is set up last, so anything it starts already sees these variables.
        ScreenRig::SetUp();
    }
    void TearDown() override {
        // The folder goes last, since the script and its log lie in it.
        ScreenRig::TearDown();
        testsupport::remove_tree(root_);
    }

    // Passes of the chooser until it ends or its dialog has closed; the chosen installer.
    std::optional<std::string> until_answered(installer::Chooser* chooser) {
        // The deadline turns a dialog that never answers into a test failure instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The result is looked at before dialog_open, because the pass that takes the answer
            // may also mark the dialog as closed.
            if (std::optional<std::string> chosen = chooser->pass(screen_)) return chosen;
            if (!chooser->dialog_open) return std::nullopt;
        }
        ADD_FAILURE() << "the dialog never answered";
        return std::nullopt;
    }
    int calls() const {
        const std::string log = read_text(root_ + "/calls");
        int count = 0;
        // Each call adds one "call: " line, so the marks are counted. Searching on from one past
        // the last hit keeps the loop moving.
        for (size_t at = log.find("call: "); at != std::string::npos; at = log.find("call: ", at + 1)) ++count;
        return count;
    }

    std::string root_;
};

TEST_F(ChooserDialog, TakesExeFilesRefusesOthersAndACancelOnlyCloses) {
    const std::string exe = root_ + "/x.EXE";
    const struct {
        const char* what;
        std::string answer;
        bool taken;
        const char* message;
    } cases[] = {
        {"x.EXE", exe, true, ""},
        {"x.Exe", root_ + "/x.Exe", false, "That is not an .exe file."},
        {".exe", root_ + "/.exe", false, "That is not an .exe file."},
        {"a cancel", "", false, ""},
    };
    // The log is not emptied between cases, so the expected number grows by one with each dialog.
    int expected_calls = 0;
    for (const auto& c : cases) {
        testsupport::set_env("FAKE_ZENITY_ANSWER", c.answer.c_str());
        installer::Chooser chooser;
        chooser.downloads = root_;
        push_key(SDLK_O);
        // The first pass only handles the key and opens the dialog; the answer arrives in a later
        // pass.
        ASSERT_FALSE(chooser.pass(screen_).has_value()) << c.what;
        ASSERT_TRUE(chooser.dialog_open) << c.what;
        const std::optional<std::string> chosen = until_answered(&chooser);
        EXPECT_EQ(chosen.has_value(), c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(*chosen, c.answer);
        }
        // A refused name leaves a message, while a cancel leaves none.
        EXPECT_EQ(chooser.message, c.message) << c.what;
        EXPECT_EQ(calls(), ++expected_calls) << c.what;
    }
    // The dialog starts in the Downloads folder.
    EXPECT_NE(read_text(root_ + "/calls").find("--filename " + root_), std::string::npos) << read_text(root_ + "/calls");
}

TEST_F(ChooserDialog, NoSecondDialogWhileOneIsOpen) {
    const std::string release = root_ + "/release";
    // The release file does not exist yet, so the script stays waiting and the dialog stays open.
    testsupport::set_env("FAKE_ZENITY_RELEASE", release.c_str());
    testsupport::set_env("FAKE_ZENITY_ANSWER", "");
    installer::Chooser chooser;
    chooser.found = "/downloads/setup_skarvel_2.1.0.11.exe";
    chooser.selected = 1;  // "Choose another..."
    push_key(SDLK_RETURN);
    ASSERT_FALSE(chooser.pass(screen_).has_value());
    ASSERT_TRUE(chooser.dialog_open);
    // The script is a separate process, so its log line can appear some time after dialog_open is
    // set.
    ASSERT_TRUE(testsupport::wait_until([&] { return calls() == 1; }, 20000));
    // Either key would open a dialog if none were open; here both must be ignored.
    for (SDL_Keycode again : {SDLK_O, SDLK_RETURN}) {
        push_key(again);
        ASSERT_FALSE(chooser.pass(screen_).has_value());
    }
    // Creating the file lets the script go on, and its empty answer counts as a cancel.
    ASSERT_TRUE(write_text(release, ""));
    EXPECT_FALSE(until_answered(&chooser).has_value());
    EXPECT_EQ(calls(), 1);
}

// The installer in the Downloads folder that the user's folder settings name, taken
// with Return.
TEST_F(ChooserDialog, FindsTheInstallerInTheUsersDownloadsFolder) {
    // A home folder of its own keeps the user's real folders out of the search.
    const std::string home = root_ + "/home";
    fs::create_directories(home + "/config");
    fs::create_directories(home + "/Fetched");
    ASSERT_TRUE(write_text(home + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
    ASSERT_TRUE(write_text(home + "/Fetched/setup_skarvel_2.1.0.11.exe", "x"));
    testsupport::set_env("HOME", home.c_str());
    testsupport::set_env("XDG_CONFIG_HOME", (home + "/config").c_str());
    // The key is queued beforehand because choose_setup returns only with its result. Return takes
    // the found installer, so no dialog is opened.
    push_key(SDLK_RETURN);
    EXPECT_EQ(installer::choose_setup(screen_), home + "/Fetched/setup_skarvel_2.1.0.11.exe");
    EXPECT_EQ(calls(), 0);
}

#endif

}  // namespace
