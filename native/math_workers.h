// The maths the simulation and scene natives share: f32 fields widened to f64 and rounded
// back on store, the sine-table step, the x87 condition codes the game's comparisons
// leave, the count lines of these natives, and the workers that later bike, AI and scene
// natives call directly (euler, angle_core, rot_translate_at, sector_height, ...).
//
// Every sum and product is an f64 operation in the order the game's code evaluates it;
// the build forbids contraction into fused operations, and the host rounding mode is
// never changed, so f() rounds to nearest as the game's stores do.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "native/check.h"
#include "native/guest_memory.h"
#include "native/x87_flags.h"

namespace native {

// ---- f32 fields ----

// Rounds to the nearest f32 and widens it again: the value an f32 store keeps. The
// empty asm holds the f32 in a register, so the compiler cannot fold the rounding into
// the arithmetic around it (GCC 12's vectoriser drops it in f(f(x) + p) when p is a
// widened f32 it can see).
inline double f(double x) {
    float r = static_cast<float>(x);
    asm("" : "+x"(r));
    return r;
}
inline uint32_t f32_bits(double x) { return std::bit_cast<uint32_t>(static_cast<float>(x)); }
inline double from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }
// An f32 field at a guest address, widened exactly.
inline double ldf(uint32_t va) { return from_bits(load32(va)); }
inline void stf(uint32_t va, double x) { store32(va, f32_bits(x)); }
inline double ldd(uint32_t va) { return std::bit_cast<double>(uint64_t{load32(va)} | uint64_t{load32(va + 4)} << 32); }

// `count` f32 fields from guest `va` on, widened, and the other way: one range test,
// then straight through the guest space; fields that wrap at the top one by one.
inline void ldfs(uint32_t va, double* out, uint32_t count) {
    if (below_top(va, 4ull * count)) {
        const uint8_t* p = M + va;
        for (uint32_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, p + 4 * i, 4);
            out[i] = v;
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = ldf(va + 4 * i);
}
inline void stfs(uint32_t va, const double* in, uint32_t count) {
    if (below_top(va, 4ull * count)) {
        uint8_t* p = M + va;
        for (uint32_t i = 0; i < count; ++i) {
            const float v = static_cast<float>(in[i]);
            std::memcpy(p + 4 * i, &v, 4);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) stf(va + 4 * i, in[i]);
}

struct Vec3 {
    double x, y, z;  // widened f32 values
};
inline Vec3 ldv(uint32_t va) {
    double v[3];
    ldfs(va, v, 3);
    return {v[0], v[1], v[2]};
}
inline void stv(uint32_t va, const Vec3& v) {
    const double w[3] = {v.x, v.y, v.z};
    stfs(va, w, 3);
}

// ---- condition codes ----

// Status word with C3, C2 and C0 replaced.
inline uint16_t with_flags(uint16_t sw, uint16_t flags) {
    return static_cast<uint16_t>((sw & kKeepOutsideCompare) | flags);
}
// "C0 = (x < y)" without C3 (the comparisons that test one way only); unordered sets all three.
inline uint16_t below_bits(double x, double y) {
    if (x != x || y != y) return kUnordered;
    return x < y ? kC0 : 0;
}

// ---- sine table ----

constexpr uint32_t kSineTable = 0x5FCB80;  // 16384 f32
constexpr double kTableScale = 2607.594587618272;  // steps per radian, 16384 / 2pi

// q truncated toward zero to 64 bits; NaN and q outside [-2^63, 2^63) give the
// indefinite 0x8000000000000000.
inline int64_t truncate64(double q) {
    if (!(q >= -9223372036854775808.0 && q < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(q);
}
// The table step of an angle: the low 16 bits of the truncated a*K.
inline uint32_t table_step(double angle, double k) { return static_cast<uint16_t>(truncate64(angle * k)); }
inline double sine_at(uint32_t step) { return ldf(kSineTable + ((4 * step) & 0xFFFF)); }
inline double cosine_at(uint32_t step) { return ldf(kSineTable + ((4 * step + 0xC000) & 0xFFFF)); }
// The sines and cosines of the three f32 angles at `angles`, at their table steps by `k`.
struct AngleSines {
    double s0, c0, s1, c1, s2, c2;
};
inline AngleSines sines_of(uint32_t angles, double k) {
    double a[3];
    ldfs(angles, a, 3);
    const uint32_t j0 = table_step(a[0], k), j1 = table_step(a[1], k), j2 = table_step(a[2], k);
    return {sine_at(j0), cosine_at(j0), sine_at(j1), cosine_at(j1), sine_at(j2), cosine_at(j2)};
}

// ---- count lines ----

// A native's count line on its first check, every 20000th, and with `early` also on the
// 100th and 1000th. kSoFar: "native: %s checked %u times (mismatches so far: %llu)";
// kWithAMismatch: "native: %s checked %u times, %u with a mismatch", counting the checks
// during which native::mismatches grew.
class CountLine {
public:
    enum Form { kSoFar, kWithAMismatch };
    constexpr CountLine(const char* label, Form form, bool early = false) : label_(label), form_(form), early_(early) {}
    void add(bool mismatched);

private:
    const char* label_;
    Form form_;
    bool early_;
    uint32_t checks_ = 0;
    uint32_t mismatched_ = 0;
};

// What the check of one of these hooks needs: the label, the translated body
// (f_<va>_t), how many x87 registers from the top take part, whether eax, ecx and edx
// do (check, or check_abi), and the count line (null: none).
struct MathCheck {
    const char* label;
    RecompFn translated;
    unsigned fpu_registers;
    bool scratch_compared;
    CountLine* count;
};

bool run_math_check(const MathCheck& hook, Work worker, Regions regions);

// The shape of these hooks: mode 0 declines, mode 1 runs the worker, mode 2 checks it
// against the translated body over the regions `regions_of()` answers. A hook that
// declines some cases tests them before calling this.
template <typename Worker, typename RegionsOf>
uint32_t math_hook(const MathCheck& hook, Worker&& worker, RegionsOf&& regions_of) {
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) {
        worker();
        return 1;
    }
    const RegionList regions = regions_of();
    run_math_check(hook, Work(worker), regions.view());
    return 1;
}

inline RegionList regions_of(std::initializer_list<Region> list) {
    RegionList r;
    for (const Region& e : list) r.entries[r.count++] = e;
    return r;
}

// ---- matrices and angles ----

// The rotation matrix of three angles (f32 at guest `angles`), m[0..8], with table
// scale k; the values are f32 results, widened.
void rotation(uint32_t angles, double k, double m[9]);
// The rotation matrix of the three f32 angles at `source` into the 12 fields of the
// matrix at `destination` (translation 0), with the table scale the game keeps at
// 0x4D0300. Touches no register and no flag.
void euler(uint32_t source, uint32_t destination);
// The angle of the matrix at `matrix`: updates the status word and the eax word as the
// game's code leaves them (with the x87 top as it is now) and answers the angle.
double angle_core(uint32_t matrix, uint16_t& sw, uint32_t& eax);
// Rotation of the three f32 angles at `angles` (table scale from 0x4D00D0) with the three
// translation dwords at `translation` copied after it, into the matrix at `out`.
void rot_translate_at(uint32_t out, uint32_t angles, uint32_t translation);
void mat_copy(uint32_t destination, uint32_t source);
void mat_identity(uint32_t matrix);
// The node matrices of `node`, its siblings and their subtrees. False, with nothing
// written, when the walk reaches more than kMaxNodes nodes (a cyclic link, say).
constexpr uint32_t kMaxNodes = 4096;
bool node_matrices(uint32_t node);

// ---- track sectors ----

constexpr uint32_t kSectorBytes = 252;
inline uint32_t sector_at(uint32_t base, int32_t index) { return base + kSectorBytes * static_cast<uint32_t>(index); }

// The surface point under the point at guest `point` in sector `sector` of the track object `track` into
// `out`, with the status word the game's code leaves.
// `out` is zeroed first; false when the track has no sectors.
bool sector_point_core(uint32_t track, int32_t sector, uint32_t point, uint32_t out, uint16_t& sw);
// Where the segment A..B meets the plane (four f32 at guest `plane`), or A, into `out`.
void seg_plane(uint32_t plane, const Vec3& a, const Vec3& b, uint32_t out, uint16_t& sw);
// The running track's surface height under `point` in sector `sector`.
double sector_height(int32_t sector, const Vec3& point, uint16_t& sw);
// The track window's worker: its four arguments from the guest stack, eax the answer.
void in_window();
// The window [lo, hi) of a ring of n sectors holds x.
inline bool window_holds(int32_t x, int32_t lo, int32_t hi, int32_t n) {
    if (hi >= lo) return lo <= x && x < hi;
    return (lo <= x && x < n) || (0 <= x && x < hi);
}

}  // namespace native
