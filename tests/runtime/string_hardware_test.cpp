// The string routines against this machine's own string instructions: the same random
// buffer is worked on by a routine in guest memory and by the instruction on a host copy,
// in both directions, with overlapping ranges and with blocks large enough for the block
// paths; buffers, pointer advances, counts and flags must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/module_interface.h"
#include "tests/runtime/guest_memory_fixture.h"

namespace {

constexpr uint32_t kBuffer = 0x10000;

// What an instruction leaves: pointers, count and the six arithmetic flags.
struct HwRegs {
    uint8_t* di;
    uint8_t* si;
    uint64_t cx;
    uint64_t ax;
    uint8_t lahf;  // SF ZF - AF - PF - CF
    uint8_t of;
};

#if defined(__x86_64__)

// The direction flag is set for the instruction only and always cleared again, as the
// ABI requires. The flags come back in ah (lahf) and al (seto).
#define SKARVEL_HW_STRING(NAME, INSN)                                                   \
    void NAME(HwRegs* r, bool down) {                                                   \
        uint64_t ax = r->ax;                                                            \
        asm volatile(                                                                   \
            "testl %k[down], %k[down]\n\t"                                              \
            "jz 1f\n\t"                                                                 \
            "std\n"                                                                     \
            "1:\n\t" INSN                                                               \
            "\n\t"                                                                      \
            "lahf\n\t"                                                                  \
            "seto %%al\n\t"                                                             \
            "cld"                                                                       \
            : "+D"(r->di), "+S"(r->si), "+c"(r->cx), "+a"(ax)                           \
            : [down] "r"(down ? 1 : 0)                                                  \
            : "memory", "cc");                                                          \
        r->lahf = static_cast<uint8_t>(ax >> 8);                                        \
        r->of = static_cast<uint8_t>(ax & 1);                                           \
    }

SKARVEL_HW_STRING(hw_movsb, "movsb")
SKARVEL_HW_STRING(hw_movsw, "movsw")
SKARVEL_HW_STRING(hw_movsl, "movsl")
SKARVEL_HW_STRING(hw_rep_movsb, "rep movsb")
SKARVEL_HW_STRING(hw_rep_movsw, "rep movsw")
SKARVEL_HW_STRING(hw_rep_movsl, "rep movsl")
SKARVEL_HW_STRING(hw_stosb, "stosb")
SKARVEL_HW_STRING(hw_stosw, "stosw")
SKARVEL_HW_STRING(hw_stosl, "stosl")
SKARVEL_HW_STRING(hw_rep_stosb, "rep stosb")
SKARVEL_HW_STRING(hw_rep_stosw, "rep stosw")
SKARVEL_HW_STRING(hw_rep_stosl, "rep stosl")
SKARVEL_HW_STRING(hw_scasb, "scasb")
SKARVEL_HW_STRING(hw_scasw, "scasw")
SKARVEL_HW_STRING(hw_scasl, "scasl")
SKARVEL_HW_STRING(hw_repe_scasb, "repe scasb")
SKARVEL_HW_STRING(hw_repe_scasw, "repe scasw")
SKARVEL_HW_STRING(hw_repe_scasl, "repe scasl")
SKARVEL_HW_STRING(hw_repne_scasb, "repne scasb")
SKARVEL_HW_STRING(hw_repne_scasw, "repne scasw")
SKARVEL_HW_STRING(hw_repne_scasl, "repne scasl")
SKARVEL_HW_STRING(hw_cmpsb, "cmpsb")
SKARVEL_HW_STRING(hw_cmpsw, "cmpsw")
SKARVEL_HW_STRING(hw_cmpsl, "cmpsl")
SKARVEL_HW_STRING(hw_repe_cmpsb, "repe cmpsb")
SKARVEL_HW_STRING(hw_repe_cmpsw, "repe cmpsw")
SKARVEL_HW_STRING(hw_repe_cmpsl, "repe cmpsl")
SKARVEL_HW_STRING(hw_repne_cmpsb, "repne cmpsb")
SKARVEL_HW_STRING(hw_repne_cmpsw, "repne cmpsw")
SKARVEL_HW_STRING(hw_repne_cmpsl, "repne cmpsl")
#undef SKARVEL_HW_STRING

#else

[[noreturn]] void no_string_unit(HwRegs*, bool) { std::abort(); }  // the fixture skips
#define SKARVEL_NO_HW(NAME) void NAME(HwRegs* r, bool down) { no_string_unit(r, down); }
SKARVEL_NO_HW(hw_movsb) SKARVEL_NO_HW(hw_movsw) SKARVEL_NO_HW(hw_movsl)
SKARVEL_NO_HW(hw_rep_movsb) SKARVEL_NO_HW(hw_rep_movsw) SKARVEL_NO_HW(hw_rep_movsl)
SKARVEL_NO_HW(hw_stosb) SKARVEL_NO_HW(hw_stosw) SKARVEL_NO_HW(hw_stosl)
SKARVEL_NO_HW(hw_rep_stosb) SKARVEL_NO_HW(hw_rep_stosw) SKARVEL_NO_HW(hw_rep_stosl)
SKARVEL_NO_HW(hw_scasb) SKARVEL_NO_HW(hw_scasw) SKARVEL_NO_HW(hw_scasl)
SKARVEL_NO_HW(hw_repe_scasb) SKARVEL_NO_HW(hw_repe_scasw) SKARVEL_NO_HW(hw_repe_scasl)
SKARVEL_NO_HW(hw_repne_scasb) SKARVEL_NO_HW(hw_repne_scasw) SKARVEL_NO_HW(hw_repne_scasl)
SKARVEL_NO_HW(hw_cmpsb) SKARVEL_NO_HW(hw_cmpsw) SKARVEL_NO_HW(hw_cmpsl)
SKARVEL_NO_HW(hw_repe_cmpsb) SKARVEL_NO_HW(hw_repe_cmpsw) SKARVEL_NO_HW(hw_repe_cmpsl)
SKARVEL_NO_HW(hw_repne_cmpsb) SKARVEL_NO_HW(hw_repne_cmpsw) SKARVEL_NO_HW(hw_repne_cmpsl)
#undef SKARVEL_NO_HW

#endif  // __x86_64__

using HwString = void (*)(HwRegs*, bool);

int size_index(int size) { return size == 1 ? 0 : size == 2 ? 1 : 2; }

// [size][form]: forms are single, REPE (or REP) and REPNE.
const HwString kMovs[3][2] = {{hw_movsb, hw_rep_movsb}, {hw_movsw, hw_rep_movsw}, {hw_movsl, hw_rep_movsl}};
const HwString kStos[3][2] = {{hw_stosb, hw_rep_stosb}, {hw_stosw, hw_rep_stosw}, {hw_stosl, hw_rep_stosl}};
const HwString kScas[3][3] = {{hw_scasb, hw_repe_scasb, hw_repne_scasb},
                              {hw_scasw, hw_repe_scasw, hw_repne_scasw},
                              {hw_scasl, hw_repe_scasl, hw_repne_scasl}};
const HwString kCmps[3][3] = {{hw_cmpsb, hw_repe_cmpsb, hw_repne_cmpsb},
                              {hw_cmpsw, hw_repe_cmpsw, hw_repne_cmpsw},
                              {hw_cmpsl, hw_repe_cmpsl, hw_repne_cmpsl}};

// One random case: element size, direction, count and where the pointers start.
struct Case {
    int size;
    bool down;
    uint32_t count;
    uint32_t si, di;  // offsets into the buffer
};

class StringHardware : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
#if !defined(__x86_64__)
        GTEST_SKIP() << "needs an x86-64 host with its string instructions";
#else
        GuestMemoryTest::SetUp();
        host_.resize(kBuffer);
#endif
    }

    uint32_t base() const { return scratch(); }

    // Counts from single elements up to blocks well past the block paths' threshold.
    uint32_t random_count() {
        const uint32_t pick = rng_() % 10;
        if (pick < 5) return 1 + rng_() % 40;
        if (pick < 8) return 1 + rng_() % 600;
        return 1 + rng_() % 6000;
    }

    // A start pointer for `count` elements walking in the case's direction within the buffer.
    uint32_t random_start(const Case& c) {
        const uint32_t span = c.count * c.size;
        const uint32_t room = kBuffer - span;
        const uint32_t low = rng_() % (room + 1);
        return c.down ? low + span - c.size : low;
    }

    // Either unrelated ranges or a second range a few elements either side of the first.
    Case random_case(int size) {
        Case c{size, (rng_() & 1) != 0, random_count(), 0, 0};
        c.si = random_start(c);
        c.di = random_start(c);
        if (rng_() % 3 != 0) {
            const int64_t delta = static_cast<int64_t>(rng_() % 141) - 70;
            const int64_t di = static_cast<int64_t>(c.si) + delta;
            const int64_t span = int64_t{c.count} * size;
            const int64_t low = c.down ? di - span + size : di;
            if (low >= 0 && low + span <= kBuffer) c.di = static_cast<uint32_t>(di);
        }
        return c;
    }

    // The same contents in the guest buffer and the host copy; `alphabet` > 0 keeps bytes
    // small so that scans and compares meet equal elements.
    void randomise(uint32_t alphabet) {
        for (uint32_t i = 0; i < kBuffer; ++i) {
            const uint8_t v = static_cast<uint8_t>(alphabet ? rng_() % alphabet : rng_());
            host_[i] = v;
            M[base() + i] = v;
        }
    }

    // Runs the routine on guest memory and the instruction on the host copy, then
    // compares everything each left behind.
    template <typename Routine>
    void run_both(const Case& c, uint32_t eax, HwString hw, Routine routine, bool with_flags) {
        R.df = c.down ? 1 : 0;
        R.esi = base() + c.si;
        R.edi = base() + c.di;
        R.ecx = c.count;
        R.eax = eax;
        int flags[6] = {-1, -1, -1, -1, -1, -1};
        routine(flags);
        R.df = 0;

        HwRegs h{host_.data() + c.di, host_.data() + c.si, c.count, eax, 0, 0};
        hw(&h, c.down);

        SCOPED_TRACE(::testing::Message() << "size " << c.size << (c.down ? " down" : " up") << " count "
                                          << c.count << " si " << c.si << " di " << c.di << " eax " << std::hex << eax);
        ASSERT_EQ(std::memcmp(M + base(), host_.data(), kBuffer), 0);
        ASSERT_EQ(R.edi - base(), static_cast<uint32_t>(h.di - host_.data()));
        ASSERT_EQ(R.esi - base(), static_cast<uint32_t>(h.si - host_.data()));
        ASSERT_EQ(R.ecx, static_cast<uint32_t>(h.cx));
        if (with_flags) {
            const int expected[6] = {h.lahf & 1, (h.lahf >> 6) & 1, (h.lahf >> 7) & 1, h.of & 1, (h.lahf >> 2) & 1,
                                     (h.lahf >> 4) & 1};
            for (int i = 0; i < 6; ++i) ASSERT_EQ(flags[i], expected[i]) << "flag " << "CZSOPA"[i];
        }
    }

    std::mt19937_64 rng_{0x57A1C0DEu};
    std::vector<uint8_t> host_;
};

const int kSizes[] = {1, 2, 4};

TEST_F(StringHardware, MovesMatchMovsInBothDirectionsAndOverlaps) {
    for (int round = 0; round < 3000; ++round) {
        const int size = kSizes[round % 3];
        const int rep = (round / 3) % 4 != 0;
        if (round % 50 == 0) randomise(0);
        const Case c = rep ? random_case(size) : Case{size, (rng_() & 1) != 0, 1, 4096, 4200};
        run_both(c, 0, kMovs[size_index(size)][rep], [&](int*) { REP_MOVS(size, rep); }, false);
        if (HasFatalFailure()) return;
    }
}

TEST_F(StringHardware, StoresMatchStosInBothDirections) {
    for (int round = 0; round < 3000; ++round) {
        const int size = kSizes[round % 3];
        const int rep = (round / 3) % 4 != 0;
        if (round % 50 == 0) randomise(0);
        // Every byte the same (a block fill) or a mixed pattern.
        uint32_t eax = static_cast<uint32_t>(rng_());
        if (rng_() & 1) eax = (eax & 0xFF) * 0x01010101u;
        Case c = random_case(size);
        if (!rep) c.count = 1;
        run_both(c, eax, kStos[size_index(size)][rep], [&](int*) { REP_STOS(size, rep); }, false);
        if (HasFatalFailure()) return;
    }
}

TEST_F(StringHardware, ScansMatchScasWithEachRepeatForm) {
    for (int round = 0; round < 4000; ++round) {
        const int size = kSizes[round % 3];
        const int form = (round / 3) % 3;  // single, REPE, REPNE
        // Small alphabets make REPNE stop early and REPE run long; a wide one the reverse.
        if (round % 40 == 0) randomise(round % 80 == 0 ? 3 : 64);
        Case c = random_case(size);
        if (form == 0) c.count = 1;
        uint32_t eax = static_cast<uint32_t>(rng_());
        // Mostly an element value that is in the buffer, so the scan can meet it.
        if (rng_() % 4 != 0) std::memcpy(&eax, M + base() + (rng_() % (kBuffer - 4)), 4);
        const int mode = form == 2 ? 2 + static_cast<int>(rng_() % 5) : form;  // any value above 1 is REPNE
        run_both(c, eax, kScas[size_index(size)][form],
                 [&](int* f) { REP_SCAS(size, mode, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]); }, true);
        if (HasFatalFailure()) return;
    }
}

TEST_F(StringHardware, ComparesMatchCmpsWithEachRepeatForm) {
    for (int round = 0; round < 4000; ++round) {
        const int size = kSizes[round % 3];
        const int form = (round / 3) % 3;
        if (round % 40 == 0) randomise(round % 80 == 0 ? 2 : 0);
        Case c = random_case(size);
        if (form == 0) c.count = 1;
        // For REPE, make the destination a copy of the source with a difference planted
        // somewhere (or nowhere) along the way.
        if (form == 1 && c.si != c.di) {
            const uint32_t span = c.count * size;
            const uint32_t src_low = c.down ? c.si + size - span : c.si;
            const uint32_t dst_low = c.down ? c.di + size - span : c.di;
            if (src_low + span <= dst_low || dst_low + span <= src_low) {
                std::memcpy(M + base() + dst_low, M + base() + src_low, span);
                std::memcpy(host_.data() + dst_low, host_.data() + src_low, span);
                if (rng_() & 1) {
                    const uint32_t at = dst_low + static_cast<uint32_t>(rng_() % span);
                    M[base() + at] ^= 0x5A;
                    host_[at] ^= 0x5A;
                }
            }
        }
        run_both(c, 0, kCmps[size_index(size)][form],
                 [&](int* f) { REP_CMPS(size, form, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]); }, true);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
