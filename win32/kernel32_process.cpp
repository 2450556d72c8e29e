// KERNEL32: the process itself. Version, command line, environment, standard handles,
// process and thread identity, and the end of the process. The game sees Windows 98
// (4.10, the 9x platform) and one thread.
#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace {

constexpr uint32_t kVersion = 0xC0000A04;  // low word 4.10; the top bit marks the 9x platform
constexpr uint32_t kBuildNumber = 0x040A07CE;
constexpr uint32_t kPlatformWindows9x = 1;
constexpr uint32_t kStartupInfoSize = 68;
constexpr uint32_t kPseudoProcess = 0xFFFFFFFF;
constexpr uint32_t kPseudoThread = 0xFFFFFFFE;
constexpr uint32_t kThreadId = 1;

// Two variables, each with its NUL, and the block's closing NULs.
constexpr char kEnvironment[] = "PATH=C:\\WINDOWS\0WINDIR=C:\\WINDOWS\0\0";
constexpr uint32_t kEnvironmentSize = sizeof kEnvironment;  // the literal's own NUL is the last
static_assert(kEnvironmentSize == 36);

// The game's copies, made on first use; the game may change them.
uint32_t cmdline_va = 0;
uint32_t env_a_va = 0;
uint32_t env_w_va = 0;

}  // namespace

SKARVEL_SHIM(KERNEL32, GetVersion, 0) { f.ret(kVersion); }

// OSVERSIONINFOA: the size field at +0 and the note beyond its first four bytes stay.
SKARVEL_SHIM(KERNEL32, GetVersionExA, 1) {
    const uint32_t info = f.arg(0);
    if (!w32::is_null(info)) {
        const uint32_t fields[4] = {4, 10, kBuildNumber, kPlatformWindows9x};
        uint8_t* out = w32::guest_span(info, 24);
        std::memcpy(out + 4, fields, sizeof fields);
        std::memcpy(out + 20, " A ", 4);
    }
    f.ret(1);
}

SKARVEL_SHIM(KERNEL32, GetProcessVersion, 1) { f.ret(0x0004000A); }

SKARVEL_SHIM(KERNEL32, GetCommandLineA, 0) {
    if (cmdline_va == 0) cmdline_va = rt::alloc_cstr(rt::guest_command_line);
    f.ret(cmdline_va);
}

SKARVEL_SHIM(KERNEL32, GetStartupInfoA, 1) {
    const uint32_t info = f.arg(0);
    if (!w32::is_null(info)) {
        w32::fill(info, kStartupInfoSize, 0);
        w32::store32(info, kStartupInfoSize);
    }
    f.ret(0);
}

SKARVEL_SHIM(KERNEL32, GetEnvironmentStrings, 0) {
    if (env_a_va == 0) {
        env_a_va = rt::heap_alloc(kEnvironmentSize, false);
        std::memcpy(M + env_a_va, kEnvironment, kEnvironmentSize);
    }
    f.ret(env_a_va);
}

SKARVEL_SHIM(KERNEL32, GetEnvironmentStringsW, 0) {
    if (env_w_va == 0) {
        env_w_va = rt::heap_alloc(2 * kEnvironmentSize, false);
        for (uint32_t i = 0; i < kEnvironmentSize; ++i)
            w32::store16(env_w_va + 2 * i, static_cast<uint8_t>(kEnvironment[i]));
    }
    f.ret(env_w_va);
}

SKARVEL_SHIM(KERNEL32, FreeEnvironmentStringsA, 1) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, FreeEnvironmentStringsW, 1) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, SetEnvironmentVariableA, 2) { f.ret(1); }

SKARVEL_SHIM(KERNEL32, GetStdHandle, 1) { f.ret(0xFFFFFFFF); }
SKARVEL_SHIM(KERNEL32, SetStdHandle, 2) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, SetHandleCount, 1) { f.ret(f.arg(0)); }
SKARVEL_SHIM(KERNEL32, SetErrorMode, 1) { f.ret(0); }
SKARVEL_SHIM(KERNEL32, SetConsoleCtrlHandler, 2) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, SetUnhandledExceptionFilter, 1) { f.ret(0); }
SKARVEL_SHIM(KERNEL32, UnhandledExceptionFilter, 1) { f.ret(0); }

SKARVEL_SHIM(KERNEL32, GetCurrentProcess, 0) { f.ret(kPseudoProcess); }
SKARVEL_SHIM(KERNEL32, GetCurrentThread, 0) { f.ret(kPseudoThread); }
SKARVEL_SHIM(KERNEL32, GetCurrentThreadId, 0) { f.ret(kThreadId); }
SKARVEL_SHIM(KERNEL32, SetThreadPriority, 2) { f.ret(1); }

SKARVEL_SHIM(KERNEL32, ExitProcess, 1) { rt::exit_process(f.arg(0)); }

// The process handle is not looked at: whatever it names, this process ends.
SKARVEL_SHIM(KERNEL32, TerminateProcess, 2) { rt::exit_process(f.arg(1)); }
