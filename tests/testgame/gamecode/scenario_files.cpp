// Scenario "files": what the game asks of its folder, its INI file, the registry, its
// module and its resources, each through its import slot, in a game folder holding
// Data/test.dat and windows/game.ini. The strings live in the function's stack frame.
// It counts its runs in the INI file and keeps a registry value, so a second run finds
// what the first left. All answers right: OutputDebugStringA("files checks passed\n")
// and ExitProcess(0); else ExitProcess(10 + the number of the first wrong check).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using testgame::slot_of;

constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kShareRead = 1;
constexpr uint32_t kCreateAlways = 2, kOpenExisting = 3, kAttributeNormal = 0x80;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF, kFileEnd = 2;
constexpr uint32_t kCurrentUser = 0x80000001, kKeyRead = 0x20019, kKeyAllAccess = 0xF003F;
constexpr uint32_t kRegDword = 4, kCreatedNewKey = 1, kNotFound = 2;
// Offset of the file name in WIN32_FIND_DATAA: 4 bytes of attributes, 24 of file times, 8 of size
// and 8 reserved come before it.
constexpr uint32_t kFindDataName = 44;
// Base of the return addresses. The calls below add offsets of their own, so a return address
// tells which call was made.
constexpr uint32_t site = kFilesScenario;

// push the arguments, last first; call [slot]
uint32_t call_api(const char* dll, const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    // The first argument has to end up at the lowest address, so the list is pushed backwards.
    // Nothing here takes the arguments off again; that is left to the callee.
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    call_import(slot_of(dll, name), return_va);
    return R.eax;
}
uint32_t kernel32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("KERNEL32", name, args, return_va);
}
uint32_t advapi32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("ADVAPI32", name, args, return_va);
}

// A wrong check ends the process through ExitProcess, which does not return, so later code may
// rely on earlier checks having held. Check 8, for instance, gives exit code 18.
void expect(bool ok, uint32_t check) {
    if (!ok) kernel32("ExitProcess", {10 + check}, site + 0x7F0);
}

bool text_at(uint32_t va, const char* text) { return std::strcmp(reinterpret_cast<const char*>(M + va), text) == 0; }

// Places strings and buffers in the stack frame one after the other.
struct Frame {
    // Lowest free address. It grows upward from the frame's bottom while pushes go down below it,
    // so the two don't meet. There is no bounds check: what the checks place must fit the 0x800
    // bytes files_checks reserves.
    uint32_t next;
    uint32_t space(uint32_t bytes) {
        const uint32_t va = next;
        // Zeroing matters to the checks: output words start at 0, and a short answer in a buffer
        // stays terminated.
        std::memset(M + va, 0, bytes);
        // Rounds up to a multiple of 4 so the next item is aligned: "SAVE.DAT" needs 9 bytes with
        // its terminator and takes 12.
        next += (bytes + 3) & ~3u;
        return va;
    }
    uint32_t text(const char* s) {
        const uint32_t va = space(static_cast<uint32_t>(std::strlen(s) + 1));
        std::memcpy(M + va, s, std::strlen(s) + 1);
        return va;
    }
};

void module_checks(Frame& frame) {
    const uint32_t path = frame.space(64);
    expect(kernel32("GetModuleHandleA", {0}, site + 0x10) == testgame::kImageBase, 0);
    // 19 is the length of the path without its terminator.
    expect(kernel32("GetModuleFileNameA", {0, path, 64}, site + 0x20) == 19 && text_at(path, "C:\\SKARVEL\\GAME.EXE"),
           1);
    const uint32_t kernel = kernel32("LoadLibraryA", {frame.text("kernel32.dll")}, site + 0x30);
    expect(kernel == 0x10000000, 2);
    // The address looked up by name must equal the one the import slot already holds.
    expect(kernel32("GetProcAddress", {kernel, frame.text("GetVersion")}, site + 0x40) ==
               ld32(slot_of("KERNEL32", "GetVersion")),
           3);
    // "#10" names the resource type by number, 10, rather than by a string.
    const uint32_t found = kernel32("FindResourceA", {0, frame.text("greeting"), frame.text("#10")}, site + 0x50);
    // A step that answers 0 skips the ones after it, so a failure anywhere in the chain shows up
    // as check 4.
    const uint32_t loaded = found ? kernel32("LoadResource", {0, found}, site + 0x60) : 0;
    const uint32_t bytes = loaded ? kernel32("LockResource", {loaded}, site + 0x70) : 0;
    expect(bytes != 0 && std::memcmp(M + bytes, testgame::kGreetingBytes, std::strlen(testgame::kGreetingBytes)) == 0,
           4);
}

void file_checks(Frame& frame) {
    const uint32_t size = static_cast<uint32_t>(std::strlen(kFilesTestData));
    const uint32_t buffer = frame.space(256), count = frame.space(4), find_data = frame.space(320);
    // Upper case on purpose or not, these names must match regardless of case: the folder holds
    // Data/test.dat.
    const uint32_t test_dat = frame.text("DATA\\TEST.DAT"), save_dat = frame.text("SAVE.DAT");

    const uint32_t file =
        kernel32("CreateFileA", {test_dat, kGenericRead, kShareRead, 0, kOpenExisting, kAttributeNormal, 0}, site + 0x100);
    expect(file != kInvalidHandle, 5);
    expect(kernel32("GetFileSize", {file, 0}, site + 0x110) == size, 6);
    // Asks for 256 bytes, so count equals size only if the read stops at the end of the file; the
    // test data must not be longer than the buffer.
    expect(kernel32("ReadFile", {file, buffer, 256, count, 0}, site + 0x120) == 1 && ld32(count) == size &&
               std::memcmp(M + buffer, kFilesTestData, size) == 0,
           7);
    // 0xFFFFFFFF is a distance of -1 from the end, which lands on size - 1.
    expect(kernel32("SetFilePointer", {file, 0xFFFFFFFF, 0, kFileEnd}, site + 0x130) == size - 1, 8);
    expect(kernel32("CloseHandle", {file}, site + 0x140) == 1, 9);

    const uint32_t search = kernel32("FindFirstFileA", {frame.text("DATA\\*.*"), find_data}, site + 0x150);
    // The comparison is case-sensitive: the first entry found must be test.dat in its stored lower
    // case, though the pattern was upper case.
    expect(search != kInvalidHandle && text_at(find_data + kFindDataName, "test.dat") &&
               kernel32("FindClose", {search}, site + 0x160) == 1,
           10);

    const uint32_t save =
        kernel32("CreateFileA", {save_dat, kGenericWrite, 0, 0, kCreateAlways, kAttributeNormal, 0}, site + 0x170);
    // buffer still holds what ReadFile put there, so SAVE.DAT becomes a copy of the test data.
    expect(save != kInvalidHandle && kernel32("WriteFile", {save, buffer, size, count, 0}, site + 0x180) == 1 &&
               ld32(count) == size && kernel32("CloseHandle", {save}, site + 0x190) == 1,
           11);
    expect(kernel32("GetFileAttributesA", {save_dat}, site + 0x1A0) == kAttributeNormal, 12);
    expect(kernel32("DeleteFileA", {save_dat}, site + 0x1B0) == 1, 13);

    const uint32_t missing = kernel32("CreateFileA", {frame.text("MISSING.DAT"), kGenericRead, kShareRead, 0,
                                                      kOpenExisting, kAttributeNormal, 0},
                                      site + 0x1C0);
    // GetLastError has to come straight after the failed open, before another call can replace the
    // code; 2 means file not found.
    expect(missing == kInvalidHandle && kernel32("GetLastError", {}, site + 0x1D0) == 2, 14);

    expect(kernel32("SetCurrentDirectoryA", {frame.text("DATA")}, site + 0x1E0) == 1 &&
               kernel32("GetCurrentDirectoryA", {256, buffer}, site + 0x1F0) == 15 &&
               text_at(buffer, "C:\\SKARVEL\\DATA"),
           15);
    const uint32_t relative = kernel32(
        "CreateFileA", {frame.text("test.dat"), kGenericRead, kShareRead, 0, kOpenExisting, kAttributeNormal, 0},
        site + 0x200);
    // Going back up restores the game folder as current directory for whatever runs next.
    expect(relative != kInvalidHandle && kernel32("CloseHandle", {relative}, site + 0x210) == 1 &&
               kernel32("SetCurrentDirectoryA", {frame.text("..")}, site + 0x220) == 1,
           16);
}

void ini_checks(Frame& frame) {
    const uint32_t game_ini = frame.text("GAME.INI"), test = frame.text("Test"), runs_key = frame.text("runs");
    expect(kernel32("GetPrivateProfileIntA", {frame.text("SOUND"), frame.text("VOLUME"), 0, game_ini}, site + 0x300) == 8,
           17);
    // The default 0 stands in on the first run, so "1" is written then and "2" on the second.
    const uint32_t runs = kernel32("GetPrivateProfileIntA", {test, runs_key, 0, game_ini}, site + 0x310);
    char next[16];
    std::snprintf(next, sizeof next, "%u", runs + 1);
    expect(kernel32("WritePrivateProfileStringA", {test, runs_key, frame.text(next), game_ini}, site + 0x320) == 1, 18);
    expect(kernel32("WritePrivateProfileStringA", {frame.text("Sound"), frame.text("Mute"), frame.text("0"), game_ini},
                    site + 0x330) == 1,
           19);
}

// The first run creates Software\Test with Level 5; the next finds it.
void registry_checks(Frame& frame) {
    const uint32_t subkey = frame.text("Software\\Test"), level = frame.text("Level");
    const uint32_t key = frame.space(4), disposition = frame.space(4), type = frame.space(4);
    const uint32_t data = frame.space(4), size = frame.space(4);
    const uint32_t opened = advapi32("RegOpenKeyExA", {kCurrentUser, subkey, 0, kKeyRead, key}, site + 0x400);
    // Checks 20 and 21 run only when the key is absent, check 22 only otherwise. An open error
    // other than "not found" also lands in check 22, exit code 32.
    if (opened == kNotFound) {
        expect(advapi32("RegCreateKeyExA", {kCurrentUser, subkey, 0, 0, 0, kKeyAllAccess, 0, key, disposition},
                        site + 0x410) == 0 &&
                   ld32(disposition) == kCreatedNewKey,
               20);
        st32(data, 5);
        expect(advapi32("RegSetValueExA", {ld32(key), level, 0, kRegDword, data, 4}, site + 0x420) == 0, 21);
    } else {
        // RegQueryValueExA reads the buffer's capacity from size before writing the length back,
        // so it must be set first.
        st32(size, 4);
        expect(opened == 0 &&
                   advapi32("RegQueryValueExA", {ld32(key), level, 0, type, data, size}, site + 0x430) == 0 &&
                   ld32(type) == kRegDword && ld32(size) == 4 && ld32(data) == 5,
               22);
    }
    // Either branch has left an open handle in key by now.
    expect(advapi32("RegCloseKey", {ld32(key)}, site + 0x440) == 0, 23);
}

// 0x403000
void files_checks() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x800;
    Frame frame{R.esp};
    module_checks(frame);
    file_checks(frame);
    ini_checks(frame);
    registry_checks(frame);
    kernel32("OutputDebugStringA", {frame.text("files checks passed\n")}, site + 0x500);
    // ExitProcess ends the run, so the frame is not unwound and no return follows.
    kernel32("ExitProcess", {0}, site + 0x510);
}

}  // namespace

const RecompFunction files_functions[] = {{kFilesScenario, 0, &files_checks}};
const uint32_t files_function_count = 1;

}  // namespace tg
