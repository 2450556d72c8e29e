// The translated bodies of the natively hooked maths, scene-matrix and track-sector
// functions, and the hooked entries the function table holds: written the way
// translated code is, literally from what the game's functions do. Every f32 is read
// through M where the game reads it, x87 results are pushed on F by moving its top, the
// condition codes are set in F.sw line by line and branched on, and the node walk
// recurses as the game's does. They share no code with the natives.
//
// Each body counts its runs, hashes the window the test area names on entry, and plants
// the difference the plant selector asks for (game_data_layout.h).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/gamecode/translated_fpu.h"
#include "tests/testgame/natives_math_cases.h"

namespace tg {
namespace {

using namespace gamedata;
using namespace x87;
using natives_math::Function;

// This goes first in each body, before a register or guest word changes, because the window has to
// be hashed as the caller left it.
void entered(Function which) { standin_entered(math_standin_runs(which)); }

// `output` is the guest address of the first output word, or 0 when the output bit is
// eax's. Applied on the way out (mat apply applies its output bit before it reads ecx).
void plant(uint32_t va, uint32_t output) {
    // The flip inverts the lowest bit of a word, the smallest difference a comparison can be asked
    // to notice. Most bodies plant after loading their leftover registers, so a register that
    // copied the output word keeps the unflipped value and memory alone differs.
    if (planted(va, kPlantOutputBit)) {
        if (output == 0) R.eax ^= 1;
        else st32(output, ld32(output) ^ 1);
    }
    if (planted(va, kPlantScratch)) R.edx ^= 1;
    // The extra push leaves the x87 stack one deeper than the body's own result accounts for,
    // while the values in guest memory stay right.
    if (planted(va, kPlantExtraPush)) fpush(1.0);
    if (planted(va, kPlantOutsideWrite)) st32(kPlantOutsideWord, ld32(kPlantOutsideWord) + 1);
}

// ---- the sine table ----

// The game's table lookups leave the status word as it was (chop64 keeps it).
float table_sine(uint32_t j) { return rf(kSineTable + 4 * (j % 16384)); }
// The cosine comes from the same table, 12288 entries further on and wrapped at 16384. For j =
// 5000 the index is 17288 % 16384 = 904.
float table_cosine(uint32_t j) { return rf(kSineTable + 4 * ((j + 12288) % 16384)); }
// The mask keeps the low 16 bits of the chopped product. As 65536 is a multiple of 16384, masking
// never changes which table entry is picked, and negative angles wrap properly: a step of -1
// becomes 0xFFFF, which the lookups reduce to entry 16383.
uint32_t step_of(float angle, double k) { return static_cast<uint32_t>(chop64(angle * k)) & 0xFFFF; }

// This is 16384 / (2 * pi), so an angle in radians goes once through the 16384 entries per full
// turn. rot_translate takes its scale from guest memory instead, so the two must not be merged.
constexpr double kLiteralScale = 2607.594587618272;

// The rotation matrix's nine fields of the three angles at `angles`.
void rotation_fields(uint32_t angles, double k, float m[9]) {
    // All three angles are loaded before any field is computed, and the fields go to a host array,
    // so callers can write them over the memory the angles came from.
    const float a0 = rf(angles), a1 = rf(angles + 4), a2 = rf(angles + 8);
    const uint32_t j0 = step_of(a0, k), j1 = step_of(a1, k), j2 = step_of(a2, k);
    const float s0 = table_sine(j0), c0 = table_cosine(j0);
    const float s1 = table_sine(j1), c1 = table_cosine(j1);
    const float s2 = table_sine(j2), c2 = table_cosine(j2);
    double st;
    // st stands for the top of the x87 stack and stays a double until the field is stored. The
    // order of the products and sums is part of the result: regrouping them can change the last
    // bit of the float.
    st = s2;
    st *= s1;
    m[0] = static_cast<float>(st);
    st = c1;
    st *= c0;
    st *= s2;
    st += double{s0} * c2;
    m[1] = static_cast<float>(st);
    // This product is rounded to float before it is used again, as c1c0 is below. The same factors
    // in m[1] stay in double throughout, so sharing one product between the fields would change
    // low bits.
    const float s0c1 = static_cast<float>(double{s0} * c1);
    st = c0;
    st *= c2;
    st -= double{s0c1} * s2;
    m[2] = static_cast<float>(st);
    st = c2;
    st *= s1;
    m[3] = static_cast<float>(-st);
    const float c1c0 = static_cast<float>(double{c1} * c0);
    st = s0;
    st *= s2;
    st -= double{c1c0} * c2;
    m[4] = static_cast<float>(st);
    st = s0c1;
    st *= c2;
    st += double{s2} * c0;
    m[5] = static_cast<float>(st);
    m[6] = c1;
    st = c0;
    st *= s1;
    m[7] = static_cast<float>(-st);
    st = s0;
    st *= s1;
    m[8] = static_cast<float>(st);
}

// ---- 0x410010 mat apply, stdcall (out, point, matrix) ----

void mat_apply() {
    entered(natives_math::kMatApply);
    const uint32_t out = ld32(R.esp + 4), p = ld32(R.esp + 8), m = ld32(R.esp + 12);
    // The point and the whole matrix are read before the first write, so out may be the point or
    // overlap the matrix.
    const float px = rf(p), py = rf(p + 4), pz = rf(p + 8);
    float mm[12];
    for (uint32_t i = 0; i < 12; ++i) mm[i] = rf(m + 4 * i);
    // The point is a row vector: x = m0*px + m3*py + m6*pz + m9, with the translation in words 9
    // to 11. The three coordinates add their products in different orders, so one shared loop
    // would not round the same way.
    double st = mm[3];
    st *= py;
    st += double{mm[6]} * pz;
    st += double{mm[0]} * px;
    st += mm[9];
    const float x = static_cast<float>(st);
    st = mm[1];
    st *= px;
    st += double{mm[4]} * py;
    st += double{mm[7]} * pz;
    st += mm[10];
    const float y = static_cast<float>(st);
    st = mm[5];
    st *= py;
    st += double{mm[8]} * pz;
    st += double{mm[2]} * px;
    st += mm[11];
    const float z = static_cast<float>(st);
    wf(out, x);
    wf(out + 4, y);
    wf(out + 8, z);
    // Planting comes before the register loads here, so a flipped output bit shows up in ecx as
    // well as in memory.
    plant(kMatApplyVa, out);
    R.eax = out;
    R.ecx = ld32(out);
    R.edx = ld32(out + 8);
    ret(12);
}

// ---- 0x40fd40 rotation matrix, thiscall out (angles) ----

void rotation_matrix() {
    entered(natives_math::kRotationMatrix);
    const uint32_t out = R.ecx, angles = ld32(R.esp + 4);
    // The third angle is kept because the leftover registers are derived from it after the nine
    // fields have been written, and out may lie over the angles.
    const float a2 = rf(angles + 8);  // the angles are read before out is written
    float m[9];
    rotation_fields(angles, kLiteralScale, m);
    for (uint32_t i = 0; i < 9; ++i) wf(out + 4 * i, m[i]);
    st32(out + 36, 0);
    st32(out + 40, 0);
    st32(out + 44, 0);
    // The registers end with remains of the last cosine lookup: ecx holds the raw table word and
    // edx the upper half of the 64-bit chopped step. For a third angle of -1.0 the step is -2607,
    // so edx is 0xFFFFFFFF; for a small positive angle it is 0.
    const int64_t q2 = chop64(a2 * kLiteralScale);
    R.eax = out;
    R.ecx = ld32(kSineTable + 4 * ((static_cast<uint32_t>(q2 & 0xFFFF) + 12288) % 16384));
    R.edx = static_cast<uint32_t>(static_cast<uint64_t>(q2) >> 32);
    ret(4);
    plant(kRotationMatrixVa, out);
}

// ---- 0x403a80 matrix multiply, stdcall (out, A, B) ----

void matrix_multiply() {
    entered(natives_math::kMatrixMultiply);
    const uint32_t out = ld32(R.esp + 4), a = ld32(R.esp + 8), b = ld32(R.esp + 12);
    // Both operands are copied before anything is stored, so out may be A or B.
    float A[12], B[12];
    for (uint32_t i = 0; i < 12; ++i) {
        A[i] = rf(a + 4 * i);
        B[i] = rf(b + 4 * i);
    }
    // Each row: the three products in the order the game adds them.
    auto sum3 = [](double p, double q, double r) { return (p + q) + r; };
    float o[12];
    // Rows of A meet columns of B, so a point goes through A first and then B. The products are
    // exact in double, since each factor is a float, and the order of the two additions decides
    // the rounding; it differs from entry to entry.
    o[0] = static_cast<float>(sum3(double{A[0]} * B[0], double{A[1]} * B[3], double{A[2]} * B[6]));
    o[1] = static_cast<float>(sum3(double{A[0]} * B[1], double{A[2]} * B[7], double{A[1]} * B[4]));
    o[2] = static_cast<float>(sum3(double{A[0]} * B[2], double{A[1]} * B[5], double{A[2]} * B[8]));
    o[3] = static_cast<float>(sum3(double{A[3]} * B[0], double{A[5]} * B[6], double{A[4]} * B[3]));
    o[4] = static_cast<float>(sum3(double{A[3]} * B[1], double{A[5]} * B[7], double{A[4]} * B[4]));
    o[5] = static_cast<float>(sum3(double{A[4]} * B[5], double{A[5]} * B[8], double{A[3]} * B[2]));
    o[6] = static_cast<float>(sum3(double{A[6]} * B[0], double{A[7]} * B[3], double{A[8]} * B[6]));
    o[7] = static_cast<float>(sum3(double{A[6]} * B[1], double{A[8]} * B[7], double{A[7]} * B[4]));
    o[8] = static_cast<float>(sum3(double{A[6]} * B[2], double{A[7]} * B[5], double{A[8]} * B[8]));
    // The last row carries A's translation through B's rotation and then adds B's own translation.
    // The third column groups its products differently from the first two, which is why it has its
    // own branch.
    for (uint32_t j = 0; j < 3; ++j) {
        // B9+j + (A10 B(3+j) + (A9 Bj + A11 B(6+j))), with out[11] adding A11 B8 outside.
        double inner, outer;
        if (j < 2) {
            inner = double{A[9]} * B[j] + double{A[11]} * B[6 + j];
            outer = double{A[10]} * B[3 + j] + inner;
        } else {
            inner = double{A[9]} * B[2] + double{A[10]} * B[5];
            outer = double{A[11]} * B[8] + inner;
        }
        o[9 + j] = static_cast<float>(B[9 + j] + outer);
    }
    for (uint32_t i = 0; i < 12; ++i) wf(out + 4 * i, o[i]);
    R.eax = out;
    R.ecx = ld32(out + 44);
    R.edx = ld32(out + 40);
    ret(12);
    plant(kMatrixMultiplyVa, out);
}

// ---- 0x46bdc0 look frame, thiscall out (eye P, target Q) ----

void look_frame() {
    entered(natives_math::kLookFrame);
    const uint32_t out = R.ecx, P = ld32(R.esp + 4), Q = ld32(R.esp + 8);
    const float px = rf(P), py = rf(P + 4), pz = rf(P + 8);
    const float qx = rf(Q), qy = rf(Q + 4), qz = rf(Q + 8);
    // The direction from P to Q is rounded to float per axis before its length is taken, so the
    // squares below are those of the rounded differences.
    float dx = static_cast<float>(double{qx} - px);
    float dy = static_cast<float>(double{qy} - py);
    float dz = static_cast<float>(double{qz} - pz);
    // The same guest word is compared with all three lengths, and a vector whose length equals it
    // is left unscaled. If the word is zero, this keeps equal eye and target points from causing a
    // division by zero.
    const float z0 = rf(kLengthTest);
    if (!std::isnan(z0)) {
        double l2 = double{dx} * dx;
        l2 += double{dy} * dy;
        l2 += double{dz} * dz;
        if (!std::isnan(l2)) {
            const double l = std::sqrt(l2);
            fcom(l, z0);
            // The scaling is skipped only on a clean equal, meaning C3 set with C2 clear. The
            // length is rounded to float before the reciprocal is taken, while the reciprocal
            // itself stays in double for the three multiplications.
            if (!cc(C3) || cc(C2)) {
                const double w = 1.0 / static_cast<float>(l);
                dx = static_cast<float>(dx * w);
                dy = static_cast<float>(dy * w);
                dz = static_cast<float>(dz * w);
            }
        }
    }
    // The side vector (dz, 0, -dx) is level and perpendicular to the direction. These unscaled
    // values stand if the length test below says equal or meets a NaN.
    float rx = dz, rz = -dx;
    if (!std::isnan(z0)) {
        const double r2 = double{dz} * dz + double{dx} * dx;
        if (!std::isnan(r2)) {
            const double l = std::sqrt(r2);
            fcom(l, z0);
            if (!cc(C3)) {
                const double w = 1.0 / static_cast<float>(l);
                rx = static_cast<float>(dz * w);
                rz = static_cast<float>(-dx * w);
            }
        }
    }
    // This is the cross product of the direction with the unscaled side vector (dz, 0, -dx), not
    // with rx and rz, so it needs its own scaling. For a direction of (0, 0, 1) the side is (1, 0,
    // 0) and this vector is (0, 1, 0).
    float ux = static_cast<float>(-double{dx} * dy);
    float uy = static_cast<float>(double{dz} * dz - double{dx} * -double{dx});
    float uz = static_cast<float>(-double{dy} * dz);
    const double u2 = double{ux} * ux + (double{uz} * uz + double{uy} * uy);
    // The condition codes are rebuilt here on every path, so the caller sees those of this last
    // test and never those of the two earlier ones.
    clear_cc();
    if (std::isnan(z0) || std::isnan(u2)) {
        set_cc(C3 | C2 | C0);
    } else {
        const double l = std::sqrt(u2);
        if (z0 > l) set_cc(C0);
        if (l == z0) set_cc(C3);
        if (!cc(C3)) {
            const double w = 1.0 / static_cast<float>(l);
            ux = static_cast<float>(ux * w);
            uy = static_cast<float>(uy * w);
            uz = static_cast<float>(uz * w);
        }
    }
    // The rows are side, up and direction, followed by a zero translation. Both points were read
    // at the start, so out may overlap them.
    const float m[12] = {rx, 0.0f, rz, ux, uy, uz, dx, dy, dz, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 12; ++i) wf(out + 4 * i, m[i]);
    R.eax = out;
    R.ecx = bits(dy);
    R.edx = bits(dz);
    // The planted short pop removes one of the two arguments, leaving esp 4 bytes lower than a
    // correct return would.
    ret(planted(kLookFrameVa, kPlantShortPop) ? 4 : 8);
    plant(kLookFrameVa, out);
}

// ---- 0x490220 angle, thiscall matrix ----

void angle() {
    entered(natives_math::kAngle);
    const uint32_t m = R.ecx;
    // Words 6 to 8 plus the translation give one vector (u, h, g). Words 3 and 4 plus the
    // translation give a and b. Each sum is rounded to float before it is used.
    const float u = static_cast<float>(double{rf(m + 24)} + rf(m + 36));
    const float h = static_cast<float>(double{rf(m + 28)} + rf(m + 40));
    const float g = static_cast<float>(double{rf(m + 32)} + rf(m + 44));
    const float a = static_cast<float>(double{rf(m + 36)} + rf(m + 12));
    const float b = static_cast<float>(double{rf(m + 40)} + rf(m + 16));
    const double s = std::sqrt(rd(kAngleSquare));
    // The length is rounded to float before it is multiplied by the root, and the product stays in
    // double for the limit test. It is rounded once more below, where it becomes the divisor.
    const double L = static_cast<float>(std::sqrt(double{u} * u + (double{g} * g + double{h} * h))) * s;
    const double k2 = rd(kAngleLimit);
    clear_cc();
    if (std::isnan(L) || std::isnan(k2)) {
        set_cc(C3 | C2 | C0);
    } else {
        if (k2 > std::fabs(L)) set_cc(C0);
        if (std::fabs(L) == k2) set_cc(C3);
    }
    // fnstsw ax: the status word with the stack top in bits 11 to 13.
    R.eax = (R.eax & 0xFFFF0000u) | (F.sw & 0xC7FFu) | ((F.top & 7u) << 11);
    double result;
    // C0 means the scaled length is under the limit, or that one side was a NaN, so neither case
    // reaches the divisions. The sign of u then picks the answer by its bits taken as an integer:
    // +0, -0 and negative values give kAngleMinus, positive ones kAnglePlus.
    if (cc(C0)) {
        R.eax = bits(u);
        result = static_cast<int32_t>(R.eax) <= 0 ? rf(kAngleMinus) : rf(kAnglePlus);
    } else {
        const float lf = static_cast<float>(L);
        // The two quotients act as sine and cosine, and atan2 settles the quadrant. On this path
        // eax keeps the status word formed above; on the other it holds the bits of u.
        const double y = (double{h} * a - double{u} * b) / lf;
        const double x = g / static_cast<double>(lf);
        result = std::atan2(y, x);
    }
    // The result is returned on top of the x87 stack, pushed after the status word was formed, so
    // the top recorded in eax is the one from before the push.
    fpush(result);
    ret();
    plant(kAngleVa, 0);
}

// ---- 0x45b4e0 angle blend, thiscall out (A, B, t) ----

constexpr double kPi = 3.141592653589793;
constexpr double k2Pi = 6.283185307179586;

void angle_blend() {
    entered(natives_math::kAngleBlend);
    const uint32_t out = R.ecx, A = ld32(R.esp + 4), B = ld32(R.esp + 8), w = ld32(R.esp + 12);
    const float t = rf(R.esp + 12);
    // Both counts are read before out's count is written, because out may be A or B. The smaller
    // one is stored, so the blend stays within both lists. A list is a count word followed by
    // three floats per entry.
    const int32_t an = static_cast<int32_t>(ld32(A)), bn = static_cast<int32_t>(ld32(B));
    const int32_t n = an < bn ? an : bn;
    st32(out, static_cast<uint32_t>(n));
    R.edx = B;
    // The weight is compared as an integer. Zero, -0 and everything with the sign bit set copy A;
    // 0x3F800000 is 1.0, so 1.0 and above, including infinity and positive NaNs, copy B. Only
    // weights strictly between 0 and 1 reach the blend.
    if (static_cast<int32_t>(w) <= 0 || static_cast<int32_t>(w) >= 0x3F800000) {
        const bool copy_a = static_cast<int32_t>(w) <= 0;
        const uint32_t from = copy_a ? A : B;
        // When the source is out itself, its angles are already in place and only the count store
        // above was needed. The registers then differ from those a copy leaves.
        if (out == from) {
            R.eax = static_cast<uint32_t>(n);
            R.ecx = copy_a ? ld32(A) : w;
        } else {
            // rep movsd of 3n dwords
            R.ecx = 3 * static_cast<uint32_t>(n);
            R.eax = R.ecx;
            uint32_t si = from + 4, di = out + 4;
            while (R.ecx != 0) {
                st32(di, ld32(si));
                si += 4;
                di += 4;
                --R.ecx;
            }
        }
        ret(12);
        plant(kAngleBlendVa, out + 4);
        return;
    }
    R.ecx = 0;
    R.eax = static_cast<uint32_t>(n);
    if (n >= 1) {
        uint32_t i = 0;
        float last = 0;
        // The bound is reloaded from out's count word on each pass. The writes start at out + 4,
        // so they do not disturb it.
        for (; static_cast<int32_t>(i) < static_cast<int32_t>(ld32(out)); ++i) {
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t at = 4 + 12 * i + 4 * k;
                const float v = rf(A + at);
                float u = rf(B + at);
                clear_cc();
                // B's angle is moved by at most one turn so that the blend follows the shorter
                // arc. With v = 0.1 and u = 6.2, u is above v + pi = 3.24 and becomes about
                // -0.083; a weight of 0.5 then gives about 0.008 instead of 3.15.
                if (std::isnan(double{u}) || std::isnan(v + kPi)) set_cc(C3 | C2 | C0);
                else if (u > v + kPi) set_cc(C0);
                if (cc(C0)) u = static_cast<float>(u - k2Pi);
                clear_cc();
                if (std::isnan(double{u}) || std::isnan(v - kPi)) set_cc(C3 | C2 | C0);
                else {
                    if (u > v - kPi) set_cc(C0);
                    if (u == v - kPi) set_cc(C3);
                }
                if (!cc(C0) && !cc(C3)) u = static_cast<float>(u + k2Pi);
                const double r = (double{u} - v) * t + v;
                clear_cc();
                if (std::isnan(r)) set_cc(C3 | C2 | C0);
                else if (r < 0) set_cc(C0);
                // The sign test above used the unrounded blend, but the wrapping starts from the
                // value rounded to float. The turns are added in double, and the sum is rounded
                // once at the end.
                float tp = static_cast<float>(r);
                if (cc(C0)) {
                    double D = tp;
                    do {
                        D = D + k2Pi;
                        clear_cc();
                        if (std::isnan(D)) set_cc(C3 | C2 | C0);
                        else if (D < 0) set_cc(C0);
                    } while (cc(C0));
                    tp = static_cast<float>(D);
                }
                if (!std::isnan(tp)) {
                    // A result at or above one turn is brought down the same way. The float
                    // nearest to 2 * pi is slightly larger than the double constant, so it is
                    // reduced to about 1.7e-7 rather than kept.
                    double G = tp;
                    clear_cc();
                    if (G < k2Pi) set_cc(C0);
                    bool looped = false;
                    while (!cc(C0) && !cc(C3)) {
                        G = G - k2Pi;
                        looped = true;
                        clear_cc();
                        if (std::isnan(G)) set_cc(C3 | C2 | C0);
                        else {
                            if (G < k2Pi) set_cc(C0);
                            if (G == k2Pi) set_cc(C3);
                        }
                    }
                    // The value is rounded again only if a turn was taken off; otherwise the
                    // earlier float is stored as it is.
                    if (looped) tp = static_cast<float>(G);
                } else {
                    clear_cc();
                    set_cc(C3 | C2 | C0);
                }
                wf(out + at, tp);
                last = tp;
            }
        }
        // The leftovers of the loop are the bits of the last angle written, the number of entries
        // done and the address just past B's last triple.
        R.eax = bits(last);
        R.ecx = i;
        R.edx = B + 4 + 12 * i;
    }
    ret(12);
    plant(kAngleBlendVa, out + 4);
}

// ---- 0x48e180 gear ratio, thiscall drive part (gear out or 0) ----

void gear_ratio() {
    entered(natives_math::kGearRatio);
    static const float r5[4] = {0.2f, 0.35f, 0.5f, 0.8f};
    static const float r6[5] = {0.23f, 0.38f, 0.53f, 0.67f, 0.79f};
    const uint32_t self = R.ecx, arg = ld32(R.esp + 4);
    const uint32_t k = ld32(self + drive_part::kKind);
    const float top = rf(kKindTopSpeed + kKindBytes * k);
    // A zero word selects the six-gear set and anything else the five-gear set.
    const bool six = ld32(kKindWord + kKindBytes * k) == 0;
    const float v = rf(self + drive_part::kSpeed);
    const double five_at[4] = {0.15, 0.3, 0.45, 0.75};
    const double six_at[4] = {0.18, 0.33, 0.48, 0.62};
    uint32_t g = 0;
    double D = 0;
    bool found = false;
    // The first gear whose threshold lies strictly above the speed wins, and a speed equal to the
    // threshold moves on to the next. With five gears, a top speed of 100 and a speed of 40, the
    // thresholds are 15, 30 and 45, so g = 2, D is 50, the ratio is 0.8 and the gear reported is
    // 3.
    for (g = 0; g < 4; ++g) {
        const double threshold = (six ? six_at[g] : five_at[g]) * top;
        clear_cc();
        // A NaN sets C0 and C3 along with C2, so no threshold accepts it and the search ends in
        // the highest gear of the set.
        if (std::isnan(threshold) || std::isnan(v)) set_cc(C3 | C2 | C0);
        else {
            if (v > threshold) set_cc(C0);
            if (v == threshold) set_cc(C3);
        }
        if (!cc(C0) && !cc(C3)) {
            D = double{top} * (six ? r6[g] : r5[g]);
            found = true;
            break;
        }
    }
    if (!found) {
        if (!six) {
            g = 4;
            D = top;
        } else {
            // The six-gear set has a fifth threshold, so reaching it still leaves two choices.
            // Below it the fifth gear's own fraction of top speed divides; at or above it the full
            // top speed does.
            const double threshold = 0.74 * top;
            clear_cc();
            if (std::isnan(threshold) || std::isnan(v)) set_cc(C3 | C2 | C0);
            else {
                if (v > threshold) set_cc(C0);
                if (v == threshold) set_cc(C3);
            }
            if (cc(C0) || cc(C3)) {
                g = 5;
                D = top;
            } else {
                g = 4;
                D = double{top} * r6[4];
            }
        }
    }
    const double q = v / D;
    const float h = static_cast<float>(q);
    double result;
    // The integer compare caps anything above 1.0, and positive NaNs with it. This path does not
    // touch the condition codes, so those of the last threshold test remain.
    if (static_cast<int32_t>(bits(h)) > 0x3F800000) {
        result = 1.0;
    } else if (std::isnan(q)) {
        clear_cc();
        set_cc(C3 | C2 | C0);
        result = h;
    } else {
        clear_cc();
        // 2^-150 is half the smallest positive float, and a quotient of exactly that size rounds
        // to zero. C0 is therefore set just when h is above zero. C3 covers a zero h, which keeps
        // its sign, and a negative ratio becomes 0.0.
        if (q > std::ldexp(1.0, -150)) set_cc(C0);
        if (h == 0.0f) set_cc(C3);
        result = cc(C0) || cc(C3) ? double{h} : 0.0;
    }
    // The gear is stored counting from one, and only if the caller gave an address. With no
    // address, plant gets 0 and puts its output bit in eax.
    if (arg != 0) st32(arg, g + 1);
    fpush(result);
    R.eax = arg;
    R.ecx = bits(h);
    R.edx = g + 1;
    ret(4);
    plant(kGearRatioVa, arg);
}

// ---- scene matrices ----

// 0x4039c0 and 0x403a20 matrix copy, thiscall (source)
void matrix_copy_body(Function which, uint32_t va) {
    entered(which);
    const uint32_t self = R.ecx, source = ld32(R.esp + 4);
    // The words move as integers, so NaN bit patterns survive unchanged, and edx is left with the
    // last word copied. Each word is stored before the next is read.
    for (uint32_t i = 0; i < 12; ++i) {
        R.edx = ld32(source + 4 * i);
        st32(self + 4 * i, R.edx);
    }
    R.eax = self;
    ret(4);
    plant(va, self);
}
// The two copies differ only in the run counter and in the address the plant selector matches, so
// each can be planted separately.
void matrix_copy() { matrix_copy_body(natives_math::kMatrixCopy, kMatrixCopyVa); }
void matrix_copy2() { matrix_copy_body(natives_math::kMatrixCopy2, kMatrixCopy2Va); }

// 0x403710 identity, thiscall
void identity() {
    entered(natives_math::kIdentity);
    const uint32_t self = R.ecx;
    R.edx = 0x3F800000;
    // The diagonal of the three rows is words 0, 4 and 8; the others, including the translation in
    // 9 to 11, become zero. edx holds the bits of 1.0 and leaves with them.
    for (uint32_t i = 0; i < 12; ++i) st32(self + 4 * i, (i == 0 || i == 4 || i == 8) ? R.edx : 0);
    R.eax = self;
    ret();
    plant(kIdentityVa, self);
}

// 0x403740 rotation + translation, thiscall out (angles, translation)
void rot_translate() {
    entered(natives_math::kRotTranslate);
    const uint32_t out = R.ecx, angles = ld32(R.esp + 4), tr = ld32(R.esp + 8);
    // The scale is read from guest memory on each call.
    const double K = rd(kSceneScale);
    const float a0 = rf(angles), a1 = rf(angles + 4), a2 = rf(angles + 8);
    const uint32_t j0 = step_of(a0, K), j1 = step_of(a1, K), j2 = step_of(a2, K);
    const float s0 = table_sine(j0), c0 = table_cosine(j0);
    const float s1 = table_sine(j1), c1 = table_cosine(j1);
    const float s2 = table_sine(j2), c2 = table_cosine(j2);
    auto F32 = [](double x) { return static_cast<float>(x); };
    // These are the same nine fields as in rotation_fields, but more of the inner products are
    // rounded to float first, so the last bits can differ and neither can stand in for the other.
    wf(out + 0, F32(double{s1} * s2));
    wf(out + 4, F32(double{c1} * F32(double{s2} * c0) + F32(double{s0} * c2)));
    wf(out + 8, F32(F32(double{c0} * c2) - (double{s2} * s0) * c1));
    wf(out + 12, F32(-double{s1} * c2));
    wf(out + 16, F32(F32(double{s0} * s2) - F32(double{c0} * c2) * double{c1}));
    wf(out + 20, F32(double{c1} * F32(double{s0} * c2) + F32(double{s2} * c0)));
    wf(out + 24, c1);
    wf(out + 28, F32(-double{c0} * s1));
    wf(out + 32, F32(double{s0} * s1));
    // The translation is read after the nine fields have been stored, one word at a time between
    // writes, so a translation lying inside out is seen as already overwritten. The copies are raw
    // words and leave the first in edx and the last in ecx.
    R.edx = ld32(tr);
    st32(out + 36, R.edx);
    R.ecx = ld32(tr + 4);
    st32(out + 40, R.ecx);
    R.ecx = ld32(tr + 8);
    st32(out + 44, R.ecx);
    R.eax = out;
    ret(8);
    plant(kRotTranslateVa, out);
}

// 0x464190 node matrices, thiscall node: the game's recursion.
void node_walk(uint32_t nd) {
    // Siblings are handled by the loop and children by recursion, so the host stack grows with the
    // depth of the tree and not with the length of a sibling list. A null root does nothing.
    while (nd != 0) {
        float m[9];
        rotation_fields(nd + node::kAngles, kLiteralScale, m);
        const float px = rf(nd + node::kPivot), py = rf(nd + node::kPivot + 4), pz = rf(nd + node::kPivot + 8);
        // The node turns about its pivot: the translation is the negated pivot through the
        // rotation, plus the pivot again. Without rotation the two cancel and the translation is
        // zero. Adding 0.0 turns a negative zero into a positive one before the rounding.
        double st = double{m[0]} * -px + (double{m[3]} * -py + double{m[6]} * -pz);
        const float t0 = static_cast<float>(static_cast<float>(st + 0.0) + double{px});
        st = double{m[7]} * -pz + (double{m[4]} * -py + double{m[1]} * -px);
        const float t1 = static_cast<float>(static_cast<float>(st + 0.0) + double{py});
        st = double{m[2]} * -px + (double{-pz} * m[8] + double{m[5]} * -py);
        const float t2 = static_cast<float>(static_cast<float>(st + 0.0) + double{pz});
        float o[12];
        const uint32_t parent = ld32(nd + node::kParent);
        if (parent == 0) {
            for (uint32_t i = 0; i < 9; ++i) o[i] = m[i];
            o[9] = t0;
            o[10] = t1;
            o[11] = t2;
        } else {
            float q[12];
            // The parent's matrix comes from guest memory, where an earlier step of the walk has
            // put it. For the starting node, whatever its parent holds at that moment is used.
            for (uint32_t i = 0; i < 12; ++i) q[i] = rf(parent + node::kMatrix + 4 * i);
            auto dot = [](double first, double second, double third) { return static_cast<float>(first + (second + third)); };
            // The parent's matrix is the left factor, like A in matrix_multiply, with the node's
            // own as B. The products are summed in other orders here, so calling that function
            // instead could change low bits.
            o[0] = dot(double{m[0]} * q[0], double{m[3]} * q[1], double{q[2]} * m[6]);
            o[1] = dot(double{q[0]} * m[1], double{m[7]} * q[2], double{q[1]} * m[4]);
            o[2] = dot(double{q[0]} * m[2], double{m[5]} * q[1], double{q[2]} * m[8]);
            o[3] = dot(double{m[3]} * q[4], double{m[6]} * q[5], double{q[3]} * m[0]);
            o[4] = dot(double{m[4]} * q[4], double{m[1]} * q[3], double{q[5]} * m[7]);
            o[5] = dot(double{m[5]} * q[4], double{m[8]} * q[5], double{m[2]} * q[3]);
            o[6] = dot(double{m[6]} * q[8], double{m[0]} * q[6], double{m[3]} * q[7]);
            o[7] = dot(double{m[7]} * q[8], double{m[1]} * q[6], double{m[4]} * q[7]);
            o[8] = dot(double{q[8]} * m[8], double{m[2]} * q[6], double{q[7]} * m[5]);
            o[9] = static_cast<float>(t0 + (double{m[6]} * q[11] + (double{m[3]} * q[10] + double{m[0]} * q[9])));
            o[10] = static_cast<float>(t1 + (double{m[7]} * q[11] + (double{m[4]} * q[10] + double{m[1]} * q[9])));
            o[11] = static_cast<float>(t2 + (double{m[8]} * q[11] + (double{m[5]} * q[10] + double{m[2]} * q[9])));
        }
        // The matrix has to be stored before the children are walked, since they read it back
        // through their parent pointer.
        for (uint32_t i = 0; i < 12; ++i) wf(nd + node::kMatrix + 4 * i, o[i]);
        if (ld32(nd + node::kFirstChild) != 0) node_walk(ld32(nd + node::kFirstChild));
        nd = ld32(nd + node::kNextSibling);
    }
}

void node_matrices() {
    entered(natives_math::kNodeMatrices);
    const uint32_t root = R.ecx;
    node_walk(root);
    ret();
    plant(kNodeMatricesVa, root + node::kMatrix);
}

// ---- track sectors ----

void count_steps(uint32_t k) { st32(kStepCounter, ld32(kStepCounter) + k); }

// ((ny py + nz pz) + nx px) + d
double plane_distance(uint32_t plane, float px, float py, float pz) {
    // The plane is four floats, the normal followed by the constant. The sum is returned
    // unrounded, and the callers compare it before anything narrows it.
    double st = rf(plane + 4);
    st *= py;
    st += double{rf(plane + 8)} * pz;
    st += double{rf(plane)} * px;
    st += rf(plane + 12);
    return st;
}

// 0x40c7e0 sector search, thiscall track (start, point, distance out)
void sector_search() {
    entered(natives_math::kSectorSearch);
    const uint32_t S = R.esp, T = R.ecx;
    const int32_t s = static_cast<int32_t>(ld32(S + 4));
    const uint32_t p = ld32(S + 8), o = ld32(S + 12);
    const int32_t N = static_cast<int32_t>(ld32(T + 4));
    // A track without sectors returns index 0, leaves the distance output unwritten and adds
    // nothing to the step counter.
    if (N < 1) {
        R.eax = 0;
        ret(12);
        plant(kSectorSearchVa, 0);
        return;
    }
    auto D = [&](int32_t i) {
        // Sectors are 252 bytes apart, and the plane tested here is 64 bytes into each. The point
        // is reloaded from guest memory for every test.
        return plane_distance(ld32(T) + 252 * static_cast<uint32_t>(i) + 64, rf(p), rf(p + 4), rf(p + 8));
    };
    const float zs = rf(kSideThreshold);
    // A start at or beyond the sector count begins at sector 0.
    int32_t g = s < N ? s : 0;
    int32_t last = g;
    double e = D(g);
    uint32_t k = 1;
    clear_cc();
    if (std::isnan(e) || std::isnan(zs)) set_cc(C3 | C2 | C0);
    else if (e < zs) set_cc(C0);
    // A point behind the start sector's plane sends the search backwards, with sector 0 followed
    // by N - 1, until a plane no longer has the point behind it. That sector is the answer, and e
    // is the distance to its own plane.
    if (cc(C0)) {
        do {
            g = g - 1;
            if (g < 0) g = N - 1;
            e = D(g);
            fcom(e, zs);
            ++k;
        } while (cc(C0));
        last = g;
    } else {
        for (;;) {
            // Going forward, the search looks one sector ahead and stops when the point is behind
            // that next plane. The answer is the sector before it, but e is the distance to the
            // next sector's plane. With N = 10, sector 9 looks ahead to 0.
            const int32_t i = (g + 1) % N;
            e = D(i);
            fcom(e, zs);
            ++k;
            if (cc(C0)) {
                last = i;
                R.edx = static_cast<uint32_t>(i);
                break;
            }
            g = i;
        }
    }
    R.eax = static_cast<uint32_t>(g);
    // The push and pop cancel out, so the stack depth is unchanged. The float is also left in the
    // stack word just below the return address.
    fpush(e);
    const float ef = static_cast<float>(e);
    wf(S - 4, ef);
    if (o != 0) wf(o, ef);
    fpop();
    // With an output address ecx ends as the distance bits, otherwise as the address of the last
    // plane tested. Going forward that plane belongs to the sector after the one returned.
    R.ecx = o != 0 ? bits(ef) : ld32(T) + 252 * static_cast<uint32_t>(last) + 64;
    // k counts the plane tests, the first one included, so a start sector that is already right
    // costs two.
    count_steps(k);
    ret(12);
    plant(kSectorSearchVa, 0);
}

// Where the segment A..B meets the plane, or A.
void segment_meets_plane(uint32_t plane, const float A[3], const float B[3], uint32_t out) {
    // The points count as apart once one axis differs by more than the tolerance, and the
    // remaining axes are not examined. A NaN sets C0 and C3, so it counts as close.
    const float e1 = rf(kAxisTolerance);
    bool apart = false;
    for (uint32_t c = 0; c < 3 && !apart; ++c) {
        const double d = std::fabs(double{A[c]} - B[c]);
        clear_cc();
        if (std::isnan(d) || std::isnan(e1)) set_cc(C3 | C2 | C0);
        else {
            if (e1 > d) set_cc(C0);
            if (e1 == d) set_cc(C3);
        }
        if (!cc(C0) && !cc(C3)) apart = true;
    }
    auto write_a = [&] {
        wf(out, A[0]);
        wf(out + 4, A[1]);
        wf(out + 8, A[2]);
    };
    if (!apart) {
        write_a();
        return;
    }
    // The x difference stays in double for the denominator and is narrowed only when the output is
    // formed, while y and z are narrowed at once. Treating the three alike would alter the result.
    const double dx = double{B[0]} - A[0];
    const float dy = static_cast<float>(double{B[1]} - A[1]);
    const float dz = static_cast<float>(double{B[2]} - A[2]);
    const double den = (rf(plane) * dx + double{rf(plane + 4)} * dy) + double{rf(plane + 8)} * dz;
    const float e2 = rf(kParallel);
    clear_cc();
    if (std::isnan(den) || std::isnan(e2)) {
        set_cc(C3 | C2 | C0);
        write_a();
        return;
    }
    // A denominator equal to the guest constant yields A, as does a NaN just above, and neither
    // adds a step.
    if (den == e2) {
        set_cc(C3);
        write_a();
        return;
    }
    if (den < e2) set_cc(C0);
    count_steps(1);
    double num = double{rf(plane + 8)} * A[2] + double{rf(plane)} * A[0];
    num += double{rf(plane + 4)} * A[1];
    num += rf(plane + 12);
    // s is how far along A to B the plane lies, and it is not limited to 0..1, so the answer may
    // fall beyond either end. For the plane (0, 1, 0, -2), A = (0, 5, 0) and B = (0, 4, 0), den is
    // -1 and num is 3, so s = 3 and y = 2.
    const double s = -num / static_cast<float>(den);
    wf(out, static_cast<float>(static_cast<float>(dx) * s + A[0]));
    wf(out + 4, static_cast<float>(dy * s + A[1]));
    wf(out + 8, static_cast<float>(dz * s + A[2]));
}

// 0x40c960 sector point, thiscall track (out, sector, point)
void sector_point() {
    entered(natives_math::kSectorPoint);
    const uint32_t T = R.ecx, out = ld32(R.esp + 4), a = ld32(R.esp + 8), p = ld32(R.esp + 12);
    // The output is cleared before the point is read, so a track without sectors returns zeros,
    // and a point stored in the same memory as out would be read as zero.
    st32(out, 0);
    st32(out + 4, 0);
    st32(out + 8, 0);
    if (static_cast<int32_t>(ld32(T + 4)) < 1) {
        R.eax = out;
        R.ecx = 0;
        R.edx = 0;
        ret(12);
        plant(kSectorPointVa, out);
        return;
    }
    const float A[3] = {rf(p), rf(p + 4), rf(p + 8)};
    // B differs from A in y alone, so the intersection keeps the point's x and z and gives the
    // height of the surface there.
    const float B[3] = {A[0], static_cast<float>(double{A[1]} + rf(kDropHeight)), A[2]};
    count_steps(1);
    const uint32_t sec = ld32(T) + 252 * a;
    // The plane at 160 divides the sector in two. A point on or past it uses the surface plane at
    // 128; a point short of it, or a NaN, uses the one at 144.
    const double w = plane_distance(sec + 160, A[0], A[1], A[2]);
    const float zs = rf(kSideThreshold);
    uint32_t plane;
    clear_cc();
    if (std::isnan(w) || std::isnan(zs)) {
        set_cc(C3 | C2 | C0);
        plane = sec + 144;
    } else if (zs > w) {
        set_cc(C0);
        plane = sec + 144;
    } else {
        if (w == zs) set_cc(C3);
        plane = sec + 128;
    }
    segment_meets_plane(plane, A, B, out);
    R.eax = out;
    R.ecx = ld32(out);
    R.edx = ld32(out + 8);
    ret(12);
    plant(kSectorPointVa, out);
}

// 0x4b0f60 segment/plane: ecx plane (out, A.x, A.y, A.z, B.x, B.y, B.z)
void seg_plane() {
    entered(natives_math::kSegPlane);
    const uint32_t out = ld32(R.esp + 4);
    // Both points are passed by value: six floats after the output address, which makes the 28
    // bytes popped on return.
    const float A[3] = {rf(R.esp + 8), rf(R.esp + 12), rf(R.esp + 16)};
    const float B[3] = {rf(R.esp + 20), rf(R.esp + 24), rf(R.esp + 28)};
    segment_meets_plane(R.ecx, A, B, out);
    R.eax = out;
    R.ecx = ld32(out);
    R.edx = ld32(out + 8);
    ret(28);
    plant(kSegPlaneVa, out);
}

// 0x40d3b0 nearest types, thiscall track (out, half window)
void nearest_types() {
    entered(natives_math::kNearestTypes);
    const uint32_t T = R.ecx, out = ld32(R.esp + 4), h = ld32(R.esp + 8);
    const int32_t N = static_cast<int32_t>(ld32(T + 4));
    const int32_t c = static_cast<int32_t>(ld32(T + 32));
    const uint32_t base = ld32(T);
    const uint32_t ref = base + 252 * static_cast<uint32_t>(c);
    const float x0 = rf(ref), y0 = rf(ref + 4), z0 = rf(ref + 8);
    // Adding N before the subtraction keeps the remainder from going negative as long as h is no
    // more than N + c. With N = 100, c = 2 and h = 5 the sum is 97, so the window runs 97, 98, 99,
    // 0 and on to 6, which is c - h to c + h - 1.
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(N) - h + static_cast<uint32_t>(c));
    // idiv: a zero divisor, or -2^31 by -1, faults.
    if (N == 0 || (N == -1 && sum == INT32_MIN)) x86_div_fault(kNearestTypesVa + 0x3A);
    const int32_t s = sum % N;
    uint32_t near[7];
    // Each type starts at the largest finite float, so a squared distance has to be below that to
    // be taken. A type that no sector in the window has leaves its output word untouched.
    for (uint32_t& m : near) m = 0x7F7FFFFF;
    const int32_t count = static_cast<int32_t>(h * 2);
    for (int32_t k = 0; k < count; ++k) {
        int32_t i = static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(k));
        // One subtraction is enough while the window is no longer than the track, because s is
        // below N.
        if (i >= N) i = i - N;
        const uint32_t sec = base + 252 * static_cast<uint32_t>(i);
        const float dx = static_cast<float>(double{rf(sec)} - x0);
        const float dy = static_cast<float>(double{rf(sec + 4)} - y0);
        const float dz = static_cast<float>(double{rf(sec + 8)} - z0);
        const double q = double{dx} * dx + (double{dz} * dz + double{dy} * dy);
        const float qf = static_cast<float>(q);
        const uint32_t types = ld32(sec + 248);
        for (uint32_t t = 0; t < 7; ++t) {
            // One sector can carry several types and then competes separately for each.
            if ((types & (1u << t)) == 0) continue;
            float m;
            std::memcpy(&m, &near[t], 4);
            clear_cc();
            if (std::isnan(m) || std::isnan(q)) set_cc(C3 | C2 | C0);
            else {
                if (m < qf) set_cc(C0);
                if (m == qf) set_cc(C3);
            }
            // The replacement needs a strictly smaller distance, so on a tie the sector met first
            // stays. A NaN sets C0 and C3 and replaces nothing.
            if (!cc(C0) && !cc(C3)) {
                st32(out + 4 * t, static_cast<uint32_t>(i));
                near[t] = bits(qf);
            }
        }
    }
    R.eax = static_cast<uint32_t>(count);
    R.ecx = count >= 1 ? static_cast<uint32_t>(count) : 0;
    R.edx = static_cast<uint32_t>(s);
    ret(8);
    plant(kNearestTypesVa, out);
}

// 0x46c970 track window, stdcall (x, base, ahead, behind)
void track_window() {
    entered(natives_math::kTrackWindow);
    const int32_t N = static_cast<int32_t>(ld32(kRunningTrackCount));
    const int32_t x = static_cast<int32_t>(ld32(R.esp + 4)), base = static_cast<int32_t>(ld32(R.esp + 8));
    const uint32_t ahead = ld32(R.esp + 12), behind = ld32(R.esp + 16);
    // An empty track answers no before the wrapping below, which could not end if N were zero.
    if (N == 0) {
        R.eax = 0;
        ret(16);
        plant(kTrackWindowVa, 0);
        return;
    }
    // Both ends are brought into 0 to N - 1 by whole laps. The lower end belongs to the window and
    // the upper one does not.
    int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(base) - behind);
    int32_t hi = static_cast<int32_t>(static_cast<uint32_t>(base) + ahead);
    while (lo < 0) lo += N;
    while (lo >= N) lo -= N;
    while (hi < 0) hi += N;
    while (hi >= N) hi -= N;
    R.ecx = static_cast<uint32_t>(x);
    uint32_t result;
    // An upper end below the lower one means the window crosses the start of the track. With N =
    // 100, base = 95, behind = 5 and ahead = 10 it runs from 90 to 5, so 97 and 3 are inside and 5
    // is not. Equal ends make it empty, even when ahead and behind add up to a full lap.
    if (hi < lo) {
        if (x >= lo) {
            R.edx = static_cast<uint32_t>(N);
            result = x < N ? 1 : 0;
        } else {
            result = (x >= 0 && x < hi) ? 1 : 0;
        }
    } else {
        result = (x >= lo && x < hi) ? 1 : 0;
    }
    R.eax = result;
    ret(16);
    plant(kTrackWindowVa, 0);
}

// The hooked entries: the native first, unless it is switched off or declines.
#define HOOKED_ENTRY(entry, hook, body)                  \
    void entry() {                                      \
        static const uint8_t id = prof_register(#hook); \
        if (!native_off[id] && hook()) return;          \
        body();                                         \
    }
// The static id is registered once, on the first call, under the hook's name. A body reads its
// arguments from R and the guest stack, so a native that declines must leave both as they were on
// entry.
HOOKED_ENTRY(mat_apply_entry, native_hot_410010, mat_apply)
HOOKED_ENTRY(rotation_matrix_entry, native_hot_40fd40, rotation_matrix)
HOOKED_ENTRY(matrix_multiply_entry, native_hot_403a80, matrix_multiply)
HOOKED_ENTRY(look_frame_entry, native_hot_46bdc0, look_frame)
HOOKED_ENTRY(angle_entry, native_hot_490220, angle)
HOOKED_ENTRY(angle_blend_entry, native_hot_45b4e0, angle_blend)
HOOKED_ENTRY(gear_ratio_entry, native_hot_48e180, gear_ratio)
HOOKED_ENTRY(matrix_copy_entry, native_hot_4039c0, matrix_copy)
HOOKED_ENTRY(matrix_copy2_entry, native_hot_403a20, matrix_copy2)
HOOKED_ENTRY(identity_entry, native_hot_403710, identity)
HOOKED_ENTRY(rot_translate_entry, native_hot_403740, rot_translate)
HOOKED_ENTRY(node_matrices_entry, native_hot_464190, node_matrices)
HOOKED_ENTRY(sector_search_entry, native_sector_search, sector_search)
HOOKED_ENTRY(sector_point_entry, native_hot_40c960, sector_point)
HOOKED_ENTRY(seg_plane_entry, native_hot_4b0f60, seg_plane)
HOOKED_ENTRY(nearest_types_entry, native_hot_40d3b0, nearest_types)
HOOKED_ENTRY(track_window_entry, native_hot_46c970, track_window)
#undef HOOKED_ENTRY

}  // namespace

// These entries go through the wrappers, so a call by address tries the native first. A newly
// hooked function needs a row here and one in the fallbacks.
const RecompFunction natives_math_functions[] = {
    {kMatApplyVa, 0, &mat_apply_entry},           {kRotationMatrixVa, 0, &rotation_matrix_entry},
    {kMatrixMultiplyVa, 0, &matrix_multiply_entry}, {kLookFrameVa, 0, &look_frame_entry},
    {kAngleVa, 0, &angle_entry},                   {kAngleBlendVa, 0, &angle_blend_entry},
    {kGearRatioVa, 0, &gear_ratio_entry},           {kMatrixCopyVa, 0, &matrix_copy_entry},
    {kMatrixCopy2Va, 0, &matrix_copy2_entry},       {kIdentityVa, 0, &identity_entry},
    {kRotTranslateVa, 0, &rot_translate_entry},     {kNodeMatricesVa, 0, &node_matrices_entry},
    {kSectorSearchVa, 0, &sector_search_entry},     {kSectorPointVa, 0, &sector_point_entry},
    {kSegPlaneVa, 0, &seg_plane_entry},             {kNearestTypesVa, 0, &nearest_types_entry},
    {kTrackWindowVa, 0, &track_window_entry},
};
const uint32_t natives_math_function_count = sizeof natives_math_functions / sizeof natives_math_functions[0];

// The same addresses lead straight to the bodies here, bypassing both the native and its off
// switch.
const RecompFunction natives_math_fallbacks[] = {
    {kMatApplyVa, 0, &mat_apply},           {kRotationMatrixVa, 0, &rotation_matrix},
    {kMatrixMultiplyVa, 0, &matrix_multiply}, {kLookFrameVa, 0, &look_frame},
    {kAngleVa, 0, &angle},                   {kAngleBlendVa, 0, &angle_blend},
    {kGearRatioVa, 0, &gear_ratio},           {kMatrixCopyVa, 0, &matrix_copy},
    {kMatrixCopy2Va, 0, &matrix_copy2},       {kIdentityVa, 0, &identity},
    {kRotTranslateVa, 0, &rot_translate},     {kNodeMatricesVa, 0, &node_matrices},
    {kSectorSearchVa, 0, &sector_search},     {kSectorPointVa, 0, &sector_point},
    {kSegPlaneVa, 0, &seg_plane},             {kNearestTypesVa, 0, &nearest_types},
    {kTrackWindowVa, 0, &track_window},
};
const uint32_t natives_math_fallback_count = sizeof natives_math_fallbacks / sizeof natives_math_fallbacks[0];

}  // namespace tg
