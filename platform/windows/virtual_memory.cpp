// Guest address space on Windows: reservations whose pages a vectored exception handler
// commits on first touch, so 4 GB of guest space costs only the pages used. Start-up
// reserves once; a few more are tracked so that a second reservation (a test's scratch
// space) never leaves the first one without its lazy commit.
#include <windows.h>

#include <cstdint>

#include "platform/windows/win_services.h"

namespace plat {
namespace {

constexpr uint32_t kMaxGuards = 4;
constexpr uint32_t kMaxReservations = 4;
constexpr uintptr_t kPage = 4096;

struct Reservation {
    uintptr_t base;
    uint64_t size;
};

struct GuardRange {
    uintptr_t start;
    uintptr_t end;  // exclusive
};

// Written during start-up only, before a second thread exists; the handler reads them
// without a lock on whichever thread faults.
Reservation g_reservations[kMaxReservations];
uint32_t g_reservation_count = 0;
uint32_t g_guard_count = 0;
GuardRange g_guards[kMaxGuards];
bool g_handler_registered = false;

bool in_reservation(uintptr_t address) {
    for (uint32_t i = 0; i < g_reservation_count; ++i) {
        const Reservation& r = g_reservations[i];
        if (address >= r.base && address - r.base < r.size) return true;
    }
    return false;
}

bool in_guard_range(uintptr_t address) {
    for (uint32_t i = 0; i < g_guard_count; ++i) {
        if (address >= g_guards[i].start && address < g_guards[i].end) return true;
    }
    return false;
}

LONG CALLBACK lazy_commit(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
    if (!in_reservation(address)) return EXCEPTION_CONTINUE_SEARCH;
    if (in_guard_range(address)) return EXCEPTION_CONTINUE_SEARCH;
    MEMORY_BASIC_INFORMATION page{};
    // A committed page that faults is a protection fault, not a missing page.
    if (VirtualQuery(reinterpret_cast<void*>(address), &page, sizeof page) != 0 && page.State == MEM_COMMIT)
        return EXCEPTION_CONTINUE_SEARCH;
    void* start = reinterpret_cast<void*>(address & ~(kPage - 1));
    if (!VirtualAlloc(start, kPage, MEM_COMMIT, PAGE_READWRITE)) return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;
}

class WinVirtualMemory final : public VirtualMemory {
public:
    void* reserve(uint64_t size) override {
        if (g_reservation_count >= kMaxReservations) return nullptr;
        void* base = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE, PAGE_READWRITE);
        if (!base) return nullptr;
        g_reservations[g_reservation_count++] = Reservation{reinterpret_cast<uintptr_t>(base), size};
        // One handler serves every reservation.
        if (!g_handler_registered) {
            AddVectoredExceptionHandler(1, lazy_commit);
            g_handler_registered = true;
        }
        return base;
    }

    bool commit(void* address, uint64_t size) override {
        if (size == 0) return true;
        return VirtualAlloc(address, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE) != nullptr;
    }

    bool make_inaccessible(void* address, uint64_t size) override {
        if (g_guard_count >= kMaxGuards) return false;
        const uintptr_t start = reinterpret_cast<uintptr_t>(address);
        g_guards[g_guard_count++] = GuardRange{start, start + static_cast<uintptr_t>(size)};
        VirtualFree(address, static_cast<SIZE_T>(size), MEM_DECOMMIT);
        return true;
    }
};

WinVirtualMemory g_virtual_memory;

}  // namespace

VirtualMemory* windows::virtual_memory() { return &g_virtual_memory; }

}  // namespace plat
