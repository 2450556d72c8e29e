// Scenarios of guest structured exception handling, written the way the translator
// emits a function with an exception frame: the guest registration record is linked
// at FS:[0], the host frame registers a jump buffer for it, and a handler that accepts
// the exception unwinds and jumps back into the function, which goes on at
// eh_resume_va.
//   seh            raise, the handler unwinds and resumes: exit 42
//   seh-unhandled  raise with no handler: fatal, exit 1
//   seh-chain      two handlers, the inner declines (and sees the unwind): exit 43
#include <csetjmp>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using testgame::slot_of;

constexpr uint32_t kAccepted = 0xE0000001;
constexpr uint32_t kUnhandled = 0xE0000002;

// How often the declining handler ran (dispatch and unwind).
uint32_t declines = 0;

// push eax.. ; call [RaiseException] with (code, 0, 0, 0)
void raise(uint32_t code, uint32_t return_va) {
    push(0);
    push(0);
    push(0);
    push(code);
    call_import(slot_of("KERNEL32", "RaiseException"), return_va);
}

// Links a registration record {next, handler} at esp; returns its address.
uint32_t link_frame(uint32_t handler) {
    push(handler);
    push(ld32(R.fs_base));
    st32(R.fs_base, R.esp);
    return R.esp;
}
void unlink_frame(uint32_t record) { st32(R.fs_base, ld32(record)); }

// 0x401700, cdecl (record, frame, context, dispatcher): accepts kAccepted, unwinds to
// its frame and resumes at 0x401540 in the function that linked it.
void accepting_handler() {
    const uint32_t exception = ld32(R.esp + 4), frame = ld32(R.esp + 8);
    if (ld32(exception) != kAccepted) {
        R.eax = 1;  // ExceptionContinueSearch
        return ret();
    }
    push(0);
    push(exception);
    push(0);
    push(frame);
    call_import(slot_of("KERNEL32", "RtlUnwind"), 0x401720);
    nonlocal_jump(kSehResumeVa);
}

// 0x401800, cdecl: declines everything, counting how often it is asked.
void declining_handler() {
    ++declines;
    R.eax = 1;
    ret();
}

// 0x401900: links a declining frame and raises inside it.
void inner_function() {
    push(R.ebp);
    R.ebp = R.esp;
    const uint32_t record = link_frame(kDecliningHandler);
    raise(kAccepted, 0x401920);
    unlink_frame(record);  // not reached: the outer handler unwinds past this frame
    R.esp = R.ebp;
    R.ebp = pop();
    ret();
}

// Shared body of "seh" and "seh-chain": returns 42 + declines/2 when the handler
// resumed this function at the expected address.
void guarded(bool through_inner) {
    push(R.ebp);
    R.ebp = R.esp;
    volatile uint32_t record = link_frame(kAcceptingHandler);
    std::jmp_buf resume;
    if (setjmp(resume) == 0) {
        eh_register(record, resume);
        if (through_inner)
            call(kInnerFunction, 0x401530);
        else
            raise(kAccepted, 0x401530);
        R.eax = 99;  // the raise came back: wrong
    } else {
        // Resumed by the handler: esp and ebp come from this frame's layout.
        R.esp = record;
        R.ebp = record + 8;
        R.eax = eh_resume_va == kSehResumeVa && ld32(R.fs_base) == record ? 42 + declines / 2 : 98;
    }
    unlink_frame(record);
    eh_unlink(record + 8);
    R.esp = R.ebp;
    R.ebp = pop();
    ret();
}

void seh_single() { guarded(false); }  // 0x401500
void seh_chain() { guarded(true); }    // 0x401580

// 0x401600: no handler at all.
void seh_unhandled() {
    raise(kUnhandled, 0x401610);
    ret();
}

}  // namespace

const RecompFunction seh_functions[] = {
    {0x401500, 0, &seh_single},       {0x401580, 0, &seh_chain},
    {0x401600, 0, &seh_unhandled},    {kAcceptingHandler, 0, &accepting_handler},
    {kDecliningHandler, 0, &declining_handler}, {kInnerFunction, 0, &inner_function},
};
const uint32_t seh_function_count = sizeof seh_functions / sizeof seh_functions[0];

}  // namespace tg
