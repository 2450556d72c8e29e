// Check mode: a native and the game's translated code run from one guest state, and what
// each leaves is compared value by value.
//
//   const native::Region regions[] = {{destination, bytes}};
//   native::check("pack rgb 0x473a90", pack_rgb_fn, f_00473a90_t, regions, 0);
//
// The translated run's state stays; the native's only serves the comparison.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native/mode.h"
#include "native/work.h"
#include "platform/export.h"
#include "runtime/module_interface.h"

namespace native {

// A stretch of guest memory that a check saves, restores and compares. Natives size
// regions from guest data, so sizes are 64-bit, and a region is cut at the top of the
// guest space. Address 0 gives an empty entry, size 0 an entry with no bytes.
struct Region {
    uint32_t address;
    uint64_t size;
};
using Regions = std::span<const Region>;

// A check whose regions hold more bytes than this runs the translated code alone.
constexpr uint64_t kCheckByteLimit = 64ull << 20;

// True when the regions hold more than kCheckByteLimit bytes; the first time in a run
// this logs that the translated code runs alone.
SKARVEL_API bool over_check_limit(const char* label, Regions regions);

// A copy of the guest state: R, F and, per region in the order of the list, its address
// and bytes.
struct Snapshot {
    struct Bytes {
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };
    GuestRegs regs{};
    GuestFpu fpu{};
    std::vector<Bytes> regions;
};

// How many bytes a snapshot of the list copies.
SKARVEL_API uint64_t region_bytes(Regions regions);
SKARVEL_API Snapshot take(Regions regions);
// The same into an existing snapshot, keeping its buffers.
SKARVEL_API void take(Regions regions, Snapshot* out);
// Writes R (all ten words), all of F and every region's bytes back.
SKARVEL_API void restore(const Snapshot& snapshot);

// Counts one comparison in native::checks and every differing value in
// native::mismatches, and logs the first 20 differences of the run: the eight general
// registers, fpu cw, sw and top, ST(0) to ST(fpu_registers - 1) each at its own top, and
// per region its whole 32-bit words up to the first that differs.
SKARVEL_API void compare(const char* label, const Snapshot& native, const Snapshot& translated,
                         unsigned fpu_registers);

// Snapshot, the native, snapshot, back to the first state, the translated code
// (an f_<va>_t stub), snapshot, compare. check_abi leaves eax, ecx and edx out of the
// comparison, for natives that set only some of them. False when the regions were over
// the limit and the translated code ran alone.
SKARVEL_API bool check(const char* label, Work native, RecompFn translated, Regions regions,
                       unsigned fpu_registers);
SKARVEL_API bool check_abi(const char* label, Work native, RecompFn translated, Regions regions,
                           unsigned fpu_registers);

// A native's count line, "native: %s checked %u times (mismatches so far: %llu)", on its
// first check and on every `every`th. Kept in a function-local static by each native.
class CheckCount {
public:
    constexpr CheckCount(const char* name, uint32_t every) : name_(name), every_(every) {}
    SKARVEL_API void add();
    uint32_t count() const { return count_; }

private:
    const char* name_;
    uint32_t every_;
    uint32_t count_ = 0;
};

// A short region list that a hook builds at entry and hands back by value.
struct RegionList {
    static constexpr size_t kCapacity = 4;
    Region entries[kCapacity] = {};
    size_t count = 0;
    Regions view() const { return Regions(entries, count); }
};

// What a function hook's check needs: its label, the translated body (f_<va>_t), whether
// eax, ecx and edx take part (check, or check_abi), and its count line.
struct HookCheck {
    const char* label;
    RecompFn translated;
    bool scratch_compared;
    CheckCount count;
};

// The shape of a function hook whose worker covers the call: mode 0 declines, mode 1
// runs the worker, mode 2 checks the worker against the translated body over the
// regions that `regions_of()` answers and counts the check. Answers the hook's result.
template <typename RegionsOf>
uint32_t function_hook(HookCheck& hook, Work worker, RegionsOf&& regions_of) {
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) {
        worker();
        return 1;
    }
    const RegionList regions = regions_of();
    const bool checked = hook.scratch_compared ? check(hook.label, worker, hook.translated, regions.view(), 0)
                                               : check_abi(hook.label, worker, hook.translated, regions.view(), 0);
    if (checked) hook.count.add();
    return 1;
}

}  // namespace native
