// KERNEL32: what a multi-threaded C runtime asks of the one guest thread. Interlocked
// counters are plain read-modify-writes, critical sections do nothing, and
// thread-local storage is one set of 64 slots.
#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "win32/guest_buffers.h"

namespace {

constexpr uint32_t kCriticalSectionSize = 24;
constexpr uint32_t kTlsSlots = 64;
constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFF;

uint32_t tls[kTlsSlots];
uint32_t tls_next = 0;

uint32_t interlocked_add(uint32_t va, int32_t delta) {
    if (w32::is_null(va)) return 0;
    uint8_t* p = w32::guest_span(va, 4);
    uint32_t value;
    std::memcpy(&value, p, 4);
    value += static_cast<uint32_t>(delta);
    std::memcpy(p, &value, 4);
    return value;
}

}  // namespace

SKARVEL_SHIM(KERNEL32, InterlockedIncrement, 1) { f.ret(interlocked_add(f.arg(0), 1)); }
SKARVEL_SHIM(KERNEL32, InterlockedDecrement, 1) { f.ret(interlocked_add(f.arg(0), -1)); }

SKARVEL_SHIM(KERNEL32, InitializeCriticalSection, 1) {
    if (!w32::is_null(f.arg(0))) w32::fill(f.arg(0), kCriticalSectionSize, 0);
    f.ret(0);
}
SKARVEL_SHIM(KERNEL32, DeleteCriticalSection, 1) { f.ret(0); }
SKARVEL_SHIM(KERNEL32, EnterCriticalSection, 1) { f.ret(0); }
SKARVEL_SHIM(KERNEL32, LeaveCriticalSection, 1) { f.ret(0); }

// Slots are never given back: there is no TlsFree.
SKARVEL_SHIM(KERNEL32, TlsAlloc, 0) { f.ret(tls_next < kTlsSlots ? tls_next++ : kTlsOutOfIndexes); }

// Any index below 64 may be set, handed out or not.
SKARVEL_SHIM(KERNEL32, TlsSetValue, 2) {
    const uint32_t index = f.arg(0);
    if (index >= kTlsSlots) return f.ret(0);
    tls[index] = f.arg(1);
    f.ret(1);
}

// The last error is cleared first, so a stored 0 reads as a success.
SKARVEL_SHIM(KERNEL32, TlsGetValue, 1) {
    rt::set_last_error(0);
    const uint32_t index = f.arg(0);
    f.ret(index < kTlsSlots ? tls[index] : 0);
}
