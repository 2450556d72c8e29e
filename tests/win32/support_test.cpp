// The kernel-object handle table and the guest path functions.
#include "win32/support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

struct Probe : w32::Object {
    explicit Probe(int* destroyed) : destroyed(destroyed) {}
    ~Probe() override { ++*destroyed; }
    int* destroyed;
};
struct OtherKind : w32::Object {};

TEST(Handles, AreIssuedInStepsOfFourAndNeverReused) {
    int destroyed = 0;
    EXPECT_EQ(w32::handle_add(std::make_unique<Probe>(&destroyed)), 0x100u);
    EXPECT_EQ(w32::handle_add(std::make_unique<OtherKind>()), 0x104u);
    EXPECT_TRUE(w32::handle_close(0x100));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(w32::handle_get(0x100), nullptr);
    EXPECT_EQ(w32::handle_add(std::make_unique<Probe>(&destroyed)), 0x108u);

    EXPECT_FALSE(w32::handle_close(0x100));  // twice
    for (uint32_t never : {0u, 0xFCu, 0x102u, 0x10Cu, 0xFFFFFFFFu}) {
        EXPECT_FALSE(w32::handle_close(never)) << never;
        EXPECT_EQ(w32::handle_get(never), nullptr) << never;
    }
    EXPECT_NE(w32::handle_get(0x104), nullptr);
    EXPECT_EQ(w32::handle_as<Probe>(0x104), nullptr);  // another kind
    ASSERT_NE(w32::handle_as<Probe>(0x108), nullptr);
    EXPECT_EQ(destroyed, 1);
}

TEST(Handles, ManyOpenAndClosedInAnyOrderKeepTheirObjects) {
    std::vector<uint32_t> handles;
    std::vector<w32::Object*> objects;
    for (int i = 0; i < 1000; ++i) {
        auto object = std::make_unique<OtherKind>();
        objects.push_back(object.get());
        handles.push_back(w32::handle_add(std::move(object)));
    }
    // Close from the front in strides, so closed slots pile up before open ones.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = round; i < handles.size(); i += 3) EXPECT_TRUE(w32::handle_close(handles[i]));
        for (size_t i = 0; i < handles.size(); ++i)
            EXPECT_EQ(w32::handle_get(handles[i]), i % 3 > static_cast<size_t>(round) ? objects[i] : nullptr) << i;
    }
    EXPECT_EQ(w32::handle_add(std::make_unique<OtherKind>()), 0x100u + 4 * 1000);
}

TEST(GuestPaths, FullPathsAgainstTheCurrentDirectory) {
    ASSERT_EQ(w32::guest_cwd, "C:\\SKARVEL");
    const struct {
        const char* path;
        const char* full;
    } cases[] = {
        {"data/x.dat", "C:\\SKARVEL\\data\\x.dat"},
        {"", "C:\\SKARVEL"},
        {"\\WINDOWS\\a.ini", "C:\\WINDOWS\\a.ini"},
        {"..\\..\\x", "C:\\x"},
        {"C:", "C:\\"},
        {"c:/a//b/./c/", "c:\\a\\b\\c"},
        {"C:\\..", "C:\\"},
        {"D:\\Skarvel\\..\\..\\y", "D:\\y"},
        // A drive-relative path names the current directory of its drive.
        {"C:data\\x.dat", "C:\\SKARVEL\\data\\x.dat"},
        {"d:x", "d:\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(w32::guest_full_path(c.path), c.full) << c.path;
    w32::guest_cwd = "C:\\";
    EXPECT_EQ(w32::guest_full_path("a"), "C:\\a");
}

// A game folder to map paths onto, entered as the current directory.
class HostPaths : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("host-path");
        ASSERT_TRUE(testsupport::write_text(dir_ + "/placeholder", ""));
        plat::FileSystem* fs = plat::host()->fs;
        ASSERT_TRUE(fs->make_dir(dir_ + "/Data"));
        ASSERT_TRUE(testsupport::write_text(dir_ + "/Data/track.dat", "t"));
        ASSERT_TRUE(fs->set_current_dir(dir_));
        // Where the file system ignores case, the game's spelling already exists.
        ignores_case_ = fs->stat("DATA").exists;
    }
    // The disk's spelling where the file system tells case apart, else the game's.
    const char* pick(const char* on_disk, const char* as_written) const {
        return ignores_case_ ? as_written : on_disk;
    }

    std::string dir_;
    bool ignores_case_ = false;
};

TEST_F(HostPaths, ComponentsTakeTheLetterCaseOnDisk) {
    const struct {
        const char* guest;
        std::string host;
    } cases[] = {
        {"C:\\SKARVEL", "."},
        {"D:\\skarvel\\", "."},
        {"C:\\SKARVEL\\DATA\\TRACK.DAT", pick("Data/track.dat", "DATA/TRACK.DAT")},
        {"C:\\SKARVEL\\Data\\track.dat", "Data/track.dat"},
        {"C:\\WINDOWS\\GAME.INI", "WINDOWS/GAME.INI"},       // no such folder: as written
        {"data\\NEW.SAV", pick("Data/NEW.SAV", "data/NEW.SAV")},  // a file about to be made
        {"C:\\SKARVELDATA\\X", pick("Data/X", "DATA/X")},    // only the letters of SKARVEL count
    };
    for (const auto& c : cases) EXPECT_EQ(w32::host_path(c.guest), c.host) << c.guest;

    // Relative paths follow the guest current directory, not the host's.
    w32::guest_cwd = w32::guest_full_path("C:\\SKARVEL\\DATA");
    EXPECT_EQ(w32::host_path("x.dat"), pick("Data/x.dat", "DATA/x.dat"));
}

TEST_F(HostPaths, TwoSpellingsOfOneNameTakeTheGamesFirst) {
    plat::FileSystem* fs = plat::host()->fs;
    if (ignores_case_) GTEST_SKIP() << "the file system ignores case";
    ASSERT_TRUE(fs->make_dir(dir_ + "/two"));
    ASSERT_TRUE(fs->make_dir(dir_ + "/Two"));
    EXPECT_EQ(w32::host_path("C:\\SKARVEL\\two"), "two");
    EXPECT_EQ(w32::host_path("C:\\SKARVEL\\Two"), "Two");
    EXPECT_EQ(w32::host_path("C:\\SKARVEL\\TWO"), "Two");  // the listing's first match
}

TEST_F(HostPaths, NoPathLeavesTheGameFolder) {
    const struct {
        const char* guest;
        std::string host;
    } cases[] = {
        {"C:\\SKARVEL..\\x", "x"},          // SKARVEL dropped, ".." left behind
        {"C:\\SKARVEL\\.. \\x", "x"},       // Windows reads ".. " as ".."
        {"C:\\SKARVEL\\...\\x", "x"},
        {"C:\\Z:\\x", "Z_/x"},              // a drive inside the path
        {"C:\\SKARVEL\\DATA\\a:b", pick("Data/a_b", "DATA/a_b")},  // a stream name
    };
    for (const auto& c : cases) EXPECT_EQ(w32::host_path(c.guest), c.host) << c.guest;
}

}  // namespace
