// Host thunks, indirect-call dispatch, guest calls, the import-shim registry, the shim
// frame, the trap routines and process exit.
#include "runtime/dispatch.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "runtime/function_index.h"
#include "runtime/game_module.h"
#include "runtime/log.h"

namespace rt {

namespace {

constexpr uint32_t kMaxThunks = (kThunkLimit - kThunkBase) / 16;

// Fixed tables, so dispatch finds a thunk's function at a constant address with one
// indexed load and registration never moves entries under a running call.
RecompFn g_thunk_fns[kMaxThunks];
const char* g_thunk_names[kMaxThunks];
uint32_t g_thunk_count = 0;

// From this address up, call_indirect tries the thunks before the function index: the
// thunk range above the module's highest function. Until the module is loaded it is the
// top address, so every call takes the complete path and loads the module first.
uint32_t g_thunks_first_from = 0xFFFFFFFFu;

// Created on first use, so registrations from any file's static initialisers work in
// any order.
std::map<std::string, RecompFn>& shim_registry() {
    static std::map<std::string, RecompFn> registry;
    return registry;
}

// The thunk index of a pseudo address, or a number of at least kMaxThunks: rotating the
// offset turns a misaligned address into a huge index, so one comparison tests both.
uint32_t thunk_index(uint32_t va) {
    const uint32_t offset = va - kThunkBase;
    return (offset >> 4) | (offset << 28);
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

// Whether a pseudo address is a registered thunk's; its index in *index.
bool is_thunk(uint32_t va, uint32_t* index) {
    *index = thunk_index(va);
    return va >= kThunkBase && *index < g_thunk_count;
}

// Every call the fast path does not settle: the module loaded on first use, then the
// function table before the thunks, and the fatal end for an unknown address.
[[gnu::noinline, gnu::cold]] void call_complete(uint32_t va) {
    guest_code();
    const uint32_t highest = module_functions.highest();
    g_thunks_first_from = std::max(kThunkBase, highest == 0xFFFFFFFFu ? highest : highest + 1);
    if (RecompFn fn = module_functions.find(va)) return fn();
    if (uint32_t index; is_thunk(va, &index)) return g_thunk_fns[index]();
    fatal("indirect call/jump to unknown guest address 0x%08x", va);
}

}  // namespace

uint32_t register_thunk(RecompFn fn, const char* name) {
    if (g_thunk_count >= kMaxThunks) fatal("too many thunks");
    g_thunk_fns[g_thunk_count] = fn;
    g_thunk_names[g_thunk_count] = name;
    return kThunkBase + 16u * g_thunk_count++;
}

const char* thunk_name(uint32_t va) {
    uint32_t index;
    return is_thunk(va, &index) ? g_thunk_names[index] : nullptr;
}

RecompFn find_function(uint32_t va) {
    guest_code();
    return module_functions.find(va);
}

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

std::vector<std::string> registered_shims() {
    std::vector<std::string> names;
    for (const auto& entry : shim_registry()) names.push_back(entry.first);
    return names;
}

void exit_process(uint32_t code) {
    log("guest exited with code %u\n", code);
    std::fflush(stdout);
    std::exit(static_cast<int>(code));
}

}  // namespace rt

extern "C" {

// The fast path: one table slot and one comparison for a translated function or a thunk.
void call_indirect(uint32_t va) {
    if (va < rt::g_thunks_first_from) {
        const auto& slot = rt::module_functions.home_slot(va);
        if (slot.va == va) [[likely]] return slot.fn();
    } else {
        const uint32_t index = rt::thunk_index(va);
        if (index < rt::g_thunk_count) [[likely]] return rt::g_thunk_fns[index]();
    }
    rt::call_complete(va);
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
