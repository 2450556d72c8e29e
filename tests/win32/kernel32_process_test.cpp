// KERNEL32 process shims: version, command line, environment, identity, exit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::guest_dword;
using testsupport::call_shim;

// Adds nothing to the base fixture, which supplies guest memory and scratch(). The tests pin down
// the exact values and bytes the guest gets back.
class Kernel32Process : public testsupport::GuestMemoryTest {};

TEST_F(Kernel32Process, FixedAnswers) {
    // The two version calls pack 4.10 differently. GetVersion has the major number in the lowest
    // byte and the minor above it (0x0A04), with the top bit set for a system that is not NT;
    // GetProcessVersion has the major number in the high word (0x0004000A).
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetVersion", {}, 0xC0000A04},
        {"imp_KERNEL32_GetProcessVersion", {1234}, 0x0004000A},
        {"imp_KERNEL32_GetCurrentProcess", {}, 0xFFFFFFFF},
        {"imp_KERNEL32_GetCurrentThread", {}, 0xFFFFFFFE},
        {"imp_KERNEL32_GetCurrentThreadId", {}, 1},
        {"imp_KERNEL32_GetStdHandle", {0xFFFFFFF5}, 0xFFFFFFFF},
        {"imp_KERNEL32_SetStdHandle", {0xFFFFFFF5, 8}, 1},
        {"imp_KERNEL32_SetHandleCount", {20}, 20},
        {"imp_KERNEL32_SetErrorMode", {1}, 0},
        {"imp_KERNEL32_SetConsoleCtrlHandler", {0x401000, 1}, 1},
        {"imp_KERNEL32_SetUnhandledExceptionFilter", {0x401000}, 0},
        {"imp_KERNEL32_UnhandledExceptionFilter", {0x2FF000}, 0},
        {"imp_KERNEL32_SetThreadPriority", {0xFFFFFFFE, 2}, 1},
        {"imp_KERNEL32_SetEnvironmentVariableA", {0, 0}, 1},
        {"imp_KERNEL32_FreeEnvironmentStringsA", {0x1000000}, 1},
        {"imp_KERNEL32_FreeEnvironmentStringsW", {0x1000000}, 1},
    });
}

TEST_F(Kernel32Process, VersionAndStartupStructures) {
    const uint32_t info = scratch();
    // Bytes that still read 0xCC afterwards were not written by the shim.
    std::memset(M + info, 0xCC, 200);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetVersionExA", {info}), 1u);
    EXPECT_EQ(guest_dword(info), 0xCCCCCCCCu);  // the size field is not looked at
    EXPECT_EQ(guest_dword(info + 4), 4u);
    EXPECT_EQ(guest_dword(info + 8), 10u);
    // The build number field carries the version again in its high word, as Windows 9x does:
    // 0x040A is 4.10 and 0x07CE is build 1998.
    EXPECT_EQ(guest_dword(info + 12), 0x040A07CEu);
    EXPECT_EQ(guest_dword(info + 16), 1u);
    // Only the text and its NUL are written into the service pack field; the fifth byte keeps the
    // fill.
    EXPECT_EQ(std::memcmp(M + info + 20, " A \0\xCC", 5), 0);

    // Filled again, so that the zeros checked below come from GetStartupInfoA itself.
    std::memset(M + info, 0xCC, 200);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetStartupInfoA", {info}), 0u);
    // 68 is the size of STARTUPINFOA. All its other fields are zero, and the byte just past it
    // stays untouched.
    EXPECT_EQ(guest_dword(info), 68u);
    for (uint32_t i = 4; i < 68; ++i) EXPECT_EQ(M[info + i], 0) << i;
    EXPECT_EQ(M[info + 68], 0xCC);
}

TEST_F(Kernel32Process, CommandLineAndEnvironmentAreMadeOnce) {
    // Set before the first call, because that call makes the guest's copy and later calls return
    // the same one.
    rt::guest_command_line = "game.EXE -D3D";
    const uint32_t cmdline = call_shim("imp_KERNEL32_GetCommandLineA", {});
    EXPECT_EQ(rt::read_cstr(cmdline, 100), "game.EXE -D3D");
    M[cmdline] = 'G';  // the game may change its copy
    EXPECT_EQ(call_shim("imp_KERNEL32_GetCommandLineA", {}), cmdline);
    // The edit is still there, so the second call did not copy the text again.
    EXPECT_EQ(M[cmdline], 'G');

    const uint32_t narrow = call_shim("imp_KERNEL32_GetEnvironmentStrings", {});
    EXPECT_EQ(call_shim("imp_KERNEL32_GetEnvironmentStrings", {}), narrow);
    EXPECT_EQ(rt::heap_size(narrow), 48u);  // 36 bytes, rounded to the heap's granule
    // The length is given because the block holds NULs: 16 bytes for PATH with its NUL, 18 for
    // WINDIR with its NUL, and two more NULs make 36.
    const std::string block(reinterpret_cast<const char*>(M + narrow), 36);
    EXPECT_EQ(block, std::string("PATH=C:\\WINDOWS\0WINDIR=C:\\WINDOWS\0\0\0", 36));

    const uint32_t wide = call_shim("imp_KERNEL32_GetEnvironmentStringsW", {});
    EXPECT_EQ(call_shim("imp_KERNEL32_GetEnvironmentStringsW", {}), wide);
    // The wide block has the same 36 elements, NULs included, each widened to two bytes.
    for (uint32_t i = 0; i < 36; ++i) {
        uint16_t unit;
        std::memcpy(&unit, M + wide + 2 * i, 2);
        EXPECT_EQ(unit, static_cast<uint8_t>(block[i])) << i;
    }
}

TEST_F(Kernel32Process, ExitAndTerminateEndWithTheGamesCode) {
    // EXPECT_EXIT runs the call in a child process, so the test program survives. It checks the
    // exit code and the message on stderr.
    EXPECT_EXIT(call_shim("imp_KERNEL32_ExitProcess", {7}), testing::ExitedWithCode(7), "guest exited with code 7");
    // Whatever process handle is given, this process ends.
    EXPECT_EXIT(call_shim("imp_KERNEL32_TerminateProcess", {0x1234, 9}), testing::ExitedWithCode(9),
                "guest exited with code 9");
}

}  // namespace
