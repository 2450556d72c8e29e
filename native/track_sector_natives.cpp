// The track's ring of sectors: which sector a point lies in, the surface point and
// height under a point, where a segment meets a plane, the nearest sector of each type,
// and whether an index lies in a window of the ring. Sector fields are read in place;
// the game's plane-test step counter rises exactly as the game's code raises it.
#include <cmath>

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
    return ((ldf(plane + 4) * p.y + ldf(plane + 8) * p.z) + ldf(plane) * p.x) + ldf(plane + 12);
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

// The walk only reads, so it runs before anything is written. Tests only repeat once
// the walk is in the ring: a walk not ended by then never ends, and answers false.
bool walk(const SearchCall& c, Walk* w) {
    const Vec3 p = ldv(c.point);
    const double zs = ldf(kSideThreshold);
    auto dividing = [&](int32_t i) { return distance(sector_at(c.base, i) + kDividing, p); };
    int32_t g = c.start < c.n ? c.start : 0;
    const uint64_t limit = uint64_t(c.n) + 1 + (g < 0 ? uint64_t(c.n) : 0);
    double e = dividing(g);
    uint32_t tests = 1;
    uint16_t flags = below_bits(e, zs);
    if (flags & kC0) {
        do {
            g = static_cast<int32_t>(static_cast<uint32_t>(g) - 1);
            if (g < 0) g = c.n - 1;
            e = dividing(g);
            flags = compare_bits(e, zs);
            if (++tests > limit) return false;
        } while (flags & kC0);
        *w = {g, g, e, tests, flags, false};
        return true;
    }
    for (;;) {
        const int32_t i = (g + 1) % c.n;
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

void nearest_types() {
    const uint32_t s = R.esp, track = R.ecx, out = load32(s + 4);
    const int32_t h = load_i32(s + 8), n = load_i32(track + kCount);
    const uint32_t base = load32(track + kBase);
    const Vec3 ref = ldv(sector_at(base, load_i32(track + kCurrent)));
    const int32_t start =
        static_cast<int32_t>(static_cast<uint32_t>(n) - static_cast<uint32_t>(h) +
                             static_cast<uint32_t>(load_i32(track + kCurrent))) % n;
    const int32_t span = static_cast<int32_t>(2 * static_cast<uint32_t>(h));
    double nearest[kTypes];
    for (double& d : nearest) d = from_bits(0x7F7FFFFFu);
    bool compared = false;
    uint16_t flags = 0;
    for (int32_t k = 0; k < span; ++k) {
        const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(k));
        const int32_t index = i >= n ? i - n : i;
        const uint32_t sector = sector_at(base, index);
        const double dx = f(ldf(sector) - ref.x), dy = f(ldf(sector + 4) - ref.y), dz = f(ldf(sector + 8) - ref.z);
        const double q = dx * dx + (dz * dz + dy * dy);
        const double qf = f(q);
        const uint32_t types = load32(sector + kTypeBits);
        for (uint32_t t = 0; t < kTypes; ++t) {
            if (!(types >> t & 1)) continue;
            compared = true;
            flags = q != q ? kUnordered : compare_bits(nearest[t], qf);
            if (flags & (kC0 | kC3)) continue;
            store32(out + 4 * t, static_cast<uint32_t>(index));
            nearest[t] = qf;
        }
    }
    if (compared) F.sw = with_flags(F.sw, flags);
    R.eax = static_cast<uint32_t>(span);
    R.ecx = span >= 1 ? static_cast<uint32_t>(span) : 0;
    R.edx = static_cast<uint32_t>(start);
    R.esp = s + 12;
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
    const double nx = ldf(plane), ny = ldf(plane + 4), nz = ldf(plane + 8), d = ldf(plane + 12);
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
