// Joins guest addresses and host code: host thunks, indirect calls, guest calls, the
// import-shim registry, the shim frame every emulated function uses, and process exit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/export.h"
#include "runtime/log.h"
#include "runtime/module_interface.h"

namespace rt {

constexpr uint32_t kThunkBase = 0xFFC00000u;
constexpr uint32_t kThunkLimit = 0xFFF00000u;
constexpr uint32_t kReturnSentinel = 0xFFFFFFF0u;

// Makes a host function callable from guest code; returns its pseudo address.
SKARVEL_API uint32_t register_thunk(RecompFn fn, const char* name);
SKARVEL_API const char* thunk_name(uint32_t va);
SKARVEL_API RecompFn find_function(uint32_t va);
SKARVEL_API RecompFn guest_fallback(uint32_t va);

// Guest calls: arguments in source order; each returns the guest eax. No guest
// register is saved or restored.
SKARVEL_API uint32_t guest_call_stdcall(uint32_t va, std::initializer_list<uint32_t> args);
SKARVEL_API uint32_t guest_call_thiscall(uint32_t va, uint32_t this_ptr,
                                         std::initializer_list<uint32_t> args);
SKARVEL_API uint32_t guest_call_cdecl(uint32_t va, std::initializer_list<uint32_t> args);

// Static registration of one emulated API function under its exported name,
// "imp_" + DLL in capitals + "_" + function.
class SKARVEL_API ImportShim {
public:
    ImportShim(const char* name, RecompFn fn);
};
SKARVEL_API RecompFn import_shim(const char* name);
// Every registered shim's name, in byte order.
SKARVEL_API std::vector<std::string> registered_shims();

// The time-stamp counter the guest reads: a 200 MHz count of host nanoseconds.
constexpr uint64_t rdtsc_from_ns(uint64_t ns) { return ns / 5; }

// Logs "guest exited with code %u" and ends the process normally with that code.
[[noreturn]] SKARVEL_API void exit_process(uint32_t code);

// The entry bookkeeping of an emulated function: sets the shims' profiler region, records
// the call and traces it; returns the caller's region, to be restored on every exit.
// Inline with no call when tracing is off: every emulated function pays it.
inline uint8_t shim_enter(const char* dll, const char* name, uint32_t traced_args) {
    const uint8_t saved = prof_region;
    prof_region = 1;
    note_call(dll, name);
    if (trace_imports) [[unlikely]] trace_call(dll, name, traced_args);
    return saved;
}

// The guest stdcall frame of one emulated function or COM method: region and call
// bookkeeping on entry, arguments, the result and popping, and the region restored on
// every way out.
class ShimFrame {
public:
    ShimFrame(const char* dll, const char* name, uint32_t nargs)
        : ShimFrame(dll, name, nargs, nargs) {}
    ShimFrame(const char* dll, const char* name, uint32_t traced_args, uint32_t popped_args)
        : saved_region_(shim_enter(dll, name, traced_args)), popped_(popped_args) {}
    ~ShimFrame() { prof_region = saved_region_; }
    ShimFrame(const ShimFrame&) = delete;
    ShimFrame& operator=(const ShimFrame&) = delete;

    uint32_t arg(uint32_t i) const { return load32(R.esp + 4 + 4 * i); }
    uint32_t return_address() const { return load32(R.esp); }
    // Leaves the result in eax and removes the return address and the arguments.
    void ret(uint32_t value) {
        R.eax = value;
        R.esp += 4 + 4 * popped_;
    }

private:
    static uint32_t load32(uint32_t va) {
        uint32_t v;
        __builtin_memcpy(&v, M + va, 4);
        return v;
    }
    uint8_t saved_region_;
    uint32_t popped_;
};

// The names a shim is registered and traced under.
struct ShimNames {
    const char* dll;
    const char* name;
};

}  // namespace rt

// Defines an emulated API function and registers it under "imp_" DLL "_" NAME. The body
// gets the open frame `f` (NARGS arguments, all popped):
//   SKARVEL_SHIM(KERNEL32, ExitProcess, 1) { rt::exit_process(f.arg(0)); }
#define SKARVEL_SHIM(DLL, NAME, NARGS) SKARVEL_SHIM_POPPING(DLL, NAME, NARGS, NARGS)

// As SKARVEL_SHIM, for a function that traces NARGS arguments but pops only POPPED of them
// (a C-convention function such as wsprintfA pops none).
#define SKARVEL_SHIM_POPPING(DLL, NAME, NARGS, POPPED)                             \
    static void shim_body_##DLL##_##NAME(::rt::ShimFrame& f);                     \
    extern "C" void imp_##DLL##_##NAME() {                                        \
        ::rt::ShimFrame f(#DLL, #NAME, NARGS, POPPED);                             \
        shim_body_##DLL##_##NAME(f);                                              \
    }                                                                             \
    static const ::rt::ImportShim reg_##DLL##_##NAME("imp_" #DLL "_" #NAME,       \
                                                     &imp_##DLL##_##NAME);        \
    static void shim_body_##DLL##_##NAME([[maybe_unused]] ::rt::ShimFrame& f)

// A shim that opens no frame, for functions a guest handler may long-jump out of: the body
// holds only trivially destructible state, calls rt::shim_enter(shim.dll, shim.name, n)
// itself and restores the caller's region by hand on the way back.
#define SKARVEL_SHIM_FRAMELESS(DLL, NAME)                                         \
    static void shim_body_##DLL##_##NAME(const ::rt::ShimNames& shim);            \
    extern "C" void imp_##DLL##_##NAME() {                                        \
        static constexpr ::rt::ShimNames names{#DLL, #NAME};                      \
        shim_body_##DLL##_##NAME(names);                                          \
    }                                                                             \
    static const ::rt::ImportShim reg_##DLL##_##NAME("imp_" #DLL "_" #NAME,       \
                                                     &imp_##DLL##_##NAME);        \
    static void shim_body_##DLL##_##NAME([[maybe_unused]] const ::rt::ShimNames& shim)
