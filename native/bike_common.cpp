// The bike natives' shared pieces: the stopped-wrap line, the mismatch line, a word of
// one snapshot into another, and the random seed's address.
#include <cstring>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"

namespace native {

// Small helpers behind the bike natives: finding the seed's guest address, logging, and copying
// between snapshots. The address lookup runs a game routine 512 bytes further down the guest
// stack, puts the registers and FPU back, and caches the answer, with 0 meaning not yet found.
uint32_t rand_seed_addr() {
    static uint32_t seed = 0;
    if (seed != 0) return seed;
    const GuestRegs regs = R;
    const GuestFpu fpu = F;
    R.esp -= 512;
    store32(R.esp, 0);
    f_004b85c0();
    seed = R.eax + 20;
    R = regs;
    F = fpu;
    return seed;
}

namespace bike {

bool Wrap::more(uint32_t& rounds) {
    // The 64th round logs and answers false, so a wrap loop makes at most 64 steps.
    if (++rounds < kWrapRounds) return true;
    note_wrap_stopped(record_);
    return false;
}

void note_wrap_stopped(uint32_t record) {
    static bool logged = false;
    if (logged) return;
    logged = true;
    rt::log("native: angle wrap stopped (bike 0x%08x)\n", record);
}

void adopt_word(Snapshot& into, const Snapshot& from, uint32_t va) {
    for (size_t i = 0; i < into.regions.size() && i < from.regions.size(); ++i) {
        Snapshot::Bytes& to = into.regions[i];
        const Snapshot::Bytes& source = from.regions[i];
        // The word must fit whole in a region whose two copies are equally long; otherwise that
        // region is skipped.
        if (va < to.address || va - to.address + 4 > to.bytes.size() || to.bytes.size() != source.bytes.size()) continue;
        std::memcpy(to.bytes.data() + (va - to.address), source.bytes.data() + (va - to.address), 4);
    }
}

void note_bike_mismatch(const char* what, uint32_t record) {
    if (mismatches < 25) rt::log("native: (%s mismatch: bike 0x%08x)\n", what, record);
}

}  // namespace bike
}  // namespace native
