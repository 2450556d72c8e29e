// Scenario "win32": the whole Win32 layer as a small game uses it, every call through its
// import slot. WinMain asks for its module, command line and version, takes a heap
// block, installs a CBT hook, registers its class, creates a visible 640x480 popup, sets
// a timer and runs its message loop (PeekMessageA until the first tick, then GetMessageA,
// TranslateMessage, DispatchMessageA). Each WM_TIMER runs the next phase: the C
// runtime's start-up calls and an exception, files, the INI file, the registry, the
// window calls and a dialog, then the fixed answers (GDI, metrics, colours, strings,
// menus, message boxes, help, the minor libraries, timeGetTime) and the DirectX objects
// it starts with. The CD, mixer and input phases run between the window and the fixed
// answers where the test game imports their functions. The last phase writes
// one wsprintfA line per phase to "results.txt" and destroys the window; WM_DESTROY
// posts the quit code, 0 or the number of the first check that failed, which the loop
// passes to ExitProcess.
//
// The game folder holds Data/test.dat (kWin32TestData) and Data/notes.txt.
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using testgame::slot_of;

// Plays a small game from window creation to exit, with its state in guest memory at kGlobals,
// where the callbacks share it. A timer message reaches window_procedure, which has next_phase run
// one step of kSteps with a fresh Frame over the common scratch area. The steps pass their answers
// to check, which records a failure without stopping, and append text at kResults. cd_phase holds
// the sequence back through kWaiting until cd_played clears it. end_phase has to come last, since
// it writes the collected text and destroys the window, which turns kFailed into the quit code.
constexpr uint32_t kWmDestroy = 0x2, kWmClose = 0x10, kWmTimer = 0x113, kWmInitDialog = 0x110;
constexpr uint32_t kWmKeyDown = 0x100, kWmChar = 0x102, kMmMciNotify = 0x3B9;
constexpr uint32_t kVkShift = 0x10, kVkEscape = 0x1B;
constexpr uint32_t kPmRemove = 1;
constexpr uint32_t kWhCbt = 5, kHcbtCreateWnd = 3;
constexpr uint32_t kInstance = 0x400000, kHeap = 0x00A00000;
constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr uint32_t kCreateAlways = 2, kOpenExisting = 3, kAttributeNormal = 0x80;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF, kFileBegin = 0, kFileEnd = 2;
constexpr uint32_t kCurrentUser = 0x80000001, kKeyAllAccess = 0xF003F, kRegDword = 4;
constexpr uint32_t kFindDataName = 44;
// The index is negative and travels as an unsigned argument: 0xFFFFFFEB.
constexpr uint32_t kGwlUserData = static_cast<uint32_t>(-21);
constexpr uint32_t kTickLimit = 1000;  // 10 s of phases stuck: the run fails

// The scenario's globals, in .data.
constexpr uint32_t kGlobals = 0x4C9000;
// Index in kSteps of the step to run next. next_phase moves it on before it runs a step, and
// WinMain's polling loop ends when it is no longer 0.
constexpr uint32_t kPhase = kGlobals + 0x00;
constexpr uint32_t kTicks = kGlobals + 0x04;
constexpr uint32_t kFailed = kGlobals + 0x08;  // the first failing check, 0 while none
constexpr uint32_t kHook = kGlobals + 0x0C;
// A flag rather than a count: windows created after the first, such as the dialog, leave it at 1.
constexpr uint32_t kHookSawCreation = kGlobals + 0x10;
// A real count, which check 66 expects to be exactly 1.
constexpr uint32_t kDialogInits = kGlobals + 0x14;
constexpr uint32_t kMainWindow = kGlobals + 0x18;
// timeGetTime's answer at start-up, the base for check 93.
constexpr uint32_t kFirstTime = kGlobals + 0x1C;
constexpr uint32_t kWaiting = kGlobals + 0x24;     // a device phase waits for its message
constexpr uint32_t kNotices = kGlobals + 0x28;     // MM_MCINOTIFY(1) seen
constexpr uint32_t kKeyDowns = kGlobals + 0x2C;
// The 16 bytes before kEscapeSeen hold 15 characters and a NUL, which comes from the clearing in
// win32_scenario.
constexpr uint32_t kChars = kGlobals + 0x30;       // the characters typed, up to 15
constexpr uint32_t kEscapeSeen = kGlobals + 0x40;
constexpr uint32_t kCdDevice = kGlobals + 0x44;
constexpr uint32_t kDrivers = kGlobals + 0x48;     // DirectDrawEnumerateA's callbacks
constexpr uint32_t kResults = kGlobals + 0x100;      // the result lines, one after the other
// The lines have 0x700 bytes, 1792, before they would run into the scratch area that starts here.
constexpr uint32_t kResultsEnd = kGlobals + 0x800;
constexpr uint32_t kResultsLength = kGlobals + 0x20;
constexpr uint32_t kScratch = kGlobals + 0x800;       // the phases' strings and buffers
constexpr uint32_t kScratchSize = 0x1800;

uint32_t kernel32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("KERNEL32", name, args, return_va);
}
uint32_t user32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("USER32", name, args, return_va);
}
uint32_t gdi32(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("GDI32", name, args, return_va);
}

// Keeps the first failure and lets the phase go on: if 31 and then 40 fail, kFailed stays 31.
// Numbers must not be 0, which stands for no failure. Because execution continues, callers guard
// the use of results that may be null.
void check(bool ok, uint32_t number) {
    if (!ok && ld32(kFailed) == 0) st32(kFailed, number);
}

bool text_at(uint32_t va, const char* text) { return std::strcmp(reinterpret_cast<const char*>(M + va), text) == 0; }

// Strings and buffers of one phase, one after the other in the scratch area.
struct Frame {
    // Each Frame starts again at kScratch, so addresses taken from one are good only until the
    // next is made, and two must not be in use together. What a later phase needs goes into the
    // globals.
    uint32_t next = kScratch;
    // Hands out zeroed memory and keeps the next address a multiple of 4: a request for 10 bytes
    // moves next by 12. Nothing is given back before the Frame ends. Check 99 reports that a phase
    // asked for more than kScratchSize.
    uint32_t space(uint32_t bytes) {
        const uint32_t va = next;
        std::memset(M + va, 0, bytes);
        next += (bytes + 3) & ~3u;
        if (next > kScratch + kScratchSize) check(false, 99);
        return va;
    }
    // Makes a new guest copy with its NUL on each call, so a function that changes its argument in
    // place, such as CharUpperA, leaves the C++ literal alone.
    uint32_t text(const char* s) {
        const uint32_t va = space(static_cast<uint32_t>(std::strlen(s) + 1));
        std::memcpy(M + va, s, std::strlen(s) + 1);
        return va;
    }
};

// wsprintfA(line, format, args...) appends one result line; the caller removes the
// arguments, as C code does.
void result_line(Frame& frame, const char* format, std::initializer_list<uint32_t> args, uint32_t return_va) {
    // Starts on the NUL that ended the previous line, because kResultsLength leaves terminators
    // out; the lines thus join into one string.
    const uint32_t line = kResults + ld32(kResultsLength);
    const uint32_t fmt = frame.text(format);
    // The destination and the format are the first two arguments. Pushing the list from its end
    // leaves the destination on top of the stack.
    std::vector<uint32_t> all{line, fmt};
    all.insert(all.end(), args);
    for (auto it = all.rbegin(); it != all.rend(); ++it) push(*it);
    call_import(slot_of("USER32", "wsprintfA"), return_va);
    // Counts line and fmt too: three values make five words, so esp rises by 20.
    R.esp += 4 * static_cast<uint32_t>(all.size());
    const uint32_t length = R.eax;
    check(line + length + 2 < kResultsEnd, 98);
    st32(kResultsLength, ld32(kResultsLength) + length);
}

// The C runtime's start-up calls and an exception caught by its handler.
void process_phase(Frame& frame) {
    constexpr uint32_t site = kWin32Scenario + 0x1000;
    const uint32_t version = frame.space(148), abc = frame.text("abc"), ABC = frame.text("ABC");
    const uint32_t decimal = frame.space(8);
    // GetVersionExA takes the structure's size from its first word, so this must come before the
    // call.
    st32(version, 148);
    check(kernel32("GetVersionExA", {version}, site) == 1 && ld32(version + 8) == 10, 20);
    const uint32_t env = kernel32("GetEnvironmentStrings", {}, site + 0x10);
    check(text_at(env, "PATH=C:\\WINDOWS"), 21);
    const uint32_t block = kernel32("HeapAlloc", {kHeap, 8, 64}, site + 0x20);
    // check does not stop the phase, so a failed allocation must be kept from reaching
    // HeapReAlloc; grown is then 0 and check 22 fails.
    const uint32_t grown = block ? kernel32("HeapReAlloc", {kHeap, 0, block, 200}, site + 0x30) : 0;
    check(grown && kernel32("HeapSize", {kHeap, 0, grown}, site + 0x40) >= 200 &&
              kernel32("HeapFree", {kHeap, 0, grown}, site + 0x50) == 1,
          22);
    // 0x40 asks for zeroed memory without the movable flag, so the handle is the address and
    // GlobalLock returns the same value.
    const uint32_t global = kernel32("GlobalAlloc", {0x40, 32}, site + 0x60);
    check(global && kernel32("GlobalLock", {global}, site + 0x70) == global &&
              kernel32("GlobalFree", {global}, site + 0x80) == 0,
          23);
    const uint32_t tls = kernel32("TlsAlloc", {}, site + 0x90);
    kernel32("TlsSetValue", {tls, 0x7E57}, site + 0xA0);
    check(kernel32("TlsGetValue", {tls}, site + 0xB0) == 0x7E57, 24);
    const uint32_t area = kernel32("VirtualAlloc", {0, 0x10000, 0x3000, 4}, site + 0xC0);
    // Releasing an area takes size 0: it is given back whole from its base address.
    check(area && kernel32("VirtualFree", {area, 0, 0x8000}, site + 0xD0) == 1, 25);
    // Nothing may be called between this and GetLastError, since another function could replace
    // the value.
    kernel32("SetLastError", {87}, site + 0xE0);
    check(kernel32("GetLastError", {}, site + 0xF0) == 87, 26);
    // The length 0xFFFFFFFF means up to and including the NUL, hence 4 for "abc". Equality is 0
    // for lstrcmpiA but 2 for CompareStringA.
    check(kernel32("MultiByteToWideChar", {0, 0, abc, 0xFFFFFFFF, 0, 0}, site + 0x100) == 4 &&
              kernel32("lstrcmpiA", {abc, ABC}, site + 0x110) == 0 &&
              kernel32("CompareStringA", {0x409, 1, abc, 0xFFFFFFFF, ABC, 0xFFFFFFFF}, site + 0x120) == 2,
          27);
    // The separator and its NUL make 2 characters; 7 * 1 / 2 is 3.5, which MulDiv rounds to 4.
    check(kernel32("GetLocaleInfoA", {0x409, 0x0E, decimal, 8}, site + 0x130) == 2 &&
              kernel32("MulDiv", {7, 1, 2}, site + 0x140) == 4,
          28);
    kernel32("OutputDebugStringA", {frame.text("win32: process\n")}, site + 0x150);
    // The exception scenario's routine: raised, caught, unwound and resumed.
    call(0x401500, site + 0x160);
    // Copied at once, because the next call overwrites eax.
    const uint32_t caught = R.eax;
    check(caught == 42, 29);
    result_line(frame, "process: version %d.%d exception %d\r\n", {ld32(version + 4), ld32(version + 8), caught},
                site + 0x170);
}

void files_phase(Frame& frame) {
    constexpr uint32_t site = kWin32Scenario + 0x1200;
    const uint32_t buffer = frame.space(256), count = frame.space(4), find_data = frame.space(320);
    const uint32_t save_dat = frame.text("SAVE.DAT"), cwd = frame.space(64);
    // The folder spells this Data/test.dat, so opening it also depends on names being matched
    // without regard to case.
    const uint32_t file = kernel32("CreateFileA", {frame.text("DATA\\TEST.DAT"), kGenericRead, 1, 0, kOpenExisting,
                                                   kAttributeNormal, 0},
                                   site);
    check(file != kInvalidHandle, 30);
    const uint32_t size = kernel32("GetFileSize", {file, 0}, site + 0x10);
    check(size == std::strlen(kWin32TestData), 31);
    // Asks for 256 bytes, more than the file is expected to hold. A short read still succeeds, and
    // count then says how many bytes arrived.
    check(kernel32("ReadFile", {file, buffer, 256, count, 0}, site + 0x20) == 1 &&
              std::memcmp(M + buffer, kWin32TestData, std::strlen(kWin32TestData)) == 0,
          32);
    // Saved now because the later WriteFile reuses count; it is also the number of bytes copied to
    // SAVE.DAT.
    const uint32_t read = ld32(count);
    // SetFilePointer returns the new position: 4 from the start, then the file's size when moved
    // to its end.
    check(kernel32("SetFilePointer", {file, 4, 0, kFileBegin}, site + 0x30) == 4 &&
              kernel32("SetFilePointer", {file, 0, 0, kFileEnd}, site + 0x40) == size,
          33);
    check(kernel32("CloseHandle", {file}, site + 0x50) == 1, 34);

    uint32_t found = 0;
    const uint32_t search = kernel32("FindFirstFileA", {frame.text("DATA\\*.*"), find_data}, site + 0x60);
    if (search != kInvalidHandle) {
        // FindFirstFileA has already delivered one entry, so counting comes before asking for the
        // next. The limit of 100 keeps a search that does not end from hanging the run.
        do ++found;
        while (kernel32("FindNextFileA", {search, find_data}, site + 0x70) == 1 && found < 100);
        check(kernel32("FindClose", {search}, site + 0x80) == 1, 35);
    }
    // The folder's two files and nothing else: entries for "." and ".." would make it 4. A failed
    // search leaves 0 and fails here too.
    check(found == 2, 36);

    const uint32_t save = kernel32("CreateFileA", {save_dat, kGenericWrite, 0, 0, kCreateAlways, kAttributeNormal, 0},
                                   site + 0x90);
    check(save != kInvalidHandle && kernel32("WriteFile", {save, buffer, read, count, 0}, site + 0xA0) == 1 &&
              kernel32("CloseHandle", {save}, site + 0xB0) == 1,
          37);
    // The operands run from left to right: the file exists with plain attributes, is deleted, and
    // then has no attributes to report. The last answer shows that the deletion took effect.
    check(kernel32("GetFileAttributesA", {save_dat}, site + 0xC0) == kAttributeNormal &&
              kernel32("DeleteFileA", {save_dat}, site + 0xD0) == 1 &&
              kernel32("GetFileAttributesA", {save_dat}, site + 0xE0) == kInvalidHandle,
          38);
    // 15 is the length of C:\SKARVEL\DATA without its NUL. Going back with ".." matters beyond
    // this check, as end_phase creates results.txt by a relative name.
    check(kernel32("SetCurrentDirectoryA", {frame.text("DATA")}, site + 0xF0) == 1 &&
              kernel32("GetCurrentDirectoryA", {64, cwd}, site + 0x100) == 15 && text_at(cwd, "C:\\SKARVEL\\DATA") &&
              kernel32("SetCurrentDirectoryA", {frame.text("..")}, site + 0x110) == 1,
          39);
    result_line(frame, "files: size %d read %d found %d\r\n", {size, read, found}, site + 0x120);
}

void ini_phase(Frame& frame) {
    constexpr uint32_t site = kWin32Scenario + 0x1400;
    const uint32_t game_ini = frame.text("GAME.INI"), section = frame.text("Win32"), player = frame.text("Player");
    const uint32_t laps = frame.text("Laps"), value = frame.space(32), again = frame.space(32);
    // The key must not exist yet, so the default comes back: 6 characters, NUL not counted. A
    // GAME.INI left over from an earlier run with a Player entry would fail here.
    const uint32_t before = kernel32("GetPrivateProfileStringA",
                                     {section, player, frame.text("nobody"), value, 32, game_ini}, site);
    check(before == 6 && text_at(value, "nobody"), 40);
    check(kernel32("WritePrivateProfileStringA", {section, player, frame.text("Skarvel"), game_ini}, site + 0x10) == 1 &&
              kernel32("WritePrivateProfileStringA", {section, laps, frame.text("3"), game_ini}, site + 0x20) == 1,
          41);
    // Reads into a second buffer, so that value still holds "nobody" for the result line. The same
    // default is passed again, which shows that "Skarvel" came from the file.
    check(kernel32("GetPrivateProfileStringA", {section, player, frame.text("nobody"), again, 32, game_ini},
                   site + 0x30) == 7 &&
              text_at(again, "Skarvel"),
          42);
    // The default 1 differs from the stored 3, so falling back to it cannot pass for a successful
    // read.
    const uint32_t lap_count = kernel32("GetPrivateProfileIntA", {section, laps, 1, game_ini}, site + 0x40);
    check(lap_count == 3, 43);
    result_line(frame, "ini: %s then %s, laps %d\r\n", {value, again, lap_count}, site + 0x50);
}

void registry_phase(Frame& frame) {
    constexpr uint32_t site = kWin32Scenario + 0x1600;
    const uint32_t subkey = frame.text("Software\\Skarvel\\Win32"), name = frame.text("Laps");
    const uint32_t key = frame.space(4), disposition = frame.space(4), type = frame.space(4);
    const uint32_t data = frame.space(4), size = frame.space(4), opened = frame.space(4);
    // Registry functions return 0 for success. The disposition, created or merely opened, is
    // reported in the result line but not checked.
    check(call_api("ADVAPI32", "RegCreateKeyExA", {kCurrentUser, subkey, 0, 0, 0, kKeyAllAccess, 0, key, disposition},
                   site) == 0,
          50);
    st32(data, 3);
    check(call_api("ADVAPI32", "RegSetValueExA", {ld32(key), name, 0, kRegDword, data, 4}, site + 0x10) == 0, 51);
    check(call_api("ADVAPI32", "RegCloseKey", {ld32(key)}, site + 0x20) == 0, 52);
    // Cleared so that the 3 found below must come from the registry, not from the value just
    // written.
    st32(data, 0);
    // In and out: the buffer's capacity before the query, the bytes stored after it.
    st32(size, 4);
    check(call_api("ADVAPI32", "RegOpenKeyExA", {kCurrentUser, subkey, 0, kKeyAllAccess, opened}, site + 0x30) == 0 &&
              call_api("ADVAPI32", "RegQueryValueExA", {ld32(opened), name, 0, type, data, size}, site + 0x40) == 0 &&
              ld32(type) == kRegDword && ld32(data) == 3,
          53);
    call_api("ADVAPI32", "RegCloseKey", {ld32(opened)}, site + 0x50);
    result_line(frame, "registry: laps %d (type %d, created %d)\r\n", {ld32(data), ld32(type), ld32(disposition)},
                site + 0x60);
}

// The module, its resources, the window's longs and geometry, and a dialog.
void window_phase(Frame& frame, uint32_t hwnd) {
    constexpr uint32_t site = kWin32Scenario + 0x1800;
    const uint32_t path = frame.space(64), rect = frame.space(16);
    // 19 is the length of the path without its NUL; the text is not compared.
    check(kernel32("GetModuleFileNameA", {0, path, 64}, site) == 19, 60);
    const uint32_t kernel = kernel32("LoadLibraryA", {frame.text("kernel32.dll")}, site + 0x10);
    // The address looked up by name must be the one in the import slot, so both ways of calling
    // reach the same function.
    check(kernel32("GetProcAddress", {kernel, frame.text("GetVersion")}, site + 0x20) ==
              ld32(slot_of("KERNEL32", "GetVersion")),
          61);
    // "#10" names the resource type by number, 10 being raw data. Finding, loading and locking
    // each need the previous answer, so a 0 is carried through to check 62 instead of being passed
    // on.
    const uint32_t found = kernel32("FindResourceA", {0, frame.text("greeting"), frame.text("#10")}, site + 0x30);
    const uint32_t loaded = found ? kernel32("LoadResource", {0, found}, site + 0x40) : 0;
    const uint32_t bytes = loaded ? kernel32("LockResource", {loaded}, site + 0x50) : 0;
    check(bytes != 0 && std::memcmp(M + bytes, testgame::kGreetingBytes, std::strlen(testgame::kGreetingBytes)) == 0,
          62);
    // SetWindowLongA returns the previous value, 0 for a window whose user data was never set.
    check(user32("SetWindowLongA", {hwnd, kGwlUserData, 0x5EED}, site + 0x60) == 0 &&
              user32("GetWindowLongA", {hwnd, kGwlUserData}, site + 0x70) == 0x5EED,
          63);
    // Offsets 8 and 12 are right and bottom, which equal width and height only while the window
    // sits at the screen's origin.
    check(user32("GetWindowRect", {hwnd, rect}, site + 0x80) == 1 && ld32(rect + 8) == 640 && ld32(rect + 12) == 480,
          64);
    // WM_INITDIALOG reaches dialog_procedure during this call, so kDialogInits is already counted
    // when check 66 reads it.
    const uint32_t dialog = user32(
        "CreateDialogIndirectParamA", {kInstance, testgame::kDialogTemplateVa, hwnd, kWin32DialogProcedure, 0},
        site + 0x90);
    check(dialog != 0 && user32("GetDlgItem", {dialog, testgame::kDialogButtonId}, site + 0xA0) != 0 &&
              user32("IsWindowVisible", {dialog}, site + 0xB0) == 1,
          65);
    user32("EndDialog", {dialog, 1}, site + 0xC0);
    // Ending the dialog must leave its owner standing. The hook flag was set when WinMain created
    // the main window.
    check(user32("IsWindow", {hwnd}, site + 0xD0) == 1 && ld32(kDialogInits) == 1 && ld32(kHookSawCreation) == 1, 66);
    result_line(frame, "window: hwnd %08X dialog %d hook %d\r\n", {hwnd, ld32(kDialogInits), ld32(kHookSawCreation)},
                site + 0xE0);
}

// GDI, metrics, colours, strings, menus, message boxes, help and the minor libraries.
void fixed_phase(Frame& frame, uint32_t hwnd) {
    constexpr uint32_t site = kWin32Scenario + 0x1A00;
    const uint32_t point = frame.space(8), box = frame.space(16), object = frame.space(24), work = frame.space(16);
    const uint32_t string = frame.space(64), upper = frame.text("skarvel 97"), menu_text = frame.space(8);
    const uint32_t dc = user32("GetDC", {hwnd}, site);
    check(dc == 0x0F000010, 70);
    const uint32_t font = gdi32("GetStockObject", {4}, site + 0x10);
    // The number asked for shows in the handle's low part: stock object 4 gives 0x0A000004.
    // SelectObject returns the object it replaces.
    check(font == 0x0A000004 && gdi32("SelectObject", {dc, font}, site + 0x20) == 0x0A000000 &&
              gdi32("DeleteObject", {font}, site + 0x30) == 1,
          71);
    // The setters return what was set before, so these are a new device context's defaults: white
    // background, black text, map mode 1. SaveDC's 1 is the first saved level.
    check(gdi32("SaveDC", {dc}, site + 0x40) == 1 && gdi32("RestoreDC", {dc, 1}, site + 0x50) == 1 &&
              gdi32("SetBkColor", {dc, 0}, site + 0x60) == 0xFFFFFF && gdi32("SetTextColor", {dc, 0xFF}, site + 0x70) == 0 &&
              gdi32("SetMapMode", {dc, 1}, site + 0x80) == 1,
          72);
    // A value the next call must overwrite: the old origin, 0, could not be told from memory that
    // was zero already.
    st32(point, 0xAAAA);
    // point is reused, so each comparison must directly follow the call that fills it. The first
    // gives the old origin 0, the later one the old extent 1. A null pointer means the old value
    // is not wanted.
    check(gdi32("SetViewportOrgEx", {dc, 5, 5, point}, site + 0x90) == 1 && ld32(point) == 0 &&
              gdi32("OffsetViewportOrgEx", {dc, 1, 1, 0}, site + 0xA0) == 1 &&
              gdi32("SetViewportExtEx", {dc, 2, 2, point}, site + 0xB0) == 1 && ld32(point) == 1 &&
              gdi32("SetWindowExtEx", {dc, 2, 2, 0}, site + 0xC0) == 1 &&
              gdi32("ScaleViewportExtEx", {dc, 1, 2, 1, 2, point}, site + 0xD0) == 1 &&
              gdi32("ScaleWindowExtEx", {dc, 1, 2, 1, 2, 0}, site + 0xE0) == 1,
          73);
    // 2 says that the clip region is a single rectangle. box keeps that rectangle for RectVisible
    // and for DrawTextA further down.
    check(gdi32("GetClipBox", {dc, box}, site + 0xF0) == 2 && ld32(box + 8) == 640 && ld32(box + 12) == 480 &&
              gdi32("PtVisible", {dc, 1, 1}, site + 0x100) == 1 && gdi32("RectVisible", {dc, box}, site + 0x110) == 1,
          74);
    check(gdi32("TextOutA", {dc, 0, 0, upper, 3}, site + 0x120) == 1 &&
              gdi32("ExtTextOutA", {dc, 0, 0, 0, 0, upper, 3, 0}, site + 0x130) == 1 &&
              gdi32("Escape", {dc, 1, 0, 0, 0}, site + 0x140) == 0,
          75);
    st32(object, 0xFFFFFFFF);
    const uint32_t bitmap = gdi32("CreateBitmap", {8, 8, 1, 16, 0}, site + 0x150);
    // 24 is the size of a BITMAP structure, whose first word, the type, must be 0 in place of the
    // marker.
    check(bitmap == 0x0E100000 && gdi32("GetObjectA", {bitmap, 24, object}, site + 0x160) == 24 && ld32(object) == 0 &&
              gdi32("DeleteDC", {dc}, site + 0x170) == 1 && user32("ReleaseDC", {hwnd, dc}, site + 0x180) == 1,
          76);
    // Index 8 is the horizontal resolution and index 12 the bits per pixel.
    const uint32_t width = gdi32("GetDeviceCaps", {dc, 8}, site + 0x190);
    const uint32_t bits = gdi32("GetDeviceCaps", {dc, 12}, site + 0x1A0);
    check(width == 1024 && bits == 16, 77);

    const uint32_t cx = user32("GetSystemMetrics", {0}, site + 0x1B0);
    const uint32_t cy = user32("GetSystemMetrics", {1}, site + 0x1C0);
    check(cx == 1024 && cy == 768, 78);
    // 0x30 asks for the work area; its bottom, 740, is 28 less than the screen height of 768.
    check(user32("SystemParametersInfoA", {0x30, 0, work, 0}, site + 0x1D0) == 1 && ld32(work + 12) == 740, 79);
    // Colours are stored with red in the low byte: 0xE1FFFF is red 255, green 255, blue 225, a
    // pale yellow.
    const uint32_t info_bk = user32("GetSysColor", {24}, site + 0x1E0);
    check(info_bk == 0xE1FFFF && user32("GetSysColorBrush", {15}, site + 0x1F0) == 0x0B00000F, 80);
    // String resources come in blocks of 16: number 17 is entry 17 % 16 = 1 of the second block,
    // hence kBlockStrings[1].
    const uint32_t string_length = user32("LoadStringA", {kInstance, 17, string, 64}, site + 0x200);
    check(string_length == std::strlen(testgame::kBlockStrings[1]), 81);
    // CharUpperA has two forms: a pointer is converted in place and returned, while a value with
    // an empty high half is taken as one character. The result line later prints the converted
    // text.
    check(user32("CharUpperA", {upper}, site + 0x210) == upper && text_at(upper, "SKARVEL 97") &&
              user32("CharUpperA", {'q'}, site + 0x220) == 'Q',
          82);
    // The resource number is the handle's low part here as well: 101 is 0x65 and 32512 is 0x7F00.
    check(user32("LoadIconA", {kInstance, 101}, site + 0x230) == 0x0C000065 &&
              user32("LoadCursorA", {0, 32512}, site + 0x240) == 0x0D007F00 &&
              user32("LoadBitmapA", {kInstance, 7}, site + 0x250) == 0x0E000007,
          83);
    check(user32("DrawTextA", {dc, upper, 0xFFFFFFFF, box, 0}, site + 0x260) == 16 &&
              user32("TabbedTextOutA", {dc, 0, 0, upper, 3, 0, 0, 0}, site + 0x270) == 0 &&
              user32("GrayStringA", {dc, 0, 0, upper, 3, 0, 0, 0, 0}, site + 0x280) == 1,
          84);

    // The window has no menu, so the calls that follow work on handle 0. A missing submenu is 0,
    // while a missing count, identifier or state is 0xFFFFFFFF.
    const uint32_t menu = user32("GetMenu", {hwnd}, site + 0x290);
    check(menu == 0 && user32("GetSubMenu", {menu, 0}, site + 0x2A0) == 0 &&
              user32("GetMenuItemCount", {menu}, site + 0x2B0) == 0xFFFFFFFF &&
              user32("GetMenuItemID", {menu, 0}, site + 0x2C0) == 0xFFFFFFFF &&
              user32("GetMenuState", {menu, 0, 0}, site + 0x2D0) == 0xFFFFFFFF,
          85);
    // Filled so that the NUL found at the start must have been written by GetMenuStringA.
    st32(menu_text, 0xFFFFFFFF);
    check(user32("GetMenuStringA", {menu, 0, menu_text, 8, 0}, site + 0x2E0) == 0 && ld8(menu_text) == 0 &&
              user32("InsertMenuA", {menu, 0, 0, 1, upper}, site + 0x2F0) == 1 &&
              user32("ModifyMenuA", {menu, 1, 0, 1, upper}, site + 0x300) == 1 &&
              user32("DeleteMenu", {menu, 1, 0}, site + 0x310) == 1 &&
              user32("DestroyMenu", {menu}, site + 0x320) == 1,
          86);
    // 0xFFFFFFFF says that the item does not exist. The check mark's size is two 16-bit halves, 13
    // by 13.
    check(user32("CheckMenuItem", {menu, 1, 8}, site + 0x330) == 0xFFFFFFFF &&
              user32("EnableMenuItem", {menu, 1, 1}, site + 0x340) == 0xFFFFFFFF &&
              user32("SetMenuItemBitmaps", {menu, 1, 0, 0, 0}, site + 0x350) == 1 &&
              user32("GetMenuCheckMarkDimensions", {}, site + 0x360) == 0x000D000D,
          87);
    // 0x24 is a Yes/No box with a question icon, and the answer 6 means Yes.
    const uint32_t answer =
        user32("MessageBoxA", {hwnd, frame.text("text"), frame.text("caption"), 0x24}, site + 0x370);
    check(answer == 6 && user32("WinHelpA", {hwnd, frame.text("GAME.HLP"), 3, 0}, site + 0x380) == 1, 88);

    // A name that starts with # is imported by its ordinal.
    check(call_api("COMCTL32", "#17", {}, site + 0x390) == 0 &&
              call_api("COMCTL32", "ImageList_Destroy", {0x1234}, site + 0x3A0) == 1,
          89);
    // 0 from the two file dialogs is what a game sees when the player cancels, so no file name has
    // to be handled.
    check(call_api("COMDLG32", "GetOpenFileNameA", {object}, site + 0x3B0) == 0 &&
              call_api("COMDLG32", "GetSaveFileNameA", {object}, site + 0x3C0) == 0 &&
              call_api("COMDLG32", "GetFileTitleA", {upper, string, 0}, site + 0x3D0) == 1,
          90);
    check(call_api("WINSPOOL", "OpenPrinterA", {upper, object, 0}, site + 0x3E0) == 0 &&
              call_api("WINSPOOL", "DocumentPropertiesA", {hwnd, 0, upper, 0, 0, 0}, site + 0x3F0) == 0xFFFFFFFF &&
              call_api("WINSPOOL", "ClosePrinter", {0}, site + 0x400) == 1,
          91);
    const uint32_t play = call_api("DPLAYX", "#1", {0, object, 0}, site + 0x410);
    check(play == 0x80004005 && call_api("DPLAYX", "#2", {kWin32DialogProcedure, 0}, site + 0x420) == 0, 92);
    const uint32_t now = call_api("WINMM", "timeGetTime", {}, site + 0x430);
    // The unsigned difference holds even if the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32. The limit is one minute.
    check(now - ld32(kFirstTime) < 60000, 93);

    // The second number after "caps" is bits per pixel, not a height, so the line reads 1024x16.
    result_line(frame, "fixed: caps %dx%d metrics %dx%d colour %06X\r\n", {width, bits, cx, cy, info_bk}, site + 0x440);
    result_line(frame, "fixed: string \"%s\" (%d) upper %s box %d play %08X\r\n",
                {string, string_length, upper, answer, play}, site + 0x450);
}

// ---- the CD, the mixer, the keyboard and the joystick ----

void put_words(uint32_t va, std::initializer_list<uint32_t> words) {
    // va is the function's own copy and moves on by 4 for each word. Only the listed words change:
    // when cd_phase reuses its block, what lies behind them stays from the command before.
    for (uint32_t w : words) st32(va, w), va += 4;
}
uint32_t winmm(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("WINMM", name, args, return_va);
}
// For commands to the opened device. Opening itself cannot go through here, since kCdDevice gets
// its value from that answer.
uint32_t mci(uint32_t msg, uint32_t flags, uint32_t block, uint32_t return_va) {
    return winmm("mciSendCommandA", {ld32(kCdDevice), msg, flags, block}, return_va);
}

// The mixer's CD line at half volume, then track 2 played to its end with a notice.
void cd_phase(Frame& frame, uint32_t hwnd) {
    constexpr uint32_t site = kWin32Scenario + 0x2000;
    constexpr uint32_t kMciOpen = 0x803, kMciPlay = 0x806, kMciSet = 0x80D, kMciStatus = 0x814;
    constexpr uint32_t kMciNotify = 0x1, kMciFrom = 0x4, kMciTo = 0x8, kMciOpenType = 0x2000;
    constexpr uint32_t kMciSetTimeFormat = 0x400, kMciStatusItem = 0x100, kTmsf = 10, kNumberOfTracks = 3;
    const uint32_t handle = frame.space(4), line = frame.space(168), controls = frame.space(24);
    const uint32_t control = frame.space(148), details = frame.space(24), value = frame.space(4);
    const uint32_t block = frame.space(32), name = frame.text("cdaudio");

    check(winmm("mixerGetNumDevs", {}, site) == 1 && winmm("mixerOpen", {handle, 0, 0, 0, 0}, site + 0x10) == 0, 100);
    // The mixer structures begin with their own size, which has to be set before the call.
    put_words(line, {168});
    st32(line + 24, 0x1005);  // the CD audio line, by its component type
    check(winmm("mixerGetLineInfoA", {ld32(handle), line, 3}, site + 0x20) == 0, 101);
    // Offset 12 of the line information is the line's identifier. The rest asks for one control of
    // the volume type, to be written to control as a structure of 148 bytes.
    put_words(controls, {24, ld32(line + 12), 0x50030001, 1, 148, control});  // its volume control
    check(winmm("mixerGetLineControlsA", {ld32(handle), controls, 2}, site + 0x30) == 0, 102);
    // Offset 4 of the control is its identifier. One channel with one value of 4 bytes is
    // described, and value serves both setting and reading.
    put_words(details, {24, ld32(control + 4), 1, 0, 4, value});
    st32(value, 0x8000);
    check(winmm("mixerSetControlDetails", {ld32(handle), details, 0}, site + 0x40) == 0, 103);
    // Cleared so that the 0x8000 read back must come from the mixer.
    st32(value, 0);
    check(winmm("mixerGetControlDetailsA", {ld32(handle), details, 0}, site + 0x50) == 0 && ld32(value) == 0x8000,
          104);
    winmm("mixerClose", {ld32(handle)}, site + 0x60);

    put_words(block, {0, 0, name, 0, 0});
    check(winmm("mciSendCommandA", {0, kMciOpen, kMciOpenType, block}, site + 0x70) == 0, 105);
    // The device's identifier is returned in the second word. It goes to a global because
    // cd_played needs it after this Frame is gone.
    st32(kCdDevice, ld32(block + 4));
    // Must come before playing: in this format positions count in tracks, minutes, seconds and
    // frames, with the track in the lowest byte.
    put_words(block, {0, kTmsf});
    check(mci(kMciSet, kMciSetTimeFormat, block, site + 0x80) == 0, 106);
    put_words(block, {0, 0, kNumberOfTracks, 0});
    // The answer is in the second word of the block. A failed command counts as 0 tracks, so check
    // 107 fails and the result line shows it.
    const uint32_t tracks = mci(kMciStatus, kMciStatusItem, block, site + 0x90) == 0 ? ld32(block + 4) : 0;
    check(tracks == 3, 107);
    // The notice goes to hwnd. From 2 to 3 means from the start of track 2 up to the start of
    // track 3, so just the one track is heard.
    put_words(block, {hwnd, 2, 3});
    check(mci(kMciPlay, kMciNotify | kMciFrom | kMciTo, block, site + 0xA0) == 0, 108);
    // next_phase does nothing while this is set, though ticks still count. If the notice never
    // comes, kTickLimit ends the run, and results.txt is not written.
    st32(kWaiting, 1);  // until MM_MCINOTIFY
    result_line(frame, "cd: %d tracks, music volume %04X\r\n", {tracks, ld32(value)}, site + 0xB0);
}

// MM_MCINOTIFY(1): track 2 has played; the device is closed.
void cd_played(uint32_t wparam) {
    constexpr uint32_t site = kWin32Scenario + 0x2200;
    constexpr uint32_t kMciClose = 0x804;
    Frame frame;
    const uint32_t text = frame.space(32);
    st32(kNotices, ld32(kNotices) + 1);
    // 1 means that playing ran to its end; other values report that it was replaced, aborted or
    // failed.
    check(wparam == 1, 110);
    check(winmm("mciGetErrorStringA", {282, text, 32}, site) == 1 && text_at(text, "MCI error 282"), 111);
    check(mci(kMciClose, 0, frame.space(8), site + 0x10) == 0, 112);
    // Lets the next timer tick go on with the step after cd_phase.
    st32(kWaiting, 0);
}

// Waits for the scripted keys to end with Escape, then reads the joysticks and Shift.
void input_phase(Frame& frame) {
    constexpr uint32_t site = kWin32Scenario + 0x2400;
    if (ld32(kEscapeSeen) == 0) {
        // next_phase has already stored the following index, so one less names this step: with
        // input at index 6 it stored 7, and this puts 6 back. If Escape never arrives, kTickLimit
        // ends the waiting.
        st32(kPhase, ld32(kPhase) - 1);  // again at the next tick
        return;
    }
    const uint32_t caps = frame.space(404), info = frame.space(52);
    const uint32_t devices = winmm("joyGetNumDevs", {}, site);
    const uint32_t first = winmm("joyGetDevCapsA", {0, caps, 404}, site + 0x10);
    const uint32_t second = winmm("joyGetDevCapsA", {1, caps, 404}, site + 0x20);
    // One joystick is expected: number 0 answers, while number 1 gives 167, the code for an
    // unplugged one. The count of 16 is how many the driver supports, not how many are connected.
    check(devices == 16 && first == 0 && second == 167, 120);
    // The size and the flags that say what to read must be set before the call.
    put_words(info, {52, 0xFF});  // JOY_RETURNALL
    const uint32_t read = winmm("joyGetPosEx", {0, info}, site + 0x30);
    check(read == 0, 121);
    // GetKeyState returns 16 bits, so the upper half of eax is cut off before printing. The state
    // is reported, not checked.
    const uint32_t shift = user32("GetKeyState", {kVkShift}, site + 0x40) & 0xFFFF;
    // Offset 4 of the capabilities is the device's name; offsets 8 and 12 of info are the X and Y
    // positions.
    result_line(frame, "input: %d keys down, typed \"%s\", shift %04X, pad \"%s\" at %X,%X\r\n",
                {ld32(kKeyDowns), kChars, shift, caps + 4, ld32(info + 8), ld32(info + 12)}, site + 0x50);
}

// The keys the script types, as the window procedure sees them.
void note_key(uint32_t msg, uint32_t wparam) {
    if (msg == kWmKeyDown) {
        // Counts messages, so a key that repeats while held down counts more than once.
        st32(kKeyDowns, ld32(kKeyDowns) + 1);
        if (wparam == kVkEscape) st32(kEscapeSeen, 1);
    } else if (msg == kWmChar && wparam >= 0x20 && wparam < 0x7F) {
        // The length of the text so far is the place for the next character. Only printable ASCII
        // gets here, which keeps out the character 0x1B that Escape itself produces. From the 16th
        // character on, typing is dropped so that the final NUL survives.
        const uint32_t typed = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(M + kChars)));
        if (typed < 15) M[kChars + typed] = static_cast<uint8_t>(wparam);
    }
}

// The DirectX objects the game starts with: the drivers, a DirectDraw and a DirectSound
// object, each released again.
void directx_phase(Frame& frame, uint32_t hwnd) {
    constexpr uint32_t site = kWin32Scenario + 0x2600;
    constexpr uint32_t kRelease = 2, kSwShow = 5;
    const uint32_t draw = frame.space(4), sound = frame.space(4);
    check(user32("ShowWindow", {hwnd, kSwShow}, site) != 0, 130);  // it was visible already
    // The callback runs inside this call, so kDrivers is complete when check 131 reads it.
    call_api("DDRAW", "DirectDrawEnumerateA", {kWin32EnumCallback, 0}, site + 0x10);
    check(ld32(kDrivers) == 1, 131);
    const uint32_t created_draw = call_api("DDRAW", "DirectDrawCreate", {0, draw, 0}, site + 0x20);
    const uint32_t created_sound = call_api("DSOUND", "DirectSoundCreate", {0, sound, 0}, site + 0x30);
    check(created_draw == 0 && ld32(draw) != 0 && created_sound == 0 && ld32(sound) != 0, 132);
    // A creation that failed may leave 0 here, which must not be followed as an object; check 132
    // has recorded the failure by then.
    for (const uint32_t object : {ld32(draw), ld32(sound)}) {
        if (object == 0) continue;
        push(object);
        // An object's first word points to its method table, and Release is entry 2, at offset 8.
        // The object pushed above is the method's only argument.
        call(ld32(ld32(object) + 4 * kRelease), site + 0x40);
        // Release returns the references that remain, so 0 shows that nothing else still held the
        // object.
        check(R.eax == 0, 133);
    }
    result_line(frame, "directx: %d driver, DirectDrawCreate %X, DirectSoundCreate %X\r\n",
                {ld32(kDrivers), created_draw, created_sound}, site + 0x50);
}

// DirectDrawEnumerateA's callback: counts the drivers and asks for more.
void enum_callback() {
    st32(kDrivers, ld32(kDrivers) + 1);
    // A nonzero answer asks for the next driver; 0 would end the enumeration.
    R.eax = 1;
    // Callbacks remove their own arguments: four words, 16 bytes.
    ret(16);
}

// results.txt, then the end of the window.
void end_phase(Frame& frame, uint32_t hwnd) {
    constexpr uint32_t site = kWin32Scenario + 0x1E00;
    const uint32_t count = frame.space(4);
    // Must be appended before the file is written. A failure of check 94 therefore cannot appear
    // in this line, only in the quit code.
    result_line(frame, "end: first failed check %d\r\n", {ld32(kFailed)}, site);
    const uint32_t file = kernel32("CreateFileA", {frame.text("results.txt"), kGenericWrite, 0, 0, kCreateAlways,
                                                   kAttributeNormal, 0},
                                   site + 0x10);
    check(file != kInvalidHandle &&
              kernel32("WriteFile", {file, kResults, ld32(kResultsLength), count, 0}, site + 0x20) == 1 &&
              ld32(count) == ld32(kResultsLength) && kernel32("CloseHandle", {file}, site + 0x30) == 1,
          94);
    // Comes after the last check, because WM_DESTROY reads kFailed for the quit code.
    user32("DestroyWindow", {hwnd}, site + 0x40);
}

// Indexed directly with the step number, so the order here is the order in which these phases run.
void (*const kPhases[])(Frame&) = {process_phase, files_phase, ini_phase, registry_phase};

// The phases in order; the device phases only where the test game imports their functions.
enum class Step { table, window, cd, input, fixed, directx, end };
// The Step::table entries must stay at the front and match kPhases in number, since next_phase
// uses a step's position as the index there. Adding a table phase means extending both.
constexpr Step kSteps[] = {Step::table, Step::table, Step::table, Step::table,   Step::window,
                           Step::cd,    Step::input, Step::fixed, Step::directx, Step::end};

// Runs at most one step per timer tick, so the message loop gets its turn between phases.
void next_phase(uint32_t hwnd) {
    if (ld32(kWaiting)) return;
    uint32_t phase = ld32(kPhase);
    // Passes over the two device steps: after the window step phase is 5, moves on to 7 and runs
    // the fixed answers. The bound comes first in the condition so that kSteps is not read past
    // its end.
    if (!kWin32DevicePhases)
        while (phase < std::size(kSteps) && (kSteps[phase] == Step::cd || kSteps[phase] == Step::input)) ++phase;
    if (phase >= std::size(kSteps)) return;
    // Stored before the step runs, because input_phase takes one off again to be repeated; storing
    // it afterwards would undo that.
    st32(kPhase, phase + 1);
    Frame frame;
    switch (kSteps[phase]) {
    case Step::table: kPhases[phase](frame); break;
    case Step::window: window_phase(frame, hwnd); break;
    case Step::cd: cd_phase(frame, hwnd); break;
    case Step::input: input_phase(frame); break;
    case Step::fixed: fixed_phase(frame, hwnd); break;
    case Step::directx: directx_phase(frame, hwnd); break;
    case Step::end: end_phase(frame, hwnd); break;
    }
}

// The window procedure.
void window_procedure() {
    // At entry esp points to the return address and the arguments lie above it. They are read
    // first, since calls made below move esp.
    const uint32_t hwnd = ld32(R.esp + 4), msg = ld32(R.esp + 8), wparam = ld32(R.esp + 12), lparam = ld32(R.esp + 16);
    constexpr uint32_t site = kWin32WindowProcedure;
    uint32_t result = 0;
    if (msg == kWmTimer && wparam == 1) {
        // Counts while a phase waits too, so that a missing notice or key cannot stall the run for
        // good.
        st32(kTicks, ld32(kTicks) + 1);
        if (ld32(kTicks) > kTickLimit) {
            // Number 5 becomes the quit code only if no earlier check failed. Destroying the
            // window then ends the loop in the usual way.
            check(false, 5);
            user32("DestroyWindow", {hwnd}, site + 0x10);
        } else {
            next_phase(hwnd);
        }
    } else if (msg == kWmDestroy) {
        // By now kFailed holds the outcome of the whole run, which becomes the process's exit
        // code.
        user32("PostQuitMessage", {ld32(kFailed)}, site + 0x20);
    } else if (msg == kMmMciNotify) {
        cd_played(wparam);
    } else {
        // Keys are only noted here and still go to DefWindowProcA like other messages.
        note_key(msg, wparam);
        if (msg == kWmClose) check(false, 6);  // nobody asked to close
        result = user32("DefWindowProcA", {hwnd, msg, wparam, lparam}, site + 0x30);
    }
    // Set last, because the calls above leave their own answers in eax.
    R.eax = result;
    ret(16);
}

// The CBT hook: it notes the main window's creation and passes everything on.
void hook_procedure() {
    const uint32_t code = ld32(R.esp + 4), wparam = ld32(R.esp + 8), lparam = ld32(R.esp + 12);
    if (code == kHcbtCreateWnd && ld32(kHookSawCreation) == 0) st32(kHookSawCreation, 1);
    // The next hook's answer is returned as this one's own; for a creation, a nonzero answer would
    // prevent the window.
    R.eax = user32("CallNextHookEx", {ld32(kHook), code, wparam, lparam}, kWin32HookProcedure + 0x10);
    ret(12);
}

// Answers 1 for WM_INITDIALOG and 0 for the rest, which leaves those messages to the dialog's
// default handling.
void dialog_procedure() {
    const uint32_t msg = ld32(R.esp + 8);
    R.eax = 0;
    if (msg == kWmInitDialog) {
        st32(kDialogInits, ld32(kDialogInits) + 1);
        R.eax = 1;
    }
    ret(16);
}

// WinMain.
void win32_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x60;
    // The two structures share the 0x60 bytes without touching: this one ends at ebp - 0x38, and
    // msg takes ebp - 0x30 to ebp - 0x14.
    const uint32_t wndclass = R.ebp - 0x60;  // WNDCLASSA, 40 bytes
    const uint32_t msg = R.ebp - 0x30;       // MSG, 28 bytes
    constexpr uint32_t site = kWin32Scenario;

    // Clears the counters, flags and typed characters, which the callbacks expect to start at 0.
    // The text at kResults needs no clearing, as its length starts at 0.
    std::memset(M + kGlobals, 0, 0x100);
    check(kernel32("GetModuleHandleA", {0}, site + 0x10) == kInstance, 10);
    check(ld8(kernel32("GetCommandLineA", {}, site + 0x20)) != 0, 11);
    // The low byte is the major version 4 and the next one the minor version 10; the upper half is
    // masked off.
    check((kernel32("GetVersion", {}, site + 0x30) & 0xFFFF) == 0x0A04, 12);
    const uint32_t block = kernel32("HeapAlloc", {kHeap, 8, 0x400}, site + 0x40);
    check(block != 0, 13);
    st32(kFirstTime, call_api("WINMM", "timeGetTime", {}, site + 0x48));

    // Must be installed before the window is created, or hook_procedure would miss that creation
    // and check 66 would fail.
    st32(kHook, user32("SetWindowsHookExA", {kWhCbt, kWin32HookProcedure, kInstance, 0}, site + 0x50));
    const uint32_t hwnd = create_game_window(kWin32WindowProcedure, wndclass, site + 0x60);
    st32(kMainWindow, hwnd);
    // Identifier 1 is what window_procedure looks for. With no callback given, the ticks arrive as
    // WM_TIMER messages every 10 ms, and they alone drive the phases.
    user32("SetTimer", {hwnd, 1, 10, 0}, site + 0x90);

    // Until the first phase has run, the loop polls.
    while (ld32(kPhase) == 0) {
        // Does not wait: 0 means an empty queue, and the loop asks again. It ends after the
        // dispatch in which next_phase stores 1 in kPhase.
        if (user32("PeekMessageA", {msg, 0, 0, 0, kPmRemove}, site + 0xA0) != 0) {
            user32("TranslateMessage", {msg}, site + 0xB0);
            user32("DispatchMessageA", {msg}, site + 0xC0);
        }
    }
    run_message_loop(msg, site + 0xD0);
}

}  // namespace

// Ties guest addresses to the C++ functions. The last four are entered through addresses handed to
// the window class, the hook, the dialog and the driver enumeration, so a callback needs its entry
// here as well as its address there.
const RecompFunction win32_functions[] = {
    {kWin32Scenario, 0, &win32_scenario},
    {kWin32WindowProcedure, 0, &window_procedure},
    {kWin32HookProcedure, 0, &hook_procedure},
    {kWin32DialogProcedure, 0, &dialog_procedure},
    {kWin32EnumCallback, 0, &enum_callback},
};
// Must match the number of entries above.
const uint32_t win32_function_count = 5;

}  // namespace tg
