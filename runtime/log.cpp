// The log, the deferred log, fatal errors, the call ring and trace, and crash reports.
#include "runtime/log.h"

#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/plat.h"
#include "runtime/file_helpers.h"
#include "runtime/folders.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"

namespace rt {

// Formats diagnostic text and sends it to standard error and, once open_log_file has succeeded, to
// the log file. Producers that must not touch the file leave text with log_queued, where it waits
// in memory until log_flush_queued or fatal drains it. Both fatal and on_fault finish their report
// through dump_state, which combines the guest registers and stack, the recent calls in call_ring
// and a host backtrace.
bool trace_imports = false;
CallRecord call_ring[256];
uint32_t call_ring_next = 0;

namespace {

std::string g_log_path;
FILE* g_log_file = nullptr;
// Recursive because dump_state holds it across its own calls to log, which take it again; holding
// it keeps other threads' lines out of the middle of the report.
std::recursive_mutex g_log_lock;

// Separate from g_log_lock, so a caller of log_queued does not wait for file output.
std::mutex g_queue_lock;
std::string g_queue;
constexpr size_t kQueueLimit = 8191;
constexpr uint32_t kNullAreaEnd = 0x10000;

uint32_t guest_dword(uint32_t va) {
    uint32_t v;
    __builtin_memcpy(&v, M + va, 4);
    return v;
}

void write_both(const char* fmt, va_list ap) {
    std::lock_guard<std::recursive_mutex> lock(g_log_lock);
    va_list copy;
    // The first vfprintf uses up ap, so the file needs its own copy.
    va_copy(copy, ap);
    std::vfprintf(stderr, fmt, ap);
    if (g_log_file) {
        std::vfprintf(g_log_file, fmt, copy);
        std::fflush(g_log_file);
    }
    va_end(copy);
}

}  // namespace

void open_log_file() {
    std::string dir = app_log_dir();
    if (dir.empty()) return;
    auto* fs = plat::host()->fs;
    // Makes the parents in turn: for "/a/b" the loop makes "/a" and the call after it makes
    // "/a/b". Starting at 1 skips the leading slash.
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] == '/') fs->make_dir(dir.substr(0, i));
    }
    fs->make_dir(dir);
    g_log_path = dir + "/skarvel.log";
    // Has to come before the fopen below, whose "wb" mode would empty the previous run's log.
    fs->rename(g_log_path, g_log_path + ".1");
    // Opening a FIFO for writing would wait for a reader forever.
    if (file_kind(g_log_path) == FileKind::Other) {
        log("log: %s is not a regular file; logging to standard error only\n", g_log_path.c_str());
        return;
    }
    g_log_file = std::fopen(g_log_path.c_str(), "wb");
    if (g_log_file) std::setvbuf(g_log_file, nullptr, _IOLBF, 65536);
}

const std::string& log_file_path() { return g_log_path; }

void log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_both(fmt, ap);
    va_end(ap);
}

void log_queued(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_queue_lock);
    // The limit is tested before the append, so a queue of 8191 bytes still takes one more text
    // and can reach 8446. After that, text is dropped until the next flush.
    if (g_queue.size() <= kQueueLimit) g_queue += buf;
}

void log_flush_queued() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_queue_lock);
        // Swapping the text out lets the slow write run after g_queue_lock is released.
        text.swap(g_queue);
    }
    // The "%s" keeps a percent sign in the queued text from being taken as a format.
    if (!text.empty()) log("%s", text.c_str());
}

// Has to run while esp still points at the return address, which is the dword printed in brackets;
// the arguments start at esp + 4.
void trace_call(const char* dll, const char* function, uint32_t nargs) {
    log("[%08x] %s!%s(", guest_dword(R.esp), dll, function);
    for (uint32_t i = 0; i < nargs; ++i) log(i == 0 ? "%x" : ", %x", guest_dword(R.esp + 4 + 4 * i));
    log(")\n");
}

void dump_state() {
    std::lock_guard<std::recursive_mutex> lock(g_log_lock);
    log("  eax=%08x ecx=%08x edx=%08x ebx=%08x\n  esp=%08x ebp=%08x esi=%08x edi=%08x\n", R.eax,
        R.ecx, R.edx, R.ebx, R.esp, R.ebp, R.esi, R.edi);
    log("  guest stack:");
    // M is null until memory_init has reserved the space, and a fatal error can come before that.
    if (M) {
        for (uint32_t i = 0; i < 12; ++i) {
            const uint32_t va = R.esp + 4 * i;
            // Never into the inaccessible null area: a fatal error before the guest
            // stack exists (esp 0) must still reach its message box.
            if (va <= kGuestStackTop - 1 && va >= kNullAreaEnd) log(" %08x", guest_dword(va));
        }
    }
    log("\n  last Win32/COM calls (oldest first):\n");
    // call_ring_next counts calls, not slots. At 300 the loop runs from 44 to 299, reading slots
    // 44 to 255 and then 0 to 43.
    const uint32_t first = call_ring_next >= 256 ? call_ring_next - 256 : 0;
    for (uint32_t n = first; n != call_ring_next; ++n) {
        const CallRecord& r = call_ring[n & 255];
        log("    [%08x] %s!%s(%x, %x, %x, ...)\n", r.stack[0], r.dll, r.function, r.stack[1],
            r.stack[2], r.stack[3]);
    }
    log("  host backtrace (f_XXXXXXXX = guest function VA):\n");
    plat::host()->crash->write_backtrace(stderr);
    if (g_log_file) {
        plat::host()->crash->write_backtrace(g_log_file);
        std::fflush(g_log_file);
    }
}

void (*fatal_hook)(const char* message) = nullptr;

void fatal(const char* fmt, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than 1023 characters is cut here, for the hook, the log and the message box
    // alike.
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    if (fatal_hook) fatal_hook(message);
    // Drained first, so that queued lines come before the FATAL line; the exit below would
    // otherwise lose them.
    log_flush_queued();
    log("FATAL: %s\n", message);
    dump_state();
    std::string text = std::string(message) + "\n\nDetails were written to:\n" + g_log_path;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Skarvel crashed", text.c_str(), nullptr);
    // _Exit runs no static destructors or atexit handlers, so no teardown code works on the state
    // that has just failed.
    std::_Exit(1);
}

// A kind 0 fault inside the 4 GB space is given as a guest address: with M at 0x200000000, a fault
// at 0x200001234 is logged as 0x00001234. Kind 1 is logged as an abort, and the rest with the raw
// host address.
void on_fault(const plat::Fault& fault) {
    const uint64_t base = reinterpret_cast<uint64_t>(M);
    if (fault.kind == 0 && M && fault.address >= base && fault.address - base < (1ull << 32)) {
        log("FATAL: guest memory fault at guest address 0x%08x (code %d)\n",
            static_cast<uint32_t>(fault.address - base), static_cast<int>(fault.code));
    } else if (fault.kind == 1) {
        log("FATAL: host abort (code %d) - see backtrace (GPU/SDL validation, assertion)\n",
            static_cast<int>(fault.code));
    } else {
        log("FATAL: host fault at 0x%llx (code %d)\n",
            static_cast<unsigned long long>(fault.address), static_cast<int>(fault.code));
    }
    dump_state();
}

void install_crash_handlers() { plat::host()->crash->install(&on_fault); }

}  // namespace rt
