// Read-only files: small reads served from one 32 KB block, large ones straight through.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

// Writes files whose bytes follow a formula, opens them through the host's file system and checks
// counts, positions and contents, so that a byte served from the wrong offset shows. Four tests
// use the handle the host returns for reading only. The last builds plat::BufferedReadFile itself
// over a wrapper that counts the reads passed down to the file beneath. Positions carry over from
// one call to the next, so the order of seeks and reads within a test matters.
constexpr uint32_t kFileSize = 100000;

// The offset / 251 term keeps the pattern from repeating every 256 bytes, and so from block to
// block: offset 0 gives 0, offset 256 gives 1 and offset 32768 gives 130. A read served from the
// wrong block therefore fails the comparison.
uint8_t pattern_byte(uint64_t offset) { return static_cast<uint8_t>((offset * 7 + offset / 251) & 0xFF); }

std::string write_pattern_file(const std::string& dir, uint32_t size) {
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(pattern_byte(i));
    const std::string path = dir + "/pattern.bin";
    EXPECT_TRUE(testsupport::write_text(path, bytes));
    return path;
}

std::unique_ptr<plat::File> open_for_reading(const std::string& path) {
    // Starts as an error, so the check below proves that a successful open writes None.
    plat::FileError error = plat::FileError::Other;
    auto file = plat::host()->fs->open(path, true, false, plat::Disposition::OpenExisting, &error);
    EXPECT_EQ(error, plat::FileError::None);
    return file;
}

// Counts the reads that reach the real file beneath the buffer.
class CountingFile final : public plat::File {
public:
    explicit CountingFile(std::unique_ptr<plat::File> real, int* reads) : real_(std::move(real)), reads_(reads) {}
    int64_t read(void* dst, uint32_t bytes) override {
        // Counted before forwarding, so a read that fails or returns 0 counts too.
        ++*reads_;
        return real_->read(dst, bytes);
    }
    int64_t write(const void* src, uint32_t bytes) override { return real_->write(src, bytes); }
    int64_t seek(int64_t offset, plat::Seek origin) override { return real_->seek(offset, origin); }
    bool truncate_at_position() override { return real_->truncate_at_position(); }
    plat::FileInfo info() override { return real_->info(); }

private:
    std::unique_ptr<plat::File> real_;
    // Borrowed from the test, which must keep the counter alive as long as this object.
    int* reads_;
};

std::unique_ptr<plat::File> open_unbuffered(const std::string& path) {
    // Opening for write as well gives the plain host file.
    return plat::host()->fs->open(path, true, true, plat::Disposition::OpenExisting, nullptr);
}

TEST(BufferedReadFile, ReadsMatchTheFileAcrossBlocks) {
    const std::string path = write_pattern_file(testsupport::make_temp_dir("buffered"), kFileSize);
    struct Case {
        int64_t seek_to;
        uint32_t count;
        int64_t expected;
    };
    // 100000 bytes make three full blocks of 32768 and a last one of 1696 bytes from offset 98304.
    // The second row takes 8 bytes from the first block and 12 from the next; the fourth starts at
    // 98303 and takes one byte on each side of the boundary.
    const Case cases[] = {
        {0, 1, 1},
        {32760, 20, 20},                  // crosses the first block's end
        {5, 40000, 40000},                // large read, straight into the destination
        {32768 * 3 - 1, 2, 2},            // ends in the short last block
        {kFileSize - 4, 10, 4},           // stops at the end
        {kFileSize, 10, 0},               // at the end
        {kFileSize + 50, 10, 0},          // past the end
        {kFileSize - 40000, 65536, 40000},  // large read cut at the end
        {0, 0, 0},
    };
    // One handle serves all rows, so each later row also checks that a block left by an earlier
    // one is not used for the wrong offset.
    auto file = open_for_reading(path);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> buf(70000);
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.seek_to) + " read " + std::to_string(c.count));
        ASSERT_EQ(file->seek(c.seek_to, plat::Seek::Begin), c.seek_to);
        ASSERT_EQ(file->read(buf.data(), c.count), c.expected);
        for (int64_t i = 0; i < c.expected; ++i) ASSERT_EQ(buf[i], pattern_byte(c.seek_to + i)) << "byte " << i;
        // The position moves by the bytes delivered, not by those asked for: from 99996 a read of
        // 10 gives 4 and ends at 100000. A read past the end leaves it at 100050.
        EXPECT_EQ(file->seek(0, plat::Seek::Current), c.seek_to + c.expected);
    }
}

TEST(BufferedReadFile, EndOfFileAndNegativeSeek) {
    const std::string path = write_pattern_file(testsupport::make_temp_dir("buffered"), 1000);
    auto file = open_for_reading(path);
    ASSERT_NE(file, nullptr);
    uint8_t buf[10];
    ASSERT_EQ(file->seek(-4, plat::Seek::End), 996);
    EXPECT_EQ(file->read(buf, 10), 4);
    EXPECT_EQ(file->read(buf, 10), 0);
    // A seek to before the start returns -1 and leaves the position alone. Both attempts here
    // would land on -1, and the next line still finds 1000.
    EXPECT_EQ(file->seek(-1, plat::Seek::Begin), -1);
    EXPECT_EQ(file->seek(-1001, plat::Seek::Current), -1);
    EXPECT_EQ(file->seek(0, plat::Seek::Current), 1000);
    EXPECT_EQ(file->seek(-10, plat::Seek::Current), 990);
    EXPECT_EQ(file->read(buf, 10), 10);
    EXPECT_EQ(buf[0], pattern_byte(990));
}

TEST(BufferedReadFile, IsReadOnly) {
    const std::string path = write_pattern_file(testsupport::make_temp_dir("buffered"), 100);
    auto file = open_for_reading(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->write("x", 1), -1);
    EXPECT_FALSE(file->truncate_at_position());
    EXPECT_EQ(file->info().size, 100u);
    EXPECT_EQ(testsupport::read_text(path).size(), 100u);
}

TEST(BufferedReadFile, DataAppendedAfterOpenIsNotRead) {
    const std::string path = write_pattern_file(testsupport::make_temp_dir("buffered"), 1000);
    auto reader = open_for_reading(path);
    ASSERT_NE(reader, nullptr);
    {
        // The writer shares the file with the open reader, and the block closes it before the
        // reader's first read.
        auto writer = plat::host()->fs->open(path, false, true, plat::Disposition::OpenExisting, nullptr);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(writer->seek(0, plat::Seek::End), 1000);
        const std::string more(50000, 'z');
        ASSERT_EQ(writer->write(more.data(), static_cast<uint32_t>(more.size())), 50000);
    }
    std::vector<uint8_t> buf(60000);
    EXPECT_EQ(reader->read(buf.data(), 10), 10);
    // The end stays where it was at opening: 10 of 1000 bytes are gone, so 990 remain, although
    // the file now holds 51000.
    EXPECT_EQ(reader->read(buf.data(), 60000), 990);
    EXPECT_EQ(reader->read(buf.data(), 10), 0);
    EXPECT_EQ(reader->seek(0, plat::Seek::End), 1000);
}

TEST(BufferedReadFile, SmallReadsCostOneHostReadPerBlockAndLargeReadsBypass) {
    const std::string path = write_pattern_file(testsupport::make_temp_dir("buffered"), kFileSize);
    int reads = 0;
    plat::BufferedReadFile file(std::make_unique<CountingFile>(open_unbuffered(path), &reads), kFileSize);
    uint8_t small[16];
    // 2048 reads of 16 bytes are 32768 bytes: the first fills the block and the other 2047 are
    // served from it.
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(file.read(small, 16), 16);  // exactly one block
    EXPECT_EQ(reads, 1);

    std::vector<uint8_t> big(40000);
    // Starts at 32768 with the block used up. The request is larger than a block, so it costs one
    // host read rather than one for each block it touches.
    ASSERT_EQ(file.read(big.data(), 40000), 40000);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(big[0], pattern_byte(32768));
    EXPECT_EQ(big[39999], pattern_byte(32768 + 39999));
}

}  // namespace
