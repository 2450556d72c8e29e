// Scenario "process": what a C runtime asks of KERNEL32 while it starts (version,
// environment, heaps, Global memory, thread-local storage, virtual memory, the last
// error, conversions, comparisons, the locale and MulDiv), each through its import
// slot. The strings live in the function's stack frame, as a compiler leaves them.
// All answers right: OutputDebugStringA("process checks passed\n") and ExitProcess(0);
// else ExitProcess(10 + the number of the first wrong check).
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using testgame::slot_of;

// Calls KERNEL32 functions one after another through their import slots and compares each answer
// with a fixed expected value. call_api pushes guest arguments and hands back eax, and expect
// turns a wrong answer into an immediate exit. Strings, structures and results live in guest
// memory below ebp, reached through M. The order matters: later steps reuse the block, TLS index
// or area that earlier ones obtained, and both outcomes leave through ExitProcess, so
// process_checks has no epilogue.
constexpr uint32_t kHeap = 0x00A00000;
constexpr uint32_t kHeapZeroMemory = 0x8;
constexpr uint32_t kGmemZeroInit = 0x40;
constexpr uint32_t kMemCommitReserve = 0x3000, kMemRelease = 0x8000, kPageReadWrite = 4;
constexpr uint32_t kNormIgnoreCase = 1, kLocaleSDecimal = 0x0E, kLocaleUs = 0x409;
constexpr uint32_t kAll = 0xFFFFFFFF;  // a length of -1: the whole string

// push the arguments, last first; call [slot]
uint32_t call_api(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    call_import(slot_of("KERNEL32", name), return_va);
    return R.eax;
}

// Relies on ExitProcess not returning, which is why later code uses pointers that a check has just
// found nonzero. Check 4 failing gives exit code 14.
void expect(bool ok, uint32_t check) {
    if (!ok) call_api("ExitProcess", {10 + check}, kProcessScenario + 0x3F0);
}

void put_text(uint32_t va, const char* text) { std::memcpy(M + va, text, std::strlen(text) + 1); }

bool zero_bytes(uint32_t va, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (ld8(va + i) != 0) return false;
    return true;
}

// 0x401A00
void process_checks() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x100;
    const uint32_t version_info = R.ebp - 0x100;  // OSVERSIONINFOA, 148 bytes
    // The frame's pieces must not overlap: the 148 bytes of version_info end at ebp - 0x6C, and
    // the 23 bytes of passed at ebp - 0x49.
    const uint32_t passed = R.ebp - 0x60, abc = R.ebp - 0x40, ABC = R.ebp - 0x38, decimal = R.ebp - 0x30;
    put_text(passed, "process checks passed\n");
    put_text(abc, "abc");
    put_text(ABC, "ABC");
    constexpr uint32_t site = kProcessScenario;

    // The low byte is the major version 4, the next byte the minor version 10, and the set top bit
    // marks the Windows 9x family.
    expect(call_api("GetVersion", {}, site + 0x10) == 0xC0000A04, 0);

    // GetVersionExA reads the structure's size from its first word, so it must be set before the
    // call.
    st32(version_info, 148);
    const bool version_ok = call_api("GetVersionExA", {version_info}, site + 0x20) == 1;
    expect(version_ok && ld32(version_info + 4) == 4 && ld32(version_info + 8) == 10 &&
               ld32(version_info + 12) == 0x040A07CE && ld32(version_info + 16) == 1,
           1);

    const uint32_t env = call_api("GetEnvironmentStrings", {}, site + 0x30);
    // 16 bytes for PATH with its NUL, 18 for WINDIR, then two more zeros, the second being the
    // literal's own terminator.
    expect(std::memcmp(M + env, "PATH=C:\\WINDOWS\0WINDIR=C:\\WINDOWS\0\0", 36) == 0, 2);

    const uint32_t block = call_api("HeapAlloc", {kHeap, kHeapZeroMemory, 100}, site + 0x40);
    expect(block != 0 && zero_bytes(block, 100), 3);
    // A marker that must survive the move to the larger block; after that only grown is used.
    st32(block, 0x600DF00D);
    const uint32_t grown = call_api("HeapReAlloc", {kHeap, 0, block, 300}, site + 0x50);
    expect(grown != 0 && ld32(grown) == 0x600DF00D && call_api("HeapSize", {kHeap, 0, grown}, site + 0x60) >= 300,
           4);
    expect(call_api("HeapFree", {kHeap, 0, grown}, site + 0x70) == 1, 5);

    const uint32_t global = call_api("GlobalAlloc", {kGmemZeroInit, 64}, site + 0x80);
    // Without the movable flag the handle is the address itself, so GlobalLock must return it
    // unchanged.
    expect(global != 0 && call_api("GlobalLock", {global}, site + 0x90) == global && zero_bytes(global, 64), 6);
    expect(call_api("GlobalFree", {global}, site + 0xA0) == 0, 7);

    const uint32_t tls = call_api("TlsAlloc", {}, site + 0xB0);
    expect(tls == 0 && call_api("TlsSetValue", {tls, 0x7E57}, site + 0xC0) == 1, 8);
    expect(call_api("TlsGetValue", {tls}, site + 0xD0) == 0x7E57, 9);

    const uint32_t area =
        call_api("VirtualAlloc", {0, 0x10000, kMemCommitReserve, kPageReadWrite}, kProcessVirtualAllocReturn);
    // Reservations start on 64 KB boundaries; the highest start allowed, 0x6FFF0000, lets this one
    // end at 0x70000000.
    expect(area % 0x10000 == 0 && area >= 0x40000000 && area <= 0x6FFF0000, 10);
    st32(area + 0xFFFC, 0xA5A5A5A5);
    expect(ld32(area + 0xFFFC) == 0xA5A5A5A5 && call_api("VirtualFree", {area, 0, kMemRelease}, site + 0xF0) == 1,
           11);

    call_api("SetLastError", {1234}, site + 0x100);
    expect(call_api("GetLastError", {}, site + 0x110) == 1234, 12);

    // With no output buffer the call returns the size needed: three letters and the NUL.
    expect(call_api("MultiByteToWideChar", {0, 0, abc, kAll, 0, 0}, site + 0x120) == 4, 13);
    expect(call_api("lstrcmpiA", {abc, ABC}, site + 0x130) == 0, 14);
    expect(call_api("CompareStringA", {kLocaleUs, kNormIgnoreCase, abc, kAll, ABC, kAll}, site + 0x140) == 2, 15);
    expect(call_api("GetLocaleInfoA", {kLocaleUs, kLocaleSDecimal, decimal, 4}, site + 0x150) == 2 &&
               std::memcmp(M + decimal, ".", 2) == 0,
           16);
    // 7 * 1 / 2 is 3.5, which MulDiv rounds to 4.
    expect(call_api("MulDiv", {7, 1, 2}, site + 0x160) == 4, 17);

    call_api("OutputDebugStringA", {passed}, site + 0x170);
    call_api("ExitProcess", {0}, site + 0x180);
}

}  // namespace

const RecompFunction process_functions[] = {{kProcessScenario, 0, &process_checks}};
const uint32_t process_function_count = 1;

}  // namespace tg
