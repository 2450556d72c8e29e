// Check mode: snapshots, the comparison and its log lines, the check runs.
#include "native/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "native/guest_memory.h"
#include "runtime/log.h"

namespace native {

// Runs a native and the translated code one after the other from the same guest state and counts
// where their results differ. run_check takes a snapshot, runs the native, takes a second,
// restores the first, runs the translated code and takes a third; compare then sets the last two
// against each other. Both counters are shared by all checks of the run, nested ones included:
// compare raises checks once a call, and note_difference raises mismatches once for each value
// reported to it.
uint64_t checks = 0;
uint64_t mismatches = 0;

namespace {

constexpr uint64_t kLoggedMismatches = 20;
constexpr uint64_t kSummaryEvery = 100000;

// The bytes of a region that a snapshot holds: none at address 0, none past the top.
uint64_t kept_bytes(const Region& r) {
    if (r.address == 0) return 0;
    // The subtraction is done in 64 bits and gives at least 1, so the cut cannot underflow:
    // address 0xfffffff0 with size 0x20 keeps 0x10 bytes.
    return std::min<uint64_t>(r.size, kGuestSpaceBytes - r.address);
}

// The three snapshots of one check, kept for the next check at the same nesting depth
// (a native's callee may be checked inside it), so a check reuses its buffers.
struct CheckFrame {
    Snapshot before, native, translated;
};
// Held by pointer because a check nested in native() or translated() may grow this vector, and
// run_check's reference to its own frame has to survive that.
std::vector<std::unique_ptr<CheckFrame>> g_frames;
size_t g_depth = 0;
bool g_limit_logged = false;

void note_difference(const char* label, const char* name, uint32_t native_value,
                     uint32_t translated_value, uint64_t check_number) {
    // The count goes up before the test, so difference 21 and later ones still count and just go
    // unlogged.
    if (++mismatches > kLoggedMismatches) return;
    rt::log("native: MISMATCH %s %s: native 0x%08x translated 0x%08x (check %llu)\n", label, name,
            native_value, translated_value, static_cast<unsigned long long>(check_number));
}

uint32_t low_word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void compare_bytes(const char* label, const Snapshot::Bytes& native, const Snapshot::Bytes& translated,
                   uint64_t check_number) {
    const size_t words = std::min(native.bytes.size(), translated.bytes.size()) / 4;
    const uint8_t* a = native.bytes.data();
    const uint8_t* b = translated.bytes.data();
    // One memcmp settles equal bytes; the word loop runs only to find the address to log.
    if (words == 0 || std::memcmp(a, b, words * 4) == 0) return;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t x = low_word(a + 4 * i), y = low_word(b + 4 * i);
        if (x == y) continue;
        char name[24];
        std::snprintf(name, sizeof name, "mem 0x%08x", static_cast<uint32_t>(native.address + 4 * i));
        note_difference(label, name, x, y, check_number);
        return;
    }
}

bool run_check(const char* label, Work native, RecompFn translated, Regions regions,
               unsigned fpu_registers, bool scratch_compared) {
    // Tested before a frame is taken, so an oversized check copies nothing and the translated code
    // runs from the caller's state.
    if (over_check_limit(label, regions)) {
        translated();
        return false;
    }
    if (g_depth == g_frames.size()) g_frames.push_back(std::make_unique<CheckFrame>());
    // The depth goes up before either side runs, so a nested check gets the next frame and leaves
    // these three snapshots alone.
    CheckFrame& frame = *g_frames[g_depth++];
    take(regions, &frame.before);
    native();
    take(regions, &frame.native);
    // Only registers, fpu state and the listed regions go back. Memory the native writes outside
    // them stays changed for the translated run, so the list has to cover all its writes.
    restore(frame.before);
    translated();
    take(regions, &frame.translated);
    --g_depth;
    if (!scratch_compared) {
        // Giving the native's copy the translated values makes these three compare equal, so
        // compare needs no special case.
        frame.native.regs.eax = frame.translated.regs.eax;
        frame.native.regs.ecx = frame.translated.regs.ecx;
        frame.native.regs.edx = frame.translated.regs.edx;
    }
    compare(label, frame.native, frame.translated, fpu_registers);
    return true;
}

}  // namespace

uint64_t region_bytes(Regions regions) {
    uint64_t total = 0;
    for (const Region& r : regions) total += kept_bytes(r);
    return total;
}

bool over_check_limit(const char* label, Regions regions) {
    const uint64_t bytes = region_bytes(regions);
    if (bytes <= kCheckByteLimit) return false;
    if (!g_limit_logged) {
        g_limit_logged = true;
        rt::log("native: %s: a check of %llu bytes is over 64 MB, the translated code runs alone\n", label,
                static_cast<unsigned long long>(bytes));
    }
    return true;
}

void take(Regions regions, Snapshot* out) {
    out->regs = R;
    out->fpu = F;
    out->regions.resize(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        Snapshot::Bytes& entry = out->regions[i];
        entry.address = regions[i].address;
        const uint64_t size = kept_bytes(regions[i]);
        entry.bytes.resize(size);
        if (size != 0) std::memcpy(entry.bytes.data(), M + entry.address, size);
    }
}

Snapshot take(Regions regions) {
    Snapshot s;
    take(regions, &s);
    return s;
}

void restore(const Snapshot& snapshot) {
    R = snapshot.regs;
    F = snapshot.fpu;
    for (const Snapshot::Bytes& entry : snapshot.regions) {
        if (!entry.bytes.empty()) std::memcpy(M + entry.address, entry.bytes.data(), entry.bytes.size());
    }
}

void compare(const char* label, const Snapshot& native, const Snapshot& translated, unsigned fpu_registers) {
    const uint64_t number = ++checks;
    static const char* const kRegisterNames[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    uint32_t n[10], t[10];
    // The registers are read as an array, so kRegisterNames must follow the field order of
    // GuestRegs. Words 8 and 9 are copied but not compared.
    static_assert(sizeof n == sizeof(GuestRegs));
    std::memcpy(n, &native.regs, sizeof n);
    std::memcpy(t, &translated.regs, sizeof t);
    for (int i = 0; i < 8; ++i) {
        if (n[i] != t[i]) note_difference(label, kRegisterNames[i], n[i], t[i], number);
    }
    if (native.fpu.cw != translated.fpu.cw) note_difference(label, "fpu cw", native.fpu.cw, translated.fpu.cw, number);
    if (native.fpu.sw != translated.fpu.sw) note_difference(label, "fpu sw", native.fpu.sw, translated.fpu.sw, number);
    if (native.fpu.top != translated.fpu.top)
        note_difference(label, "fpu top", native.fpu.top, translated.fpu.top, number);
    for (unsigned i = 0; i < std::min(fpu_registers, 8u); ++i) {
        uint64_t a, b;
        std::memcpy(&a, &native.fpu.st[(native.fpu.top + i) & 7], 8);
        // Each side counts from its own top and wraps: top 6 with i 3 is slot 1. Comparing bits
        // makes identical NaNs match and tells 0.0 from -0.0.
        std::memcpy(&b, &translated.fpu.st[(translated.fpu.top + i) & 7], 8);
        if (a == b) continue;
        char name[8];
        std::snprintf(name, sizeof name, "st%u", i);
        note_difference(label, name, static_cast<uint32_t>(a), static_cast<uint32_t>(b), number);
    }
    const size_t entries = std::min(native.regions.size(), translated.regions.size());
    for (size_t i = 0; i < entries; ++i) compare_bytes(label, native.regions[i], translated.regions[i], number);
    if (number % kSummaryEvery == 0) {
        rt::log("native: %llu checks, %llu mismatches\n", static_cast<unsigned long long>(checks),
                static_cast<unsigned long long>(mismatches));
    }
}

bool check(const char* label, Work native, RecompFn translated, Regions regions, unsigned fpu_registers) {
    return run_check(label, native, translated, regions, fpu_registers, true);
}

bool check_abi(const char* label, Work native, RecompFn translated, Regions regions,
               unsigned fpu_registers) {
    return run_check(label, native, translated, regions, fpu_registers, false);
}

void CheckCount::add() {
    ++count_;
    // every_ must not be 0, since the second call divides by it. With 1000 the line appears at 1,
    // 1000, 2000 and so on.
    if (count_ == 1 || count_ % every_ == 0) {
        rt::log("native: %s checked %u times (mismatches so far: %llu)\n", name_, count_,
                static_cast<unsigned long long>(mismatches));
    }
}

}  // namespace native
