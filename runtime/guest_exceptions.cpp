// Guest structured exception handling: RaiseException and RtlUnwind over the game's own
// registration records (the chain at FS:[0]), and the jump buffers through which the
// translated code resumes inside a function whose handler accepted an exception.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <map>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/module_interface.h"

extern "C" {
uint32_t eh_resume_va = 0;
}

namespace {

// What a jmp_buf parameter decays to, named without passing jmp_buf as a template
// argument (its element type carries an alignment attribute on some hosts).
using JumpBuffer = decltype(&(*static_cast<jmp_buf*>(nullptr))[0]);

// Guest frame record address -> the translated code's jump buffer for that frame (kept
// untyped for the same reason).
std::map<uint32_t, void*> g_frames;

constexpr uint32_t kChainEnd = 0xFFFFFFFFu;

constexpr uint32_t kContextSize = 716;
constexpr uint32_t kContextFrame = 720;  // the CONTEXT sits this far below the entry esp
constexpr uint32_t kContextFlags = 0x10007;  // i386 control, integer and segment registers
constexpr uint32_t kContextEdi = 0x9C;
constexpr uint32_t kContextEsi = 0xA0;
constexpr uint32_t kContextEbx = 0xA4;
constexpr uint32_t kContextEdx = 0xA8;
constexpr uint32_t kContextEcx = 0xAC;
constexpr uint32_t kContextEax = 0xB0;
constexpr uint32_t kContextEbp = 0xB4;
constexpr uint32_t kContextEip = 0xB8;
constexpr uint32_t kContextEsp = 0xC4;

constexpr uint32_t kRecordSize = 80;
constexpr uint32_t kRecordCode = 0;
constexpr uint32_t kRecordFlags = 4;
constexpr uint32_t kRecordAddress = 12;
constexpr uint32_t kRecordParamCount = 16;
constexpr uint32_t kRecordParams = 20;
constexpr uint32_t kMaxParams = 15;

constexpr uint32_t kNonContinuable = 1;
constexpr uint32_t kUnwinding = 2;
constexpr uint32_t kExitUnwind = 4;
constexpr uint32_t kStatusUnwind = 0xC0000027u;

constexpr uint32_t kDispatcherArea = 16;
constexpr uint32_t kStdcallFrame = 20;  // return address and four arguments
constexpr uint32_t kFarFrame = 0x10000;

uint32_t load32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}

void store32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }

// The registers a guest handler may clobber and the shim must give back.
struct SavedRegisters {
    uint32_t ebx, esi, edi, ebp;
};

// Argument i of the stdcall frame whose return address is at entry_esp.
uint32_t stack_arg(uint32_t entry_esp, uint32_t i) { return load32(entry_esp + 4 + 4 * i); }

SavedRegisters save_registers() { return {R.ebx, R.esi, R.edi, R.ebp}; }

// Returns to the game after the shim's own call: the stack as a stdcall return leaves it.
// The way back into the game after a handler walk: the caller's registers, region and
// stack, as a stdcall function of four arguments leaves them.
void return_to_game(const SavedRegisters& saved, uint32_t entry_esp, uint32_t result, uint8_t region) {
    prof_region = region;
    R.ebx = saved.ebx;
    R.esi = saved.esi;
    R.edi = saved.edi;
    R.ebp = saved.ebp;
    R.eax = result;
    R.esp = entry_esp + kStdcallFrame;
}

// Builds the CONTEXT below the entry esp from the registers at entry; esp ends on it.
uint32_t build_context(uint32_t entry_esp, uint32_t return_address) {
    const uint32_t context = entry_esp - kContextFrame;
    std::memset(M + context, 0, kContextSize);
    store32(context + 0, kContextFlags);
    store32(context + kContextEdi, R.edi);
    store32(context + kContextEsi, R.esi);
    store32(context + kContextEbx, R.ebx);
    store32(context + kContextEdx, R.edx);
    store32(context + kContextEcx, R.ecx);
    store32(context + kContextEax, R.eax);
    store32(context + kContextEbp, R.ebp);
    store32(context + kContextEip, return_address);
    store32(context + kContextEsp, entry_esp + kStdcallFrame);
    R.esp = context;
    return context;
}

// Builds a zeroed EXCEPTION_RECORD below esp; esp ends on it.
uint32_t build_record(uint32_t code, uint32_t flags, uint32_t address) {
    R.esp -= kRecordSize;
    const uint32_t record = R.esp;
    std::memset(M + record, 0, kRecordSize);
    store32(record + kRecordCode, code);
    store32(record + kRecordFlags, flags);
    store32(record + kRecordAddress, address);
    return record;
}

uint32_t call_handler(uint32_t frame_record, uint32_t record, uint32_t context, uint32_t dispatcher) {
    R.esp = dispatcher;
    return rt::guest_call_cdecl(load32(frame_record + 4), {record, frame_record, context, dispatcher});
}

bool chain_ends(uint32_t frame_record) { return frame_record == 0 || frame_record == kChainEnd; }

void forget_frames_below(uint32_t frame) { g_frames.erase(g_frames.begin(), g_frames.lower_bound(frame)); }

}  // namespace

extern "C" {

void eh_register(uint32_t frame, jmp_buf jump_buffer) { g_frames[frame] = jump_buffer; }

void eh_unlink(uint32_t frame) { forget_frames_below(frame); }

void nonlocal_jump(uint32_t resume_va) {
    const auto found = g_frames.lower_bound(R.esp);
    if (found == g_frames.end())
        rt::fatal("nonlocal_jump to 0x%08x: no registered frame at/above esp 0x%08x", resume_va, R.esp);
    if (found->first - R.esp > kFarFrame)
        rt::log("nonlocal_jump: frame record 0x%08x is far above esp 0x%08x\n", found->first, R.esp);
    eh_resume_va = resume_va;
    const JumpBuffer target = static_cast<JumpBuffer>(found->second);
    g_frames.erase(g_frames.begin(), found);
    // The jump leaves every shim frame in between without its exit.
    prof_region = 0;
    std::longjmp(target, 1);
}

}  // extern "C"

// A handler may long-jump out of these two shims, so they hold nothing that needs a
// destructor: the caller's region is restored by hand on the way back.
SKARVEL_SHIM_FRAMELESS(KERNEL32, RaiseException) {
    const uint8_t caller_region = rt::shim_enter(shim.dll, shim.name, 4);
    const uint32_t entry_esp = R.esp;
    const uint32_t return_address = load32(entry_esp);
    const uint32_t code = stack_arg(entry_esp, 0);
    const uint32_t flags = stack_arg(entry_esp, 1);
    const uint32_t count = stack_arg(entry_esp, 2);
    const uint32_t arguments = stack_arg(entry_esp, 3);
    const SavedRegisters saved = save_registers();

    const uint32_t context = build_context(entry_esp, return_address);
    const uint32_t record = build_record(code, flags & kNonContinuable, return_address);
    const uint32_t params = count < kMaxParams ? count : kMaxParams;
    store32(record + kRecordParamCount, params);
    for (uint32_t i = 0; i < params; ++i) store32(record + kRecordParams + 4 * i, load32(arguments + 4 * i));
    const uint32_t dispatcher = record - kDispatcherArea;
    R.esp = dispatcher;

    if (rt::trace_imports) rt::log("RaiseException 0x%08x from 0x%08x\n", code, return_address);

    for (uint32_t current = load32(R.fs_base);; current = load32(current)) {
        if (chain_ends(current))
            rt::fatal("unhandled guest exception 0x%08x raised at 0x%08x", code, return_address);
        if (call_handler(current, record, context, dispatcher) == 0) break;
    }
    if (flags & kNonContinuable) rt::fatal("handler tried to continue a noncontinuable exception");
    // A handler's changes to the CONTEXT are not applied: the game goes on after its call.
    return_to_game(saved, entry_esp, 0, caller_region);
}

SKARVEL_SHIM_FRAMELESS(KERNEL32, RtlUnwind) {
    const uint8_t caller_region = rt::shim_enter(shim.dll, shim.name, 4);
    const uint32_t entry_esp = R.esp;
    const uint32_t return_address = load32(entry_esp);
    const uint32_t target_frame = stack_arg(entry_esp, 0);
    const uint32_t target_ip = stack_arg(entry_esp, 1);
    uint32_t record = stack_arg(entry_esp, 2);
    const uint32_t return_value = stack_arg(entry_esp, 3);
    const SavedRegisters saved = save_registers();

    if (target_ip != 0 && target_ip != return_address)
        rt::log("RtlUnwind: TargetIp 0x%08x differs from return address 0x%08x (returning normally)\n",
                target_ip, return_address);

    const uint32_t context = build_context(entry_esp, return_address);
    if (record == 0) record = build_record(kStatusUnwind, 0, return_address);
    uint32_t flags = load32(record + kRecordFlags) | kUnwinding;
    if (target_frame == 0) flags |= kExitUnwind;
    store32(record + kRecordFlags, flags);
    const uint32_t dispatcher = R.esp - kDispatcherArea;
    R.esp = dispatcher;

    for (uint32_t current = load32(R.fs_base); !chain_ends(current) && current != target_frame;) {
        call_handler(current, record, context, dispatcher);
        current = load32(current);
        store32(R.fs_base, current);
        forget_frames_below(current);
    }
    return_to_game(saved, entry_esp, return_value, caller_region);
}
