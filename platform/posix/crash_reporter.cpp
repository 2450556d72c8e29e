// Fault reports on POSIX: signal handlers on an alternate stack (a stack overflow
// leaves no room on the faulting stack) that hand a plat::Fault to the runtime's
// handler and end the process with exit code 2.
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/posix_services.h"

namespace plat {
namespace {

constexpr int kReportedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackBytes = 256 * 1024;
constexpr int kMaxFrames = 48;

void (*g_fault_handler)(const Fault&) = nullptr;
std::atomic<bool> g_reporting{false};
alignas(16) uint8_t g_alt_stack[kAltStackBytes];

void on_signal(int signo, siginfo_t* info, void*) {
    // A fault inside the report itself ends the process at once.
    if (g_reporting.exchange(true)) _exit(2);
    Fault fault{};
    fault.code = static_cast<uint32_t>(signo);
    if (signo == SIGSEGV || signo == SIGBUS) {
        fault.kind = 0;
        fault.address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    } else if (signo == SIGABRT) {
        fault.kind = 1;
    } else {
        fault.kind = 2;
    }
    if (g_fault_handler) g_fault_handler(fault);
    _exit(2);
}

class PosixCrashReporter final : public CrashReporter {
public:
    void install(void (*handler)(const Fault&)) override {
        g_fault_handler = handler;
        // backtrace() loads its unwinder on first use; do that now, not inside a crash.
        void* warm_up[1];
        backtrace(warm_up, 1);

        stack_t alt{};
        alt.ss_sp = g_alt_stack;
        alt.ss_size = sizeof g_alt_stack;
        sigaltstack(&alt, nullptr);

        struct sigaction action {};
        action.sa_sigaction = on_signal;
        // SA_NODEFER lets a fault inside the handler reach it again, to end the process.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int signo : kReportedSignals) sigaction(signo, &action, nullptr);
    }

    void write_backtrace(FILE* out) override {
        void* frames[kMaxFrames];
        const int count = backtrace(frames, kMaxFrames);
        for (int i = 0; i < count; ++i) {
            const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
            Dl_info where{};
            const char* name = "?";
            uintptr_t offset = address;
            if (dladdr(frames[i], &where) && where.dli_fname) {
                const char* slash = std::strrchr(where.dli_fname, '/');
                name = slash ? slash + 1 : where.dli_fname;
                offset = address - reinterpret_cast<uintptr_t>(where.dli_fbase);
            }
            std::fprintf(out, "  %2u %s+0x%llx\n", static_cast<unsigned>(i), name,
                         static_cast<unsigned long long>(offset));
        }
        std::fflush(out);
    }
};

PosixCrashReporter g_crash_reporter;

}  // namespace

CrashReporter* posix::crash_reporter() { return &g_crash_reporter; }

}  // namespace plat
