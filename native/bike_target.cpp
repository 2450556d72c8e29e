// AI target choice (guest 0x46CD20): for one computer-driven bike, which slot of the road
// it keeps, which bike ahead it follows and how its speed and slot offset move.
#include <cmath>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"

namespace native::bike {
namespace {

// Makes one decision for the bike in ECX and writes only to that bike's record, apart from a
// scratch word on the guest stack. It first tries to drop to the next lower slot; failing that, it
// looks for a slower bike ahead in its own slot and either changes slot or brings its speed
// towards that bike's. Whatever was decided, a bike on the ground then slides its slot offset
// towards the slot it now has. The status word is tracked in s along each route, so every exit has
// its own flags to leave.
constexpr uint32_t kSpeed = 236, kMeasured = 276, kTarget = 420, kOnGround = 11704, kState = 11720;
constexpr uint32_t kIndex = 11728, kTrackPos = 12737, kSlotOffset = 12757, kSlot = 12761;
constexpr uint32_t kBlend = 0x4D1158;  // f32 Kb
constexpr double kBigChange = 11.11111111111111;
// Times the stack argument this is the furthest the slot offset moves in one call: an argument of
// 15 gives 16.
constexpr double kSlotStep = 1.0666666666666667;

// Counts the routes taken: 0 slot lowered, 1 slower bike found ahead, 2 free neighbouring slot
// taken, 3 game functions asked, 4 their slot taken, 5 speed blended, 6 state set to 2, 7 offset
// step run.
uint32_t paths[8];

inline uint32_t record_of(int32_t i) { return kRecords + kRecordBytes * static_cast<uint32_t>(i); }

struct Ring {
    int32_t n;
    // x into [0, n); only for n >= 1.
    int32_t at(int64_t x) const { return ring_index(x, n); }
    // Whether position x lies in [p + lo, p + hi) of the ring (the ends summed as the
    // game's 32-bit words are); never on an empty or negative ring.
    bool holds(int32_t x, int32_t p, int32_t lo, int32_t hi) const {
        // The test on n must come first because at() needs n >= 1. With n = 100, p = 98 and
        // offsets -12 and 12, the ends become 86 and 10, so the window wraps past 0.
        return n >= 1 && window_holds(x, at(plus(p, lo)), at(plus(p, hi)), n);
    }
    // Adds as unsigned because signed overflow is undefined in C++.
    static int32_t plus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
};

// |f(a - b)| < 2 by the f32 pattern of the difference.
bool near_slot(int32_t a, int32_t b) { return (f32_bits(widen(a) - widen(b)) & 0x7FFFFFFFu) <= 0x3FFFFFFFu; }

double own_speed(uint32_t r) { return widen(iwrd(r, kMeasured)) * kPerHour; }
double their_speed(int32_t i) { return f(widen(iwrd(record_of(i), kMeasured)) * kPerHour); }

void pick_target() {
    const uint32_t e = R.esp, r = R.ecx;
    const double v = ldf(e + 4);
    uint16_t s = F.sw;
    const int32_t count = load_i32(kBikeCount);
    const Ring ring{load_i32(kRingLength)};
    // Mirrors the search windows. With 1 the slot test covers [-4, 6) and the target search [0,
    // 12); with 0 they are [-6, 4) and [-12, 0).
    const int32_t fm = load32(kAiMode) == 0 ? 1 : 0;
    const int32_t me = iwrd(r, kIndex), p = iwrd(r, kTrackPos), slot = iwrd(r, kSlot);
    auto other = [&](int32_t i) { return i != me; };
    auto slot_of = [](int32_t i) { return iwrd(record_of(i), kSlot); };
    auto pos_of = [](int32_t i) { return iwrd(record_of(i), kTrackPos); };
    int32_t b = -1;
    bool to_speed = false;
    // Runs once; it is a loop only so that break can end the decision. A break leaves to_speed
    // false, so the speed is untouched even if b was found.
    do {
        // Slot lowering.
        if (slot >= 1) {
            bool found = false;
            // The loops over bikes here start at 1, so record 0 is never counted as blocking a
            // slot or as a target.
            for (int32_t i = 1; i < count && !found; ++i) {
                found = other(i) && slot_of(i) == slot - 1 &&
                        ring.holds(pos_of(i), p, 2 * fm - 6, 2 * fm + 4);
            }
            if (!found) {
                store32(r + kSlot, static_cast<uint32_t>(slot - 1));
                ++paths[0];
                break;
            }
        }
        if (count < 2) break;
        // Target: the nearest bike ahead in the same slot.
        int32_t best = 0x7FFFFFFE;
        for (int32_t i = 1; i < count; ++i) {
            if (!other(i) || slot_of(i) != slot) continue;
            const int32_t pi = pos_of(i);
            if (!ring.holds(pi, p, -12 * (1 - fm), 12 * fm)) continue;
            // Distance along the ring. With n = 100, p = 95 and pi = 3 it is 3 - 95 + 100 = 8. The
            // strict comparison below keeps the lower index on a tie.
            uint32_t ahead = static_cast<uint32_t>(pi) - static_cast<uint32_t>(p);
            if (pi < p) ahead += static_cast<uint32_t>(ring.n);
            const int32_t d = static_cast<int32_t>(trunc_low32(std::fabs(f(widen(static_cast<int32_t>(ahead))))));
            if (d < best) {
                best = d;
                b = i;
            }
        }
        if (b < 0) break;
        // Only a bike faster than its target goes on.
        const double own = own_speed(r);
        double tb = their_speed(b);
        // Three exits for a bike that is not strictly faster than its target; they differ only in
        // the flags they leave.
        if (!(own >= tb)) {
            s = with_flags(s, kC0);
            break;
        }
        if (f(own) == tb) {
            s = with_flags(s, kC3);
            break;
        }
        if (f(own) < tb) {
            s = with_flags(s, 0);
            break;
        }
        s = with_flags(s, kC0);
        // A free slot within 12 sectors.
        int32_t m = 0;
        for (;;) {
            bool found = false;
            for (int32_t i = 1; i < count && !found; ++i) {
                found = other(i) && slot_of(i) == m && ring.holds(pos_of(i), p, -12, 12);
            }
            if (!found) break;
            if (m == 2) {
                m = -1;
                break;
            }
            ++m;
        }
        ++paths[1];
        // Only a neighbouring slot is taken directly. From slot 2, a free slot 0 is two away and
        // goes on to the game's functions.
        if (m >= 0 && near_slot(m, slot)) {
            store32(r + kSlot, static_cast<uint32_t>(m));
            ++paths[2];
            break;
        }
        // The game's own functions choose.
        store32(e - 20, static_cast<uint32_t>(b));
        F.sw = s;
        R.ecx = r;
        guest_call(f_0046cb40, e - 60, 0x46CFBC,
                   {static_cast<uint32_t>(fm * 12), static_cast<uint32_t>((1 - fm) * 12), e - 20});
        s = F.sw;
        ++paths[3];
        const int32_t o = static_cast<int32_t>(R.eax), chosen = load_i32(e - 20);
        if (o >= 0) {
            const int32_t now = iwrd(r, kSlot);
            if (o != now && near_slot(o, now)) {
                F.sw = s;
                R.ecx = r;
                guest_call(f_0046ca10, e - 60, 0x46D013,
                           {static_cast<uint32_t>(now), static_cast<uint32_t>((1 - fm) * 12), static_cast<uint32_t>(fm * 6)});
                s = F.sw;
                const int32_t u = static_cast<int32_t>(R.eax);
                bool slower = false;
                if (u >= 0) {
                    // The speed test of R against bike u.
                    const double tu = their_speed(u);
                    // Being slower than bike u cancels the slot change; equal speed does not.
                    if (!(own >= tu)) {
                        s = with_flags(s, kC0);
                        slower = true;
                    } else {
                        s = with_flags(s, tu < f(own) ? kC0 : tu == f(own) ? kC3 : 0);
                    }
                }
                if (!slower) {
                    // Wrapped distance to the chosen bike. The slot changes only if distance times
                    // factor exceeds 6: with a factor of 1, 7 passes and 6 does not. Otherwise b
                    // stays the earlier target for the speed step.
                    int32_t gap = static_cast<int32_t>(static_cast<uint32_t>(pos_of(chosen)) - static_cast<uint32_t>(p));
                    if (gap < 0) gap = static_cast<int32_t>(static_cast<uint32_t>(gap) + static_cast<uint32_t>(ring.n));
                    if (static_cast<int32_t>(static_cast<uint32_t>(gap) * load32(kPositionFactor)) > 6) {
                        store32(r + kSlot, static_cast<uint32_t>(o));
                        ++paths[4];
                        b = chosen;
                    }
                }
            }
        }
        to_speed = true;
    } while (false);
    if (to_speed) {
        // Compared again because b may have changed since the first test.
        const double own = own_speed(r);
        const double tb = their_speed(b);
        if (!(own >= tb) || tb > f(own)) {
            s = with_flags(s, kC0);
        } else if (tb == f(own)) {
            s = with_flags(s, kC3);
        } else {
            ++paths[5];
            const double g = fld(r, kSpeed);
            // With a blend of 0.5, for example, speed 100 and target 80 give 90 * 0.95 = 85.5.
            // That drop of 14.5 is above kBigChange, so the state would become 2.
            const double w = f(ldf(kBlend) * (tb - g) + g) * 0.95;
            fst(r, kSpeed, w);
            fst(r, kTarget, w);
            const double change = g - w;
            if (change != change) {
                s = with_flags(s, kUnordered);
            } else if (std::fabs(f(change)) < kBigChange) {
                s = with_flags(s, kC0);
            } else {
                s = with_flags(s, 0);
                store32(r + kState, 2);
                ++paths[6];
            }
        }
    }
    // The slot offset follows slot * 240.
    if (wrd(r, kOnGround) != 0) {
        ++paths[7];
        // Reads kSlot afresh, so a slot chosen above already steers the offset in this call.
        const int32_t goal = static_cast<int32_t>(static_cast<uint32_t>(iwrd(r, kSlot)) * 240u);
        const double t = v * kSlotStep;
        const double x = fld(r, kSlotOffset), o = widen(goal), of = f(o);
        if (x != x) {
            s = with_flags(s, kUnordered);
        } else if (x < o) {
            // Steps up and stops at the goal. With t = 16 and goal 240, 200 becomes 216, while 230
            // would reach 246 and is set to 240.
            const double moved = x + t;
            fst(r, kSlotOffset, moved);
            if (moved != moved) {
                s = with_flags(s, kUnordered);
            } else if (of > f(moved)) {
                s = with_flags(s, kC0);
            } else if (of == f(moved)) {
                s = with_flags(s, kC3);
            } else {
                fst(r, kSlotOffset, of);
                s = with_flags(s, 0);
            }
        } else if (of > x) {
            s = with_flags(s, kC0);
        } else if (of == x) {
            s = with_flags(s, kC3);
        } else {
            const double moved = x - t;
            fst(r, kSlotOffset, moved);
            if (moved != moved) {
                // Stepping down, an unordered result is replaced by the goal; stepping up, it is
                // left stored.
                s = with_flags(s, kUnordered);
                fst(r, kSlotOffset, of);
            } else if (of > f(moved)) {
                s = with_flags(s, kC0);
                fst(r, kSlotOffset, of);
            } else {
                s = with_flags(s, of == f(moved) ? kC3 : 0);
            }
        }
    }
    F.sw = s;
    R.esp = e + 8;
}

}  // namespace
}  // namespace native::bike

extern "C" uint32_t native_hot_46cd20() {
    using namespace native;
    static uint32_t n_46cd20 = 0;
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) {
        bike::pick_target();
        return 1;
    }
    // One whole record is enough, since the decision stores nothing in other bikes' records.
    const Region regions[] = {{R.ecx, bike::kRecordBytes}};
    if (!check_abi("pick target 0x46cd20", bike::pick_target, f_0046cd20_t, regions, 0)) return 1;
    if (++n_46cd20 == 1 || n_46cd20 % 20000 == 0) {
        rt::log("native: %s checked %u times (mismatches so far: %llu)\n", "pick target 0x46cd20", n_46cd20,
                static_cast<unsigned long long>(mismatches));
    }
    if (n_46cd20 % 20000 == 0) {
        const uint32_t* p = bike::paths;
        rt::log("native: pick target paths %u %u %u %u %u %u %u %u\n", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
    return 1;
}
