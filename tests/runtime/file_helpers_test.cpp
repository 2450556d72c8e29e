// Whole-file reads and writes, and the replace-by-rename of files the player keeps.
#include "runtime/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Exercises the whole-file reads, writes and replacement in rt on real files in a scratch folder.
// The fixture makes the folder before a test and removes the tree after it, so tests share no
// files, and path() names files below it. The round trip also checks the written file through
// testsupport::read_text, so a reader and a writer with the same mistake cannot hide it from each
// other. Output variables start with old values, which shows whether a call replaced them or left
// them alone.
class FileHelpers : public testing::Test {
protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("file-helpers"); }
    void TearDown() override { testsupport::remove_tree(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(FileHelpers, ReadLinesSplitsAtLineFeedsOnly) {
    // The NUL case passes explicit lengths (4 and 3) because a std::string built from a bare
    // literal would stop at the NUL after the a.
    const struct {
        const char* what;
        std::string text;
        Lines lines;
    } cases[] = {
        {"CR LF ends", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"empty file", "", {}},
        {"no final line feed", "a\nlast", {"a", "last"}},
        {"two line feeds in a row", "a\n\nb\n", {"a", "", "b"}},
        {"a lone line feed", "\n", {""}},
        {"a lone CR stays", "x\ry\n\r", {"x\ry", "\r"}},
        {"NUL bytes kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::write_text(path("lines.txt"), c.text));
        // A successful read must drop this entry rather than append to it; the empty file then
        // yields no lines at all.
        Lines lines = {"stale"};
        EXPECT_TRUE(rt::read_lines(path("lines.txt"), lines)) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(FileHelpers, MissingFilesLeaveTheOutputUntouched) {
    Lines lines = {"kept"};
    EXPECT_FALSE(rt::read_lines(path("missing.txt"), lines));
    EXPECT_EQ(lines, Lines{"kept"});
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(rt::read_file(path("missing.txt"), bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

// A FIFO would block a whole-file read and a device never end it: only regular files
// (and links to them) are read.
TEST_F(FileHelpers, OnlyRegularFilesAreReadWhole) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(testsupport::write_text(path("plain.txt"), "text\n"));
    fs::create_directory(path("folder"));
    std::error_code ec;
    fs::create_symlink(path("plain.txt"), path("to-plain"), ec);
    // Saved now because the next link call reuses ec. Where the host refuses links, those rows are
    // skipped instead of failing.
    const bool links = !ec;
    if (links) fs::create_symlink("/dev/zero", path("to-zero"), ec);
    const bool fifo = testsupport::make_fifo(path("pipe"));
    const struct {
        const char* name;
        bool available;
        rt::FileKind kind;
    } cases[] = {
        {"plain.txt", true, rt::FileKind::Regular},
        {"missing.txt", true, rt::FileKind::Missing},
        {"folder", true, rt::FileKind::Other},
        {"to-plain", links, rt::FileKind::Regular},
        {"to-zero", links && testsupport::exists("/dev/zero"), rt::FileKind::Other},
        {"pipe", fifo, rt::FileKind::Other},
    };
    for (const auto& c : cases) {
        if (!c.available) continue;
        EXPECT_EQ(rt::file_kind(path(c.name)), c.kind) << c.name;
        Lines lines = {"kept"};
        EXPECT_EQ(rt::read_lines(path(c.name), lines), c.kind == rt::FileKind::Regular) << c.name;
        EXPECT_EQ(lines, c.kind == rt::FileKind::Regular ? Lines{"text"} : Lines{"kept"}) << c.name;
    }
}

TEST_F(FileHelpers, AReadBeyondItsLimitFailsAndLeavesTheOutputUntouched) {
    const std::string text(40000, 'x');
    ASSERT_TRUE(testsupport::write_text(path("big.txt"), text));
    std::vector<uint8_t> bytes = {7};
    // The limit is inclusive: 40000 bytes pass with a limit of 40000 and fail with 39999.
    EXPECT_TRUE(rt::read_file(path("big.txt"), bytes, text.size()));
    EXPECT_EQ(bytes.size(), text.size());
    bytes = {7};
    EXPECT_FALSE(rt::read_file(path("big.txt"), bytes, text.size() - 1));
    EXPECT_EQ(bytes, std::vector<uint8_t>{7});
}

TEST_F(FileHelpers, WholeFilesRoundTripWithoutTranslation) {
    // Several 16 KB pieces and a partial one, with line ends and NULs in them.
    std::string text;
    // Cycles through six bytes that a text-mode stream or a C string could change or stop at: CR,
    // LF, NUL, 0x1A and 0xFF after a plain letter. The 40000 bytes make two full 16384-byte pieces
    // and one of 7232.
    for (int i = 0; i < 40000; ++i) text.push_back(static_cast<char>("a\r\n\0\x1A\xFF"[i % 6]));
    // One byte either side of a piece boundary, exactly one and two pieces, and the empty file.
    const size_t sizes[] = {0, 1, 16383, 16384, 16385, 32768, text.size()};
    for (size_t size : sizes) {
        const std::string part = text.substr(0, size);
        ASSERT_TRUE(rt::write_file(path("data.bin"), part)) << size;
        EXPECT_EQ(testsupport::read_text(path("data.bin")), part) << size;
        // Five old bytes, so the reads of 0 and 1 bytes must also shrink the vector.
        std::vector<uint8_t> bytes(5, 0xEE);
        ASSERT_TRUE(rt::read_file(path("data.bin"), bytes)) << size;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), part) << size;
    }
    EXPECT_TRUE(std::filesystem::exists(path("data.bin")));
}

TEST_F(FileHelpers, WriteFileReportsFailures) {
    EXPECT_FALSE(rt::write_file(path("no-such-folder/file.txt"), "x"));
    EXPECT_FALSE(rt::write_file(dir_, "x"));  // a folder
    // The data only fails to reach the device when the stream is flushed at close.
    if (!testsupport::exists("/dev/full")) GTEST_SKIP() << "no full device on this host";
    EXPECT_FALSE(rt::write_file("/dev/full", "lost"));
}

TEST_F(FileHelpers, ReplaceFileSwapsInTheWholeNewText) {
    ASSERT_TRUE(testsupport::write_text(path("keep.txt"), "old"));
    EXPECT_TRUE(rt::replace_file(path("keep.txt"), "new\r\n"));
    EXPECT_EQ(testsupport::read_text(path("keep.txt")), "new\r\n");
    // The new text goes through a file named with .new added, and a successful replace leaves none
    // behind.
    EXPECT_FALSE(testsupport::exists(path("keep.txt.new")));
    // The target need not exist beforehand, and empty text still creates a file.
    EXPECT_TRUE(rt::replace_file(path("fresh.txt"), ""));
    EXPECT_TRUE(testsupport::exists(path("fresh.txt")));
}

TEST_F(FileHelpers, AFailedReplaceLeavesTheOldFileAsItWas) {
    // The new file cannot be written: it is a folder.
    ASSERT_TRUE(testsupport::write_text(path("keep.txt"), "old"));
    std::filesystem::create_directory(path("keep.txt.new"));
    EXPECT_FALSE(rt::replace_file(path("keep.txt"), "new"));
    EXPECT_EQ(testsupport::read_text(path("keep.txt")), "old");
    // Cleaning up after the failure must not take away something the call did not create.
    EXPECT_TRUE(std::filesystem::is_directory(path("keep.txt.new")));

    // The folder does not exist.
    EXPECT_FALSE(rt::replace_file(path("gone/keep.txt"), "new"));
    EXPECT_FALSE(testsupport::exists(path("gone")));

    // The new file is written but cannot be renamed over a folder: it is removed.
    std::filesystem::create_directory(path("target"));
    // A file inside makes the folder non-empty, so it cannot be swapped out as an empty folder
    // might be.
    ASSERT_TRUE(testsupport::write_text(path("target/inside.txt"), "x"));
    EXPECT_FALSE(rt::replace_file(path("target"), "new"));
    EXPECT_TRUE(std::filesystem::is_directory(path("target")));
    EXPECT_FALSE(testsupport::exists(path("target.new")));
}

}  // namespace
