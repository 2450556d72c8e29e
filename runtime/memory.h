// The 4 GB guest address space and its two allocators: the guest heap and the
// VirtualAlloc area. Guest byte a is host byte M + a.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/export.h"

namespace rt {

constexpr uint32_t kGuestStackLow = 0x00100000u;
constexpr uint32_t kGuestStackTop = 0x00300000u;
constexpr uint32_t kInitialEsp = 0x002FFFC0u;
constexpr uint32_t kImageBase = 0x00400000u;
constexpr uint32_t kHeapStart = 0x01000000u;
constexpr uint32_t kHeapSize = 0x3F000000u;
constexpr uint32_t kVallocStart = 0x40000000u;
constexpr uint32_t kVallocSize = 0x30000000u;
constexpr uint32_t kTebAddress = 0x7FFDE000u;
constexpr uint32_t kPebAddress = 0x7FFDF000u;

// Reserves and lays out the address space; sets M. Called once by start-up (a later
// call keeps the space as it is).
SKARVEL_API void memory_init();
SKARVEL_API void check_guest_range(uint32_t addr, uint32_t len);
SKARVEL_API void donate_text_to_heap();

SKARVEL_API uint32_t heap_alloc(uint32_t size, bool zero);
// The same, but 0 when the heap has no free block that large (heap_alloc's is fatal).
SKARVEL_API uint32_t heap_try_alloc(uint32_t size, bool zero);
SKARVEL_API void heap_free(uint32_t addr);
SKARVEL_API uint32_t heap_size(uint32_t addr);
SKARVEL_API uint32_t heap_realloc(uint32_t addr, uint32_t size, bool zero);

SKARVEL_API uint32_t valloc_reserve(uint32_t addr, uint32_t size);
SKARVEL_API void valloc_release(uint32_t addr);

// Heap block -> guest function that allocated it, while owner tracking is on.
extern SKARVEL_API std::unordered_map<uint32_t, uint32_t> block_owner;
SKARVEL_API bool track_owners();
SKARVEL_API uint32_t guest_caller();

SKARVEL_API std::string read_cstr(uint32_t addr, uint32_t max);
SKARVEL_API std::u16string read_wstr(uint32_t addr, uint32_t max);
// At most size - 1 characters and a NUL; returns the characters written. Fatal when
// they would reach past the end of the guest space.
SKARVEL_API uint32_t write_cstr(uint32_t addr, const std::string& text, uint32_t size);
SKARVEL_API uint32_t alloc_cstr(const std::string& text);

SKARVEL_API void memory_stats_log();

}  // namespace rt
