// KERNEL32: heaps, Global and Local memory, the memory status and virtual memory. Every
// heap is the one guest heap (exhaustion is fatal there, so no call answers null for
// lack of memory); a Global or Local handle is its block's address; virtual memory
// comes from the VirtualAlloc area.
#include <SDL3/SDL.h>

#include <algorithm>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace {

constexpr uint32_t kHeapHandle = 0x00A00000;
constexpr uint32_t kHeapZeroMemory = 0x8;
constexpr uint32_t kHeapReallocInPlaceOnly = 0x10;
constexpr uint32_t kGlobalZeroInit = 0x40;  // GMEM_ZEROINIT and LMEM_ZEROINIT

constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemDecommit = 0x4000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kPageExecuteReadWrite = 0x40;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kVallocGranule = 0x10000;

// MEMORYSTATUS of a 128 MB machine.
constexpr uint32_t kMemoryStatus[8] = {32,        30,         0x8000000,  0x6000000,
                                       0x10000000, 0xC800000, 0x7FFE0000, 0x7F000000};

uint32_t saturating_add(uint32_t a, uint32_t b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

bool mem_stats() {
    static const bool on = SDL_getenv_unsafe("SKARVEL_MEM_STATS") != nullptr;
    return on;
}

uint32_t global_alloc(uint32_t flags, uint32_t size) { return rt::heap_alloc(size, flags & kGlobalZeroInit); }
uint32_t global_realloc(uint32_t handle, uint32_t size, uint32_t flags) {
    return rt::heap_realloc(handle, size, flags & kGlobalZeroInit);
}

}  // namespace

SKARVEL_SHIM(KERNEL32, HeapCreate, 3) { f.ret(kHeapHandle); }
SKARVEL_SHIM(KERNEL32, HeapDestroy, 1) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, HeapAlloc, 3) { f.ret(rt::heap_alloc(f.arg(2), f.arg(1) & kHeapZeroMemory)); }

SKARVEL_SHIM(KERNEL32, HeapFree, 3) {
    rt::heap_free(f.arg(2));
    f.ret(1);
}

SKARVEL_SHIM(KERNEL32, HeapReAlloc, 4) {
    const uint32_t flags = f.arg(1), block = f.arg(2), size = f.arg(3);
    if (flags & kHeapReallocInPlaceOnly) {
        const uint32_t length = rt::heap_size(block);
        return f.ret(length != 0xFFFFFFFF && length >= size ? block : 0);
    }
    f.ret(rt::heap_realloc(block, size, flags & kHeapZeroMemory));
}

SKARVEL_SHIM(KERNEL32, HeapSize, 3) { f.ret(rt::heap_size(f.arg(2))); }

SKARVEL_SHIM(KERNEL32, GlobalAlloc, 2) { f.ret(global_alloc(f.arg(0), f.arg(1))); }
SKARVEL_SHIM(KERNEL32, LocalAlloc, 2) { f.ret(global_alloc(f.arg(0), f.arg(1))); }
SKARVEL_SHIM(KERNEL32, GlobalReAlloc, 3) { f.ret(global_realloc(f.arg(0), f.arg(1), f.arg(2))); }
SKARVEL_SHIM(KERNEL32, LocalReAlloc, 3) { f.ret(global_realloc(f.arg(0), f.arg(1), f.arg(2))); }

SKARVEL_SHIM(KERNEL32, GlobalFree, 1) {
    rt::heap_free(f.arg(0));
    f.ret(0);
}
SKARVEL_SHIM(KERNEL32, LocalFree, 1) {
    rt::heap_free(f.arg(0));
    f.ret(0);
}

SKARVEL_SHIM(KERNEL32, GlobalLock, 1) { f.ret(f.arg(0)); }
SKARVEL_SHIM(KERNEL32, GlobalUnlock, 1) { f.ret(0); }
SKARVEL_SHIM(KERNEL32, GlobalHandle, 1) { f.ret(f.arg(0)); }
SKARVEL_SHIM(KERNEL32, GlobalFlags, 1) { f.ret(0); }
SKARVEL_SHIM(KERNEL32, GlobalDeleteAtom, 1) { f.ret(0); }

SKARVEL_SHIM(KERNEL32, GlobalMemoryStatus, 1) {
    const uint32_t status = f.arg(0);
    if (!w32::is_null(status)) std::memcpy(w32::guest_span(status, sizeof kMemoryStatus), kMemoryStatus, sizeof kMemoryStatus);
    f.ret(0);
}

// The protection is ignored: the whole space is readable, writable and executable.
SKARVEL_SHIM(KERNEL32, VirtualAlloc, 4) {
    const uint32_t address = f.arg(0), size = f.arg(1), type = f.arg(2);
    if (mem_stats())
        rt::log("VirtualAlloc(0x%x, 0x%x, 0x%x) from 0x%x\n", address, size, type, f.return_address());

    // Committing inside a reservation: pages are committed when first touched.
    if (address != 0 && !(type & kMemReserve)) {
        const uint32_t page = address & ~(kPage - 1);
        rt::check_guest_range(page, saturating_add(size, address - page));
        return f.ret(page);
    }
    const uint32_t granule = address & ~(kVallocGranule - 1);
    const uint32_t base = rt::valloc_reserve(granule, saturating_add(size, address - granule));
    if (base == 0) return f.ret(0);
    if (type & kMemCommit) rt::check_guest_range(address != 0 ? address & ~(kPage - 1) : base, size);
    f.ret(address != 0 ? address : base);
}

SKARVEL_SHIM(KERNEL32, VirtualFree, 3) {
    const uint32_t address = f.arg(0), size = f.arg(1), type = f.arg(2);
    if (type & kMemRelease) {
        rt::valloc_release(address);
    } else if (type & kMemDecommit) {
        // Decommitted pages read as zero again; nothing is written below the null area's end.
        const uint32_t start = address & ~(kPage - 1);
        const uint64_t length = (uint64_t{size} + kPage - 1) & ~uint64_t{kPage - 1};
        if (!w32::is_null(start) && length != 0)
            w32::fill(start, static_cast<uint32_t>(std::min<uint64_t>(length, 0xFFFFFFFFu)), 0);
    }
    f.ret(1);
}

// Nothing is protected; the old protection reads as full access.
SKARVEL_SHIM(KERNEL32, VirtualProtect, 4) {
    const uint32_t old_protection = f.arg(3);
    if (!w32::is_null(old_protection)) w32::store32(old_protection, kPageExecuteReadWrite);
    f.ret(1);
}
