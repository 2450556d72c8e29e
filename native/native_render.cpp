// The end of the game's 3D frame in native code: the depth buckets flushed into the
// Direct3D execute buffer (render-state blocks, the vertex records of both vertex
// loops, TRIANGLE and LINE instructions), the game's emitters, the bucket step and the
// cockpit range that is drawn with no depth test.
//
// Guest arithmetic is done in uint32_t and guest memory touched in the game's order, so
// a record that runs past the end of the buffer lands where the game's would.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>

#include "dx/d3d_gpu.h"
#include "host/host_video.h"
#include "native/check.h"
#include "native/geom_layout.h"
#include "native/guest_call.h"
#include "native/guest_memory.h"
#include "native/loop_check.h"
#include "native/native_render.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"
#include "runtime/profiler.h"

namespace native {
namespace {

using namespace geom;

// ---- the game's execute-buffer data ----

constexpr uint32_t kBufferRecord = 0x624AFC;  // holds EB
// Offsets inside EB of two guest addresses, the places where the next vertex record and the next
// instruction go. Both move forward as records are written.
constexpr uint32_t kVertexWrite = 4, kInstructionWrite = 8;  // in EB
constexpr uint32_t kInstructionEnd = 0x53BCEC;
// flush_polygon compares these two as signed numbers, counted in vertices and not in bytes.
constexpr uint32_t kVerticesWritten = 0x53BDF8, kVertexLimit = 0x53BCF4;
constexpr uint32_t kPrimitiveHeader = 0x53BCF0;
constexpr uint32_t kCurrentMaterial = 0x4E4F3C;
// Stored in kCurrentMaterial, this value makes the next emit open a new instruction, whatever the
// polygon's material is.
constexpr int32_t kNoMaterial = -100;
// The filter and state 26 caches are neighbouring words, so the check regions cover both with 8
// bytes from kFilterCache.
constexpr uint32_t kBlendCache = 0x4E4F2C, kFilterCache = 0x4E4F34, kState26Cache = 0x4E4F38;
constexpr uint32_t kState26Wanted = 0x4E4F14, kBlendValue = 0x4E4F10, kMapBlend = 0x53BC10;
// kAdditiveSource is the same guest word as kDepthRaw below: it picks a blend factor in
// blend_states and the depth format in write_position.
constexpr uint32_t kFilterSwitch = 0x53BE0C, kSplitEdges = 0x4E8930, kAdditiveSource = 0x4DC1CC;
constexpr uint32_t kRecordIndex = 0x53BE30, kRecords404 = 0x53C76C, kRecordBytes = 404;
// kPolygonAlpha is the top byte of the little-endian word at kPolygonColour, so a store to one
// changes the other.
constexpr uint32_t kPolygonColour = 0x709370, kPolygonAlpha = 0x709373, kHalfLight = 0x53BB38;
constexpr uint32_t kShiftR2 = 0x4EE9B8, kShiftG2 = 0x4EE9BC, kShiftB2 = 0x4EE9C0, kShiftR1 = 0x4EE9C4,
                   kShiftG1 = 0x4EE9C8, kMaskR = 0x4EE9D0, kMaskG = 0x4EE9D4, kMaskB = 0x4EE9D8;
constexpr uint32_t kTextureHandles = 0x53C538;
constexpr uint32_t kOffered = 0x624370, kOfferedToo = 0x51BFD0, kPrimitives = 0x625730;
// Material record fields.
constexpr uint32_t kRecordSpecial = 0, kRecordFlags = 588, kRecordTextures = 592, kRecordLastValue = 800;
// The vertex loops' inputs.
constexpr uint32_t kLightTable = 0x5D43B0, kDepthOut = 0x53BCE4, kDepthRaw = 0x4DC1CC, kDepthFactor = 0x4D1FD0;
// At 1 the textured loop colours each vertex; at other values it colours just the first one of the
// polygon.
constexpr uint32_t kColourEvery = 0x4DC1D8;

// Render states and instruction opcodes of the execute buffer.
constexpr uint32_t kStateTextureHandle = 1, kStateAlphaTest = 15, kStateMag = 17, kStateMin = 18;
constexpr uint32_t kStateSrcBlend = 19, kStateDestBlend = 20, kStateMapBlend = 21, kStateZFunc = 23;
constexpr uint32_t kState26 = 26, kStateBlendEnable = 27, kStateStippledAlpha = 33;
constexpr uint8_t kOpLine = 2, kOpTriangle = 3, kOpStateRender = 8;
constexpr uint32_t kZAlways = 8, kZLessEqual = 4;

// The flush frame, at offsets from the game's esp there.
constexpr uint32_t kFrameVertexIndex = 0x12, kFrameFlat = 0x14, kFrameOut18 = 0x18, kFrameOut1C = 0x1C,
                   kFrameCount = 0x20, kFrameFlags = 0x24, kFrameBucket = 0x28, kFrameStop = 0x30,
                   kFrameTriangles = 0x34, kFrameQuad = 0x38, kFrameEnd = 0x40, kFrameBucketStop = 0x44,
                   kFrameBucketStopOn = 0x48, kFrameEmitted = 0x4C, kFrameStep = 0x50;

// Return addresses handed to guest_call for the two state routines that flush_polygon leaves to
// the game.
constexpr uint32_t kBlendReturn = 0x4AFB49, kOpaqueReturn = 0x4AFB34;

uint32_t eb() { return load32(kBufferRecord); }
uint32_t material(uint32_t k) { return material_record(k); }
// The texture numbers are 32-bit words from +592 of the material record, so t = 2 reads +600. The
// result is signed because -1 stands for no texture.
int32_t texture_number(uint32_t mi, uint32_t t) { return load_i32(material(mi) + kRecordTextures + 4 * t); }
// Reads one field of the current 404-byte record; index 2 and field 4 read at kRecords404 + 812.
uint32_t record404(uint32_t field) { return load32(kRecords404 + field + kRecordBytes * load32(kRecordIndex)); }
void add32(uint32_t address, uint32_t v) { store32(address, load32(address) + v); }

// ---- the render natives' own mode ----

int g_forced_mode = -1;

// The process's mode is read and logged once, on the first call. A mode set by force_render_mode
// wins over it for as long as it is not negative.
int render_mode() {
    static const int m = [] {
        const int v = mode();
        rt::log("native render: %s\n", v == kModeOff ? "off" : v == kModeCheck ? "check against translated code" : "on");
        return v;
    }();
    return g_forced_mode >= 0 ? g_forced_mode : m;
}

// The first call fixes the answer, so a mode forced later does not change it. Check mode counts as
// on.
bool bucket_skip_on() {
    static const bool on = render_mode() != kModeOff && !listed_off("native_bucket_skip");
    return on;
}

// Both regions are registered on the first call; flush_polygon switches between them by storing
// the result in prof_region.
uint8_t flush_region(int which) {
    static const uint8_t regions[2] = {prof_register("flush: vertex loops"),
                                       prof_register("flush: states + primitives")};
    return regions[which];
}

// ---- execute-buffer writes ----

struct State {
    uint32_t state, value;
};

// A STATERENDER block at EB+8; every block but the emitters' texture handle forgets the
// current primitive's material.
void write_states(uint32_t b, std::span<const State> states, bool forget_material = true) {
    // Block layout: opcode, entry size of 8 bytes, 16-bit entry count, then state and value pairs.
    // Two states take 4 + 2 * 8 = 20 bytes. There is no room test here, so the caller has to make
    // sure of it.
    uint32_t p = load32(b + kInstructionWrite);
    store8(p, kOpStateRender);
    store8(p + 1, 8);
    store16(p + 2, static_cast<uint16_t>(states.size()));
    p += 4;
    for (const State& s : states) {
        store32(p, s.state);
        store32(p + 4, s.value);
        p += 8;
    }
    store32(b + kInstructionWrite, p);
    // The block now lies behind the open primitive instruction. A record appended after it would
    // no longer follow its own header, so the next emit has to open a new instruction.
    if (forget_material) store32(kCurrentMaterial, static_cast<uint32_t>(kNoMaterial));
}
void write_states(uint32_t b, std::initializer_list<State> states, bool forget_material = true) {
    write_states(b, std::span<const State>(states.begin(), states.size()), forget_material);
}

// The emitters: a primitive record appended to the current instruction of its material,
// or a texture handle block and a new instruction. 0 when the buffer is full.
uint32_t emit(uint32_t b, bool line, uint32_t v, uint32_t kind, uint32_t mi, uint32_t h, uint32_t t) {
    const uint32_t p = load32(b + kInstructionWrite);
    // Refused before anything is written, so a return of 0 leaves the buffer, the header and the
    // current material as they were.
    if (!(p + 4 < load32(kInstructionEnd))) return 0;
    const int32_t current = load_i32(kCurrentMaterial);
    // Consecutive primitives of one material share an instruction. The second test keeps a
    // material number of -100 from matching the marker for no material.
    if (!(current == static_cast<int32_t>(mi) && current != kNoMaterial)) {
        // The handle stays 0, which means no texture, when bit 0 of h is clear, when the material
        // number is out of range or when the texture number is -1.
        uint32_t handle = 0;
        if ((h & 1) != 0 && static_cast<int32_t>(mi) < 45) {
            const int32_t x = texture_number(mi, t);
            if (x != -1) handle = load32(kTextureHandles + 4 * static_cast<uint32_t>(x));
        }
        write_states(b, {{kStateTextureHandle, handle}}, false);
        store32(kCurrentMaterial, mi);
        const uint32_t q = load32(b + kInstructionWrite);
        // The new header starts with a count of 0 and its address is kept in kPrimitiveHeader, so
        // each record can raise the count in place. A line record is two 16-bit indices, a
        // triangle record three and a 16-bit flag word.
        store8(q, line ? kOpLine : kOpTriangle);
        store8(q + 1, line ? 4 : 8);
        store16(q + 2, 0);
        store32(kPrimitiveHeader, q);
        store32(b + kInstructionWrite, q + 4);
    }
    const uint32_t header = load32(kPrimitiveHeader);
    // The count goes up in the header opened last, which may have been written by an earlier call.
    store16(header + 2, static_cast<uint16_t>(load16(header + 2) + 1));
    const uint32_t r = load32(b + kInstructionWrite);
    if (line) {
        store16(r, static_cast<uint16_t>(v));
        store16(r + 2, static_cast<uint16_t>(v + 1));
        store32(b + kInstructionWrite, r + 4);
        return 1;
    }
    // Kind 1 is a quad's second half, which shares the first vertex. For a quad at vertex 8 the
    // halves are 8, 9, 10 and 8, 10, 11.
    const bool second = kind == 1;
    store16(r, static_cast<uint16_t>(v));
    store16(r + 2, static_cast<uint16_t>(v + (second ? 2 : 1)));
    store16(r + 4, static_cast<uint16_t>(v + (second ? 3 : 2)));
    // 0x700 enables all three edges in Direct3D's triangle flags. Kind 2, a quad's first half,
    // leaves out 0x400, the third edge, which is the diagonal between the two halves.
    store16(r + 6, static_cast<uint16_t>(second ? 0x1F : kind == 2 ? 0x300 : 0x700));
    store32(b + kInstructionWrite, r + 8);
    return 1;
}

// Turns blending on or off for the primitives that follow. The cache remembers just on or off, not
// the factors, so turning it on writes a block each time, while turning it off twice writes one.
void blend_states(uint32_t b, uint32_t on, uint32_t additive) {
    const uint32_t a = record404(4);
    if (on == 0 && load32(kBlendCache) == 0) return;
    store32(kBlendCache, on != 0 ? 1 : 0);
    const uint32_t value = on != 0 ? load32(kBlendValue) : 0;
    // Six is the most that can be filled: two factors, the enable, the stippled alpha, the alpha
    // test and the map blend.
    State s[6];
    size_t n = 0;
    if (on != 0) {
        const bool add = additive != 0;
        // In Direct3D's numbering, a nonzero additive gives source alpha (5) or inverse source
        // alpha (6) with inverse source alpha (6) as destination; zero gives one (2) with source
        // colour (3).
        s[n++] = {kStateSrcBlend, add ? (load32(kAdditiveSource) != 0 ? 5u : 6u) : 2u};
        s[n++] = {kStateDestBlend, add ? 6u : 3u};
    }
    s[n++] = {kStateBlendEnable, value};
    // Stippled alpha follows the enable value just for a current record whose word at +4 is 0.
    if (a == 0) s[n++] = {kStateStippledAlpha, value};
    s[n++] = {kStateAlphaTest, 0};
    s[n++] = {kStateMapBlend, load32(kMapBlend)};
    write_states(b, std::span<const State>(s, n));
}

void filter_states(uint32_t b, uint32_t value) { write_states(b, {{kStateMag, value}, {kStateMin, value}}); }

// Brings the magnify and minify filters to the wanted setting and writes a block when the cache
// shows a change. With the switch off, the filter goes back to nearest once and stays there.
void wrap_states(uint32_t b, uint32_t wanted) {
    if (load32(kFilterSwitch) != 0) {
        if (wanted == load32(kFilterCache)) return;
        store32(kFilterCache, wanted != 0 ? 1 : 0);
        // The cache holds 0 or 1 and Direct3D numbers nearest as 1 and linear as 2, hence the
        // added 1.
        filter_states(b, load32(kFilterCache) + 1);
    } else if (load32(kFilterCache) != 0) {
        store32(kFilterCache, 0);
        filter_states(b, 1);
    }
}

// A nonzero force writes the state even when the cache already holds the value.
void state_1a(uint32_t b, uint32_t value, uint32_t force) {
    if (force == 0 && load32(kState26Cache) == value) return;
    store32(kState26Cache, value);
    write_states(b, {{kState26, value}});
}

// ---- the vertex loops ----

struct LoopOut {
    uint32_t words[10];  // eax, ecx, edx, esi, edi, ebp, E+0x14, E+0x18, E+0x1C, E+0x20
};

// The word is taken as signed, so 0xFFFFFFF0 becomes -16.0 and a vertex left of or above the
// screen keeps its place.
float to_f32(uint32_t i32_bits) { return static_cast<float>(static_cast<int32_t>(i32_bits)); }

// Screen x, y and z of one record; answers z's bits.
uint32_t write_position(uint32_t a, uint32_t g) {
    store32(a, std::bit_cast<uint32_t>(to_f32(load32(g + vertex::kScreenX))));
    store32(a + 4, std::bit_cast<uint32_t>(to_f32(load32(g + vertex::kScreenY))));
    // With depth output off each vertex gets z = 1.0.
    uint32_t z = std::bit_cast<uint32_t>(1.0f);
    if (load32(kDepthOut) != 0) {
        const uint32_t raw = load32(g + vertex::kZ);
        if (load32(kDepthRaw) != 0) {
            z = raw;
        } else {
            double factor;
            // The factor is a double in guest memory, put together from its low and high words.
            const uint64_t bits = uint64_t{load32(kDepthFactor)} | uint64_t{load32(kDepthFactor + 4)} << 32;
            factor = std::bit_cast<double>(bits);
            // The product is formed in double and rounded to float once; multiplying in float
            // could change the last bit, which the check compares.
            z = std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(std::bit_cast<float>(raw)) * factor));
        }
    }
    store32(a + 8, z);
    return z;
}

void offer_direct(uint32_t address, uint32_t n) {
    dx::gpu::DirectSpan span{};
    (void)dx::gpu::direct_span(address, n, &span);  // declines: the records go to guest memory
}

// Writes n records of 32 bytes with position and two colours. The words at +12, +24 and +28 are
// not touched, as there is no texture to map. It stores no registers or frame slots itself: the
// caller puts the returned words in place.
LoopOut flat_vertices(uint32_t fc, uint32_t n, uint32_t rec, bool direct) {
    const uint32_t b = eb();
    const uint32_t start = load32(b + kVertexWrite);
    if (direct) offer_direct(start, n);
    const uint32_t block = load32(rec + polygon::kVertices);
    const uint32_t colour = load32(kPolygonColour);
    const bool raw_depth = load32(kDepthOut) != 0 && load32(kDepthRaw) != 0;
    uint32_t g = 0, row = 0, c = 0, z = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = start + 32 * i;
        g = block_vertex(block, load16(fc + face::kIndices + 2 * i));
        z = write_position(a, g);
        // Bits 13 to 17 of the light word choose one of 32 rows of 256 bytes. Light 0x6000 gives
        // 0x300, the row at +768, and each colour byte is then looked up in that row.
        row = (load32(g + vertex::kLight) >> 5) & 0x1F00;
        c = uint32_t{load8(kLightTable + row + ((colour >> 16) & 0xFF))} << 16 |
            uint32_t{load8(kLightTable + row + ((colour >> 8) & 0xFF))} << 8 | load8(kLightTable + row + (colour & 0xFF));
        // c has no bits above 23, so the wrapping subtraction sets the top byte to 0xFF: 0x102030
        // becomes 0xFF102030.
        store32(a + 20, c - 0x1000000u);
        store32(a + 16, (colour & 0xFF000000u) + c);
    }
    const uint32_t end = start + 32 * n;
    store32(b + kVertexWrite, end);
    // The values the loop leaves behind, in LoopOut's order. The last vertex address, g, ends up
    // in kFrameOut18, where flush_polygon reads its light word.
    return {{b, raw_depth ? z : c, end, fc + face::kIndices + 2 * n, 0, kLightTable + row, c, g, kLightTable + row, n}};
}

// Writes position, inverse z and texture coordinates for each vertex, and colours as kColourEvery
// says. ebp and the frame are taken in just to fill the results that this loop leaves unchanged.
LoopOut tex_vertices(uint32_t fc, uint32_t n, uint32_t rec, uint32_t ebp, uint32_t e, bool direct) {
    const uint32_t b = eb();
    const uint32_t start = load32(b + kVertexWrite);
    if (direct) offer_direct(start, n);
    const uint32_t block = load32(rec + polygon::kVertices);
    const bool every = load_i32(kColourEvery) == 1;
    const bool full_bright = load32(kOpaqueA) != 0 || load32(kOpaqueB) != 0;
    const bool half = load32(kHalfLight) != 0;
    const uint32_t alpha = uint32_t{load8(kPolygonAlpha)} << 24;
    uint32_t g = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = start + 32 * i;
        g = block_vertex(block, load16(fc + face::kIndices + 2 * i));
        write_position(a, g);
        store32(a + 12, load32(g + vertex::kInverseZ));
        store32(a + 24, load32(fc + face::kTexture + 8 * i));
        store32(a + 28, load32(fc + face::kTexture + 8 * i + 4));
        if (i != 0 && !every) continue;
        const uint32_t w = load32(g + vertex::kLight);
        // Bit 31 marks a light word that carries its own 24-bit colour; the word at +20 is then
        // full white.
        if ((w & 0x80000000u) != 0) {
            store32(a + 20, 0xFFFFFFFFu);
            store32(a + 16, w & 0xFFFFFFu);
        } else if (w > 0x3FFFFFFFu) {
            // Here bit 30 is set and bit 31 clear. Just the colour word is stored, so the word at
            // +20 keeps what the buffer held.
            store32(a + 16, full_bright ? 0xFFFFFFFFu : 0x00FFFFFFu);
        } else {
            // Bits 10 to 17 are the brightness, and the multiplication copies it into three
            // channels: 0x40 gives 0x404040, or 0x202020 when halved. The word at +20 gets 0xFF on
            // top, the one at +16 the polygon's alpha.
            uint32_t l = (w >> 10) & 0xFF;
            if (half) l >>= 1;
            store32(a + 20, l * 0x10101u - 0x1000000u);
            store32(a + 16, l * 0x10101u + alpha);
        }
    }
    store32(b + kVertexWrite, start + 32 * n);
    const uint32_t uv_end = fc + face::kTexture + 8 * n;
    // edx is given as 0 and vertices_check does not compare it for this loop. The slot at 0x1C is
    // passed through, because the callers store all four frame words back.
    return {{n, uv_end, 0, fc + face::kIndices + 2 * n, n, ebp, uv_end, g, load32(e + kFrameOut1C), n}};
}

// ---- the polygon body ----

enum Code : uint32_t { kEmitted = 1, kNoRoom = 2, kRanOut = 3, kGameStep = 4, kAllDone = 5 };

bool flat_material(uint32_t rm) { return rm == 0 || rm == 5 || rm == 12; }

// Turns a 16-bit pixel into red, green and blue bytes using the game's masks and shifts. With a
// red mask of 0xF800, a right shift of 11 and a kShiftR2 of 3, pixel 0xF800 becomes 31 << 19 =
// 0xF80000. Counts are cut to 0..31 as x86 does, since larger ones are undefined in C++.
uint32_t pixel_colour(uint32_t px) {
    const uint32_t r = ((px & load32(kMaskR)) >> (load8(kShiftR1) & 31)) << ((load8(kShiftR2) + 16u) & 31);
    const uint32_t g = ((px & load32(kMaskG)) >> (load8(kShiftG1) & 31)) << ((load8(kShiftG2) + 8u) & 31);
    const uint32_t bl = (px & load32(kMaskB)) << (load8(kShiftB2) & 31);
    return r | g | bl;
}

// Draws the polygon record in ebx with the flush frame at esp: room test, colour, vertices,
// states, then one or two primitives. kNoRoom means nothing was written to the buffer; kRanOut
// means the vertices and states are already in it. The scope object puts the profiler region back
// on each return.
uint32_t flush_polygon(bool direct) {
    const prof::RegionScope saved(prof_region);
    const uint32_t rec = R.ebx, e = R.esp, fc = load32(rec + polygon::kFace);
    // Counted before the room test, so refused polygons are included.
    add32(kOffered, 1);
    add32(kOfferedToo, 1);
    const uint32_t b = eb();
    // Room is asked for the largest case, four vertices, and the comparison is strict: with 96
    // written and a limit of 100 the polygon is refused.
    if (!(load_i32(kVerticesWritten) + 4 < load_i32(kVertexLimit) &&
          load32(b + kInstructionWrite) + 112 < load32(kInstructionEnd))) {
        R.eax = 1;
        return kNoRoom;
    }
    add32(e + kFrameEmitted, 1);
    store32(e + kFrameFlat, 0);
    const uint32_t rm = load16(fc + face::kRenderMaterial);
    const uint32_t mi = load16(fc + face::kMaterialRecord);
    const uint32_t t = load32(rec + polygon::kValueNumber);
    const uint32_t mr = material(mi);
    // A value number of all ones means none is chosen, and texture slot 0 is looked at instead. A
    // material without a texture there is drawn flat.
    const bool flat = flat_material(rm) || mi > 45 || texture_number(mi, t == 0xFFFFFFFFu ? 0 : t) == -1;

    uint32_t colour = load32(fc + face::kColour32);
    if (flat) {
        store32(e + kFrameFlat, 1);
        const uint32_t table = load32(rec + polygon::kValue);
        const uint32_t ci = load16(fc + face::kColour);
        // Without a table, or with a colour number above 255, the face's own 32-bit colour stands.
        if (table != 0 && ci <= 255) colour = pixel_colour(load16(table + 2 * ci));
    }
    store32(kPolygonColour, colour);
    store32(kHalfLight, rm == 21 || rm == 39 || rm == 32 ? 1 : 0);
    store8(fc + 63, 0xFF);
    // This has to follow the store to kPolygonColour, whose top byte it replaces: 0x00102030
    // becomes 0x80102030.
    if (rm == 12 || rm == 44 || rm == 62 || (rm == 68 && record404(0) != 0)) store8(kPolygonAlpha, 0x80);

    store32(e + kFrameCount, 0);
    // Flag 0x10 makes a line of 2 vertices, the triangle mark 3, anything else a quad of 4. The 2
    // stored in kFrameQuad serves later as the primitive kind of the quad's first half.
    uint32_t n = 4;
    if ((load8(fc + face::kFlags) & 0x10) != 0) {
        store32(e + kFrameQuad, 0);
        n = 2;
    } else if (load16(fc + face::kQuadMark) == face::kTriangle) {
        store32(e + kFrameQuad, 0);
        n = 3;
    } else {
        store32(e + kFrameQuad, 2);
    }

    prof_region = flush_region(0);
    store32(e + kFrameCount, n);
    const LoopOut out = flat ? flat_vertices(fc, n, rec, direct) : tex_vertices(fc, n, rec, R.ebp, e, direct);
    // The loop's last four words fill the frame from 0x14 to 0x20. That replaces the flat mark,
    // whose slot is reused below, and writes the vertex count again.
    for (uint32_t i = 0; i < 4; ++i) store32(e + kFrameFlat + 4 * i, out.words[6 + i]);
    prof_region = flush_region(1);

    add32(kVerticesWritten, load32(e + kFrameCount));
    // From here the slot holds bit 30 of the last vertex's light word; when set, it turns state 26
    // to 0 below.
    store32(e + kFrameFlat, (load32(load32(e + kFrameOut18) + vertex::kLight) >> 30) & 1);
    store32(e + kFrameOut1C, load32(mr + kRecordSpecial) != 0 ? load32(rec + polygon::kValue) : 0);

    if (load32(kFilterSwitch) != 0) {
        const uint32_t bit = (load32(kMaterialFlags + 4 * rm) >> 3) & 1;
        // The cache should be the opposite of the material's bit. With bit 0 and cache 0 the XOR
        // is 0, so the cache becomes 1 and filter 2 is written; the next polygon with bit 0 gives
        // 1 and writes nothing.
        if ((load32(kFilterCache) ^ bit) != 1) {
            store32(kFilterCache, bit ^ 1);
            filter_states(b, 2 - bit);
        }
    }
    const int32_t wanted = load_i32(kState26Wanted);
    // A wanted value of -1 leaves state 26 and its cache alone.
    if (wanted != -1) {
        const uint32_t v = load32(e + kFrameFlat) == 0 ? static_cast<uint32_t>(wanted) : 0;
        if (load32(kState26Cache) != v) {
            store32(kState26Cache, v);
            write_states(b, {{kState26, v}});
        }
    }

    // h describes how the primitive is drawn: bit 0 lets emit look up a texture handle, bit 3 goes
    // with the blended materials 12, 44 and 62, and bit 4 is added below for a chosen value.
    uint32_t h = 1;
    bool else_branch = true;
    if (rm == 0 || rm == 5) {
        h = 0;
    } else if (rm == 12) {
        h = 8;
        else_branch = false;
        blend_states(b, 1, 0);
    } else if (rm == 44 || rm == 62) {
        h = 9;
        else_branch = false;
        blend_states(b, 1, 1);
    }
    if (else_branch) {
        // Both bits of 0x12 have to be set in the record's flags; one of them is not enough.
        const bool opaque = (load32(kOpaqueA) != 0 || load32(kOpaqueB) != 0) && rm != 0 && rm != 5 &&
                            (load16(mr + kRecordFlags) & 0x12) == 0x12;
        if (rm == 68 || rm == 69 || opaque) {
            // The game's routine takes EB in ecx and one stack argument, 1. esp is put back to the
            // frame afterwards.
            R.ecx = b;
            guest_call(rm == 68 || rm == 69 ? f_0041e000 : f_0041e1b0, e - 8,
                       rm == 68 || rm == 69 ? kBlendReturn : kOpaqueReturn, {1});
            R.esp = e;
        } else {
            blend_states(b, 0, 0);
        }
    }

    if (load32(e + kFrameOut1C) != 0 && t != 0xFFFFFFFFu) {
        h |= 0x10;
        // The value number selects the texture, so a new value needs a new handle even when the
        // material number is the same.
        if (load32(mr + kRecordLastValue) != t) {
            store32(mr + kRecordLastValue, t);
            store32(kCurrentMaterial, static_cast<uint32_t>(kNoMaterial));
        }
    } else {
        // emit uses this number as a texture index, so the all-ones mark must not reach it. That
        // is why it is loaded again below and t is not used.
        store32(rec + polygon::kValueNumber, 0);
    }
    // kFrameFlags keeps the previous polygon's h. A change forces a new instruction, since the
    // texture handle depends on bit 0.
    if (h != load32(e + kFrameFlags)) {
        store32(kCurrentMaterial, static_cast<uint32_t>(kNoMaterial));
        store32(e + kFrameFlags, h);
    }
    add32(kPrimitives, 1);

    const uint32_t index = load16(e + kFrameVertexIndex);
    const uint32_t value = load32(rec + polygon::kValueNumber);
    if (n == 2) {
        // Lines and triangles need different opcodes. kFrameTriangles remembers which came last,
        // and a change of kind closes the open instruction.
        if (load32(e + kFrameTriangles) == 1) {
            store32(e + kFrameTriangles, 0);
            store32(kCurrentMaterial, static_cast<uint32_t>(kNoMaterial));
        }
        if (emit(b, true, index, 0, mi, h, value) == 0) return kRanOut;
        store16(e + kFrameVertexIndex, static_cast<uint16_t>(index + 2));
        return kEmitted;
    }
    if (load32(e + kFrameTriangles) == 0) {
        store32(e + kFrameTriangles, 1);
        store32(kCurrentMaterial, static_cast<uint32_t>(kNoMaterial));
    }
    const uint32_t kind = load32(kSplitEdges) != 0 ? load32(e + kFrameQuad) : 0;
    if (emit(b, false, index, kind, mi, h, value) == 0) return kRanOut;
    // The index moves on after each successful emit. A quad starting at 8 leaves 11 here and 12
    // after its second half, one step per vertex.
    store16(e + kFrameVertexIndex, static_cast<uint16_t>(index + 3));
    if (n == 4) {
        add32(kPrimitives, 1);
        if (emit(b, false, index, 1, mi, h, value) == 0) return kRanOut;
        store16(e + kFrameVertexIndex, static_cast<uint16_t>(load16(e + kFrameVertexIndex) + 1));
    }
    return kEmitted;
}

// ---- the cockpit range ----

uint32_t g_cockpit_lo = 0, g_cockpit_hi = 0;

// True for a polygon whose index lies in the half-open cockpit range. An address that is not at a
// whole multiple of the record size from kPolygons is turned down, as is everything while the
// range is empty.
bool cockpit_polygon(uint32_t rec) {
    if (!(g_cockpit_lo < g_cockpit_hi) || rec < kPolygons || (rec - kPolygons) % polygon::kSize != 0) return false;
    const uint32_t i = (rec - kPolygons) / polygon::kSize;
    return i >= g_cockpit_lo && i < g_cockpit_hi;
}

// ---- the bucket step ----

bool bucket_stops(uint32_t e) {
    return load32(e + kFrameStop) != 0 || (load32(e + kFrameBucketStop) != 0 && load32(e + kFrameBucketStopOn) == 1);
}

// The index is unsigned, so one that steps below 0 wraps to a large number and is out of range
// too.
bool in_buckets(uint32_t g) { return g < kBucketCount; }

// The flush loop's end of a bucket list: the next non-empty bucket, or the end.
uint32_t next_bucket(uint32_t e) {
    // Returns 0 with ebx at the head of the next list, kAllDone at the end of the range, or
    // kGameStep. With g = 5, a step of -1, bucket 4 empty and bucket 3 filled, it stores 3 and
    // loads that bucket's head.
    uint32_t g = load32(e + kFrameBucket);
    const uint32_t end = load32(e + kFrameEnd), step = load32(e + kFrameStep);
    if (!in_buckets(g) || step == 0) return kGameStep;  // the game's loop goes its own way
    // The finished list is emptied before the search goes on.
    store32(bucket_head(g), 0);
    for (;;) {
        g += step;
        // The end is tested before the range, because it may itself lie outside the buckets, such
        // as -1 when stepping down to 0.
        if (g == end) {
            store32(e + kFrameBucket, g);
            R.ebx = 0;
            return kAllDone;
        }
        if (!in_buckets(g)) {
            // Stepping back one leaves the game's own step to reach the index outside the range.
            store32(e + kFrameBucket, g - step);
            return kGameStep;
        }
        if (load32(bucket_head(g)) != 0) {
            store32(e + kFrameBucket, g);
            R.ebx = load32(bucket_head(g));
            return 0;
        }
    }
}

// Draws list after list until the game has to take over, and returns the code that says why. When
// a polygon is not finished, ebx still points to it.
uint32_t flush_loop() {
    const uint32_t e = R.esp;
    for (;;) {
        const uint32_t rec = R.ebx;
        const uint32_t b = eb();
        bool zfunc = false;
        // 136 is the 112 bytes flush_polygon asks for plus two depth-function blocks of 4 + 8 = 12
        // bytes, one before the polygon and one after.
        if (cockpit_polygon(rec) && load32(b + kInstructionWrite) + 136 < load32(kInstructionEnd)) {
            write_states(b, {{kStateZFunc, kZAlways}});
            zfunc = true;
        }
        R.ebx = rec;
        const uint32_t code = flush_polygon(true);
        R.ebx = rec;
        if (code == kEmitted) {
            // The depth test is put back right after the polygon, so the next one in the list is
            // tested as usual. Both blocks also end the open instruction.
            if (zfunc) write_states(eb(), {{kStateZFunc, kZLessEqual}});
            R.esp = e;
        } else {
            return code;
        }
        R.ebx = load32(rec + polygon::kNext);
        if (R.ebx != 0) {
            // A stop request is looked at between polygons; ebx already holds the next one.
            if (load32(e + kFrameStop) != 0) return kGameStep;
            continue;
        }
        if (bucket_stops(e) || !bucket_skip_on()) return kGameStep;
        const uint32_t next = next_bucket(e);
        if (next != 0) return next;
    }
}

// ---- check mode ----

LoopCheck g_flush_check;

// The emitters' inline check: the worker against the translated body from one state;
// `compare_eax` keeps eax in the comparison, ecx and edx are the translated code's.
void check_emitter(const char* label, Work worker, RecompFn translated, bool compare_eax) {
    // The header address is read before the worker runs, because the worker may open a new
    // instruction, while the count of the old header can change as well.
    const uint32_t b = R.ecx, header = load32(kPrimitiveHeader);
    const Region regions[] = {{b, 16},
                              {load32(b + kInstructionWrite), 128},
                              {kCurrentMaterial, 4},
                              {kPrimitiveHeader, 4},
                              {kBlendCache, 4},
                              {kFilterCache, 8},
                              {header, 4}};
    static Snapshot before, native_state, translated_state;
    take(regions, &before);
    worker();
    take(regions, &native_state);
    // Both runs start from the same state. The translated code runs last, so its results are the
    // ones that stay.
    restore(before);
    translated();
    take(regions, &translated_state);
    native_state.regs.ecx = translated_state.regs.ecx;
    native_state.regs.edx = translated_state.regs.edx;
    if (!compare_eax) native_state.regs.eax = translated_state.regs.eax;
    compare(label, native_state, translated_state, 0);
}

// The vertex loops' deferred check.
struct VertexPending {
    // Holds the native loop's records and results from run_loop until vertices_check compares
    // them.
    bool set = false, textured = false;
    uint32_t start = 0, n = 0;
    LoopOut out{};
    std::string bytes;
};
VertexPending g_vertices;
struct VertexCounts {
    uint64_t checks = 0, mismatches = 0;
    uint64_t native_insns = 0, native_cycles = 0, translated_insns = 0, translated_cycles = 0;
    uint64_t native_calls = 0, translated_calls = 0;
    uint64_t start_insns = 0, start_cycles = 0;
} g_counts;

void vertex_difference(const char* what, uint32_t native_word, uint32_t translated_word) {
    if (native_word == translated_word) return;
    ++g_counts.mismatches;
    // All mismatches are counted, but just the first 20 are logged.
    if (g_counts.mismatches <= 20) {
        rt::log("native render: MISMATCH %s: native 0x%08x translated 0x%08x (check %llu)\n", what, native_word,
                translated_word, static_cast<unsigned long long>(g_counts.checks));
    }
}

// Returns 1 when the native loop has done the work and 0 when the loop is still to be run. In
// check mode it returns 0 too, after the native run has been recorded and undone.
uint32_t run_loop(bool textured) {
    const int m = render_mode();
    if (m == kModeOff) return 0;
    const uint32_t fc = R.esi, n = R.edi, rec = R.ebx, e = R.esp, b = eb();
    const uint32_t start = load32(b + kVertexWrite);
    // The byte count is formed in 64 bits, so a huge n cannot wrap to a small one and pass the
    // test.
    if (n == 0 || !below_top(start, 32ull * n) || !below_top(e, 0x24)) return 0;
    auto run = [&](bool direct) { return textured ? tex_vertices(fc, n, rec, R.ebp, e, direct) : flat_vertices(fc, n, rec, direct); };
    if (m == kModeNative) {
        const LoopOut out = run(true);
        uint32_t* regs[6] = {&R.eax, &R.ecx, &R.edx, &R.esi, &R.edi, &R.ebp};
        for (int i = 0; i < 6; ++i) *regs[i] = out.words[i];
        for (uint32_t i = 0; i < 4; ++i) store32(e + kFrameFlat + 4 * i, out.words[6 + i]);
        return 1;
    }
    std::string saved(32ull * n, '\0'), frame(16, '\0');
    for (uint32_t i = 0; i < 32 * n; ++i) saved[i] = static_cast<char>(load8(start + i));
    for (uint32_t i = 0; i < 16; ++i) frame[i] = static_cast<char>(load8(e + kFrameFlat + i));
    uint64_t insns0, cycles0, insns1, cycles1;
    rt::thread_counts(&insns0, &cycles0);
    const LoopOut out = run(false);
    rt::thread_counts(&insns1, &cycles1);
    g_counts.native_insns += insns1 - insns0;
    g_counts.native_cycles += cycles1 - cycles0;
    ++g_counts.native_calls;
    g_vertices.set = true;
    g_vertices.textured = textured;
    g_vertices.start = start;
    g_vertices.n = n;
    g_vertices.out = out;
    g_vertices.bytes.resize(32ull * n);
    for (uint32_t i = 0; i < 32 * n; ++i) g_vertices.bytes[i] = static_cast<char>(load8(start + i));
    // The records, the frame words and the vertex pointer go back to their old values, so the
    // second run writes to the same addresses from the same input.
    for (uint32_t i = 0; i < 32 * n; ++i) store8(start + i, static_cast<uint8_t>(saved[i]));
    for (uint32_t i = 0; i < 16; ++i) store8(e + kFrameFlat + i, static_cast<uint8_t>(frame[i]));
    store32(b + kVertexWrite, start);
    // Taken last, so the copying above is not charged to the translated loop.
    rt::thread_counts(&g_counts.start_insns, &g_counts.start_cycles);
    return 0;
}

uint32_t le_word(const std::string& bytes, size_t at) {
    uint32_t v;
    // The string's bytes have no promised alignment, so the word is copied out and not read
    // through a pointer.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void vertices_check() {
    if (!g_vertices.set) return;
    uint64_t insns, cycles;
    // Read first, to keep the comparison's own cost out of the translated loop's figures.
    rt::thread_counts(&insns, &cycles);
    g_counts.translated_insns += insns - g_counts.start_insns;
    g_counts.translated_cycles += cycles - g_counts.start_cycles;
    ++g_counts.translated_calls;
    g_vertices.set = false;
    ++g_counts.checks;
    const VertexPending& p = g_vertices;
    // A record is 8 words. The search ends at the first difference, so a damaged run counts as one
    // mismatch here, not dozens.
    for (uint32_t i = 0; i < 8 * p.n; ++i) {
        const uint32_t now = load32(p.start + 4 * i), kept = le_word(p.bytes, 4ull * i);
        if (now != kept) {
            vertex_difference(p.textured ? "textured vertex byte" : "flat vertex byte", kept, now);
            break;
        }
    }
    const uint32_t e = R.esp;
    vertex_difference("vertex pointer", p.start + 32 * p.n, load32(eb() + kVertexWrite));
    vertex_difference("eax", p.out.words[0], R.eax);
    vertex_difference("ecx", p.out.words[1], R.ecx);
    if (!p.textured) vertex_difference("edx", p.out.words[2], R.edx);
    vertex_difference("esi", p.out.words[3], R.esi);
    vertex_difference("edi", p.out.words[4], R.edi);
    vertex_difference("ebp", p.out.words[5], R.ebp);
    const char* slots[4] = {"[esp+0x14]", "[esp+0x18]", "[esp+0x1c]", "[esp+0x20]"};
    for (uint32_t i = 0; i < 4; ++i) vertex_difference(slots[i], p.out.words[6 + i], load32(e + kFrameFlat + 4 * i));
    if (g_counts.checks % 100000 == 0) {
        rt::log("native render: %llu checks, %llu mismatches\n", static_cast<unsigned long long>(g_counts.checks),
                static_cast<unsigned long long>(g_counts.mismatches));
        if (g_counts.native_calls != 0 && g_counts.translated_calls != 0) {
            // The totals are divided by their own call counts before subtracting, since a native
            // run may have no matching translated one.
            const double tn = static_cast<double>(g_counts.translated_calls), nn = static_cast<double>(g_counts.native_calls);
            rt::log("native render: %s (%llu calls): saved %.1f instructions, %.1f cycles per call (native - translated, "
                    "incl. measuring)\n",
                    "vertex loops", static_cast<unsigned long long>(g_counts.native_calls),
                    static_cast<double>(g_counts.translated_insns) / tn - static_cast<double>(g_counts.native_insns) / nn,
                    static_cast<double>(g_counts.translated_cycles) / tn - static_cast<double>(g_counts.native_cycles) / nn);
        }
    }
}

// A thiscall emitter hook: the worker runs with EB = ecx and the stack arguments and
// pops them with the return address.
template <typename Worker>
uint32_t emitter_hook(const char* label, RecompFn translated, uint32_t popped, bool sets_eax, Worker&& worker) {
    const int m = render_mode();
    if (m == kModeOff) return 0;
    auto work = [&] {
        const uint32_t s = R.esp;
        const uint32_t result = worker(R.ecx, s);
        if (sets_eax) R.eax = result;
        // Does what the callee's return would do: 4 bytes for the return address plus the
        // arguments, so 20 bytes of arguments move esp by 24.
        R.esp = s + 4 + popped;
    };
    if (m == kModeNative) {
        work();
        return 1;
    }
    // Both versions run inside the check, which is why 1 is returned here as well.
    check_emitter(label, work, translated, sets_eax);
    return 1;
}

}  // namespace

// A negative mode removes the override, and the process's own mode applies again.
void force_render_mode(int mode) {
    render_mode();  // the process's mode is read and logged first
    g_forced_mode = mode;
}

}  // namespace native

using native::load32;

// In native mode this call carries on through the following polygons and buckets; in check mode it
// handles the one polygon in ebx.
extern "C" uint32_t native_flush_polygon() {
    const int m = native::render_mode();
    if (m == native::kModeOff) return 0;
    if (m == native::kModeNative) return native::flush_loop();
    const uint32_t rec = R.ebx, e = R.esp, b = native::eb();
    const uint32_t fc = load32(rec + native::geom::polygon::kFace);
    // The material number is needed up front, because the record's last value is one of the words
    // the body may change.
    const uint32_t mi = native::load16(fc + native::geom::face::kMaterialRecord);
    // The instruction region covers one whole polygon body (116 bytes and more).
    const native::Region regions[] = {
        {b, 16},
        {load32(b + native::kVertexWrite), 128},
        {load32(b + native::kInstructionWrite), 128},
        {e, 96},
        {fc, 64},
        {rec, 24},
        {native::kOffered, 4},
        {native::kOfferedToo, 4},
        {native::kPolygonColour, 4},
        {native::kHalfLight, 4},
        {native::kVerticesWritten, 4},
        {native::kPrimitives, 4},
        {native::kCurrentMaterial, 4},
        {native::kBlendCache, 4},
        {native::kFilterCache, 8},
        {native::kPrimitiveHeader, 4},
        {native::material(mi) + native::kRecordLastValue, 4},
        {load32(native::kPrimitiveHeader), 4},
    };
    return native::g_flush_check.begin("flush polygon 0x4af6cb", regions, [rec, e] {
        // The body runs with direct off, and ebx and esp are set back to their values at entry.
        const uint32_t code = native::flush_polygon(false);
        R.ebx = rec;
        R.esp = e;
        return code;
    });
}

extern "C" void native_flush_check() {
    native::LoopCheck& c = native::g_flush_check;
    if (!c.end()) return;
    // The register values listed below and the FPU state are copied from the translated side, so
    // they cannot count as differences; the rest of the snapshot is compared.
    native::Snapshot kept = c.native();
    const native::Snapshot& now = c.translated();
    kept.regs.eax = now.regs.eax;
    kept.regs.ecx = now.regs.ecx;
    kept.regs.edx = now.regs.edx;
    kept.regs.ebp = now.regs.ebp;
    kept.regs.esi = now.regs.esi;
    kept.regs.edi = now.regs.edi;
    kept.fpu = now.fpu;
    native::compare("flush polygon 0x4af6cb", kept, now, 0);
}

// Clears the finished bucket and passes over empty ones, but stops one step short, so the game's
// own step lands on the next bucket to look at. From 5 with a step of -1, buckets 4 and 3 empty
// and 2 filled, it stores 3.
extern "C" void native_bucket_skip() {
    if (!native::bucket_skip_on()) return;
    const uint32_t e = R.esp;
    if (native::bucket_stops(e)) return;
    uint32_t g = load32(e + native::kFrameBucket);
    const uint32_t end = load32(e + native::kFrameEnd), step = load32(e + native::kFrameStep);
    if (!native::in_buckets(g)) return;
    native::store32(native::geom::bucket_head(g), 0);
    while (g != end - step && native::in_buckets(g + step) && load32(native::geom::bucket_head(g + step)) == 0) g += step;
    native::store32(e + native::kFrameBucket, g);
}

extern "C" uint32_t native_emit_triangle() {
    // The stack arguments start at s + 4, above the return address, and follow the order of emit's
    // parameters from v to t.
    return native::emitter_hook("triangle 0x419d60", f_00419d60_t, 20, true, [](uint32_t b, uint32_t s) {
        return native::emit(b, false, load32(s + 4), load32(s + 8), load32(s + 12), load32(s + 16), load32(s + 20));
    });
}

extern "C" uint32_t native_emit_line() {
    return native::emitter_hook("line 0x419ee0", f_00419ee0_t, 20, true, [](uint32_t b, uint32_t s) {
        // The argument at s + 8 is not used for a line, yet it still counts in the 20 bytes
        // popped.
        return native::emit(b, true, load32(s + 4), 0, load32(s + 12), load32(s + 16), load32(s + 20));
    });
}

extern "C" uint32_t native_blend_states() {
    // The 0 returned is dropped, because sets_eax is false and eax is left alone.
    return native::emitter_hook("blend states 0x41dde0", f_0041dde0_t, 8, false, [](uint32_t b, uint32_t s) {
        native::blend_states(b, load32(s + 4), load32(s + 8));
        return 0u;
    });
}

extern "C" uint32_t native_wrap_states() {
    return native::emitter_hook("states 0x41e2b0", f_0041e2b0_t, 4, false, [](uint32_t b, uint32_t s) {
        native::wrap_states(b, load32(s + 4));
        return 0u;
    });
}

extern "C" uint32_t native_state_1a() {
    return native::emitter_hook("state 0x41e380", f_0041e380_t, 8, false, [](uint32_t b, uint32_t s) {
        native::state_1a(b, load32(s + 4), load32(s + 8));
        return 0u;
    });
}

// Empties the range, so no polygon is taken for a cockpit one until the cockpit hooks have run.
extern "C" void game_hook_bikes_begin() { native::g_cockpit_lo = native::g_cockpit_hi = 0; }
// The range opens empty at the current polygon count and game_hook_cockpit_end closes it. Counts
// of 120 and 150 mark polygons 120 to 149.
extern "C" void game_hook_cockpit_begin() {
    native::g_cockpit_lo = native::g_cockpit_hi = load32(native::geom::kPolygonCount);
}
extern "C" void game_hook_cockpit_end() { native::g_cockpit_hi = load32(native::geom::kPolygonCount); }

// These two start a loop and native_vertices_check belongs after it. Without a recorded run, that
// check returns at once.
extern "C" uint32_t native_flat_vertices() { return native::run_loop(false); }
extern "C" uint32_t native_tex_vertices() { return native::run_loop(true); }
extern "C" void native_vertices_check() { native::vertices_check(); }
