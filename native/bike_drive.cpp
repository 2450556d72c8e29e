// Bike drive (guest 0x46B120): the speed target's cap, the AI's target choice, steering
// towards a point on the track ahead at the bike's slot offset, speed and direction, the
// flight of an airborne bike, its movement and its track position.
#include <cmath>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"

namespace native::bike {
namespace {

// Carries one bike through a drive step directly in guest memory. The entry point declines with 0,
// runs drive(), or runs it beside the translated routine and compares the two. drive() takes the
// record from ECX and the time step from the stack, then settles speed target, steering, speed,
// direction and position in that order, since later stages read record fields that earlier ones
// wrote. The FPU status word travels in Drive::s, which Wrap updates by reference and which passes
// through F.sw around calls into the game.
constexpr uint32_t kLimit = 180, kSpeed = 236, kSteer = 272, kForward = 408, kSpeedTarget = 420;
constexpr uint32_t kOnGround = 11704, kEntered = 11720, kNotSteered = 12481, kTrackPos = 12737;
constexpr uint32_t kTimer = 12753, kSlotOffset = 12757, kSlot = 12761;
constexpr uint32_t kLateral = 176;  // sector field: lateral base offset
constexpr uint32_t kQuarterPi = 0x3F490FDB, kMinusQuarterPi = 0xBF490FDB;
constexpr uint32_t kHundredth = 0x3C23D70A;

uint32_t kind_word(uint32_t k) { return load32(param_at(k, 0x509398)); }

// Values held for the whole step: e is the guest stack pointer on entry, from which the scratch
// slots are addressed, and s is the running status word.
struct Drive {
    uint32_t e, r, k;
    double t;
    bool kind;
    int32_t n;
    uint16_t s;
};

// The sector `ahead` sectors on from the track position.
uint32_t sector_ahead(const Drive& d, int32_t ahead) {
    // The sum is made unsigned so that overflow wraps, then folded into the ring: position 95 plus
    // 9 in a ring of 100 gives sector 4.
    const int32_t i = ring_index(static_cast<int32_t>(wrd(d.r, kTrackPos) + static_cast<uint32_t>(ahead)), d.n);
    return sector_at(load32(kRunningTrack), i);
}

// The slot's speed cap: (slot * limit) * D[0x4D12B8] + limit.
double speed_cap(uint32_t r) {
    const double limit = fld(r, kLimit);
    return (widen(iwrd(r, kSlot)) * limit) * ldd(0x4D12B8) + limit;
}

void search_position(Drive& d, uint32_t return_va) {
    store32(d.r + kTrackPos, static_cast<uint32_t>(search_from(d.e - 212, wrd(d.r, kTrackPos), d.r + 48, return_va, d.s)));
}

void steer(Drive& d, Wrap& wrap, uint32_t sector) {
    const uint32_t e = d.e, r = d.r;
    double s[15];
    ldfs(sector, s, 15);
    const double p = f(ldf(sector + kLateral) + fld(r, kSlotOffset));
    // The aim point is s[0..2] plus s[12..14] plus p times s[3..5]. The products with 0 vanish for
    // finite entries but turn an infinite one into NaN.
    stv(e - 156, {f(f(s[12] + (s[3] * p + (s[6] * 0 + s[9] * 0))) + s[0]),
                  f(f(s[13] + (s[10] * 0 + (s[7] * 0 + s[4] * p))) + s[1]),
                  f(f(s[14] + (s[5] * p + (s[8] * 0 + s[11] * 0))) + s[2])});
    F.sw = d.s;
    R.ecx = e - 72;
    guest_call_tested(f_0046bdc0, e - 208, 0x46B286, {r + 48, e - 156}, 8);
    d.s = F.sw;
    // The frame's inverse in place.
    double l[12];
    ldfs(e - 72, l, 12);
    // Transposes the nine rotation terms and negates the translation taken along the three
    // vectors, which is an inverse as long as those are orthonormal. With no rotation, a
    // translation of (5, 0, 0) becomes (-5, 0, 0).
    const double inverse[12] = {l[0], l[3], l[6], l[1], l[4], l[7], l[2], l[5], l[8],
                                neg32(f(l[0] * l[9] + (l[1] * l[10] + l[2] * l[11]))),
                                neg32(f(l[4] * l[10] + (l[3] * l[9] + l[5] * l[11]))),
                                neg32(f(l[8] * l[11] + (l[6] * l[9] + l[7] * l[10])))};
    stfs(e - 72, inverse, 12);
    uint32_t eax = R.eax;
    const double a1 = angle_core(r + 188, d.s, eax);
    const double a2 = angle_core(e - 72, d.s, eax);
    R.eax = eax;
    const double h1 = wrap.wrap(neg32(f(a1)));
    double h2 = wrap.wrap(f(a2));
    const double h = wrap.h(), hp = ldd(kHP);
    // Brings h2 within half a period of h1 so that the difference goes the short way. If H were
    // 360 and HP 180, h1 = 10 and h2 = 350 would give h2 = -10 and a difference of -20.
    d.s = with_flags(d.s, above_bits(h2, h1 + hp));
    if (d.s & kC0) h2 = f(h2 - h);
    d.s = with_flags(d.s, above_bits(h2, h1 - hp));
    const double x = ldf(0x4D0F88) * ((d.s & (kC0 | kC3) ? h2 : f(h2 + h)) - h1);
    d.s = with_flags(d.s, above_bits(ldf(kZ0), x));
    double turn = wrap.raise_lower(f(x), d.s & kC0);
    d.s = with_flags(d.s, above_bits(hp, turn));
    if (!(d.s & (kC0 | kC3))) turn = f(turn - h);
    // This is the middle one of the three angles at e - 184; the outer two are zeroed before euler
    // reads them.
    stf(e - 180, turn);
    if (d.kind) {
        const double a = ldf(0x4D1148) * turn;
        d.s = with_flags(d.s, above_bits(ldd(0x4D1218), a));
        double g = d.s & kC0 ? from_bits(kMinusQuarterPi) : f(a);
        d.s = with_flags(d.s, above_bits(ldd(0x4D12C8), g));
        if (!(d.s & (kC0 | kC3))) g = from_bits(kQuarterPi);
        fst(r, kSteer, g * ldd(0x4D12D8));
    } else {
        store32(r + kSteer, 0);
    }
    // The steering turn, handed to the game as a matrix.
    store32(e - 184, 0);
    store32(e - 176, 0);
    euler(e - 184, e - 144);
    uint32_t m[12];
    for (uint32_t i = 0; i < 12; ++i) m[i] = load32(e - 144 + 4 * i);
    F.sw = d.s;
    R.ecx = r;
    guest_call_tested(f_0045cb00, e - 248, 0x46B4F1, {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]},
                      48);
    d.s = F.sw;
}

void drive() {
    Drive d{R.esp, R.ecx, 0, 0, false, load_i32(kRingLength), F.sw};
    const uint32_t e = d.e, r = d.r;
    d.k = wrd(r, 120);
    d.t = ldf(e + 4);
    d.kind = kind_word(d.k) != 0;
    const double t = d.t, z0 = ldf(kZ0), q0 = ldf(kQ0);
    const int32_t factor = load_i32(kPositionFactor);
    Wrap wrap(r, d.s);
    const bool steered = wrd(r, kNotSteered) == 0;
    store32(r + kEntered, 1);
    if (load32(kStandStill) == 0 && (wrd(r, kOnGround) != 0 || !d.kind) && steered) {
        const double w = fld(r, kSpeedTarget) + ldd(0x4D12B0) * t;
        fst(r, kSpeedTarget, w);
        const double cap = speed_cap(r);
        d.s = with_flags(d.s, compare_bits(cap, f(w)));
        if (d.s & kC0) fst(r, kSpeedTarget, cap);
    }
    if (steered) {
        F.sw = d.s;
        R.ecx = r;
        guest_call_tested(f_0046cd20, e - 204, 0x46B1D5, {bits_of(t)}, 4);
        d.s = F.sw;
    }
    // Steering aims further on than the ground target: with a factor of 2, 18 sectors against 4
    // when the kind word is set, and 32 against 8 when it is 0.
    const int32_t ahead = static_cast<int32_t>(static_cast<uint32_t>(factor) * (d.kind ? 9u : 16u));
    const int32_t near = static_cast<int32_t>(static_cast<uint32_t>(factor) * (d.kind ? 2u : 4u));
    if (steered) steer(d, wrap, sector_ahead(d, ahead));
    // Forward vector from the matrix.
    double fw[3] = {f(fld(r, 224) + fld(r, 212)), f(fld(r, 228) + fld(r, 216)), f(fld(r, 232) + fld(r, 220))};
    normalise(fw, length2_zyx(fw), z0, d.s);
    stfs(r + kForward, fw, 3);
    const double dot = fw[0] * fld(r, 396) + (fld(r, 400) * fw[1] + fld(r, 404) * fw[2]);
    d.s = with_flags(d.s, above_bits(z0, dot));
    // Flipping both direction and speed leaves their product, and so the movement, unchanged,
    // while the direction now agrees with the forward vector. A speed of 0 becomes -0 here, so a
    // later test for a negative speed has to start at 0x80000001.
    if (d.s & kC0) {
        for (uint32_t o : {396u, 400u, 404u, kSpeed}) store32(r + o, wrd(r, o) ^ 0x80000000u);
    }
    // The ground target on the sector near ahead.
    const uint32_t b = sector_ahead(d, near);
    const double q = fld(r, kSlotOffset) + ldf(b + kLateral), qf = f(q);
    const double gx = f((ldf(b + 12) * q + ldf(b + 48)) + ldf(b));
    const double gy = f((ldf(b + 16) * qf + ldf(b + 52)) + ldf(b + 4));
    const double gz = f((ldf(b + 20) * qf + ldf(b + 56)) + ldf(b + 8));
    // Speed decay.
    if ((fld(r, kTimer) == 0 && fld(r, kSpeed) != 0) || !steered) {
        double m = fld(r, kSpeed);
        // A step that carries the speed across 0 is stored as 0, so decay stops the bike instead
        // of reversing it: -0.1 with a step of 0.3 gives 0.2, hence 0.
        if (sbits(m) <= 0) {
            m = f(ldd(0x4D12E8) * t + m);
            fst(r, kSpeed, m);
            if (m > 0) store32(r + kSpeed, 0);
        } else {
            m = f(ldd(0x4D12E0) * t + m);
            fst(r, kSpeed, m);
            if (m < 0) store32(r + kSpeed, 0);
        }
    }
    const double tn = ldf(0x4D100C) * fld(r, kTimer);
    d.s = with_flags(d.s, above_bits(ldd(0x4D0ED8), tn));
    // nf weights the old speed and direction, diff the new ones. With q0 at 1, nf = 0.25 takes a
    // quarter of the old value and three quarters of the new.
    const double nf = d.s & kC0 ? from_bits(kHundredth) : f(tn);
    const double diff = q0 - nf;
    const bool grounded = !d.kind || wrd(r, kOnGround) != 0;
    // Speed.
    if (wrd(r, kSpeed) >= 0x80000001u) {
        store32(r + kSpeedTarget, 0);
    } else if (grounded) {
        double v[3], fv[3];
        ldfs(r + 396, v, 3);
        ldfs(r + kForward, fv, 3);
        const double c = std::fabs(f((fv[2] * v[2] + fv[1] * v[1]) + v[0] * fv[0]));
        // aj measures how well heading and travel agree, held to at least 0.5. It weights the
        // target speed along the forward vector, and the remainder weights the current speed along
        // the travel direction: with q0 at 1 and aj = 0.8, that is 0.8 of the target and 0.2 of
        // the speed.
        const double aj = bits_of(c) < 0x3F000000u ? 0.5 : c;
        const double bb = fld(r, kSpeed) * (q0 - aj), a = fld(r, kSpeedTarget) * aj;
        const double bx = f(v[0] * bb + fv[0] * a), by = f(f(v[1] * bb) + fv[1] * a);
        const double bz = bb * v[2] + a * fv[2];
        const double m = std::sqrt(bx * bx + (by * by + f(bz) * bz));
        const double cap = speed_cap(r);
        d.s = with_flags(d.s, compare_bits(cap, f(m)));
        const double taken = d.s & kC0 ? f(cap) : f(m);
        fst(r, kSpeed, taken * diff + fld(r, kSpeed) * nf);
    }
    // Direction towards the ground target.
    double dir[3] = {f(gx - fld(r, 48)), f(gy - fld(r, 52)), f(gz - fld(r, 56))};
    normalise(dir, dir[0] * dir[0] + (dir[2] * dir[2] + dir[1] * dir[1]), z0, d.s);
    search_position(d, 0x46B8E9);
    if (grounded) {
        double v[3];
        ldfs(r + 396, v, 3);
        if (steered) {
            for (int i = 0; i < 3; ++i) v[i] = f(v[i] * nf + dir[i] * diff);
            stfs(r + 396, v, 3);
        }
        if (d.kind) {
            // Offset 412 is the y of the forward vector, so travel follows the heading's slope;
            // replacing y changes the length, hence the normalising below.
            store32(r + 400, wrd(r, 412));
            v[1] = fld(r, 412);
        }
        normalise(v, v[2] * v[2] + (v[0] * v[0] + v[1] * v[1]), z0, d.s);
        stfs(r + 396, v, 3);
    } else {
        // In flight: the velocity falls and the matrix follows it.
        const double c = fld(r, kSpeed);
        // Direction times speed gives the velocity. Once its y is changed, its length becomes the
        // new speed and the quotient the new direction; at length 0 the division is skipped.
        const double x0 = f(fld(r, 396) * c), zz = f(c * fld(r, 404));
        fst(r, 396, x0);
        fst(r, 404, zz);
        double y0 = f(f(fld(r, 400) * c) - ldd(0x4D12F8) * t);
        fst(r, 400, y0);
        const double n = f(std::sqrt(zz * zz + (x0 * x0 + y0 * y0)));
        fst(r, kSpeed, n);
        if (n != 0) {
            const double w = 1 / n;
            fst(r, 396, x0 * w);
            y0 = f(y0 * w);
            fst(r, 400, y0);
            fst(r, 404, w * zz);
        }
        fst(r, 412, y0);
        double fv[3];
        ldfs(r + kForward, fv, 3);
        normalise(fv, fv[0] * fv[0] + (fv[2] * fv[2] + y0 * y0), z0, d.s);
        stfs(r + kForward, fv, 3);
        const double zs = ldf(kZs);
        const Frame fr = frame_from(fv, zs, zs, d.s);
        const double out[12] = {fr.r[0], fr.r[1], fr.r[2], fr.u[0], fr.u[1], fr.u[2], fr.d[0], fr.d[1], fr.d[2], 0, 0, 0};
        stfs(r + 188, out, 12);
        d.s = with_flags(d.s, compare_bits(fld(r, kLimit), fld(r, kSpeed)));
        if (d.s & kC0) store32(r + kSpeed, wrd(r, kLimit));
    }
    // Movement.
    if (load32(kStandStill) != 0) {
        store32(r + kSpeed, 0);
        store32(r + kSpeedTarget, 0);
    } else {
        const double k = (t * fld(r, kSpeed)) * ldd(0x4D1010);
        fst(r, 48, fld(r, 48) + fld(r, 396) * k);
        fst(r, 52, fld(r, 52) + fld(r, 400) * k);
        fst(r, 56, fld(r, 56) + fld(r, 404) * k);
    }
    // The position has just changed, so the sector is searched again, starting from the one the
    // first search stored.
    search_position(d, 0x46BCCB);
    F.sw = d.s;
    // Drops the return address and the 4-byte time argument.
    R.esp = e + 8;
}

CountLine n_drive{"bike drive 0x46b120", CountLine::kWithAMismatch};
WideCheck drive_check{"bike drive 0x46b120", f_0046b120_t, {}, {}, {}};

}  // namespace
}  // namespace native::bike

// A ring of no sectors has no sector ahead (the game's wrap would never end), and the
// wraps need a sound period: both left to the game's code.
extern "C" uint32_t native_hot_46b120() {
    using namespace native;
    const int m = mode();
    if (m == kModeOff || load_i32(bike::kRingLength) < 1 || !bike::period_sound()) return 0;
    if (m == kModeNative) {
        bike::drive();
        return 1;
    }
    const uint32_t r = R.ecx;
    const bool raised = bike::wide_check(bike::drive_check, r, rand_seed_addr(), bike::drive, [](Snapshot&, const Snapshot&) {});
    if (raised) bike::note_bike_mismatch("bike drive", r);
    bike::n_drive.add(raised);
    return 1;
}
