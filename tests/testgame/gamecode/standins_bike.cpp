// The translated bodies of the bike simulation's hooked functions (first and main lean,
// drive, pick target, ground points, bike step, AI speed), their plain callees, and the
// hooked entries the function table holds: written the way translated code is, line by
// line from what the game's functions do. Every field is read through M where the game
// reads it, the condition codes are set in F.sw and branched on, the game's loops run
// as they are, and every callee is called through tg::call with the game's return
// address in the game's frame. They share no code with the natives.
//
// Each body counts its runs, hashes the window the test area names on entry, and plants
// the difference the plant selector asks for (game_data_layout.h).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/module_interface.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/gamecode/translated_fpu.h"

namespace tg {
namespace {

using namespace gamedata;
using namespace x87;

// ---- what translated code works with ----

int32_t ldi(uint32_t va) { return static_cast<int32_t>(ld32(va)); }
// Reads the four bytes as a float without converting the number, so constants given as bit
// patterns keep their exact value: of_bits(0x3F000000) is 0.5f.
float of_bits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}
// Flips the sign bit alone, so zero becomes -0 and a NaN keeps its payload. Callers that later
// test the raw bits depend on that.
float fchs(float v) { return of_bits(bits(v) ^ 0x80000000u); }

// fnstsw ax with the given high half.
uint32_t fnstsw(uint32_t high, uint32_t mask = 0xC7FF) {
    // The default mask 0xC7FF leaves out bits 11 to 13, which are filled from F.top instead. The
    // caller's high half survives because the instruction writes ax and not the whole of eax.
    return (high & 0xFFFF0000u) | (F.sw & mask) | ((F.top & 7u) << 11);
}
// These two are used where the first lean works with literal doubles. The other wraps read their
// period from game memory, so the two families must not be merged.
constexpr double kPi = 3.141592653589793;
constexpr double k2Pi = 6.283185307179586;
// 1 / 3.6, the factor from km/h to m/s: an integer speed of 36 gives about 10.
constexpr double kKmh = 0.2777777777777778;
// The object address put in ecx before the sector search, sector point and hit calls.
constexpr uint32_t kTrack = 0x52C108;

// The value is handed to runs_word to find the body's counter, so changing the order moves the
// counts to other words.
enum Body : uint32_t { kFirstLean, kMainLean, kDrive, kPickTarget, kGroundPoints, kBikeStep, kAiSpeed };
void entered(Body b) { standin_entered(bike_fix::runs_word(b)); }

// Reads a float field of row k in a table with 292-byte rows, where a is the field's address in
// row 0. For k = 2 the offset is 584. The 73 * k seen in eax elsewhere is the same offset counted
// in words, as 73 * 4 = 292.
float P(uint32_t k, uint32_t a) { return rf(a + 292 * k); }
// Zero or nonzero in this row field splits main_lean, drive and bike_step into two ways of
// handling the record.
uint32_t kind_word(uint32_t k) { return ld32(0x509398 + 292 * k); }

// A call in the caller's frame: esp set so that the return address lands at `slot`,
// the arguments pushed last first, then the call.
void call_at(uint32_t slot, uint32_t target, uint32_t return_va, std::initializer_list<uint32_t> args) {
    // Counts back from the wanted place of the return address. With slot E - 40 and one argument
    // esp starts at E - 32, the argument goes to E - 36 and the return address to E - 40. The
    // absolute value also drops whatever an earlier callee left in esp.
    R.esp = slot + 4 + 4 * static_cast<uint32_t>(args.size());
    // Walking the list backwards leaves the first argument at the lowest address, directly above
    // the return address.
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    call(target, return_va);
}

// ---- the game's inline pieces: the angle of a matrix, the rotation of three angles,
// the surface height under a point ----

double angle_of(uint32_t m, uint32_t& ax) {
    // The sums are the matrix applied to the points (0,0,1) and (0,1,0), translation included.
    // Each is narrowed to float before use, and dropping one of those roundings changes the last
    // bits of the angle.
    const float u = static_cast<float>(double{rf(m + 24)} + rf(m + 36));
    const float h = static_cast<float>(double{rf(m + 28)} + rf(m + 40));
    const float g = static_cast<float>(double{rf(m + 32)} + rf(m + 44));
    const float a = static_cast<float>(double{rf(m + 36)} + rf(m + 12));
    const float b = static_cast<float>(double{rf(m + 40)} + rf(m + 16));
    const double s = std::sqrt(rd(0x4D1E48));
    // The length is rounded to float before the factor s is applied in double, so the two steps
    // can't be folded into one root.
    const double L = static_cast<float>(std::sqrt(double{u} * u + (double{g} * g + double{h} * h))) * s;
    const double k2 = rd(0x4D1E50);
    clear_cc();
    if (std::isnan(L) || std::isnan(k2)) set_cc(C3 | C2 | C0);
    else {
        // The flags are those of comparing the scaled length with k2: C0 for shorter, C3 for
        // equal, neither for longer. A NaN sets all three and therefore takes the short-vector
        // path below.
        if (k2 > std::fabs(L)) set_cc(C0);
        if (std::fabs(L) == k2) set_cc(C3);
    }
    // ax is both input and output: its high half comes from the caller's eax, and a second
    // angle_of call continues from what the first left.
    ax = fnstsw(ax);
    // Too short a vector has no usable direction, so one of two constants is returned by the sign
    // of u. The test is on the bits as an integer, which puts both zeros and negative values on
    // the first constant.
    if (cc(C0)) {
        ax = bits(u);
        return static_cast<int32_t>(ax) <= 0 ? rf(0x4D1E60) : rf(0x4D1E5C);
    }
    const float lf = static_cast<float>(L);
    // Both arguments are divided by the same rounded length. That leaves the quadrant alone but
    // adds a rounding to each, so the division has to stay.
    return std::atan2((double{h} * a - double{u} * b) / lf, g / static_cast<double>(lf));
}

// Builds a 3x3 rotation with a zero fourth row at out from three angles. Sines come from the
// game's table and not from the maths library, so the results have the table's resolution.
void rotate(uint32_t angles, uint32_t out) {
    const double K = rd(0x4D0300);
    float s[3], c[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // The scaled angle is truncated toward zero and cut to 16 bits, which also brings negative
        // angles into range: -1 becomes 65535 and then table index 16383.
        const uint32_t j = static_cast<uint32_t>(chop64(rf(angles + 4 * i) * K)) & 0xFFFF;
        s[i] = rf(kSineTable + 4 * (j % 16384));
        // The second factor is read from the same table 12288 entries further on, wrapping at
        // 16384. For j = 5000 that is 17288 - 16384 = 904.
        c[i] = rf(kSineTable + 4 * ((j + 12288) % 16384));
    }
    // These two products are rounded once and reused, while the element at out + 4 uses the
    // unrounded c[1] * c[0]. Sharing the rounded value there would change that element.
    const float s0c1 = static_cast<float>(double{s[0]} * c[1]);
    const float c1c0 = static_cast<float>(double{c[1]} * c[0]);
    wf(out + 0, static_cast<float>(double{s[2]} * s[1]));
    wf(out + 4, static_cast<float>(double{s[0]} * c[2] + (double{c[1]} * c[0]) * s[2]));
    wf(out + 8, static_cast<float>(double{c[0]} * c[2] - double{s0c1} * s[2]));
    wf(out + 12, static_cast<float>(-(double{c[2]} * s[1])));
    wf(out + 16, static_cast<float>(double{s[0]} * s[2] - double{c1c0} * c[2]));
    wf(out + 20, static_cast<float>(double{s0c1} * c[2] + double{s[2]} * c[0]));
    wf(out + 24, c[1]);
    wf(out + 28, static_cast<float>(-(double{c[0]} * s[1])));
    wf(out + 32, static_cast<float>(double{s[0]} * s[1]));
    for (uint32_t i = 9; i < 12; ++i) st32(out + 4 * i, 0);
}

// Finds the height of a sector's ground at p's x and z. A side plane at +160 chooses between the
// two ground planes of the sector, and the chosen plane is solved for y. The sector number is only
// scaled by 252, so callers must pass a valid one.
double surface_height(int32_t sector, uint32_t p) {
    const float zs = rf(kSideThreshold);
    // With no sectors loaded the threshold itself is the answer, and the step counter stays
    // untouched.
    if (ldi(kRunningTrackCount) <= 0) return zs;
    // Each lookup that gets this far changes game memory, so calling this function once more or
    // once less is visible even when the height is not used.
    st32(kStepCounter, ld32(kStepCounter) + 1);
    const uint32_t sec = ld32(kRunningTrackBase) + 252 * static_cast<uint32_t>(sector);
    const float px = rf(p), py = rf(p + 4), pz = rf(p + 8);
    // Added in the order y, z, x, constant, because floating-point sums depend on their order and
    // a result near the threshold could pick the other plane.
    double w = rf(sec + 164);
    w *= py;
    w += double{rf(sec + 168)} * pz;
    w += double{rf(sec + 160)} * px;
    w += rf(sec + 172);
    uint32_t plane;
    clear_cc();
    if (std::isnan(w) || std::isnan(zs)) {
        set_cc(C3 | C2 | C0);
        // An unordered comparison uses the same plane as a value below the threshold.
        plane = sec + 144;
    } else if (zs > w) {
        set_cc(C0);
        plane = sec + 144;
    } else {
        if (w == zs) set_cc(C3);
        plane = sec + 128;
    }
    const float ny = rf(plane + 4);
    // A plane with no y component is vertical and has no height to solve for, so the threshold is
    // returned and the division by zero is avoided.
    if (ny == 0.0f) return zs;
    // Solves nx*x + ny*y + nz*z + d = 0 for y. A level plane (0, 1, 0) with d = -5 gives -(-5 + 0)
    // / 1 = 5.
    return -(rf(plane + 12) + (double{rf(plane)} * px + double{rf(plane + 8)} * pz)) / ny;
}

// Normalises the three f32 at v (lengths as each call site adds them) unless the length
// equals z (flags of that comparison left).
void normalise3(float* v, double len2, float z) {
    // A NaN leaves the vector as it is and reports unordered flags, before any root is taken.
    if (std::isnan(z) || std::isnan(len2)) {
        clear_cc();
        set_cc(C3 | C2 | C0);
        return;
    }
    const double L = std::sqrt(len2);
    fcom(L, z);
    if (cc(C3)) return;
    // The length is narrowed to float before the reciprocal, while the reciprocal itself stays in
    // double for the three products.
    const double w = 1.0 / static_cast<float>(L);
    v[0] = static_cast<float>(v[0] * w);
    v[1] = static_cast<float>(v[1] * w);
    v[2] = static_cast<float>(v[2] * w);
}
// Squared length with z and the y + x pair added in this order. Call sites that add in another
// order spell out their own sum, and swapping them could change the last bit.
double zyx(const float* v) { return double{v[2]} * v[2] + (double{v[1]} * v[1] + double{v[0]} * v[0]); }

// The ground frame from d: right r and up u, into `out` (12 f32, translation 0).
void frame_of(const float* forward, float zd, float zr, uint32_t out) {
    // Works on a copy, so the caller's vector is not normalised. Callers that need the unit vector
    // do that themselves.
    float d[3] = {forward[0], forward[1], forward[2]};
    normalise3(d, zyx(d), zd);
    float r[3];
    // The cross product of (0, 1, 0) and d. The terms times 0 stay because an infinity or NaN in
    // them must still reach the result.
    r[0] = static_cast<float>(d[2] - double{d[1]} * 0);
    r[1] = static_cast<float>(double{d[0]} * 0 - double{d[2]} * 0);
    r[2] = static_cast<float>(double{d[1]} * 0 - d[0]);
    float u[3];
    // The cross product of d and r, taken before r is normalised; both are normalised afterwards.
    // For d = (0, 0, 1) this gives r = (1, 0, 0) and u = (0, 1, 0).
    u[0] = static_cast<float>(double{d[1]} * r[2] - double{d[2]} * r[1]);
    u[1] = static_cast<float>(double{d[2]} * r[0] - double{d[0]} * r[2]);
    u[2] = static_cast<float>(double{d[0]} * r[1] - double{d[1]} * r[0]);
    normalise3(r, zyx(r), zr);
    normalise3(u, zyx(u), zd);
    const float m[12] = {r[0], r[1], r[2], u[0], u[1], u[2], d[0], d[1], d[2], 0, 0, 0};
    for (uint32_t i = 0; i < 12; ++i) wf(out + 4 * i, m[i]);
}

// The angle wrap of the main lean and the drive: raise (acc += H while Z0 > acc), then
// lower (acc -= H until H > acc), the lowering going on from the raise's acc.
float wrap_raise_lower(float x, bool raise) {
    // acc keeps the running angle in double while x is its float copy. If H were 6 and z0 were 0,
    // x = -7 would go to -1, then 5, and 5 would be returned.
    const double H = rd(0x4D0E58);
    const float z0 = rf(0x4D0E54);
    double acc = x;
    if (raise) {
        // At least one period is added once raise is set, so the caller must have found the value
        // negative first.
        do {
            acc = acc + H;
            fcom(acc, z0);
        } while (cc(C0));
        x = static_cast<float>(acc);
    }
    // The test is on the rounded x but the lowering continues from the unrounded acc, so rounding
    // up to H still costs a whole period.
    fcom(x, H);
    if (cc(C0)) return x;
    do {
        acc = acc - H;
        fcom(acc, H);
    } while (!cc(C0));
    return static_cast<float>(acc);
}
// Compared as unsigned, only patterns above 0x80000000 ask for raising. Minus zero is exactly that
// pattern and is left alone.
float wrap(float x) { return wrap_raise_lower(x, bits(x) > 0x80000000u); }

// ---- 0x466a80 first lean, thiscall record ----

void first_lean() {
    // Updates a damped height term, then an angle that follows the balance call's answer, and
    // leaves the response to the lag between them in +11917. The record comes in ecx and there are
    // no stack arguments.
    entered(kFirstLean);
    const uint32_t R0 = R.ecx, E = R.esp, k = ld32(R0 + 120);
    const uint32_t ebx = R.ebx, esi = R.esi;
    const uint32_t tb = ld32(0x581014);
    float d;
    // Clamps the step value to 3..5 by comparing its bits as a signed integer, which orders
    // positive floats correctly and puts anything with the sign bit set at 3.
    if (static_cast<int32_t>(tb) <= 0x40400000) d = 3.0f;
    else if (static_cast<int32_t>(tb) >= 0x40A00000) d = 5.0f;
    else d = of_bits(tb);
    float g = static_cast<float>(double{P(k, 0x5092D4)} * rf(R0 + 11933));
    wf(R0 + 11933, g);
    // The +11925 term grows by d * 5.184 each run and is cut at 0 once it turns positive.
    // bike_step clears or sets this field earlier in the same step.
    const float s = static_cast<float>(rf(R0 + 11925) + double{d} * 5.184);
    float h = static_cast<int32_t>(bits(s)) > 0 ? 0.0f : s;
    wf(R0 + 11925, h);
    float a = static_cast<float>(rf(R0 + 11929) + double{g} / P(k, 0x5092DC));
    wf(R0 + 11929, a);
    h = static_cast<float>(double{h} / d);
    // When the rate has passed the limit h, the phase is set to about 1.5708 and the rate is
    // pulled halfway back. With h = 0 and g = 4 the new rate is (0 - 4) * 0.5 + 4 = 2.
    if (g > h) {
        a = of_bits(0x3FC90FDB);
        wf(R0 + 11929, a);
        g = static_cast<float>((double{h} - g) * 0.5 + g);
        wf(R0 + 11933, g);
    }
    const float t = P(k, 0x5092D8);
    // The row's minimum replaces the rate when it is larger. eax is left with the bits of that
    // minimum or with the status word, depending on the way taken.
    fcom(t, g);
    uint32_t ax;
    if (cc(C0) || cc(C3)) {
        ax = fnstsw(73 * k);
    } else {
        ax = bits(t);
        wf(R0 + 11933, t);
    }
    // Cleared before the balance call, so the callee sees 0 here and not the previous step's
    // answer.
    st32(R0 + 11917, 0);
    wf(R0 + 11921, static_cast<float>(rf(R0 + 11933) * std::sin(double{a})));
    if (planted(bike_fn::kFirstLeanVa, kPlantLeanBit)) st32(R0 + 11921, ld32(R0 + 11921) ^ 1);
    // eax, ecx and edx are loaded with what the game's code has in them at this call, because
    // log_call records and hashes all three.
    R.eax = ax;
    R.ecx = R0;
    R.edx = 9 * k;
    R.ebx = bits(s);
    R.esi = R0;
    // A sine of an argument in range leaves C2 clear on the x87, and the library call doesn't
    // touch F.sw.
    F.sw &= ~C2;
    call_at(E - 36, bike_fn::kBalanceVa, 0x466BA4, {});
    const double X = fpop();
    float w = static_cast<float>(rf(R0 + 11833) + (X - rf(R0 + 11941)));
    // From 0x80000001 up the value is negative and not minus zero. Whole turns are added in double
    // and rounded once at the end.
    if (bits(w) >= 0x80000001u) {
        double acc = w;
        do {
            acc = acc + k2Pi;
            fcom(acc, 0.0);
        } while (cc(C0));
        w = static_cast<float>(acc);
    }
    if (std::isnan(w)) {
        clear_cc();
        set_cc(C3 | C2 | C0);
    } else {
        fcom(w, k2Pi);
        // Lowers only while w is above a full turn, so exactly 2 pi stays. The loop for e further
        // down also lowers at equality.
        if (!cc(C0) && !cc(C3)) {
            double acc = w;
            do {
                acc = acc - k2Pi;
                fcom(acc, k2Pi);
            } while (!cc(C0) && !cc(C3));
            w = static_cast<float>(acc);
        }
    }
    const float C = w;
    float e = rf(R0 + 11937);
    if (bits(e) >= 0x80000001u) {
        // Unlike w, e is rounded to float after each turn, so the two loops can end on slightly
        // different values for the same start.
        do e = static_cast<float>(e + k2Pi);
        while (bits(e) > 0x80000000u);
        wf(R0 + 11937, e);
    }
    if (std::isnan(e)) {
        clear_cc();
        set_cc(C3 | C2 | C0);
    } else {
        fcom(e, k2Pi);
        while (!cc(C0)) {
            e = static_cast<float>(e - k2Pi);
            fcom(e, k2Pi);
        }
        wf(R0 + 11937, e);
    }
    const double dd = double{C} - e;
    float I;
    clear_cc();
    if (std::isnan(dd)) {
        set_cc(C3 | C2 | C0);
        I = static_cast<float>(dd);
    } else if (std::fabs(dd) < kPi) {
        set_cc(C0);
        I = static_cast<float>(dd);
    } else if (std::fabs(dd) == kPi) {
        set_cc(C3);
        I = static_cast<float>(dd);
    } else {
        const double up = kPi + e;
        I = (std::isnan(up) || C > up) ? static_cast<float>(C - k2Pi) : C;
        fcom(e - kPi, I);
        if (!cc(C0) && !cc(C3)) I = static_cast<float>(I + k2Pi);
        I = static_cast<float>(double{I} - e);
    }
    // The stored angle moves a part of the way, the difference divided by the row's value, and v
    // is what separates it from the target afterwards.
    const float K = static_cast<float>(double{I} / P(k, 0x509298) + e);
    wf(R0 + 11937, K);
    const float v = static_cast<float>(double{K} - w);
    wf(R0 + 11917, v);
    R.eax = 73 * k;
    R.ecx = bits(v);
    R.edx = R0 + 11937;
    R.ebx = 9 * k;
    // The response call gets v both as its stack argument and in ecx, and answers on the FPU
    // stack.
    call_at(E - 40, bike_fn::kResponseVa, 0x466D12, {bits(v)});
    const double Mv = fpop();
    float N = static_cast<float>(Mv);
    wf(R0 + 11917, N);
    const float p = P(k, 0x5092A8);
    uint32_t high = 73 * k;
    // The answer is limited to -p..p, the upper end here and the lower end below. high remembers
    // which value was last in eax, since its upper half shows through the final status word.
    if (!std::isnan(Mv) && !std::isnan(p) && Mv > p) {
        wf(R0 + 11917, p);
        N = p;
        high = bits(p);
    }
    fcom(-double{p}, N);
    if (cc(C0) || cc(C3)) {
        R.eax = fnstsw(high);
    } else {
        wf(R0 + 11917, fchs(p));
        R.eax = bits(fchs(p));
    }
    // The remaining registers get their leftover values, ebx and esi are given back to the caller,
    // and esp returns to the entry value so that ret finds the return address.
    R.ecx = 0x5092A8 + 292 * k;
    R.edx = R0 + 11937;
    R.ebx = ebx;
    R.esi = esi;
    R.esp = E;
    ret();
}

// ---- 0x469c60 main lean, thiscall record ----

void main_lean() {
    entered(kMainLean);
    const uint32_t R0 = R.ecx, E = R.esp, k = ld32(R0 + 120);
    const bool kind = kind_word(k) != 0;
    const float z0 = rf(0x4D0E54), q0 = rf(0x4D0E70);
    const double H = rd(0x4D0E58), HP = rd(0x4D0E60);
    float c = rf(R0 + 12753);
    // +12753 is a countdown that bike_step sets to 200 on a hit or a landing. It loses the step
    // value on each run, stops at 0, and its scaled rest is c.
    if (c != 0.0f) {
        c = static_cast<float>(double{c} - rf(0x581014));
        if (c < 0.0f) c = 0.0f;
        wf(R0 + 12753, c);
        c = static_cast<float>(double{c} * rf(0x4D100C));
    } else {
        c = 0.0f;
    }
    // The weight g falls as +292 approaches +180, has a floor of 0, and is raised to c while the
    // countdown is still larger. More weight means the frame follows the matrix and less the
    // travel direction.
    const double e = q0 - rf(0x4D1020) * (double{rf(R0 + 292)} / rf(R0 + 180));
    fcom(e, z0);
    float g = cc(C0) ? 0.0f : static_cast<float>(e);
    fcom(c, g);
    if (!cc(C0) && !cc(C3)) g = c;
    float m[12];
    for (uint32_t i = 0; i < 12; ++i) m[i] = rf(R0 + 188 + 4 * i);
    // The matrix applied to (0, 0, 1), giving its forward direction plus the translation row. The
    // products with 0 are kept so that infinities and NaNs pass through.
    const float X = static_cast<float>((m[0] * 0.0 + (m[3] * 0.0 + m[6])) + m[9]);
    const float Y = static_cast<float>(((m[4] * 0.0 + m[1] * 0.0) + m[7]) + m[10]);
    const float Zf = static_cast<float>(((m[5] * 0.0 + m[8]) + m[2] * 0.0) + m[11]);
    float n[3] = {rf(R0 + 396), rf(R0 + 400), rf(R0 + 404)};
    const double dot = double{n[0]} * X + (double{Y} * n[1] + double{Zf} * n[2]);
    fcom(dot, z0);
    // A travel direction pointing backwards is turned round in the local copy only; the record
    // keeps its sign.
    if (cc(C0)) {
        for (float& x : n) x = fchs(x);
    }
    const float q = static_cast<float>(double{q0} - g);
    for (uint32_t i = 0; i < 3; ++i) {
        const float fwd = i == 0 ? X : i == 1 ? Y : Zf;
        // Blends direction and forward with weights q and g in the frame slot at E - 12, while the
        // start point at E - 280 is zero. The look frame built from them at E - 112 is read again
        // below.
        wf(E - 12 + 4 * i, static_cast<float>(double{static_cast<float>(double{n[i]} * q)} +
                                              static_cast<float>(double{fwd} * g)));
        st32(E - 280 + 4 * i, 0);
    }
    R.ecx = E - 112;
    call_at(E - 308, kLookFrameVa, 0x469E17, {E - 280, E - 12});
    // E - 308 + 4 + 2 * 4 is E - 296, so this changes esp only when the callee popped a different
    // number of bytes than its two arguments.
    if (R.esp != E - 296) R.esp = E - 296;  // the caller's own frame from here
    if (kind) {
        // Read as an integer, a float field is at least 1 for positive values, so zero and
        // negative angles skip the rotation.
        if (ldi(R0 + 12413) >= 1) {
            // The translation projected on the three rows. Subtracting it from the row products
            // below applies the inverse of the matrix, which holds while the rows are orthonormal.
            const float Tx = static_cast<float>(double{m[0]} * m[9] + (double{m[1]} * m[10] + double{m[2]} * m[11]));
            const double Ty = double{m[4]} * m[10] + (double{m[3]} * m[9] + double{m[5]} * m[11]);
            const double Tz = double{m[8]} * m[11] + (double{m[6]} * m[9] + double{m[7]} * m[10]);
            const float u = static_cast<float>(double{rf(R0 + 436)} - rf(R0 + 824));
            const float v = static_cast<float>(double{rf(R0 + 440)} - rf(R0 + 828));
            const float w = static_cast<float>(double{rf(R0 + 444)} - rf(R0 + 832));
            // The first point relative to the second is taken into the matrix's own axes, turned
            // about the first axis, and then taken back to world axes with +824 as the pivot.
            const float a = static_cast<float>((double{m[0]} * u + (double{m[1]} * v + double{m[2]} * w)) - Tx);
            const float b = static_cast<float>((double{m[5]} * w + (double{m[4]} * v + double{m[3]} * u)) -
                                               static_cast<float>(Ty));
            const float cc3 = static_cast<float>((double{u} * m[6] + (double{v} * m[7] + double{w} * m[8])) -
                                                 static_cast<float>(Tz));
            // Only the first of the three angles is used. The sine keeps the turn within the
            // constant's size however large the field grows.
            wf(E - 200, static_cast<float>(std::sin(double{rf(R0 + 12413)}) * rd(0x4D1218)));
            st32(E - 196, 0);
            st32(E - 192, 0);
            F.sw &= ~C2;
            rotate(E - 200, E - 188);
            float t[12];
            for (uint32_t i = 0; i < 12; ++i) t[i] = rf(E - 188 + 4 * i);
            const float a2 = static_cast<float>(t[9] + (double{t[0]} * a + (double{t[3]} * b + double{t[6]} * cc3)));
            const float b2 = static_cast<float>(t[10] + (double{t[7]} * cc3 + (double{t[4]} * b + double{t[1]} * a)));
            const float c2 = static_cast<float>(t[11] + (double{t[2]} * a + (double{t[5]} * b + double{t[8]} * cc3)));
            wf(R0 + 436, static_cast<float>(
                             static_cast<float>((double{m[0]} * a2 + (double{m[3]} * b2 + double{m[6]} * c2)) + m[9]) +
                             double{rf(R0 + 824)}));
            wf(R0 + 440, static_cast<float>(
                             static_cast<float>((double{m[7]} * c2 + (double{m[4]} * b2 + double{m[1]} * a2)) + m[10]) +
                             double{rf(R0 + 828)}));
            wf(R0 + 444, static_cast<float>(
                             static_cast<float>((double{m[2]} * a2 + (double{m[5]} * b2 + double{m[8]} * c2)) + m[11]) +
                             double{rf(R0 + 832)}));
        }
        // The second call reuses E - 280 as its output, which is possible because the zero start
        // point stored there is no longer needed.
        R.ecx = E - 280;
        call_at(E - 308, kLookFrameVa, 0x469F2A, {R0 + 824, R0 + 436});
        for (uint32_t i = 0; i < 12; ++i) st32(R0 + 11861 + 4 * i, ld32(E - 280 + 4 * i));
    } else {
        float L[12];
        for (uint32_t i = 0; i < 12; ++i) L[i] = rf(E - 112 + 4 * i);
        const double j = double{rf(0x4D102C)} * P(k, 0x5092D0);
        const float aW = static_cast<float>(double{rf(0x4D1030)} * P(k, 0x5092B8) + j);
        const double aT = double{rf(0x4D0E94)} * P(k, 0x5092B0);
        const float aY = static_cast<float>(aT);
        // Both points are placed again from the look frame, replacing what bike_step stored just
        // before the call. The x terms use the double products aT and a1, the y and z terms their
        // float copies.
        wf(R0 + 824, static_cast<float>(((double{L[3]} * aW + aT * L[6]) + L[9]) + rf(R0 + 48)));
        wf(R0 + 828, static_cast<float>(((double{L[4]} * aW + double{L[7]} * aY) + L[10]) + rf(R0 + 52)));
        wf(R0 + 832, static_cast<float>(((double{L[5]} * aW + double{L[8]} * aY) + L[11]) + rf(R0 + 56)));
        const float a0 = static_cast<float>(double{rf(0x4D1030)} * P(k, 0x5092B4) + j);
        const double a1 = double{rf(0x4D0E98)} * P(k, 0x5092B0);
        const float a1f = static_cast<float>(a1);
        wf(R0 + 436, static_cast<float>(((double{L[3]} * a0 + a1 * L[6]) + L[9]) + rf(R0 + 48)));
        wf(R0 + 440, static_cast<float>(((double{L[4]} * a0 + double{L[7]} * a1f) + L[10]) + rf(R0 + 52)));
        wf(R0 + 444, static_cast<float>(((double{L[8]} * a1f + double{L[5]} * a0) + L[11]) + rf(R0 + 56)));
        R.ecx = kTrack;
        // Both searches start from the record's stored sector and run before either height is
        // written, so each sees the point as placed above. The results stay local and +12737 is
        // not updated.
        call_at(E - 312, kSectorSearchVa, 0x46A13F, {ld32(R0 + 12737), R0 + 436, 0});
        const int32_t s1 = static_cast<int32_t>(R.eax);
        R.ecx = kTrack;
        call_at(E - 312, kSectorSearchVa, 0x46A15B, {ld32(R0 + 12737), R0 + 824, 0});
        const int32_t s2 = static_cast<int32_t>(R.eax);
        wf(R0 + 440, static_cast<float>(surface_height(s1, R0 + 436)));
        wf(R0 + 828, static_cast<float>(surface_height(s2, R0 + 824)));
        const float d[3] = {static_cast<float>(double{rf(R0 + 436)} - rf(R0 + 824)),
                            static_cast<float>(double{rf(R0 + 440)} - rf(R0 + 828)),
                            static_cast<float>(double{rf(R0 + 444)} - rf(R0 + 832))};
        frame_of(d, rf(kSideThreshold), rf(kSideThreshold), R0 + 11861);
    }
    uint32_t ax = R.eax;
    // ax runs through both calls, so the high half left by the first is what the second starts
    // from.
    const double a1 = angle_of(E - 112, ax);
    const double a2 = angle_of(R0 + 188, ax);
    R.eax = ax;
    const float h1 = wrap(static_cast<float>(a1));
    float h2 = wrap(static_cast<float>(a2));
    // Moves h2 by one period when it is more than HP away from h1. With H = 360 and HP = 180 as an
    // example, h1 = 10 and h2 = 350 give h2 = -10 and a difference of -20.
    fcom(h1 + HP, h2);
    if (cc(C0)) h2 = static_cast<float>(h2 - H);
    fcom(h1 - HP, h2);
    if (!cc(C0) && !cc(C3)) h2 = static_cast<float>(h2 + H);
    const double dH = double{h2} - h1;
    const float scale = rf(0x4DC150);
    auto limits = [&](float target) {
        fcom(target, rd(0x4D1228));
        if (!cc(C0) && !cc(C3)) {
            st32(R0 + 11805, 0x3F851EB8);
            return;
        }
        // The lower test reads the stored field and not the argument, so the caller must have
        // written the value before calling this. The stored limits are about 1.04 and -1.04.
        fcom(rf(R0 + 11805), rd(0x4D1238));
        if (cc(C0)) st32(R0 + 11805, 0xBF851EB8);
    };
    // This branch turns the heading change into a lean through the arctangent and smooths it
    // against +11809. The other branch limits the change itself and leaves +11809 as it was.
    if (kind && ld32(R0 + 8) != 0 && ld32(R0 + 4) != 0) {
        fcom(dH, z0);
        float x = wrap_raise_lower(static_cast<float>(dH), cc(C0));
        x = wrap(x);
        fcom(x, HP);
        if (!cc(C0) && !cc(C3)) x = static_cast<float>(x - H);
        // The integer comparison with 0x42480000, the bits of 50.0, caps the speed that enters the
        // lean at 50.
        const float sp = static_cast<int32_t>(ld32(R0 + 292)) > 0x42480000 ? 50.0f : rf(R0 + 292);
        const double y = ((-double{x} / scale) * sp) * rd(0x4D1220);
        const double t = std::atan2(y, 1.0);
        wf(R0 + 11805, static_cast<float>(t));
        limits(static_cast<float>(t));
        const double rr = double{scale} * rd(0x4D1248);
        fcom(rr, rd(0x4D0EC8));
        // The smoothing rate grows with scale up to 1, where the lean jumps straight to its
        // target. Below that it moves by rate times the distance: from 0.2 toward 0.6 at rate 0.25
        // it reaches 0.3.
        const float rate = !cc(C0) && !cc(C3) ? 1.0f : static_cast<float>(rr);
        const float lv = rf(R0 + 11809);
        const float lean = static_cast<float>(rate * (double{rf(R0 + 11805)} - lv) + lv);
        wf(R0 + 11805, lean);
        // The smoothed lean is kept in +11809 as the start of the next smoothing step. bike_step
        // reads it too and writes it again after this call.
        wf(R0 + 11809, lean);
        R.eax = bits(lean);
        R.ecx = bits(static_cast<float>(a1));
    } else {
        // Scaling by q makes the change fade as g grows, so a running countdown damps it.
        const double x0 = double{q} * dH;
        fcom(x0, z0);
        float x = wrap_raise_lower(static_cast<float>(x0), cc(C0));
        const double y = double{rf(0x4D0F60)} * x;
        fcom(y, z0);
        x = wrap_raise_lower(static_cast<float>(y), cc(C0));
        fcom(x, HP);
        if (!cc(C0) && !cc(C3)) x = static_cast<float>(x - H);
        // Limits x to about 1.0472 either way before one of the three lean formulas below uses it.
        fcom(x, rd(0x4D1250));
        if (!cc(C0) && !cc(C3)) x = of_bits(0x3F860A92);
        fcom(x, rd(0x4D1260));
        if (cc(C0)) x = of_bits(0xBF860A92);
        if (kind) {
            wf(R0 + 11805, static_cast<float>(x / (rd(0x4D1278) - (rf(R0 + 292) * rd(0x4D1270)) * rd(0x4D0F08)) *
                                              rd(0x4D1280)));
        } else if (ld32(R0 + 8) != 0 && ld32(R0 + 4) != 0 && ld32(0x4E9834) != 1 && ld32(0x4E9834) != 2) {
            // 0x419FFFFF is the last pattern below 20.0, so scale is used from 20 up, or at any
            // size when +11817 is set. Otherwise 20 keeps the quotient from growing for small
            // scales.
            const float sc = (static_cast<int32_t>(bits(scale)) > 0x419FFFFF || ld32(R0 + 11817) != 0) ? scale : 20.0f;
            const double cp = rf(0x4D1288) * (double{x} / sc);
            wf(R0 + 11805, static_cast<float>(cp));
            const float L = static_cast<float>(cp);
            // Outside the middle band the slope changes and an offset is added or removed. The
            // negated test in the next line also catches a NaN, which would fail a plain
            // less-than.
            if (L > rd(0x4D11F8)) wf(R0 + 11805, static_cast<float>(L * rd(0x4D1290) - rd(0x4D1298)));
            else if (!(L >= rd(0x4D12A0))) wf(R0 + 11805, static_cast<float>(L * rd(0x4D1290) + rd(0x4D1298)));
            limits(rf(R0 + 11805));
        } else {
            wf(R0 + 11805, fchs(x));
        }
    }
    R.esp = E;
    ret();
}

// ---- 0x46b120 drive, thiscall record (step time) ----

uint32_t sector_ahead(uint32_t R0, int32_t n) {
    // Turns an offset in sectors into the address of a sector on the closed track. With 100
    // sectors, 97 + 9 = 106 wraps to 6. The count must be positive, or the wrapping loops would
    // not end.
    const int32_t N = ldi(kRunningTrackCount);
    int32_t i = static_cast<int32_t>(ld32(R0 + 12737) + static_cast<uint32_t>(n));
    while (i < 0) i += N;
    while (i >= N) i -= N;
    return ld32(kRunningTrackBase) + 252 * static_cast<uint32_t>(i);
}

void drive() {
    // Runs the movement of one step: wanted speed, target choice, steering, speed, travel
    // direction, then position. The order matters because each stage reads record fields that the
    // one before has just written.
    entered(kDrive);
    const uint32_t R0 = R.ecx, E = R.esp, k = ld32(R0 + 120);
    const float t = rf(E + 4);
    const bool kind = kind_word(k) != 0;
    const int32_t K = ldi(0x4DC140);
    const float z0 = rf(0x4D0E54), q0 = rf(0x4D0E70);
    const double H = rd(0x4D0E58), HP = rd(0x4D0E60);
    // Set before pick_target runs, which may raise it to 2 for hard braking. bike_step saves the
    // old value before calling drive and puts it back afterwards.
    st32(R0 + 11720, 1);
    // The wanted speed at +420 grows with the step time only when the global stop word and +12481
    // are clear and the record is on the ground or of kind zero.
    if (ld32(0x4DC0B4) == 0 && (ld32(R0 + 11704) != 0 || !kind) && ld32(R0 + 12481) == 0) {
        const double w = rf(R0 + 420) + rd(0x4D12B0) * t;
        wf(R0 + 420, static_cast<float>(w));
        // The speed limit is +180 plus a share of it for each lane slot at +12761, so it depends
        // on which slot the record holds.
        const double cap = (static_cast<double>(ldi(R0 + 12761)) * rf(R0 + 180)) * rd(0x4D12B8) + rf(R0 + 180);
        fcom(cap, static_cast<float>(w));
        if (cc(C0)) wf(R0 + 420, static_cast<float>(cap));
    }
    if (ld32(R0 + 12481) == 0) {
        R.ecx = R0;
        call_at(E - 204, bike_fn::kPickTargetVa, 0x46B1D5, {bits(t)});
    }
    const uint32_t Ku = static_cast<uint32_t>(K);
    // Steering looks further ahead than the travel direction does: with K = 1 that is 9 and 2
    // sectors, or 16 and 4 when kind is zero. The product is unsigned so that overflow is defined.
    const int32_t ahead = static_cast<int32_t>(kind ? 9 * Ku : 16 * Ku), near = static_cast<int32_t>(kind ? 2 * Ku : 4 * Ku);
    if (ld32(R0 + 12481) == 0) {
        const uint32_t A = sector_ahead(R0, ahead);
        float s[15];
        for (uint32_t i = 0; i < 15; ++i) s[i] = rf(A + 4 * i);
        // The sideways place in the sector is its own value at +176 plus the record's offset at
        // +12757, the value pick_target moves toward its slot.
        const float p = static_cast<float>(double{rf(A + 176)} + rf(R0 + 12757));
        wf(E - 156, static_cast<float>(static_cast<float>(s[12] + (double{s[3]} * p + (s[6] * 0.0 + s[9] * 0.0))) +
                                       double{s[0]}));
        wf(E - 152, static_cast<float>(static_cast<float>(s[13] + (s[10] * 0.0 + (s[7] * 0.0 + double{s[4]} * p))) +
                                       double{s[1]}));
        wf(E - 148, static_cast<float>(static_cast<float>(s[14] + (double{s[5]} * p + (s[8] * 0.0 + s[11] * 0.0))) +
                                       double{s[2]}));
        R.ecx = E - 72;
        call_at(E - 208, kLookFrameVa, 0x46B286, {R0 + 48, E - 156});
        float L[12];
        for (uint32_t i = 0; i < 12; ++i) L[i] = rf(E - 72 + 4 * i);
        // L holds a copy of the whole look frame, so it can be transposed in place. With the
        // negated row products below this gives the inverse of a rigid frame.
        const uint32_t order[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
        for (uint32_t i = 0; i < 9; ++i) wf(E - 72 + 4 * i, L[order[i]]);
        wf(E - 36, fchs(static_cast<float>(double{L[0]} * L[9] + (double{L[1]} * L[10] + double{L[2]} * L[11]))));
        wf(E - 32, fchs(static_cast<float>(double{L[4]} * L[10] + (double{L[3]} * L[9] + double{L[5]} * L[11]))));
        wf(E - 28, fchs(static_cast<float>(double{L[8]} * L[11] + (double{L[6]} * L[9] + double{L[7]} * L[10]))));
        uint32_t ax = R.eax;
        const double a1 = angle_of(R0 + 188, ax);
        const double a2 = angle_of(E - 72, ax);
        R.eax = ax;
        // The first angle is negated because the second comes from an inverted frame, where a turn
        // has the opposite sign.
        const float h1 = wrap(fchs(static_cast<float>(a1)));
        float h2 = wrap(static_cast<float>(a2));
        fcom(h1 + HP, h2);
        if (cc(C0)) h2 = static_cast<float>(h2 - H);
        fcom(h1 - HP, h2);
        const double x = rf(0x4D0F88) * ((cc(C0) || cc(C3) ? double{h2} : double{static_cast<float>(h2 + H)}) - h1);
        fcom(x, z0);
        float Lt = wrap_raise_lower(static_cast<float>(x), cc(C0));
        fcom(Lt, HP);
        if (!cc(C0) && !cc(C3)) Lt = static_cast<float>(Lt - H);
        // Written between the two zeros at E - 184 and E - 176, so the steering angle becomes the
        // middle one of the three that rotate reads.
        wf(E - 180, Lt);
        if (kind) {
            const double a = double{rf(0x4D1148)} * Lt;
            fcom(a, rd(0x4D1218));
            // Keeps the scaled steering angle within about 0.7854 either way before it is stored
            // as the value at +272.
            float g = cc(C0) ? of_bits(0xBF490FDB) : static_cast<float>(a);
            fcom(g, rd(0x4D12C8));
            if (!cc(C0) && !cc(C3)) g = of_bits(0x3F490FDB);
            wf(R0 + 272, static_cast<float>(g * rd(0x4D12D8)));
        } else {
            st32(R0 + 272, 0);
        }
        st32(E - 184, 0);
        st32(E - 176, 0);
        rotate(E - 184, E - 144);
        R.esp = E - 196;
        // The matrix is passed by value: twelve words are pushed from the last to the first, so it
        // lies in memory in its usual order above the return address.
        for (uint32_t i = 12; i-- > 0;) push(ld32(E - 144 + 4 * i));
        R.ecx = R0;
        call(bike_fn::kSteerTurnVa, 0x46B4F1);
    }
    // Taken from the record after the steer call, so the stored forward direction at +408 follows
    // whatever that call left in the matrix.
    float fw[3] = {static_cast<float>(double{rf(R0 + 224)} + rf(R0 + 212)),
                   static_cast<float>(double{rf(R0 + 228)} + rf(R0 + 216)),
                   static_cast<float>(double{rf(R0 + 232)} + rf(R0 + 220))};
    normalise3(fw, zyx(fw), z0);
    for (uint32_t i = 0; i < 3; ++i) wf(R0 + 408 + 4 * i, fw[i]);
    const double dot = double{fw[0]} * rf(R0 + 396) + (double{rf(R0 + 400)} * fw[1] + double{rf(R0 + 404)} * fw[2]);
    fcom(dot, z0);
    if (cc(C0)) {
        // Direction and speed change sign together, which leaves their product, the actual
        // movement, as it was while the direction now agrees with forward.
        for (uint32_t o : {396u, 400u, 404u, 236u}) st32(R0 + o, ld32(R0 + o) ^ 0x80000000u);
    }
    const uint32_t B = sector_ahead(R0, near);
    const double q = double{rf(R0 + 12757)} + rf(B + 176);
    const float qf = static_cast<float>(q);
    const float gx = static_cast<float>((rf(B + 12) * q + rf(B + 48)) + rf(B));
    const float gy = static_cast<float>((double{rf(B + 16)} * qf + rf(B + 52)) + rf(B + 4));
    const float gz = static_cast<float>((double{rf(B + 20)} * qf + rf(B + 56)) + rf(B + 8));
    // Rolling loss: the speed at +236 is changed according to its sign and is set to 0 if the
    // change takes it past zero, so it can't swing to the other side.
    if ((rf(R0 + 12753) == 0.0f && rf(R0 + 236) != 0.0f) || ld32(R0 + 12481) != 0) {
        float Mv = rf(R0 + 236);
        if (static_cast<int32_t>(bits(Mv)) <= 0) {
            Mv = static_cast<float>(rd(0x4D12E8) * t + Mv);
            wf(R0 + 236, Mv);
            if (Mv > 0.0f) st32(R0 + 236, 0);
        } else {
            Mv = static_cast<float>(rd(0x4D12E0) * t + Mv);
            wf(R0 + 236, Mv);
            if (Mv < 0.0f) st32(R0 + 236, 0);
        }
    }
    const double tn = double{rf(0x4D100C)} * rf(R0 + 12753);
    fcom(tn, rd(0x4D0ED8));
    // Nf is the share of the old motion that is kept, at least 0.01 and larger while the countdown
    // runs; diff is the share taken from the new one.
    const float Nf = cc(C0) ? of_bits(0x3C23D70A) : static_cast<float>(tn);
    const double diff = double{q0} - Nf;
    const bool grounded = !kind || ld32(R0 + 11704) != 0;
    // A truly negative speed drops the wanted speed. Minus zero is 0x80000000 and doesn't count as
    // negative here.
    if (ld32(R0 + 236) >= 0x80000001u) {
        st32(R0 + 420, 0);
    } else if (grounded) {
        const float c = std::fabs(static_cast<float>(
            (double{rf(R0 + 416)} * rf(R0 + 404) + double{rf(R0 + 412)} * rf(R0 + 400)) + double{rf(R0 + 396)} * rf(R0 + 408)));
        // How well direction and forward agree, with a floor of 0.5. The integer comparison works
        // because fabs has removed the sign.
        const float aj = bits(c) < 0x3F000000u ? 0.5f : c;
        const double b = rf(R0 + 236) * (double{q0} - aj);
        const double a = double{rf(R0 + 420)} * aj;
        // Mixes the current motion along the travel direction with the wanted speed along forward.
        // Only the length of the sum, cut at the limit, goes into the new speed; the direction is
        // blended separately below.
        const float bx = static_cast<float>(rf(R0 + 396) * b + rf(R0 + 408) * a);
        const float by = static_cast<float>(double{static_cast<float>(rf(R0 + 400) * b)} + rf(R0 + 412) * a);
        const double bz = b * rf(R0 + 404) + a * rf(R0 + 416);
        const double mm = std::sqrt(double{bx} * bx + (double{by} * by + double{static_cast<float>(bz)} * bz));
        const double cap = (static_cast<double>(ldi(R0 + 12761)) * rf(R0 + 180)) * rd(0x4D12B8) + rf(R0 + 180);
        fcom(cap, static_cast<float>(mm));
        const float taken = cc(C0) ? static_cast<float>(cap) : static_cast<float>(mm);
        wf(R0 + 236, static_cast<float>(taken * diff + double{rf(R0 + 236)} * Nf));
    }
    float dir[3] = {static_cast<float>(double{gx} - rf(R0 + 48)), static_cast<float>(double{gy} - rf(R0 + 52)),
                    static_cast<float>(double{gz} - rf(R0 + 56))};
    normalise3(dir, double{dir[0]} * dir[0] + (double{dir[2]} * dir[2] + double{dir[1]} * dir[1]), z0);
    R.ecx = kTrack;
    // Refreshes the stored sector before the record moves. The search after the move starts from
    // this result.
    call_at(E - 212, kSectorSearchVa, 0x46B8E9, {ld32(R0 + 12737), R0 + 48, 0});
    st32(R0 + 12737, R.eax);
    if (grounded) {
        if (ld32(R0 + 12481) == 0) {
            for (uint32_t i = 0; i < 3; ++i) {
                // Turns the travel direction toward the near point by the share diff. Both parts
                // are unit vectors only roughly added, so the result is normalised again before it
                // is stored.
                wf(R0 + 396 + 4 * i, static_cast<float>(double{rf(R0 + 396 + 4 * i)} * Nf + dir[i] * diff));
            }
        }
        // The vertical part is replaced by that of the forward direction before the normalising,
        // so the length still comes out right.
        if (kind) st32(R0 + 400, ld32(R0 + 412));
        float v[3] = {rf(R0 + 396), rf(R0 + 400), rf(R0 + 404)};
        normalise3(v, double{v[2]} * v[2] + (double{v[0]} * v[0] + double{v[1]} * v[1]), z0);
        for (uint32_t i = 0; i < 3; ++i) wf(R0 + 396 + 4 * i, v[i]);
    } else {
        const float c = rf(R0 + 236);
        // Off the ground, direction and speed are joined into a velocity, the y part loses a
        // constant times the step time, and the velocity is split again into length and direction.
        const float x0 = static_cast<float>(double{rf(R0 + 396)} * c);
        const float zz = static_cast<float>(double{c} * rf(R0 + 404));
        wf(R0 + 396, x0);
        wf(R0 + 404, zz);
        float y0 = static_cast<float>(double{static_cast<float>(double{rf(R0 + 400)} * c)} - rd(0x4D12F8) * t);
        wf(R0 + 400, y0);
        const float n = static_cast<float>(std::sqrt(double{zz} * zz + (double{x0} * x0 + double{y0} * y0)));
        wf(R0 + 236, n);
        // A velocity of length 0 has no direction, so the three components stay as stored.
        if (n != 0.0f) {
            const double w = 1.0 / n;
            wf(R0 + 396, static_cast<float>(x0 * w));
            y0 = static_cast<float>(y0 * w);
            wf(R0 + 400, y0);
            wf(R0 + 404, static_cast<float>(w * zz));
        }
        // Forward takes over the y of the flight direction and the matrix is rebuilt from it, so
        // the record's nose follows its path.
        wf(R0 + 412, y0);
        float f3[3] = {rf(R0 + 408), rf(R0 + 412), rf(R0 + 416)};
        normalise3(f3, double{f3[0]} * f3[0] + (double{f3[2]} * f3[2] + double{y0} * y0), z0);
        for (uint32_t i = 0; i < 3; ++i) wf(R0 + 408 + 4 * i, f3[i]);
        frame_of(f3, rf(kSideThreshold), rf(kSideThreshold), R0 + 188);
        // Falling can make the speed grow, and it is cut at +180 after the direction has been
        // fixed.
        fcom(rf(R0 + 180), rf(R0 + 236));
        if (cc(C0)) st32(R0 + 236, ld32(R0 + 180));
    }
    // With the global stop word set both speeds become 0 and the position isn't touched; the
    // sector search below still runs.
    if (ld32(0x4DC0B4) != 0) {
        st32(R0 + 236, 0);
        st32(R0 + 420, 0);
    } else {
        const double kk = (double{t} * rf(R0 + 236)) * rd(0x4D1010);
        for (uint32_t i = 0; i < 3; ++i) {
            wf(R0 + 48 + 4 * i, static_cast<float>(rf(R0 + 48 + 4 * i) + rf(R0 + 396 + 4 * i) * kk));
        }
    }
    R.ecx = kTrack;
    // Searched again after the move, so +12737 belongs to the new position when bike_step uses it.
    call_at(E - 212, kSectorSearchVa, 0x46BCCB, {ld32(R0 + 12737), R0 + 48, 0});
    st32(R0 + 12737, R.eax);
    R.esp = E;
    ret(4);
}

// ---- 0x46cd20 pick target, thiscall record (slot step) ----

uint32_t record(int32_t i) { return 0x581218 + 0x3209 * static_cast<uint32_t>(i); }

// The ring's window: both ends brought into [0, N) by the game's loops.
int32_t plus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// Half-open test on a ring: lo is inside and hi is not. With 100 sectors and a window from -10 to
// 6, lo becomes 90, so 95 and 3 are inside and 6 is not. Equal ends after wrapping give an empty
// window.
bool in_window(int32_t x, int32_t lo, int32_t hi) {
    const int32_t N = ldi(kRunningTrackCount);
    while (lo < 0) lo += N;
    while (lo >= N) lo -= N;
    while (hi < 0) hi += N;
    while (hi >= N) hi -= N;
    if (hi >= lo) return lo <= x && x < hi;
    return (lo <= x && x < N) || (0 <= x && x < hi);
}
// 0x3FFFFFFF is the last pattern below 2.0, so this accepts integers that differ by at most 1. A
// difference of 2 is rejected.
bool within_two(int32_t a, int32_t b) {
    const float d = static_cast<float>(static_cast<double>(a) - b);
    return (bits(d) & 0x7FFFFFFFu) <= 0x3FFFFFFFu;
}

void pick_target() {
    // Chooses the lane slot at +12761, slows behind a slower record, then slides the sideways
    // offset toward the slot. The first part is a single-pass loop, so each break goes on to the
    // shared end with what has been decided so far.
    entered(kPickTarget);
    const uint32_t R0 = R.ecx, E = R.esp;
    const float v = rf(E + 4);
    const int32_t count = ldi(0x509BAC), N = ldi(kRunningTrackCount);
    // Chooses which side of the record's sector is searched: 1 looks at higher sector numbers, 0
    // at lower ones.
    const int32_t Fm = ld32(0x4DC144) == 0 ? 1 : 0;
    const int32_t me = ldi(R0 + 11728), P0 = ldi(R0 + 12737);
    const int32_t S = ldi(R0 + 12761);
    int32_t b = -1;
    bool speed = false;
    const double own = ldi(R0 + 276) * kKmh;
    auto tb_of = [](int32_t i) { return static_cast<float>(ldi(record(i) + 276) * kKmh); };
    do {
        // From slot 1 up, the next lower slot is tried first. Its window is -4 to +6 sectors when
        // Fm is 1 and -6 to +4 when it is 0, and if no other record is in it the slot drops by one
        // and the search ends.
        if (S >= 1) {
            bool found = false;
            for (int32_t i = 1; i < count; ++i) {
                if (i == me || ldi(record(i) + 12761) != S - 1) continue;
                if (in_window(ldi(record(i) + 12737), plus(P0, 2 * Fm - 6), plus(P0, 2 * Fm + 4))) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                st32(R0 + 12761, static_cast<uint32_t>(S - 1));
                break;
            }
        }
        if (count < 2) break;
        int32_t best = 0x7FFFFFFE;
        for (int32_t i = 1; i < count; ++i) {
            if (i == me || ldi(record(i) + 12761) != S) continue;
            const int32_t Pi = ldi(record(i) + 12737);
            // The same-slot search covers 12 sectors on one side: P0 up to P0 + 12 for Fm = 1, P0
            // - 12 up to P0 for Fm = 0.
            if (!in_window(Pi, plus(P0, -12 * (1 - Fm)), plus(P0, 12 * Fm))) continue;
            int32_t dist = static_cast<int32_t>(static_cast<uint32_t>(Pi) - static_cast<uint32_t>(P0));
            // Makes the distance positive across the start of the ring: with 100 sectors, from 95
            // to 3 is -92 + 100 = 8.
            if (Pi < P0) dist = plus(dist, N);
            const int32_t di = static_cast<int32_t>(chop64(std::fabs(static_cast<float>(dist))));
            // Strictly smaller, so of two records at the same distance the one with the lower
            // index wins.
            if (di < best) {
                best = di;
                b = i;
            }
        }
        if (b < 0) break;
        float tb = tb_of(b);
        // If this record isn't faster than the one found, nothing has to change. own is compared
        // in double first and then as a float, since tb has already been rounded.
        clear_cc();
        if (std::isnan(own) || own < tb) {
            set_cc(C0);
            break;
        }
        const float ownf = static_cast<float>(own);
        if (ownf == tb) {
            set_cc(C3);
            break;
        }
        if (ownf < tb) break;
        set_cc(C0);
        // Looks for the lowest of slots 0 to 2 with no other record within 12 sectors on either
        // side. When all three are taken, m becomes -1.
        int32_t m = 0;
        for (;;) {
            bool found = false;
            for (int32_t i = 1; i < count; ++i) {
                if (i != me && ldi(record(i) + 12761) == m && in_window(ldi(record(i) + 12737), plus(P0, -12), plus(P0, 12))) {
                    found = true;
                    break;
                }
            }
            if (!found) break;
            if (m < 2) {
                ++m;
                continue;
            }
            m = -1;
            break;
        }
        // The free slot is taken at once only when it is at most one away, so a record crosses one
        // slot at a time.
        if (m >= 0 && within_two(m, S)) {
            st32(R0 + 12761, static_cast<uint32_t>(m));
            break;
        }
        // Loaded with b before the call, because the callee writes through this pointer only in
        // some cases. Bn must be read after the call.
        st32(E - 20, static_cast<uint32_t>(b));
        R.ecx = R0;
        call_at(E - 60, bike_fn::kFreeSlotVa, 0x46CFBC,
                {static_cast<uint32_t>(Fm * 12), static_cast<uint32_t>((1 - Fm) * 12), E - 20});
        const int32_t o = static_cast<int32_t>(R.eax), Bn = ldi(E - 20);
        if (o >= 0) {
            const int32_t S2 = ldi(R0 + 12761);
            // Only a neighbouring slot goes on. +12761 is read again after the call and not taken
            // from S.
            if (o != S2 && within_two(o, S2)) {
                R.ecx = R0;
                call_at(E - 60, bike_fn::kOtherSlotVa, 0x46D013,
                        {static_cast<uint32_t>(S2), static_cast<uint32_t>((1 - Fm) * 12), static_cast<uint32_t>(Fm * 6)});
                const int32_t u = static_cast<int32_t>(R.eax);
                int result = 0;
                if (u >= 0) {
                    const float tu = tb_of(u);
                    clear_cc();
                    if (std::isnan(own) || own < tu) {
                        set_cc(C0);
                        result = 1;
                    } else {
                        const float ownf2 = static_cast<float>(own);
                        if (tu < ownf2) {
                            set_cc(C0);
                            result = -1;
                        } else if (tu == ownf2) {
                            set_cc(C3);
                        }
                    }
                }
                // A faster record reported by the second call blocks the change. With none
                // reported, or one that is no faster, the gap decides.
                if (!(u >= 0 && result == 1)) {
                    int32_t gap = plus(ldi(record(Bn) + 12737), -P0);
                    if (gap < 0) gap = plus(gap, N);
                    // The gap is measured forward around the ring and scaled by the word at
                    // 0x4DC140. With a factor of 1, a gap of 8 is enough and one of 6 is not.
                    if (static_cast<int32_t>(static_cast<uint32_t>(gap) * ld32(0x4DC140)) > 6) {
                        st32(R0 + 12761, static_cast<uint32_t>(o));
                        b = Bn;
                    }
                }
            }
        }
        // Reached also when the slot change was refused or has just been made, so the record still
        // adapts its speed to b.
        speed = true;
    } while (false);
    R.esp = E;
    if (speed) {
        // Computed again because b may now be the record named by the free-slot call.
        const float tb = tb_of(b);
        const float ownf = static_cast<float>(own);
        clear_cc();
        if (std::isnan(own) || own < tb || tb > ownf) {
            set_cc(C0);
        } else if (tb == ownf) {
            set_cc(C3);
        } else {
            const float g = rf(R0 + 236);
            // Moves the speed part of the way toward the other record's and takes 5 percent off,
            // with a rounding to float in between. Both the speed and the wanted speed get it, so
            // drive doesn't accelerate back at once.
            const double w = static_cast<float>(rf(0x4D1158) * (double{tb} - g) + g) * 0.95;
            wf(R0 + 236, static_cast<float>(w));
            wf(R0 + 420, static_cast<float>(w));
            const double diff = g - w;
            if (std::isnan(diff)) set_cc(C3 | C2 | C0);
            else if (std::fabs(static_cast<float>(diff)) < 11.11111111111111) set_cc(C0);
            else if (!planted(bike_fn::kPickTargetVa, kPlantLeaveState)) st32(R0 + 11720, 2);
        }
    }
    if (ld32(R0 + 11704) != 0) {
        // The target offset is 240 per slot, so slot 2 aims at 480. The slot is read here and not
        // taken from S, as it may have changed above.
        const int32_t o = static_cast<int32_t>(ld32(R0 + 12761) * 240u);
        const double step = v * 1.0666666666666667;
        const float x = rf(R0 + 12757);
        const float of = static_cast<float>(o);
        if (std::isnan(x)) {
            clear_cc();
            set_cc(C3 | C2 | C0);
        } else {
            fcom(x, static_cast<double>(o));
            if (cc(C0)) {
                // Moves by step time times a constant and stops exactly on the target when the
                // step would pass it, so the offset doesn't oscillate. The other branch does the
                // same from above.
                const double moved = x + step;
                wf(R0 + 12757, static_cast<float>(moved));
                clear_cc();
                if (std::isnan(moved)) set_cc(C3 | C2 | C0);
                else {
                    const float xm = rf(R0 + 12757);
                    if (of > xm) set_cc(C0);
                    else if (of == xm) set_cc(C3);
                    else wf(R0 + 12757, of);
                }
            } else {
                clear_cc();
                if (of > x) set_cc(C0);
                else if (of == x) set_cc(C3);
                else {
                    const double moved = x - step;
                    wf(R0 + 12757, static_cast<float>(moved));
                    if (std::isnan(moved)) {
                        set_cc(C3 | C2 | C0);
                        wf(R0 + 12757, of);
                    } else {
                        const float xm = rf(R0 + 12757);
                        if (of > xm) {
                            set_cc(C0);
                            wf(R0 + 12757, of);
                        } else if (of == xm) {
                            set_cc(C3);
                        }
                    }
                }
            }
        }
    }
    ret(4);
}

// ---- 0x461aa0 ground points, thiscall record ----

void ground_points() {
    entered(kGroundPoints);
    const uint32_t R0 = R.ecx, E = R.esp;
    float m[12];
    for (uint32_t i = 0; i < 12; ++i) m[i] = rf(R0 + 188 + 4 * i);
    const float px = rf(R0 + 48), py = rf(R0 + 52), pz = rf(R0 + 56);
    // The matrix applied to (0, 0, 50). Going through the world position and back loses low bits
    // when the coordinates are large, so the detour can't be shortened.
    const float y0 = static_cast<float>((50.0 * m[7] + (m[4] * 0.0 + m[1] * 0.0)) + m[10]);
    const float g = static_cast<float>(double{y0} + py);
    const float dy = static_cast<float>(double{g} - py);
    const float x0 = static_cast<float>(((50.0 * m[6] + m[3] * 0.0) + m[0] * 0.0) + m[9]);
    const float z0 = static_cast<float>(((50.0 * m[8] + m[5] * 0.0) + m[2] * 0.0) + m[11]);
    const float dx = static_cast<float>(double{static_cast<float>(double{x0} + px)} - px);
    const float dz = static_cast<float>(double{static_cast<float>(double{z0} + pz)} - pz);
    const double h = std::sqrt(double{dx} * dx + (double{dy} * dy + double{dz} * dz));
    const double zn = dz / h, xn = dx / h;
    const float zf = static_cast<float>(zn), xf = static_cast<float>(xn);
    const double o = std::sqrt(double{xf} * xf + zn * zf);
    // o is the horizontal part of the unit direction. When it equals the constant the heading
    // can't be found from it, so the second angle is set to 0 and the first to 0 or about 1.5708
    // either way, by comparing heights.
    fcom(o, rf(0x4D0E30));
    const uint32_t angles = E - 240, body = E - 228;
    if (cc(C3)) {
        fcom(py, g);
        if (cc(C3) && !cc(C0)) st32(angles, 0);
        else if (cc(C0)) st32(angles, 0x3FC90FDB);
        else st32(angles, 0xBFC90FDB);
        st32(angles + 4, 0);
    } else {
        const float of = static_cast<float>(o);
        // Otherwise the first angle comes from rise over horizontal length and the second from x
        // and z, both divided by the rounded o.
        wf(angles, static_cast<float>(std::atan2(static_cast<float>(dy / h), double{of})));
        wf(angles + 4, static_cast<float>(std::atan2(-double{xf} / of, double{zf} / of)));
    }
    st32(angles + 8, 0);
    rotate(angles, body);
    float e[12];
    for (uint32_t i = 0; i < 12; ++i) e[i] = rf(body + 4 * i);
    // c is 40 units along the record's forward axis and C 40 units to the side, taken through the
    // transpose of the rotation just built.
    const float cx = static_cast<float>(m[9] + (m[0] * 0.0 + (m[3] * 0.0 + 40.0 * m[6])));
    const float cy = static_cast<float>(((m[4] * 0.0 + m[1] * 0.0) + 40.0 * m[7]) + m[10]);
    const float cz = static_cast<float>(((40.0 * m[8] + m[5] * 0.0) + m[2] * 0.0) + m[11]);
    const float Cx = static_cast<float>((40.0 * e[0] + (0.0 * e[1] + 0.0 * e[2])) -
                                        static_cast<float>(double{e[9]} * e[0] + (double{e[1]} * e[10] + double{e[2]} * e[11])));
    const float Cy = static_cast<float>((e[5] * 0.0 + (e[4] * 0.0 + 40.0 * e[3])) -
                                        static_cast<float>(double{e[10]} * e[4] + (double{e[9]} * e[3] + double{e[11]} * e[5])));
    const float Cz = static_cast<float>((40.0 * e[6] + (e[7] * 0.0 + e[8] * 0.0)) -
                                        static_cast<float>(double{e[11]} * e[8] + (double{e[9]} * e[6] + double{e[10]} * e[7])));
    const float c3[3] = {cx, cy, cz}, C3v[3] = {Cx, Cy, Cz};
    for (uint32_t i = 0; i < 3; ++i) {
        const float Fi = rf(R0 + 436 + 4 * i), Bi = rf(R0 + 824 + 4 * i);
        const float f1 = static_cast<float>(double{Fi} + c3[i]), b1 = static_cast<float>(double{Bi} - c3[i]);
        // Four corners and two middles per axis: the front point moves on by c, the rear one back
        // by c, and C goes to either side. For front 10, rear 0, c = 4 and C = 1 this gives P1 =
        // 13, P2 = 15, P4 = -3, P5 = -5 and P3 = 6.
        const float P1 = static_cast<float>(double{f1} - C3v[i]), P2 = static_cast<float>(double{f1} + C3v[i]);
        const float P4 = static_cast<float>(double{b1} + C3v[i]), P5 = static_cast<float>(double{b1} - C3v[i]);
        const float P3 = static_cast<float>(static_cast<float>(double{P4} + P2) * 0.5);
        const float P6 = static_cast<float>((double{P5} + P1) * rf(0x4D1018));
        const float all[6] = {P1, P2, P3, P4, P5, P6};
        // Stored point by point, 12 bytes each, so j picks the point and i the axis. The lift
        // below depends on P3 and P6 being numbers 2 and 5.
        for (uint32_t j = 0; j < 6; ++j) wf(R0 + 11945 + 12 * j + 4 * i, all[j]);
    }
    for (uint32_t j = 0; j < 6; ++j) {
        const uint32_t point = R0 + 11945 + 12 * j;
        R.ecx = kTrack;
        call_at(E - 176, kSectorSearchVa, 0x461CB8, {ld32(R0 + 12737), point, 0});
        const uint32_t sector = R.eax;
        R.ecx = kTrack;
        call_at(E - 176, kSectorPointVa, 0x461CD0, {E - 64, sector, point});
        // The callee's answer is written to the frame and then copied, so the input point stays
        // whole during the call. The lift is added to the copied height, with its own constant for
        // the two middle points.
        for (uint32_t i = 0; i < 3; ++i) st32(point + 4 * i, ld32(E - 64 + 4 * i));
        const float lift = rf(j == 2 || j == 5 ? 0x4D1020 : 0x4D0F80);
        wf(point + 4, static_cast<float>(double{rf(point + 4)} + lift));
    }
    if (ld32(0x52C234) != 0 && ld32(R0 + 12481) != 0) {
        uint32_t ax = 0;
        const double a = angle_of(R0 + 12421, ax);
        st32(angles, 0);
        // Negated and placed in the middle, so the rotation turns about the vertical by the
        // opposite of the measured angle.
        wf(angles + 4, fchs(static_cast<float>(a)));
        st32(angles + 8, 0);
        rotate(angles, body);
        for (uint32_t i = 0; i < 12; ++i) e[i] = rf(body + 4 * i);
        const double O = rf(0x4D0F60), K = rf(0x4D1024), Rb = rf(0x4D1028);
        for (uint32_t i = 0; i < 3; ++i) {
            const double U = rf(R0 + 12469 + 4 * i);
            const double e6 = e[6 + i], e0 = e[i], e9 = e[9 + i];
            // Four points around the centre at +12469: two use the factor O along the forward row
            // and two use Rb, each with the first row added or subtracted. The changed factor
            // order for z doesn't alter a numeric product.
            wf(R0 + 12525 + 4 * i, static_cast<float>(((O * e6 - e0) * K + e9) + U));
            wf(R0 + 12537 + 4 * i, static_cast<float>(((O * e6 + e0) * K + e9) + U));
            wf(R0 + 12549 + 4 * i, static_cast<float>((((i == 2 ? Rb * e6 : e6 * Rb) + e0) * K + e9) + U));
            wf(R0 + 12561 + 4 * i, static_cast<float>((((i == 2 ? Rb * e6 : e6 * Rb) - e0) * K + e9) + U));
        }
        R.ecx = kTrack;
        // One search at the centre serves all four points, so their heights come from planes of
        // the same sector even if a point lies beyond its edge.
        call_at(E - 176, kSectorSearchVa, 0x461F3C, {ld32(R0 + 12737), R0 + 12469, 0});
        const int32_t s = static_cast<int32_t>(R.eax);
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t point = R0 + 12525 + 12 * j;
            wf(point + 4, static_cast<float>(surface_height(s, point) + O));
        }
    }
    R.esp = E;
    ret();
}

// ---- 0x46bf80 bike step, thiscall record (step time) ----

void step_call(uint32_t E, uint32_t slot, uint32_t target, uint32_t return_va, std::initializer_list<uint32_t> args,
               uint32_t ecx) {
    // Slots are E - 160 less 4 per argument, which makes esp E - 156 before the pushes. It is put
    // back afterwards however much the callee popped, so a wrong pop doesn't shift the next call.
    R.ecx = ecx;
    call_at(slot, target, return_va, args);
    R.esp = E - 156;
}

void probe_at(uint32_t R0, uint32_t at, double along) {
    const float fa = static_cast<float>(along);
    // x uses the offset in double and y and z its float copy. Using the same precision for all
    // three would change the last bits.
    wf(at, static_cast<float>(rf(R0 + 48) + (rf(R0 + 224) + rf(R0 + 212) * along)));
    wf(at + 4, static_cast<float>(rf(R0 + 52) + (rf(R0 + 228) + double{rf(R0 + 216)} * fa)));
    wf(at + 8, static_cast<float>(rf(R0 + 56) + (rf(R0 + 232) + double{rf(R0 + 220)} * fa)));
}

void bike_step() {
    // Runs one whole step for a record: drive, collision, ground contact, wheel points, lean,
    // ground points and speed. The callees share state through the record, so their order is part
    // of the result.
    entered(kBikeStep);
    const uint32_t R0 = R.ecx, E = R.esp, k = ld32(R0 + 120);
    const uint32_t Y = ld32(E + 4);
    const bool kind = kind_word(k) != 0;
    // Kept because drive overwrites this word. The new value goes on as an argument below and the
    // old one is put back in the record.
    const uint32_t saved = ld32(R0 + 11720);
    st32(R0 + 12701, 0);
    st32(R0 + 11692, 0);
    step_call(E, E - 160, 0x465FA0, 0x46BFC1, {}, R0);
    // The position before the move, needed so that the hit call can be given both ends of the
    // step's path.
    for (uint32_t i = 0; i < 3; ++i) st32(E - 24 + 4 * i, ld32(R0 + 48 + 4 * i));
    step_call(E, E - 164, bike_fn::kDriveVa, 0x46BFF0, {Y}, R0);
    // Cleared for each step and set again only on a landing, in time for first_lean to read it.
    st32(R0 + 11925, 0);
    step_call(E, E - 184, bike_fn::kHitVa, 0x46C02A, {ld32(R0 + 12737), E - 24, R0 + 48, E - 48, R0 + 396, R0 + 12741},
              kTrack);
    if (R.eax != 0) {
        // On a hit the record goes to the reported point and its sector is searched again. Both
        // speeds are scaled by the same constant, the countdown starts at 200, and bit 1 of +11692
        // records the event.
        for (uint32_t i = 0; i < 3; ++i) st32(R0 + 48 + 4 * i, ld32(E - 48 + 4 * i));
        step_call(E, E - 172, kSectorSearchVa, 0x46C05A, {ld32(R0 + 12737), R0 + 48, 0}, kTrack);
        st32(R0 + 12737, R.eax);
        wf(R0 + 420, static_cast<float>(double{rf(R0 + 420)} * rf(0x4D1018)));
        wf(R0 + 236, static_cast<float>(double{rf(R0 + 236)} * rf(0x4D1018)));
        wf(R0 + 12753, 200.0f);
        st32(R0 + 11692, ld32(R0 + 11692) | 1);
    }
    // Copies the speed after any hit has reduced it. main_lean works with this copy.
    st32(R0 + 292, ld32(R0 + 236));
    step_call(E, E - 168, bike_fn::kClearAheadVa, 0x46C0B3, {ld32(R0 + 12737), 8}, R0);
    const uint32_t a = R.eax;
    bool g = kind && a == 0;
    if (a != 0) {
        st32(R0 + 11909, 0);
        g = false;
    } else {
        // Drawn whenever the way is clear, even if the result isn't used, so the random sequence
        // advances the same way. A zero low byte comes up 128 times in 32768 values, or once in
        // 256.
        step_call(E, E - 164, bike_fn::kRandVa, 0x46C0D0, {6897}, R.ecx);
        if ((R.eax & 0xFF) == 0) {
            fcom(rf(R0 + 420), rf(R0 + 180));
            if (!cc(C0) && !cc(C3)) st32(R0 + 11909, 1);
        }
    }
    if (ld32(0x4DC0B4) == 0) step_call(E, E - 164, 0x4660F0, 0x46C115, {Y}, R0);
    const float hgt = static_cast<float>(surface_height(ldi(R0 + 12737), R0 + 48));
    const float lift = rf(g ? 0x4D1020 : 0x4D1024);
    // A record of nonzero kind is in the air when it is higher than the ground plus lift. With
    // kind zero it is put on the ground in each step.
    fcom(double{lift} + hgt, rf(R0 + 52));
    if (kind && cc(C0)) {
        st32(R0 + 11704, 0);
    } else {
        const float z0 = rf(0x4D0E54);
        // Landing: the fall height sets +11925, the countdown starts again, and the travel
        // direction is made level and brought back to length 1. Bit 0x80 of +11692 records it.
        if (ld32(R0 + 11708) == 0) {
            wf(R0 + 11925, static_cast<float>(rf(0x4D1028) * (double{rf(R0 + 64)} - hgt)));
            wf(R0 + 12753, 200.0f);
            st32(R0 + 400, 0);
            const float x = rf(R0 + 396), z = rf(R0 + 404);
            const double sum = double{z} * z + double{x} * x;
            if (std::isnan(sum) || std::isnan(z0)) {
                clear_cc();
                set_cc(C3 | C2 | C0);
            } else {
                const double L = std::sqrt(sum);
                fcom(L, z0);
                if (!cc(C3)) {
                    const double w = 1.0 / static_cast<float>(L);
                    wf(R0 + 396, static_cast<float>(x * w));
                    st32(R0 + 400, 0);
                    wf(R0 + 404, static_cast<float>(w * z));
                }
            }
            st32(R0 + 11692, ld32(R0 + 11692) | 0x80);
        }
        int32_t av = 0;
        if (g) {
            // The random drop grows with the speed as a part of +180. With n = 5 and a random
            // value of 13 the record sits 3 below the surface height.
            const int32_t n = static_cast<int32_t>(chop64(rf(0x4D1020) * (double{rf(R0 + 236)} / rf(R0 + 180))));
            if (n != 0) {
                step_call(E, E - 164, bike_fn::kRandVa, 0x46C23D, {6932}, R.ecx);
                // idiv; -2^31 by -1 would trap, which the game's values never reach
                av = n == -1 ? 0 : static_cast<int32_t>(R.eax) % n;
            }
        }
        wf(R0 + 52, static_cast<float>(double{hgt} - av));
        // Searched after the height has been set, so the stored sector belongs to the corrected
        // position.
        step_call(E, E - 172, kSectorSearchVa, 0x46C266, {ld32(R0 + 12737), R0 + 48, 0}, kTrack);
        st32(R0 + 12737, R.eax);
        st32(R0 + 11704, 1);
        st32(R0 + 240, 0);
        st32(R0 + 11712, 1);
        st32(R0 + 11716, 1);
        const double pa = double{rf(0x4D0E94)} * P(k, 0x5092B0), pc = double{rf(0x4D0E98)} * P(k, 0x5092B0);
        probe_at(R0, E - 72, pa);
        probe_at(R0, E - 60, pc);
        // Both sectors are found before either height is written, the second probe first. Each
        // search starts from the record's sector.
        step_call(E, E - 172, kSectorSearchVa, 0x46C398, {ld32(R0 + 12737), E - 60, 0}, kTrack);
        const int32_t sc = static_cast<int32_t>(R.eax);
        step_call(E, E - 172, kSectorSearchVa, 0x46C3B2, {ld32(R0 + 12737), E - 72, 0}, kTrack);
        const int32_t sa = static_cast<int32_t>(R.eax);
        wf(E - 56, static_cast<float>(surface_height(sc, E - 60)));
        wf(E - 68, static_cast<float>(surface_height(sa, E - 72)));
        // The line between the two ground probes becomes the new forward direction, so the matrix
        // tilts with the slope under the record.
        const float d[3] = {static_cast<float>(double{rf(E - 60)} - rf(E - 72)),
                            static_cast<float>(double{rf(E - 56)} - rf(E - 68)),
                            static_cast<float>(double{rf(E - 52)} - rf(E - 64))};
        frame_of(d, rf(kSideThreshold), z0, R0 + 188);
    }
    float m[12];
    // Read after the ground branch has rebuilt the matrix; in the air this is still the one drive
    // left.
    for (uint32_t i = 0; i < 12; ++i) m[i] = rf(R0 + 188 + 4 * i);
    const float a3 = static_cast<float>(double{rf(0x4D0E94)} * P(k, 0x5092B0));
    const double j = double{rf(0x4D102C)} * P(k, 0x5092D0);
    const float a6 = static_cast<float>(double{rf(0x4D1030)} * P(k, 0x5092B8) + j);
    // Places the two points at +824 and +436 from the matrix. They must be ready before main_lean,
    // which reads both when kind is nonzero.
    wf(R0 + 824, static_cast<float>(((double{a3} * m[6] + double{m[3]} * a6) + m[9]) + rf(R0 + 48)));
    wf(R0 + 828, static_cast<float>(((double{a6} * m[4] + double{a3} * m[7]) + m[10]) + rf(R0 + 52)));
    wf(R0 + 832, static_cast<float>(((double{a3} * m[8] + double{a6} * m[5]) + m[11]) + rf(R0 + 56)));
    const float j2 = static_cast<float>(double{rf(0x4D1030)} * P(k, 0x5092B4) + j);
    double kk = double{rf(0x4D0E98)} * P(k, 0x5092B0);
    wf(R0 + 436, static_cast<float>(((double{m[3]} * j2 + kk * m[6]) + m[9]) + rf(R0 + 48)));
    kk = static_cast<float>(kk);
    wf(R0 + 440, static_cast<float>(((m[7] * kk + double{m[4]} * j2) + m[10]) + rf(R0 + 52)));
    wf(R0 + 444, static_cast<float>(((double{m[5]} * j2 + m[8] * kk) + m[11]) + rf(R0 + 56)));
    step_call(E, E - 160, bike_fn::kMainLeanVa, 0x46C68E, {}, R0);
    clear_cc();
    float lt = rf(R0 + 11805);
    bool limit = true;
    if (kind) {
        lt = static_cast<float>(lt * rd(0x4D1038));
    } else if (rf(R0 + 12753) != 0.0f) {
        // While the countdown runs for kind zero, the target is 0 and the limit is skipped, so the
        // lean only fades toward upright.
        lt = 0.0f;
        limit = false;
    } else {
        lt = static_cast<float>(lt * rd(0x4D0FE0));
    }
    if (limit) {
        // The stored value is replaced a few lines below; the limits of about 0.7854 either way
        // apply to the local copy that is smoothed.
        wf(R0 + 11805, lt);
        fcom(lt, rd(0x4D1218));
        if (cc(C0)) lt = of_bits(0xBF490FDB);
        fcom(lt, rd(0x4D12C8));
        if (!cc(C0) && !cc(C3)) lt = of_bits(0x3F490FDB);
    }
    const float lv = rf(R0 + 11809);
    // Moves from the last lean toward the target by a fixed share, so with a share of 0.5 a target
    // of 0.4 and a last lean of 0.2 give 0.3.
    const float lean = static_cast<float>((double{lt} - lv) * rd(0x4D0F08) + lv);
    wf(R0 + 11805, lean);
    wf(R0 + 11809, lean);
    step_call(E, E - 160, 0x466940, 0x46C752, {}, R0);
    step_call(E, E - 160, bike_fn::kFirstLeanVa, 0x46C759, {}, R0);
    step_call(E, E - 160, bike_fn::kGroundPointsVa, 0x46C760, {}, R0);
    const uint32_t tt = ld32(R0 + 11720);
    // The old state is back in the record before the call, while the callee gets the new one as
    // its argument and can compare the two.
    st32(R0 + 11720, saved);
    step_call(E, E - 164, 0x466D70, 0x46C778, {tt}, R0);
    step_call(E, E - 160, 0x4683E0, 0x46C77F, {}, R0);
    step_call(E, E - 164, 0x467B30, 0x46C788, {1}, R0);
    step_call(E, E - 160, bike_fn::kAiSpeedVa, 0x46C78F, {}, R0);
    if (planted(bike_fn::kBikeStepVa, kPlantStepField)) st32(R0 + 11925, ld32(R0 + 11925) ^ 1);
    if (planted(bike_fn::kBikeStepVa, kPlantWorkingField)) st32(R0 + 280, ld32(R0 + 280) ^ 1);
    R.esp = E;
    ret(4);
}

// ---- 0x467930 AI speed, thiscall record ----

void ai_speed() {
    entered(kAiSpeed);
    const uint32_t R0 = R.ecx, E = R.esp, k = ld32(R0 + 120);
    const uint32_t esi = R.esi, edi = R.edi;
    const float t0 = rf(0x581014);
    // Compares the point at +824 with the one stored 12 bytes further on. The distance over the
    // step time gives the speed.
    const float dx = static_cast<float>(double{rf(R0 + 824)} - rf(R0 + 836));
    const float dy = static_cast<float>(double{rf(R0 + 828)} - rf(R0 + 840));
    const double dz = double{rf(R0 + 832)} - rf(R0 + 844);
    const double m = std::sqrt(double{dx} * dx + (double{dy} * dy + double{static_cast<float>(dz)} * dz));
    // For a distance of 100 and t0 = 4 this is 100 / 0.04 * 0.028125 = 70.3, which is truncated to
    // 70.
    const double A = m / (0.01 * t0) * 0.028125;
    const int32_t B = static_cast<int32_t>(static_cast<uint32_t>(chop64(A)));
    // The old speed must be read before the two stores below replace it.
    const int32_t o = ldi(R0 + 280);
    st32(R0 + 276, static_cast<uint32_t>(B));
    st32(R0 + 280, static_cast<uint32_t>(B));
    if (ld32(R0 + 8) == 0) {
        // Averages the stored acceleration with the new one. For B = 72, o = 70, t0 = 4 and a
        // stored 10 the new part is 50 and the mean 30. The result is kept within -50..40.
        float D = static_cast<float>((rf(R0 + 288) + (static_cast<double>(B) - o) / t0 * 100) * 0.5);
        wf(R0 + 288, D);
        if (static_cast<int32_t>(bits(D)) > 0x42200000) wf(R0 + 288, D = 40.0f);
        else if (bits(D) >= 0xC2480001u) wf(R0 + 288, D = -50.0f);
        // The hook takes its input in registers and answers in eax, so eax, esi and edi have to be
        // loaded before it. With t0 = 4 and D = 30 eax is 1.
        R.eax = static_cast<uint32_t>(chop64((double{t0} * D) * 0.01));
        R.esi = R0;
        R.edi = static_cast<uint32_t>(o);
        game_hook_ai_speed();
        const int32_t a = static_cast<int32_t>(R.eax);
        // A negative answer is stored as 0, while the flags below still come from the unlimited
        // value.
        st32(R0 + 280, static_cast<uint32_t>(a < 0 ? 0 : a));
        clear_cc();
        if (a < 0) set_cc(C0);
        else if (a == 0) set_cc(C3);
    } else if (ld32(R0 + 4) != 0) {
        // This way sets +284 from the speed and two row values and returns without the gear ratio
        // call. No call has moved esp, so ret works from where it is.
        const int64_t e = chop64(rf(R0 + 236) * (double{P(k, 0x5092EC)} / P(k, 0x509290)));
        st32(R0 + 284, static_cast<uint32_t>(e));
        R.eax = static_cast<uint32_t>(e);
        R.edx = static_cast<uint32_t>(static_cast<uint64_t>(e) >> 32);
        R.ecx = 73 * k;
        R.esi = esi;
        R.edi = edi;
        ret();
        return;
    }
    const uint32_t s0 = ld32(R0 + 236);
    const float v = static_cast<float>(ldi(R0 + 280) * kKmh);
    // The gear ratio callee gets the record with the measured speed in +236. The real one is kept
    // in s0 and put back straight after, so this swap must stay tight around the call.
    st32(R0 + 236, bits(v) >= 0x80000001u ? 0 : bits(v));
    st32(E - 4, s0);
    R.ecx = R0 + 36;
    call_at(E - 36, kGearRatioVa, 0x467ADA, {R0 + 124});
    const double r = fpop();
    st32(R0 + 236, s0);
    const int64_t e = chop64(P(k, 0x5092EC) * r);
    // The product is stored first and raised to 800 only when it is smaller. eax keeps the low
    // half of the flags from that comparison, with C2 masked out by 0xC3FF.
    st32(R0 + 284, static_cast<uint32_t>(e));
    clear_cc();
    if (static_cast<int32_t>(e) < 800) set_cc(C0);
    else if (static_cast<int32_t>(e) == 800) set_cc(C3);
    if (cc(C0)) st32(R0 + 284, 800);
    R.eax = fnstsw(static_cast<uint32_t>(e), 0xC3FF);
    R.ecx = 73 * k;
    R.edx = static_cast<uint32_t>(static_cast<uint64_t>(e) >> 32);
    R.esi = esi;
    R.edi = edi;
    R.esp = E;
    ret();
}

// ---- the plain callees: set answers, their calls logged ----

void log_call(uint32_t va, uint32_t arg_bytes) {
    using namespace bike_fix;
    // Writes one record of eight words per call and adds the call to a running hash, so a
    // different order, register or argument shows up. It must run before the callee changes any
    // register.
    const uint32_t n = ld32(kLogCount);
    const uint32_t rec = log_record(n);
    // Only the callee's own arguments: above them lie the caller's locals.
    const uint32_t a0 = arg_bytes >= 4 ? ld32(R.esp + 4) : 0, a1 = arg_bytes >= 8 ? ld32(R.esp + 8) : 0;
    // On entry the return address is at esp and the first argument at esp + 4. Arguments the
    // callee doesn't have are logged as 0.
    const uint32_t words[8] = {va, ld32(R.esp), R.esp, R.ecx, R.eax, R.edx, a0, a1};
    for (uint32_t i = 0; i < 8; ++i) st32(rec + 4 * i, words[i]);
    uint32_t h = ld32(kLogHash);
    for (uint32_t w : words) h = (h ^ w) * 16777619u;
    // The third argument and later ones go only into the hash. With 12 argument bytes the loop
    // runs once, at offset 12; with 24 it runs four times.
    for (uint32_t i = 12; i < 4 + arg_bytes; i += 4) h = (h ^ ld32(R.esp + i)) * 16777619u;
    st32(kLogHash, h);
    st32(kLogCount, n + 1);
}

template <uint32_t kVa, uint32_t kArgBytes>
void plain() {
    using namespace bike_fix;
    // Logged first, since the switch below replaces eax for several of the callees.
    log_call(kVa, kArgBytes);
    // Loaded for all callees alike but used only in the cases that have a third, fourth or sixth
    // argument.
    const uint32_t a2 = ld32(R.esp + 12), a3 = ld32(R.esp + 16), a5 = ld32(R.esp + 24);
    switch (kVa) {
    case bike_fn::kBalanceVa: fpush(rd(kBalance)); break;
    case bike_fn::kResponseVa: fpush(rf(R.esp + 4) * rd(kResponse)); break;
    case bike_fn::kFreeSlotVa:
        R.eax = ld32(kFreeSlot);
        // A negative setting leaves the caller's word alone, which tests that pick_target has
        // filled it beforehand.
        if (ldi(kFreeBike) >= 0) st32(a2, ld32(kFreeBike));
        break;
    case bike_fn::kOtherSlotVa: R.eax = ld32(kOtherSlot); break;
    case bike_fn::kHitVa:
        R.eax = ld32(kHit);
        // The hit point and the word behind the sixth argument are written only on a hit, so
        // without one the caller's memory is unchanged.
        if (R.eax != 0) {
            for (uint32_t i = 0; i < 3; ++i) st32(a3 + 4 * i, ld32(kHitPoint + 4 * i));
            st32(a5, ld32(kHit));
        }
        break;
    case bike_fn::kClearAheadVa: R.eax = ld32(kClearAhead); break;
    case bike_fn::kRandVa: {
        // A fixed answer doesn't advance the seed.
        if (ld32(kRandFixed) != 0) {
            R.eax = ld32(kRandValue);
            break;
        }
        // The generator known from the Microsoft C library: from seed 0 the state becomes 2531011
        // and the answer is 2531011 >> 16 = 38.
        const uint32_t s = ld32(kSeed) * 214013u + 2531011u;
        st32(kSeed, s);
        R.eax = (s >> 16) & 0x7FFF;
        break;
    }
    case bike_fn::kThreadDataVa: R.eax = kThreadData; break;
    default: break;
    }
    F.sw ^= C2;  // the callee's own status word
    // The callee removes its own arguments. The planted difference pops one word less, which
    // leaves esp 4 too low after the return.
    ret(planted(kVa, kPlantShortPop) ? kArgBytes - 4 : kArgBytes);
}

// The hooked entries: the native first, unless it is switched off or declines.
#define HOOKED_ENTRY(entry, hook, body)                  \
    void entry() {                                      \
        static const uint8_t id = prof_register(#hook); \
        if (!native_off[id] && hook()) return;          \
        body();                                         \
    }
// The profiling id is registered once, on the first run of each entry. A native that returns true
// has done the whole function, return included. One that returns false must leave registers and
// memory as it found them, because the body then starts from the beginning.
HOOKED_ENTRY(first_lean_entry, native_hot_466a80, first_lean)
HOOKED_ENTRY(main_lean_entry, native_hot_469c60, main_lean)
HOOKED_ENTRY(drive_entry, native_hot_46b120, drive)
HOOKED_ENTRY(pick_target_entry, native_hot_46cd20, pick_target)
HOOKED_ENTRY(ground_points_entry, native_hot_461aa0, ground_points)
HOOKED_ENTRY(bike_step_entry, native_hot_46bf80, bike_step)
HOOKED_ENTRY(ai_speed_entry, native_hot_467930, ai_speed)
#undef HOOKED_ENTRY

}  // namespace

// Takes address and argument size from the same kPlain row, so each callee gets its own instance
// with its own pop size.
#define PLAIN(i) {bike_fn::kPlain[i].va, 0, &plain<bike_fn::kPlain[i].va, bike_fn::kPlain[i].arg_bytes>}
// The table maps game addresses to the entries that try the native first. Calls made inside the
// bodies go by address, so bike_step reaches drive through its hooked entry.
const RecompFunction natives_bike_functions[] = {
    {bike_fn::kFirstLeanVa, 0, &first_lean_entry},       {bike_fn::kMainLeanVa, 0, &main_lean_entry},
    {bike_fn::kDriveVa, 0, &drive_entry},                {bike_fn::kPickTargetVa, 0, &pick_target_entry},
    {bike_fn::kGroundPointsVa, 0, &ground_points_entry}, {bike_fn::kBikeStepVa, 0, &bike_step_entry},
    {bike_fn::kAiSpeedVa, 0, &ai_speed_entry},
    PLAIN(0),  PLAIN(1),  PLAIN(2),  PLAIN(3),  PLAIN(4),  PLAIN(5),  PLAIN(6),  PLAIN(7),
    PLAIN(8),  PLAIN(9),  PLAIN(10), PLAIN(11), PLAIN(12), PLAIN(13), PLAIN(14),
};
#undef PLAIN
const uint32_t natives_bike_function_count = sizeof natives_bike_functions / sizeof natives_bike_functions[0];

// The same seven addresses lead straight to the bodies here, with no native tried and no switch
// read.
const RecompFunction natives_bike_fallbacks[] = {
    {bike_fn::kFirstLeanVa, 0, &first_lean},       {bike_fn::kMainLeanVa, 0, &main_lean},
    {bike_fn::kDriveVa, 0, &drive},                {bike_fn::kPickTargetVa, 0, &pick_target},
    {bike_fn::kGroundPointsVa, 0, &ground_points}, {bike_fn::kBikeStepVa, 0, &bike_step},
    {bike_fn::kAiSpeedVa, 0, &ai_speed},
};
const uint32_t natives_bike_fallback_count = sizeof natives_bike_fallbacks / sizeof natives_bike_fallbacks[0];

}  // namespace tg
