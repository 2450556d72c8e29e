// Host thunks, indirect-call dispatch, guest calls, the import-shim registry, the shim
// frame, the trap routines and process exit.
#include "runtime/dispatch.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "runtime/function_index.h"
#include "runtime/game_module.h"
#include "runtime/log.h"

namespace rt {

namespace {

struct Thunk {
    RecompFn fn;
    const char* name;
};

constexpr uint32_t kMaxThunks = (kThunkLimit - kThunkBase) / 16;

std::vector<Thunk>& thunks() {
    static std::vector<Thunk> table;
    return table;
}

// Created on first use, so registrations from any file's static initialisers work in
// any order.
std::map<std::string, RecompFn>& shim_registry() {
    static std::map<std::string, RecompFn> registry;
    return registry;
}

void store32(uint32_t va, uint32_t value) { __builtin_memcpy(M + va, &value, 4); }
uint32_t load32(uint32_t va) {
    uint32_t v;
    __builtin_memcpy(&v, M + va, 4);
    return v;
}

void push(uint32_t value) {
    R.esp -= 4;
    store32(R.esp, value);
}

void push_args(std::initializer_list<uint32_t> args) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    push(kReturnSentinel);
}

// The thunk at a pseudo address, or null.
const Thunk* thunk_at(uint32_t va) {
    const uint32_t offset = va + 0x400000u;  // 0xFFC00000 maps to 0
    if (offset > 0x2FFFFFu || (va & 15u) != 0) return nullptr;
    const uint32_t index = offset / 16;
    const auto& table = thunks();
    return index < table.size() ? &table[index] : nullptr;
}

}  // namespace

uint32_t register_thunk(RecompFn fn, const char* name) {
    auto& table = thunks();
    const uint32_t va = kThunkBase + 16u * static_cast<uint32_t>(table.size());
    if (table.size() >= kMaxThunks) fatal("too many thunks");
    table.push_back({fn, name});
    return va;
}

const char* thunk_name(uint32_t va) {
    const Thunk* t = thunk_at(va);
    return t ? t->name : nullptr;
}

RecompFn find_function(uint32_t va) { return function_index().find(va); }

RecompFn guest_fallback(uint32_t va) {
    const RecompModule& mod = guest_code();
    for (uint32_t i = 0; i < mod.fallback_count; ++i) {
        if (mod.fallbacks[i].va == va) return mod.fallbacks[i].fn;
    }
    fatal("no translated fallback for 0x%08x in the game code", va);
}

uint32_t guest_call_stdcall(uint32_t va, std::initializer_list<uint32_t> args) {
    push_args(args);
    call_indirect(va);
    return R.eax;
}

uint32_t guest_call_thiscall(uint32_t va, uint32_t this_ptr, std::initializer_list<uint32_t> args) {
    push_args(args);
    R.ecx = this_ptr;
    call_indirect(va);
    return R.eax;
}

uint32_t guest_call_cdecl(uint32_t va, std::initializer_list<uint32_t> args) {
    push_args(args);
    call_indirect(va);
    R.esp += 4u * static_cast<uint32_t>(args.size());
    return R.eax;
}

ImportShim::ImportShim(const char* name, RecompFn fn) { shim_registry()[name] = fn; }

RecompFn import_shim(const char* name) {
    const auto& registry = shim_registry();
    auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

void exit_process(uint32_t code) {
    log("guest exited with code %u\n", code);
    std::fflush(stdout);
    std::exit(static_cast<int>(code));
}

ShimFrame::ShimFrame(const char* dll, const char* name, uint32_t nargs)
    : ShimFrame(dll, name, nargs, nargs) {}

uint8_t shim_enter(const char* dll, const char* name, uint32_t traced_args) {
    const uint8_t saved = prof_region;
    prof_region = 1;
    note_call(dll, name);
    if (trace_imports) trace_call(dll, name, traced_args);
    return saved;
}

}  // namespace rt

extern "C" {

void call_indirect(uint32_t va) {
    if (RecompFn fn = rt::function_index().find(va)) return fn();
    if (const auto* t = rt::thunk_at(va)) return t->fn();
    rt::fatal("indirect call/jump to unknown guest address 0x%08x", va);
}

void import_unimplemented(const char* dll, const char* name) {
    rt::fatal("unimplemented import %s!%s (called from 0x%08x)", dll, name, rt::load32(R.esp));
}

void x86_rdtsc(void) {
    const uint64_t n = rt::rdtsc_from_ns(SDL_GetTicksNS());
    R.eax = static_cast<uint32_t>(n);
    R.edx = static_cast<uint32_t>(n >> 32);
}

uint32_t x86_in(uint32_t port) {
    rt::log("guest IN from port 0x%x -> 0xff\n", port);
    return 0xFF;
}

void x86_out(uint32_t port, uint32_t value) {
    rt::log("guest OUT 0x%x -> port 0x%x ignored\n", value, port);
}

void x86_int(uint32_t guest_address, int vector) {
    rt::fatal("guest executed INT %d at 0x%08x", vector, guest_address);
}

void x86_div_fault(uint32_t guest_address) { rt::fatal("guest divide error at 0x%08x", guest_address); }

void x86_unimpl(uint32_t guest_address, const char* text) {
    rt::fatal("unimplemented at 0x%08x: %s", guest_address, text);
}

}  // extern "C"
