// The guest address space, the guest heap, the VirtualAlloc area, owner tracking and
// the guest string helpers.
#include "runtime/memory.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/plat.h"
#include "runtime/log.h"
#include "runtime/memory_arenas.h"
#include "runtime/module_interface.h"

namespace rt {

// Reserves 4 GB of host address space for the guest and hands out parts of it. The arenas g_heap
// and g_varena decide which guest addresses are taken, and commit_guest makes the host pages
// behind them usable, so an allocation gets its range first and commits it second. memory_init has
// to come first, since it sets M and gives both arenas their ranges. With owner tracking on,
// block_owner gains an entry when a heap block is allocated and loses it when the block is freed.
// The string helpers move text between guest memory and host strings.
std::unordered_map<uint32_t, uint32_t> block_owner;

namespace {

constexpr uint64_t kSpaceBytes = 1ull << 32;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kHeapAlign = 16;
constexpr uint32_t kVallocGranule = 0x10000;
constexpr uint32_t kGameCodeLow = 0x00401000u;
constexpr uint32_t kGameCodeHigh = 0x004AFFFFu;
constexpr uint32_t kCallerScanDwords = 64;

Arena g_heap(kHeapAlign);
Arena g_varena(kVallocGranule);

// Pages this file has already committed; asking the host again for them would cost a
// system call on every allocation.
std::vector<uint64_t> g_committed_pages((kSpaceBytes >> kPageShift) / 64);

// One bit a page, 64 pages a word: address 0x00401000 is page 0x401, which is bit 1 of word 16.
bool page_committed(uint64_t page) { return (g_committed_pages[page >> 6] >> (page & 63)) & 1; }

void commit_guest(uint32_t start, uint32_t length) {
    if (length == 0) return;
    const uint64_t first = start >> kPageShift;
    // The sum is 64-bit, so a range ending at the top of the space does not wrap. Subtracting 1
    // names the page of the last byte: start 0x1000 with length 0x1000 touches page 1 alone.
    const uint64_t last = (uint64_t{start} + length - 1) >> kPageShift;
    uint64_t page = first;
    while (page <= last && page_committed(page)) ++page;
    if (page > last) return;
    // One missing page sends the whole range to the host, pages already marked included. The bits
    // are set after the host has agreed.
    if (!plat::host()->memory->commit(M + start, length))
        fatal("cannot commit guest memory 0x%08x+0x%x", start, length);
    for (page = first; page <= last; ++page) g_committed_pages[page >> 6] |= 1ull << (page & 63);
}

uint32_t load32(uint32_t addr) {
    uint32_t value;
    std::memcpy(&value, M + addr, 4);
    return value;
}

[[noreturn]] void heap_exhausted(uint32_t request) {
    constexpr double kMB = 1048576.0;
    fatal("guest heap exhausted (request %u; in use %.2f MB in %zu blocks, peak %.2f MB, free %.2f MB, "
          "largest free %u KB)",
          request, static_cast<double>(g_heap.in_use()) / kMB, g_heap.live_count(),
          static_cast<double>(g_heap.peak()) / kMB, static_cast<double>(g_heap.free_total()) / kMB,
          g_heap.largest_free() / 1024);
}

}  // namespace

const Arena& guest_heap_arena() { return g_heap; }
const Arena& guest_valloc_arena() { return g_varena; }

void memory_init() {
    // The space lives until the process ends; a second call (several test fixtures in
    // one process) keeps it.
    if (M) return;
    plat::VirtualMemory* memory = plat::host()->memory;
    void* base = memory->reserve(kSpaceBytes);
    if (!base) fatal("cannot reserve the guest address space (%llu MB)", 4096ull);
    M = static_cast<uint8_t*>(base);
    // Covers everything from 64 KB up to the heap at 0x01000000, so the guest stack and the image
    // can be written at once. Heap and VirtualAlloc pages are committed as they are handed out.
    commit_guest(0x00010000u, 0x00FF0000u);
    // Two pages: the thread block and, right after it, the process block.
    commit_guest(kTebAddress, 0x2000u);
    commit_guest(0xFFC00000u, 0x00300000u);
    // The first 64 KB fault on access, so a null guest pointer with a small offset ends in a fault
    // report instead of reading data.
    memory->make_inaccessible(M, 0x10000u);
    g_heap.reset(kHeapStart, kHeapSize);
    g_varena.reset(kVallocStart, kVallocSize);
}

void check_guest_range(uint32_t addr, uint32_t len) {
    // A range may end exactly at 4 GB: 0xFFFFFFF0 with length 0x10 passes, and with 0x11 it is
    // fatal.
    if (uint64_t{addr} + len <= kSpaceBytes) return;
    fatal("guest memory 0x%08x+0x%x is outside the host block (compact layout: raise RECOMP_GUEST_HEAP_MB "
          "or VALLOC_BACKED)",
          addr, len);
}

// With the whole space reserved, the game's code section stays where it is.
void donate_text_to_heap() {}

uint32_t heap_try_alloc(uint32_t size, bool zero) {
    uint32_t addr = 0;
    uint32_t length = 0;
    if (!g_heap.allocate(size, kHeapAlign, &addr, &length)) return 0;
    // Committing and zeroing cover length, the block's size as the arena gives it, not the size
    // asked for.
    commit_guest(addr, length);
    if (zero) std::memset(M + addr, 0, length);
    if (track_owners()) block_owner[addr] = guest_caller();
    return addr;
}

uint32_t heap_alloc(uint32_t size, bool zero) {
    const uint32_t addr = heap_try_alloc(size, zero);
    if (addr == 0) heap_exhausted(size);
    return addr;
}

// Null is ignored. An address that is not a live block is logged and changes nothing, so a second
// free of the same block does no harm to the arena's records here.
void heap_free(uint32_t addr) {
    if (addr == 0) return;
    if (!g_heap.release(addr)) {
        log("heap_free: 0x%08x is not a live block\n", addr);
        return;
    }
    if (track_owners()) block_owner.erase(addr);
}

uint32_t heap_size(uint32_t addr) {
    const uint32_t length = g_heap.live_length(addr);
    // The arena's length of 0 means no live block, which becomes the failure value of Win32's
    // HeapSize.
    return length == 0 ? 0xFFFFFFFFu : length;
}

// A request that fits the present length returns the same block, and a block is never shrunk. To
// grow, the old and new blocks are both live during the copy, so the heap needs room for both.
// With zero set, the new block is cleared whole and the old bytes are copied over its start,
// leaving zeros after old_length.
uint32_t heap_realloc(uint32_t addr, uint32_t size, bool zero) {
    if (addr == 0) return heap_alloc(size, zero);
    const uint32_t old_length = g_heap.live_length(addr);
    if (old_length == 0) fatal("heap_realloc of non-heap 0x%08x", addr);
    if (size <= old_length) return addr;
    const uint32_t grown = heap_alloc(size, zero);
    std::memcpy(M + grown, M + addr, old_length);
    heap_free(addr);
    return grown;
}

// With addr 0 the arena picks the place; otherwise the reservation is made at addr or not at all.
// Failure returns 0 and is left to the caller, unlike heap_alloc's.
uint32_t valloc_reserve(uint32_t addr, uint32_t size) {
    uint32_t start = addr;
    uint32_t length = 0;
    if (addr == 0) {
        if (!g_varena.allocate(size, kVallocGranule, &start, &length)) return 0;
    } else {
        if (!g_varena.place(addr, size)) return 0;
        length = g_varena.live_length(addr);
    }
    commit_guest(start, length);
    return start;
}

void valloc_release(uint32_t addr) {
    const uint32_t length = g_varena.live_length(addr);
    if (length == 0) return;
    // VirtualAlloc promises zeroed pages, and released pages stay committed, so they are cleared
    // before a later reservation can get them.
    std::memset(M + addr, 0, length);
    g_varena.release(addr);
}

// The variable is read on the first call and the answer holds until the process ends. Text that
// does not start with a number counts as 0, which leaves tracking off.
bool track_owners() {
    static const bool on = [] {
        const char* value = SDL_getenv_unsafe("SKARVEL_MEM_STATS");
        return value && std::strtol(value, nullptr, 10) >= 2;
    }();
    return on;
}

// Walks up to 64 dwords up from esp and takes the first value in the game's code range as the
// return address. This is a guess: an old code address or a function pointer left on the stack can
// be found first. 0 means none was found.
uint32_t guest_caller() {
    uint32_t p = R.esp;
    // Below the stack lies the null area: nothing to read before the stack is set up.
    if (p < kGuestStackLow || uint64_t{p} + 4 > kGuestStackTop) return 0;
    for (uint32_t i = 0; i < kCallerScanDwords && p + 4 <= kGuestStackTop; ++i, p += 4) {
        const uint32_t value = load32(p);
        if (value >= kGameCodeLow && value <= kGameCodeHigh) return value;
    }
    return 0;
}

std::string read_cstr(uint32_t addr, uint32_t max) {
    if (addr == 0) return {};
    // Stops the search at the end of the space: addr 0xFFFFFFF0 with max 100 looks at 16 bytes.
    // Without a NUL in that range the text is cut at the limit.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(max, kSpaceBytes - addr));
    const uint8_t* start = M + addr;
    const void* nul = std::memchr(start, 0, limit);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : limit;
    return std::string(reinterpret_cast<const char*>(start), length);
}

std::u16string read_wstr(uint32_t addr, uint32_t max) {
    std::u16string text;
    if (addr == 0) return text;
    // max counts 16-bit units, not bytes.
    for (uint32_t i = 0; i < max; ++i, addr += 2) {
        // Byte by byte, so a unit that straddles the end of the space wraps as well.
        const char16_t unit = static_cast<char16_t>(M[addr] | (M[static_cast<uint32_t>(addr + 1)] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// size is the whole buffer, NUL included: with size 4, "hello" is stored as "hel" and a NUL, and 3
// is returned. With size 0 nothing is written, not even the NUL.
uint32_t write_cstr(uint32_t addr, const std::string& text, uint32_t size) {
    if (size == 0) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - 1, text.size()));
    // A guest-chosen size must not carry the copy past the end of the space.
    check_guest_range(addr, n + 1);
    std::memcpy(M + addr, text.data(), n);
    M[static_cast<uint32_t>(addr + n)] = 0;
    return n;
}

// The caller owns the block and gives it back with heap_free. The result is never 0, since an
// exhausted heap is fatal in heap_alloc.
uint32_t alloc_cstr(const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    const uint32_t addr = heap_alloc(length + 1, false);
    std::memcpy(M + addr, text.data(), length);
    M[addr + length] = 0;
    return addr;
}

}  // namespace rt
