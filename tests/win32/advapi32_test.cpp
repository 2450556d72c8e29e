// ADVAPI32 registry: exact key paths, values and their sizes, and "registry.txt" line by
// line. Each test is a process of its own, so each starts with the registry unread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/shim_call.h"
#include "tests/win32/game_folder_fixture.h"
#include "win32/guest_buffers.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

// These two values are the predefined handles HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, so they
// can be used without opening anything first.
constexpr uint32_t kCurrentUser = 0x80000001, kLocalMachine = 0x80000002;
constexpr uint32_t kRegSz = 1, kRegBinary = 3, kRegDword = 4;
// The Win32 codes ERROR_FILE_NOT_FOUND and ERROR_MORE_DATA.
constexpr uint32_t kNotFound = 2, kMoreData = 234;

// Wraps the registry shims so that a test passes C++ strings and gets plain values back. Each
// wrapper uses its own part of the scratch area: handles and dispositions at 0x3000, data to set
// at 0x3100, query results at 0x3200. Every call reuses its part, so results are copied out before
// the wrapper returns.
class Advapi32 : public testsupport::GameFolderTest {
protected:
    uint32_t open(uint32_t root, const char* subkey, uint32_t* handle) {
        const uint32_t out = scratch() + 0x3000;
        // The fill makes an untouched handle read back as 0xEEEEEEEE, which is how a test sees
        // that a failed open wrote nothing.
        std::memset(M + out, 0xEE, 4);
        // A null subkey goes in as guest address 0, while "" becomes the address of an empty
        // string; tests use both forms.
        const uint32_t status =
            call_shim("imp_ADVAPI32_RegOpenKeyExA", {root, subkey ? guest_text(subkey) : 0, 0, 0x20019, out});
        *handle = guest_dword(out);
        return status;
    }
    uint32_t create(uint32_t root, const char* subkey, uint32_t* handle, uint32_t* disposition) {
        const uint32_t out = scratch() + 0x3000;
        // The disposition slot lies directly after the handle slot. Neither is filled beforehand,
        // so both outputs mean something only when the status is 0.
        const uint32_t status = call_shim("imp_ADVAPI32_RegCreateKeyExA",
                                          {root, guest_text(subkey), 0, 0, 0, 0xF003F, 0, out, out + 4});
        *handle = guest_dword(out);
        *disposition = guest_dword(out + 4);
        return status;
    }
    uint32_t set(uint32_t key, const char* name, uint32_t type, const std::string& data) {
        const uint32_t bytes = scratch() + 0x3100;
        // Exactly data.size() bytes are copied and no NUL is added. A value with embedded zeros
        // therefore needs a std::string built with an explicit length, or the literal ends at its
        // first zero.
        std::memcpy(M + bytes, data.data(), data.size());
        // A null name becomes address 0, which stands for the key's default value.
        return call_shim("imp_ADVAPI32_RegSetValueExA",
                         {key, name ? guest_text(name) : 0, 0, type, bytes, static_cast<uint32_t>(data.size())});
    }
    uint32_t close(uint32_t key) { return call_shim("imp_ADVAPI32_RegCloseKey", {key}); }

    // A query's status, type, size and the bytes it copied (the buffer starts as "*").
    struct Query {
        uint32_t status, type, size;
        std::string data;
    };
    // A negative capacity means that no size pointer is passed, and the returned size is then 0
    // whatever the value holds. with_data false passes a null data pointer, but the data area is
    // still read back, so a stray write would show.
    Query query(uint32_t key, const char* name, bool with_data, int64_t capacity) {
        const uint32_t type = scratch() + 0x3200, size = type + 4, data = type + 16;
        // Covers type and size together. A query that leaves the type alone returns 0xEEEEEEEE for
        // it; the size is overwritten on the next step if a capacity is given.
        std::memset(M + type, 0xEE, 8);
        std::memset(M + data, '*', 32);
        if (capacity >= 0) w32::store32(size, static_cast<uint32_t>(capacity));
        const uint32_t status = call_shim("imp_ADVAPI32_RegQueryValueExA",
                                          {key, name ? guest_text(name) : 0, 0, type, with_data ? data : 0,
                                           capacity >= 0 ? size : 0});
        // The data is always the first 8 bytes of the area, so a 3-byte value "abc" comes back as
        // "abc*****", and the stars prove that nothing was written past its end.
        return {status, guest_dword(type), capacity >= 0 ? guest_dword(size) : 0,
                std::string(reinterpret_cast<const char*>(M + data), 8)};
    }
};

TEST_F(Advapi32, AValueInACreatedKeyIsOneLineOfRegistryTxt) {
    uint32_t key = 0, disposition = 0;
    ASSERT_EQ(create(kCurrentUser, "Software\\Test", &key, &disposition), 0u);
    EXPECT_EQ(disposition, 1u);
    EXPECT_FALSE(has("registry.txt")) << "creating a key does not save";
    // The explicit length 4 keeps the three zero bytes; this is the number 5 in little-endian
    // order.
    ASSERT_EQ(set(key, "Level", kRegDword, std::string("\x05\x00\x00\x00", 4)), 0u);
    // A line is path, name, decimal type and hex data, separated by tabs, with path and name in
    // upper case.
    EXPECT_EQ(text_of("registry.txt"), "HKEY_CURRENT_USER\\SOFTWARE\\TEST\tLEVEL\t4\t05000000\n");

    uint32_t again = 0;
    EXPECT_EQ(open(kCurrentUser, "sOFTWARE\\tEST", &again), 0u);
    EXPECT_EQ(again, key + 4) << "every open makes a new handle";
    EXPECT_EQ(close(key), 0u);
    // Runs after the first handle is closed, so it also shows that the second handle does not
    // depend on it.
    const Query q = query(again, "LEVEL", true, 4);
    EXPECT_EQ(q.status, 0u);
    EXPECT_EQ(q.type, kRegDword);
    EXPECT_EQ(q.size, 4u);
    EXPECT_EQ(q.data.substr(0, 4), std::string("\x05\x00\x00\x00", 4));

    // Only the exact path exists: not its parent, not a spelling with a trailing "\".
    testing::internal::CaptureStderr();
    uint32_t parent = 0;
    EXPECT_EQ(open(kCurrentUser, "Software", &parent), kNotFound);
    EXPECT_EQ(parent, 0xEEEEEEEEu) << "a failed open writes no handle";
    EXPECT_EQ(open(kCurrentUser, "Software\\Test\\", &parent), kNotFound);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("RegOpenKeyExA(HKEY_CURRENT_USER\\SOFTWARE) -> not found\n"), std::string::npos) << log;

    EXPECT_EQ(create(kCurrentUser, "Software\\Test", &key, &disposition), 0u);
    // Disposition 2 means the key was already there, 1 that this call made it.
    EXPECT_EQ(disposition, 2u);
    EXPECT_EQ(create(kCurrentUser, "Software\\Empty", &key, &disposition), 0u);
    EXPECT_EQ(disposition, 1u);
    EXPECT_EQ(open(kCurrentUser, "software\\empty", &parent), 0u) << "it exists for the run";
    // The new key has no value, so the file gains no line for it.
    EXPECT_EQ(text_of("registry.txt"), "HKEY_CURRENT_USER\\SOFTWARE\\TEST\tLEVEL\t4\t05000000\n");
}

TEST_F(Advapi32, QueriesReportTheSizeTheCallerNeeds) {
    uint32_t key = 0, disposition = 0;
    create(kLocalMachine, "Software\\Game", &key, &disposition);
    set(key, "WithNul", kRegSz, std::string("abc\0", 4));
    set(key, "NoNul", kRegSz, "abc");
    set(key, "", kRegBinary, "\x01\x02");  // the default value
    set(key, "Empty", kRegBinary, "");
    // The names are in lower case although the values were set in mixed case, so each row also
    // checks that lookup ignores case. Without a size pointer the room counts as zero: the 3-byte
    // value gives kMoreData, while the empty one succeeds.
    const struct {
        const char* name;
        bool with_data;
        int64_t capacity;  // -1: no size pointer
        Query expected;
    } cases[] = {
        {"withnul", true, 8, {0, kRegSz, 4, std::string("abc\0****", 8)}},
        {"nonul", true, 3, {0, kRegSz, 3, "abc*****"}},
        {"nonul", false, 0, {0, kRegSz, 3, "********"}},   // no data pointer: the size alone
        {"nonul", true, 2, {kMoreData, kRegSz, 3, "********"}},  // one byte short: nothing copied
        {"nonul", true, -1, {kMoreData, kRegSz, 0, "********"}},
        {"empty", true, -1, {0, kRegBinary, 0, "********"}},
        {nullptr, true, 8, {0, kRegBinary, 2, "\x01\x02******"}},
        {"missing", true, 8, {kNotFound, 0xEEEEEEEE, 8, "********"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(default)");
        const Query q = query(key, c.name, c.with_data, c.capacity);
        EXPECT_EQ(q.status, c.expected.status);
        EXPECT_EQ(q.type, c.expected.type);
        EXPECT_EQ(q.size, c.expected.size);
        EXPECT_EQ(q.data, c.expected.data);
    }
    testing::internal::CaptureStderr();
    // A handle that was never given out has the empty path, hence nothing before the comma in the
    // log line.
    query(0x12345678, "x", true, 8);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("RegQueryValueExA(, \"X\") -> not found\n"), std::string::npos) << log;
}

TEST_F(Advapi32, RootsUnknownHandlesAndDeletions) {
    uint32_t key = 0, disposition = 0;
    EXPECT_EQ(open(kCurrentUser, "", &key), kNotFound);  // the bare root holds nothing yet
    set(kCurrentUser, "AtRoot", kRegDword, std::string(4, '\0'));
    // A root can be opened once a value lies directly in it; the same open failed at the start of
    // the test.
    EXPECT_EQ(open(kCurrentUser, nullptr, &key), 0u);
    set(0x12345678, "Stray", kRegBinary, "\xff");  // no such handle: the empty path
    set(0x80000005, "Stray2", kRegBinary, "");      // another predefined handle: the same
    set(kCurrentUser, "Wide", 0xFFFFFFFF, "\x10");
    create(kCurrentUser, "A", &key, &disposition);
    uint32_t below = 0;
    create(kCurrentUser, "A\\B", &below, &disposition);
    set(key, "V", kRegDword, "1234");
    set(below, "W", kRegDword, "5678");
    // Lines are ordered by path and then by name, not by when they were set, so the empty path
    // comes first. The data "1234" is saved as its character codes, 31323334, and type 0xFFFFFFFF
    // as unsigned decimal.
    EXPECT_EQ(text_of("registry.txt"),
              "\tSTRAY\t3\tff\n"
              "\tSTRAY2\t3\t\n"
              "HKEY_CURRENT_USER\tATROOT\t4\t00000000\n"
              "HKEY_CURRENT_USER\tWIDE\t4294967295\t10\n"
              "HKEY_CURRENT_USER\\A\tV\t4\t31323334\n"
              "HKEY_CURRENT_USER\\A\\B\tW\t4\t35363738\n");

    // Deleting a key takes exactly it; handles on it stay open and can make it again.
    EXPECT_EQ(call_shim("imp_ADVAPI32_RegDeleteKeyA", {kCurrentUser, guest_text("a")}), 0u);
    EXPECT_EQ(call_shim("imp_ADVAPI32_RegDeleteValueA", {kCurrentUser, guest_text("atroot")}), 0u);
    // Deleting a value or a key that does not exist also reports success.
    EXPECT_EQ(call_shim("imp_ADVAPI32_RegDeleteValueA", {kCurrentUser, guest_text("never")}), 0u);
    EXPECT_EQ(call_shim("imp_ADVAPI32_RegDeleteKeyA", {kCurrentUser, guest_text("never")}), 0u);
    EXPECT_EQ(text_of("registry.txt"),
              "\tSTRAY\t3\tff\n\tSTRAY2\t3\t\nHKEY_CURRENT_USER\tWIDE\t4294967295\t10\n"
              "HKEY_CURRENT_USER\\A\\B\tW\t4\t35363738\n");
    set(key, "Back", kRegBinary, "");
    // The handle still stands for its path after the deletion, so setting a value through it
    // brings the key back.
    EXPECT_NE(text_of("registry.txt").find("HKEY_CURRENT_USER\\A\tBACK\t3\t\n"), std::string::npos);
    // Closing succeeds for a predefined handle and for one that was never opened.
    EXPECT_EQ(close(kCurrentUser), 0u);
    EXPECT_EQ(close(0x12345678), 0u);
    // 998 is ERROR_NOACCESS. The low address 0x20 makes the call return an error, whereas a range
    // running past the top of the space ends the program.
    EXPECT_EQ(call_shim("imp_ADVAPI32_RegSetValueExA", {key, guest_text("x"), 0, kRegBinary, 0x20, 4}), 998u)
        << "data in the null area";
}

// What the file holds is read once, at the first call; lines that do not parse are
// skipped and the rest still loads.
TEST_F(Advapi32, LoadingTakesWellFormedLinesOnly) {
    // The file must be in place before the first registry call. Of two lines for the same value
    // the last wins, and fields after the fourth are ignored. A type must be a whole unsigned
    // decimal up to 4294967295, so "3x", "4294967296", "-1" and an empty field each drop their
    // line, as does the bad hex digit in "0g".
    put("registry.txt",
        "HKEY_CURRENT_USER\\GOOD\tLEVEL\t4\t05000000\r\n"  // a CR LF line end does no harm
        "HKEY_CURRENT_USER\\GOOD\tname\t1\t616263\n"       // names are kept in upper case
        "HKEY_CURRENT_USER\\GOOD\tBIG\t4294967295\t\n"
        "HKEY_CURRENT_USER\\GOOD\tLATER\t3\t01\n"
        "HKEY_CURRENT_USER\\GOOD\tLATER\t3\t02\n"
        "HKEY_CURRENT_USER\\GOOD\tEXTRA\t3\t03\tdropped\n"
        "HKEY_CURRENT_USER\\GOOD\tWORD\t3x\t01\n"
        "HKEY_CURRENT_USER\\GOOD\tHUGE\t4294967296\t01\n"
        "HKEY_CURRENT_USER\\GOOD\tSIGNED\t-1\t01\n"
        "HKEY_CURRENT_USER\\GOOD\tHEX\t3\t0g\n"
        "HKEY_CURRENT_USER\\GOOD\tNOTYPE\t\t01\n"
        "\n"
        "lower\\case\tKEPT\t3\t07\n");
    uint32_t key = 0;
    ASSERT_EQ(open(kCurrentUser, "good", &key), 0u);
    const struct {
        const char* name;
        uint32_t status, type, size;
        const char* data;
    } cases[] = {
        {"level", 0, 4, 4, "\x05"}, {"NAME", 0, 1, 3, "abc"},  {"big", 0, 0xFFFFFFFF, 0, ""},
        {"later", 0, 3, 1, "\x02"}, {"extra", 0, 3, 1, "\x03"}, {"word", kNotFound, 0, 0, ""},
        {"huge", kNotFound, 0, 0, ""}, {"signed", kNotFound, 0, 0, ""}, {"hex", kNotFound, 0, 0, ""},
        {"notype", kNotFound, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Query q = query(key, c.name, true, 8);
        EXPECT_EQ(q.status, c.status);
        // For a missing value the type and size still hold what query() put there, so the zeros in
        // those rows are not compared.
        if (c.status == 0) {
            EXPECT_EQ(q.type, c.type);
            EXPECT_EQ(q.size, c.size);
            // Only the bytes before the first NUL of the expected text are compared: one byte for
            // "level", none for "big".
            EXPECT_EQ(q.data.substr(0, std::strlen(c.data)), c.data);
        }
    }
    // A path read from the file is taken as it stands, and saved so.
    set(key, "new", kRegBinary, "");
    // The leading line break in the searched text makes sure the match starts a line.
    EXPECT_NE(text_of("registry.txt").find("\nlower\\case\tKEPT\t3\t07\n"), std::string::npos);
}

// A save that cannot finish leaves the old file whole; the value still holds for the run.
TEST_F(Advapi32, AFailedSaveKeepsTheOldFile) {
    const std::string old = "HKEY_CURRENT_USER\\K\tV\t3\t01\n";
    put("registry.txt", old);
    // A folder with this name stands in the way of the save, which makes it fail.
    folder("registry.txt.new");
    testing::internal::CaptureStderr();
    // The call reports success although the save failed; only the log tells of it.
    EXPECT_EQ(set(kCurrentUser, nullptr, kRegBinary, "\x02"), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("registry: cannot write registry.txt\n"), std::string::npos) << log;
    EXPECT_EQ(text_of("registry.txt"), old);
    EXPECT_EQ(query(kCurrentUser, nullptr, true, 8).data.substr(0, 1), "\x02");
}

TEST_F(Advapi32, RangesPastTheEndOfTheSpaceAreFatal) {
    set(kCurrentUser, "v", kRegBinary, std::string(16, 'v'));
    const uint32_t size = scratch();
    // The size cell claims 0x100 bytes of room, so the query is not turned away with kMoreData for
    // the 16-byte value.
    w32::store32(size, 0x100);
    // Each range starts below 4 GiB and crosses it: 0xFFFFFF00 plus 0x200 bytes of input, the
    // 16-byte value copied to 0xFFFFFFF8, and the 4-byte size cell at 0xFFFFFFFE.
    testsupport::expect_range_fatal({
        {"imp_ADVAPI32_RegSetValueExA", {kCurrentUser, guest_text("v"), 0, kRegBinary, 0xFFFFFF00, 0x200}},
        {"imp_ADVAPI32_RegQueryValueExA", {kCurrentUser, guest_text("v"), 0, 0, 0xFFFFFFF8, size}},
        {"imp_ADVAPI32_RegQueryValueExA", {kCurrentUser, guest_text("v"), 0, 0, 0, 0xFFFFFFFE}},
    });
}

}  // namespace
