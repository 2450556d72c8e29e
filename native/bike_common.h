// What the bike natives share: the bike record's fields and the game's constants they
// read, the kind parameters, the status word as the game's comparisons leave it, the
// truncations the game's integer stores make, the bounded angle wraps, and the inline
// check of the natives that call much of the game (drive, main lean, bike step).
#pragma once

#include <cmath>
#include <cstdint>

#include "native/check.h"
#include "native/guest_call.h"
#include "native/math_workers.h"
#include "platform/export.h"
#include "runtime/entry_stubs.h"

namespace native {

// The guest address of the game's C-runtime random seed (found once by asking the game).
SKARVEL_API uint32_t rand_seed_addr();

namespace bike {

constexpr uint32_t kRecords = 0x581218, kRecordBytes = 0x3209;
constexpr uint32_t kBikeCount = 0x509BAC;
constexpr uint32_t kKindBytes = 292;
constexpr uint32_t kFrameTime = 0x581014;
constexpr uint32_t kRunningTrack = 0x52C108, kRingLength = 0x52C10C;
constexpr uint32_t kStandStill = 0x4DC0B4;      // non-zero: no bike moves
constexpr uint32_t kPositionFactor = 0x4DC140;  // i32
constexpr uint32_t kAiMode = 0x4DC144;
constexpr uint32_t kLeanScale = 0x4DC150;       // f32
constexpr uint32_t kGroundPointsOn = 0x52C234;
constexpr uint32_t kLeanMode = 0x4E9834;
constexpr uint32_t kZ0 = 0x4D0E54, kH = 0x4D0E58, kHP = 0x4D0E60, kQ0 = 0x4D0E70, kZs = 0x4D02D0;
constexpr uint32_t kGameData = 0x4DB000, kGameDataBytes = 0x231568, kGameDataLast = 0x70935F;
constexpr uint32_t kStackSaved = 16384;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPerHour = 0.2777777777777778;  // 1 / 3.6

// Fields of the record at r.
inline double fld(uint32_t r, uint32_t o) { return ldf(r + o); }
inline void fst(uint32_t r, uint32_t o, double x) { stf(r + o, x); }
inline uint32_t wrd(uint32_t r, uint32_t o) { return load32(r + o); }
inline int32_t iwrd(uint32_t r, uint32_t o) { return load_i32(r + o); }
// A kind parameter: the value at a for kind 0, 292 bytes further per kind.
inline uint32_t param_at(uint32_t k, uint32_t a) { return a + kKindBytes * k; }
inline double param(uint32_t k, uint32_t a) { return ldf(param_at(k, a)); }
inline uint32_t bits_of(double x) { return f32_bits(x); }
inline int32_t sbits(double x) { return static_cast<int32_t>(f32_bits(x)); }
inline double neg32(double x) { return from_bits(f32_bits(x) ^ 0x80000000u); }  // f32 sign flip

// The flags of "compare a with b" where the line says C0 when a > b: C0 when b < a.
inline uint16_t above_bits(double a, double b) { return compare_bits(b, a); }
// The status-word store (fnstsw) with the given high half: the condition codes and
// exception bits of sw, the stack top, and the high 16 bits of `high`.
inline uint32_t status_store(uint16_t sw, uint32_t high, uint32_t mask = 0xC7FF) {
    return (sw & mask) | (high & 0xFFFF0000u) | ((F.top & 7u) << 11);
}

// The low 32 bits of x truncated toward zero to 64 bits (NaN and out of range: 0).
inline uint32_t trunc_low32(double x) { return static_cast<uint32_t>(static_cast<uint64_t>(truncate64(x))); }
inline uint32_t trunc_high32(double x) { return static_cast<uint32_t>(static_cast<uint64_t>(truncate64(x)) >> 32); }
// An i32 widened exactly.
inline double widen(int32_t v) { return static_cast<double>(v); }
// x brought into [0, n) for n >= 1: what adding n while negative and subtracting n while
// at least n gives.
inline int32_t ring_index(int64_t x, int32_t n) {
    const int64_t r = x % n;
    return static_cast<int32_t>(r < 0 ? r + n : r);
}
// The truncating remainder of a by b, 0 where the 32-bit division would trap.
inline int32_t remainder32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int64_t>(a) % b); }

// The angle wraps of the main lean and the drive, with the period H and the floor Z0
// they read. A wrap stops after kWrapRounds rounds (an infinite, NaN or huge angle never
// ends it) and logs that once a run.
constexpr uint32_t kWrapRounds = 64;
class Wrap {
public:
    Wrap(uint32_t record, uint16_t& sw) : record_(record), sw_(sw), h_(ldd(kH)), z0_(ldf(kZ0)) {}
    double h() const { return h_; }
    // Raise (when `raise`): acc += H while Z0 > acc, x = f(acc). Then lower: while H > x
    // is not so, acc -= H, going on from the raise's acc (or from x), x = f(acc).
    double raise_lower(double x, bool raise) {
        double acc = x;
        uint32_t rounds = 0;
        if (raise) {
            do {
                acc = acc + h_;
                sw_ = with_flags(sw_, above_bits(z0_, acc));
            } while ((sw_ & kC0) && more(rounds));
            x = f(acc);
        }
        sw_ = with_flags(sw_, above_bits(h_, x));
        if (sw_ & kC0) return x;
        rounds = 0;
        do {
            acc = acc - h_;
            sw_ = with_flags(sw_, above_bits(h_, acc));
        } while (!(sw_ & kC0) && more(rounds));
        return f(acc);
    }
    // Raised when negative (not -0), then lowered.
    double wrap(double x) { return raise_lower(x, f32_bits(x) > 0x80000000u); }

private:
    bool more(uint32_t& rounds);
    uint32_t record_;
    uint16_t& sw_;
    double h_, z0_;
};
// The once-a-run line of a stopped wrap.
SKARVEL_API void note_wrap_stopped(uint32_t record);

// v normalised in place unless its length (the root of length2) equals `zero` or is
// unordered with it; leaves that comparison's flags in s.
inline void normalise(double v[3], double length2, double zero, uint16_t& s) {
    if (zero != zero || length2 != length2) {
        s = with_flags(s, kUnordered);
        return;
    }
    const double l = std::sqrt(length2);
    s = with_flags(s, above_bits(zero, l));
    if (s & kC3) return;
    const double w = 1 / f(l);
    for (int i = 0; i < 3; ++i) v[i] = f(v[i] * w);
}
inline double length2_zyx(const double v[3]) { return v[2] * v[2] + (v[1] * v[1] + v[0] * v[0]); }

// A frame from a forward vector d: d normalised, the right vector r from d and the up
// vector u from d and the unnormalised r, then r and u normalised; the zero test of d
// and u is zero_d, of r zero_r.
struct Frame {
    double r[3], u[3], d[3];
};
inline Frame frame_from(const double forward[3], double zero_d, double zero_r, uint16_t& s) {
    Frame fr;
    double* d = fr.d;
    for (int i = 0; i < 3; ++i) d[i] = forward[i];
    normalise(d, length2_zyx(d), zero_d, s);
    double* r = fr.r;
    r[0] = f(d[2] - d[1] * 0);
    r[1] = f(d[0] * 0 - d[2] * 0);
    r[2] = f(d[1] * 0 - d[0]);
    double* u = fr.u;
    u[0] = f(d[1] * r[2] - d[2] * r[1]);
    u[1] = f(d[2] * r[0] - d[0] * r[2]);
    u[2] = f(d[0] * r[1] - d[1] * r[0]);
    normalise(r, length2_zyx(r), zero_r, s);
    normalise(u, length2_zyx(u), zero_d, s);
    return fr;
}

// The game's sector search of the running track from the bike's track position for the
// point at guest `point`, its return address at `slot` (no esp test); S before the call,
// the callee's status word after it. Answers the sector (eax).
inline int32_t search_from(uint32_t slot, uint32_t track_position, uint32_t point, uint32_t return_va, uint16_t& s) {
    F.sw = s;
    R.ecx = kRunningTrack;
    guest_call(f_0040c7e0, slot, return_va, {track_position, point, 0});
    s = F.sw;
    return static_cast<int32_t>(R.eax);
}

// True when H is positive and finite: the main lean's and the drive's wraps end for every
// finite angle only then.
inline bool period_sound() {
    const double h = ldd(kH);
    return h > 0 && h < 1.0 / 0.0;
}

// The check of a native that calls much of the game: its guest data, the seed (when not
// 0), the record when it lies outside the game's data, and the 16384 stack bytes below
// E, saved and put back (not compared). `adopt` copies into the native's snapshot what
// the translated run's state gives that is not compared. Answers whether the check
// raised native::mismatches.
struct WideCheck {
    const char* label;
    RecompFn translated;
    Snapshot before, native_run, translated_run;
};
template <typename Native, typename Adopt>
bool wide_check(WideCheck& c, uint32_t record, uint32_t seed, Native&& native, Adopt&& adopt) {
    RegionList compared;
    compared.entries[compared.count++] = {kGameData, kGameDataBytes};
    if (seed != 0) compared.entries[compared.count++] = {seed, 4};
    if (record < kGameData || record > kGameDataLast) compared.entries[compared.count++] = {record, kRecordBytes};
    RegionList saved = compared;
    saved.entries[saved.count++] = {R.esp - kStackSaved, kStackSaved};
    const uint64_t before = mismatches;
    take(saved.view(), &c.before);
    native();
    take(compared.view(), &c.native_run);
    restore(c.before);
    c.translated();
    take(compared.view(), &c.translated_run);
    adopt(c.native_run, c.translated_run);
    compare(c.label, c.native_run, c.translated_run, 0);
    return mismatches != before;
}
// A region of a snapshot taken over {kGameData, ...}, the seed and perhaps the record:
// copies the 4 bytes at guest `va` from `from` into `into` where a region holds them.
SKARVEL_API void adopt_word(Snapshot& into, const Snapshot& from, uint32_t va);
// The "(... mismatch: bike 0x%08x)" line of a check that raised the mismatches, while
// their total is below 25.
SKARVEL_API void note_bike_mismatch(const char* what, uint32_t record);

}  // namespace bike
}  // namespace native
