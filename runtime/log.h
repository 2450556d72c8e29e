// The log, the deferred log, fatal errors, the call ring and trace, and crash reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "runtime/module_interface.h"

namespace plat { struct Fault; }

namespace rt {

// Import tracing: every emulated call writes a trace line while it is set.
extern SKARVEL_API bool trace_imports;

// Opens "skarvel.log" in the log folder, keeping the previous run's as "skarvel.log.1".
SKARVEL_API void open_log_file();
SKARVEL_API const std::string& log_file_path();

// printf-style; written unchanged to standard error and the log file (flushed).
SKARVEL_API void log(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// Deferred text for producers that must not touch the log file: at most 255 characters
// a call, and nothing more once over 8191 bytes are queued.
SKARVEL_API void log_queued(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
SKARVEL_API void log_flush_queued();

// The ring of the last 256 emulated calls: each entry the function and the first four
// dwords of its guest stack (the return address and three arguments).
struct CallRecord {
    const char* dll;
    const char* function;
    uint32_t stack[4];
};
extern SKARVEL_API CallRecord call_ring[256];
extern SKARVEL_API uint32_t call_ring_next;  // counts every call; the entry is next & 255

// Inline, since every shim runs it: two pointer stores and one 16-byte copy.
inline void note_call(const char* dll, const char* function) {
    CallRecord& r = call_ring[call_ring_next++ & 255];
    r.dll = dll;
    r.function = function;
    __builtin_memcpy(r.stack, M + R.esp, sizeof r.stack);
}
// The optional trace line.
SKARVEL_API void trace_call(const char* dll, const char* function, uint32_t nargs);

SKARVEL_API void dump_state();

// Logs "FATAL: ...", the state dump, shows an error box and ends with exit code 1.
[[noreturn]] SKARVEL_API void fatal(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
// When set, fatal hands it the message first, and it must not return: a harness that
// feeds a reader many inputs in one process throws from it.
extern SKARVEL_API void (*fatal_hook)(const char* message);

// Host fault report (the crash reporter then ends the process with exit code 2).
SKARVEL_API void on_fault(const plat::Fault& fault);
SKARVEL_API void install_crash_handlers();

}  // namespace rt
