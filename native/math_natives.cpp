// The simulation's small maths routines: mat apply, rotation matrix, matrix multiply,
// look frame, angle, angle blend and gear ratio, each called many thousand times a
// frame. Every value is computed in the game's order and rounded where the game stores.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/math_workers.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"

namespace native {

// Does the work of seven small maths routines of the game in workers that take their arguments
// from guest registers and the guest stack and leave results, scratch registers and esp there. The
// native_hot_ hooks at the end hand each worker to math_hook with a MathCheck and the regions the
// worker writes. run_math_check compares a worker with the translated body and tells a CountLine
// whether anything differed. Angle blend first reads its call into a BlendCall, so that it can
// decline while guest state is still untouched.
void CountLine::add(bool mismatched) {
    ++checks_;
    mismatched_ += mismatched;
    const bool logged = checks_ == 1 || checks_ % 20000 == 0 || (early_ && (checks_ == 100 || checks_ == 1000));
    if (!logged) return;
    // The first form prints the total of the whole run, all natives together. The second prints
    // how many of this routine's own checks had a mismatch; a check with three differing values
    // adds one there.
    if (form_ == kSoFar) {
        rt::log("native: %s checked %u times (mismatches so far: %llu)\n", label_, checks_,
                static_cast<unsigned long long>(mismatches));
    } else {
        rt::log("native: %s checked %u times, %u with a mismatch\n", label_, checks_, mismatched_);
    }
}

bool run_math_check(const MathCheck& hook, Work worker, Regions regions) {
    const uint64_t before = mismatches;
    const bool checked = hook.scratch_compared ? check(hook.label, worker, hook.translated, regions, hook.fpu_registers)
                                               : check_abi(hook.label, worker, hook.translated, regions, hook.fpu_registers);
    // A run over the byte limit compared nothing and does not count. Growth of the shared total by
    // any amount marks the check as mismatched once.
    if (checked && hook.count) hook.count->add(mismatches != before);
    return checked;
}

namespace {

// The game's constants.
constexpr uint32_t kEulerScale = 0x4D0300;   // f64 table scale of euler
constexpr uint32_t kLengthTest = 0x4D0E54;   // f32 Z0 of the look frame
constexpr uint32_t kAngleSquare = 0x4D1E48;  // f64 K1
constexpr uint32_t kAngleLimit = 0x4D1E50;   // f64 K2
constexpr uint32_t kAnglePlus = 0x4D1E5C;    // f32 A+
constexpr uint32_t kAngleMinus = 0x4D1E60;   // f32 A-
// Bike kind parameters, 292 bytes a kind.
constexpr uint32_t kKindTopSpeed = 0x5092C0;  // f32
constexpr uint32_t kKindWord = 0x509398;      // 0: six gears
constexpr uint32_t kKindBytes = 292;
// Drive part fields.
constexpr uint32_t kDriveKind = 84, kDriveSpeed = 200;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

CountLine n_410010{"mat apply 0x410010", CountLine::kSoFar};
CountLine n_40fd40{"rotation matrix 0x40fd40", CountLine::kSoFar};
CountLine n_46bdc0{"look frame 0x46bdc0", CountLine::kSoFar};
CountLine n_angle{"angle 0x490220", CountLine::kWithAMismatch};
CountLine n_matmul{"matrix multiply 0x403a80", CountLine::kWithAMismatch};

void push_fpu(double value) {
    // The x87 stack grows downwards and wraps at eight: a push at top 0 goes to slot 7.
    F.top = (F.top - 1) & 7;
    F.st[F.top] = value;
}

// ---- mat apply ----

void mat_apply() {
    const uint32_t s = R.esp;
    const uint32_t out = load32(s + 4), point = load32(s + 8), matrix = load32(s + 12);
    const Vec3 p = ldv(point);
    double m[12];
    ldfs(matrix, m, 12);
    // A row vector times the 3x3 part, plus the translation in m[9] to m[11]. The grouping differs
    // per component and has to stay: floating-point addition is not associative, so another order
    // can change the last bit.
    const double x = f(((m[3] * p.y + m[6] * p.z) + m[0] * p.x) + m[9]);
    const double y = f(((m[1] * p.x + m[4] * p.y) + m[7] * p.z) + m[10]);
    const double z = f(((m[5] * p.y + m[8] * p.z) + m[2] * p.x) + m[11]);
    stv(out, {x, y, z});
    // The hook compares eax, ecx and edx too, so the worker sets them. esp moves up 16 bytes: the
    // return address and three arguments.
    R.eax = out;
    R.ecx = f32_bits(x);
    R.edx = f32_bits(z);
    R.esp = s + 16;
}

// ---- rotation matrix ----

void write_rotation(uint32_t out, const double m[9]) {
    const double all[12] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], 0, 0, 0};
    stfs(out, all, 12);
}

void rotation_matrix() {
    const uint32_t s = R.esp;
    const uint32_t out = R.ecx, angles = load32(s + 4);
    // Read before the matrix is written, because ecx and edx below depend on it and out could
    // overlap the angles.
    const double third = ldf(angles + 8);
    double m[9];
    rotation(angles, kTableScale, m);
    write_rotation(out, m);
    R.eax = out;
    // The mask wraps a byte offset within 64 KB of 4-byte entries, and 0xC000 is three quarters of
    // the way round. Step 0 reads offset 0xC000, step 0x1000 reads offset 0.
    R.ecx = load32(kSineTable + ((4 * table_step(third, kTableScale) + 0xC000) & 0xFFFF));
    R.edx = static_cast<uint32_t>(static_cast<uint64_t>(truncate64(third * kTableScale)) >> 32);
    R.esp = s + 8;
}

// ---- matrix multiply ----

void matrix_multiply() {
    const uint32_t s = R.esp;
    const uint32_t out = load32(s + 4), a_va = load32(s + 8), b_va = load32(s + 12);
    double A[12], B[12];
    ldfs(a_va, A, 12);
    ldfs(b_va, B, 12);
    // The first nine sums multiply the 3x3 parts; the last three carry A's translation through B
    // and add B's own. Both inputs are already in local arrays, so out may be either of them.
    const double o[12] = {
        (A[0] * B[0] + A[1] * B[3]) + A[2] * B[6],
        (A[0] * B[1] + A[2] * B[7]) + A[1] * B[4],
        (A[0] * B[2] + A[1] * B[5]) + A[2] * B[8],
        (A[3] * B[0] + A[5] * B[6]) + A[4] * B[3],
        (A[3] * B[1] + A[5] * B[7]) + A[4] * B[4],
        (A[4] * B[5] + A[5] * B[8]) + A[3] * B[2],
        (A[6] * B[0] + A[7] * B[3]) + A[8] * B[6],
        (A[6] * B[1] + A[8] * B[7]) + A[7] * B[4],
        (A[6] * B[2] + A[7] * B[5]) + A[8] * B[8],
        B[9] + (A[10] * B[3] + (A[9] * B[0] + A[11] * B[6])),
        B[10] + (A[10] * B[4] + (A[9] * B[1] + A[11] * B[7])),
        B[11] + (A[11] * B[8] + (A[9] * B[2] + A[10] * B[5])),
    };
    stfs(out, o, 12);
    R.eax = out;
    R.ecx = f32_bits(o[11]);
    R.edx = f32_bits(o[10]);
    R.esp = s + 16;
}

// ---- look frame ----

void look_frame() {
    const uint32_t s = R.esp;
    const uint32_t out = R.ecx;
    const Vec3 P = ldv(load32(s + 4)), Q = ldv(load32(s + 8));
    const double z0 = ldf(kLengthTest);
    const bool tested = z0 == z0;
    double dx = f(Q.x - P.x), dy = f(Q.y - P.y), dz = f(Q.z - P.z);
    if (tested) {
        const double l2 = (dx * dx + dy * dy) + dz * dz;
        if (l2 == l2 && std::sqrt(l2) != z0) {
            const double w = 1 / f(std::sqrt(l2));
            dx = f(dx * w);
            dy = f(dy * w);
            dz = f(dz * w);
        }
    }
    // (dz, 0, -dx) has no y part and is at right angles to d: the dot product is dx*dz - dz*dx =
    // 0.
    double rx = dz, rz = -dx;
    if (tested) {
        const double r2 = dz * dz + dx * dx;
        if (r2 == r2 && std::sqrt(r2) != z0) {
            const double w = 1 / f(std::sqrt(r2));
            rx = f(dz * w);
            rz = f(-dx * w);
        }
    }
    // The cross product of d and the unscaled (dz, 0, -dx). For d = (0, 0, 1) it is (0, 1, 0) and
    // rx is 1, so the rows become the unit axes.
    double ux = f(-dx * dy), uy = f(dz * dz + dx * dx), uz = f(-dy * dz);
    const double u2 = ux * ux + (uz * uz + uy * uy);
    uint16_t flags = kUnordered;
    if (tested && u2 == u2) {
        const double l = std::sqrt(u2);
        // This last length comparison decides the flags left in the status word, and an equal
        // length (kC3) skips the division.
        flags = static_cast<uint16_t>((z0 > l ? kC0 : 0) | (l == z0 ? kC3 : 0));
        if (!(flags & kC3)) {
            const double w = 1 / f(l);
            ux = f(ux * w);
            uy = f(uy * w);
            uz = f(uz * w);
        }
    }
    F.sw = with_flags(F.sw, flags);
    const double m[12] = {rx, 0, rz, ux, uy, uz, dx, dy, dz, 0, 0, 0};
    stfs(out, m, 12);
    R.eax = out;
    R.ecx = f32_bits(dy);
    R.edx = f32_bits(dz);
    R.esp = s + 12;
}

// ---- angle ----

void angle() {
    uint16_t sw = F.sw;
    uint32_t eax = R.eax;
    const double result = angle_core(R.ecx, sw, eax);
    // The push has to follow angle_core, which puts the top from before it into eax.
    push_fpu(result);
    F.sw = sw;
    R.eax = eax;
    R.esp += 4;
}

// ---- angle blend ----

constexpr uint32_t kMaxWrapSteps = 1u << 20;

struct BlendCall {
    uint32_t esp, out, a, b, weight;
    int32_t n;  // min(A.n, B.n)
};

// Only reads guest state, so a hook that then declines leaves everything as it found it. The
// minimum is signed and can be negative, which blend_declines and the hook's region size take into
// account.
BlendCall blend_call() {
    const uint32_t s = R.esp;
    BlendCall c{s, R.ecx, load32(s + 4), load32(s + 8), load32(s + 12), 0};
    c.n = std::min(load_i32(c.a), load_i32(c.b));
    return c;
}

enum class BlendKind { kCopyA, kCopyB, kBlend };
BlendKind blend_kind(uint32_t weight) {
    // For positive weights, f32 bits compared as integers order like the numbers. 0.5 is
    // 0x3f000000 and blends; 1.0 is 0x3f800000 and copies B; anything with the sign bit set, -0.0
    // included, copies A.
    const int32_t w = static_cast<int32_t>(weight);
    if (w <= 0) return BlendKind::kCopyA;
    if (w >= 0x3F800000) return BlendKind::kCopyB;
    return BlendKind::kBlend;
}

// One component of the blend, v of A and u of B, weight t: t' and the flags its last
// comparison leaves. False when the wrap loops would take more than `limit` steps.
bool blend_component(double v, double u, double t, uint32_t limit, double* value, uint16_t* flags) {
    // Shifts u by a turn when it is more than half a turn from v, so the blend goes the short way
    // round. With v = 0.1, u = 6.2 and t = 0.5, u becomes -0.083 and r 0.0084 instead of 3.15.
    if (!(u <= v + kPi)) u = f(u - kTwoPi);
    if (u < v - kPi) u = f(u + kTwoPi);
    const double r = (u - v) * t + v;
    double tp = f(r);
    uint32_t steps = 0;
    // A NaN or infinite r would keep one of the two loops going until the limit, and a limit of
    // UINT32_MAX is never exceeded. Calls that pass it rely on blend_declines having ruled such
    // values out.
    if (!(r >= 0)) {
        double d = tp;
        do {
            d = d + kTwoPi;
            if (++steps > limit) return false;
        } while (!(d >= 0));
        tp = f(d);
    }
    if (tp != tp) {
        *flags = kUnordered;
        *value = tp;
        return true;
    }
    double g = tp;
    uint16_t bits = kC0;
    if (!(g < kTwoPi)) {
        do {
            g = g - kTwoPi;
            // The loop stops at exactly kTwoPi as well as below it, and bits keeps the comparison
            // that ended it.
            bits = compare_bits(g, kTwoPi);
            if (++steps > limit) return false;
        } while (!(bits & (kC0 | kC3)));
        tp = f(g);
    }
    *flags = bits;
    *value = tp;
    return true;
}

// Blend inputs below 2^17 in magnitude can take at most about 2^17 wrap steps, and what
// the blend writes lies in [0, 2pi]: no such call needs the pre-pass. The components
// start after the count, at a guest address that wraps like the game's.
bool plain_inputs(uint32_t array, int32_t n) {
    constexpr uint32_t kLarge = 0x48000000u;  // 2^17 as f32 bits
    const uint32_t first = array + 4;
    const uint64_t count = 3ull * static_cast<uint32_t>(n);
    if (below_top(first, 4 * count)) {
        const uint8_t* p = M + first;
        // With the sign cleared, f32 bits compare as magnitudes, and infinities and NaNs come out
        // large. The compare is strictly greater, hence kLarge - 1.
        const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF), below = _mm_set1_epi32(static_cast<int>(kLarge - 1));
        __m128i large = _mm_setzero_si128();
        uint64_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i)), magnitude);
            large = _mm_or_si128(large, _mm_cmpgt_epi32(v, below));
        }
        bool any = _mm_movemask_epi8(large) != 0;
        for (; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            any |= (v & 0x7FFFFFFFu) >= kLarge;
        }
        return !any;
    }
    for (uint64_t i = 0; i < count; ++i) {
        if ((load32(first + 4 * static_cast<uint32_t>(i)) & 0x7FFFFFFFu) >= kLarge) return false;
    }
    return true;
}

bool same_or_apart(uint32_t out, uint32_t array, uint64_t bytes) {
    if (out == array) return true;
    return below_top(out, bytes) && below_top(array, bytes) && disjoint(out, bytes, array, bytes);
}

// The game's wrap loops end for finite results only, and slowly for huge ones: a blend
// with a non-finite result or one needing over 2^20 wrap steps is left to the game's
// code, before anything is written. Where out overlaps A or B only in part, the values
// read could come from earlier writes, so such a call with large inputs declines too.
bool blend_declines(const BlendCall& c) {
    const BlendKind kind = blend_kind(c.weight);
    // A negative count would copy nearly 2^32 dwords.
    if (kind != BlendKind::kBlend) return c.n < 0 && c.out != (kind == BlendKind::kCopyA ? c.a : c.b);
    if (c.n < 1) return false;
    if (plain_inputs(c.a, c.n) && plain_inputs(c.b, c.n)) return false;
    const uint64_t bytes = 4 + 12ull * static_cast<uint64_t>(c.n);
    if (!same_or_apart(c.out, c.a, bytes) || !same_or_apart(c.out, c.b, bytes)) return true;
    const double t = from_bits(c.weight);
    // A dry run of the whole blend that stores nothing. It sees the values the real run will see,
    // because out is by now known to be the same block as A or B or apart from them.
    for (int32_t i = 0; i < c.n; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t at = 4 + 12 * static_cast<uint32_t>(i) + 4 * k;
            double value;
            uint16_t flags;
            if (!blend_component(ldf(c.a + at), ldf(c.b + at), t, kMaxWrapSteps, &value, &flags)) return true;
        }
    }
    return false;
}

// Copies 3n dwords forward one by one where the blocks overlap or reach the top, as the
// game's string move does.
void copy_dwords(uint32_t to, uint32_t from, uint32_t count) {
    const uint64_t bytes = 4ull * count;
    // The unsigned difference is below bytes when the target starts inside the source block. A
    // forward copy then repeats earlier dwords (to = from + 4 spreads the first one), which
    // memmove would not do.
    if (below_top(to, bytes) && below_top(from, bytes) && static_cast<uint32_t>(to - from) >= bytes) {
        std::memmove(M + to, M + from, bytes);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) store32(to + 4 * i, load32(from + 4 * i));
}

// Two components at a time in the lanes of an SSE2 register, each step a select: what
// blend_component gives whenever each wrap loop takes at most one step, as for angles
// within a turn or two. A pair needing more goes through blend_component. Only where
// out is A or B or apart from both, all below the top: then no component reads what an
// earlier one of the same pair writes.
inline __m128d select(__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
inline __m128d round_f32(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

// Blends components [0, count) but the last `keep`, which the caller does one by one.
uint32_t blend_pairs(const BlendCall& c, double t, uint32_t count) {
    const uint8_t* a = M + c.a + 4;
    const uint8_t* b = M + c.b + 4;
    uint8_t* o = M + c.out + 4;
    const __m128d pi = _mm_set1_pd(kPi), two_pi = _mm_set1_pd(kTwoPi), zero = _mm_setzero_pd();
    const __m128d weight = _mm_set1_pd(t);
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 4 * i))));
        __m128d u = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 4 * i))));
        u = select(_mm_cmpnle_pd(u, _mm_add_pd(v, pi)), round_f32(_mm_sub_pd(u, two_pi)), u);
        u = select(_mm_cmplt_pd(u, _mm_sub_pd(v, pi)), round_f32(_mm_add_pd(u, two_pi)), u);
        const __m128d r = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(u, v), weight), v);
        const __m128d up = _mm_cmpnge_pd(r, zero);
        const __m128d raised = _mm_add_pd(round_f32(r), two_pi);
        // Whether to lower is tested on the rounded value. r = -1e-9 is raised to 6.283185306,
        // which rounds to the f32 6.2831855, just above two_pi, and is lowered again to about
        // 1.7e-7.
        const __m128d once = select(up, round_f32(raised), round_f32(r));
        const __m128d down = _mm_cmpnlt_pd(once, two_pi);
        const __m128d lowered = _mm_sub_pd(once, two_pi);
        // A lane still below 0 after one turn up, or still above two_pi after one turn down, needs
        // another step. The pair is then redone in full from its inputs, which are not yet
        // overwritten.
        const __m128d more = _mm_or_pd(_mm_and_pd(up, _mm_cmpnge_pd(raised, zero)),
                                       _mm_and_pd(down, _mm_cmpnle_pd(lowered, two_pi)));
        if (_mm_movemask_pd(more) != 0) {
            for (uint32_t k = i; k < i + 2; ++k) {
                double value;
                uint16_t flags;
                float in_a, in_b;
                std::memcpy(&in_a, a + 4 * k, 4);
                std::memcpy(&in_b, b + 4 * k, 4);
                blend_component(in_a, in_b, t, UINT32_MAX, &value, &flags);
                const float out = static_cast<float>(value);
                std::memcpy(o + 4 * k, &out, 4);
            }
            continue;
        }
        const __m128d value = select(down, round_f32(lowered), once);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 4 * i), _mm_castps_si128(_mm_cvtpd_ps(value)));
    }
    return i;
}

bool pairs_apply(const BlendCall& c) {
    const uint64_t bytes = 4 + 12ull * static_cast<uint32_t>(c.n);
    return below_top(c.out, bytes) && below_top(c.a, bytes) && below_top(c.b, bytes) &&
           same_or_apart(c.out, c.a, bytes) && same_or_apart(c.out, c.b, bytes);
}

void angle_blend(const BlendCall& c) {
    store32(c.out, static_cast<uint32_t>(c.n));
    R.edx = c.b;
    R.esp = c.esp + 16;
    const BlendKind kind = blend_kind(c.weight);
    if (kind != BlendKind::kBlend) {
        const bool from_a = kind == BlendKind::kCopyA;
        const uint32_t source = from_a ? c.a : c.b;
        // Source and target are one block, so no triple moves. A negative count can get here, as
        // blend_declines lets it through, and must not reach copy_dwords.
        if (c.out == source) {
            R.eax = static_cast<uint32_t>(c.n);
            R.ecx = from_a ? load32(c.a) : c.weight;
            return;
        }
        const uint32_t count = 3 * static_cast<uint32_t>(c.n);
        copy_dwords(c.out + 4, source + 4, count);
        R.eax = count;
        R.ecx = 0;
        return;
    }
    R.ecx = 0;
    R.eax = static_cast<uint32_t>(c.n);
    if (c.n < 1) return;
    const double t = from_bits(c.weight);
    double last = 0;
    uint16_t flags = 0;
    if (pairs_apply(c)) {
        // out's count is not among the components: every triple is done. The last
        // component, whose flags and value stay, goes one by one.
        const uint32_t count = 3 * static_cast<uint32_t>(c.n);
        // count - 1 keeps the last component out of the pairs whether count is odd or even. n = 1:
        // the pairs cover 0 and 1, this loop does 2. n = 2: the pairs cover 0 to 3, this loop does
        // 4 and 5.
        for (uint32_t k = blend_pairs(c, t, count - 1); k < count; ++k) {
            const uint32_t at = 4 + 4 * k;
            blend_component(ldf(c.a + at), ldf(c.b + at), t, UINT32_MAX, &last, &flags);
            stf(c.out + at, last);
        }
        R.eax = f32_bits(last);
        R.ecx = static_cast<uint32_t>(c.n);
        R.edx = c.b + 4 + 12 * static_cast<uint32_t>(c.n);
        F.sw = with_flags(F.sw, flags);
        return;
    }
    int32_t i = 0;
    // Here the blocks overlap in part or pass the top, so components go strictly in order and a
    // read can see an earlier write. The bound is read back from out on each pass.
    for (; i < load_i32(c.out); ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t at = 4 + 12 * static_cast<uint32_t>(i) + 4 * k;
            blend_component(ldf(c.a + at), ldf(c.b + at), t, UINT32_MAX, &last, &flags);
            stf(c.out + at, last);
        }
    }
    R.eax = f32_bits(last);
    R.ecx = static_cast<uint32_t>(i);
    R.edx = c.b + 4 + 12 * static_cast<uint32_t>(i);
    F.sw = with_flags(F.sw, flags);
}

// ---- gear ratio ----

void gear_ratio() {
    // The double factors pick the gear, the float ratios scale top for it. Five gears, top 100, v
    // 40: 15 and 30 are reached, 45 is not, so g = 2, d = 50, q = 0.8 and gear 3 is reported.
    static constexpr float r5[4] = {0.2f, 0.35f, 0.5f, 0.8f};
    static constexpr float r6[5] = {0.23f, 0.38f, 0.53f, 0.67f, 0.79f};
    static constexpr double kFive[4] = {0.15, 0.3, 0.45, 0.75};
    static constexpr double kSix[5] = {0.18, 0.33, 0.48, 0.62, 0.74};
    const uint32_t s = R.esp, self = R.ecx, argument = load32(s + 4);
    const uint32_t kind = load32(self + kDriveKind);
    const double top = ldf(kKindTopSpeed + kKindBytes * kind);
    const bool six = load32(kKindWord + kKindBytes * kind) == 0;
    const double v = ldf(self + kDriveSpeed);
    const double* factors = six ? kSix : kFive;
    const float* ratios = six ? r6 : r5;
    // Whether v reaches factor * top, and the flags that comparison leaves.
    uint16_t flags = 0;
    auto reaches = [&](double factor) {
        const double threshold = factor * top;
        flags = threshold != threshold || v != v
                    ? kUnordered
                    : static_cast<uint16_t>((v > threshold ? kC0 : 0) | (v == threshold ? kC3 : 0));
        return (flags & (kC0 | kC3)) != 0;
    };
    uint32_t g = 0;
    while (g < 4 && reaches(factors[g])) ++g;
    // The highest gear divides by top itself. With six gears a fifth threshold decides between g =
    // 4, which divides by 0.79 of top, and g = 5.
    double d = top;
    if (g < 4) d = top * ratios[g];
    else if (six && !reaches(kSix[4])) d = top * ratios[4];
    else if (six) g = 5;
    const double q = v / d;
    const uint32_t h = f32_bits(q);
    double result = 1.0;
    // A ratio above 1 keeps result at 1.0. Negative values have the sign bit set and so pass the
    // signed test, as does the NaN that x86 gives for 0/0.
    if (static_cast<int32_t>(h) <= 0x3F800000) {
        if (q != q) {
            flags = kUnordered;
            result = f(q);
        } else {
            // 2^-150 is half the smallest f32, so a q above it rounds to a positive f32. A
            // negative q that does not round to zero leaves no flag and gives 0.0.
            flags = static_cast<uint16_t>((q > 0x1p-150 ? kC0 : 0) | (f(q) == 0 ? kC3 : 0));
            result = flags != 0 ? f(q) : 0.0;
        }
    }
    F.sw = with_flags(F.sw, flags);
    // Gears are reported from 1. With a null argument nothing is stored, and edx carries the
    // number either way.
    if (argument != 0) store32(argument, g + 1);
    push_fpu(result);
    R.eax = argument;
    R.ecx = h;
    R.edx = g + 1;
    R.esp = s + 8;
}

}  // namespace

// ---- workers ----

void rotation(uint32_t angles, double k, double m[9]) {
    // With the s values 0 and the c values 1 the rows come out as (0, 0, 1), (0, -1, 0), (1, 0,
    // 0), which is a quick check of the signs.
    const auto [s0, c0, s1, c1, s2, c2] = sines_of(angles, k);
    m[0] = f(s2 * s1);
    m[1] = f(s0 * c2 + (c1 * c0) * s2);
    m[2] = f(c0 * c2 - f(s0 * c1) * s2);
    m[3] = f(-(c2 * s1));
    m[4] = f(s0 * s2 - f(c1 * c0) * c2);
    m[5] = f(f(s0 * c1) * c2 + s2 * c0);
    m[6] = c1;
    m[7] = f(-(c0 * s1));
    m[8] = f(s0 * s1);
}

// Calls rotation with a scale read from guest memory each time instead of kTableScale. The matrix
// is built in a local array before the store, so source and destination may overlap.
void euler(uint32_t source, uint32_t destination) {
    double m[9];
    rotation(source, ldd(kEulerScale), m);
    write_rotation(destination, m);
}

double angle_core(uint32_t matrix, uint16_t& sw, uint32_t& eax) {
    double m[12];
    ldfs(matrix, m, 12);
    const double u = f(m[6] + m[9]), h = f(m[7] + m[10]), g = f(m[8] + m[11]);
    const double a = f(m[9] + m[3]), b = f(m[10] + m[4]);
    const double s = std::sqrt(ldd(kAngleSquare));
    const double l = f(std::sqrt(u * u + (g * g + h * h))) * s;
    const double k2 = ldd(kAngleLimit);
    const double length = std::fabs(l);
    const uint16_t flags = l != l || k2 != k2 ? kUnordered
                                              : static_cast<uint16_t>((k2 > length ? kC0 : 0) | (length == k2 ? kC3 : 0));
    sw = with_flags(sw, flags);
    // The low half of eax gets the status word with the top in bits 11 to 13, as fnstsw ax leaves
    // it: top 5 adds 0x2800. The high half stays.
    eax = (eax & 0xFFFF0000u) | (sw & 0xC7FFu) | ((F.top & 7) << 11);
    if (flags & kC0) {
        eax = f32_bits(u);
        return static_cast<int32_t>(eax) <= 0 ? ldf(kAngleMinus) : ldf(kAnglePlus);
    }
    const double lf = f(l);
    // The C library's atan2; the real module's may differ from this program's on Windows.
    return std::atan2((h * a - u * b) / lf, g / lf);
}

}  // namespace native

extern "C" uint32_t native_hot_410010() {
    static const native::MathCheck hook{"mat apply 0x410010", f_00410010_t, 0, true, &native::n_410010};
    return native::math_hook(hook, native::mat_apply,
                             [] { return native::regions_of({{native::load32(R.esp + 4), 12}}); });
}

extern "C" uint32_t native_hot_40fd40() {
    static const native::MathCheck hook{"rotation matrix 0x40fd40", f_0040fd40_t, 0, true, &native::n_40fd40};
    return native::math_hook(hook, native::rotation_matrix, [] { return native::regions_of({{R.ecx, 48}}); });
}

extern "C" uint32_t native_hot_403a80() {
    static const native::MathCheck hook{"matrix multiply 0x403a80", f_00403a80_t, 0, true, &native::n_matmul};
    return native::math_hook(hook, native::matrix_multiply,
                             [] { return native::regions_of({{native::load32(R.esp + 4), 48}}); });
}

extern "C" uint32_t native_hot_46bdc0() {
    static const native::MathCheck hook{"look frame 0x46bdc0", f_0046bdc0_t, 0, true, &native::n_46bdc0};
    return native::math_hook(hook, native::look_frame, [] { return native::regions_of({{R.ecx, 48}}); });
}

extern "C" uint32_t native_hot_490220() {
    // The 1 puts ST(0), where the angle is returned, into the comparison. The worker writes no
    // guest memory, so its region list is empty.
    static const native::MathCheck hook{"angle 0x490220", f_00490220_t, 1, true, &native::n_angle};
    return native::math_hook(hook, native::angle, [] { return native::RegionList{}; });
}

extern "C" uint32_t native_hot_45b4e0() {
    static native::CountLine n{"angle blend 0x45b4e0", native::CountLine::kSoFar, true};
    static const native::MathCheck hook{"angle blend 0x45b4e0", f_0045b4e0_t, 0, true, &n};
    // Tested here as well, so that a hook that is off reads no arguments and runs no pre-pass.
    if (native::mode() == native::kModeOff) return 0;
    const native::BlendCall c = native::blend_call();
    if (native::blend_declines(c)) return 0;
    return native::math_hook(hook, [&c] { native::angle_blend(c); }, [&c] {
        // A count of 0 or less leaves just the count itself, 4 bytes; n = 2 gives 4 + 24 = 28.
        return native::regions_of({{c.out, 4 + 12ull * static_cast<uint64_t>(std::max(0, c.n))}});
    });
}

extern "C" uint32_t native_hot_48e180() {
    static native::CountLine n{"gear ratio 0x48e180", native::CountLine::kSoFar, true};
    static const native::MathCheck hook{"gear ratio 0x48e180", f_0048e180_t, 1, true, &n};
    return native::math_hook(hook, native::gear_ratio, [] {
        const uint32_t argument = native::load32(R.esp + 4);
        // With a null argument the worker stores nothing to memory, so a check has no bytes to
        // compare.
        return argument != 0 ? native::regions_of({{argument, 4}}) : native::RegionList{};
    });
}
