// Bike lean: the first lean step (guest 0x466A80), the bike's balance state from its
// heading difference, and the main lean step (guest 0x469C60), the look frames, the
// ground frame, the front and rear points and the lean target.
#include <cmath>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"

namespace native::bike {
namespace {

// Runs the two lean steps on the guest record. first_lean turns the stored heading part of the way
// towards the current one and passes what remains to the game's balance routine. main_lean blends
// travel direction and heading into a look frame, settles the front and rear points, and derives
// the lean target from the angle between that frame and the bike's matrix. Both carry the FPU
// status word in a local s that passes through F.sw around calls into the game. The entry points
// return 0 for the cases left to the game's code.
constexpr uint32_t kHalfPiBits = 0x3FC90FDB;
constexpr double kAngleLimit = 1048576.0;  // 2^20: beyond it the first step's wraps run too long

// ---- first step ----

// The record angles the first step wraps are finite and within 2^20.
bool first_step_inputs_sound(uint32_t r) {
    for (uint32_t o : {11833u, 11937u, 11941u}) {
        const double a = fld(r, o);
        // Written as a negation so that NaN fails as well.
        if (!(std::fabs(a) <= kAngleLimit)) return false;
    }
    return true;
}

void first_lean() {
    const uint32_t e = R.esp, r = R.ecx, k = wrd(r, 120);
    const uint32_t ebx = R.ebx, esi = R.esi;
    uint16_t s = F.sw;
    const uint32_t time_bits = load32(kFrameTime);
    // Clamps the frame time to 3 to 5 by comparing its bits as signed integers, which keeps
    // positive floats in order and puts negative ones below 3: 2 gives 3, 4 stays, 7 gives 5.
    const double d = static_cast<int32_t>(time_bits) <= 0x40400000 ? 3.0
                     : static_cast<int32_t>(time_bits) >= 0x40A00000 ? 5.0
                                                                     : from_bits(time_bits);
    double g = f(param(k, 0x5092D4) * fld(r, 11933));
    fst(r, 11933, g);
    const double sum = f(fld(r, 11925) + d * 5.184);
    // The stored value climbs towards 0 and stops there: with d = 3 the step is 15.552, so -20
    // becomes -4.448 and -10 becomes 0.
    double h = sbits(sum) > 0 ? 0.0 : sum;
    fst(r, 11925, h);
    double a = f(fld(r, 11929) + g / param(k, 0x5092DC));
    fst(r, 11929, a);
    h = f(h / d);
    // When g exceeds h, the angle restarts at a quarter turn and g drops to the midpoint: g = 0.4
    // and h = 0 give 0.2.
    if (g > h) {
        a = from_bits(kHalfPiBits);
        fst(r, 11929, a);
        g = f((h - g) * 0.5 + g);
        fst(r, 11933, g);
    }
    const double t = param(k, 0x5092D8);
    s = with_flags(s, above_bits(g, t));
    uint32_t eax;
    if (s & (kC0 | kC3)) {
        eax = status_store(s, 73 * k);
    } else {
        eax = bits_of(t);
        fst(r, 11933, t);
    }
    store32(r + 11917, 0);
    fst(r, 11921, fld(r, 11933) * std::sin(a));
    R.eax = eax;
    R.ecx = r;
    R.edx = 9 * k;
    R.ebx = bits_of(sum);
    R.esi = r;
    F.sw = static_cast<uint16_t>(s & ~kC2);
    guest_call(f_0045ca00, e - 36, 0x466BA4, {});
    const double x = F.st[F.top & 7];
    F.top = (F.top + 1) & 7;
    s = F.sw;
    // Heading C in [0, 2pi). Its wraps get the rounds the record's angles (within 2^20)
    // can need and kWrapRounds more for the game's balance value.
    const uint32_t limit =
        kWrapRounds + trunc_low32((std::fabs(fld(r, 11833)) + std::fabs(fld(r, 11941))) / kTwoPi) + 1;
    // Record angles of 10 and 20 allow 64 + 4 + 1 = 69 rounds. The loops keep the sum in double
    // and round it once at the end, unlike the stored heading further down.
    double w = f(fld(r, 11833) + (x - fld(r, 11941)));
    if (bits_of(w) >= 0x80000001u) {
        double acc = w;
        uint32_t rounds = 0;
        do {
            acc = acc + kTwoPi;
            s = with_flags(s, compare_bits(acc, 0));
            if (++rounds == limit && (s & kC0)) {
                note_wrap_stopped(r);
                break;
            }
        } while (s & kC0);
        w = f(acc);
    }
    if (w != w) {
        s = with_flags(s, kUnordered);
    } else {
        s = with_flags(s, compare_bits(w, kTwoPi));
        if (!(s & (kC0 | kC3))) {
            double acc = w;
            uint32_t rounds = 0;
            do {
                acc = acc - kTwoPi;
                s = with_flags(s, compare_bits(acc, kTwoPi));
                if (++rounds == limit && !(s & (kC0 | kC3))) {
                    note_wrap_stopped(r);
                    break;
                }
            } while (!(s & (kC0 | kC3)));
            w = f(acc);
        }
    }
    const double c = w;
    // The stored heading e in [0, 2pi), rounded at every step.
    double eh = fld(r, 11937);
    if (bits_of(eh) >= 0x80000001u) {
        // This loop has no round limit and relies on the entry check, which holds it to about
        // 166,900 rounds (2^20 / 2pi). Values above 2^27 would not move at all, because single
        // precision has a spacing of 16 there.
        do eh = f(eh + kTwoPi);
        while (bits_of(eh) > 0x80000000u);
        fst(r, 11937, eh);
    }
    if (eh != eh) {
        s = with_flags(s, kUnordered);
    } else {
        s = with_flags(s, compare_bits(eh, kTwoPi));
        while (!(s & kC0)) {
            eh = f(eh - kTwoPi);
            s = with_flags(s, compare_bits(eh, kTwoPi));
        }
        fst(r, 11937, eh);
    }
    // The difference, the short way round.
    const double dd = c - eh;
    double turn;
    if (dd != dd) {
        s = with_flags(s, kUnordered);
        turn = f(dd);
    } else if (std::fabs(dd) < kPi) {
        s = with_flags(s, kC0);
        turn = f(dd);
    } else if (std::fabs(dd) == kPi) {
        s = with_flags(s, kC3);
        turn = f(dd);
    } else {
        // With c = 6 and eh = 1, c passes pi + eh and becomes -0.283, so the turn is -1.283. With
        // c = 1 and eh = 6, c lies below eh - pi and becomes 7.283, so the turn is 1.283.
        turn = !(c <= kPi + eh) ? f(c - kTwoPi) : c;
        s = with_flags(s, above_bits(turn, eh - kPi));
        if (!(s & (kC0 | kC3))) turn = f(turn + kTwoPi);
        turn = f(turn - eh);
    }
    // The stored heading takes the turn divided by the kind's parameter, and v is its distance
    // from c, not wrapped: parameter 4, eh = 1, turn = -1.283 and c = 6 give 0.679 and -5.321.
    const double kk = f(turn / param(k, 0x509298) + eh);
    fst(r, 11937, kk);
    const double v = f(kk - c);
    fst(r, 11917, v);
    // The game's balance response to the turn.
    R.eax = 73 * k;
    R.ecx = bits_of(v);
    R.edx = r + 11937;
    R.ebx = 9 * k;
    F.sw = s;
    guest_call(f_00458da0, e - 40, 0x466D12, {bits_of(v)});
    const double mm = F.st[F.top & 7];
    F.top = (F.top + 1) & 7;
    s = F.sw;
    double n = f(mm);
    fst(r, 11917, n);
    const double p = param(k, 0x5092A8);
    uint32_t high = 73 * k;
    // Holds the balance value between -p and p: for p = 0.5, 0.7 becomes 0.5 and -0.7 becomes
    // -0.5. Meanwhile high follows the value whose upper half the status store leaves in EAX.
    if (mm > p) {
        fst(r, 11917, p);
        n = p;
        high = bits_of(p);
    }
    s = with_flags(s, above_bits(n, neg32(p)));
    if (s & (kC0 | kC3)) {
        R.eax = status_store(s, high);
    } else {
        fst(r, 11917, neg32(p));
        R.eax = bits_of(neg32(p));
    }
    R.ecx = param_at(k, 0x5092A8);
    R.edx = r + 11937;
    // EBX and ESI were overwritten for the calls above and must go back to the caller's values.
    R.ebx = ebx;
    R.esi = esi;
    F.sw = s;
    R.esp = e + 4;
}


// ---- main step ----

constexpr uint32_t kLeanTarget = 11805, kLeanValue = 11809, kGroundFrame = 11861, kTurnAngle = 12413;
constexpr uint32_t kTrackPos = 12737, kTimer = 12753;
constexpr uint32_t kUpper = 0x3F851EB8, kLower = 0xBF851EB8;  // +-1.04
constexpr uint32_t kThirdPi = 0x3F860A92;                     // pi/3

uint32_t kind_word(uint32_t k) { return load32(param_at(k, 0x509398)); }

// The look frame from the eye to the target into `out`, in the main step's frame.
void look(uint32_t e, uint32_t out, uint32_t eye, uint32_t target, uint32_t return_va, uint16_t& s) {
    F.sw = s;
    R.ecx = out;
    guest_call_tested(f_0046bdc0, e - 308, return_va, {eye, target}, 8);
    s = F.sw;
}

// The ground frame from the front and rear points into +11861.
void ground_frame(uint32_t r, uint16_t& s) {
    const double d[3] = {f(fld(r, 436) - fld(r, 824)), f(fld(r, 440) - fld(r, 828)), f(fld(r, 444) - fld(r, 832))};
    const double zs = ldf(kZs);
    const Frame fr = frame_from(d, zs, zs, s);
    const double out[12] = {fr.r[0], fr.r[1], fr.r[2], fr.u[0], fr.u[1], fr.u[2], fr.d[0], fr.d[1], fr.d[2], 0, 0, 0};
    stfs(r + kGroundFrame, out, 12);
}

void main_lean() {
    const uint32_t e = R.esp, r = R.ecx, k = wrd(r, 120);
    const bool kind = kind_word(k) != 0;
    uint16_t s = F.sw;
    // wrap keeps a reference to s, so its loops leave their flags in the same word that the tests
    // below read.
    Wrap wrap(r, s);
    const double z0 = ldf(kZ0), q0 = ldf(kQ0), hp = ldd(kHP);
    // Timer.
    double c = fld(r, kTimer);
    if (c != 0) {
        // The record keeps the unscaled countdown, stopped at 0, while c goes on in scaled form.
        c = f(c - ldf(kFrameTime));
        if (c < 0) c = 0;
        fst(r, kTimer, c);
        c = f(c * ldf(0x4D100C));
    } else {
        c = 0;
    }
    // The share of the look ahead.
    const double ahead = q0 - ldf(0x4D1020) * (fld(r, 292) / fld(r, 180));
    // g becomes the larger of the share, floored at 0, and the scaled timer: 0.3 and 0.6 give 0.6,
    // while -0.2 and 0 give 0.
    s = with_flags(s, above_bits(z0, ahead));
    double g = s & kC0 ? 0 : f(ahead);
    s = with_flags(s, above_bits(g, c));
    if (!(s & (kC0 | kC3))) g = c;
    double m[12];
    ldfs(r + 188, m, 12);
    const double fx = f((m[0] * 0 + (m[3] * 0 + m[6])) + m[9]);
    const double fy = f(((m[4] * 0 + m[1] * 0) + m[7]) + m[10]);
    const double fz = f(((m[5] * 0 + m[8]) + m[2] * 0) + m[11]);
    double n[3] = {fld(r, 396), fld(r, 400), fld(r, 404)};
    const double dot = n[0] * fx + (fy * n[1] + fz * n[2]);
    s = with_flags(s, above_bits(z0, dot));
    if (s & kC0) {
        for (double& x : n) x = neg32(x);
    }
    const double q = f(q0 - g);
    stv(e - 12, {f(f(n[0] * q) + f(fx * g)), f(f(n[1] * q) + f(fy * g)), f(f(n[2] * q) + f(fz * g))});
    stv(e - 280, {0, 0, 0});
    look(e, e - 112, e - 280, e - 12, 0x469E17, s);
    if (kind) {
        // An integer test on a float's bits: true for angles above 0, false for 0, -0 and negative
        // ones.
        if (iwrd(r, kTurnAngle) >= 1) {
            // The front point turned about the rear point.
            const double tx = f(m[0] * m[9] + (m[1] * m[10] + m[2] * m[11]));
            const double ty = m[4] * m[10] + (m[3] * m[9] + m[5] * m[11]);
            const double tz = m[8] * m[11] + (m[6] * m[9] + m[7] * m[10]);
            // The offset from rear to front is taken into the bike matrix's own axes, turned
            // there, and carried back before the rear point is added again, so the rear point
            // itself stays put.
            const double u = f(fld(r, 436) - fld(r, 824)), v = f(fld(r, 440) - fld(r, 828)), w = f(fld(r, 444) - fld(r, 832));
            const double a = f((m[0] * u + (m[1] * v + m[2] * w)) - tx);
            const double b = f((m[5] * w + (m[4] * v + m[3] * u)) - f(ty));
            const double cc = f((u * m[6] + (v * m[7] + w * m[8])) - f(tz));
            const uint32_t angles = e - 232, turn = e - 220;
            stf(angles, std::sin(fld(r, kTurnAngle)) * ldd(0x4D1218));
            store32(angles + 4, 0);
            store32(angles + 8, 0);
            s = static_cast<uint16_t>(s & ~kC2);
            euler(angles, turn);
            double t[12];
            ldfs(turn, t, 12);
            const double a2 = f(t[9] + (t[0] * a + (t[3] * b + t[6] * cc)));
            const double b2 = f(t[10] + (t[7] * cc + (t[4] * b + t[1] * a)));
            const double c2 = f(t[11] + (t[2] * a + (t[5] * b + t[8] * cc)));
            fst(r, 436, f(f((m[0] * a2 + (m[3] * b2 + m[6] * c2)) + m[9]) + fld(r, 824)));
            fst(r, 440, f(f((m[7] * c2 + (m[4] * b2 + m[1] * a2)) + m[10]) + fld(r, 828)));
            fst(r, 444, f(f((m[2] * a2 + (m[5] * b2 + m[8] * c2)) + m[11]) + fld(r, 832)));
        }
        look(e, e - 280, r + 824, r + 436, 0x469F2A, s);
        for (uint32_t i = 0; i < 12; ++i) store32(r + kGroundFrame + 4 * i, load32(e - 280 + 4 * i));
    } else {
        double l[12];
        ldfs(e - 112, l, 12);
        const double j = ldf(0x4D102C) * param(k, 0x5092D0);
        const double aw = f(ldf(0x4D1030) * param(k, 0x5092B8) + j);
        const double at = ldf(0x4D0E94) * param(k, 0x5092B0), ay = f(at);
        // Both points are built from the look frame's second and third vectors and the bike's
        // position, so l[0] to l[2] go unused. The two differ in their parameters and factors.
        fst(r, 824, f(((l[3] * aw + at * l[6]) + l[9]) + fld(r, 48)));
        fst(r, 828, f(((l[4] * aw + l[7] * ay) + l[10]) + fld(r, 52)));
        fst(r, 832, f(((l[5] * aw + l[8] * ay) + l[11]) + fld(r, 56)));
        const double a0 = f(ldf(0x4D1030) * param(k, 0x5092B4) + j);
        const double a1 = ldf(0x4D0E98) * param(k, 0x5092B0), a1f = f(a1);
        fst(r, 436, f(((l[3] * a0 + a1 * l[6]) + l[9]) + fld(r, 48)));
        fst(r, 440, f(((l[4] * a0 + l[7] * a1f) + l[10]) + fld(r, 52)));
        fst(r, 444, f(((l[8] * a1f + l[5] * a0) + l[11]) + fld(r, 56)));
        const int32_t s1 = search_from(e - 312, wrd(r, kTrackPos), r + 436, 0x46A13F, s);
        const int32_t s2 = search_from(e - 312, wrd(r, kTrackPos), r + 824, 0x46A15B, s);
        // The heights go in after both searches have read the points, and the ground frame comes
        // last because it is built from the corrected heights.
        fst(r, 440, sector_height(s1, ldv(r + 436), s));
        fst(r, 828, sector_height(s2, ldv(r + 824), s));
        ground_frame(r, s);
    }
    // The heading difference, the short way round.
    uint32_t eax = R.eax;
    const double a1 = angle_core(e - 112, s, eax);
    const double a2 = angle_core(r + 188, s, eax);
    R.eax = eax;
    const double h1 = wrap.wrap(f(a1));
    double h2 = wrap.wrap(f(a2));
    const double h = wrap.h();
    s = with_flags(s, above_bits(h2, h1 + hp));
    if (s & kC0) h2 = f(h2 - h);
    s = with_flags(s, above_bits(h2, h1 - hp));
    if (!(s & (kC0 | kC3))) h2 = f(h2 + h);
    const double dh = h2 - h1;
    const double scale = ldf(kLeanScale);
    // The upper test uses the argument but the lower one reads the record, so the target must be
    // stored before this is called.
    auto limits = [&](double target) {
        s = with_flags(s, above_bits(ldd(0x4D1228), target));
        if (!(s & (kC0 | kC3))) {
            store32(r + kLeanTarget, kUpper);
            return;
        }
        s = with_flags(s, above_bits(ldd(0x4D1238), fld(r, kLeanTarget)));
        if (s & kC0) store32(r + kLeanTarget, kLower);
    };
    if (kind && wrd(r, 8) != 0 && wrd(r, 4) != 0) {
        s = with_flags(s, above_bits(z0, dh));
        double x = wrap.raise_lower(f(dh), s & kC0);
        x = wrap.wrap(x);
        s = with_flags(s, above_bits(hp, x));
        if (!(s & (kC0 | kC3))) x = f(x - h);
        // 0x42480000 is 50.0, so faster bikes lean as if at 50.
        const double speed = sbits(fld(r, 292)) > 0x42480000 ? 50.0 : fld(r, 292);
        const double y = ((-x / scale) * speed) * ldd(0x4D1220);
        const double t = std::atan2(y, 1.0);
        fst(r, kLeanTarget, t);
        limits(f(t));
        const double rr = scale * ldd(0x4D1248);
        s = with_flags(s, above_bits(ldd(0x4D0EC8), rr));
        // rate is the fraction of the gap closed in this step. At 0.25, a value of 0 and a target
        // of 0.8 give 0.2, which is then stored as both value and target.
        const double rate = !(s & (kC0 | kC3)) ? 1.0 : f(rr);
        const double lean = f(rate * (fld(r, kLeanTarget) - fld(r, kLeanValue)) + fld(r, kLeanValue));
        fst(r, kLeanTarget, lean);
        fst(r, kLeanValue, lean);
        R.eax = bits_of(lean);
        R.ecx = bits_of(f(a1));
    } else {
        const double x0 = q * dh;
        s = with_flags(s, above_bits(z0, x0));
        double x = wrap.raise_lower(f(x0), s & kC0);
        const double y = ldf(0x4D0F60) * x;
        s = with_flags(s, above_bits(z0, y));
        x = wrap.raise_lower(f(y), s & kC0);
        // Angles above half a period become negative here, so that the cut at pi/3 below works
        // alike to both sides.
        s = with_flags(s, above_bits(hp, x));
        if (!(s & (kC0 | kC3))) x = f(x - h);
        s = with_flags(s, above_bits(ldd(0x4D1250), x));
        if (!(s & (kC0 | kC3))) x = from_bits(kThirdPi);
        s = with_flags(s, above_bits(ldd(0x4D1260), x));
        if (s & kC0) x = from_bits(kThirdPi ^ 0x80000000u);
        if (kind) {
            fst(r, kLeanTarget, x / (ldd(0x4D1278) - (fld(r, 292) * ldd(0x4D1270)) * ldd(0x4D0F08)) * ldd(0x4D1280));
        } else if (wrd(r, 8) != 0 && wrd(r, 4) != 0 && load32(kLeanMode) != 1 && load32(kLeanMode) != 2) {
            // 0x419FFFFF is the float just below 20, so a smaller scale is raised to 20 unless the
            // word at +11817 is set: 12 gives 20, 33 stays.
            const double sc = sbits(scale) > 0x419FFFFF || wrd(r, 11817) != 0 ? scale : 20.0;
            const double cp = ldf(0x4D1288) * (x / sc);
            fst(r, kLeanTarget, cp);
            const double l = f(cp);
            if (l > ldd(0x4D11F8)) fst(r, kLeanTarget, l * ldd(0x4D1290) - ldd(0x4D1298));
            else if (!(l >= ldd(0x4D12A0))) fst(r, kLeanTarget, l * ldd(0x4D1290) + ldd(0x4D1298));
            limits(fld(r, kLeanTarget));
        } else {
            fst(r, kLeanTarget, -x);
        }
    }
    F.sw = s;
    R.esp = e + 4;
}

}  // namespace
}  // namespace native::bike

extern "C" uint32_t native_hot_466a80() {
    using namespace native;
    static CountLine n{"bike lean 0x466a80", CountLine::kSoFar, true};
    static const MathCheck hook{"bike lean 0x466a80", f_00466a80_t, 0, true, &n};
    if (mode() == kModeOff || !bike::first_step_inputs_sound(R.ecx)) return 0;
    // The 28 bytes are the seven floats from +11917 to +11941, which include the record fields
    // that first_lean itself stores.
    return math_hook(hook, bike::first_lean, [] { return regions_of({{R.ecx + 11917, 28}}); });
}

extern "C" uint32_t native_hot_469c60() {
    using namespace native;
    static CountLine n_lean{"bike lean 0x469c60", CountLine::kWithAMismatch};
    static bike::WideCheck check{"bike lean 0x469c60", f_00469c60_t, {}, {}, {}};
    const int m = mode();
    if (m == kModeOff) return 0;
    const uint32_t r = R.ecx;
    // main_lean turns the front point only where the kind word is set, so a positive turn angle on
    // other bikes is left to the game's code.
    if (bike::kind_word(bike::wrd(r, 120)) == 0 && bike::iwrd(r, 12413) >= 1) return 0;
    if (!bike::period_sound()) return 0;
    if (m == kModeNative) {
        bike::main_lean();
        return 1;
    }
    // The seed address is passed as 0, so no seed region is compared. EAX, ECX and EDX are taken
    // from the translated run because main_lean sets the first two on one lean path and not on the
    // others.
    const bool raised = bike::wide_check(check, r, 0, bike::main_lean, [](Snapshot& native_run, const Snapshot& translated) {
        native_run.regs.eax = translated.regs.eax;
        native_run.regs.ecx = translated.regs.ecx;
        native_run.regs.edx = translated.regs.edx;
    });
    if (raised) bike::note_bike_mismatch("bike lean", r);
    n_lean.add(raised);
    return 1;
}
