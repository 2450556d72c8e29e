// The maths, scene-matrix and track-sector natives' cases, shared by the "natives-math"
// scenario, the tests and the benchmark: the fixture (sine table, the game's constants,
// bike kinds, two rings of sectors, node trees), the edge cases, seeded cases that give
// the same values on every host, and calls made the way the game makes them. Addresses
// come from game_data_layout.h only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_2d_cases.h"

namespace natives_math {

using namespace gamedata;
using natives2d::Seeded;

enum Function : uint32_t {
    kMatApply,
    kRotationMatrix,
    kMatrixMultiply,
    kLookFrame,
    kAngle,
    kAngleBlend,
    kGearRatio,
    kMatrixCopy,
    kMatrixCopy2,
    kIdentity,
    kRotTranslate,
    kNodeMatrices,
    kSectorSearch,
    kSectorPoint,
    kSegPlane,
    kNearestTypes,
    kTrackWindow,
    kFunctionCount
};
inline constexpr const char* kLabels[kFunctionCount] = {
    "mat apply 0x410010",     "rotation matrix 0x40fd40", "matrix multiply 0x403a80",
    "look frame 0x46bdc0",    "angle 0x490220",           "angle blend 0x45b4e0",
    "gear ratio 0x48e180",    "matrix copy 0x4039c0",     "matrix copy 0x403a20",
    "identity 0x403710",      "rotation + translation 0x403740", "node matrices 0x464190",
    "sector search 0x40c7e0", "sector point 0x40c960",    "segment/plane 0x4b0f60",
    "nearest types 0x40d3b0", "track window 0x46c970"};
inline constexpr uint32_t kFunctionVas[kFunctionCount] = {
    kMatApplyVa,     kRotationMatrixVa, kMatrixMultiplyVa, kLookFrameVa,    kAngleVa,       kAngleBlendVa,
    kGearRatioVa,    kMatrixCopyVa,     kMatrixCopy2Va,    kIdentityVa,     kRotTranslateVa, kNodeMatricesVa,
    kSectorSearchVa, kSectorPointVa,    kSegPlaneVa,       kNearestTypesVa, kTrackWindowVa};
// The export names the module registers, for SKARVEL_NATIVE_OFF.
inline constexpr const char* kHookNames[kFunctionCount] = {
    "native_hot_410010", "native_hot_40fd40",    "native_hot_403a80", "native_hot_46bdc0", "native_hot_490220",
    "native_hot_45b4e0", "native_hot_48e180",    "native_hot_4039c0", "native_hot_403a20", "native_hot_403710",
    "native_hot_403740", "native_hot_464190",    "native_sector_search", "native_hot_40c960", "native_hot_4b0f60",
    "native_hot_40d3b0", "native_hot_46c970"};

// One call: ecx, the arguments (every one of these functions pops its own), and the
// guest bytes it writes (for the output hash and the tests' comparisons).
struct Call {
    Function function;
    uint32_t ecx;
    uint32_t args[7];
    uint32_t arg_count;
    uint32_t out;
    uint32_t out_bytes;
};

constexpr uint32_t kCallReturn = 0x00401D40;

inline void call_as_game(const Call& c, uint32_t return_va = kCallReturn, RecompFn body = nullptr) {
    tg::call_with(c.args, c.arg_count, c.ecx, kFunctionVas[c.function], return_va, body);
}

inline uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
inline float float_of(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}
inline void put_f(uint32_t va, float v) { tg::st32(va, bits_of(v)); }
inline float get_f(uint32_t va) { return float_of(tg::ld32(va)); }
inline void put_d(uint32_t va, double v) { std::memcpy(M + va, &v, 8); }
inline void put_v(uint32_t va, float x, float y, float z) {
    put_f(va, x);
    put_f(va + 4, y);
    put_f(va + 8, z);
}

// ---- places in the fixture ----

constexpr uint32_t kMatrixA = kFixMath + 0x100, kMatrixB = kFixMath + 0x180, kMatrixOut = kFixMath + 0x200;
constexpr uint32_t kPoint = kFixMath + 0x300, kPoint2 = kFixMath + 0x310;
constexpr uint32_t kAngles = kFixMath + 0x400, kTranslation = kFixMath + 0x410;
constexpr uint32_t kVectorOut = kFixMath + 0x500;
constexpr uint32_t kGearOut = kFixMath + 0x800;
constexpr uint32_t kDistanceOut = kFixMath + 0x900;
constexpr uint32_t kPlane = kFixMath + 0xB00;
constexpr uint32_t kTypesOut = kFixMath + 0xC00;
constexpr uint32_t kTrack8 = kFixTracks, kTrack500 = kFixTracks + 0x40, kTrackEmpty = kFixTracks + 0x80;
constexpr uint32_t kTrackNegative = kFixTracks + 0xC0;
constexpr double kScale = 2607.594587618272;
constexpr double kPi = 3.14159265358979323846;
constexpr float kTop = 20.0f;  // kinds 0 (five gears) and 1 (six gears)

inline uint32_t node_at(uint32_t i) { return kFixNodes + node::kBytes * i; }

// ---- fixture writers ----

// T[i] = f(sin(2 pi i / 16384)); with `exact_quarter` T[12288] = 1 in place of -1.
inline void write_sine_table(bool exact_quarter = false) {
    for (uint32_t i = 0; i < kSineEntries; ++i) {
        put_f(kSineTable + 4 * i, static_cast<float>(std::sin(2 * kPi * i / kSineEntries)));
    }
    if (exact_quarter) put_f(kSineTable + 4 * 12288, 1.0f);
}

inline void write_constants() {
    put_d(kSceneScale, kScale);
    put_d(kEulerScale, kScale);
    put_f(kSideThreshold, 0.0f);
    put_f(kDropHeight, -100.0f);
    put_f(kLengthTest, 0.0f);
    put_d(kAngleSquare, 1.0);
    put_d(kAngleLimit, 1e-3);
    put_f(kAnglePlus, static_cast<float>(kPi / 2));
    put_f(kAngleMinus, static_cast<float>(-kPi / 2));
    put_f(kAxisTolerance, 1e-3f);
    put_f(kParallel, 0.0f);
}

inline void set_kind(uint32_t kind, float top, uint32_t word) {
    put_f(kKindTopSpeed + kKindBytes * kind, top);
    tg::st32(kKindWord + kKindBytes * kind, word);
}
inline void write_kinds() {
    set_kind(0, kTop, 1);  // five gears
    set_kind(1, kTop, 0);  // six gears
    set_kind(2, 55.5f, 7);
    set_kind(3, 37.25f, 0);
}

inline void set_plane(uint32_t va, float nx, float ny, float nz, float d) {
    put_f(va, nx);
    put_f(va + 4, ny);
    put_f(va + 8, nz);
    put_f(va + 12, d);
}
inline uint32_t sector_va(uint32_t base, uint32_t i) { return base + sector::kBytes * i; }

// Eight sectors along x: sector i from x = 10(i + 1) to 10(i + 2) (dividing plane
// x = 10(i + 1)), surfaces y = i + 2 where z >= 0 and y = i + 0.5 where z < 0.
inline void write_ring8() {
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t s = sector_va(kFixRing8, i);
        std::memset(M + s, 0, sector::kBytes);
        put_v(s, 10.0f * (i + 1) + 5, 0, 0);
        set_plane(s + sector::kDividing, 1, 0, 0, -10.0f * (i + 1));
        set_plane(s + sector::kSurfaceAbove, 0, 1, 0, -(i + 2.0f));
        set_plane(s + sector::kSurfaceBelow, 0, 1, 0, -(i + 0.5f));
        set_plane(s + sector::kSelector, 0, 0, 1, 0);
        tg::st32(s + sector::kTypeBits, (1u << (i % 7)) | (i == 5 ? 0x7Fu : 0u));
    }
}

constexpr uint32_t kRing500 = 500;
constexpr float kRingRadius = 1000.0f;

// 500 sectors round a circle of radius 1000: sector i from angle 2 pi i / 500, its
// dividing plane the radial plane there (slightly tilted in y), a selector between the
// inner and outer half, and tilted surfaces.
inline void write_ring500() {
    for (uint32_t i = 0; i < kRing500; ++i) {
        const uint32_t s = sector_va(kFixRing500, i);
        std::memset(M + s, 0, sector::kBytes);
        const double start = 2 * kPi * i / kRing500, middle = 2 * kPi * (i + 0.5) / kRing500;
        put_v(s, static_cast<float>(kRingRadius * std::cos(middle)), static_cast<float>(i % 9) * 0.25f,
              static_cast<float>(kRingRadius * std::sin(middle)));
        set_plane(s + sector::kDividing, static_cast<float>(-std::sin(start)), 0.001f * (static_cast<float>(i % 5) - 2),
                  static_cast<float>(std::cos(start)), 0);
        set_plane(s + sector::kSurfaceAbove, 0.01f, 1, -0.02f, -static_cast<float>(i % 7));
        set_plane(s + sector::kSurfaceBelow, -0.015f, 1, 0.005f, -0.5f - static_cast<float>(i % 3));
        set_plane(s + sector::kSelector, static_cast<float>(std::cos(middle)), 0, static_cast<float>(std::sin(middle)),
                  -kRingRadius);
        tg::st32(s + sector::kTypeBits, (i * 37 + 11) % 128 * (i % 11 != 0));
    }
}

inline void set_track(uint32_t va, uint32_t base, int32_t count, int32_t current) {
    std::memset(M + va, 0, 0x40);
    tg::st32(va + track_object::kBase, base);
    tg::st32(va + track_object::kCount, static_cast<uint32_t>(count));
    tg::st32(va + track_object::kCurrent, static_cast<uint32_t>(current));
}

// A point in sector i of the 500 ring, `across` from the centre line (in units of the
// half width), at height y.
inline void ring_point(uint32_t va, double sector_position, double radius, float y) {
    const double a = 2 * kPi * sector_position / kRing500;
    put_v(va, static_cast<float>(radius * std::cos(a)), y, static_cast<float>(radius * std::sin(a)));
}

inline void set_drive(uint32_t kind, float speed) {
    std::memset(M + kFixDrive, 0, drive_part::kBytes);
    tg::st32(kFixDrive + drive_part::kKind, kind);
    put_f(kFixDrive + drive_part::kSpeed, speed);
}

// A node with its links, angles and pivot; its matrix is filled with a stale pattern.
inline void set_node(uint32_t va, uint32_t child, uint32_t parent, uint32_t sibling, const float angles[3],
                     const float pivot[3]) {
    tg::st32(va + node::kFirstChild, child);
    tg::st32(va + node::kParent, parent);
    tg::st32(va + node::kNextSibling, sibling);
    for (uint32_t i = 0; i < 3; ++i) {
        put_f(va + node::kAngles + 4 * i, angles[i]);
        put_f(va + node::kPivot + 4 * i, pivot[i]);
    }
    for (uint32_t i = 0; i < 12; ++i) tg::st32(va + node::kMatrix + 4 * i, 0x7FA5A5A5u);
}

inline void write_fixture(Seeded& rng) {
    write_sine_table();
    write_constants();
    write_kinds();
    write_ring8();
    write_ring500();
    set_track(kTrack8, kFixRing8, 8, 3);
    set_track(kTrack500, kFixRing500, kRing500, 250);
    set_track(kTrackEmpty, kFixRing8, 0, 0);
    set_track(kTrackNegative, kFixRing8, -3, 0);
    tg::st32(kRunningTrackBase, kFixRing500);
    tg::st32(kRunningTrackCount, kRing500);
    tg::st32(kStepCounter, 1000);
    natives2d::fill_seeded(kFixMath, kFixMathBytes, rng);
    set_drive(0, 0);
}

// ---- calls ----

inline Call mat_apply_call(uint32_t out, uint32_t point, uint32_t matrix) {
    return {kMatApply, 0x0C0C0C0Cu, {out, point, matrix}, 3, out, 12};
}
inline Call rotation_call(uint32_t out, uint32_t angles) { return {kRotationMatrix, out, {angles}, 1, out, 48}; }
inline Call multiply_call(uint32_t out, uint32_t a, uint32_t b) {
    return {kMatrixMultiply, 0x0C0C0C0Cu, {out, a, b}, 3, out, 48};
}
inline Call look_call(uint32_t out, uint32_t eye, uint32_t target) { return {kLookFrame, out, {eye, target}, 2, out, 48}; }
inline Call angle_call(uint32_t matrix) { return {kAngle, matrix, {}, 0, 0, 0}; }
inline Call blend_call(uint32_t out, uint32_t a, uint32_t b, float t, uint32_t out_bytes) {
    return {kAngleBlend, out, {a, b, bits_of(t)}, 3, out, out_bytes};
}
inline Call gear_call(uint32_t gear_out) {
    return {kGearRatio, kFixDrive, {gear_out}, 1, gear_out != 0 ? gear_out : kGearOut, 4};
}
inline Call copy_call(Function f, uint32_t to, uint32_t from) { return {f, to, {from}, 1, to, 48}; }
inline Call identity_call(uint32_t matrix) { return {kIdentity, matrix, {}, 0, matrix, 48}; }
inline Call rot_translate_call(uint32_t out, uint32_t angles, uint32_t translation) {
    return {kRotTranslate, out, {angles, translation}, 2, out, 48};
}
inline Call node_call(uint32_t root, uint32_t nodes) {
    return {kNodeMatrices, root, {}, 0, kFixNodes, node::kBytes * nodes};
}
inline Call search_call(uint32_t track, int32_t start, uint32_t point, uint32_t distance_out) {
    return {kSectorSearch, track, {static_cast<uint32_t>(start), point, distance_out}, 3, kStepCounter, 4};
}
inline Call sector_point_call(uint32_t track, uint32_t out, int32_t sector, uint32_t point) {
    return {kSectorPoint, track, {out, static_cast<uint32_t>(sector), point}, 3, out, 12};
}
inline Call seg_plane_call(uint32_t plane, uint32_t out, const float a[3], const float b[3]) {
    return {kSegPlane, plane, {out, bits_of(a[0]), bits_of(a[1]), bits_of(a[2]), bits_of(b[0]), bits_of(b[1]), bits_of(b[2])},
            7, out, 12};
}
inline Call nearest_call(uint32_t track, uint32_t out, int32_t half) {
    return {kNearestTypes, track, {out, static_cast<uint32_t>(half)}, 2, out, 28};
}
inline Call window_call(int32_t x, int32_t base, int32_t ahead, int32_t behind) {
    return {kTrackWindow, 0x0C0C0C0Cu,
            {static_cast<uint32_t>(x), static_cast<uint32_t>(base), static_cast<uint32_t>(ahead), static_cast<uint32_t>(behind)},
            4, 0, 0};
}

// ---- f32 patterns ----

// The one NaN the seeded cases use: the NaN invalid operations produce. Which of two
// different NaNs an operation passes on depends on operand order, which compilers treat
// as free, so NaNs of other patterns would give host-dependent bits on either side.
constexpr uint32_t kDefaultNan = 0xFFC00000u;

// A float of about the given magnitude, or one of the special patterns the maths meets:
// +-0, denormals, huge values, infinities and NaN (`specials` off: finite only).
inline float pattern(Seeded& rng, float magnitude, bool specials = true) {
    const uint32_t sign = rng.one_in(2) ? 0x80000000u : 0;
    switch (rng.below(specials ? 24 : 18)) {
    case 0: return float_of(sign);
    case 1: return float_of(sign | (rng.next() & 0x007FFFFFu));  // denormal
    case 2: return float_of(sign | (0x70000000u + rng.next() % 0x0F800000u));  // up to 1e38
    case 3: return static_cast<float>(rng.between(-8, 8));
    case 18: return float_of(sign | 0x7F800000u);
    case 19: return float_of(kDefaultNan);
    default: {
        const double unit = static_cast<double>(rng.next()) / 4294967296.0 * 2 - 1;
        return static_cast<float>(unit * magnitude);
    }
    }
}

// A blend input: +-0, denormals, small whole numbers, or a value within 20 (never so
// large that the game's wrap loops run long).
inline float blend_value(Seeded& rng) {
    switch (rng.below(12)) {
    case 0: return rng.one_in(2) ? 0.0f : -0.0f;
    case 1: return float_of((rng.one_in(2) ? 0x80000000u : 0) | (rng.next() & 0x007FFFFFu));
    case 2: return static_cast<float>(rng.between(-8, 8));
    default: return static_cast<float>((static_cast<double>(rng.next()) / 4294967296.0 * 2 - 1) * 20);
    }
}

// An angle: mostly a few turns, sometimes up to 1e30, sometimes exactly at a table step.
inline float angle_pattern(Seeded& rng, bool specials = true) {
    switch (rng.below(10)) {
    case 0: return float_of((rng.one_in(2) ? 0x80000000u : 0) | (0x40000000u + (rng.next() % 0x31000000u)));
    case 1: return static_cast<float>(static_cast<double>(rng.between(-40000, 40000)) / kScale);
    case 2: return specials ? pattern(rng, 4) : 0.0f;
    default: return static_cast<float>((static_cast<double>(rng.next()) / 4294967296.0 * 2 - 1) * 20);
    }
}

inline void fill_matrix(uint32_t va, Seeded& rng, float magnitude, bool specials) {
    for (uint32_t i = 0; i < 12; ++i) put_f(va + 4 * i, rng.one_in(6) ? pattern(rng, magnitude, specials)
                                                                        : pattern(rng, magnitude, false));
}

// A node tree of `count` nodes from node 0: every node after the first hangs below an
// earlier one (first or last of its children) or follows the root as a top-level
// sibling; a child's parent field names its parent, so its matrix depends on the
// parent's. Angles and pivots are seeded.
inline void write_tree(uint32_t count, Seeded& rng) {
    for (uint32_t i = 0; i < count; ++i) {
        const float angles[3] = {angle_pattern(rng, false), angle_pattern(rng, false), angle_pattern(rng, false)};
        const float pivot[3] = {pattern(rng, 50, false), pattern(rng, 50, false), pattern(rng, 50, false)};
        set_node(node_at(i), 0, 0, 0, angles, pivot);
        if (i == 0) continue;
        if (rng.one_in(8)) {  // a sibling of the root
            uint32_t last = node_at(0);
            while (tg::ld32(last + node::kNextSibling) != 0) last = tg::ld32(last + node::kNextSibling);
            tg::st32(last + node::kNextSibling, node_at(i));
            continue;
        }
        const uint32_t parent = node_at(rng.below(i));
        tg::st32(node_at(i) + node::kParent, parent);
        const uint32_t first = tg::ld32(parent + node::kFirstChild);
        if (first == 0 || rng.one_in(2)) {
            tg::st32(node_at(i) + node::kNextSibling, first);
            tg::st32(parent + node::kFirstChild, node_at(i));
        } else {
            uint32_t last = first;
            while (tg::ld32(last + node::kNextSibling) != 0) last = tg::ld32(last + node::kNextSibling);
            tg::st32(last + node::kNextSibling, node_at(i));
        }
    }
}

// The walk sector of a point of the 8 ring: x in [10, 80), walks always end.
inline float ring8_x(Seeded& rng) {
    switch (rng.below(4)) {
    case 0: return 10.0f * static_cast<float>(rng.between(1, 7));  // on a dividing plane
    case 1: return std::nextafter(10.0f * static_cast<float>(rng.between(2, 7)), 0.0f);
    default: return 10.0f + static_cast<float>(rng.below(70000)) / 1000.0f;
    }
}

// Writes what one seeded case of `f` varies and answers its call.
inline Call seeded_call(Function f, Seeded& rng) {
    switch (f) {
    case kMatApply: {
        fill_matrix(kMatrixA, rng, 10, true);
        put_v(kPoint, pattern(rng, 100), pattern(rng, 100), pattern(rng, 100));
        const uint32_t out = rng.one_in(8) ? kPoint : rng.one_in(8) ? kMatrixA + 4 * rng.below(10) : kVectorOut;
        return mat_apply_call(out, kPoint, kMatrixA);
    }
    case kRotationMatrix: {
        put_v(kAngles, angle_pattern(rng), angle_pattern(rng), angle_pattern(rng));
        return rotation_call(rng.one_in(8) ? kAngles : kMatrixOut, kAngles);
    }
    case kMatrixMultiply: {
        fill_matrix(kMatrixA, rng, 2, true);
        fill_matrix(kMatrixB, rng, 2, true);
        const uint32_t out = rng.one_in(6) ? kMatrixA : rng.one_in(6) ? kMatrixB : kMatrixOut;
        return multiply_call(out, kMatrixA, kMatrixB);
    }
    case kLookFrame: {
        put_f(kLengthTest, rng.one_in(10) ? pattern(rng, 2) : rng.one_in(5) ? 1.0f : 0.0f);
        put_v(kPoint, pattern(rng, 100), pattern(rng, 100), pattern(rng, 100));
        if (rng.one_in(8)) std::memcpy(M + kPoint2, M + kPoint, 12);
        else put_v(kPoint2, pattern(rng, 100), pattern(rng, 100), pattern(rng, 100));
        return look_call(rng.one_in(8) ? kPoint : kMatrixOut, kPoint, kPoint2);
    }
    case kAngle: {
        fill_matrix(kMatrixA, rng, rng.one_in(4) ? 1e-3f : 50, true);
        put_d(kAngleLimit, rng.one_in(10) ? 0.0 : 1e-3);
        R.eax = rng.next();
        return angle_call(kMatrixA);
    }
    case kAngleBlend: {
        const uint32_t na = rng.below(40), nb = rng.one_in(4) ? rng.below(40) : na;
        tg::st32(kFixBlendA, na);
        tg::st32(kFixBlendB, nb);
        for (uint32_t i = 0; i < 3 * 40; ++i) {
            put_f(kFixBlendA + 4 + 4 * i, rng.one_in(20) ? 6.2f : blend_value(rng));
            put_f(kFixBlendB + 4 + 4 * i, rng.one_in(20) ? 0.1f : blend_value(rng));
        }
        float t;
        switch (rng.below(8)) {
        case 0: t = pattern(rng, 2); break;  // +-0, denormals, infinities, NaNs: the copies
        case 1: t = rng.one_in(2) ? 1.0f : -1.0f; break;
        default: t = static_cast<float>(rng.below(1u << 24)) / 16777216.0f;
        }
        const uint32_t out = rng.one_in(8) ? kFixBlendA : rng.one_in(8) ? kFixBlendB
                             : rng.one_in(10) ? kFixBlendA + 12 : kFixBlendOut;
        return blend_call(out, kFixBlendA, kFixBlendB, t, 4 + 12 * 40);
    }
    case kGearRatio: {
        const uint32_t kind = rng.below(4);
        const float top = get_f(kKindTopSpeed + kKindBytes * kind);
        static const double kAt[] = {0.15, 0.3, 0.45, 0.75, 0.18, 0.33, 0.48, 0.62, 0.74, 1.0};
        float v;
        switch (rng.below(4)) {
        case 0: v = static_cast<float>(kAt[rng.below(10)] * top); break;
        case 1: v = std::nextafter(static_cast<float>(kAt[rng.below(10)] * top), rng.one_in(2) ? 0.0f : 1e9f); break;
        case 2: v = pattern(rng, 2 * top); break;
        default: v = static_cast<float>(rng.below(1000)) / 1000.0f * 1.2f * top;
        }
        set_drive(kind, v);
        return gear_call(rng.one_in(5) ? 0 : kGearOut);
    }
    case kMatrixCopy:
    case kMatrixCopy2: {
        natives2d::fill_seeded(kMatrixA, 48, rng);
        const uint32_t to = rng.one_in(8) ? kMatrixA : rng.one_in(8) ? kMatrixA + 4 * rng.between(1, 11) : kMatrixOut;
        return copy_call(f, to, kMatrixA);
    }
    case kIdentity: return identity_call(kMatrixOut + 4 * rng.below(4));
    case kRotTranslate: {
        put_d(kSceneScale, rng.one_in(5) ? 1000.0 + rng.below(4000) : kScale);
        put_v(kAngles, angle_pattern(rng), angle_pattern(rng), angle_pattern(rng));
        natives2d::fill_seeded(kTranslation, 12, rng);
        const uint32_t out = rng.one_in(8) ? kTranslation - 4 * rng.below(12) : kMatrixOut;
        return rot_translate_call(out, kAngles, kTranslation);
    }
    case kNodeMatrices: {
        const uint32_t count = 1 + rng.below(12);
        write_tree(count, rng);
        return node_call(node_at(0), count);
    }
    case kSectorSearch: {
        const uint32_t out = rng.one_in(4) ? 0 : rng.one_in(20) ? kStepCounter : kDistanceOut;
        if (rng.one_in(4)) {
            put_v(kPoint, ring8_x(rng), pattern(rng, 5, false), pattern(rng, 5, false));
            return search_call(kTrack8, rng.one_in(8) ? 8 : static_cast<int32_t>(rng.below(8)), kPoint, out);
        }
        const double at = static_cast<double>(rng.below(500 * 64)) / 64.0 + (rng.one_in(8) ? 0.0 : 0.01);
        ring_point(kPoint, at, kRingRadius + rng.between(-20, 20), static_cast<float>(rng.between(-10, 10)));
        const int32_t start = rng.one_in(10) ? 500 + static_cast<int32_t>(rng.below(3))
                                             : (static_cast<int32_t>(at) + rng.between(-40, 40) + 500) % 500;
        return search_call(rng.one_in(30) ? kTrackEmpty : kTrack500, start, kPoint, out);
    }
    case kSectorPoint: {
        put_f(kDropHeight, rng.one_in(10) ? pattern(rng, 100) : -100.0f);
        const uint32_t track = rng.one_in(20) ? kTrackEmpty : rng.one_in(3) ? kTrack8 : kTrack500;
        const int32_t n = track == kTrack8 ? 8 : 500;
        const int32_t sec = static_cast<int32_t>(rng.below(static_cast<uint32_t>(n)));
        if (track == kTrack8) put_v(kPoint, ring8_x(rng), pattern(rng, 10), rng.one_in(4) ? 0.0f : pattern(rng, 10));
        else ring_point(kPoint, sec + 0.5, kRingRadius + (rng.one_in(4) ? 0 : rng.between(-20, 20)), pattern(rng, 10));
        return sector_point_call(track, rng.one_in(8) ? kPoint : kVectorOut, sec, kPoint);
    }
    case kSegPlane: {
        set_plane(kPlane, pattern(rng, 1), pattern(rng, 1), pattern(rng, 1), pattern(rng, 50));
        float a[3], b[3];
        for (uint32_t i = 0; i < 3; ++i) {
            a[i] = pattern(rng, 50);
            b[i] = rng.one_in(3) ? a[i] : rng.one_in(4) ? a[i] + 5e-4f : pattern(rng, 50);
        }
        return seg_plane_call(kPlane, kVectorOut, a, b);
    }
    case kNearestTypes: {
        const bool small = rng.one_in(3);
        const uint32_t track = small ? kTrack8 : kTrack500;
        const int32_t n = small ? 8 : 500;
        tg::st32(track + track_object::kCurrent, rng.below(static_cast<uint32_t>(n)));
        natives2d::fill_seeded(kTypesOut, 28, rng);
        return nearest_call(track, kTypesOut, rng.one_in(10) ? rng.between(-3, 0) : rng.between(1, small ? 4 : 30));
    }
    case kTrackWindow:
    default: {
        const int32_t n = rng.one_in(20) ? 0 : rng.between(1, 600);
        tg::st32(kRunningTrackCount, static_cast<uint32_t>(n));
        return window_call(rng.between(-20, 620), rng.between(-50, 650), rng.between(-30, 200), rng.between(-30, 200));
    }
    }
}

// ---- the edge cases ----

template <typename Visit>
void edge_cases(Visit&& visit) {
    // Rotation matrix: angles 0 read T[0] and T[12288]; a*K = -1.5 reads T[16383] and
    // T[12287]; a NaN third angle; an angle of 1e30 is step 0.
    write_sine_table(true);
    put_v(kAngles, 0, 0, 0);
    visit(rotation_call(kMatrixOut, kAngles));
    visit(rot_translate_call(kMatrixOut, kAngles, kTranslation));
    write_sine_table();
    const float minus_one_step = static_cast<float>(-1.5 / kScale);
    put_v(kAngles, minus_one_step, minus_one_step, minus_one_step);
    visit(rotation_call(kMatrixOut, kAngles));
    put_v(kAngles, 0.5f, 1.0f, float_of(kDefaultNan));
    visit(rotation_call(kMatrixOut, kAngles));
    put_v(kAngles, 1e30f, -1e30f, 1e30f);
    visit(rotation_call(kMatrixOut, kAngles));
    visit(rot_translate_call(kMatrixOut, kAngles, kTranslation));
    // Mat apply into the point itself; matrix multiply into A and into B.
    for (uint32_t i = 0; i < 12; ++i) put_f(kMatrixA + 4 * i, static_cast<float>(i) * 0.5f - 2);
    put_v(kPoint, 1e8f, 1, -1e8f);
    visit(mat_apply_call(kPoint, kPoint, kMatrixA));
    for (uint32_t i = 0; i < 12; ++i) put_f(kMatrixB + 4 * i, 1.0f / static_cast<float>(i + 1));
    visit(multiply_call(kMatrixA, kMatrixA, kMatrixB));
    visit(multiply_call(kMatrixB, kMatrixA, kMatrixB));
    // Look frame with the eye at the target and Z0 = 0.
    put_v(kPoint, 3, 4, 5);
    visit(look_call(kMatrixOut, kPoint, kPoint));
    // Angle of a matrix too short for the limit, on either side of +0.
    for (uint32_t i = 0; i < 12; ++i) put_f(kMatrixA + 4 * i, 0);
    visit(angle_call(kMatrixA));
    put_f(kMatrixA + 24, -0.0f);
    visit(angle_call(kMatrixA));
    // Angle blend across the wrap, t = 0 with B shorter.
    tg::st32(kFixBlendA, 1);
    tg::st32(kFixBlendB, 1);
    put_v(kFixBlendA + 4, 6.2f, 6.2f, 6.2f);
    put_v(kFixBlendB + 4, 0.1f, 0.1f, 0.1f);
    visit(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.5f, 16));
    tg::st32(kFixBlendA, 3);
    visit(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.0f, 40));
    // Gear ratio at 0.15 * top on five gears, above top, and without a gear word.
    set_drive(0, 3.0f);
    visit(gear_call(kGearOut));
    set_drive(0, 25.0f);
    visit(gear_call(kGearOut));
    set_drive(1, 14.8f);
    visit(gear_call(0));
    // Matrix copy onto itself.
    visit(copy_call(kMatrixCopy, kMatrixA, kMatrixA));
    visit(copy_call(kMatrixCopy2, kMatrixA, kMatrixA));
    visit(identity_call(kMatrixOut));
    // A root with pivot 0, then a root, two children and a grandchild.
    const float zero[3] = {0, 0, 0}, pivot[3] = {1, -2, 3};
    set_node(node_at(0), 0, 0, 0, zero, zero);
    visit(node_call(node_at(0), 1));
    set_node(node_at(0), node_at(1), 0, 0, zero, pivot);
    set_node(node_at(1), node_at(2), node_at(0), node_at(3), zero, pivot);
    set_node(node_at(2), 0, node_at(1), 0, zero, pivot);
    set_node(node_at(3), 0, node_at(0), 0, zero, pivot);
    visit(node_call(node_at(0), 4));
    // Sector search: start N is sector 0; forwards, backwards, exactly on a plane.
    put_v(kPoint, 25, 0, 0);
    visit(search_call(kTrack8, 0, kPoint, kDistanceOut));
    visit(search_call(kTrack8, 5, kPoint, 0));
    visit(search_call(kTrack8, 8, kPoint, kDistanceOut));
    put_v(kPoint, 40, 0, 0);
    visit(search_call(kTrack8, 2, kPoint, 0));
    visit(search_call(kTrackEmpty, 2, kPoint, kDistanceOut));
    // Sector point on an empty track, on and beside the selector.
    put_v(kPoint, 35, 7, 0);
    visit(sector_point_call(kTrackEmpty, kVectorOut, 1, kPoint));
    visit(sector_point_call(kTrack8, kVectorOut, 2, kPoint));
    put_v(kPoint, 35, 7, -0.25f);
    visit(sector_point_call(kTrack8, kVectorOut, 2, kPoint));
    // Segment/plane: A = B; denominators below and above E2.
    const float a[3] = {1, 2, 3}, down[3] = {1, -8, 3}, up[3] = {1, 12, 3};
    set_plane(kPlane, 0, 1, 0, -1);
    visit(seg_plane_call(kPlane, kVectorOut, a, a));
    visit(seg_plane_call(kPlane, kVectorOut, a, down));
    visit(seg_plane_call(kPlane, kVectorOut, a, up));
    // Nearest types with h = 0; the track window example.
    visit(nearest_call(kTrack8, kTypesOut, 0));
    visit(nearest_call(kTrack8, kTypesOut, 2));
    tg::st32(kRunningTrackCount, 10);
    for (int32_t x : {9, 6, 4}) visit(window_call(x, 2, 3, 4));
    tg::st32(kRunningTrackCount, 0);
    visit(window_call(1, 2, 3, 4));
    tg::st32(kRunningTrackCount, kRing500);
}

constexpr uint32_t kSeededCasesPerFunction = 10000;

// The scenario's calls in order: the fixture, the edge cases, then `per_function`
// seeded cases of each function. `visit` gets every call after its fixture is written.
template <typename Visit>
void scenario_calls(uint32_t seed, uint32_t per_function, Visit&& visit) {
    Seeded rng(seed);
    natives_math::write_fixture(rng);
    edge_cases(visit);
    for (uint32_t f = 0; f < kFunctionCount; ++f) {
        natives_math::write_fixture(rng);
        for (uint32_t i = 0; i < per_function; ++i) visit(seeded_call(static_cast<Function>(f), rng));
    }
}

// ---- what a call leaves ----

// Folds what the game's code defines after a call of `c` into h: the registers, the
// x87 state, the bytes it writes, the step counter and the slot below its return address.
inline uint32_t fold_outputs(uint32_t h, const Call& c, uint32_t call_esp) {
    using natives2d::fold;
    h = fold(fold(fold(fold(h, R.eax), R.ecx), R.edx), R.esp - call_esp);
    h = fold(fold(h, F.sw), F.top);
    for (const double& st : F.st) {
        uint64_t b;
        std::memcpy(&b, &st, 8);
        h = fold(fold(h, static_cast<uint32_t>(b)), static_cast<uint32_t>(b >> 32));
    }
    for (uint32_t i = 0; i + 4 <= c.out_bytes; i += 4) h = fold(h, tg::ld32(c.out + i));
    h = fold(h, tg::ld32(kStepCounter));
    return fold(h, tg::ld32(call_esp - 8 - 4 * c.arg_count));
}

}  // namespace natives_math
