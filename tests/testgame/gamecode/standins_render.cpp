// The translated bodies of the natively hooked execute-buffer emitters and scene
// functions, and the hooked entries the function table holds: literal readings of what
// the game's functions do, on R, M and F, written the way translated code is (x87
// comparisons set F.sw and are branched on). They share no code with the natives.
//
// Each body counts its runs, hashes the window the test area names on entry, and plants
// the difference the plant selector asks for (game_data_layout.h).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_render_support.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace gamedata;
using namespace render;

// Each body calls this first, so the run is counted and the window hashed before the body changes
// anything.
void entered(RenderStandin which) { standin_entered(render_standin_runs(which)); }

// ---- 0x419d60 triangle, 0x419ee0 line: thiscall (vertex, kind, material, flags, value) ----

void primitive(bool line) {
    // At entry R.esp points at the return address, so the five argument words start at s + 4, and
    // ret(20) drops them on both exits. The result is 1 when a record was written and 0 when the
    // room check stopped it.
    const uint32_t s = R.esp, eb = R.ecx;
    const uint32_t v = ld32(s + 4), kind = ld32(s + 8), mi = ld32(s + 12), h = ld32(s + 16), t = ld32(s + 20);
    if (ld32(eb + 8) + 4 >= ld32(kInstructionEnd)) {
        R.eax = 0;
        ret(20);
        return;
    }
    // The stored material is -100 after any function here that writes states into the buffer. The
    // next primitive then starts a new instruction, because its records must follow their own
    // header without a gap.
    if (static_cast<int32_t>(ld32(kCurrentMaterial)) == -100 || ld32(kCurrentMaterial) != mi) {
        uint32_t handle = 0;
        // The handle stays 0 unless bit 0 of the flags is set, the material is below 45 and its
        // record holds something other than -1. For material 2 and value 1 the word read lies 1648
        // + 592 + 4 = 2244 bytes into the records.
        if ((h & 1) != 0 && static_cast<int32_t>(mi) < 45) {
            const int32_t x = static_cast<int32_t>(ld32(kMaterialRecords + 824 * mi + 592 + 4 * t));
            if (x != -1) handle = ld32(kTextureHandles + 4 * x);
        }
        states_header(eb, 1);
        state(eb, 1, handle);
        st32(kCurrentMaterial, mi);
        const uint32_t q = ld32(eb + 8);
        // An instruction header is an opcode byte, a record size byte and a 16-bit count. The
        // count starts at 0 and its address is kept, so later calls with the same material can
        // extend this instruction.
        M[q] = line ? 2 : 3;
        M[q + 1] = line ? 4 : 8;
        w16(q + 2, 0);
        st32(kPrimitiveHeader, q);
        st32(eb + 8, q + 4);
    }
    const uint32_t header = ld32(kPrimitiveHeader);
    // The count is raised in place for each record. Three triangles in a row with one material
    // leave a single header with count 3, followed by 24 bytes of records.
    w16(header + 2, static_cast<uint16_t>(r16(header + 2) + 1));
    const uint32_t r = ld32(eb + 8);
    if (line) {
        w16(r, static_cast<uint16_t>(v));
        w16(r + 2, static_cast<uint16_t>(v + 1));
        st32(eb + 8, r + 4);
    } else if (kind == 2) {
        w16(r, static_cast<uint16_t>(v));
        w16(r + 2, static_cast<uint16_t>(v + 1));
        w16(r + 4, static_cast<uint16_t>(v + 2));
        w16(r + 6, 0x300);
        st32(eb + 8, r + 8);
    } else if (kind == 1) {
        // Kind 1 skips a vertex. With v = 10, kind 2 gives 10, 11, 12 and kind 1 gives 10, 12, 13,
        // so the two share the edge 10-12 and together cover four vertices. Other kinds use the
        // same vertices as kind 2 and differ only in the last word.
        w16(r, static_cast<uint16_t>(v));
        w16(r + 2, static_cast<uint16_t>(v + 2));
        w16(r + 4, static_cast<uint16_t>(v + 3));
        w16(r + 6, 0x1F);
        st32(eb + 8, r + 8);
    } else {
        w16(r, static_cast<uint16_t>(v));
        w16(r + 2, static_cast<uint16_t>(v + 1));
        w16(r + 4, static_cast<uint16_t>(v + 2));
        w16(r + 6, 0x700);
        st32(eb + 8, r + 8);
    }
    R.eax = 1;
    ret(20);
}
// Counting sits in the two wrappers and not in the shared body, so triangles and lines keep
// separate run counts.
void emit_triangle() {
    entered(kRunsEmitTriangle);
    primitive(false);
}
void emit_line() {
    entered(kRunsEmitLine);
    primitive(true);
}

// ---- 0x41dde0 blend states: thiscall (on, additive) ----

void blend_states() {
    entered(kRunsBlendStates);
    const uint32_t s = R.esp, eb = R.ecx, on = ld32(s + 4), additive = ld32(s + 8);
    const uint32_t a = ld32(kRecords404 + 4 + 404 * ld32(kRecordIndex));
    // Only a repeated "off" is skipped. A repeated "on" is written again, since the additive
    // choice or the blend value may have changed while the cache still says on.
    if (on == 0 && ld32(kBlendCache) == 0) {
        ret(8);
        return;
    }
    st32(kBlendCache, on != 0);
    // The count must match the state calls below: on writes 19, 20, 27, 15 and 21, off writes 27,
    // 15 and 21, and a zero record word adds state 33 to either. That makes 5 or 6, and 3 or 4.
    states_header(eb, static_cast<uint16_t>((on != 0 ? 5 : 3) + (a == 0 ? 1 : 0)));
    if (on != 0) {
        if (additive != 0) {
            state(eb, 19, ld32(kAdditiveSource) != 0 ? 5 : 6);
            state(eb, 20, 6);
        } else {
            state(eb, 19, 2);
            state(eb, 20, 3);
        }
        state(eb, 27, ld32(kBlendValue));
        if (a == 0) state(eb, 33, ld32(kBlendValue));
    } else {
        state(eb, 27, 0);
        if (a == 0) state(eb, 33, 0);
    }
    state(eb, 15, 0);
    state(eb, 21, ld32(kMapBlend));
    st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    ret(8);
}

// ---- 0x41e2b0 wrap states: thiscall (wanted filter) ----

void wrap_states() {
    entered(kRunsWrapStates);
    const uint32_t s = R.esp, eb = R.ecx, wanted = ld32(s + 4);
    bool write = false;
    if (ld32(kFilterSwitch) != 0) {
        // The argument is compared as passed but stored as 0 or 1, so a wanted value of 2 differs
        // from a cached 1 and the states are written again.
        if (wanted != ld32(kFilterCache)) {
            st32(kFilterCache, wanted != 0 ? 1 : 0);
            write = true;
        }
    } else if (ld32(kFilterCache) != 0) {
        // With the switch off the argument is ignored. A cached 1 is reset and written out once,
        // and later calls write nothing.
        st32(kFilterCache, 0);
        write = true;
    }
    if (write) {
        states_header(eb, 2);
        state(eb, 17, ld32(kFilterCache) + 1);
        state(eb, 18, ld32(kFilterCache) + 1);
        st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    }
    ret(4);
}

// ---- 0x41e380 state 26: thiscall (value, force) ----

void state_1a() {
    entered(kRunsState1a);
    const uint32_t s = R.esp, eb = R.ecx, value = ld32(s + 4), force = ld32(s + 8);
    // A nonzero force writes the state even when the cache already holds the value.
    if (force != 0 || ld32(kState26Cache) != value) {
        st32(kState26Cache, value);
        states_header(eb, 1);
        state(eb, 26, value);
        st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    }
    ret(8);
}

// ---- 0x46e8b0 sphere visible: thiscall (point, f32 radius) ----

double plane(uint32_t at, uint32_t p) {
    // Four floats at the address are a plane's normal and offset, and the result is the point's
    // signed distance scaled by the normal's length. Keep the grouping of the sums, as another
    // order can round differently.
    return rf(at + 12) + (double{rf(p)} * rf(at) + (double{rf(p + 8)} * rf(at + 8) + double{rf(p + 4)} * rf(at + 4)));
}

void sphere_visible() {
    entered(kRunsSphereVisible);
    const uint32_t s = R.esp, self = R.ecx, p = ld32(s + 4);
    // The differences are rounded to float before they are squared in double; dropping the casts
    // could change the outcome near the limit.
    const float dx = static_cast<float>(double{rf(p)} - rf(self + 152));
    const float dy = static_cast<float>(double{rf(p + 4)} - rf(self + 156));
    const float dz = static_cast<float>(double{rf(p + 8)} - rf(self + 160));
    const double dist = std::sqrt(double{dx} * dx + (double{dz} * dz + double{dy} * dy));
    const double view = double{rf(0x4D13B0)} * rf(0x51D1BC + 36 * ld32(0x4DC098));
    // The return address and both arguments are popped here, before the first early return, so
    // every exit leaves the stack balanced with 0 in R.eax. The arguments are still reached
    // through s.
    R.esp = s + 12;
    R.eax = 0;
    fcom(view, dist);
    // C0 means the view distance is less than the distance to the point. An unordered x87
    // comparison sets it too, so a NaN also ends as not visible.
    if (cc(C0)) return;
    const float w = static_cast<float>(double{rf(s + 8)} * rd(0x4D13B8));
    // The scaled radius replaces the argument in its stack slot, but only once the distance test
    // has passed.
    wf(s + 8, w);
    const uint32_t u = ld32(0x709378);
    // This word counts plane tests. A sphere rejected by the first plane adds 1, by the second 2,
    // and one that gets further adds 4.
    st32(0x709378, u + 1);
    R.ecx = self + 212;
    fcom(plane(self + 212, p), w);
    if (cc(C3 | C0)) return;
    st32(0x709378, u + 2);
    R.ecx = self + 228;
    // The second plane is tested with the sign turned: the sphere goes on only if its plane value
    // is below -w, where the other three need a value above w.
    fcom(-double{w}, plane(self + 228, p));
    if (cc(C3 | C0)) return;
    st32(0x709378, u + 3);
    R.ecx = self + 260;
    fcom(plane(self + 260, p), w);
    // The third result is held back and not acted on, because the fourth plane is tested and
    // counted in either case.
    const bool third = cc(C3 | C0);
    st32(0x709378, u + 4);
    R.ecx = self + 244;
    fcom(plane(self + 244, p), w);
    const bool fourth = cc(C3 | C0);
    if (!third && !fourth) R.eax = 1;
    if (planted(0x46E8B0, kPlantPlaneTests)) st32(0x709378, ld32(0x709378) + 1);
}

// ---- 0x41e1b0 blend ops: thiscall (on) ----

void blend_ops() {
    entered(kRunsBlendOps);
    const uint32_t s = R.esp, self = R.ecx, on = ld32(s + 4), w = ld32(self + 8);
    // The instruction is written directly: 4 header bytes and three 8-byte states, 28 in all,
    // which is how far the write pointer moves. There is no cache check, so every call writes.
    M[w] = 8;
    M[w + 1] = 8;
    w16(w + 2, 3);
    if (on != 0) {
        st32(w + 4, 27);
        st32(w + 8, ld32(kBlendValue));
        st32(w + 12, 19);
        st32(w + 16, 5);
        st32(w + 20, 20);
        st32(w + 24, 6);
        st32(kBlendCache, 1);
    } else {
        st32(w + 4, 15);
        st32(w + 8, 0);
        st32(w + 12, 27);
        st32(w + 16, 0);
        st32(w + 20, 21);
        // The value goes through R.edx, which therefore changes only on the off path.
        R.edx = ld32(kMapBlend);
        st32(w + 24, R.edx);
        st32(kBlendCache, 0);
    }
    st32(self + 8, w + 28);
    st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    R.eax = w + 28;
    ret(4);
}

// ---- 0x490b90 gradient: thiscall (first, last) ----

uint16_t pack(uint32_t r, uint32_t g, uint32_t b) {
    // Each channel loses its low bits and then moves into place. With shifts of 3 and 11, red 255
    // becomes 31 and then 0xF800. The masks keep the counts within 0 to 31, as x86 shifts do.
    const uint32_t red = (r >> (M[0x4EE9B8] & 31)) << (M[0x4EE9C4] & 31);
    const uint32_t green = (g >> (M[0x4EE9BC] & 31)) << (M[0x4EE9C8] & 31);
    const uint32_t blue = (b >> (M[0x4EE9C0] & 31)) << (M[0x4EE9CC] & 31);
    return static_cast<uint16_t>(red | green | blue);
}

void gradient() {
    entered(kRunsGradient);
    const uint32_t s = R.esp, self = R.ecx, first = ld32(s + 4), last = ld32(s + 8);
    // Channels run in 16.16 fixed point from the colour at 0x5497 towards the one at 0x5494.
    uint32_t red = uint32_t{M[self + 0x5497]} << 16, green = uint32_t{M[self + 0x5498]} << 16,
             blue = uint32_t{M[self + 0x5499]} << 16;
    // Shifting by 11 is 65536 / 32, one thirty-second of the difference per step. A negative
    // difference wraps but still works under the 0xFF mask: from 64 down to 32 the step is
    // 0x7FF0000, and the first sum 0x83F0000 gives 0x3F, or 63.
    const uint32_t red_step = uint32_t{static_cast<uint16_t>(M[self + 0x5494] - M[self + 0x5497])} << 11;
    const uint32_t green_step = uint32_t{static_cast<uint16_t>(M[self + 0x5495] - M[self + 0x5498])} << 11;
    const uint32_t blue_step = uint32_t{static_cast<uint16_t>(M[self + 0x5496] - M[self + 0x5499])} << 11;
    for (uint32_t i = 0; i < 32; ++i) {
        // The last of the 32 entries stops one step short of the end colour: from 0 to 255 it
        // reaches 247.
        w16(0x60D1A0 + 2 * i, pack((red >> 16) & 0xFF, (green >> 16) & 0xFF, (blue >> 16) & 0xFF));
        red += red_step;
        green += green_step;
        blue += blue_step;
    }
    // These register values remain when first is above last and the loop below does not run.
    R.eax = green_step;
    R.edx = first;
    uint32_t j = first;
    while (j <= last) {
        // The range includes last, and the table repeats every 32 entries.
        R.eax = r16(0x60D1A0 + 2 * (j & 31));
        w16(self + 0x418 + 2 * j, static_cast<uint16_t>(R.eax));
        ++j;
        R.edx = j;
    }
    R.ecx = last;
    ret(8);
}

// ---- 0x422540 vertex light: thiscall (20 argument words) ----

// The game's float-to-int: a 64-bit truncation, its low half; 0 where it has none.
int32_t ftol(double v) {
    // Written as a negated range test so that NaN, which fails both comparisons, also gives 0.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
}

void vertex_light() {
    entered(kRunsVertexLight);
    const uint32_t s = R.esp, self = R.ecx;
    // Without a normals pointer nothing is written, but the 20 argument words are still dropped.
    if (ld32(self + 0x10) == 0) {
        ret(80);
        return;
    }
    float p[3], m[12];
    for (int i = 0; i < 3; ++i) p[i] = rf(s + 8 + 4 * i);
    for (int i = 0; i < 12; ++i) m[i] = rf(s + 20 + 4 * i);
    // m holds three rows of a rotation and then a position. Each k is a row times that position,
    // so x, y and z below are the rows applied to p minus the position.
    const float k0 = static_cast<float>(double{m[9]} * m[0] + (double{m[11]} * m[2] + double{m[10]} * m[1]));
    const float k1 = static_cast<float>(double{m[10]} * m[4] + (double{m[9]} * m[3] + double{m[11]} * m[5]));
    const float k2 = static_cast<float>(double{m[10]} * m[7] + (double{m[11]} * m[8] + double{m[9]} * m[6]));
    float x = static_cast<float>((double{m[0]} * p[0] + (double{m[1]} * p[1] + double{m[2]} * p[2])) - k0);
    float y = static_cast<float>((double{m[3]} * p[0] + (double{m[4]} * p[1] + double{m[5]} * p[2])) - k1);
    float z = static_cast<float>((double{m[6]} * p[0] + (double{m[8]} * p[2] + double{m[7]} * p[1])) - k2);
    const double len2 = double{x} * x + (double{z} * z + double{y} * y);
    const double len = std::sqrt(len2);
    const float t = rf(0x4D0664);
    if (std::isnan(t) || std::isnan(len2) || len2 < 0) {
        // This sets the flags of an unordered comparison by hand. C3 is among them, so the scaling
        // below is skipped just as when the length equals t.
        F.sw = static_cast<uint16_t>((F.sw & 0xBAFF) | C3 | C2 | C0);
    } else {
        fcom(len, t);
    }
    if (!cc(C3)) {
        const double g = 1.0 / static_cast<float>(len);
        x = static_cast<float>(x * g);
        y = static_cast<float>(y * g);
        z = static_cast<float>(z * g);
    }
    const double scale = rf(0x4D069C), bias = rf(0x4D06A0), factor = rf(0x4D0680);
    const uint32_t normals = ld32(self + 0x10), out = ld32(s + 0x44);
    const int32_t count = static_cast<int32_t>(ld32(self + 0x30));
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t n = normals + 12 * i;
        // This equals scale * (1 + n·v): 0 for a unit normal opposite to the unit vector and twice
        // scale for one along it.
        const double e = scale - (double{rf(n)} * -x + (double{rf(n + 4)} * -y + double{rf(n + 8)} * -z)) * scale;
        const int32_t i1 = ftol(e);
        const int32_t i2 = ftol((i1 + bias) * factor);
        // The level is capped at 23, so the output runs up to 0x10000 + 0x2E000 = 0x3E000. It goes
        // to offset 12 of each 28-byte output vertex.
        st32(out + 28 * i + 12, 0x10000 + 0x2000 * static_cast<uint32_t>(i2 > 23 ? 23 : i2));
    }
    ret(80);
}

// ---- callees of draw bikes: thiscall, logged ----

void cockpit_draw() { logged_callee(12); }
void bike_draw() { logged_callee(12); }
void bike_shadow() { logged_callee(8); }

// Each line ties an entry to its native and to the translated body above.
RENDER_HOOKED_ENTRY(emit_triangle_entry, native_emit_triangle, emit_triangle)
RENDER_HOOKED_ENTRY(emit_line_entry, native_emit_line, emit_line)
RENDER_HOOKED_ENTRY(blend_states_entry, native_blend_states, blend_states)
RENDER_HOOKED_ENTRY(wrap_states_entry, native_wrap_states, wrap_states)
RENDER_HOOKED_ENTRY(state_1a_entry, native_state_1a, state_1a)
RENDER_HOOKED_ENTRY(sphere_visible_entry, native_hot_46e8b0, sphere_visible)
RENDER_HOOKED_ENTRY(blend_ops_entry, native_hot_41e1b0, blend_ops)
RENDER_HOOKED_ENTRY(gradient_entry, native_hot_490b90, gradient)
RENDER_HOOKED_ENTRY(vertex_light_entry, native_hot_422540, vertex_light)

}  // namespace

// The nine hooked functions are listed by their entries, while the three logged callees have none
// and are listed directly.
const RecompFunction natives_render_functions[] = {
    {kEmitTriangleVa, 0, &emit_triangle_entry}, {kEmitLineVa, 0, &emit_line_entry},
    {kBlendStatesVa, 0, &blend_states_entry},   {kWrapStatesVa, 0, &wrap_states_entry},
    {kState1aVa, 0, &state_1a_entry},           {kSphereVisibleVa, 0, &sphere_visible_entry},
    {kBlendOpsVa, 0, &blend_ops_entry},         {kGradientVa, 0, &gradient_entry},
    {kVertexLightVa, 0, &vertex_light_entry},   {kCockpitDrawVa, 0, &cockpit_draw},
    {kBikeDrawVa, 0, &bike_draw},               {kBikeShadowVa, 0, &bike_shadow},
};
const uint32_t natives_render_function_count = sizeof natives_render_functions / sizeof natives_render_functions[0];

// The same nine addresses lead here straight to the translated bodies. A newly hooked function
// needs a row in both tables.
const RecompFunction natives_render_fallbacks[] = {
    {kEmitTriangleVa, 0, &emit_triangle}, {kEmitLineVa, 0, &emit_line},
    {kBlendStatesVa, 0, &blend_states},   {kWrapStatesVa, 0, &wrap_states},
    {kState1aVa, 0, &state_1a},           {kSphereVisibleVa, 0, &sphere_visible},
    {kBlendOpsVa, 0, &blend_ops},         {kGradientVa, 0, &gradient},
    {kVertexLightVa, 0, &vertex_light},
};
const uint32_t natives_render_fallback_count = sizeof natives_render_fallbacks / sizeof natives_render_fallbacks[0];

}  // namespace tg
