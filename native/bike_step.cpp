// Bike step (guest 0x46BF80): one bike's simulation step, the game's sub-steps in the
// game's order and between them the step's own work: ground contact of the position, the
// ground frame, the front and rear points and the lean target's limits.
#include <cmath>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"

namespace native::bike {
namespace {

// Advances one bike, addressed by ECX, by running the game's sub-steps with native work between
// them. The move is tested first and may be cut back, then the height of the track decides between
// airborne and ground contact, which snaps the bike down and rebuilds its matrix at +188. The
// front and rear points are derived from that matrix, and the later sub-steps, among them the
// contact points at 0x461AA0, run after them. The order therefore matters: each stage reads bike
// fields left by the one before. A Step object carries the entry stack pointer, the bike and the
// x87 status word through all of it.
constexpr uint32_t kFlags = 11692, kOnGround = 11704, kLanded = 11708, kEntered = 11720, kSpin = 11909;
constexpr uint32_t kSettle = 11925, kCleared = 12701, kTrackPos = 12737, kHitOut = 12741, kTimer = 12753;
constexpr uint32_t kLeanTarget = 11805, kLeanValue = 11809;
constexpr uint32_t kTimerStart = 0x43480000;  // 200.0
constexpr uint32_t kQuarterPi = 0x3F490FDB, kMinusQuarterPi = 0xBF490FDB;

// step() tests this only for nonzero; the answer decides the height margin, whether the bike may
// leave the ground, and the lean scaling.
uint32_t kind_word(uint32_t k) { return load32(param_at(k, 0x509398)); }

// Native code changes s, not F.sw. call() publishes s before entering the game and reads it back
// afterwards, so a flag written straight to F.sw between calls would be lost.
struct Step {
    uint32_t e, r;
    uint16_t s;
    // A call of the game in the step's frame: the arguments below the return address at
    // `slot`, ecx set, esp tested afterwards against E-156.
    void call(RecompFn callee, uint32_t slot, uint32_t return_va, std::initializer_list<uint32_t> args, uint32_t ecx) {
        F.sw = s;
        R.ecx = ecx;
        // The last argument works out as the bytes of arguments at the slot: e - 160 gives 0, e -
        // 164 gives 4, e - 184 gives 24. A new call must use slot e - 160 - 4 * (number of
        // arguments).
        guest_call_tested(callee, slot, return_va, args, e - 156 - slot - 4);
        s = F.sw;
    }
    // Starts from the kTrackPos stored at that moment and does not update it; callers that move
    // the bike store the result themselves.
    int32_t search(uint32_t return_va, uint32_t point) {
        call(f_0040c7e0, e - 172, return_va, {wrd(r, kTrackPos), point, 0}, kRunningTrack);
        return static_cast<int32_t>(R.eax);
    }
};

// Ground probes a and c along the bike's forward axis, on the guest stack.
void probe(uint32_t r, uint32_t at, double along) {
    const double fa = f(along);
    stv(at, {f(fld(r, 48) + (fld(r, 224) + fld(r, 212) * along)), f(fld(r, 52) + (fld(r, 228) + fld(r, 216) * fa)),
             f(fld(r, 56) + (fld(r, 232) + fld(r, 220) * fa))});
}

void ground_contact(Step& st, uint32_t k, bool g, double hgt) {
    const uint32_t e = st.e, r = st.r;
    const double z0 = ldf(kZ0), zs = ldf(kZs);
    if (wrd(r, kLanded) == 0) {
        fst(r, kSettle, ldf(0x4D1028) * (fld(r, 64) - hgt));
        store32(r + kTimer, kTimerStart);
        store32(r + 400, 0);
        const double x = fld(r, 396), z = fld(r, 404);
        const double sum = z * z + x * x;
        // A sum that differs from itself is NaN. The vector then keeps its x and z, and only its y
        // has been cleared.
        if (sum != sum || z0 != z0) {
            st.s = with_flags(st.s, kUnordered);
        } else {
            const double l = std::sqrt(sum);
            st.s = with_flags(st.s, compare_bits(l, z0));
            // Scales the flattened vector to unit length unless its length equals the word at kZ0.
            // For x = 3, z = 4 the length is 5 and the result is (0.6, 0, 0.8).
            if (!(st.s & kC3)) {
                const double w = 1 / f(l);
                fst(r, 396, x * w);
                store32(r + 400, 0);
                fst(r, 404, w * z);
            }
        }
        store32(r + kFlags, wrd(r, kFlags) | 0x80);
    }
    int32_t av = 0;
    if (g) {
        const int32_t n = static_cast<int32_t>(trunc_low32(ldf(0x4D1020) * (fld(r, 236) / fld(r, 180))));
        // Zero skips the call and also keeps a zero divisor out of remainder32. With n = 3 and 7
        // returned, av is 1 and the bike sits 1 below hgt.
        if (n != 0) {
            st.call(f_00458ce0, e - 164, 0x46C23D, {6932}, R.ecx);
            av = remainder32(static_cast<int32_t>(R.eax), n);
        }
    }
    fst(r, 52, hgt - widen(av));
    // Stored before the probes are searched, so that both start from the sector of the snapped
    // position.
    store32(r + kTrackPos, static_cast<uint32_t>(st.search(0x46C266, r + 48)));
    store32(r + kOnGround, 1);
    store32(r + 240, 0);
    store32(r + 11712, 1);
    store32(r + 11716, 1);
    const double a = ldf(0x4D0E94) * param(k, 0x5092B0), c = ldf(0x4D0E98) * param(k, 0x5092B0);
    probe(r, e - 72, a);
    probe(r, e - 60, c);
    const int32_t sc = st.search(0x46C398, e - 60);
    const int32_t sa = st.search(0x46C3B2, e - 72);
    // Puts each probe on the surface by replacing its y word, at e - 56 and e - 68. The line from
    // a to c then follows the slope under the bike.
    stf(e - 56, sector_height(sc, ldv(e - 60), st.s));
    stf(e - 68, sector_height(sa, ldv(e - 72), st.s));
    const Vec3 pa = ldv(e - 72), pc = ldv(e - 60);
    const double d[3] = {f(pc.x - pa.x), f(pc.y - pa.y), f(pc.z - pa.z)};
    const Frame fr = frame_from(d, zs, z0, st.s);
    // The new matrix has zero translation, so points derived from it later are offset by the
    // position alone.
    const double out[12] = {fr.r[0], fr.r[1], fr.r[2], fr.u[0], fr.u[1], fr.u[2], fr.d[0], fr.d[1], fr.d[2], 0, 0, 0};
    stfs(r + 188, out, 12);
}

// The rear point is (0, a6, a3) and the front point (0, j2, kk) in the bike's frame, moved by the
// position. It runs after ground contact to use the new matrix and height, and before the 0x461AA0
// call, which reads both points.
void front_and_rear(uint32_t r, uint32_t k) {
    double m[12];
    ldfs(r + 188, m, 12);
    const double px = fld(r, 48), py = fld(r, 52), pz = fld(r, 56);
    const double a3 = f(ldf(0x4D0E94) * param(k, 0x5092B0));
    const double j = ldf(0x4D102C) * param(k, 0x5092D0);
    const double a6 = f(ldf(0x4D1030) * param(k, 0x5092B8) + j);
    fst(r, 824, f(((a3 * m[6] + m[3] * a6) + m[9]) + px));
    fst(r, 828, f(((a6 * m[4] + a3 * m[7]) + m[10]) + py));
    fst(r, 832, f(((a3 * m[8] + a6 * m[5]) + m[11]) + pz));
    const double j2 = f(ldf(0x4D1030) * param(k, 0x5092B4) + j);
    double kk = ldf(0x4D0E98) * param(k, 0x5092B0);
    fst(r, 436, f(((m[3] * j2 + kk * m[6]) + m[9]) + px));
    kk = f(kk);
    fst(r, 440, f(((m[7] * kk + m[4] * j2) + m[10]) + py));
    fst(r, 444, f(((m[5] * j2 + m[8] * kk) + m[11]) + pz));
}

void lean_limits(Step& st, bool kind) {
    const uint32_t r = st.r;
    st.s = with_flags(st.s, 0);
    double lt = fld(r, kLeanTarget);
    bool limited = true;
    if (kind) {
        lt = f(lt * ldd(0x4D1038));
    } else if (fld(r, kTimer) != 0) {
        lt = 0;
        // With the timer running the target is plain zero, so both the scaling and the quarter-pi
        // limits are skipped.
        limited = false;
    } else {
        lt = f(lt * ldd(0x4D0FE0));
    }
    if (limited) {
        fst(r, kLeanTarget, lt);
        st.s = with_flags(st.s, above_bits(ldd(0x4D1218), lt));
        if (st.s & kC0) lt = from_bits(kMinusQuarterPi);
        st.s = with_flags(st.s, above_bits(ldd(0x4D12C8), lt));
        if (!(st.s & (kC0 | kC3))) lt = from_bits(kQuarterPi);
    }
    const double lv = fld(r, kLeanValue);
    // Moves the value part of the way to the target, then stores the result in both fields. If the
    // factor were 0.25, value 0.4 and target 0 would give 0.3 in each.
    const double lean = f((lt - lv) * ldd(0x4D0F08) + lv);
    fst(r, kLeanTarget, lean);
    fst(r, kLeanValue, lean);
}

void step() {
    Step st{R.esp, R.ecx, F.sw};
    const uint32_t e = st.e, r = st.r, k = wrd(r, 120);
    const bool kind = kind_word(k) != 0;
    const uint32_t y = load32(e + 4);
    // Kept from before the sub-steps. Near the end it is put back in kEntered, while the value
    // found there by then is passed to f_00466d70.
    const uint32_t saved = wrd(r, kEntered);
    store32(r + kCleared, 0);
    store32(r + kFlags, 0);
    st.call(f_00465fa0, e - 160, 0x46BFC1, {}, r);
    // Copies the position before f_0046b120 runs, so that f_0040ca80 can be given both the old and
    // the new one. If that call returns nonzero, the position it left at e - 48 replaces the new
    // one.
    for (uint32_t i = 0; i < 3; ++i) store32(e - 24 + 4 * i, wrd(r, 48 + 4 * i));
    st.call(f_0046b120, e - 164, 0x46BFF0, {y}, r);
    store32(r + kSettle, 0);
    st.call(f_0040ca80, e - 184, 0x46C02A, {wrd(r, kTrackPos), e - 24, r + 48, e - 48, r + 396, r + kHitOut}, kRunningTrack);
    if (R.eax != 0) {
        for (uint32_t i = 0; i < 3; ++i) store32(r + 48 + 4 * i, load32(e - 48 + 4 * i));
        store32(r + kTrackPos, static_cast<uint32_t>(st.search(0x46C05A, r + 48)));
        fst(r, 420, fld(r, 420) * ldf(0x4D1018));
        fst(r, 236, fld(r, 236) * ldf(0x4D1018));
        store32(r + kTimer, kTimerStart);
        store32(r + kFlags, wrd(r, kFlags) | 1);
    }
    store32(r + 292, wrd(r, 236));
    st.call(f_0046c7a0, e - 168, 0x46C0B3, {wrd(r, kTrackPos), 8}, r);
    const bool clear = R.eax != 0;
    const bool g = kind && !clear;
    if (clear) {
        store32(r + kSpin, 0);
    } else {
        st.call(f_00458ce0, e - 164, 0x46C0D0, {6897}, R.ecx);
        // Only the low byte counts: 0x200 passes and 0x201 does not. kSpin is then set if the word
        // at +420 is strictly above the one at +180, and otherwise keeps its value.
        if ((R.eax & 0xFF) == 0) {
            st.s = with_flags(st.s, compare_bits(fld(r, 420), fld(r, 180)));
            if (!(st.s & (kC0 | kC3))) store32(r + kSpin, 1);
        }
    }
    if (load32(kStandStill) == 0) st.call(f_004660f0, e - 164, 0x46C115, {y}, r);
    const double hgt = f(sector_height(iwrd(r, kTrackPos), ldv(r + 48), st.s));
    const double lift = ldf(g ? 0x4D1020 : 0x4D1024);
    st.s = with_flags(st.s, compare_bits(lift + hgt, fld(r, 52)));
    // C0 means the surface height plus the margin is still below the bike. With height 100 and
    // margin 5, y = 106 is airborne and y = 104 is contact. A bike whose kind word is zero goes to
    // ground contact at any height.
    if (kind && (st.s & kC0)) store32(r + kOnGround, 0);
    else ground_contact(st, k, g, hgt);
    front_and_rear(r, k);
    st.call(f_00469c60, e - 160, 0x46C68E, {}, r);
    lean_limits(st, kind);
    st.call(f_00466940, e - 160, 0x46C752, {}, r);
    st.call(f_00466a80, e - 160, 0x46C759, {}, r);
    st.call(f_00461aa0, e - 160, 0x46C760, {}, r);
    const uint32_t entered = wrd(r, kEntered);
    store32(r + kEntered, saved);
    st.call(f_00466d70, e - 164, 0x46C778, {entered}, r);
    st.call(f_004683e0, e - 160, 0x46C77F, {}, r);
    st.call(f_00467b30, e - 164, 0x46C788, {1}, r);
    st.call(f_00467930, e - 160, 0x46C78F, {}, r);
    // Drops the return address and the one argument. F.sw needs no store here because the last
    // call has just left it current.
    R.esp = e + 8;
}

CountLine n_step{"bike step 0x46bf80", CountLine::kWithAMismatch};
WideCheck step_check{"bike step 0x46bf80", f_0046bf80_t, {}, {}, {}};

}  // namespace
}  // namespace native::bike

extern "C" uint32_t native_hot_46bf80() {
    using namespace native;
    static uint32_t seed = 0;
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) {
        bike::step();
        return 1;
    }
    if (seed == 0) seed = rand_seed_addr();
    const uint32_t r = R.ecx;
    // Copies these registers, the status word and five bike words, including the speed at +236,
    // from the translated run. They can no longer differ between the two snapshots, so this check
    // says nothing about them.
    const bool raised = bike::wide_check(bike::step_check, r, seed, bike::step, [r](Snapshot& native_run, const Snapshot& translated) {
        native_run.regs.eax = translated.regs.eax;
        native_run.regs.ecx = translated.regs.ecx;
        native_run.regs.edx = translated.regs.edx;
        native_run.fpu.sw = translated.fpu.sw;
        for (uint32_t o : {124u, 236u, 280u, 284u, 288u}) bike::adopt_word(native_run, translated, r + o);
    });
    if (raised) bike::note_bike_mismatch("bike step", r);
    bike::n_step.add(raised);
    return 1;
}
