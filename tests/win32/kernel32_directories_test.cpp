// KERNEL32 names in the game folder: searches and wildcards, the current directory, full
// path names, attributes and deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "tests/support/shim_call.h"
#include "tests/win32/game_folder_fixture.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;
using testsupport::kLastErrorUntouched;

// Checks how guest path names reach a real folder on the host, whose entries the fixture makes
// anew for each test. Searches are driven through a find-first, find-next, close loop that gathers
// names and the final error; the other tests feed tables of calls whose rows run in order, so a
// directory set or a file deleted by one row is what later rows see. Guest results are read back
// at the byte offsets of the Win32 structures.
constexpr uint32_t kInvalid = 0xFFFFFFFF;

class Kernel32Directories : public testsupport::GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        // The mixed case is deliberate input: patterns and paths below use other spellings, and
        // the two-byte content gives a size to check.
        for (const char* name : {"ac", "aXbYbZc", "LongFileName.txt", "notes.TXT", "README"}) put(name, "12");
        folder("Sub");
    }

    // The names a search hands out, and the error its end leaves.
    std::vector<std::string> find_all(const std::string& pattern, uint32_t* end_error = nullptr) {
        std::vector<std::string> names;
        const uint32_t data = scratch();
        const uint32_t search = call_shim("imp_KERNEL32_FindFirstFileA", {guest_text(pattern), data});
        // A failed search has no handle to close, so the error is taken and the loop and FindClose
        // are skipped.
        if (search == kInvalid) {
            if (end_error) *end_error = rt::get_last_error();
            return names;
        }
        do {
            // The name field starts at offset 44 of the find data, and each FindNextFileA
            // overwrites it, so it is copied out at once.
            names.emplace_back(reinterpret_cast<const char*>(M + data + 44));
        } while (call_shim("imp_KERNEL32_FindNextFileA", {search, data}) == 1);
        // Read before FindClose, so that the error is the one the search's end left and not one
        // from closing.
        if (end_error) *end_error = rt::get_last_error();
        EXPECT_EQ(call_shim("imp_KERNEL32_FindClose", {search}), 1u);
        return names;
    }
};

TEST_F(Kernel32Directories, PatternsMatchNamesInListingOrder) {
    using Names = std::vector<std::string>;
    // The order ignores case: "ac" comes before "aXbYbZc" because c sorts before x, and
    // "LongFileName.txt" follows both although L is a smaller byte than a.
    const Names all = {"ac", "aXbYbZc", "LongFileName.txt", "notes.TXT", "README", "Sub"};
    const struct {
        const char* pattern;
        Names names;
    } cases[] = {
        {"*.*", all},  // only because it becomes "*"
        {"C:\\SKARVEL\\*", all},
        {"*", all},
        {"*.txt", {"LongFileName.txt", "notes.TXT"}},
        {"a?c", {}},  // "?" is exactly one character
        {"a*b*c", {"aXbYbZc"}},
        {"*.", {}},     // a dot is a character like any other
        {"*.?", {}},
        {"READ*", {"README"}},
        {"r?adme", {"README"}},
        {"..\\SKARVEL\\Sub", {"Sub"}},
        {"Sub\\*", {}},
        {"missing\\*", {}},
        {"C:\\", {}},  // an empty pattern finds nothing
    };
    for (const auto& c : cases) {
        uint32_t end_error = 0;
        EXPECT_EQ(find_all(c.pattern, &end_error), c.names) << c.pattern;
        // A search with no match fails at once with 2 (file not found); one that had matches ends
        // with 18 (no more files).
        EXPECT_EQ(end_error, c.names.empty() ? 2u : 18u) << c.pattern;
    }
}

TEST_F(Kernel32Directories, FindDataDescribesEachEntry) {
    const uint32_t data = scratch();
    // 320 bytes are the 318 of the fields and two of padding; the zeros expected below must
    // therefore have been written by the call.
    std::memset(M + data, 0xCC, 320);
    const uint32_t search = call_shim("imp_KERNEL32_FindFirstFileA", {guest_text("l*"), data});
    ASSERT_NE(search, kInvalid);
    EXPECT_EQ(guest_dword(data), 0x80u);
    EXPECT_EQ(guest_dword(data + 28), 0u);
    // The size is split with the high dword at 28 and the low one at 32; "12" is 2 bytes.
    EXPECT_EQ(guest_dword(data + 32), 2u);
    EXPECT_EQ(std::memcmp(M + data + 4, M + data + 20, 8), 0) << "creation time = last write";
    EXPECT_EQ(std::memcmp(M + data + 12, M + data + 20, 8), 0) << "last access = last write";
    EXPECT_STREQ(reinterpret_cast<const char*>(M + data + 44), "LongFileName.txt");
    EXPECT_STREQ(reinterpret_cast<const char*>(M + data + 304), "LongFileName");  // the first 12
    EXPECT_EQ(guest_dword(data + 36) | guest_dword(data + 40), 0u) << "reserved";
    EXPECT_EQ(M[data + 318] | M[data + 319], 0) << "padding";

    // The matches are fixed when the search starts: a removed entry is still handed out.
    const uint32_t folders = call_shim("imp_KERNEL32_FindFirstFileA", {guest_text("s*"), data});
    // "s*" finds Sub, so the attribute is the directory bit and the size is 0.
    EXPECT_EQ(guest_dword(data), 0x10u);
    EXPECT_EQ(guest_dword(data + 32), 0u);
    // "*m*" matches LongFileName.txt and then README, so README is still to come when it is
    // removed on the next line.
    const uint32_t two = call_shim("imp_KERNEL32_FindFirstFileA", {guest_text("*m*"), data});
    ASSERT_TRUE(plat::host()->fs->remove_file("README"));
    EXPECT_EQ(call_shim("imp_KERNEL32_FindNextFileA", {two, data}), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + data + 44), "README");
    EXPECT_EQ(guest_dword(data), 0x80u);
    EXPECT_EQ(guest_dword(data + 32), 0u);
    uint64_t vanished_time;
    std::memcpy(&vanished_time, M + data + 20, 8);
    // An entry that is gone has no time to report and gets the start of 1970 as a FILETIME, along
    // with normal attributes and size 0.
    EXPECT_EQ(vanished_time, 116444736000000000ull);
    // Asking again after the end repeats error 18, while an unknown handle fails without touching
    // the last error. The second close of the same search returns 0.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_FindNextFileA", {two, data}, 0, 18},
        {"imp_KERNEL32_FindNextFileA", {two, data}, 0, 18},
        {"imp_KERNEL32_FindNextFileA", {0x7777, data}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_FindClose", {two}, 1},
        {"imp_KERNEL32_CloseHandle", {folders}, 1},  // either call closes either kind
        {"imp_KERNEL32_FindClose", {search}, 1},
        {"imp_KERNEL32_FindClose", {search}, 0},
    });
}

// The rows depend on their order: "inner.dat" is found only while the current directory is Sub,
// and fails with 2 once it is NOWHERE.
TEST_F(Kernel32Directories, TheCurrentDirectoryIsTheGuestsOwn) {
    const uint32_t buffer = scratch();
    put("Sub/inner.dat", "in");
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetCurrentDirectoryA", {10, buffer}, 11},  // "C:\SKARVEL" needs 11
        {"imp_KERNEL32_GetCurrentDirectoryA", {11, buffer}, 10},
        {"imp_KERNEL32_GetCurrentDirectoryA", {11, 0}, 0, 87},
        {"imp_KERNEL32_SetCurrentDirectoryA", {guest_text("sub\\..\\SUB")}, 1},
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("inner.dat")}, 0x80},
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("..\\Sub")}, 0x10},
        {"imp_KERNEL32_SetCurrentDirectoryA", {guest_text("C:\\NOWHERE")}, 1},  // not checked
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("inner.dat")}, kInvalid, 2},
    });
    EXPECT_EQ(w32::guest_cwd, "C:\\NOWHERE");
    EXPECT_TRUE(plat::host()->fs->stat("Sub/inner.dat").exists) << "the host's directory stays";
}

TEST_F(Kernel32Directories, FullPathNamesAndTheirFilePart) {
    const uint32_t buffer = scratch(), part = scratch() + 0x200;
    const std::string full = "C:\\SKARVEL\\Data\\x.dat";  // 21 characters
    // A buffer of 21 is one short, so the result is the size needed with the NUL, 22; when it
    // fits, the result is the length without it, 21. A size with a null buffer is error 87.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetFullPathNameA", {guest_text("Data/x.dat"), 21, buffer, part}, 22},
        {"imp_KERNEL32_GetFullPathNameA", {guest_text("Data/x.dat"), 0, 0, 0}, 22},
        {"imp_KERNEL32_GetFullPathNameA", {guest_text("Data/x.dat"), 22, 0, part}, 0, 87},
        {"imp_KERNEL32_GetFullPathNameA", {guest_text("Data/x.dat"), 22, buffer, part}, 21},
    });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(M + buffer)), full);
    // "C:\SKARVEL\Data\" is 16 characters, so the file part points at "x.dat".
    EXPECT_EQ(guest_dword(part), buffer + 16);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetFullPathNameA", {guest_text("\\"), 64, buffer, part}), 3u);
    EXPECT_EQ(guest_dword(part), buffer + 3) << "a path ending in \\ has its NUL as file part";
}

TEST_F(Kernel32Directories, AttributesAndDeletion) {
    // The second deletion of Readme must fail because the first removed it, and DeleteFileA
    // refuses a folder; neither failure sets an error.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("C:\\SKARVEL\\readme")}, 0x80},
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("SUB")}, 0x10},
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("C:\\SKARVEL")}, 0x10},
        {"imp_KERNEL32_GetFileAttributesA", {guest_text("gone.dat")}, kInvalid, 2},
        {"imp_KERNEL32_SetFileAttributesA", {guest_text("README"), 1}, 1},
        {"imp_KERNEL32_DeleteFileA", {guest_text("Readme")}, 1, kLastErrorUntouched},
        {"imp_KERNEL32_DeleteFileA", {guest_text("Readme")}, 0, kLastErrorUntouched},
        {"imp_KERNEL32_DeleteFileA", {guest_text("Sub")}, 0, kLastErrorUntouched},
    });
    EXPECT_FALSE(has("README"));
    EXPECT_TRUE(has("Sub"));
}

}  // namespace
