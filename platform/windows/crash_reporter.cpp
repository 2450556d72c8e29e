// Fault reports on Windows: the unhandled-exception filter and the abort signal hand a
// plat::Fault to the runtime's handler and end the process with exit code 2.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/windows/win_services.h"

namespace plat {
namespace {

constexpr ULONG kOverflowReserve = 65536;
constexpr ULONG kMaxFrames = 48;
constexpr DWORD kMaxModuleName = 260;

void (*g_fault_handler)(const Fault&) = nullptr;
std::atomic<bool> g_reporting{false};

[[noreturn]] void report_and_end(const Fault& fault) {
    // A fault inside the report itself ends the process at once.
    if (!g_reporting.exchange(true) && g_fault_handler) g_fault_handler(fault);
    TerminateProcess(GetCurrentProcess(), 2);
    for (;;) {
    }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    Fault fault{};
    fault.code = static_cast<uint32_t>(record->ExceptionCode);
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        fault.kind = 0;
        fault.address = static_cast<uint64_t>(record->ExceptionInformation[1]);
    } else {
        fault.kind = 2;
    }
    report_and_end(fault);
}

void on_abort(int) {
    Fault fault{};
    fault.kind = 1;
    fault.code = SIGABRT;
    report_and_end(fault);
}

class WinCrashReporter final : public CrashReporter {
public:
    void install(void (*handler)(const Fault&)) override {
        g_fault_handler = handler;
        // Leaves room to report a stack overflow on this thread.
        ULONG reserve = kOverflowReserve;
        SetThreadStackGuarantee(&reserve);
        SetUnhandledExceptionFilter(on_unhandled_exception);
        std::signal(SIGABRT, on_abort);
    }

    void write_backtrace(FILE* out) override {
        void* frames[kMaxFrames];
        const USHORT count = RtlCaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
        for (USHORT i = 0; i < count; ++i) {
            const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
            HMODULE module = nullptr;
            std::string name = "?";
            uintptr_t offset = address;
            // A null frame lies in no module (a null name would mean the program itself).
            if (address != 0 &&
                GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(frames[i]), &module) &&
                module) {
                wchar_t path[kMaxModuleName + 1] = {};
                const DWORD length = GetModuleFileNameW(module, path, kMaxModuleName);
                path[length < kMaxModuleName ? length : kMaxModuleName] = L'\0';
                const wchar_t* slash = std::wcsrchr(path, L'\\');
                name = windows::to_utf8(slash ? slash + 1 : path);
                offset = address - reinterpret_cast<uintptr_t>(module);
            }
            std::fprintf(out, "  %2u %s+0x%llx\n", static_cast<unsigned>(i), name.c_str(),
                         static_cast<unsigned long long>(offset));
        }
        std::fflush(out);
    }
};

WinCrashReporter g_crash_reporter;

}  // namespace

CrashReporter* windows::crash_reporter() { return &g_crash_reporter; }

}  // namespace plat
