// KERNEL32 open files: creation dispositions and their errors, access, reads, writes,
// seeks, sizes, times, handles, and the host-side read of a guest handle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "runtime/log.h"
#include "tests/support/shim_call.h"
#include "tests/win32/game_folder_fixture.h"
#include "win32/kernel32_files.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;
using testsupport::kLastErrorUntouched;

// Opens, reads, writes, seeks and closes files through the KERNEL32 shims and compares the outcome
// with the real files in the test's folder. The small wrappers put their arguments into guest
// memory and return the raw shim result, while counts and structures come back through guest
// addresses. Last error is set to a marker value before calls that must leave it alone, so an
// untouched error can be told from a cleared one. The last tests cover the host-side read, the log
// line of a failed open and ranges that run off the guest space.
constexpr uint32_t kRead = 0x80000000, kWrite = 0x40000000;
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4, kTruncateExisting = 5;
constexpr uint32_t kBegin = 0, kCurrent = 1, kEnd = 2;
constexpr uint32_t kInvalid = 0xFFFFFFFF;
constexpr uint32_t kNotAHandle = 0x7777;
constexpr uint64_t kFileTime2000 = 125911584000000000ull;  // 2000-01-01 00:00:00 UTC

// The wrappers assert nothing, so tests can use them for calls expected to fail. They share one
// scratch area, whose address stays the same through a test, so a later call may overwrite an
// earlier result.
class Kernel32Files : public testsupport::GameFolderTest {
protected:
    // Only path, access and disposition vary; share mode 1, attributes 0x80 and no template are
    // the same for every open.
    uint32_t open(const std::string& path, uint32_t access, uint32_t disposition) {
        return call_shim("imp_KERNEL32_CreateFileA", {guest_text(path), access, 1, 0, disposition, 0x80, 0});
    }
    // A count_va of 0 is passed on as a null count pointer, which the shim accepts.
    uint32_t read(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t count_va) {
        return call_shim("imp_KERNEL32_ReadFile", {handle, buffer, length, count_va, 0});
    }
    uint32_t write(uint32_t handle, const std::string& bytes, uint32_t count_va) {
        return call_shim("imp_KERNEL32_WriteFile",
                         {handle, guest_text(bytes), static_cast<uint32_t>(bytes.size()), count_va, 0});
    }
    uint32_t close(uint32_t handle) { return call_shim("imp_KERNEL32_CloseHandle", {handle}); }
    // 0x1000 above the scratch buffer, so that the short reads into the buffer cannot run over the
    // count.
    uint32_t count_va() const { return scratch() + 0x1000; }
    std::string guest_bytes(uint32_t va, uint32_t length) const {
        return std::string(reinterpret_cast<const char*>(M + va), length);
    }
};

// Each row starts from the same state, old.dat holding "12345" and no new file, and so can be read
// on its own. Error 2 is a missing file, 80 one that already exists, 5 a folder opened as a file.
TEST_F(Kernel32Files, DispositionsCreateOpenAndTruncateWithTheWindowsErrors) {
    folder("Data");
    const struct {
        const char* path;
        uint32_t access, disposition;
        bool opens;
        uint32_t error;
        const char* after;  // Data/old.dat's bytes, or a new file's (nullptr: none made)
    } cases[] = {
        {"DATA\\OLD.DAT", kRead, kOpenExisting, true, 0, "12345"},
        {"DATA\\NEW.DAT", kRead, kOpenExisting, false, 2, nullptr},
        {"DATA\\OLD.DAT", kWrite, kCreateNew, false, 80, "12345"},
        {"DATA\\NEW.DAT", kWrite, kCreateNew, true, 0, ""},
        {"DATA\\OLD.DAT", kWrite, kCreateAlways, true, 0, ""},  // opened existing, error still 0
        {"DATA\\NEW.DAT", kWrite, kOpenAlways, true, 0, ""},
        {"DATA\\OLD.DAT", kRead | kWrite, kOpenAlways, true, 0, "12345"},
        {"DATA\\OLD.DAT", kWrite, kTruncateExisting, true, 0, ""},
        {"DATA\\NEW.DAT", kWrite, kTruncateExisting, false, 2, nullptr},
        {"DATA\\OLD.DAT", kRead, 0, true, 0, "12345"},  // unknown dispositions open existing files
        {"DATA\\NEW.DAT", kRead, 6, false, 2, nullptr},
        {"DATA", kRead, kOpenExisting, false, 5, nullptr},  // a folder is no file
        {"DATA", kWrite, kOpenAlways, false, 5, nullptr},
        {"", kRead, kOpenExisting, false, 5, nullptr},  // the game folder itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " disposition " << c.disposition);
        // Both spellings go, because a host file system may tell them apart and an earlier row
        // creates the file in capitals.
        std::filesystem::remove(dir_ + "/Data/new.dat");
        std::filesystem::remove(dir_ + "/Data/NEW.DAT");
        put("Data/old.dat", "12345");
        // With the marker in place, an expected 0 proves that a successful open clears the error.
        rt::set_last_error(kLastErrorUntouched);
        const uint32_t handle = open(c.path, c.access, c.disposition);
        EXPECT_EQ(handle != kInvalid, c.opens);
        EXPECT_EQ(rt::get_last_error(), c.error);
        if (c.opens) {
            EXPECT_EQ(close(handle), 1u);
        }
        // A new file takes the spelling the guest asked for, while an existing one keeps its name
        // on the host: opening DATA\OLD.DAT still leaves old.dat.
        const std::string written = std::string(c.path) == "DATA\\NEW.DAT" ? "NEW.DAT" : "old.dat";
        if (c.after) {
            EXPECT_TRUE(has("Data/" + written));
            EXPECT_EQ(text_of("Data/" + written), c.after);
        } else if (written == "NEW.DAT") {
            EXPECT_FALSE(has("Data/NEW.DAT"));
        }
    }
}

TEST_F(Kernel32Files, AccessDecidesWhetherTheHandleReadsOrWrites) {
    const struct {
        uint32_t access;
        bool reads, writes;
    } cases[] = {
        {0, true, false},
        {kRead, true, false},
        {kWrite, false, true},
        {kRead | kWrite, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "access 0x" << std::hex << c.access);
        // Written anew for each row, since the writing rows change the first two bytes.
        put("file.dat", "abc");
        const uint32_t handle = open("file.dat", c.access, kOpenExisting);
        ASSERT_NE(handle, kInvalid);
        EXPECT_EQ(read(handle, scratch(), 3, count_va()), c.reads ? 1u : 0u);
        // A refused read still stores a count of 0, unlike a read on a wrong handle, which leaves
        // the count alone.
        EXPECT_EQ(guest_dword(count_va()), c.reads ? 3u : 0u);
        rt::set_last_error(kLastErrorUntouched);
        EXPECT_EQ(write(handle, "xy", count_va()), c.writes ? 1u : 0u);
        EXPECT_EQ(guest_dword(count_va()), c.writes ? 2u : 0u);
        EXPECT_EQ(rt::get_last_error(), kLastErrorUntouched) << "a host failure sets no error";
        close(handle);
    }
}

TEST_F(Kernel32Files, ReadsEndAtTheEndOfTheFileAndWrongHandlesGetError6) {
    put("ten.dat", "0123456789");
    const uint32_t handle = open("ten.dat", kRead, kOpenExisting);
    const uint32_t buffer = scratch();
    EXPECT_EQ(read(handle, buffer, 4, 0), 1u);  // no count pointer: nothing stored
    EXPECT_EQ(guest_bytes(buffer, 4), "0123");
    // 4 of the 10 bytes are already taken, so asking for 100 gives the remaining 6 and still
    // succeeds.
    EXPECT_EQ(read(handle, buffer, 100, count_va()), 1u);
    EXPECT_EQ(guest_dword(count_va()), 6u);
    EXPECT_EQ(guest_bytes(buffer, 6), "456789");
    // At the end of the file a read succeeds with a count of 0; that, and not a failure, is how
    // the guest sees the end.
    EXPECT_EQ(read(handle, buffer, 100, count_va()), 1u);
    EXPECT_EQ(guest_dword(count_va()), 0u);

    // A live handle of another kind, to show that the file calls check what a handle names and not
    // just that it exists. Its find data lies at 0x2000, clear of the buffer and the count.
    const uint32_t search = call_shim("imp_KERNEL32_FindFirstFileA", {guest_text("*"), scratch() + 0x2000});
    ASSERT_NE(search, kInvalid);
    std::memcpy(M + count_va(), "\x55\x55\x55\x55", 4);
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_ReadFile", {kNotAHandle, buffer, 4, count_va(), 0}, 0, 6},
        {"imp_KERNEL32_ReadFile", {search, buffer, 4, count_va(), 0}, 0, 6},  // a search is no file
        {"imp_KERNEL32_WriteFile", {kNotAHandle, buffer, 4, count_va(), 0}, 0, 6},
    });
    // Checked before the next table, whose rows pass the same count address with a valid handle.
    EXPECT_EQ(guest_dword(count_va()), 0x55555555u) << "a wrong handle's count is not written";
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_SetFilePointer", {kNotAHandle, 0, 0, kBegin}, kInvalid, 6},
        // A buffer in the null area is no memory the game may use.
        {"imp_KERNEL32_ReadFile", {handle, 0x20, 4, count_va(), 0}, 0, 998},
        {"imp_KERNEL32_ReadFile", {handle, 0x20, 0x20000, count_va(), 0}, 0, 998},  // and on past the null area
        {"imp_KERNEL32_WriteFile", {handle, 0xFFF0, 0x20000, count_va(), 0}, 0, 998},
        {"imp_KERNEL32_WriteFile", {handle, 0, 4, count_va(), 0}, 0, 998},
        {"imp_KERNEL32_GetFileSize", {kNotAHandle, count_va()}, kInvalid, kLastErrorUntouched},
        {"imp_KERNEL32_GetFileTime", {kNotAHandle, buffer, 0, 0}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_SetEndOfFile", {kNotAHandle}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_GetFileType", {kNotAHandle}, 0},
        {"imp_KERNEL32_GetFileType", {search}, 0},
        {"imp_KERNEL32_GetFileType", {handle}, 1},
    });
}

TEST_F(Kernel32Files, SetFilePointerTakesTheHighDwordAndRefusesTheStart) {
    put("hundred.dat", std::string(100, 'h'));
    const uint32_t handle = open("hundred.dat", kRead, kOpenExisting);
    const uint32_t high = count_va();
    std::memcpy(M + high, "\xFF\xFF\xFF\xFF", 4);
    // Without a high dword the distance is a signed 32-bit number, so 0xFFFFFFFF is -1 and 100 - 1
    // gives 99. With one, both halves form a single 64-bit distance.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_SetFilePointer", {handle, 0xFFFFFFFF, 0, kEnd}, 99},
        {"imp_KERNEL32_SetFilePointer", {handle, 0xFFFFFFFF, high, kEnd}, 99},  // -1 as 64 bits
    });
    EXPECT_EQ(guest_dword(high), 0u);
    // The rows build on each other: 10 from the start, then 5 further on gives 15.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_SetFilePointer", {handle, 10, 0, kBegin}, 10},
        {"imp_KERNEL32_SetFilePointer", {handle, 5, 0, kCurrent}, 15},
        {"imp_KERNEL32_SetFilePointer", {handle, 0, 0, 7}, 100},  // any other method: the end
    });
    // Before the start: refused, the error and the high dword left alone.
    std::memcpy(M + high, "\xFF\xFF\xFF\xFF", 4);
    // The first distance is -256 from the start. The second is -256 from position 100, which would
    // be -156.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_SetFilePointer", {handle, 0xFFFFFF00, high, kBegin}, kInvalid, kLastErrorUntouched},
        {"imp_KERNEL32_SetFilePointer", {handle, 0xFFFFFF00, 0, kCurrent}, kInvalid, kLastErrorUntouched},
    });
    EXPECT_EQ(guest_dword(high), 0xFFFFFFFFu);
    // Past 4 GB (a reader may stand past the end): the high dword comes back.
    std::memcpy(M + high, "\x01\x00\x00\x00", 4);
    // High 1 and low 10 make position 4294967306, far beyond the 100 bytes; the return value
    // carries only the low half.
    EXPECT_EQ(call_shim("imp_KERNEL32_SetFilePointer", {handle, 10, high, kBegin}), 10u);
    EXPECT_EQ(guest_dword(high), 1u);
}

TEST_F(Kernel32Files, TimesAreTheModificationTimeAsFileTimes) {
    put("y2k.dat", "x");
    const auto y2k = std::chrono::sys_seconds{std::chrono::seconds{946684800}};
    // Setting the host file's time gives an exact value to expect: 946684800 seconds times
    // 10000000, plus the 1970 offset 116444736000000000, is kFileTime2000.
    std::filesystem::last_write_time(dir_ + "/y2k.dat", std::chrono::file_clock::from_sys(y2k));
    const uint32_t handle = open("y2k.dat", kRead, kOpenExisting);
    const uint32_t times = scratch();
    std::memset(M + times, 0xCC, 24);
    // The last-access pointer is null, so the 8 bytes between the two results must keep their 0xCC
    // fill.
    EXPECT_EQ(call_shim("imp_KERNEL32_GetFileTime", {handle, times, 0, times + 16}), 1u);
    uint64_t creation, untouched, last_write;
    std::memcpy(&creation, M + times, 8);
    std::memcpy(&untouched, M + times + 8, 8);
    std::memcpy(&last_write, M + times + 16, 8);
    EXPECT_EQ(creation, kFileTime2000);
    EXPECT_EQ(last_write, kFileTime2000);
    EXPECT_EQ(untouched, 0xCCCCCCCCCCCCCCCCull);

    const struct {
        uint64_t filetime;
        uint16_t fields[8];  // year, month, day of week, day, hour, minute, second, ms
    } cases[] = {
        {kFileTime2000, {2000, 1, 6, 1, 0, 0, 0, 0}},
        // 2024-02-29 12:34:56.789, a Thursday: the fraction of a second is dropped.
        {1709210096ull * 10000000 + 116444736000000000ull + 7890000, {2024, 2, 4, 29, 12, 34, 56, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {kFileTime2000 - 10000000, {1999, 12, 5, 31, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filetime);
        // Both results lie past the 24 bytes used above, and apart from each other, so no
        // conversion overwrites its own input.
        const uint32_t local = times + 32, system = times + 48;
        std::memcpy(M + times, &c.filetime, 8);
        EXPECT_EQ(call_shim("imp_KERNEL32_FileTimeToLocalFileTime", {times, local}), 1u);
        // Local time is the same as UTC for the guest: the value is copied unchanged, whatever the
        // host's time zone.
        EXPECT_EQ(std::memcmp(M + local, M + times, 8), 0);
        EXPECT_EQ(call_shim("imp_KERNEL32_FileTimeToSystemTime", {local, system}), 1u);
        uint16_t got[8];
        std::memcpy(got, M + system, sizeof got);
        // All eight fields are compared, so the day of the week counts too: 0 is Sunday, and
        // 2000-01-01 is a Saturday, 6.
        EXPECT_EQ(std::vector<uint16_t>(got, got + 8), std::vector<uint16_t>(c.fields, c.fields + 8));
    }
}

// The whole size of a file of 4 GB and more: 5 bytes past 4 GB is low 5, high 1.
TEST_F(Kernel32Files, SizesOfFilesPast4GBKeepTheHighDword) {
    put("big.dat", "");
    // Lengthening the empty file gives the size without the test writing 4 GB of data.
    std::filesystem::resize_file(dir_ + "/big.dat", (1ull << 32) + 5);
    const uint32_t handle = open("big.dat", kRead, kOpenExisting);
    ASSERT_NE(handle, kInvalid);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetFileSize", {handle, count_va()}), 5u);
    EXPECT_EQ(guest_dword(count_va()), 1u);
    // With no place for the high dword the low one is still returned, the same 5 a five-byte file
    // would give.
    EXPECT_EQ(call_shim("imp_KERNEL32_GetFileSize", {handle, 0}), 5u);

    const uint32_t find_data = scratch();
    const uint32_t search = call_shim("imp_KERNEL32_FindFirstFileA", {guest_text("BIG.DAT"), find_data});
    ASSERT_NE(search, kInvalid);
    // The find data holds the high dword first, at 28, and the low one at 32.
    EXPECT_EQ(guest_dword(find_data + 28), 1u);
    EXPECT_EQ(guest_dword(find_data + 32), 5u);
}

TEST_F(Kernel32Files, HandlesCloseOnceAndDuplicatesNameTheSameFile) {
    put("log.txt", "0123456789");
    const uint32_t handle = open("log.txt", kRead | kWrite, kOpenExisting);
    const uint32_t copy = count_va();
    // 0xFFFFFFFF stands for the current process and option 2 asks for the same access.
    // SetEndOfFile cuts at the current position, so the seek to 4 must come before it.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_DuplicateHandle", {0xFFFFFFFF, handle, 0xFFFFFFFF, copy, 0, 0, 2}, 1},
        {"imp_KERNEL32_FlushFileBuffers", {handle}, 1},
        {"imp_KERNEL32_LockFile", {handle, 0, 0, 10, 0}, 1},
        {"imp_KERNEL32_UnlockFile", {handle, 0, 0, 10, 0}, 1},
        {"imp_KERNEL32_SetFilePointer", {handle, 4, 0, kBegin}, 4},
        {"imp_KERNEL32_SetEndOfFile", {handle}, 1},
    });
    // The duplicate is the same handle value and not a second reference, so closing the copy also
    // ends the original and the next close returns 0.
    EXPECT_EQ(guest_dword(copy), handle);
    // Read while the handle is still open: the cut is visible on the host without waiting for the
    // close.
    EXPECT_EQ(text_of("log.txt"), "0123");
    EXPECT_EQ(close(guest_dword(copy)), 1u);
    EXPECT_EQ(close(handle), 0u);
    const uint32_t reader = open("log.txt", kRead, kOpenExisting);
    EXPECT_EQ(call_shim("imp_KERNEL32_SetEndOfFile", {reader}), 0u) << "a reader cannot truncate";
}

TEST_F(Kernel32Files, HostCodeReadsAGuestHandleWithoutAFrame) {
    put("data.bin", "abcdef");
    const uint32_t handle = open("data.bin", kRead, kOpenExisting);
    // The shims are called as the guest calls them, but this read is for host code and must leave
    // the guest stack pointer where it was.
    const uint32_t esp = R.esp;
    uint32_t got = 77;
    EXPECT_TRUE(rt::read_file(handle, scratch(), 4, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(guest_bytes(scratch(), 4), "abcd");
    EXPECT_TRUE(rt::read_file(handle, scratch(), 100, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_TRUE(rt::read_file(handle, scratch(), 100, &got));
    EXPECT_EQ(got, 0u);
    got = 77;
    rt::set_last_error(kLastErrorUntouched);
    // Both failures leave the count at 77 and the last error at its marker, where the ReadFile
    // shim would set 6 for the wrong handle and 998 for the null area. Callers have only the false
    // result to go by.
    EXPECT_FALSE(rt::read_file(kNotAHandle, scratch(), 4, &got));
    EXPECT_FALSE(rt::read_file(handle, 0x100, 4, &got));
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(rt::get_last_error(), kLastErrorUntouched);
    EXPECT_EQ(R.esp, esp);
}

TEST_F(Kernel32Files, AFailedOpenIsLoggedWithoutTracing) {
    // The test covers the log with import tracing off, so it must not run with tracing on.
    ASSERT_FALSE(rt::trace_imports);
    put("here.dat", "");
    testing::internal::CaptureStderr();
    const uint32_t missing = open("Missing.Dat", kRead, kOpenExisting);
    // The successful open is here to show that it leaves no line in the log, so only failures are
    // reported.
    const uint32_t here = open("HERE.DAT", kRead, kOpenExisting);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing, kInvalid);
    EXPECT_NE(here, kInvalid);
    EXPECT_NE(log.find("CreateFileA(\"Missing.Dat\" -> Missing.Dat) = FAIL\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("HERE.DAT"), std::string::npos) << log;
}

// A length the guest chooses never carries a copy past the end of the guest space.
TEST_F(Kernel32Files, RangesPastTheEndOfTheSpaceAreFatal) {
    // 0x400 bytes are more than the 0x200 read below, so the file's end does not cut the read
    // short before the range matters.
    put("big.dat", std::string(0x400, 'b'));
    const uint32_t handle = open("big.dat", kRead, kOpenExisting);
    const uint32_t writer = open("out.dat", kWrite, kCreateAlways);
    // Each range starts inside the space and ends past 4 GB. 0xFFFFFF00 + 0x200 goes 0x100 bytes
    // over; a 4-byte count at 0xFFFFFFFE has room for 2, an 8-byte time at 0xFFFFFFFC for 4, and
    // the 11 bytes of "C:\SKARVEL" with its NUL at 0xFFFFFFF8 for 8.
    testsupport::expect_range_fatal({
        {"imp_KERNEL32_ReadFile", {handle, 0xFFFFFF00, 0x200, 0, 0}},
        {"imp_KERNEL32_WriteFile", {writer, 0xFFFFFF00, 0x200, 0, 0}},
        {"imp_KERNEL32_ReadFile", {handle, scratch(), 4, 0xFFFFFFFE, 0}},
        {"imp_KERNEL32_GetFileTime", {handle, 0xFFFFFFFC, 0, 0}},
        {"imp_KERNEL32_FileTimeToSystemTime", {scratch(), 0xFFFFFFF8}},
        {"imp_KERNEL32_FindFirstFileA", {guest_text("*"), 0xFFFFFF00}},
        {"imp_KERNEL32_GetCurrentDirectoryA", {0x100, 0xFFFFFFF8}},
    });
    // The host-side read returns false for a null-area address but ends the process for a range
    // past the space. EXPECT_EXIT runs the block in a child process, so the test itself goes on.
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            uint32_t got;
            rt::read_file(handle, 0xFFFFFF00, 0x200, &got);
        },
        testing::ExitedWithCode(1), testsupport::kGuestRangeFatal);
}

}  // namespace
