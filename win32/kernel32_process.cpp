// KERNEL32: the process's command line and its end.
#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/memory.h"

namespace {

// The game's copy of the command line, made on the first call.
uint32_t cmdline_va = 0;

}  // namespace

SKARVEL_SHIM(KERNEL32, GetCommandLineA, 0) {
    if (cmdline_va == 0) cmdline_va = rt::alloc_cstr(rt::guest_command_line);
    f.ret(cmdline_va);
}

SKARVEL_SHIM(KERNEL32, ExitProcess, 1) { rt::exit_process(f.arg(0)); }

SKARVEL_SHIM(KERNEL32, TerminateProcess, 2) { rt::exit_process(f.arg(1)); }
