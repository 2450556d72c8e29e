// KERNEL32 modules and resources on the loaded test game: module handles by name, the
// game's own file name, imported functions, and the resources of its image.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "runtime/loader.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "tests/testgame/test_game_layout.h"
#include "win32/modules.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

// The suite loads the test game's image once, and its tests then call the shims by import name
// with guest addresses and handles as plain 32-bit values. Import slots and resources are read
// from that one image, so a test that changed it would affect those that run after it.
class Kernel32Modules : public testsupport::GuestMemoryTest {
protected:
    // Guest memory is set up before the image is loaded, since the image lives in it. Doing both
    // per suite spares each test a reload.
    static void SetUpTestSuite() {
        testsupport::guest_memory_once();
        rt::load_image(testsupport::test_game_dir() + "/game.EXE");
    }
    // The shims take guest addresses, so a host string has to be copied into guest memory before
    // it can be an argument.
    static uint32_t text(const char* s) { return rt::alloc_cstr(s); }
};

TEST_F(Kernel32Modules, HandlesByName) {
    // The order of this list is part of what is tested: the handle of entry i is 0x10000000 +
    // 0x10000 * i. DINPUT is entry 7 and so gets 0x10070000, and OLE32, entry 14, gets 0x100E0000.
    // Moving a name changes the handles used further down.
    const char* const libraries[] = {"KERNEL32", "USER32",   "GDI32",    "ADVAPI32", "WINMM",
                                     "DDRAW",    "DSOUND",   "DINPUT",   "DPLAYX",   "COMCTL32",
                                     "COMDLG32", "WINSPOOL", "SHELL32",  "CTL3D32",  "OLE32"};
    for (uint32_t i = 0; i < std::size(libraries); ++i)
        EXPECT_EQ(w32::module_handle_for(std::string(libraries[i]) + ".dll"), 0x10000000 + 0x10000 * i) << i;
    // Each case gives the shim, its arguments, the result and, where it matters, the last error;
    // 126 is ERROR_MOD_NOT_FOUND. Null and empty names differ: GetModuleHandleA answers null with
    // the game's base but fails on "". LoadLibraryA fails on null too.
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetModuleHandleA", {0}, 0x400000},
        {"imp_KERNEL32_GetModuleHandleA", {text("GAME.EXE")}, 0x400000},
        {"imp_KERNEL32_GetModuleHandleA", {text("game")}, 0x400000},
        {"imp_KERNEL32_GetModuleHandleA", {text("C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL")}, 0x10000000},
        {"imp_KERNEL32_GetModuleHandleA", {text("c:/x/Kernel32")}, 0x10000000},
        {"imp_KERNEL32_GetModuleHandleA", {text("ole32.dll")}, 0x100E0000},
        {"imp_KERNEL32_GetModuleHandleA", {text("gdi32.dll.bak")}, 0x10020000},  // from the first "."
        {"imp_KERNEL32_GetModuleHandleA", {text("MSVCRT.DLL")}, 0, 126},
        {"imp_KERNEL32_GetModuleHandleA", {text("")}, 0, 126},
        {"imp_KERNEL32_LoadLibraryA", {text("dinput.dll")}, 0x10070000},
        {"imp_KERNEL32_LoadLibraryA", {0}, 0, 126},
        {"imp_KERNEL32_FreeLibrary", {0x10070000}, 1},
    });
}

TEST_F(Kernel32Modules, TheGamesFileNameIsCutToTheBuffer) {
    const uint32_t buffer = scratch();
    // The fill lets the zero-size call below be told apart from one that writes a NUL.
    std::memset(M + buffer, '*', 32);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetModuleFileNameA", {0x10000000, buffer, 0}), 0u);
    EXPECT_EQ(M[buffer], '*');
    // The size counts the NUL, the result does not: with room for 4 bytes, three characters and a
    // NUL are stored and 3 is returned.
    EXPECT_EQ(call_shim("imp_KERNEL32_GetModuleFileNameA", {0, buffer, 4}), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + buffer), "C:\\");
    // The game's base works like handle 0, and 260 bytes hold the whole name of 19 characters.
    EXPECT_EQ(call_shim("imp_KERNEL32_GetModuleFileNameA", {0x400000, buffer, 260}), 19u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + buffer), "C:\\SKARVEL\\GAME.EXE");
    // A buffer address in the low null area gives 0, although the size would be large enough.
    EXPECT_EQ(call_shim("imp_KERNEL32_GetModuleFileNameA", {0, 0x30, 260}), 0u);
}

// Only what the game imports is found, from whichever library, as its own slot holds it.
TEST_F(Kernel32Modules, ProcAddressesAreTheGamesImportSlots) {
    // The expected value is what the import slot holds, not the address of the slot.
    const uint32_t get_version = guest_dword(testgame::slot_of("KERNEL32", "GetVersion"));
    // This has to stop the test: with a slot of 0, a function that was found would look the same
    // as one that was not.
    ASSERT_GE(get_version, 0xFFC00000u) << "a host thunk";
    testing::internal::CaptureStderr();
    // 127 is ERROR_PROC_NOT_FOUND. Names must match in case, so "getversion" fails, while
    // RegOpenKeyExA is found even through KERNEL32's handle. A small number in place of a name
    // address is an ordinal and is matched against slots named like "#17".
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetProcAddress", {0x10000000, text("GetVersion")}, get_version},
        {"imp_KERNEL32_GetProcAddress",
         {0x10000000, text("RegOpenKeyExA")},
         guest_dword(testgame::slot_of("ADVAPI32", "RegOpenKeyExA"))},
        {"imp_KERNEL32_GetProcAddress", {0x10000000, text("getversion")}, 0, 127},
        {"imp_KERNEL32_GetProcAddress", {0x10030000, text("RegDeleteKeyA")}, 0, 127},  // emulated, not imported
        {"imp_KERNEL32_GetProcAddress", {0x10000000, 18}, 0, 127},
        // an ordinal the game imports (COMCTL32's 17)
        {"imp_KERNEL32_GetProcAddress", {0x10090000, 17}, guest_dword(testgame::slot_of("COMCTL32", "#17"))},
    });
    const std::string log = testing::internal::GetCapturedStderr();
    char line[96];
    // The address is known only at run time, so the expected log line is formatted here.
    std::snprintf(line, sizeof line, "GetProcAddress(0x10000000, \"GetVersion\") -> 0x%08x\n", get_version);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Failed lookups are logged as well, with address 0 and an ordinal written as "#18".
    EXPECT_NE(log.find("GetProcAddress(0x10000000, \"#18\") -> 0x00000000\n"), std::string::npos) << log;
}

// The log keeps the name as the caller spelled it, and a load that fails is logged with handle 0.
TEST_F(Kernel32Modules, LibraryLoadsAreLogged) {
    testing::internal::CaptureStderr();
    call_shim("imp_KERNEL32_LoadLibraryA", {text("kernel32.dll")});
    call_shim("imp_KERNEL32_LoadLibraryA", {text("msvcrt.dll")});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LoadLibraryA(\"kernel32.dll\") -> 0x10000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadLibraryA(\"msvcrt.dll\") -> 0x00000000\n"), std::string::npos) << log;
}

TEST_F(Kernel32Modules, ResourcesByIdNumberTextAndNameInAnyCase) {
    // These direct lookups supply the entries that the shim must return in the table below. Type
    // 10 is RT_RCDATA.
    const uint32_t greeting = w32::find_resource(10, text("GREETING"), w32::kAnyLanguage);
    const uint32_t other = w32::find_resource(10, 101, w32::kAnyLanguage);
    // Zero means not found, and the table expects 0 for its misses, so both entries must be real
    // before it is used.
    ASSERT_NE(greeting, 0u);
    ASSERT_NE(other, 0u);
    EXPECT_NE(greeting, other);
    const struct {
        uint32_t module;
        // Either field holds a small id or the guest address of a text. A text such as "#10"
        // stands for the decimal id 10, leading zeros allowed, while "101" without the "#" is
        // looked up as a name.
        uint32_t name, type;
        uint32_t entry;
    } cases[] = {
        {0, text("greeting"), text("#10"), greeting},
        {0x400000, text("Greeting"), 10, greeting},
        {0x10000000, text("GREETING"), text("#010"), greeting},  // whatever module is named
        {0, 101, 10, other},
        {0, text("#101"), text("#10"), other},
        {0, text("101"), 10, 0},        // a name that exists only as an id
        {0, text("GREETINGS"), 10, 0},
        {0, 102, 10, 0},
        {0, text(""), 10, 0},           // the empty name is the id 0
        {0, text("greeting"), 3, 0},
        {0, text("greeting"), text("RCDATA"), 0},  // a type that exists only as an id
        {0, text("greeting"), 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_shim("imp_KERNEL32_FindResourceA", {c.module, c.name, c.type}), c.entry)
            << std::hex << c.name << " " << c.type;

    // A given language must match exactly: 101 exists for 0x409 (US English) but not for 0x407
    // (German). kAnyLanguage in the lookups above skips that test.
    EXPECT_EQ(w32::find_resource(10, 101, 0x409), other);
    EXPECT_EQ(w32::find_resource(10, 101, 0x407), 0u);

    // The data lie inside the image; LockResource hands the pointer back.
    const uint32_t data = call_shim("imp_KERNEL32_LoadResource", {0, greeting});
    EXPECT_GT(data, 0x400000u);
    EXPECT_LT(data, 0x400000u + rt::image.size_of_image);
    EXPECT_EQ(call_shim("imp_KERNEL32_LockResource", {data}), data);
    // The size covers the stored bytes alone, without a NUL, which is why the strings below are
    // built from an address and a length.
    EXPECT_EQ(w32::resource_size(greeting), std::strlen(testgame::kGreetingBytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(M + data), w32::resource_size(greeting)),
              testgame::kGreetingBytes);
    const uint32_t other_data = w32::resource_data(other);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(M + other_data), w32::resource_size(other)),
              testgame::kResource101Bytes);
    // A failed FindResourceA gives entry 0, and passing that on gives 0 again.
    EXPECT_EQ(call_shim("imp_KERNEL32_LoadResource", {0, 0}), 0u);
}

}  // namespace
