// The translated bodies of the game's projection, face loops, polygon setup and clip
// functions, and the hooked entries the function table holds: written the way translated
// code is, from what the game's functions do. Floating-point values move through F's
// stack (fld, fmul, fstp, fistp through F_TO_I32, fcom into F's status word), every field
// is read through M, and every call is made with the game's own return address through
// tg::call, so the hooks of the callees run inside. They share no code with the natives.
//
// Each body counts its runs, hashes the window the test area names on entry, and plants
// the difference the plant selector asks for (game_data_layout.h).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace gamedata;

// ---- guest data ----

uint16_t ld16(uint32_t va) { return static_cast<uint16_t>(M[va] | M[static_cast<uint32_t>(va + 1)] << 8); }
// Only the low 16 bits of v are stored, low byte first: a wider word such as 0xFFFF1234 leaves the
// bytes 34 12. Callers rely on this when they pass whole 32-bit indices.
void st16(uint32_t va, uint32_t v) {
    M[va] = static_cast<uint8_t>(v);
    M[static_cast<uint32_t>(va + 1)] = static_cast<uint8_t>(v >> 8);
}
int32_t ldi(uint32_t va) { return static_cast<int32_t>(ld32(va)); }
// The bits move through memcpy, so the value keeps its exact pattern and nothing is converted. stf
// and bits_of do the same in the other direction.
float ldf(uint32_t va) {
    const uint32_t bits = ld32(va);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void stf(uint32_t va, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    st32(va, bits);
}
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// Bytes are copied upwards one at a time, so the result is a plain copy as long as the destination
// does not start inside the source range.
void copy_bytes(uint32_t to, uint32_t from, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) M[static_cast<uint32_t>(to + i)] = M[static_cast<uint32_t>(from + i)];
}

void entered(GeomStandin which) { standin_entered(geom_standin_runs(which)); }

// Logs a callee's return address, esp and arguments.
void log_call(uint32_t arg_count) {
    // Has to run while esp still points at the return address, before a body moves it. A record is
    // nine words: return address, esp, then seven argument slots. Slots past arg_count are zeroed,
    // so a two-argument call leaves five zeros and records can be compared word for word.
    const uint32_t n = ld32(kGeomCalleeCount);
    const uint32_t record = geom_callee_record(n);
    st32(record, ld32(R.esp));
    st32(record + 4, R.esp);
    for (uint32_t i = 0; i < 7; ++i) st32(record + 8 + 4 * i, i < arg_count ? ld32(R.esp + 4 + 4 * i) : 0);
    st32(kGeomCalleeCount, n + 1);
}

// ---- the x87 stack ----

constexpr uint16_t C0 = 0x0100, C2 = 0x0400, C3 = 0x4000;

// Register i counts from the top and wraps at eight slots: with top at 6, st(3) is slot (6 + 3) &
// 7 = 1.
double& st(uint32_t i) { return F.st[(F.top + i) & 7]; }
// A load moves the top down, from 0 to 7 when it wraps. Nothing checks for a full stack, so a body
// must pop as many values as it loads.
void fld(double v) {
    F.top = (F.top - 1) & 7;
    F.st[F.top] = v;
}
void fld32(uint32_t va) { fld(ldf(va)); }
void fild32(uint32_t va) { fld(static_cast<double>(ldi(va))); }
void fpop() { F.top = (F.top + 1) & 7; }
// The f32 operand widens to double and the product stays double. Precision is lost only where a
// value is stored or explicitly rounded, so the places of those roundings are part of the result.
void fmul32(uint32_t va) { st(0) = st(0) * ldf(va); }
void fadd32(uint32_t va) { st(0) = st(0) + ldf(va); }
void fsub32(uint32_t va) { st(0) = st(0) - ldf(va); }
void fdiv32(uint32_t va) { st(0) = st(0) / ldf(va); }
void faddp() {
    st(1) = st(1) + st(0);
    fpop();
}
void fsubp() {  // st(1) - st(0)
    st(1) = st(1) - st(0);
    fpop();
}
void fmulp() {
    st(1) = st(1) * st(0);
    fpop();
}
void fdivp() {  // st(1) / st(0)
    st(1) = st(1) / st(0);
    fpop();
}
void fstp32(uint32_t va) {
    stf(va, static_cast<float>(st(0)));
    fpop();
}
// Rounded to f32 on its way through memory, and loaded back.
void fround32() { st(0) = static_cast<float>(st(0)); }
// The conversion here is F_TO_I32's. The clip code stores through fist_truncate instead, and
// swapping one for the other could move a pixel.
void fistp32(uint32_t va) {
    st32(va, static_cast<uint32_t>(F_TO_I32(st(0))));
    fpop();
}
// fcom: ST(0) against b into C3, C2, C0.
uint16_t fcom_bits(double a, double b) {
    // A NaN fails all three comparisons and falls through to all three bits. A caller that tests
    // C0 alone therefore treats a NaN like a smaller value, for instance as a depth behind the
    // near plane.
    if (a > b) return 0;
    if (a < b) return C0;
    if (a == b) return C3;
    return C3 | C2 | C0;
}
// Replaces the three condition bits and keeps the rest of the status word.
void set_cc(uint16_t* sw, uint16_t bits) { *sw = static_cast<uint16_t>((*sw & ~(C3 | C2 | C0)) | bits); }

// ---- the game's frames ----

// Prologue: ebp, ebx, esi and edi pushed below the return address, `locals` bytes below
// them; ebp keeps the entry esp E, so the arguments lie at ebp + 4 upwards.
void prologue(uint32_t locals) {
    // E has to be taken before the pushes. They put ebp at E - 4, ebx at E - 8, esi at E - 12 and
    // edi at E - 16, and the epilogue reads them back in reverse.
    const uint32_t E = R.esp;
    push(R.ebp);
    push(R.ebx);
    push(R.esi);
    push(R.edi);
    R.ebp = E;
    R.esp = E - 16 - locals;
}
// Epilogue: the saved registers back, and ret popping `arg_bytes`.
void epilogue(uint32_t arg_bytes) {
    // esp is rebuilt from ebp, so it does not matter where the calls in the body left it. ebp
    // itself must still hold E here.
    R.esp = R.ebp - 16;
    R.edi = pop();
    R.esi = pop();
    R.ebx = pop();
    R.ebp = pop();
    ret(arg_bytes);
}
// The polygon functions' prologue: their frame first, then the saved registers at its
// bottom, which leaves esp at E - 352 for the body.
void framed_prologue(uint32_t locals) {
    const uint32_t E = R.esp;
    R.esp = E - locals;
    push(R.ebp);
    push(R.ebx);
    push(R.esi);
    push(R.edi);
    R.ebp = E;
}
void framed_epilogue(uint32_t locals, uint32_t arg_bytes) {
    R.esp = R.ebp - locals - 16;
    R.edi = pop();
    R.esi = pop();
    R.ebx = pop();
    R.ebp = pop();
    // The pops end at E - locals, and ebp already holds the caller's value by then, so E can only
    // be reached by adding the locals back. ret then finds the return address.
    R.esp += locals;
    ret(arg_bytes);
}
// Valid only between prologue and epilogue, while ebp holds E. The return address is at E itself,
// so argument 0 starts at E + 4.
uint32_t arg(uint32_t i) { return ld32(R.ebp + 4 + 4 * i); }
// Local word i of the frame, below the saved registers.
uint32_t local(uint32_t i) { return R.ebp - 20 - 4 * i; }
// fnstsw ax, then test ah against the mask (of the status word's high byte).
bool fnstsw_test(uint16_t mask) {
    // The status word replaces the low half of eax and the high half stays, so each comparison
    // made this way changes eax as well as answering the test. The mask is given for the whole
    // word: C0 is 0x0100, which is bit 0 of ah.
    R.eax = (R.eax & 0xFFFF0000u) | F.sw;
    return (R.eax & mask) != 0;
}

// The truncating store of the clip code: 32 bits when the value fits, else the low half
// of the 64-bit store, else 0.
int32_t truncate_word(double v) {
    // Some values: -3.7 gives -3, 2147483648.0 takes the 64-bit path and gives INT32_MIN, and
    // 4294967301.0 gives 5. A NaN fails both range tests and gives 0, which also keeps the C++
    // casts within their defined range.
    if (std::fabs(v) < 2147483648.0) return static_cast<int32_t>(v);
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
    }
    return 0;
}
int32_t fist_truncate() {
    const int32_t v = truncate_word(st(0));
    fpop();
    return v;
}

// ---- 0x49b2c0 transform, stdcall (matrix, points, n, light level) ----

void transform() {
    entered(kRunsTransform);
    // There is no prologue: the arguments are read straight from esp and no register is saved, so
    // esp must stay put until ret(16) drops the four arguments.
    const uint32_t E = R.esp;
    const uint32_t matrix = ld32(E + 4), points = ld32(E + 8), n = ld32(E + 12), level = ld32(E + 16);
    const uint16_t entry_sw = F.sw;
    const uint32_t first = kVertexPool + projected::kSize * ld32(kPoolNext);
    // The n vertices are claimed before any is written, and `first` keeps the address from before
    // the claim. That address is also the return value.
    st32(kPoolNext, ld32(kPoolNext) + n);
    float a[4], b[4];
    // The matrix is four rows of three floats, 12 bytes apart. Column 0 is scaled for x and column
    // 1 for y, and each product is rounded to f32 here, so the vertex sums below start from
    // rounded factors.
    for (uint32_t i = 0; i < 4; ++i) {
        fld32(matrix + 12 * i);
        fmul32(kScaleX);
        fround32();
        a[i] = static_cast<float>(st(0));
        fpop();
        fld32(matrix + 12 * i + 4);
        fmul32(kScaleY);
        fround32();
        b[i] = static_cast<float>(st(0));
        fpop();
    }
    // Row k here collects column k of the matrix, and its fourth row becomes the shift. The z
    // column takes no screen scale, so z stays directly comparable with kNearZ.
    const float row[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]},
                             {ldf(matrix + 8), ldf(matrix + 20), ldf(matrix + 32)}};
    const float shift[3] = {a[3], b[3], ldf(matrix + 44)};
    fild32(kCentreX);
    const float cx = static_cast<float>(st(0));
    fpop();
    fild32(kCentreY);
    const float cy = static_cast<float>(st(0));
    fpop();
    const float near = ldf(kNearZ);
    uint16_t sw = F.sw;
    // The count is signed, so zero or a negative n writes no vertex, although kPoolNext has
    // already moved by n.
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
        const uint32_t p = points + 12 * static_cast<uint32_t>(i);
        const uint32_t o = first + projected::kSize * static_cast<uint32_t>(i);
        // Each coordinate is ((x * r0 + y * r1) + z * r2) + shift in double, rounded once by
        // fstp32. Adding in another order can change the last bit of the stored float.
        for (uint32_t k = 0; k < 3; ++k) {
            fld32(p);
            fld(row[k][0]);
            fmulp();
            fld32(p + 4);
            fld(row[k][1]);
            fmulp();
            faddp();
            fld32(p + 8);
            fld(row[k][2]);
            fmulp();
            faddp();
            fld(shift[k]);
            faddp();
            fstp32(o + 4 * k);
        }
        // The light level is kept with 13 fraction bits: level 31 is stored as 253952. edge_split
        // and the screen clip interpolate this scaled word.
        st32(o + projected::kLight, level << 13);
        // The inverse is taken from the stored f32 z and before the near test, so vertices behind
        // the plane get one too. A z of 0 gives an infinity here.
        fld(1.0);
        fld32(o + projected::kZ);
        fdivp();
        fstp32(o + projected::kInverseZ);
        fld32(o + projected::kZ);
        set_cc(&sw, fcom_bits(st(0), near));
        fpop();
        // Only z below the near plane, or a NaN, sets C0. Such a vertex gets no screen position
        // and its slot keeps what it held before, so screen x and y may be used only for vertices
        // that passed. A z equal to kNearZ is projected.
        if (!(sw & C0)) {
            // Screen y runs downwards, so y is taken from the centre while x is added to it: with
            // cy 240 and y / z of 100 the pixel row is 140.
            fld(cy);
            fld32(o + projected::kY);
            fmul32(o + projected::kInverseZ);
            fsubp();
            fistp32(o + projected::kScreenY);
            fld32(o + projected::kX);
            fmul32(o + projected::kInverseZ);
            fld(cx);
            faddp();
            fistp32(o + projected::kScreenX);
        }
    }
    // The status word leaves with the last comparison's codes; nothing else of the stores.
    F.sw = static_cast<uint16_t>((entry_sw & ~(C3 | C2 | C0)) | (sw & (C3 | C2 | C0)));
    R.eax = first;
    R.edx = first;
    R.ecx = 0;
    ret(16);
    // The plant touches only the pool, so it can run after ret has popped the stack. It needs n
    // above 0, or there is no first vertex to move.
    if (planted(kTransformVa, kPlantPixelRight) && static_cast<int32_t>(n) > 0) {
        st32(first + projected::kScreenX, ld32(first + projected::kScreenX) + 1);
    }
}

// ---- 0x422b90 poly record init, thiscall ----

void init_record(uint32_t r) {
    // Resets the index slots, both colour and flag words and the material record number. The
    // texture words, the 16-bit colour and the material words are left alone, so whoever fills a
    // record has to write those.
    for (uint32_t k = 0; k < 5; ++k) st16(r + face::kIndices + 2 * k, face::kFresh);
    st32(r + face::kColour32, 0xFFFFFFFFu);
    st16(r + face::kMaterialRecord, 0);
    st16(r + face::kFlags, 0);
}

void poly_record_init() {
    entered(kRunsPolyRecordInit);
    // The record arrives in ecx. It goes back in eax, and ecx is left 36 bytes past it, which is
    // the register state a caller finds.
    const uint32_t self = R.ecx;
    init_record(self);
    R.eax = self;
    R.ecx = self + 36;
    ret();
}

// ---- 0x497d60 edge split, stdcall (A behind the plane, B, out) ----

void edge_split() {
    entered(kRunsEdgeSplit);
    // The order of A and B matters: A is the corner behind the near plane, so B.z - A.z is
    // positive and the factor near - A.z lies between 0 and that difference.
    const uint32_t A = ld32(R.esp + 4), B = ld32(R.esp + 8), O = ld32(R.esp + 12);
    using namespace projected;
    // dz
    fld32(B + kZ);
    fsub32(A + kZ);
    // x and y: A + (near - zA) * ((B - A) / dz)
    for (uint32_t c : {kX, kY}) {
        // dz stays on the stack under both rounds of this loop and is reloaded as st(1). With A at
        // z 2, x 0, B at z 10, x 16 and the near plane at 4, the slope is 16 / 8 = 2 and the new x
        // is (4 - 2) * 2 + 0 = 4.
        fld32(B + c);
        fsub32(A + c);
        fld(st(1));
        fdivp();
        fld32(kNearZ);
        fsub32(A + kZ);
        fmulp();
        fadd32(A + c);
        fstp32(O + c);
    }
    fpop();
    // The new z is copied from kNearZ bit for bit and not computed, so a later comparison with the
    // plane finds it exactly equal.
    st32(O + kZ, ld32(kNearZ));
    fld32(kRatioNumerator);
    fdiv32(kNearZ);
    // Screen x uses the quotient still in double on the stack, while screen y below reloads the
    // f32 copy stored in kInverseZ. The two can differ in the last bits, so the reload is not
    // interchangeable with the stack value.
    fld32(O + kX);
    fld(st(1));
    fmulp();
    // The offset is cut towards zero before the centre is added, so offsets of -0.5 and 0.5 both
    // land on the centre column.
    st32(O + kScreenX, static_cast<uint32_t>(fist_truncate()) + ld32(kCentreX));
    stf(O + kInverseZ, static_cast<float>(st(0)));
    fpop();
    fld32(O + kY);
    fmul32(O + kInverseZ);
    st32(O + kScreenY, ld32(kCentreY) - static_cast<uint32_t>(fist_truncate()));
    // The light word along the edge.
    fld32(B + kZ);
    fsub32(A + kZ);
    // The light slope is an integer division by the truncated depth difference. With light 8192 at
    // A and 24576 at B over a dz of 8, the slope is 2048, and a plane 2 past A gives 8192 + 4096 =
    // 12288. When the depths differ by less than 1, t is 0, the division is skipped and d keeps
    // the whole light difference.
    const int32_t t = fist_truncate();
    int32_t d = static_cast<int32_t>(ld32(B + kLight) - ld32(A + kLight));
    R.ecx = static_cast<uint32_t>(t);
    // INT32_MIN divided by -1 has no 32-bit result. The processor traps and C++ leaves it
    // undefined, so it is handed to the fault routine with the address of the instruction.
    if (t == -1 && d == INT32_MIN) {
        x86_div_fault(kEdgeSplitVa + 0xA7);  // idiv traps
    } else if (t != 0) {
        // edx gets the remainder, as idiv leaves it, and has to be computed before d is replaced
        // by the quotient. Without a division edx keeps its old value.
        R.edx = static_cast<uint32_t>(d % t);
        d /= t;
    }
    R.eax = static_cast<uint32_t>(d);
    fild32(A + kLight);
    fld(static_cast<double>(d));
    fld32(kNearZ);
    fsub32(A + kZ);
    fmulp();
    faddp();
    st32(O + kLight, static_cast<uint32_t>(fist_truncate()));
    ret(12);
}

// ---- 0x497e40 near split, stdcall (k0, k1, k2, V, face, out, count address) ----

// The 32-bit colour of a 16-bit one: blue, green and red to the top of their bytes.
uint32_t colour_of(uint32_t c16) {
    // Blue comes from bits 0 to 4, green from bits 6 to 10 and red from bits 11 to 15; bit 5 is
    // dropped. 0xF800 becomes 0x00F80000 and 0x07E0 becomes 0x0000F800. The top byte comes out 0.
    const uint32_t spread = (c16 | c16 << 5) & 0x1F001Fu;
    const uint32_t green = (c16 & 0x7C0u) << 2;
    return (spread | green) << 3;
}

// One face record of a triangle (i0, i1, i2) of `fc`, with the texture pairs given as bit
// patterns: u0, v0, u1, v1, u2, v2 (the fourth pair repeats the first).
void write_triangle(uint32_t out, uint32_t fc, uint32_t i0, uint32_t i1, uint32_t i2, const uint32_t (&pairs)[6]) {
    // The piece's kMaterial takes the face's render material, not its kMaterial, so an earlier
    // substitution carries on into the clipped pieces.
    st16(out + face::kMaterial, ld16(fc + face::kRenderMaterial));
    st16(out + face::kColour, ld16(fc + face::kColour));
    for (uint32_t k = 0; k < 6; ++k) st32(out + face::kTexture + 4 * k, pairs[k]);
    st32(out + face::kTexture + 24, pairs[0]);
    st32(out + face::kTexture + 28, pairs[1]);
    st16(out + face::kIndices, i0);
    st16(out + face::kIndices + 2, i1);
    st16(out + face::kIndices + 4, i2);
    st16(out + face::kIndices + 6, i0);
    st16(out + face::kQuadMark, face::kTriangle);
    st16(out + face::kMaterialRecord, ld16(fc + face::kMaterialRecord));
    st16(out + face::kFlags, ld16(fc + face::kFlags));
    st16(out + face::kRenderMaterial, ld16(fc + face::kRenderMaterial));
    // The 32-bit colour is rebuilt from the 16-bit one here, whereas copy_face_triangle copies the
    // face's own 32-bit word.
    st32(out + face::kColour32, colour_of(ld16(fc + face::kColour)));
}

// A texture coordinate where the edge from y to x meets the near plane.
uint32_t edge_value(uint32_t value_x, uint32_t value_y, uint32_t z_x, uint32_t z_y) {
    // Computes numerator / (zx - zy) * (x - y) * (near - zy) + y, in that order. y is the corner
    // behind the plane in both uses. With a numerator of 1, zy 2, zx 10, near 4 and texture values
    // 0 and 1 the result is 1 / 8 * 1 * 2 = 0.25.
    fld32(kRatioNumerator);
    fld32(z_x);
    fsub32(z_y);
    fdivp();
    fld32(value_x);
    fsub32(value_y);
    fmulp();
    fld32(kNearZ);
    fsub32(z_y);
    fmulp();
    fadd32(value_y);
    const float v = static_cast<float>(st(0));
    fpop();
    return bits_of(v);
}

// Score of one corner on one screen axis: the first corner 2 inside (up to the far bound,
// unsigned), 3 at or past the near bound, else 1; the others 0, +1, -1.
int32_t corner_score(int32_t c, uint32_t far_bound, uint32_t near_bound, bool first) {
    // Read as unsigned, a negative coordinate is huge and fails the first test; the signed test
    // then tells the two sides apart. With bounds 0 and 639, a first corner at 300 scores 2, at
    // 700 scores 3 and at -5 scores 1.
    if (static_cast<uint32_t>(c) <= ld32(far_bound)) return first ? 2 : 0;
    if (c >= ldi(near_bound)) return first ? 3 : 1;
    return first ? 1 : -1;
}
// 0 drawn, 1 culled on x, 2 culled on y.
int culled(uint32_t p, uint32_t q, uint32_t r) {
    const struct {
        uint32_t field, far_bound, near_bound;
    } axes[2] = {{projected::kScreenX, kScreenRight, kScreenLeft}, {projected::kScreenY, kScreenBottom, kScreenTop}};
    for (int a = 0; a < 2; ++a) {
        const auto& x = axes[a];
        // A triangle wholly before the near bound sums to 1 - 1 - 1 = -1, which is far above 6
        // when read as unsigned. One wholly inside sums to 2 and goes on to the other axis.
        const int32_t sum = corner_score(ldi(p + x.field), x.far_bound, x.near_bound, true) +
                            corner_score(ldi(q + x.field), x.far_bound, x.near_bound, false) +
                            corner_score(ldi(r + x.field), x.far_bound, x.near_bound, false);
        if (static_cast<uint32_t>(sum) >= 6) return a + 1;
    }
    return 0;
}

void call_edge_split(uint32_t a, uint32_t b, uint32_t o, uint32_t return_va) {
    // Arguments go on right to left, leaving a nearest the return address, and edge_split removes
    // all three itself. a has to be the corner behind the plane.
    push(o);
    push(b);
    push(a);
    call(kEdgeSplitVa, return_va);
}

void near_split() {
    entered(kRunsNearSplit);
    log_call(7);
    const uint32_t E = R.esp;
    const uint32_t k[3] = {ld32(E + 4), ld32(E + 8), ld32(E + 12)};
    const uint32_t V = ld32(E + 16), fc = ld32(E + 20), out = ld32(E + 24), count = ld32(E + 28);
    uint32_t o[3], P[3], uv[3];
    for (uint32_t j = 0; j < 3; ++j) {
        // For each requested corner: its index in the face, the address of its vertex and the
        // address of its texture pair. k picks the corners, so a quad is handled as two calls with
        // 0, 1, 2 and 0, 2, 3.
        o[j] = ld16(fc + face::kIndices + 2 * k[j]);
        P[j] = V + projected::kSize * o[j];
        uv[j] = fc + face::kTexture + 8 * k[j];
    }
    bool behind[3];
    uint32_t D = 0;
    uint16_t sw = F.sw;
    for (uint32_t j = 0; j < 3; ++j) {
        fld32(P[j] + projected::kZ);
        uint16_t bits = fcom_bits(st(0), ldf(kNearZ));
        // Equality never sets C0, so a corner exactly on the plane counts as in front for all
        // three tests. Dropping C3 changes only the status word left behind.
        if (j < 2 && bits == C3) bits = 0;  // only the last test tells equality apart
        set_cc(&sw, bits);
        fpop();
        behind[j] = (bits & C0) != 0;
        D += behind[j];
    }
    F.sw = sw;
    R.esp = E - 16;  // the body's frame
    // With all corners behind, nothing is written and the count stays. eax returns the output
    // address unchanged, so the caller can pass it on to the next split.
    if (D == 3) {
        R.eax = out;
        R.ecx = V;
        R.edx = ld32(uv[2] + 4);
    } else if (D == 0) {
        // With no corner behind, the triangle is copied whole, its texture pairs moved as bits.
        // eax returns the address after the record, where the next one belongs.
        write_triangle(out, fc, o[0], o[1], o[2], {ld32(uv[0]), ld32(uv[0] + 4), ld32(uv[1]), ld32(uv[1] + 4), ld32(uv[2]), ld32(uv[2] + 4)});
        st32(count, ld32(count) + 1);
        R.eax = out + face::kSize;
        R.ecx = ld32(count);
        R.edx = count;
    } else {
        const uint32_t c = ld32(kPoolNext);
        const uint32_t G = kVertexPool + projected::kSize * c, H = G + projected::kSize;
        // Both cut vertices are claimed together, before edge_split fills them. They stay claimed
        // even when the pieces that would use them are culled.
        st32(kPoolNext, c + 2);
        // Face records name vertices by their distance from V in whole records, so the pool
        // addresses are turned back into such indices. This needs V to lie a whole number of
        // records below G.
        const uint32_t iG = (G - V) / projected::kSize, iH = (H - V) / projected::kSize;
        if (D == 1) {
            uint32_t K = 0;
            while (!behind[K]) ++K;
            // The corners after K in order: for K = 1 these are 2 and 0. G lies on the edge from K
            // to the first and H on the edge to the second. The remaining four-sided shape is cut
            // into (Mv, N, G) and (N, H, G), which keeps the winding of the face.
            const uint32_t Mv = (K + 1) % 3, N = (K + 2) % 3;
            call_edge_split(P[K], P[Mv], G, kNearSplitVa + 0xDB);
            call_edge_split(P[K], P[N], H, kNearSplitVa + 0xFA);
            const uint32_t zK = P[K] + projected::kZ, zM = P[Mv] + projected::kZ, zN = P[N] + projected::kZ;
            const uint32_t uG = edge_value(uv[Mv], uv[K], zM, zK), vG = edge_value(uv[Mv] + 4, uv[K] + 4, zM, zK);
            const uint32_t uH = edge_value(uv[N], uv[K], zN, zK), vH = edge_value(uv[N] + 4, uv[K] + 4, zN, zK);
            // `at` moves on only when the first piece is kept, so a culled first piece leaves no
            // gap and the second takes its place.
            uint32_t at = out;
            if (culled(P[Mv], P[N], G) == 0) {
                write_triangle(at, fc, o[Mv], o[N], iG, {ld32(uv[Mv]), ld32(uv[Mv] + 4), ld32(uv[N]), ld32(uv[N] + 4), uG, vG});
                st32(count, ld32(count) + 1);
                at += face::kSize;
            }
            R.eax = at;
            R.ecx = count;
            // Both sides of this test return the next free record in eax. A culled second piece
            // differs only in what edx holds, depending on the axis that rejected it.
            const int second = culled(P[N], H, G);
            if (second == 1) {
                R.edx = ld32(G + projected::kScreenX);
            } else if (second == 2) {
                R.edx = ld32(G + projected::kScreenY);
            } else {
                write_triangle(at, fc, o[N], iH, iG, {ld32(uv[N]), ld32(uv[N] + 4), uH, vH, uG, vG});
                st32(count, ld32(count) + 1);
                R.eax = at + face::kSize;
                R.edx = ld32(count);
            }
        } else {
            uint32_t S = 0;
            while (behind[S]) ++S;
            // S is the one corner in front. For S = 0 the cuts lie on the edges to corner 2 (G)
            // and corner 1 (H), and the piece (S, H, G) keeps the order of the face.
            const uint32_t A = (S + 2) % 3, B = (S + 1) % 3;
            call_edge_split(P[A], P[S], G, kNearSplitVa + 0x1C5);
            call_edge_split(P[B], P[S], H, kNearSplitVa + 0x1E4);
            const uint32_t zS = P[S] + projected::kZ, zA = P[A] + projected::kZ, zB = P[B] + projected::kZ;
            const uint32_t uG = edge_value(uv[S], uv[A], zS, zA), vG = edge_value(uv[S] + 4, uv[A] + 4, zS, zA);
            const uint32_t uH = edge_value(uv[S], uv[B], zS, zB), vH = edge_value(uv[S] + 4, uv[B] + 4, zS, zB);
            const int cull = culled(P[S], H, G);
            if (cull == 1) {
                // A culled piece writes no record and returns `out` unchanged. ecx and edx only
                // reproduce leftovers, which on the x axis depend on whether corner 0 was behind.
                R.eax = out;
                const uint32_t x = static_cast<uint32_t>(ldi(G + projected::kScreenX)) <= ld32(kScreenRight)
                                       ? ld32(kScreenRight)
                                       : ld32(kScreenLeft);
                R.ecx = behind[0] ? 0xFFFFFFFFu : x;
                R.edx = behind[0] ? x : 0xFFFFFFFFu;
            } else if (cull == 2) {
                R.eax = out;
                R.ecx = 0xFFFFFFFFu;
                R.edx = ld32(G + projected::kScreenY) <= ld32(kScreenBottom) ? ld32(kScreenBottom) : ld32(kScreenTop);
            } else {
                write_triangle(out, fc, o[S], iH, iG, {ld32(uv[S]), ld32(uv[S] + 4), uH, vH, uG, vG});
                st32(count, ld32(count) + 1);
                R.eax = out + face::kSize;
                R.ecx = ld32(count);
                R.edx = count;
            }
        }
    }
    // Pops the return address and seven arguments directly: 4 + 28 bytes.
    R.esp = E + 32;
}

// ---- 0x497080 screen clip, stdcall (triangle face, V) ----

// Appends a clip vertex at the write address; the output list counts it.
void clip_append(uint32_t out, const uint32_t (&words)[6]) {
    // The write address and the list's count are separate words and must advance together.
    // clip_pass walks by the count, while the closing vertex is placed by the write address.
    const uint32_t w = ld32(kClipWrite);
    for (uint32_t k = 0; k < 6; ++k) st32(w + 4 * k, words[k]);
    st32(kClipWrite, w + clip_vertex::kSize);
    st32(out + kClipListCount, ld32(out + kClipListCount) + 1);
}

void clip_append_copy(uint32_t out, uint32_t v) {
    const uint32_t w = ld32(kClipWrite);
    copy_bytes(w, v, clip_vertex::kSize);
    st32(kClipWrite, w + clip_vertex::kSize);
    st32(out + kClipListCount, ld32(out + kClipListCount) + 1);
}

// Where the edge o -> r meets coordinate `field` = b.
void clip_append_intersection(uint32_t out, uint32_t o, uint32_t r, uint32_t field, int32_t b) {
    const uint32_t other = field == clip_vertex::kX ? clip_vertex::kY : clip_vertex::kX;
    // The differences wrap at 32 bits and are then read as signed. d cannot be 0, because
    // clip_pass calls this only when o and r fall on opposite sides of b.
    const double a = static_cast<int32_t>(static_cast<uint32_t>(b) - ld32(o + field));
    const double d = static_cast<int32_t>(ld32(r + field) - ld32(o + field));
    uint32_t words[6];
    // The clipped coordinate is set to b itself, so rounding cannot leave the new vertex beside
    // the edge.
    words[field / 4] = static_cast<uint32_t>(b);
    for (uint32_t f : {other, clip_vertex::kLight}) {
        // Integers are multiplied first, then divided, then truncated. From (10, 100) to (50, 200)
        // cut at x = 20, a is 10 and d is 40, so y is 100 * 10 / 40 + 100 = 125.
        fld(static_cast<int32_t>(ld32(r + f) - ld32(o + f)));
        fld(a);
        fmulp();
        fld(d);
        fdivp();
        fild32(o + f);
        faddp();
        words[f / 4] = static_cast<uint32_t>(fist_truncate());
    }
    // For the float fields the quotient a / d is formed once and stays on the stack through the
    // loop. This order differs from the integer fields above and can give other last bits.
    fld(a);
    fld(d);
    fdivp();
    for (uint32_t f : {clip_vertex::kU, clip_vertex::kV, clip_vertex::kInverseZ}) {
        fld32(r + f);
        fsub32(o + f);
        fld(st(1));
        fmulp();
        fadd32(o + f);
        words[f / 4] = bits_of(static_cast<float>(st(0)));
        fpop();
    }
    fpop();
    clip_append(out, words);
}

// One pass against one screen edge: keep the part with coordinate <= b (keep_below) or > b.
void clip_pass(uint32_t field, int32_t b, bool keep_below) {
    // The input list must be closed: edge i runs from record i to record i + 1, so a copy of the
    // first vertex has to follow the counted ones. n vertices then give n edges.
    const uint32_t in = ld32(kClipInput), out = ld32(kClipOutput);
    const int32_t n = ldi(in + kClipListCount);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t o = in + clip_vertex::kSize * static_cast<uint32_t>(i), r = o + clip_vertex::kSize;
        // A coordinate equal to b counts as inside when keep_below is set and as outside when it
        // is not. With b = 640 and keep_below, 640 stays and 641 goes.
        const bool o_out = (b >= ldi(o + field)) != keep_below;
        const bool r_out = (b >= ldi(r + field)) != keep_below;
        // An edge that stays inside adds its start, one that leaves adds its start and the cut,
        // one that enters adds only the cut, and one wholly outside adds nothing. A triangle with
        // one corner cut off becomes four vertices.
        if (!o_out) {
            clip_append_copy(out, o);
            if (r_out) clip_append_intersection(out, o, r, field, b);
        } else if (!r_out) {
            clip_append_intersection(out, o, r, field, b);
        }
    }
}

void screen_clip() {
    entered(kRunsScreenClip);
    log_call(2);
    const uint32_t rec = ld32(R.esp + 4), V = ld32(R.esp + 8);
    st32(kClipOutput, kClipListA);
    st32(kClipInput, kClipListB);
    // Texture coordinates are multiplied by 1 / z before clipping, because u / z, v / z and 1 / z
    // vary linearly across the screen while u and v do not. The loop at the end undoes this.
    for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t P = V + projected::kSize * ld16(rec + face::kIndices + 2 * j);
        const uint32_t to = kClipListB + clip_vertex::kSize * j;
        st32(to + clip_vertex::kX, ld32(P + projected::kScreenX));
        st32(to + clip_vertex::kY, ld32(P + projected::kScreenY));
        st32(to + clip_vertex::kLight, ld32(P + projected::kLight));
        fld32(rec + face::kTexture + 8 * j);
        fmul32(P + projected::kInverseZ);
        fstp32(to + clip_vertex::kU);
        fld32(P + projected::kInverseZ);
        fmul32(rec + face::kTexture + 8 * j + 4);
        fstp32(to + clip_vertex::kV);
        st32(to + clip_vertex::kInverseZ, ld32(P + projected::kInverseZ));
    }
    // Closes the first input list with a copy of its first vertex; the count stays 3.
    copy_bytes(kClipListB + 3 * clip_vertex::kSize, kClipListB, clip_vertex::kSize);
    st32(kClipListB + kClipListCount, 3);
    st32(kClipWrite, kClipListA);
    st32(kClipListA + kClipListCount, 0);
    for (int pass = 0; pass < 4; ++pass) {
        switch (pass) {
        // The right and bottom passes keep coordinates up to one past the bound, the left and top
        // passes those strictly above it. With right at 639 a vertex at 640 stays; with left at 0
        // a vertex at 0 counts as outside, and the edge is cut at 0 again.
        case 0: clip_pass(clip_vertex::kX, static_cast<int32_t>(ld32(kScreenRight) + 1), true); break;
        case 1: clip_pass(clip_vertex::kY, static_cast<int32_t>(ld32(kScreenBottom) + 1), true); break;
        case 2: clip_pass(clip_vertex::kX, ldi(kScreenLeft), false); break;
        default: clip_pass(clip_vertex::kY, ldi(kScreenTop), false); break;
        }
        // The last pass leaves before the swap, so kClipOutput still names the finished list.
        if (pass == 3) break;
        const uint32_t out = ld32(kClipOutput), in = ld32(kClipInput);
        // kClipWrite points just past the last vertex, so the copy closes the list without being
        // counted. It has to happen before the lists swap and kClipWrite is reset. For an empty
        // list the write address is still the start, and the copy changes nothing.
        copy_bytes(ld32(kClipWrite), out, clip_vertex::kSize);  // the closing vertex
        st32(kClipOutput, in);
        st32(kClipInput, out);
        st32(kClipWrite, in);
        st32(in + kClipListCount, 0);
    }
    const uint32_t out = ld32(kClipOutput);
    const int32_t n = ldi(out + kClipListCount);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = out + clip_vertex::kSize * static_cast<uint32_t>(i);
        // z is recovered from the interpolated 1 / z, stored as f32, and that stored value turns u
        // / z and v / z back into u and v.
        fld(1.0);
        fld32(v + clip_vertex::kInverseZ);
        fdivp();
        fstp32(v + clip_vertex::kZ);
        fld32(v + clip_vertex::kU);
        fmul32(v + clip_vertex::kZ);
        fstp32(v + clip_vertex::kU);
        fld32(v + clip_vertex::kZ);
        fmul32(v + clip_vertex::kV);
        fstp32(v + clip_vertex::kV);
    }
    // The caller gets the list's address in eax and reads the count from the list. The list is a
    // fixed buffer, so it has to be used before the next clip.
    R.eax = out;
    R.ecx = n < 1 ? 0 : static_cast<uint32_t>(n);
    R.edx = n < 1 ? 0 : clip_vertex::kSize * static_cast<uint32_t>(n);
    ret(8);
}

// ---- 0x49c590 poly setup and 0x49ca70 poly special ----

// The C runtime's float-to-integer conversion: truncation to 64 bits, 2^63 and beyond
// (and NaN) as 0x8000000000000000.
uint64_t ftol(double v) {
    // The low half of the out-of-range result is 0. polygon_body takes the bucket from that half,
    // so a NaN or enormous depth is filed in bucket 0.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(v));
    return 0x8000000000000000ull;
}

uint32_t material_case(uint32_t mode) {
    // The case comes from the jump table in guest memory, matched by target address, so two modes
    // may share a case. A target that is not among the five answers 5, which the switch in
    // setup_material leaves without effect.
    const uint32_t target = ld32(kMaterialJumpTable + 4 * mode);
    for (uint32_t k = 0; k < 5; ++k)
        if (target == kMaterialCases[k]) return k;
    return 5;
}

// The render material of poly setup; answers the flag word v and the override word l.
void setup_material(uint32_t fc, uint32_t depth, uint32_t* v_out, uint32_t* l_out) {
    const uint32_t m = ld16(fc + face::kMaterial);
    uint32_t v = ld32(kMaterialFlags + 4 * m), l = 0;
    const uint32_t override_at = ld32(kMaterialOverride);
    // There are three outcomes. No override address, or bit 0x40 or the off switch set, leaves the
    // face's own material. A non-zero override word is only reported through l. Otherwise the flag
    // word is adjusted by mode and picks a substitute.
    if (override_at != 0) {
        const uint32_t word = ld32(override_at);
        if (word != 0) {
            l = word;
        } else if (!(v & 0x40) && ld32(kSubstitutionOff) == 0) {
            const uint32_t mode = ld32(kMaterialMode);
            if (mode <= 5) {
                // The depth arrives as float bits and is compared as a signed integer. For
                // positive floats this orders like the values themselves, and a negative depth has
                // its sign bit set and counts as near.
                const bool near_enough = static_cast<int32_t>(depth) < 0x45400000;  // 3072.0
                const uint32_t t = (v & 1) && near_enough ? v | 0x20 : v;
                switch (material_case(mode)) {
                case 0: v = t & ~0xC5u; break;
                case 1: v = (ld8(fc + face::kFlags) & 8) ? t : t & ~0xC5u; break;
                case 2: v = t; break;
                case 3: v = (v & 1) && static_cast<int32_t>(depth) < 0x45C00000 ? v | 0x20 : v; break;  // 6144.0
                default: break;
                }
            }
            // The adjusted flag word is the table index, so the bits set or cleared above choose
            // the material. A mode above 5 skips the adjustment but still reaches this store.
            st16(fc + face::kRenderMaterial, ld16(kSubstitution + 4 * v));
        }
    }
    *v_out = v;
    *l_out = l;
}

// The render material of poly special; answers q and h for the refusal's ecx and edx.
void special_material(uint32_t fc, uint32_t depth_high, uint32_t* q_out, uint32_t* h_out) {
    const uint32_t m = ld16(fc + face::kMaterial);
    uint32_t h = (depth_high & 0xFFFF0000u) | m, q = fc;
    const uint32_t override_at = ld32(kMaterialOverride);
    if (override_at != 0) {
        const uint32_t word = ld32(override_at);
        if (word != 0) {
            q = word;
        } else if (ldi(kMaterialMode) > 1) {
            // Modes above 1 leave the face's own material in place; only q changes.
            q = 0;
        } else {
            // Bits 0 and 3 must both be set: flags of 11 give 42, flags of 8 give 0.
            st16(fc + face::kRenderMaterial, (ld32(kMaterialFlags + 4 * m) & 9) == 9 ? 42 : 0);
            h = m;
        }
    }
    *q_out = q;
    *h_out = h;
}

void copy_face_triangle(uint32_t L, uint32_t fc, const uint32_t (&corner)[3]) {
    st16(L + face::kMaterial, ld16(fc + face::kRenderMaterial));
    st16(L + face::kRenderMaterial, ld16(fc + face::kRenderMaterial));
    st16(L + face::kMaterialRecord, ld16(fc + face::kMaterialRecord));
    st16(L + face::kColour, ld16(fc + face::kColour));
    for (uint32_t j = 0; j < 4; ++j) {
        // The fourth round wraps to the first corner, so {0, 2, 3} is written as 0, 2, 3, 0.
        const uint32_t c = corner[j % 3];
        st16(L + face::kIndices + 2 * j, ld16(fc + face::kIndices + 2 * c));
        st32(L + face::kTexture + 8 * j, ld32(fc + face::kTexture + 8 * c));
        st32(L + face::kTexture + 8 * j + 4, ld32(fc + face::kTexture + 8 * c + 4));
    }
    st16(L + face::kQuadMark, face::kTriangle);
    st16(L + face::kFlags, ld16(fc + face::kFlags));
    st32(L + face::kColour32, ld32(fc + face::kColour32));
}

// The polygon functions' frame below E (ebp): the clip path's slots, then the saved
// registers down to the body's esp (E - 352).
constexpr uint32_t kPolyLocals = clip_frame::kBody - 16;

// Cuts the polygon at the near plane, clips each piece to the screen and fans the clipped
// pieces into new face and polygon records of bucket g (esi the face, edi V, ebx g).
void clip_path(bool special, uint32_t clip_flag, uint32_t value_number) {
    using namespace clip_frame;
    const uint32_t E = R.ebp;
    // Four records are enough: one split writes at most two triangles, and a quad is split in two
    // halves.
    for (uint32_t i = 0; i < 4; ++i) init_record(E - kRecords + face::kSize * i);
    const uint32_t count_at = E - kCount;
    st32(count_at, 0);
    // Bit 0 of the flag means that a corner is at or behind the near plane, bit 1 that one is off
    // the screen. A flag of 2 therefore skips the split and copies the face as one or two
    // triangles.
    if (clip_flag & 1) {
        const uint32_t* returns = special ? kSpecialSplitReturns : kSetupSplitReturns;
        R.esp = E - kBody;
        push(count_at);
        push(E - kRecords);
        push(R.esi);
        push(R.edi);
        push(2);
        push(1);
        push(0);
        call(kNearSplitVa, returns[0]);
        R.esp = E - kBody;
        if (ld16(R.esi + face::kQuadMark) != face::kTriangle) {
            push(count_at);
            // eax still holds the next free record from the first split, so the second half's
            // pieces follow directly. Nothing between the two calls may change it.
            push(R.eax);
            push(R.esi);
            push(R.edi);
            push(3);
            push(2);
            push(0);
            call(kNearSplitVa, returns[1]);
            R.esp = E - kBody;
        }
    } else {
        copy_face_triangle(E - kRecords, R.esi, {0, 1, 2});
        st32(count_at, ld32(count_at) + 1);
        R.ecx = count_at;
        R.edx = ld32(count_at);
        if (ld16(R.esi + face::kQuadMark) != face::kTriangle) {
            copy_face_triangle(E - kRecords + face::kSize, R.esi, {0, 2, 3});
            st32(count_at, ld32(count_at) + 1);
            R.ecx = count_at;
            R.edx = ld32(count_at);
        }
    }
    st32(E - kIndex, 0);
    if (ldi(count_at) < 1) {
        R.eax = ld32(count_at);
        return;
    }
    // The values follow the first word of a material record, hence the 4. That first word is the
    // one face_loop tests to choose poly special.
    const uint32_t values = kMaterialRecords + 4 + kMaterialRecordBytes * ld16(R.esi + face::kMaterialRecord);
    const uint32_t J = special ? ld32(values + 4 * value_number) : 0;
    const uint32_t edx_value = special ? J : R.ebx;
    const uint32_t index20 = special ? value_number : 0xFFFFFFFFu;
    const bool opaque = ld32(kOpaqueA) != 0 || ld32(kOpaqueB) != 0;
    uint32_t edx_last = edx_value;
    for (; ldi(E - kIndex) < ldi(count_at); st32(E - kIndex, ld32(E - kIndex) + 1)) {
        const uint32_t L = E - kRecords + face::kSize * ld32(E - kIndex);
        R.esp = E - kBody;
        push(R.edi);
        push(L);
        call(kScreenClipVa, special ? kSpecialClipReturn : kSetupClipReturn);
        R.esp = E - kBody;
        // C points into the fixed clip buffers, and the next pass of this loop overwrites them.
        // Everything needed from it is copied into pool vertices and face records before then.
        const uint32_t C = R.eax;
        const int32_t e = ldi(C + kClipListCount);
        const uint32_t pool_index = ld32(kPoolNext);
        const uint32_t base = kVertexPool + projected::kSize * pool_index;
        st32(E - kBase, base);
        if (e <= 0) {
            st32(kPoolNext, pool_index + static_cast<uint32_t>(e));
            edx_last = 0;
            continue;
        }
        // Only the screen position, depth, inverse depth and light are written. The x and y from
        // before projection keep whatever the slot held.
        for (int32_t j = 0; j < e; ++j) {
            const uint32_t P = base + projected::kSize * static_cast<uint32_t>(j);
            const uint32_t cv = C + clip_vertex::kSize * static_cast<uint32_t>(j);
            st32(P + projected::kScreenX, ld32(cv + clip_vertex::kX));
            st32(P + projected::kScreenY, ld32(cv + clip_vertex::kY));
            st32(P + projected::kInverseZ, ld32(cv + clip_vertex::kInverseZ));
            st32(P + projected::kLight, ld32(cv + clip_vertex::kLight));
            st32(P + projected::kZ, ld32(cv + clip_vertex::kZ));
        }
        // The pool moves on by e even when fewer than three vertices remain and no polygon refers
        // to them.
        st32(kPoolNext, pool_index + static_cast<uint32_t>(e));
        if (e < 3) {
            edx_last = static_cast<uint32_t>(e);
            continue;
        }
        // A fan around vertex 0: e vertices give e - 2 triangles, so five give (0, 1, 2), (0, 2,
        // 3) and (0, 3, 4).
        for (int32_t t = 0; t <= e - 3; ++t) {
            // The polygon record keeps the face's address after this function returns, so the face
            // must live in kClipFaces. L is in the stack frame and disappears with it.
            const uint32_t Q = kClipFaces + face::kSize * ld32(kClipFaceNext);
            st16(Q + face::kMaterial, ld16(L + face::kMaterial));
            st16(Q + face::kRenderMaterial, ld16(L + face::kMaterial));
            st16(Q + face::kMaterialRecord, ld16(L + face::kMaterialRecord));
            st16(Q + face::kColour, ld16(L + face::kColour));
            st32(Q + face::kColour32, ld32(L + face::kColour32));
            for (uint32_t k = 0; k < 5; ++k) st16(Q + face::kIndices + 2 * k, ld16(L + face::kIndices + 2 * k));
            for (uint32_t k = 0; k < 10; ++k) st32(Q + face::kTexture + 4 * k, ld32(L + face::kTexture + 4 * k));
            st16(Q + face::kFlags, 0);
            // The frame's copy is taken between the two fillings: it has the indices and texture
            // of L and a flag word of 0, not the fan corners written next.
            copy_bytes(E - kLastFace, Q, face::kSize);
            const uint32_t corner[4] = {0, static_cast<uint32_t>(t) + 1, static_cast<uint32_t>(t) + 2, 0};
            for (uint32_t k = 0; k < 4; ++k) {
                // These indices count from the piece's own base vertex, not from V, which is why
                // kVertices below takes the stored base.
                st16(Q + face::kIndices + 2 * k, corner[k]);
                const uint32_t cv = C + clip_vertex::kSize * corner[k];
                st32(Q + face::kTexture + 8 * k, ld32(cv + clip_vertex::kU));
                st32(Q + face::kTexture + 8 * k + 4, ld32(cv + clip_vertex::kV));
            }
            st16(Q + face::kQuadMark, face::kTriangle);
            st16(Q + face::kFlags, ld16(L + face::kFlags));
            if (opaque) M[Q + face::kColour32 + 3] = 0xFF;
            const uint32_t r = kPolygons + polygon::kSize * ld32(kPolygonCount);
            st32(r + polygon::kFace, Q);
            // The old head has to be read before the new record replaces it, or the rest of the
            // bucket is lost. New polygons go to the front, so a bucket lists the latest first.
            st32(r + polygon::kNext, ld32(kBucketHeads + 4 * R.ebx));
            st32(r + polygon::kVertices, ld32(E - kBase));
            st32(r + polygon::kDepth, arg(1));
            st32(r + polygon::kValue, J);
            st32(r + polygon::kValueNumber, index20);
            st32(kClipFaceNext, ld32(kClipFaceNext) + 1);
            st32(kBucketHeads + 4 * R.ebx, r);
            st32(kPolygonCount, ld32(kPolygonCount) + 1);
        }
        edx_last = edx_value;
    }
    R.eax = ld32(count_at);
    R.ecx = ld32(count_at);
    R.edx = edx_last;
}

// Poly setup and poly special keep the face in esi, V in edi and the bucket in ebx.
void polygon_body(bool special) {
    entered(special ? kRunsPolySpecial : kRunsPolySetup);
    framed_prologue(kPolyLocals);
    const uint32_t E = R.ebp;
    R.esi = arg(0);
    R.edi = arg(2);
    const uint32_t a4 = arg(3), a5 = arg(4);
    // The last two arguments differ between the entries. Poly setup takes the clip flag and then a
    // bucket selector; poly special takes a value number and then the clip flag.
    const uint32_t clip_flag = special ? a5 : a4;
    uint32_t high = 0;
    // Selector 1 forces bucket 0 and selector 2 the last bucket. Depths computed below stop at
    // kBucketCount - 2, so a computed depth never lands in the last one.
    if (!special && a5 == 1) {
        R.ebx = 0;
    } else if (!special && a5 == 2) {
        R.ebx = kBucketCount - 1;
    } else {
        fld32(E + 8);
        fmul32(kDepthScale);
        const uint64_t t = ftol(st(0));  // _ftol: edx:eax
        fpop();
        R.eax = static_cast<uint32_t>(t);
        R.edx = static_cast<uint32_t>(t >> 32);
        // A negative low half refuses the face before the bucket range, the render material or any
        // list is touched. eax returns that negative number.
        if (static_cast<int32_t>(R.eax) < 0) {
            framed_epilogue(kPolyLocals, 20);
            return;
        }
        high = R.edx;
        R.ebx = R.eax > kBucketCount - 2 ? kBucketCount - 2 : R.eax;
    }
    if (static_cast<int32_t>(R.ebx) > ldi(kLargestBucket)) st32(kLargestBucket, R.ebx);
    if (static_cast<int32_t>(R.ebx) < ldi(kSmallestBucket)) st32(kSmallestBucket, R.ebx);
    // The face starts from its own material each time, so a substitute from an earlier call does
    // not stay when no substitution applies now.
    st16(R.esi + face::kRenderMaterial, ld16(R.esi + face::kMaterial));
    // What a refused call leaves in ecx and edx.
    if (special) special_material(R.esi, high, &R.ecx, &R.edx);
    else setup_material(R.esi, arg(1), &R.ecx, &R.edx);
    // A full table adds no record, but the bucket range and the render material have already been
    // updated by then.
    if (ldi(kPolygonCount) >= static_cast<int32_t>(kPolygonLimit)) {
        R.eax = ld32(kPolygonCount);
    } else if (clip_flag != 0 && ld32(kClipOn) != 0 && ld32(kClipOff) == 0) {
        clip_path(special, clip_flag, special ? a4 : 0);
    } else {
        // Without clipping the record points straight at the caller's face and vertices, so both
        // must stay in place for as long as the bucket lists are used.
        R.eax = ld32(kPolygonCount);
        R.edx = kPolygons + polygon::kSize * R.eax;
        const uint32_t value =
            special ? ld32(kMaterialRecords + 4 + kMaterialRecordBytes * ld16(R.esi + face::kMaterialRecord) + 4 * a4) : 0;
        st32(R.edx + polygon::kFace, R.esi);
        st32(R.edx + polygon::kDepth, arg(1));
        st32(R.edx + polygon::kNext, ld32(kBucketHeads + 4 * R.ebx));
        st32(R.edx + polygon::kVertices, R.edi);
        st32(R.edx + polygon::kValue, value);
        st32(R.edx + polygon::kValueNumber, special ? a4 : 0xFFFFFFFFu);
        st32(kBucketHeads + 4 * R.ebx, R.edx);
        R.eax += 1;
        st32(kPolygonCount, R.eax);
        R.ecx = special ? value : kBucketHeads + 4 * R.ebx;
    }
    if (planted(special ? kPolySpecialVa : kPolySetupVa, kPlantRenderMaterial)) {
        st16(R.esi + face::kRenderMaterial, ld16(R.esi + face::kRenderMaterial) ^ 1);
    }
    framed_epilogue(kPolyLocals, 20);
}

void poly_setup() { polygon_body(false); }
void poly_special() { polygon_body(true); }

// ---- 0x49b7f0 and 0x49c110, the face loops, thiscall (V, faces, n, w) ----

// fcom of the f32 at a against the one at b, then fnstsw ax: "full" tests C0 and C3,
// "less" (a comparison that does not tell equality apart) C0.
bool full(uint32_t a, uint32_t b) {
    // True when a is below or equal to b, or when either is a NaN. eax and the status word change
    // with each test.
    fld32(a);
    set_cc(&F.sw, fcom_bits(st(0), ldf(b)));
    fpop();
    return fnstsw_test(C3 | C0);
}
bool less(uint32_t a, uint32_t b) {
    fld32(a);
    uint16_t bits = fcom_bits(st(0), ldf(b));
    if (bits == C3) bits = 0;
    set_cc(&F.sw, bits);
    fpop();
    return fnstsw_test(C0);
}

// Each difference is rounded to f32 before it enters a product, whereas cross keeps its result in
// double.
float f32_difference(uint32_t a, uint32_t b) {
    fld32(a);
    fsub32(b);
    const float f = static_cast<float>(st(0));
    fpop();
    return f;
}

// (p * q) - (r * t) of four f32 values, in double.
double cross(float p, float q, float r, float t) {
    fld(p);
    fld(q);
    fmulp();
    fld(r);
    fld(t);
    fmulp();
    fsubp();
    const double v = st(0);
    fpop();
    return v;
}

// The area of a face crossing the near plane: the plane's normal against S.
float crossing_area(const uint32_t (&X)[4], uint32_t S) {
    using namespace projected;
    // Two edges from corner B give the normal, and the dot product with corner S gives a number
    // whose sign tells which way the face looks. The fourth corner is not used. This works on
    // unprojected coordinates because transform gives no screen position to corners behind the
    // plane.
    const uint32_t A = X[0], B = X[1], C = X[2];
    const float dzBC = f32_difference(B + kZ, C + kZ), dzBA = f32_difference(B + kZ, A + kZ);
    const float dyBA = f32_difference(B + kY, A + kY), dyBC = f32_difference(B + kY, C + kY);
    const float dxBC = f32_difference(B + kX, C + kX), dxBA = f32_difference(B + kX, A + kX);
    const double nx = cross(dzBC, dyBA, dzBA, dyBC);
    const double ny = cross(dzBA, dxBC, dzBC, dxBA);
    const double nz = cross(dyBC, dxBA, dxBC, dyBA);
    fld32(S + kX);
    fld(nx);
    fmulp();
    fld32(S + kY);
    fld(ny);
    fmulp();
    faddp();
    fld32(S + kZ);
    fld(nz);
    fmulp();
    faddp();
    const float o = static_cast<float>(st(0));
    fpop();
    return o;
}

// A corner's code on one axis: A counts 3 inside, 4 at or past the near bound, 2 before
// it; the others 0, +1, -1.
int32_t area_code(uint32_t v, uint32_t field, uint32_t far_bound, uint32_t near_bound, bool first) {
    const int32_t c = ldi(v + field);
    if (static_cast<uint32_t>(c) <= ld32(far_bound)) return first ? 3 : 0;
    if (c >= ldi(near_bound)) return first ? 4 : 1;
    return first ? 2 : -1;
}

float screen_area(const uint32_t (&X)[4]) {
    using namespace projected;
    const struct {
        uint32_t field, far_bound, near_bound;
    } axes[2] = {{kScreenX, kScreenRight, kScreenLeft}, {kScreenY, kScreenBottom, kScreenTop}};
    for (const auto& a : axes) {
        int32_t sum = 0;
        // Four corners before the near bound sum to 2 - 3 = -1, four past the far bound to 4 + 3 =
        // 7, and four inside to 3. Only the first two exceed 6 as unsigned; they return 0, which
        // the caller does not draw.
        for (uint32_t k = 0; k < 4; ++k) sum += area_code(X[k], a.field, a.far_bound, a.near_bound, k == 0);
        if (static_cast<uint32_t>(sum) > 6) return 0.0f;
    }
    const uint32_t xa = ld32(X[0] + kScreenX), ya = ld32(X[0] + kScreenY);
    const uint32_t xb = ld32(X[1] + kScreenX), yb = ld32(X[1] + kScreenY);
    const uint32_t xc = ld32(X[2] + kScreenX), yc = ld32(X[2] + kScreenY);
    // Twice the signed area of the first three corners, in wrapping 32-bit arithmetic. (0, 0),
    // (10, 0), (10, 10) gives 10 * 10 + 0 = 100, while the same square walked the other way, (0,
    // 0), (0, 10), (10, 10), gives -100.
    const uint32_t area = (xb - xa) * (yc - yb) + (ya - yb) * (xc - xb);
    fld(static_cast<int32_t>(area));
    const float o = static_cast<float>(st(0));
    fpop();
    return o;
}

// The clip test: true when a corner lies off the screen. `stop` is where the test
// stopped, as the game leaves it in edx.
bool off_screen(const uint32_t (&X)[4], uint32_t* stop) {
    using namespace projected;
    const int32_t left = ldi(kScreenLeft), right = ldi(kScreenRight);
    const int32_t top = ldi(kScreenTop), bottom = ldi(kScreenBottom);
    *stop = static_cast<uint32_t>(top);
    for (uint32_t k = 0; k < 4; ++k) {
        const int32_t x = ldi(X[k] + kScreenX), y = ldi(X[k] + kScreenY);
        uint32_t at;
        if (y < top || y > bottom) at = k == 0 ? X[0] : static_cast<uint32_t>(top);
        else if (x < left) at = static_cast<uint32_t>(left);
        else if (x > right) at = static_cast<uint32_t>(right);
        else continue;
        // A hit on the fourth corner still answers true but leaves stop at the top bound set
        // above.
        if (k < 3) *stop = at;
        return true;
    }
    return false;
}

// Everything one call needs, including the eax and edx the callee finds on entry. Keeping it
// together lets face_loop repeat its last call exactly.
struct FaceCall {
    uint32_t target, args[5], eax, edx, return_va, slot;
};

void make_call(const FaceCall& c, uint32_t self) {
    // Five pushes take esp from slot + 24 to slot + 4, and the return address then lands at slot
    // itself. Setting esp here gives each call the same stack address.
    R.esp = c.slot + 24;
    for (uint32_t k = 5; k-- > 0;) push(c.args[k]);
    R.ecx = self;
    R.eax = c.eax;
    R.edx = c.edx;
    call(c.target, c.return_va);
}

// The face loops keep the face in esi, the faces left in edi, V in ebx, and these in
// their frame.
enum FaceLocal : uint32_t { kCornerA, kCornerB, kCornerC, kCornerD, kDepthCorner, kClipFlag, kCarried, kSelf };
uint32_t corner(uint32_t k) { return ld32(local(kCornerA + k)); }

void face_loop(uint32_t variant) {
    entered(variant == 0 ? kRunsFaces : kRunsFaces2);
    const uint32_t slot_below = variant == 0 ? kFacesCallBelow : kFaces2CallBelow;
    prologue(slot_below - 40);  // the calls' five arguments end where the locals do
    st32(local(kSelf), R.ecx);
    R.ebx = arg(0);
    // Without vertices the answer is 0, and without faces it is n itself. Both leave before a face
    // is counted.
    if (R.ebx == 0) {
        R.eax = 0;
        epilogue(16);
        return;
    }
    R.edi = arg(2);
    if (static_cast<int32_t>(R.edi) <= 0) {
        R.eax = R.edi;
        epilogue(16);
        return;
    }
    const uint32_t va = variant == 0 ? kFacesVa : kFaces2Va;
    st32(local(kCarried), R.edx);
    FaceCall last{};
    bool first_call = true;
    constexpr uint32_t z = projected::kZ;
    for (R.esi = arg(1); static_cast<int32_t>(R.edi) > 0; R.esi += face::kSize, R.edi -= 1) {
        R.eax = ld16(R.esi + face::kMaterial);
        // Skipped faces are not counted as examined. The continue still advances esi and edi,
        // since both move in the loop header.
        if (R.eax == 13 && (variant == 0 || (ld8(R.esi + face::kFlags) & 1))) continue;
        st32(kFacesExamined, ld32(kFacesExamined) + 1);
        for (uint32_t k = 0; k < 4; ++k) {
            R.eax = ld16(R.esi + face::kIndices + 2 * k);
            R.eax = R.eax * projected::kSize + R.ebx;
            st32(local(kCornerA + k), R.eax);
        }
        st32(local(kCarried), corner(0));
        // This branch picks the corner with the largest z, the other the one with the smallest. On
        // a tie the earlier corner stays. The two comparison forms leave different bits in eax and
        // the status word, so they are not merged.
        if (variant == 1 || arg(3) != 0) {
            if (variant == 1) st32(local(kDepthCorner), less(corner(0) + z, corner(1) + z) ? corner(1) : corner(0));
            else st32(local(kDepthCorner), full(corner(1) + z, corner(0) + z) ? corner(0) : corner(1));
            if (less(ld32(local(kDepthCorner)) + z, corner(2) + z)) st32(local(kDepthCorner), corner(2));
            if (less(ld32(local(kDepthCorner)) + z, corner(3) + z)) st32(local(kDepthCorner), corner(3));
        } else {
            st32(local(kDepthCorner), less(corner(1) + z, corner(0) + z) ? corner(1) : corner(0));
            if (!full(ld32(local(kDepthCorner)) + z, corner(2) + z)) st32(local(kDepthCorner), corner(2));
            if (!full(ld32(local(kDepthCorner)) + z, corner(3) + z)) st32(local(kDepthCorner), corner(3));
        }
        // With the largest z chosen, this drops faces wholly at or behind the near plane. With the
        // smallest z chosen, it drops a face as soon as one corner is there, so no near cut is
        // needed afterwards.
        if (full(ld32(local(kDepthCorner)) + z, kNearZ)) continue;
        st32(local(kClipFlag), 0);
        for (uint32_t k = 0; k < 4; ++k) {
            if (full(corner(k) + z, kNearZ)) {
                st32(local(kClipFlag), 1);
                break;
            }
        }
        const uint32_t X[4] = {corner(0), corner(1), corner(2), corner(3)};
        const float o = ld32(local(kClipFlag)) ? crossing_area(X, ld32(local(kDepthCorner))) : screen_area(X);
        // As signed bits this asks for an area above 1.0: 0x3F800000 is exactly 1.0 and is
        // refused, and so are zero and the negative areas of faces turned away.
        const bool drawn = static_cast<int32_t>(bits_of(o)) >= 0x3F800001;
        const bool clipping = ld32(kClipOn) != 0 && ld32(kClipOff) == 0;
        // The second loop goes on with an undrawn face only because off_screen's stop value can
        // end up in the edx it returns.
        if (variant == 0 && !drawn) continue;
        uint32_t stop = 0;
        // Adds bit 1, so the flag becomes 2 for a face that is only off the screen and 3 for one
        // that also crosses the near plane.
        if (clipping && off_screen(X, &stop)) st32(local(kClipFlag), ld32(local(kClipFlag)) + 2);
        if (!drawn) {
            if (clipping) st32(local(kCarried), stop);
            continue;
        }
        const uint32_t S = ld32(local(kDepthCorner));
        fld32(S + z);
        const bool bias = variant == 0 && (ld8(R.esi + face::kFlags) & 2);
        if (bias) fadd32(kDepthBias);
        uint32_t depth = bits_of(static_cast<float>(st(0)));
        fpop();
        // Adding 1 to the bits moves the depth to the neighbouring float, and only for the first
        // polygon call of this loop.
        if (first_call && planted(va, kPlantOtherDepth)) depth += 1;
        first_call = false;
        const uint32_t fc = R.esi, V = R.ebx, d = ld32(local(kClipFlag));
        FaceCall call_made;
        // A non-zero first word in the face's material record sends it to poly special. The clip
        // flag d is then the last argument, after the value number, while poly setup takes it
        // fourth with a bucket selector of 0.
        if (variant == 1 && ld32(kMaterialRecords + kMaterialRecordBytes * ld16(fc + face::kMaterialRecord)) != 0) {
            call_made = {kPolySpecialVa, {fc, depth, V, arg(3), d}, S, V, kFaces2SpecialReturn, R.ebp - slot_below};
        } else {
            call_made = {kPolySetupVa, {fc, depth, V, d, 0}, bias ? fc : depth, S,
                         variant == 0 ? kFacesSetupReturn : kFaces2SetupReturn, R.ebp - slot_below};
        }
        make_call(call_made, ld32(local(kSelf)));
        last = call_made;
        st32(local(kCarried), R.edx);
    }
    // Repeats the last call unchanged, so it needs at least one call to have been made.
    if (planted(va, kPlantExtraCall) && !first_call) {
        make_call(last, ld32(local(kSelf)));
        st32(local(kCarried), R.edx);
    }
    // The answer is n whatever was skipped. The first loop returns n in edx as well, the second
    // the value carried from the last face it handled.
    R.eax = arg(2);
    R.ecx = arg(2) + 1;
    R.edx = variant == 0 ? arg(2) : ld32(local(kCarried));
    epilogue(16);
}

void faces() { face_loop(0); }
void faces2() { face_loop(1); }

// The hooks' switches, registered together on the first call of any hooked entry (not
// when the module loads: a module must not call the program before it runs it), so that
// after one call a test can switch every geometry native off by name.
struct Switches {
    uint8_t transform, faces, faces2, poly_setup, poly_special, poly_record_init, edge_split, near_split, clip;
};
const Switches& switches() {
    // Each field is an index into native_off. The local static runs the registrations once, and
    // the entries call switches() before anything else.
    static const Switches s = {prof_register("native_transform"),    prof_register("native_faces"),
                               prof_register("native_faces2"),       prof_register("native_poly_setup"),
                               prof_register("native_poly_special"), prof_register("native_poly_record_init"),
                               prof_register("native_hot_497d60"),   prof_register("native_hot_497e40"),
                               prof_register("native_clip")};
    return s;
}

// The hooked entries: the native first, unless it is switched off or declines.
#define HOOKED_ENTRY(entry, hook, field, body)                  \
    void entry() {                                              \
        if (!native_off[switches().field] && hook()) return;    \
        body();                                                 \
    }
// The switch is read before the hook is called, so a native that is off does not run at all. When
// a hook answers false the body follows on the same guest state, so a hook that declines must
// leave that state as it found it.
HOOKED_ENTRY(transform_entry, native_transform, transform, transform)
HOOKED_ENTRY(faces_entry, native_faces, faces, faces)
HOOKED_ENTRY(faces2_entry, native_faces2, faces2, faces2)
HOOKED_ENTRY(poly_setup_entry, native_poly_setup, poly_setup, poly_setup)
HOOKED_ENTRY(poly_special_entry, native_poly_special, poly_special, poly_special)
HOOKED_ENTRY(poly_record_init_entry, native_poly_record_init, poly_record_init, poly_record_init)
HOOKED_ENTRY(edge_split_entry, native_hot_497d60, edge_split, edge_split)
HOOKED_ENTRY(near_split_entry, native_hot_497e40, near_split, near_split)
HOOKED_ENTRY(screen_clip_entry, native_clip, clip, screen_clip)
#undef HOOKED_ENTRY

}  // namespace

const RecompFunction natives_geom_functions[] = {
    {kPolyRecordInitVa, 0, &poly_record_init_entry}, {kScreenClipVa, 0, &screen_clip_entry},
    {kEdgeSplitVa, 0, &edge_split_entry},            {kNearSplitVa, 0, &near_split_entry},
    {kTransformVa, 0, &transform_entry},             {kFacesVa, 0, &faces_entry},
    {kFaces2Va, 0, &faces2_entry},                   {kPolySetupVa, 0, &poly_setup_entry},
    {kPolySpecialVa, 0, &poly_special_entry},
};
const uint32_t natives_geom_function_count = sizeof natives_geom_functions / sizeof natives_geom_functions[0];

// The same nine addresses as above, mapped to the bodies themselves without the native test. An
// address added to one table belongs in the other too.
const RecompFunction natives_geom_fallbacks[] = {
    {kPolyRecordInitVa, 0, &poly_record_init}, {kScreenClipVa, 0, &screen_clip}, {kEdgeSplitVa, 0, &edge_split},
    {kNearSplitVa, 0, &near_split},            {kTransformVa, 0, &transform},     {kFacesVa, 0, &faces},
    {kFaces2Va, 0, &faces2},                   {kPolySetupVa, 0, &poly_setup},    {kPolySpecialVa, 0, &poly_special},
};
const uint32_t natives_geom_fallback_count = sizeof natives_geom_fallbacks / sizeof natives_geom_fallbacks[0];

}  // namespace tg
