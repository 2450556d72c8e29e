// Guest address space on POSIX: one anonymous read-write mapping without swap
// reservation, so the kernel gives each page its memory on first touch (also when a
// system call writes into it); guard ranges are plain PROT_NONE ranges.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/posix/posix_services.h"

namespace plat {
namespace {

constexpr int kMaxGuards = 4;

uint64_t page_size() {
    static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Widens [address, address + size) to whole pages, as mprotect needs.
void page_span(void* address, uint64_t size, uintptr_t* start, size_t* length) {
    const uint64_t page = page_size();
    const uint64_t begin = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uint64_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    *start = static_cast<uintptr_t>(begin);
    *length = static_cast<size_t>(end - begin);
}

class PosixVirtualMemory final : public VirtualMemory {
public:
    void* reserve(uint64_t size) override {
        void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return base == MAP_FAILED ? nullptr : base;
    }

    bool commit(void* address, uint64_t size) override {
        if (size == 0) return true;
        // Pages are already readable and writable; this only reopens a former guard range.
        uintptr_t start = 0;
        size_t length = 0;
        page_span(address, size, &start, &length);
        return mprotect(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE) == 0;
    }

    bool make_inaccessible(void* address, uint64_t size) override {
        if (guard_count_ >= kMaxGuards) return false;
        ++guard_count_;
        uintptr_t start = 0;
        size_t length = 0;
        page_span(address, size, &start, &length);
        // Drop any contents, as a decommit would, then forbid every access.
        madvise(reinterpret_cast<void*>(start), length, MADV_DONTNEED);
        mprotect(reinterpret_cast<void*>(start), length, PROT_NONE);
        return true;
    }

private:
    int guard_count_ = 0;  // written at start-up only
};

PosixVirtualMemory g_virtual_memory;

}  // namespace

VirtualMemory* posix::virtual_memory() { return &g_virtual_memory; }

}  // namespace plat
