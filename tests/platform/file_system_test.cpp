// Files and folders: open dispositions and error classes, stat, listing order.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

using plat::Disposition;
using plat::FileError;

// Drives the host's file system on real files in temporary folders and compares return values,
// error classes and what is left on disk. Tests that read a file back after using a handle release
// the handle first, so that they see the finished content. Most state is confined to a test's own
// folder; the exception is the current folder, which belongs to the whole process and is put back
// by the test that changes it.
plat::FileSystem* fs() { return plat::host()->fs; }

TEST(FileSystem, OpenDispositionsAndErrorClasses) {
    struct Case {
        const char* name;
        bool exists_before;
        bool read, write;
        Disposition disposition;
        bool opens;
        FileError error;
        const char* content_after;  // nullptr: the file must not exist afterwards
    };
    // The rows pair each disposition with a present or a missing file. A refused open must leave
    // the disk as it was: "old" stays in an existing file, and a missing one is not created.
    const Case cases[] = {
        {"open existing, missing", false, true, false, Disposition::OpenExisting, false, FileError::Other, nullptr},
        {"open existing", true, true, false, Disposition::OpenExisting, true, FileError::None, "old"},
        {"create new, exists", true, true, true, Disposition::CreateNew, false, FileError::AlreadyExists, "old"},
        {"create new", false, true, true, Disposition::CreateNew, true, FileError::None, ""},
        {"create always, exists", true, false, true, Disposition::CreateAlways, true, FileError::None, ""},
        {"create always", false, true, true, Disposition::CreateAlways, true, FileError::None, ""},
        {"open always, exists", true, true, true, Disposition::OpenAlways, true, FileError::None, "old"},
        {"open always", false, true, true, Disposition::OpenAlways, true, FileError::None, ""},
        {"truncate existing", true, true, true, Disposition::TruncateExisting, true, FileError::None, ""},
        {"truncate existing, missing", false, true, true, Disposition::TruncateExisting, false, FileError::Other,
         nullptr},
        // Truncating needs write access.
        {"truncate existing, read only", true, true, false, Disposition::TruncateExisting, false,
         FileError::Other, "old"},
    };
    const std::string dir = testsupport::make_temp_dir("open");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each row keeps a file left by one row from being found by the next.
        const std::string path = dir + "/file" + std::to_string(index++) + ".txt";
        if (c.exists_before) {
            ASSERT_TRUE(testsupport::write_text(path, "old"));
        }
        // No row expects AccessDenied, so an open that leaves the error unwritten fails the check,
        // even when it succeeds.
        FileError error = FileError::AccessDenied;
        auto file = fs()->open(path, c.read, c.write, c.disposition, &error);
        EXPECT_EQ(file != nullptr, c.opens);
        EXPECT_EQ(error, c.error);
        file.reset();
        if (c.content_after) {
            EXPECT_EQ(testsupport::read_text(path), c.content_after);
        } else {
            EXPECT_FALSE(testsupport::exists(path));
        }
    }
}

TEST(FileSystem, OpeningAFolderIsAccessDenied) {
    const std::string dir = testsupport::make_temp_dir("open-folder");
    // OpenAlways may create a file, but here the path is taken by a folder, so it must fail in the
    // same way as OpenExisting.
    const Disposition dispositions[] = {Disposition::OpenExisting, Disposition::OpenAlways};
    for (Disposition d : dispositions) {
        FileError error = FileError::None;
        EXPECT_EQ(fs()->open(dir, true, false, d, &error), nullptr);
        EXPECT_EQ(error, FileError::AccessDenied);
    }
    // The error pointer is optional, on the failing path too.
    EXPECT_EQ(fs()->open(dir, true, false, Disposition::OpenExisting, nullptr), nullptr);
}

TEST(FileSystem, WritableFileWritesSeeksAndTruncates) {
    const std::string path = testsupport::make_temp_dir("rw") + "/data.bin";
    auto file = fs()->open(path, true, true, Disposition::CreateNew, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->write("0123456789", 10), 10);
    EXPECT_EQ(file->seek(4, plat::Seek::Begin), 4);
    // Cuts at the current position, 4, so "0123" remains and the end is now 4. Two back from there
    // is 2, where the read finds "23".
    EXPECT_TRUE(file->truncate_at_position());
    EXPECT_EQ(file->seek(0, plat::Seek::End), 4);
    EXPECT_EQ(file->seek(-2, plat::Seek::Current), 2);
    char two[2] = {};
    EXPECT_EQ(file->read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "23");
    EXPECT_EQ(file->read(two, 2), 0);
    // A refused seek returns -1, while a read at the end, as just above, returns 0.
    EXPECT_EQ(file->seek(-1, plat::Seek::Begin), -1);
    const plat::FileInfo info = file->info();
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.is_dir);
    EXPECT_EQ(info.size, 4u);
    file.reset();
    EXPECT_EQ(testsupport::read_text(path), "0123");
}

// A read the handle may not make fails as -1, not as a count.
TEST(FileSystem, AWriteOnlyFileRefusesToRead) {
    const std::string path = testsupport::make_temp_dir("write-only") + "/data.bin";
    ASSERT_TRUE(testsupport::write_text(path, "abc"));
    auto file = fs()->open(path, false, true, Disposition::OpenExisting, nullptr);
    ASSERT_NE(file, nullptr);
    char out[3];
    // The file holds three bytes, so a read that was let through would return 3.
    EXPECT_EQ(file->read(out, 3), -1);
}

TEST(FileSystem, StatDescribesFilesFoldersAndMissingPaths) {
    const std::string dir = testsupport::make_temp_dir("stat");
    ASSERT_TRUE(testsupport::write_text(dir + "/five.txt", "12345"));
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));

    const plat::FileInfo file = fs()->stat(dir + "/five.txt");
    EXPECT_TRUE(file.exists);
    EXPECT_FALSE(file.is_dir);
    EXPECT_EQ(file.size, 5u);
    // Both times are in seconds. The file may appear up to 5 seconds newer than the clock or 120
    // seconds older, which allows for coarse or slightly differing clocks.
    EXPECT_LE(file.mtime, now + 5);
    EXPECT_GE(file.mtime + 120, now);

    const plat::FileInfo folder = fs()->stat(dir);
    EXPECT_TRUE(folder.exists);
    EXPECT_TRUE(folder.is_dir);

    // An empty path stands for the current folder.
    const plat::FileInfo current = fs()->stat("");
    EXPECT_TRUE(current.exists);
    EXPECT_TRUE(current.is_dir);

    // The parent folder is missing as well; the result is still a plain "does not exist" with zero
    // size and time, not an error.
    const plat::FileInfo missing = fs()->stat(dir + "/missing/nothing.txt");
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.is_dir);
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.mtime, 0u);
}

TEST(FileSystem, ListDirSortsByUpperCasedName) {
    const std::string dir = testsupport::make_temp_dir("list");
    for (const char* name : {"b", "A", "_x", "a2", "Z.txt"}) ASSERT_TRUE(testsupport::write_text(dir + "/" + name, ""));
    ASSERT_TRUE(fs()->make_dir(dir + "/Dir"));
    // Upper-casing decides where "_" goes: its code 0x5F comes after "Z" (0x5A) but before "a"
    // (0x61), so comparing lower-cased names would put "_x" first. Plain byte order would put
    // "Dir" and "Z.txt" before "a2". The listing keeps the names' own case, includes folders and
    // leaves out "." and "..".
    const std::vector<std::string> expected = {"A", "a2", "b", "Dir", "Z.txt", "_x"};
    EXPECT_EQ(fs()->list_dir(dir), expected);

    EXPECT_TRUE(fs()->list_dir(dir + "/Dir").empty());
    // A missing folder lists as empty, so callers can't tell the two apart from the result.
    EXPECT_TRUE(fs()->list_dir(dir + "/missing").empty());
}

TEST(FileSystem, FolderAndFileOperations) {
    const std::string dir = testsupport::make_temp_dir("ops");
    EXPECT_TRUE(fs()->make_dir(dir + "/sub"));
    // Making a folder that exists counts as success, but missing parents are not created, as the
    // next line shows.
    EXPECT_TRUE(fs()->make_dir(dir + "/sub"));  // already there
    EXPECT_FALSE(fs()->make_dir(dir + "/missing/sub"));

    ASSERT_TRUE(testsupport::write_text(dir + "/from.txt", "new"));
    ASSERT_TRUE(testsupport::write_text(dir + "/to.txt", "old"));
    // Renaming replaces an existing target. Afterwards the source is gone, so the second rename
    // below fails.
    EXPECT_TRUE(fs()->rename(dir + "/from.txt", dir + "/to.txt"));
    EXPECT_EQ(testsupport::read_text(dir + "/to.txt"), "new");
    EXPECT_FALSE(testsupport::exists(dir + "/from.txt"));
    EXPECT_FALSE(fs()->rename(dir + "/from.txt", dir + "/again.txt"));

    EXPECT_TRUE(fs()->remove_file(dir + "/to.txt"));
    EXPECT_FALSE(testsupport::exists(dir + "/to.txt"));
    EXPECT_FALSE(fs()->remove_file(dir + "/to.txt"));
    // Refused because it is a folder, although it is empty.
    EXPECT_FALSE(fs()->remove_file(dir + "/sub"));

    // Remembered because the change below affects every relative path in the process, including
    // those of later tests.
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_TRUE(fs()->set_current_dir(dir + "/sub"));
    // The relative name must land in "sub", which is checked by full path at the end. From here on
    // the checks are EXPECT, not ASSERT, so a failure still reaches the line that restores the
    // folder.
    EXPECT_TRUE(testsupport::write_text("here.txt", "x"));
    EXPECT_FALSE(fs()->set_current_dir(dir + "/missing"));
    std::filesystem::current_path(before);
    EXPECT_TRUE(testsupport::exists(dir + "/sub/here.txt"));
}

}  // namespace
