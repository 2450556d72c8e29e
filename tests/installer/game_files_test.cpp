// The game-file copy (real folders and regular files only, the player's files kept,
// game.EXE last) and the completion of "skarvel.ini" with the kit's defaults.
#include "installer/game_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::exists;
using testsupport::read_text;
using testsupport::snapshot;
using testsupport::Tree;
using testsupport::write_text;

// Creates the parent folders first, so a test can name a nested path with no set-up of its own. A
// failed write ends only this helper: the ASSERT returns from put, and the calling test runs on
// with the failure recorded.
void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(write_text(path, text)) << path;
}

// Reports failure as false instead of throwing, so a test can skip on a host that refuses links.
// The target must exist beforehand, because is_directory looks at it to choose the kind of link,
// and Windows keeps folder links and file links apart.
bool link_to(const std::string& target, const std::string& link) {
    std::error_code ec;
    if (fs::is_directory(target)) fs::create_directory_symlink(target, link, ec);
    else fs::create_symlink(target, link, ec);
    return !ec;
}

// Each test gets its own scratch root, with "app" as the unpacked source and "game" as the
// destination. SetUp creates neither of them: put makes them on demand, so a test that puts
// nothing under game() also checks that the copy creates the destination itself.
class GameFiles : public testing::Test {
protected:
    void SetUp() override { root_ = testsupport::make_temp_dir("game-files"); }
    void TearDown() override { testsupport::remove_tree(root_); }
    std::string app() const { return root_ + "/app"; }
    std::string game() const { return root_ + "/game"; }
    bool copy(std::string* error) { return installer::copy_game_files(app(), game(), error); }

    std::string root_;
};

TEST_F(GameFiles, AReinstallKeepsThePlayersFilesInAnyCaseAndOverwritesTheRest) {
    put(app() + "/game.EXE", "new exe");
    put(app() + "/Data/CONFIG.BPT", "store configuration");
    // "data" beside "Data" is a second folder on a case-sensitive host and the same folder
    // elsewhere. The file names under the two differ, so no put overwrites another and the
    // expectations hold on both kinds of host.
    put(app() + "/data/bestscor.dat", "store scores");
    put(app() + "/skarvel.ini", "store settings");
    put(app() + "/Data/track.dat", "new track");
    put(app() + "/Data/empty/.keep", "");
    put(game() + "/game.EXE", "old exe");
    put(game() + "/Data/CONFIG.BPT", "my configuration");
    put(game() + "/data/bestscor.dat", "my scores");
    put(game() + "/skarvel.ini", "my settings");
    // This file also exists on both sides but is not one of the player's, so the store's "new
    // track" has to replace it.
    put(game() + "/Data/track.dat", "changed track");
    std::string error;
    ASSERT_TRUE(copy(&error)) << error;
    EXPECT_EQ(read_text(game() + "/Data/CONFIG.BPT"), "my configuration");
    EXPECT_EQ(read_text(game() + "/data/bestscor.dat"), "my scores");
    EXPECT_EQ(read_text(game() + "/skarvel.ini"), "my settings");
    EXPECT_EQ(read_text(game() + "/Data/track.dat"), "new track");
    EXPECT_EQ(read_text(game() + "/game.EXE"), "new exe");
    // The folder exists only in the source, so the copy has to create it, and a file of zero bytes
    // has to arrive too.
    EXPECT_TRUE(exists(game() + "/Data/empty/.keep"));

    // Where the player has none, the store's copies are taken.
    fs::remove_all(game());
    ASSERT_TRUE(copy(&error)) << error;
    // Comparing whole trees catches a missing, extra or changed file anywhere, which checks on
    // single paths would not.
    EXPECT_EQ(snapshot(game()), snapshot(app()));
}

// Links in the unpacked tree would copy files from outside it; links in the game folder
// would have the copy write outside it.
TEST_F(GameFiles, LinksAreNeitherCopiedNorWrittenThrough) {
    put(root_ + "/outside/secret.txt", "private");
    put(root_ + "/outside/dir/inner.txt", "private too");
    put(app() + "/game.EXE", "exe");
    put(app() + "/Data/track.dat", "track");
    // Only the first link may skip the test. Once it has been made, the host is known to allow
    // links, so the later ones are asserted.
    if (!link_to(root_ + "/outside/secret.txt", app() + "/Data/linked.txt")) GTEST_SKIP() << "no links here";
    ASSERT_TRUE(link_to(root_ + "/outside/dir", app() + "/linked-dir"));
    ASSERT_TRUE(link_to(root_ + "/outside/secret.txt", app() + "/game.EXE.bak"));
    put(game() + "/Data/.keep", "");
    // The destination of a real source file is itself a link. Opening it for writing would put
    // "track" into secret.txt, so the copy has to replace the link with a regular file.
    ASSERT_TRUE(link_to(root_ + "/outside/secret.txt", game() + "/Data/track.dat"));
    const Tree outside = snapshot(root_ + "/outside");

    testing::internal::CaptureStderr();
    std::string error;
    // Links in the source do not fail the copy: they are left out, each is named on standard
    // error, and the result is still true.
    ASSERT_TRUE(copy(&error)) << error;
    const std::string log = testing::internal::GetCapturedStderr();
    // "Data/.keep" exists only in the game folder and is still expected, so the copy does not
    // delete files that the source lacks.
    EXPECT_EQ(snapshot(game()),
              (Tree{{"Data", "<dir>"}, {"Data/.keep", ""}, {"Data/track.dat", "track"}, {"game.EXE", "exe"}}));
    EXPECT_EQ(snapshot(root_ + "/outside"), outside);
    for (const char* rel : {"Data/linked.txt", "linked-dir", "game.EXE.bak"}) {
        // make_preferred gives the path the host's own separators, as the log has them:
        // "Data/linked.txt" is expected with a backslash on Windows.
        EXPECT_NE(log.find(std::string("installer: ") + fs::path(rel).make_preferred().string() +
                           " is not a regular file or folder; not copied\n"),
                  std::string::npos)
            << log;
    }

    // A linked folder in the game folder is not written into.
    fs::remove_all(game());
    // This file is here to create the game folder, since link_to does not make parent folders.
    put(game() + "/.keep", "");
    ASSERT_TRUE(link_to(root_ + "/outside/dir", game() + "/Data"));
    // A linked folder ends the copy with an error, unlike the linked file above, which is
    // replaced.
    EXPECT_FALSE(copy(&error));
    // rfind with position 0 tests only the start of the text. What follows the prefix is the
    // host's own wording and differs between systems.
    EXPECT_EQ(error.rfind("Could not copy Data: ", 0), 0u) << error;
    EXPECT_EQ(snapshot(root_ + "/outside"), outside);
}

TEST_F(GameFiles, ACopyCutOffLeavesNoGameExeAndSaysWhatFailed) {
    put(app() + "/game.EXE", "exe");
    put(app() + "/Data/track.dat", "track");
    put(app() + "/zzz/last.dat", "last");
    // A file in the game folder where the copy needs a folder.
    put(game() + "/zzz", "in the way");
    std::string error;
    EXPECT_FALSE(copy(&error));
    EXPECT_EQ(error.rfind("Could not copy zzz: ", 0), 0u) << error;
    // The prefix alone is not enough: a reason has to follow it.
    EXPECT_GT(error.size(), std::string("Could not copy zzz: ").size());
    EXPECT_FALSE(exists(game() + "/game.EXE"));
}

// A folder the walk cannot enter (its path is longer than the host allows) ends the copy
// with an error, never as if the copy were complete.
TEST_F(GameFiles, AWalkErrorFailsTheCopy) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows refuses such paths before any walk could meet one";
#endif
    put(app() + "/game.EXE", "exe");
    // The working folder belongs to the whole process, so it is put back before the skip below can
    // leave the test and before TearDown removes the tree.
    const fs::path start = fs::current_path();
    std::error_code ec;
    fs::current_path(app(), ec);
    bool made = !ec;
    // 24 names of 200 characters, each with a separator, make 4824 characters, more than the 4096
    // Linux takes in one path. Stepping into each folder keeps every single call short, where
    // creating the full path at once would be refused.
    for (int i = 0; i < 24 && made; ++i) {
        const std::string name(200, static_cast<char>('a' + i));
        made = fs::create_directory(name, ec) || fs::is_directory(name, ec);
        if (made) fs::current_path(name, ec);
        // current_path returns nothing, so ec is the only sign that the step into the new folder
        // failed.
        made = made && !ec;
    }
    fs::current_path(start);
    if (!made) GTEST_SKIP() << "cannot make deep folders here";
    std::string error;
    EXPECT_FALSE(copy(&error));
    // The first folder's name is 200 times "a", so the failing relative path begins with that
    // letter.
    EXPECT_EQ(error.rfind("Could not copy a", 0), 0u) << error;
    EXPECT_FALSE(exists(game() + "/game.EXE"));
}

TEST_F(GameFiles, TheDefaultsAreAddedOnceToAFileWithoutTheSection) {
    // The blank line at the end is deliberate: block, the text expected in the file, ends after
    // "framerate=game" with a single line feed.
    const std::string defaults_text = "[Recomp]\nframerate=game\n \r\n";
    const std::string block = "\n[Recomp]\nframerate=game\n";
    // The same block is appended whether or not the file ends in a line end. Its leading line feed
    // gives an empty line in the first case and ends "params=-Pal16" in the second. The last two
    // cases show that "[Recomp]" in exactly these capitals counts even inside a comment, while
    // other capitals count only as a real section line.
    const struct {
        const char* what;
        std::string before;
        std::string after;  // "" = unchanged
    } cases[] = {
        {"no section", "[Settings]\r\nparams=-Pal16\r\n", "[Settings]\r\nparams=-Pal16\r\n" + block},
        {"no final line end", "[Settings]\nparams=-Pal16", "[Settings]\nparams=-Pal16" + block},
        {"an empty file", "", block},
        {"the section", "[Settings]\n[Recomp]\nvsync=0\n", ""},
        {"the section in other capitals", "[recomp]\nvsync=0\n", ""},
        {"the section behind a byte-order mark, with blanks", "\xEF\xBB\xBF[ ReComp ] note\nvsync=0\n", ""},
        {"the word only in a comment", "; add [Recomp] later\n", ""},
        {"the word in other capitals only in a comment", "; add [recomp] later\n",
         "; add [recomp] later\n" + block},
    };
    const std::string ini = root_ + "/skarvel.ini";
    const std::string defaults = root_ + "/default_settings.ini";
    put(defaults, defaults_text);
    for (const auto& c : cases) {
        put(ini, c.before);
        installer::complete_ini(ini, defaults);
        EXPECT_EQ(read_text(ini), c.after.empty() ? c.before : c.after) << c.what;
        // The first call left a "[Recomp]" section behind, so the second has to find it and change
        // nothing.
        installer::complete_ini(ini, defaults);
        EXPECT_EQ(read_text(ini), c.after.empty() ? c.before : c.after) << c.what << ": added twice";
    }

    // Without either file nothing is written.
    fs::remove(ini);
    installer::complete_ini(ini, defaults);
    EXPECT_FALSE(exists(ini));
    put(ini, "x=1\n");
    installer::complete_ini(ini, root_ + "/no-defaults.ini");
    EXPECT_EQ(read_text(ini), "x=1\n");

    // A failed write keeps the old file.
    fs::create_directory(ini + ".new");
    installer::complete_ini(ini, defaults);
    EXPECT_EQ(read_text(ini), "x=1\n");
}

}  // namespace
