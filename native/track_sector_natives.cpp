// The track's ring of sectors: which sector a point lies in, the surface point and
// height under a point, where a segment meets a plane, the nearest sector of each type,
// and whether an index lies in a window of the ring. Sector fields are read in place;
// the game's plane-test step counter rises exactly as the game's code raises it.
#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "native/math_workers.h"
#include "runtime/entry_stubs.h"

namespace native {
namespace {

constexpr uint32_t kSideThreshold = 0x4D02D0;  // f32 Zs
constexpr uint32_t kDropHeight = 0x4D02D4;     // f32 Qy
constexpr uint32_t kAxisTolerance = 0x4D2090;  // f32 E1
constexpr uint32_t kParallel = 0x4D2094;       // f32 E2
constexpr uint32_t kStepCounter = 0x709378;
constexpr uint32_t kRunningBase = 0x52C108, kRunningCount = 0x52C10C;

// Sector fields.
constexpr uint32_t kDividing = 64, kSurfaceAbove = 128, kSurfaceBelow = 144, kSelector = 160;
constexpr uint32_t kTypeBits = 248;
constexpr uint32_t kTypes = 7;
// Track object fields.
constexpr uint32_t kBase = 0, kCount = 4, kCurrent = 32;

void add_steps(uint32_t steps) { store32(kStepCounter, load32(kStepCounter) + steps); }

// Signed distance of p to the plane (nx, ny, nz, d) at `plane`.
double distance(uint32_t plane, const Vec3& p) {
    double n[4];
    ldfs(plane, n, 4);
    return ((n[1] * p.y + n[2] * p.z) + n[0] * p.x) + n[3];
}

// The surface plane of `sector` for p: +144 on the negative side of the selector
// plane, +128 otherwise; leaves that comparison's flags in sw.
uint32_t surface_plane(uint32_t sector, const Vec3& p, uint16_t& sw) {
    const double w = distance(sector + kSelector, p);
    const double zs = ldf(kSideThreshold);
    if (w != w || zs != zs) {
        sw = with_flags(sw, kUnordered);
        return sector + kSurfaceBelow;
    }
    if (zs > w) {
        sw = with_flags(sw, kC0);
        return sector + kSurfaceBelow;
    }
    sw = with_flags(sw, w == zs ? kC3 : 0);
    return sector + kSurfaceAbove;
}

// ---- sector search ----

struct SearchCall {
    uint32_t esp, track, base, point, distance_out;
    int32_t start, n;
};

SearchCall search_call() {
    const uint32_t s = R.esp, track = R.ecx;
    return {s, track, load32(track + kBase), load32(s + 8), load32(s + 12), load_i32(s + 4), load_i32(track + kCount)};
}

// The walk's outcome: the sector answered, the last sector tested, its distance, the
// tests made and the last flags.
struct Walk {
    int32_t found, last;
    double e;
    uint32_t tests;
    uint16_t flags;
    bool forward;
};

// The walk from sector g on distances `dividing(i)`; `next(i)` is the sector after i.
// Tests only repeat once the walk is in the ring: a walk not ended within `limit`
// tests never ends, and answers false.
template <typename Dividing, typename Next>
bool walk_from(int32_t g, int32_t n, double zs, uint64_t limit, Dividing&& dividing, Next&& next, Walk* w) {
    double e = dividing(g);
    uint32_t tests = 1;
    uint16_t flags = below_bits(e, zs);
    if (flags & kC0) {
        do {
            g = static_cast<int32_t>(static_cast<uint32_t>(g) - 1);
            if (g < 0) g = n - 1;
            e = dividing(g);
            flags = compare_bits(e, zs);
            if (++tests > limit) return false;
        } while (flags & kC0);
        *w = {g, g, e, tests, flags, false};
        return true;
    }
    for (;;) {
        const int32_t i = next(g);
        e = dividing(i);
        flags = compare_bits(e, zs);
        if (++tests > limit) return false;
        if (flags & kC0) {
            *w = {g, i, e, tests, flags, true};
            return true;
        }
        g = i;
    }
}

// The walk only reads, so it runs before anything is written. From a start inside a
// ring that lies below the top, the planes are read straight from the ring and the
// next sector needs no division.
bool walk(const SearchCall& c, Walk* w) {
    const Vec3 p = ldv(c.point);
    const double zs = ldf(kSideThreshold);
    const int32_t g = c.start < c.n ? c.start : 0;
    const uint64_t limit = uint64_t(c.n) + 1 + (g < 0 ? uint64_t(c.n) : 0);
    if (g >= 0 && below_top(c.base, uint64_t{kSectorBytes} * static_cast<uint32_t>(c.n))) {
        const uint8_t* ring = M + c.base + kDividing;
        auto dividing = [&](int32_t i) {
            float plane[4];
            std::memcpy(plane, ring + kSectorBytes * static_cast<uint32_t>(i), 16);
            return ((double{plane[1]} * p.y + double{plane[2]} * p.z) + double{plane[0]} * p.x) + double{plane[3]};
        };
        return walk_from(g, c.n, zs, limit, dividing, [&](int32_t i) { return i + 1 == c.n ? 0 : i + 1; }, w);
    }
    auto dividing = [&](int32_t i) { return distance(sector_at(c.base, i) + kDividing, p); };
    return walk_from(g, c.n, zs, limit, dividing, [&](int32_t i) { return (i + 1) % c.n; }, w);
}

void apply_search(const SearchCall& c, const Walk& w) {
    R.esp = c.esp + 16;
    if (c.n < 1) {
        R.eax = 0;
        return;
    }
    R.eax = static_cast<uint32_t>(w.found);
    const uint32_t bits = f32_bits(w.e);
    store32(c.esp - 4, bits);
    if (c.distance_out != 0) store32(c.distance_out, bits);
    R.ecx = c.distance_out != 0 ? bits : sector_at(c.base, w.last) + kDividing;
    if (w.forward) R.edx = static_cast<uint32_t>(w.last);
    add_steps(w.tests);
    F.st[(F.top - 1) & 7] = w.e;
    F.sw = with_flags(F.sw, w.flags);
}

// ---- sector point, segment/plane ----

void sector_point() {
    const uint32_t s = R.esp, out = load32(s + 4);
    uint16_t sw = F.sw;
    const bool found = sector_point_core(R.ecx, load_i32(s + 8), load32(s + 12), out, sw);
    F.sw = sw;
    R.eax = out;
    R.ecx = found ? load32(out) : 0;
    R.edx = found ? load32(out + 8) : 0;
    R.esp = s + 16;
}

void segment_plane() {
    const uint32_t s = R.esp, out = load32(s + 4);
    uint16_t sw = F.sw;
    seg_plane(R.ecx, ldv(s + 8), ldv(s + 20), out, sw);
    F.sw = sw;
    R.eax = out;
    R.ecx = load32(out);
    R.edx = load32(out + 8);
    R.esp = s + 32;
}

// ---- nearest types ----

struct NearestCall {
    uint32_t esp, out, base;
    int32_t n, start, span;
    Vec3 ref;
};

NearestCall nearest_call() {
    const uint32_t s = R.esp, track = R.ecx;
    NearestCall c{s, load32(s + 4), load32(track + kBase), load_i32(track + kCount), 0, 0, {}};
    const int32_t current = load_i32(track + kCurrent);
    c.ref = ldv(sector_at(c.base, current));
    const uint32_t h = load32(s + 8);
    c.start = static_cast<int32_t>(static_cast<uint32_t>(c.n) - h + static_cast<uint32_t>(current)) % c.n;
    c.span = static_cast<int32_t>(2 * h);
    return c;
}

// The seven minima, in the game's order: out is written as each minimum moves.
void nearest_in_order(const NearestCall& c, bool& compared, uint16_t& flags) {
    double nearest[kTypes];
    for (double& d : nearest) d = from_bits(0x7F7FFFFFu);
    for (int32_t k = 0; k < c.span; ++k) {
        const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(c.start) + static_cast<uint32_t>(k));
        const int32_t index = i >= c.n ? i - c.n : i;
        const uint32_t sector = sector_at(c.base, index);
        const double dx = f(ldf(sector) - c.ref.x), dy = f(ldf(sector + 4) - c.ref.y), dz = f(ldf(sector + 8) - c.ref.z);
        const double q = dx * dx + (dz * dz + dy * dy);
        const double qf = f(q);
        const uint32_t types = load32(sector + kTypeBits);
        for (uint32_t t = 0; t < kTypes; ++t) {
            if (!(types >> t & 1)) continue;
            compared = true;
            flags = q != q ? kUnordered : compare_bits(nearest[t], qf);
            if (flags & (kC0 | kC3)) continue;
            store32(c.out + 4 * t, static_cast<uint32_t>(index));
            nearest[t] = qf;
        }
    }
}

// Every sector read lies in the ring (one wrap from a start inside it), the ring and out
// lie below the top, and out apart from the ring: then out is only ever read back by
// the game after the loop, and the minima can be kept in registers.
bool ring_apart(const NearestCall& c) {
    if (c.start < 0 || static_cast<int64_t>(c.start) + c.span > 2ll * c.n) return false;
    const uint64_t ring = uint64_t{kSectorBytes} * static_cast<uint32_t>(c.n);
    return below_top(c.base, ring) && below_top(c.out, 4 * kTypes) && disjoint(c.out, 4 * kTypes, c.base, ring);
}

// The lanes of the types a sector has, four types a vector (the eighth lane unused).
struct TypeLanes {
    __m128 low[128], high[128];
    TypeLanes() {
        for (uint32_t types = 0; types < 128; ++types) {
            const uint32_t all = 0xFFFFFFFFu;
            const __m128i low_lanes = _mm_setr_epi32(types & 1 ? all : 0, types & 2 ? all : 0, types & 4 ? all : 0,
                                                      types & 8 ? all : 0);
            const __m128i high_lanes = _mm_setr_epi32(types & 16 ? all : 0, types & 32 ? all : 0, types & 64 ? all : 0, 0);
            low[types] = _mm_castsi128_ps(low_lanes);
            high[types] = _mm_castsi128_ps(high_lanes);
        }
    }
};

// The same, the seven minima in two vectors of four f32 lanes. A minimum moves where the
// sector has the type and its distance lies strictly below, which is what the game's
// comparison leaves with neither C0 nor C3: the minimum of the lane and the distance
// (+infinity in the lanes of other types; a NaN distance never moves one). A minimum
// that moved lies below the largest f32 it starts at. The flags are those of the last
// comparison, against the minimum before it.
void nearest_in_lanes(const NearestCall& c, bool& compared, uint16_t& flags) {
    static const TypeLanes lanes;
    const __m128 largest = _mm_set1_ps(std::bit_cast<float>(0x7F7FFFFFu));
    const __m128 none = _mm_set1_ps(std::bit_cast<float>(0x7F800000u));
    __m128 min_low = largest, min_high = largest, before_low = largest, before_high = largest;
    __m128i at_low = _mm_setzero_si128(), at_high = at_low;
    const float x0 = static_cast<float>(c.ref.x), y0 = static_cast<float>(c.ref.y), z0 = static_cast<float>(c.ref.z);
    uint32_t last_types = 0;
    double last_q = 0;
    float last_qf = 0;
    const uint8_t* ring = M + c.base;
    for (int32_t k = 0; k < c.span; ++k) {
        const int32_t i = c.start + k;
        const int32_t index = i >= c.n ? i - c.n : i;
        const uint8_t* sector = ring + kSectorBytes * static_cast<uint32_t>(index);
        float p[3];
        uint32_t types;
        std::memcpy(p, sector, 12);
        std::memcpy(&types, sector + kTypeBits, 4);
        types &= 0x7F;
        if (types == 0) continue;
        const float dx = p[0] - x0, dy = p[1] - y0, dz = p[2] - z0;  // one rounding each
        const double q = double{dx} * dx + (double{dz} * dz + double{dy} * dy);
        const float qf = static_cast<float>(q);
        before_low = min_low;
        before_high = min_high;
        last_types = types;
        last_q = q;
        last_qf = qf;
        const __m128 distance = _mm_set1_ps(qf);
        const __m128 low = _mm_or_ps(_mm_and_ps(lanes.low[types], distance), _mm_andnot_ps(lanes.low[types], none));
        const __m128 high = _mm_or_ps(_mm_and_ps(lanes.high[types], distance), _mm_andnot_ps(lanes.high[types], none));
        const __m128i here = _mm_set1_epi32(index);
        const __m128i moves_low = _mm_castps_si128(_mm_cmplt_ps(low, min_low));
        const __m128i moves_high = _mm_castps_si128(_mm_cmplt_ps(high, min_high));
        min_low = _mm_min_ps(low, min_low);
        min_high = _mm_min_ps(high, min_high);
        at_low = _mm_or_si128(_mm_and_si128(moves_low, here), _mm_andnot_si128(moves_low, at_low));
        at_high = _mm_or_si128(_mm_and_si128(moves_high, here), _mm_andnot_si128(moves_high, at_high));
    }
    if (last_types != 0) {
        compared = true;
        float before[8];
        _mm_storeu_ps(before, before_low);
        _mm_storeu_ps(before + 4, before_high);
        const int t = 31 - __builtin_clz(last_types);
        flags = last_q != last_q ? kUnordered : compare_bits(before[t], last_qf);
    }
    uint32_t at[8], moved[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), at_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), at_high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(moved), _mm_castps_si128(_mm_cmplt_ps(min_low, largest)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(moved + 4), _mm_castps_si128(_mm_cmplt_ps(min_high, largest)));
    for (uint32_t t = 0; t < kTypes; ++t) {
        if (moved[t] != 0) store32(c.out + 4 * t, at[t]);
    }
}

void nearest_types() {
    const NearestCall c = nearest_call();
    bool compared = false;
    uint16_t flags = 0;
    if (ring_apart(c)) nearest_in_lanes(c, compared, flags);
    else nearest_in_order(c, compared, flags);
    if (compared) F.sw = with_flags(F.sw, flags);
    R.eax = static_cast<uint32_t>(c.span);
    R.ecx = c.span >= 1 ? static_cast<uint32_t>(c.span) : 0;
    R.edx = static_cast<uint32_t>(c.start);
    R.esp = c.esp + 12;
}

// ---- track window ----

// v brought into [0, n): what adding n while negative, then subtracting it while at
// least n, leaves.
int32_t into_ring(int32_t v, int32_t n) {
    const int32_t r = v % n;
    return r < 0 ? r + n : r;
}

CountLine n_sector{"sector point 0x40c960", CountLine::kWithAMismatch};
CountLine n_seg{"segment/plane 0x4b0f60", CountLine::kWithAMismatch};
CountLine n_40d3b0{"nearest types 0x40d3b0", CountLine::kSoFar};
CountLine n_46c970{"track window 0x46c970", CountLine::kSoFar};

}  // namespace

void in_window() {
    const uint32_t s = R.esp;
    const int32_t n = load_i32(kRunningCount);
    R.esp = s + 20;
    if (n == 0) {
        R.eax = 0;
        return;
    }
    const int32_t x = load_i32(s + 4), base = load_i32(s + 8);
    const int32_t lo = into_ring(static_cast<int32_t>(static_cast<uint32_t>(base) - load32(s + 16)), n);
    const int32_t hi = into_ring(static_cast<int32_t>(static_cast<uint32_t>(base) + load32(s + 12)), n);
    R.ecx = static_cast<uint32_t>(x);
    if (hi < lo && x >= lo) R.edx = static_cast<uint32_t>(n);
    R.eax = window_holds(x, lo, hi, n);
}

bool sector_point_core(uint32_t track, int32_t sector, uint32_t point, uint32_t out, uint16_t& sw) {
    for (uint32_t i = 0; i < 3; ++i) store32(out + 4 * i, 0);
    if (load_i32(track + kCount) < 1) return false;
    const Vec3 a = ldv(point);
    const Vec3 b = {a.x, f(a.y + ldf(kDropHeight)), a.z};
    add_steps(1);
    const uint32_t plane = surface_plane(sector_at(load32(track + kBase), sector), a, sw);
    seg_plane(plane, a, b, out, sw);
    return true;
}

void seg_plane(uint32_t plane, const Vec3& a, const Vec3& b, uint32_t out, uint16_t& sw) {
    const double e1 = ldf(kAxisTolerance);
    const double apart[3] = {std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)};
    uint16_t flags = 0;
    bool differ = false;
    for (double d : apart) {
        flags = compare_bits(d, e1);
        if (!(flags & (kC0 | kC3))) {
            differ = true;
            break;
        }
    }
    if (!differ) {
        sw = with_flags(sw, flags);
        stv(out, a);
        return;
    }
    const double dx = b.x - a.x, dy = f(b.y - a.y), dz = f(b.z - a.z);
    double n[4];
    ldfs(plane, n, 4);
    const double nx = n[0], ny = n[1], nz = n[2], d = n[3];
    const double den = (nx * dx + ny * dy) + nz * dz;
    flags = compare_bits(den, ldf(kParallel));
    sw = with_flags(sw, flags);
    if (flags & kC3) {
        stv(out, a);
        return;
    }
    add_steps(1);
    const double s = -(((nz * a.z + nx * a.x) + ny * a.y) + d) / f(den);
    stv(out, {f(f(dx) * s + a.x), f(dy * s + a.y), f(dz * s + a.z)});
}

double sector_height(int32_t sector, const Vec3& point, uint16_t& sw) {
    const double zs = ldf(kSideThreshold);
    if (load_i32(kRunningCount) <= 0) return zs;
    add_steps(1);
    const uint32_t plane = surface_plane(sector_at(load32(kRunningBase), sector), point, sw);
    const double ny = ldf(plane + 4);
    if (ny == 0) return zs;
    return -(ldf(plane + 12) + (ldf(plane) * point.x + ldf(plane + 8) * point.z)) / ny;
}

}  // namespace native

extern "C" uint32_t native_sector_search() {
    static const native::MathCheck hook{"sector search 0x40c7e0", f_0040c7e0_t, 0, true, nullptr};
    const int m = native::mode();
    if (m == native::kModeOff) return 0;
    const native::SearchCall c = native::search_call();
    native::Walk w{};
    if (c.n >= 1 && !native::walk(c, &w)) return 0;
    auto work = [&] { native::apply_search(c, w); };
    if (m == native::kModeNative) {
        work();
        return 1;
    }
    const native::RegionList regions =
        native::regions_of({{native::kStepCounter, 4}, {c.distance_out, 4}, {c.esp - 4, 4}});
    native::run_math_check(hook, work, regions.view());
    return 1;
}

extern "C" uint32_t native_hot_40c960() {
    static const native::MathCheck hook{"sector point 0x40c960", f_0040c960_t, 0, true, &native::n_sector};
    return native::math_hook(hook, native::sector_point, [] {
        return native::regions_of({{native::load32(R.esp + 4), 12}, {native::kStepCounter, 4}});
    });
}

extern "C" uint32_t native_hot_4b0f60() {
    static const native::MathCheck hook{"segment/plane 0x4b0f60", f_004b0f60_t, 0, true, &native::n_seg};
    return native::math_hook(hook, native::segment_plane, [] {
        return native::regions_of({{native::load32(R.esp + 4), 12}, {native::kStepCounter, 4}});
    });
}

// A ring of no sectors or fewer has no remainder to take: left to the game's code.
extern "C" uint32_t native_hot_40d3b0() {
    static const native::MathCheck hook{"nearest types 0x40d3b0", f_0040d3b0_t, 0, true, &native::n_40d3b0};
    if (native::mode() == native::kModeOff || native::load_i32(R.ecx + native::kCount) < 1) return 0;
    return native::math_hook(hook, native::nearest_types,
                             [] { return native::regions_of({{native::load32(R.esp + 4), 28}}); });
}

// A negative count never comes into range: left to the game's code.
extern "C" uint32_t native_hot_46c970() {
    static const native::MathCheck hook{"track window 0x46c970", f_0046c970_t, 0, true, &native::n_46c970};
    if (native::mode() == native::kModeOff || native::load_i32(native::kRunningCount) < 0) return 0;
    return native::math_hook(hook, native::in_window, [] { return native::RegionList{}; });
}
