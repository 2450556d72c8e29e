// The test game's flush routine: the game's loop over the depth buckets into the
// execute buffer, with the module's hook sites in it. At the head of each polygon it
// offers the loop hook; the hook's code resumes the loop, else the routine's own body
// writes the polygon (its vertex loops behind their loop hooks, the emitters called at
// their addresses) and the partner compares. At each bucket step it offers the step
// hook. Literal readings of the game's code on R, M and F; nothing shared with the
// natives.
#include <cstdint>
#include <initializer_list>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_render_support.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace gamedata;
using namespace render;
namespace fr = flush_frame;

// Return addresses of the routine's calls.
constexpr uint32_t kTriangleReturn = 0x4AFC10, kQuadReturn = 0x4AFC40, kLineReturn = 0x4AFBD0;
constexpr uint32_t kBlendOnReturn = 0x4AFAE0, kAdditiveReturn = 0x4AFB00, kBlendOffReturn = 0x4AFB60;
constexpr uint32_t kSpecialReturn = 0x4AFB49, kOpaqueReturn = 0x4AFB34;

// The hook sites' switches, registered together on the routine's first run.
struct Hooks {
    uint8_t polygon, skip, flat, tex;
};
const Hooks& hooks() {
    static const Hooks h{prof_register("native_flush_polygon"), prof_register("native_bucket_skip"),
                         prof_register("native_flat_vertices"), prof_register("native_tex_vertices")};
    return h;
}
bool on(uint8_t id) { return native_off[id] == 0; }

// ---- the vertex loops: esi face, edi n, ebx polygon record, esp E ----
//
// As the game's loops run: the record address in eax, the projected vertex in edx, the
// index pointer in esi, the count in edi; conversions through F's stack.

void fild32(uint32_t va) {
    F.top = (F.top - 1) & 7;
    F.st[F.top] = static_cast<int32_t>(ld32(va));
}
void fld32(uint32_t va) {
    F.top = (F.top - 1) & 7;
    F.st[F.top] = rf(va);
}
void fstp32(uint32_t va) {
    wf(va, static_cast<float>(F.st[F.top]));
    F.top = (F.top + 1) & 7;
}

// x, y and z of the record at eax from the projected vertex at edx; ecx the z word
// when the depth is raw.
void position() {
    fild32(R.edx + projected::kScreenX);
    fstp32(R.eax);
    fild32(R.edx + projected::kScreenY);
    fstp32(R.eax + 4);
    if (ld32(kDepthOut) == 0) {
        st32(R.eax + 8, 0x3F800000);
    } else if (ld32(kAdditiveSource) != 0) {
        R.ecx = ld32(R.edx + projected::kZ);
        st32(R.eax + 8, R.ecx);
    } else {
        fld32(R.edx + projected::kZ);
        F.st[F.top] *= rd(kDepthFactor);
        fstp32(R.eax + 8);
    }
}

// The projected vertex of the index at esi into edx, the record address into eax.
void next_vertex() {
    R.eax = r16(R.esi);
    R.eax = R.eax * 8 - R.eax;
    R.edx = ld32(R.ebx + polygon::kVertices) + 4 * R.eax;
    st32(R.esp + fr::kOut18, R.edx);
    R.eax = ld32(ld32(kBufferRecord) + kEbVertexWrite);
}

// The record written: EB+4 on by 32, esi to the next index.
void vertex_done() {
    st32(ld32(kBufferRecord) + kEbVertexWrite, R.eax + 32);
    R.esi += 2;
}

void flat_loop() {
    standin_entered(render_standin_runs(kRunsFlatLoop));
    R.esi += face::kIndices;
    R.ebp = kLightTable;
    while (R.edi != 0) {
        next_vertex();
        position();
        R.ebp = ((ld32(R.edx + projected::kLight) >> 5) & 0x1F00) + kLightTable;
        R.edx = ld32(kPolygonColour);
        R.ecx = uint32_t{M[R.ebp + ((R.edx >> 16) & 0xFF)]} << 16;
        R.ecx |= uint32_t{M[R.ebp + ((R.edx >> 8) & 0xFF)]} << 8;
        R.ecx |= M[R.ebp + (R.edx & 0xFF)];
        st32(R.esp + fr::kFlat, R.ecx);
        st32(R.eax + 20, R.ecx - 0x1000000u);
        st32(R.eax + 16, (R.edx & 0xFF000000u) + R.ecx);
        vertex_done();
        --R.edi;
    }
    R.ecx = ld32(kDepthOut) != 0 && ld32(kAdditiveSource) != 0 ? ld32(R.eax + 8) : ld32(R.esp + fr::kFlat);
    R.eax = ld32(kBufferRecord);
    R.edx = ld32(R.eax + kEbVertexWrite);
    st32(R.esp + fr::kOut1C, R.ebp);
}

void tex_loop() {
    standin_entered(render_standin_runs(kRunsTexLoop));
    st32(R.esp + fr::kFlat, R.esi + face::kTexture);
    R.esi += face::kIndices;
    while (R.edi != 0) {  // the vertex number is [esp+20h] - edi
        next_vertex();
        position();
        st32(R.eax + 12, ld32(R.edx + projected::kInverseZ));
        R.ecx = ld32(R.esp + fr::kFlat);
        st32(R.eax + 24, ld32(R.ecx));
        st32(R.eax + 28, ld32(R.ecx + 4));
        st32(R.esp + fr::kFlat, R.ecx + 8);
        const bool first = R.edi == ld32(R.esp + fr::kCount);
        if (first || ld32(kColourEvery) == 1) {
            R.ecx = ld32(R.edx + projected::kLight);
            if ((R.ecx & 0x80000000u) != 0) {
                st32(R.eax + 20, 0xFFFFFFFFu);
                st32(R.eax + 16, R.ecx & 0x00FFFFFFu);
            } else if (R.ecx > 0x3FFFFFFFu) {
                st32(R.eax + 16, ld32(kOpaqueA) != 0 || ld32(kOpaqueB) != 0 ? 0xFFFFFFFFu : 0x00FFFFFFu);
            } else {
                R.ecx = (R.ecx >> 10) & 0xFF;
                if (ld32(kHalfLight) != 0) R.ecx >>= 1;
                R.ecx *= 0x10101u;
                st32(R.eax + 20, R.ecx - 0x1000000u);
                st32(R.eax + 16, R.ecx + (uint32_t{M[kPolygonAlpha]} << 24));
                if (first && planted(kFlushLoopVa, kPlantSpecular)) st32(R.eax + 20, ld32(R.eax + 20) ^ 1);
            }
        }
        vertex_done();
        --R.edi;
    }
    R.edi = ld32(R.esp + fr::kCount);
    R.eax = R.edi;
    R.ecx = ld32(R.esp + fr::kFlat);
    R.edx = 0;
}

// ---- the polygon body: ebx polygon record, esp E; 1 written, 2 no room, 3 ran out ----

uint32_t texture_number(uint32_t mi, uint32_t t) {
    return ld32(kMaterialRecords + kMaterialRecordBytes * mi + kRecordTextures + 4 * t);
}

// A call of a thiscall function of EB with `args`, as the routine makes it from E.
void call_eb(uint32_t target, uint32_t return_va, std::initializer_list<uint32_t> args) {
    call_with(args.begin(), static_cast<uint32_t>(args.size()), ld32(kBufferRecord), target, return_va);
}

uint32_t emit(uint32_t target, uint32_t return_va, uint32_t v, uint32_t kind, uint32_t mi, uint32_t h, uint32_t t) {
    call_eb(target, return_va, {v, kind, mi, h, t});
    return R.eax;
}

uint32_t polygon_body() {
    standin_entered(render_standin_runs(kRunsFlushBody));
    const uint32_t rec = R.ebx, e = R.esp, fc = ld32(rec + polygon::kFace);
    add32(kOffered, 1);
    add32(kOfferedToo, 1);
    const uint32_t eb = ld32(kBufferRecord);
    if (!(static_cast<int32_t>(ld32(kVerticesWritten)) + 4 < static_cast<int32_t>(ld32(kVertexLimit))) ||
        !(ld32(eb + kEbInstructionWrite) + 112 < ld32(kInstructionEnd))) {
        R.eax = 1;
        return 2;
    }
    add32(e + fr::kEmitted, 1);
    st32(e + fr::kFlat, 0);
    const uint32_t rm = r16(fc + face::kRenderMaterial), mi = r16(fc + face::kMaterialRecord);
    const uint32_t t = ld32(rec + polygon::kValueNumber);
    const uint32_t record = kMaterialRecords + kMaterialRecordBytes * mi;
    bool flat = rm == 0 || rm == 5 || rm == 12 || mi > 45;
    if (!flat && texture_number(mi, t == 0xFFFFFFFFu ? 0 : t) == 0xFFFFFFFFu) flat = true;
    if (flat) {
        st32(e + fr::kFlat, 1);
        const uint32_t table = ld32(rec + polygon::kValue), ci = r16(fc + face::kColour);
        if (table != 0 && ci <= 255) {
            const uint32_t px = r16(table + 2 * ci);
            const uint32_t red = ((px & ld32(kPixelMasks)) >> (M[kPixelShifts + 12] & 31))
                                 << ((M[kPixelShifts] + 16) & 31);
            const uint32_t green = ((px & ld32(kPixelMasks + 4)) >> (M[kPixelShifts + 16] & 31))
                                   << ((M[kPixelShifts + 4] + 8) & 31);
            const uint32_t blue = (px & ld32(kPixelMasks + 8)) << (M[kPixelShifts + 8] & 31);
            st32(kPolygonColour, red | green | blue);
        } else {
            st32(kPolygonColour, ld32(fc + face::kColour32));
        }
    } else {
        st32(kPolygonColour, ld32(fc + face::kColour32));
    }
    st32(kHalfLight, rm == 21 || rm == 39 || rm == 32 ? 1 : 0);
    M[fc + 63] = 0xFF;
    if (rm == 12 || rm == 44 || rm == 62) M[kPolygonAlpha] = 0x80;
    if (rm == 68 && ld32(kRecords404 + kRecord404Bytes * ld32(kRecordIndex)) != 0) M[kPolygonAlpha] = 0x80;

    st32(e + fr::kCount, 0);
    uint32_t n;
    if ((M[fc + face::kFlags] & 0x10) != 0) {
        st32(e + fr::kQuad, 0);
        n = 2;
    } else if (r16(fc + face::kQuadMark) == 0xFFFF) {
        st32(e + fr::kQuad, 0);
        n = 3;
    } else {
        st32(e + fr::kQuad, 2);
        n = 4;
    }
    st32(e + fr::kCount, n);
    R.esi = fc;
    R.edi = n;
    if (flat) {
        if (!(on(hooks().flat) && native_flat_vertices() != 0)) flat_loop();
    } else {
        if (!(on(hooks().tex) && native_tex_vertices() != 0)) tex_loop();
    }
    native_vertices_check();

    add32(kVerticesWritten, ld32(e + fr::kCount));
    st32(e + fr::kFlat, (ld32(ld32(e + fr::kOut18) + projected::kLight) >> 30) & 1);
    st32(e + fr::kOut1C, ld32(record + kRecordSpecial) != 0 ? ld32(rec + polygon::kValue) : 0);
    if (ld32(kFilterSwitch) != 0) {
        const uint32_t b = (ld32(kMaterialFlags + 4 * rm) >> 3) & 1;
        if ((ld32(kFilterCache) ^ b) != 1) {
            st32(kFilterCache, b ^ 1);
            states_header(eb, 2);
            state(eb, 17, 2 - b);
            state(eb, 18, 2 - b);
            st32(kCurrentMaterial, static_cast<uint32_t>(-100));
        }
    }
    if (ld32(kState26Wanted) != 0xFFFFFFFFu) {
        const uint32_t v = ld32(e + fr::kFlat) == 0 ? ld32(kState26Wanted) : 0;
        if (ld32(kState26Cache) != v) {
            st32(kState26Cache, v);
            states_header(eb, 1);
            state(eb, 26, v);
            st32(kCurrentMaterial, static_cast<uint32_t>(-100));
        }
    }

    uint32_t h;
    bool other = false;
    if (rm == 0 || rm == 5) {
        h = 0;
        other = true;
    } else if (rm == 12) {
        h = 8;
        call_eb(kBlendStatesVa, kBlendOnReturn, {1, 0});
    } else if (rm == 44 || rm == 62) {
        h = 9;
        call_eb(kBlendStatesVa, kAdditiveReturn, {1, 1});
    } else {
        h = 1;
        other = true;
    }
    if (other) {
        if (rm == 68 || rm == 69) {
            call_eb(kSpecialBlendVa, kSpecialReturn, {1});
        } else if ((ld32(kOpaqueA) != 0 || ld32(kOpaqueB) != 0) && rm != 0 && rm != 5 &&
                   (r16(record + kRecordFlags) & 0x02) != 0 && (r16(record + kRecordFlags) & 0x10) != 0) {
            call_eb(kBlendOpsVa, kOpaqueReturn, {1});
        } else {
            call_eb(kBlendStatesVa, kBlendOffReturn, {0, 0});
        }
    }
    R.esp = e;

    if (ld32(e + fr::kOut1C) != 0 && t != 0xFFFFFFFFu) {
        h |= 0x10;
        if (ld32(record + kRecordLastValue) != t) {
            st32(record + kRecordLastValue, t);
            st32(kCurrentMaterial, static_cast<uint32_t>(-100));
        }
    } else {
        st32(rec + polygon::kValueNumber, 0);
    }
    if (h != ld32(e + fr::kFlags)) {
        st32(kCurrentMaterial, static_cast<uint32_t>(-100));
        st32(e + fr::kFlags, h);
    }
    add32(kPrimitives, 1);
    if (planted(kFlushLoopVa, kPlantPrimitives)) add32(kPrimitives, 1);
    if (planted(kFlushLoopVa, kPlantFlushOutside)) add32(kPlantOutsideWord, 1);

    const uint32_t v = r16(e + fr::kVertexIndex), value = ld32(rec + polygon::kValueNumber);
    if (n == 2) {
        if (ld32(e + fr::kTriangles) == 1) {
            st32(e + fr::kTriangles, 0);
            st32(kCurrentMaterial, static_cast<uint32_t>(-100));
        }
        if (emit(kEmitLineVa, kLineReturn, v, 0, mi, h, value) == 0) return 3;
        w16(e + fr::kVertexIndex, static_cast<uint16_t>(v + 2));
        return 1;
    }
    if (ld32(e + fr::kTriangles) == 0) {
        st32(e + fr::kTriangles, 1);
        st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    }
    const uint32_t kind = ld32(kSplitEdges) != 0 ? ld32(e + fr::kQuad) : 0;
    if (emit(kEmitTriangleVa, kTriangleReturn, v, kind, mi, h, value) == 0) return 3;
    w16(e + fr::kVertexIndex, static_cast<uint16_t>(v + 3));
    if (n == 4) {
        add32(kPrimitives, 1);
        if (emit(kEmitTriangleVa, kQuadReturn, v, 1, mi, h, value) == 0) return 3;
        w16(e + fr::kVertexIndex, static_cast<uint16_t>(r16(e + fr::kVertexIndex) + 1));
    }
    if (planted(kFlushLoopVa, kPlantLastWord)) st32(ld32(eb + kEbInstructionWrite) - 4, ld32(ld32(eb + kEbInstructionWrite) - 4) ^ 1);
    return 1;
}

// ---- 0x413800 the flush routine, stdcall (flush frame E) ----

// The loop from the head of bucket E+0x28 to E+0x40 by E+0x50, with esp = E; eax: 2 no
// room (ebx the polygon), 3 ran out while writing it, 4 stopped, 5 all buckets done.
void flush() {
    hooks();
    const uint32_t s = R.esp, e = ld32(s + 4);
    R.esp = e;
    R.ebx = ld32(kBucketHeads + 4 * ld32(e + fr::kBucket));
    uint32_t why = 0;
    while (why == 0) {
        if (R.ebx != 0) {
            const uint32_t rec = R.ebx;
            uint32_t code = on(hooks().polygon) ? native_flush_polygon() : 0;
            if (code == 0) {
                code = polygon_body();
                R.ebx = rec;
                native_flush_check();
                if (code == 1) {
                    R.ebx = ld32(rec + polygon::kNext);
                    code = 4;
                }
            }
            if (code != 4) {
                why = code;
                continue;
            }
        }
        // The step to the next polygon, ebx the next record (0 at the end of a bucket).
        if (ld32(e + fr::kStop) != 0) {
            why = 4;
        } else if (R.ebx == 0) {
            if (ld32(e + fr::kBucketStop) != 0 && ld32(e + fr::kBucketStopOn) == 1) {
                why = 4;
                continue;
            }
            if (on(hooks().skip)) native_bucket_skip();
            const uint32_t g = ld32(e + fr::kBucket);
            st32(kBucketHeads + 4 * g, 0);
            st32(e + fr::kBucket, g + ld32(e + fr::kStep));
            if (ld32(e + fr::kBucket) == ld32(e + fr::kEnd)) {
                why = 5;
            } else {
                R.ebx = ld32(kBucketHeads + 4 * ld32(e + fr::kBucket));
            }
        }
    }
    R.eax = why;
    R.esp = s + 8;
}

// ---- 0x41e000, the special blend of materials 68 and 69: thiscall EB (1), logged ----

void special_blend() { logged_callee(4); }

// The loops on their own, entered by a call: the flush frame lies above the return address.
void flat_loop_called() {
    R.esp += 4;
    flat_loop();
    R.esp -= 4;
    ret();
}
void tex_loop_called() {
    R.esp += 4;
    tex_loop();
    R.esp -= 4;
    ret();
}

}  // namespace

const RecompFunction natives_flush_functions[] = {
    {kSpecialBlendVa, 0, &special_blend},
    {kFlushVa, 0, &flush},
    {kFlatLoopVa, 0, &flat_loop_called},
    {kTexLoopVa, 0, &tex_loop_called},
};
const uint32_t natives_flush_function_count = sizeof natives_flush_functions / sizeof natives_flush_functions[0];

}  // namespace tg
