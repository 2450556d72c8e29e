// The package folder, the data folder and the first-use move of the per-user data into
// the package folder, on scratch folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/plat.h"
#include "runtime/folders_detail.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using rt::folders_detail::choose_data_dir;
using rt::folders_detail::copy_tree;
using rt::folders_detail::find_package_dir;
using testsupport::exists;
using testsupport::make_temp_dir;
using testsupport::snapshot;
using testsupport::Tree;
using testsupport::write_text;

// Runs the package search, the choice of the data folder and the tree copy on scratch folders and
// compares whole trees before and after. A data test usually takes a Folders pair from
// make_folders, fills the per-user side with fill_platform_data, snapshots it, calls
// choose_data_dir and then checks the returned folder and both sides. The rename is passed in as a
// function, so a test can let it work, refuse it to force the copy, or allow it for one folder.
// Snapshots map relative paths to file contents, with a marker for folders, so equality covers
// names, bytes and empty folders.
void make_dirs(const std::string& path) { fs::create_directories(path); }

// A per-user data folder with a game (nested folders, an empty one, a file larger than
// the copy buffer) and a game-code folder.
void fill_platform_data(const std::string& data) {
    make_dirs(data + "/game/save/slot1");
    make_dirs(data + "/game/empty");
    ASSERT_TRUE(write_text(data + "/game/game.EXE", "MZ game"));
    ASSERT_TRUE(write_text(data + "/game/save/slot1/player.sav", "saved progress"));
    std::string big(200000, '\0');
    // Values repeat every 251 bytes (0, 7, 14 and so on, with 36 * 7 = 252 giving 1). No power of
    // two is a multiple of 251, so a power-of-two piece copied twice or to the wrong place changes
    // the content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) % 251);
    ASSERT_TRUE(write_text(data + "/game/big.dat", big));
    make_dirs(data + "/gamecode");
    ASSERT_TRUE(write_text(data + "/gamecode/build_id.txt", "42\n"));
    ASSERT_TRUE(write_text(data + "/gamecode/gamecode.so", "module"));
}

// Fails between two file systems, which the /dev/shm test uses to find out whether it really has
// two.
bool real_rename(const std::string& from, const std::string& to) { return plat::host()->fs->rename(from, to); }
// Fails without touching anything, so choose_data_dir has to copy the trees and remove the source
// itself.
bool refuse_rename(const std::string&, const std::string&) { return false; }

// Root (or an administrator) reads any file whatever its mode.
bool can_make_unreadable(const std::string& file) {
    // Tries it out instead of asking who the user is. On true the file stays without permissions
    // and the caller must give them back; on false they are already restored.
    fs::permissions(file, fs::perms::none);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return true;
    std::fclose(f);
    fs::permissions(file, fs::perms::owner_all);
    return false;
}

struct Folders {
    std::string package, platform;
};

// Both folders lie below one scratch root, so a real rename between them can work. The package
// starts with an empty kit folder, which tests comparing the whole package must erase from its
// snapshot.
Folders make_folders(const std::string& tag) {
    const std::string root = make_temp_dir(tag);
    Folders f{root + "/package", root + "/user/SkarvelRecomp"};
    make_dirs(f.package + "/kit");
    make_dirs(f.platform);
    return f;
}

TEST(PackageDir, NeedsKitBuildIdAndAWritableFolder) {
    const std::string root = make_temp_dir("package");
    make_dirs(root + "/with-file/kit");
    write_text(root + "/with-file/kit/BUILD_ID", "7");
    make_dirs(root + "/with-folder/kit/BUILD_ID");
    make_dirs(root + "/kit-only/kit");
    make_dirs(root + "/nothing");
    // BUILD_ID may be a file or a folder, as just its presence counts. The base is cleaned up
    // textually: with-file/sub/..//./ comes back as with-file though sub does not exist, and
    // without the trailing slash.
    const struct {
        std::string base;
        std::string expected;
    } cases[] = {
        {root + "/with-file/", root + "/with-file"},
        {root + "/with-file", root + "/with-file"},
        {root + "/with-folder/", root + "/with-folder"},
        {root + "/with-file/sub/..//./", root + "/with-file"},
        {root + "/kit-only/", ""},
        {root + "/nothing/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_package_dir(c.base), c.expected) << c.base;
        EXPECT_FALSE(exists(c.expected + "/.write-test")) << "probe left behind in " << c.expected;
    }
}

TEST(PackageDir, ReadOnlyFolderIsNoPackage) {
    const std::string root = make_temp_dir("package-ro");
    make_dirs(root + "/kit");
    write_text(root + "/kit/BUILD_ID", "7");
    // Execute permission stays so that kit/BUILD_ID can still be reached; the missing write
    // permission is then the one reason to refuse the folder.
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
    // Root can write whatever the mode says, and then the test would prove nothing.
    const bool read_only = !write_text(root + "/probe", "x");
    const std::string found = find_package_dir(root + "/");
    fs::permissions(root, fs::perms::owner_all);
    if (!read_only) GTEST_SKIP() << "this user can write into read-only folders";
    EXPECT_EQ(found, "");
}

TEST(DataDir, WithoutMoving) {
    Folders f = make_folders("data-plain");
    fill_platform_data(f.platform);
    const Tree before = snapshot(f.platform);
    EXPECT_EQ(choose_data_dir("", f.platform, real_rename), f.platform);
    EXPECT_EQ(choose_data_dir(f.package, "", real_rename), f.package);
    // A package that already has its game keeps the per-user data where it is.
    make_dirs(f.package + "/game");
    EXPECT_EQ(choose_data_dir(f.package, f.platform, real_rename), f.package);
    EXPECT_EQ(snapshot(f.platform), before);
    EXPECT_FALSE(exists(f.package + "/gamecode"));
}

TEST(DataDir, MovesGameAndGamecodeByRenameOrByCopy) {
    for (bool rename_works : {true, false}) {
        SCOPED_TRACE(rename_works ? "rename" : "copy");
        Folders f = make_folders("data-move");
        fill_platform_data(f.platform);
        const Tree before = snapshot(f.platform);
        EXPECT_EQ(choose_data_dir(f.package, f.platform, rename_works ? real_rename : refuse_rename), f.package);
        Tree moved = snapshot(f.package);
        // The kit folder came from make_folders, not from the move. What remains must equal the
        // old per-user tree, the empty folder included.
        moved.erase("kit");
        EXPECT_EQ(moved, before);
        EXPECT_FALSE(exists(f.platform + "/game"));
        EXPECT_FALSE(exists(f.platform + "/gamecode"));
    }
}

TEST(DataDir, AcrossFileSystemsTheTreesAreCopied) {
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no second file system at /dev/shm";
    Folders f = make_folders("data-xdev");
    const std::string other = "/dev/shm/skarvel-" + fs::path(f.package).parent_path().filename().string();
    fs::remove_all(other, ec);
    make_dirs(other);
    ASSERT_TRUE(write_text(other + "/probe", "x"));
    // A rename that succeeds proves both paths are on one file system, where the copy would never
    // be needed.
    if (real_rename(other + "/probe", f.package + "/probe")) {
        fs::remove_all(other, ec);
        GTEST_SKIP() << "/dev/shm is on the same file system as the build folder";
    }
    fill_platform_data(other);
    fs::remove(other + "/probe");
    const Tree before = snapshot(other);
    EXPECT_EQ(choose_data_dir(f.package, other, real_rename), f.package);
    Tree moved = snapshot(f.package);
    moved.erase("kit");
    EXPECT_EQ(moved, before);
    EXPECT_FALSE(exists(other + "/game"));
    EXPECT_FALSE(exists(other + "/gamecode"));
    fs::remove_all(other, ec);
}

TEST(DataDir, AFailedGameCopyLeavesAllDataInThePerUserFolder) {
    Folders f = make_folders("data-unreadable");
    fill_platform_data(f.platform);
    const std::string locked = f.platform + "/game/save/slot1/player.sav";
    if (!can_make_unreadable(locked)) GTEST_SKIP() << "this user reads files without read permission";
    // Taken while one file is unreadable, so later just the number of entries is compared with it
    // and the file's text is checked on its own.
    const Tree before = snapshot(f.platform);
    const std::string data = choose_data_dir(f.package, f.platform, refuse_rename);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(data, f.platform);
    EXPECT_FALSE(exists(f.package + "/game")) << "partial copy left behind";
    EXPECT_FALSE(exists(f.package + "/gamecode")) << "the module was moved away from its game";
    EXPECT_EQ(snapshot(f.platform).size(), before.size());
    EXPECT_EQ(testsupport::read_text(locked), "saved progress");
}

TEST(DataDir, AMovedGameStaysTheDataFolderWhenGamecodeFails) {
    Folders f = make_folders("data-gamecode-fails");
    fill_platform_data(f.platform);
    // The package's own "gamecode" has a folder where the per-user one has a file, so
    // the merge fails; what was in the package's folder before must survive.
    make_dirs(f.package + "/gamecode/gamecode.so");
    write_text(f.package + "/gamecode/gamecode.so/keep.txt", "mine");
    const Tree package_gamecode = snapshot(f.package + "/gamecode");
    const Tree user_gamecode = snapshot(f.platform + "/gamecode");
    const Tree user_game = snapshot(f.platform + "/game");
    // Lets the game folder go by rename and refuses gamecode, which then has to be merged by
    // copying into the folder the package already has.
    auto rename_game_only = [](const std::string& from, const std::string& to) {
        return fs::path(from).filename() == "game" && real_rename(from, to);
    };
    // The game has already moved, so the data folder must follow it; falling back to the per-user
    // folder would leave the player without a game there.
    EXPECT_EQ(choose_data_dir(f.package, f.platform, rename_game_only), f.package);
    EXPECT_EQ(snapshot(f.package + "/game"), user_game);
    EXPECT_EQ(snapshot(f.package + "/gamecode"), package_gamecode);
    EXPECT_EQ(snapshot(f.platform + "/gamecode"), user_gamecode);
}

TEST(DataDir, WithoutAGameAFailedGamecodeCopyKeepsThePerUserFolder) {
    Folders f = make_folders("data-only-gamecode");
    fill_platform_data(f.platform);
    fs::remove_all(f.platform + "/game");
    // The same clash as above, a folder in place of a file, makes the copy fail. With no game
    // moved, nothing ties the data to the package.
    make_dirs(f.package + "/gamecode/gamecode.so");
    EXPECT_EQ(choose_data_dir(f.package, f.platform, refuse_rename), f.platform);
    EXPECT_TRUE(exists(f.platform + "/gamecode/gamecode.so"));
}

// The player's linked files and folders are part of their data: they arrive as what
// they point to, and removing the source takes the links, never their targets.
TEST(CopyTree, LinksArriveAsWhatTheyPointTo) {
    const std::string root = make_temp_dir("copy-links");
    make_dirs(root + "/outside/saves");
    write_text(root + "/outside/saves/slot.sav", "progress");
    write_text(root + "/outside/file.txt", "linked file");
    Folders f = make_folders("data-links");
    const std::string game = f.platform + "/game";
    make_dirs(game + "/sub");
    write_text(game + "/game.EXE", "MZ");
    std::error_code ec;
    fs::create_directory_symlink(root + "/outside/saves", game + "/linked-dir", ec);
    if (ec) GTEST_SKIP() << "cannot create links here: " << ec.message();
    fs::create_symlink(root + "/outside/file.txt", game + "/sub/linked-file", ec);
    ASSERT_FALSE(ec);
    const Tree outside = snapshot(root + "/outside");

    // The refused rename matters here: a rename would carry the links over as links and never
    // follow them.
    EXPECT_EQ(choose_data_dir(f.package, f.platform, refuse_rename), f.package);
    EXPECT_EQ(snapshot(f.package + "/game"),
              (Tree{{"game.EXE", "MZ"}, {"linked-dir", "<dir>"}, {"linked-dir/slot.sav", "progress"},
                    {"sub", "<dir>"}, {"sub/linked-file", "linked file"}}));
    EXPECT_FALSE(exists(game));
    EXPECT_EQ(snapshot(root + "/outside"), outside);
}

// Whatever cannot be copied fails the move: nothing of the source is removed, nothing of
// the partial copy stays.
TEST(CopyTree, AnEntryThatCannotBeCopiedFailsTheMoveAndKeepsTheSource) {
    const struct {
        const char* what;
        std::function<bool(const std::string& game)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& game) { return testsupport::make_fifo(game + "/pipe"); }},
        {"a dangling link",
         [](const std::string& game) {
             std::error_code ec;
             fs::create_symlink(game + "/gone.txt", game + "/dangling", ec);
             return !ec;
         }},
        {"a link back up the tree",
         [](const std::string& game) {
             std::error_code ec;
             // Following this link would lead to sub/loop/sub/loop without end, so the copy has to
             // notice it and fail.
             fs::create_directory_symlink(game, game + "/sub/loop", ec);
             return !ec;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f = make_folders("data-uncopyable");
        fill_platform_data(f.platform);
        make_dirs(f.platform + "/game/sub");
        if (!c.make(f.platform + "/game")) {
            std::printf("skipped: cannot make %s here\n", c.what);
            continue;
        }
        const Tree before = snapshot(f.platform);
        EXPECT_EQ(choose_data_dir(f.package, f.platform, refuse_rename), f.platform);
        EXPECT_EQ(snapshot(f.platform), before);
        EXPECT_FALSE(exists(f.package + "/game"));
        EXPECT_FALSE(exists(f.package + "/gamecode"));
    }
}

TEST(CopyTree, AFailedCopyRemovesOnlyWhatItCreated) {
    const std::string root = make_temp_dir("copy-fail");
    make_dirs(root + "/source/new-folder/deeper");
    write_text(root + "/source/new-folder/deeper/n.txt", "new");
    write_text(root + "/source/shared.txt", "from the copy");
    // A file cannot replace the folder of the same name in the target, which is what stops the
    // copy.
    write_text(root + "/source/clash", "a file where the target has a folder");
    make_dirs(root + "/target/clash");
    make_dirs(root + "/target/old-folder");
    write_text(root + "/target/old-folder/o.txt", "old");
    write_text(root + "/target/shared.txt", "old shared");
    const Tree source = snapshot(root + "/source");

    EXPECT_FALSE(copy_tree(root + "/source", root + "/target"));
    // Folder entries come in no fixed order, so shared.txt may have been copied before clash
    // stopped the copy or not at all. Both states are accepted by mapping the new text back to the
    // old.
    Tree target = snapshot(root + "/target");
    // A file replaced before the failure holds the complete new copy; nothing else moved.
    if (target["shared.txt"] == "from the copy") target["shared.txt"] = "old shared";
    EXPECT_EQ(target, (Tree{{"clash", "<dir>"}, {"old-folder", "<dir>"}, {"old-folder/o.txt", "old"},
                            {"shared.txt", "old shared"}}));
    EXPECT_EQ(snapshot(root + "/source"), source);

    // A fresh target is removed whole, with the parents the copy made for it. Here the
    // copy fails on a destination path beyond the host's path length limit, which no
    // privilege overcomes.
    fs::remove_all(root + "/source/clash");
    write_text(root + "/source/" + std::string(200, 'n'), "long name");
    // Grows by 201 characters at a time and ends between 3900 and 4100. The 200-letter name and
    // its slash bring the path to at least 4101, past the 4096 of Linux.
    std::string deep = root + "/made";
    while (deep.size() < 3900) deep += "/" + std::string(200, 'd');
    EXPECT_FALSE(copy_tree(root + "/source", deep));
    // The topmost folder the copy had to create, so its absence shows the whole chain was removed.
    EXPECT_FALSE(exists(root + "/made"));
    EXPECT_FALSE(copy_tree(root + "/no-such-folder", root + "/target2"));
    EXPECT_FALSE(exists(root + "/target2"));
}

}  // namespace
