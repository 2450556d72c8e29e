// The geometry natives' cases, shared by the "natives-geom" scenario, the tests and the
// benchmark: the view and material fixture, models (a matrix, points, faces) at fixed
// addresses, the edge cases, seeded frames, calls made the way the game makes them, and
// the hash of what a frame leaves. Addresses come from game_data_layout.h only.
#pragma once

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_2d_cases.h"

namespace geomcases {

using namespace gamedata;
using natives2d::Seeded;

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float as_float(uint32_t b) { return std::bit_cast<float>(b); }
inline void stf(uint32_t va, float f) { tg::st32(va, bits(f)); }
inline float ldf(uint32_t va) { return as_float(tg::ld32(va)); }
inline void st16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
inline uint16_t ld16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}

// ---- view, materials, frame ----

struct View {
    int32_t left = 0, right = 639, top = 0, bottom = 479;
    int32_t centre_x = 320, centre_y = 240;
    float scale_x = 1, scale_y = 1, near = 1, depth_scale = 1, depth_bias = 0, ratio = 1;
    bool clipping = true;
};

inline void write_view(const View& v) {
    tg::st32(kScreenLeft, static_cast<uint32_t>(v.left));
    tg::st32(kScreenRight, static_cast<uint32_t>(v.right));
    tg::st32(kScreenTop, static_cast<uint32_t>(v.top));
    tg::st32(kScreenBottom, static_cast<uint32_t>(v.bottom));
    tg::st32(kCentreX, static_cast<uint32_t>(v.centre_x));
    tg::st32(kCentreY, static_cast<uint32_t>(v.centre_y));
    stf(kScaleX, v.scale_x);
    stf(kScaleY, v.scale_y);
    stf(kNearZ, v.near);
    stf(kDepthScale, v.depth_scale);
    stf(kDepthBias, v.depth_bias);
    stf(kRatioNumerator, v.ratio);
    tg::st32(kClipOn, v.clipping ? 1 : 0);
    tg::st32(kClipOff, 0);
}

inline void write_jump_table(const uint32_t (&table)[6] = kGameMaterialTable) {
    for (uint32_t i = 0; i < 6; ++i) tg::st32(kMaterialJumpTable + 4 * i, table[i]);
}

// Materials 0..31: flag words with bits 0, 3, 6 in turn; render material 100 + v for flag
// word v; material record 5 special (+0 set), the others ordinary; value number i of
// record k is 1000 k + i.
constexpr uint32_t kSpecialRecord = 5;
constexpr uint32_t kMaterialIds = 32, kSubstitutions = 256, kRecords = 16, kValueNumbers = 8;
inline void write_materials() {
    for (uint32_t m = 0; m < kMaterialIds; ++m) tg::st32(kMaterialFlags + 4 * m, (m * 0x13u) & 0x4F);
    for (uint32_t v = 0; v < kSubstitutions; ++v) tg::st32(kSubstitution + 4 * v, 100 + v);
    for (uint32_t k = 0; k < kRecords; ++k) {
        const uint32_t r = kMaterialRecords + kMaterialRecordBytes * k;
        tg::st32(r, k == kSpecialRecord ? 1 : 0);
        for (uint32_t i = 0; i < kValueNumbers; ++i) tg::st32(r + 4 + 4 * i, 1000 * k + i);
    }
    tg::st32(kMaterialOverride, 0);
    tg::st32(kFixGeomOverride, 0);
    tg::st32(kMaterialMode, 0);
    tg::st32(kSubstitutionOff, 0);
    tg::st32(kOpaqueA, 0);
    tg::st32(kOpaqueB, 0);
}

// What the game resets at the start of a frame.
inline void reset_frame() {
    tg::st32(kPoolNext, 0);
    std::memset(M + kBucketHeads, 0, 4 * kBucketCount);
    tg::st32(kPolygonCount, 0);
    tg::st32(kClipFaceNext, 0);
    tg::st32(kLargestBucket, 0);
    tg::st32(kSmallestBucket, kBucketCount - 1);
    tg::st32(kFacesExamined, 0);
}

// The fixture every case starts from: the default view, the materials, the game's jump
// table and an empty frame.
inline void write_fixture() {
    write_view(View{});
    write_materials();
    write_jump_table();
    reset_frame();
}

// ---- records ----

struct Vertex {
    float x, y, z;
    int32_t screen_x, screen_y;
    uint32_t light;
    float inverse_z;
};
inline void write_vertex(uint32_t va, const Vertex& v) {
    stf(va + projected::kX, v.x);
    stf(va + projected::kY, v.y);
    stf(va + projected::kZ, v.z);
    tg::st32(va + projected::kLight, v.light);
    tg::st32(va + projected::kScreenX, static_cast<uint32_t>(v.screen_x));
    tg::st32(va + projected::kScreenY, static_cast<uint32_t>(v.screen_y));
    stf(va + projected::kInverseZ, v.inverse_z);
}

namespace face_flag {
constexpr uint8_t kUnfiltered = 1, kDepthBias = 2, kCaseOne = 8;
}

struct Face {
    uint16_t material = 1, colour = 0x7BEF;
    float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    uint16_t index[4] = {0, 1, 2, 0};
    bool quad = false;
    uint16_t record = 0;
    uint8_t flags = 0, flags_high = 0;
    uint32_t colour32 = 0x00406080;
};
inline Face triangle(uint16_t a, uint16_t b, uint16_t c) {
    Face f;
    f.index[0] = a, f.index[1] = b, f.index[2] = c, f.index[3] = a;
    return f;
}
inline Face quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    Face f;
    f.index[0] = a, f.index[1] = b, f.index[2] = c, f.index[3] = d;
    f.quad = true;
    return f;
}
inline void write_face(uint32_t va, const Face& f) {
    std::memset(M + va, 0, face::kSize);
    st16(va + face::kMaterial, f.material);
    st16(va + face::kColour, f.colour);
    for (uint32_t k = 0; k < 8; ++k) stf(va + face::kTexture + 4 * k, f.uv[k]);
    for (uint32_t k = 0; k < 4; ++k) st16(va + face::kIndices + 2 * k, f.index[k]);
    st16(va + face::kQuadMark, f.quad ? 60000 : face::kTriangle);
    st16(va + face::kMaterialRecord, f.record);
    M[va + face::kFlags] = f.flags;
    M[va + face::kFlags + 1] = f.flags_high;
    st16(va + face::kRenderMaterial, 0x5A5A);
    tg::st32(va + face::kColour32, f.colour32);
    tg::st32(va + 36, 0x11111111u);
    tg::st32(va + 40, 0x22222222u);
}

// ---- models ----

struct Model {
    float matrix[12];  // four rows of three: x, y, z's contributions, then the translation
    std::vector<float> points;  // x, y, z
    std::vector<Face> faces;
    uint32_t level = 3;
    uint32_t w0 = 0, w1 = 0;  // the face loops' fourth arguments
};

inline uint32_t model_matrix(uint32_t slot) { return kFixGeomModels + kFixGeomModelBytes * slot; }
inline uint32_t model_points(uint32_t slot) { return model_matrix(slot) + 0x100; }
inline uint32_t model_faces(uint32_t slot) { return model_matrix(slot) + 0x8000; }
constexpr uint32_t kMaxModelPoints = (0x8000 - 0x100) / 12, kMaxModelFaces = 0x8000 / face::kSize;

inline void write_model(uint32_t slot, const Model& m) {
    for (uint32_t i = 0; i < 12; ++i) stf(model_matrix(slot) + 4 * i, m.matrix[i]);
    for (size_t i = 0; i < m.points.size(); ++i) stf(model_points(slot) + 4 * static_cast<uint32_t>(i), m.points[i]);
    for (size_t i = 0; i < m.faces.size(); ++i) write_face(model_faces(slot) + face::kSize * static_cast<uint32_t>(i), m.faces[i]);
}

// x and y scaled by 100, z moved by `dz`: a point (x, y, z) lands at screen
// (320 + 100 x / (z + dz), 240 - 100 y / (z + dz)).
inline void view_matrix(float (&m)[12], float dz) {
    const float r[12] = {100, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0, dz};
    std::memcpy(m, r, sizeof r);
}

inline void add_point(Model* m, float x, float y, float z) { m->points.insert(m->points.end(), {x, y, z}); }

// The fixture scene: a cube ahead of the camera (only its front face drawn), a ground
// quad crossing the near plane, quads wholly off each screen edge and across each edge,
// material-13 faces with and without flag bit 0, a special-material face and faces with
// flag bits 0, 1 and 3.
inline Model fixture_scene() {
    Model m;
    view_matrix(m.matrix, 4);
    const float cube[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto& p : cube) add_point(&m, p[0], p[1], p[2]);
    // 8..11: the ground, z from 0.5 to 6 after the matrix.
    const float ground[4][3] = {{-2, -1, -3.5f}, {2, -1, -3.5f}, {2, -1, 2}, {-2, -1, 2}};
    for (const auto& p : ground) add_point(&m, p[0], p[1], p[2]);
    // 12..27: quads wholly off the left, right, top and bottom edges; 28..43: across them.
    const float centres[8][2] = {{-20, 0}, {20, 0}, {0, 14}, {0, -14}, {-13.5f, 0}, {13.5f, 0}, {0, 10}, {0, -10}};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : centres)
        for (const auto& k : corners) add_point(&m, c[0] + k[0], c[1] + k[1], 0);
    // The cube's faces, wound so that a face seen from the camera has a positive area.
    const uint16_t sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& s : sides) m.faces.push_back(quad(s[0], s[1], s[2], s[3]));
    m.faces.push_back(quad(8, 11, 10, 9));  // the ground, its top side up
    for (uint16_t q = 0; q < 8; ++q) {
        const uint16_t b = static_cast<uint16_t>(12 + 4 * q);
        m.faces.push_back(quad(b, b + 3, b + 2, b + 1));
    }
    const Face front = m.faces[0];
    Face f = front;
    f.material = 13;
    m.faces.push_back(f);  // skipped by the first loop only
    f.flags = face_flag::kUnfiltered;
    m.faces.push_back(f);  // skipped by both
    f = front;
    f.record = kSpecialRecord;
    m.faces.push_back(f);
    for (uint8_t flag : {face_flag::kUnfiltered, face_flag::kDepthBias, face_flag::kCaseOne}) {
        f = front;
        f.flags = flag;
        f.material = 3;
        m.faces.push_back(f);
    }
    return m;
}

// A 16 x 16 grid of cells, two triangles each, all facing the camera: 512 faces drawn
// when it lies on the screen.
inline Model grid_model(float x0, float y0, float dz) {
    Model m;
    view_matrix(m.matrix, dz);
    constexpr uint16_t kCells = 16;
    for (uint16_t j = 0; j <= kCells; ++j)
        for (uint16_t i = 0; i <= kCells; ++i) add_point(&m, x0 + 0.25f * i, y0 - 0.25f * j, 0);
    auto at = [](uint16_t i, uint16_t j) { return static_cast<uint16_t>(j * (kCells + 1) + i); };
    for (uint16_t j = 0; j < kCells; ++j) {
        for (uint16_t i = 0; i < kCells; ++i) {
            m.faces.push_back(triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
            m.faces.push_back(triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
        }
    }
    return m;
}

// ---- calls ----

// One call of a geometry function as the game makes it: ecx, eax and edx at the call and
// the arguments on the stack; every one of these functions pops its arguments.
struct Call {
    uint32_t va;
    uint32_t ecx, eax, edx;
    uint32_t args[7];
    uint32_t arg_count;
};
constexpr uint32_t kCallReturn = 0x00402440;

inline Call transform_call(uint32_t slot, uint32_t n, uint32_t level) {
    return {kTransformVa, 0x0C0C0C0Cu, 0xEAEAEAEAu, 0xEDEDEDEDu, {model_matrix(slot), model_points(slot), n, level}, 4};
}
inline Call faces_call(uint32_t variant, uint32_t V, uint32_t faces, uint32_t n, uint32_t w, uint32_t edx = 0x5EED0EDDu) {
    return {variant == 0 ? kFacesVa : kFaces2Va, kFixGeomThis, 0xEAEAEAEAu, edx, {V, faces, n, w}, 4};
}
inline Call poly_setup_call(uint32_t fc, float depth, uint32_t V, uint32_t clip_flag, uint32_t depth_mode) {
    return {kPolySetupVa, kFixGeomThis, 0xEAEAEAEAu, 0xEDEDEDEDu, {fc, bits(depth), V, clip_flag, depth_mode}, 5};
}
inline Call poly_special_call(uint32_t fc, float depth, uint32_t V, uint32_t value_number, uint32_t clip_flag) {
    return {kPolySpecialVa, kFixGeomThis, 0xEAEAEAEAu, 0xEDEDEDEDu, {fc, bits(depth), V, value_number, clip_flag}, 5};
}
inline Call record_init_call(uint32_t record) { return {kPolyRecordInitVa, record, 0xEAEAEAEAu, 0xEDEDEDEDu, {}, 0}; }
inline Call edge_split_call(uint32_t a, uint32_t b, uint32_t out) {
    return {kEdgeSplitVa, 0x0C0C0C0Cu, 0xEAEAEAEAu, 0xEDEDEDEDu, {a, b, out}, 3};
}
inline Call near_split_call(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t V, uint32_t fc, uint32_t out, uint32_t count) {
    return {kNearSplitVa, 0x0C0C0C0Cu, 0xEAEAEAEAu, 0xEDEDEDEDu, {k0, k1, k2, V, fc, out, count}, 7};
}
inline Call clip_call(uint32_t fc, uint32_t V) { return {kScreenClipVa, 0x0C0C0C0Cu, 0xEAEAEAEAu, 0xEDEDEDEDu, {fc, V}, 2}; }

// Pushes the arguments right to left, sets the registers and calls with the return
// address pushed; given `body`, runs that in place of what the module holds there.
inline void call_as_game(const Call& c, RecompFn body = nullptr) {
    for (uint32_t i = c.arg_count; i-- > 0;) tg::push(c.args[i]);
    R.ecx = c.ecx;
    R.eax = c.eax;
    R.edx = c.edx;
    if (body) {
        tg::push(kCallReturn);
        body();
    } else {
        tg::call(c.va, kCallReturn);
    }
}

// ---- edge cases ----

constexpr uint32_t kCaseSlot = kFixGeomModelCount - 1;  // the model slot of transform cases

inline uint32_t case_vertex(uint32_t i) { return kFixGeomVertices + projected::kSize * i; }
inline uint32_t case_face(uint32_t i) { return kFixGeomFaces + face::kSize * i; }

// A transform of `points` (x, y, z each) through the identity matrix.
inline Call identity_transform(std::initializer_list<float> points, uint32_t level = 3) {
    Model m;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(m.matrix, identity, sizeof identity);
    m.points = points;
    write_model(kCaseSlot, m);
    return transform_call(kCaseSlot, static_cast<uint32_t>(m.points.size() / 3), level);
}

// A projected vertex in front of the near plane at screen (sx, sy).
inline Vertex on_screen(int32_t sx, int32_t sy, float z = 4) {
    return {static_cast<float>(sx - 320) * z, static_cast<float>(240 - sy) * z, z, sx, sy, 0x6000, 1 / z};
}

// A face over case vertices 0..3 placed at the screen points given (three or four).
inline Call screen_face_case(uint32_t variant, std::initializer_list<Vertex> corners, uint32_t w = 0, Face f = Face{}) {
    uint32_t i = 0;
    for (const Vertex& v : corners) write_vertex(case_vertex(i++), v);
    f.index[0] = 0, f.index[1] = 1, f.index[2] = 2, f.index[3] = i == 4 ? 3 : 0;
    f.quad = i == 4;
    write_face(case_face(0), f);
    return faces_call(variant, kFixGeomVertices, case_face(0), 1, w);
}

// A poly setup of a triangle over the case vertices.
inline Call depth_case(float depth, uint32_t depth_mode = 0, Face f = triangle(0, 1, 2)) {
    write_face(case_face(0), f);
    return poly_setup_call(case_face(0), depth, kFixGeomVertices, 0, depth_mode);
}

// The edge split of A = (0, 0, 0.5), light 0x2000, towards B = (3, 6, 2), light 0x6000.
inline Call edge_split_case() {
    write_vertex(case_vertex(0), {0, 0, 0.5f, 0, 0, 0x2000, 2});
    write_vertex(case_vertex(1), {3, 6, 2, 321, 237, 0x6000, 0.5f});
    return edge_split_call(case_vertex(0), case_vertex(1), kFixGeomSplit);
}

// Camera-space corners for the near split: x and y scaled by 100 as the models are.
inline Vertex at_depth(float x, float y, float z) {
    const float inverse = 1 / z;
    return {x, y, z, static_cast<int32_t>(x * inverse) + 320, 240 - static_cast<int32_t>(y * inverse), 0x4000, inverse};
}

// A near split of triangle (0, 1, 2) over three corners at pool indices 0..2, so that the
// new vertices are 3 and 4; the count starts at 0.
inline Call near_split_case(const Vertex& a, const Vertex& b, const Vertex& c) {
    write_vertex(kVertexPool, a);
    write_vertex(kVertexPool + projected::kSize, b);
    write_vertex(kVertexPool + 2 * projected::kSize, c);
    tg::st32(kPoolNext, 3);
    Face f = triangle(0, 1, 2);
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0.25f, 0.75f};
    std::memcpy(f.uv, uv, sizeof uv);
    write_face(case_face(0), f);
    std::memset(M + kFixGeomOut, 0xCD, 2 * face::kSize);
    tg::st32(kFixGeomCount, 0);
    return near_split_call(0, 1, 2, kVertexPool, case_face(0), kFixGeomOut, kFixGeomCount);
}

// A screen clip of a triangle over three screen points.
inline Call clip_case(const Vertex& a, const Vertex& b, const Vertex& c) {
    write_vertex(case_vertex(0), a);
    write_vertex(case_vertex(1), b);
    write_vertex(case_vertex(2), c);
    write_face(case_face(0), triangle(0, 1, 2));
    return clip_call(case_face(0), kFixGeomVertices);
}

// A triangle with one corner beyond the top-left corner of the screen: clipped to a
// pentagon, fanned into three triangles of bucket 4.
inline Call pentagon_case() {
    write_vertex(case_vertex(0), on_screen(-50, -50));
    write_vertex(case_vertex(1), on_screen(100, 20));
    write_vertex(case_vertex(2), on_screen(20, 100));
    write_face(case_face(0), triangle(0, 1, 2));
    return poly_setup_call(case_face(0), 4.5f, kFixGeomVertices, 2, 0);
}

// A quad with corners 0 and 1 behind the near plane, cut as (0, 1, 2) and (0, 2, 3); its
// corners are pool vertices 0..3, as the new vertices' indices count from the block.
inline Call crossing_quad_case(uint32_t clip_flag = 3) {
    const Vertex corners[4] = {at_depth(-100, -100, 0.5f), at_depth(100, -100, 0.5f), at_depth(100, -100, 3),
                               at_depth(-100, -100, 3)};
    for (uint32_t i = 0; i < 4; ++i) write_vertex(kVertexPool + projected::kSize * i, corners[i]);
    tg::st32(kPoolNext, 4);
    write_face(case_face(0), quad(0, 1, 2, 3));
    return poly_setup_call(case_face(0), 4.5f, kVertexPool, clip_flag, 0);
}

// The edge cases, each visited after its fixture is written.
template <typename Visit>
void edge_cases(Visit&& visit) {
    visit(identity_transform({2, 4, 2, 1, 0, 2, 3, 0, 2, 2, 4, 1, 0, 0, 0.5f}));
    visit(identity_transform({}));
    for (float depth : {10.5f, 7998.9f, 9000.0f, -0.5f, -1.5f, 3.0e9f, 5.0e9f, NAN}) visit(depth_case(depth));
    visit(depth_case(-7, 1));
    visit(depth_case(-7, 2));
    tg::st32(kPolygonCount, kPolygonLimit - 1);
    visit(depth_case(20));  // record 7498, the last
    visit(depth_case(20));  // refused
    reset_frame();
    tg::st32(kMaterialOverride, kFixGeomOverride);
    for (uint32_t mode = 0; mode < 7; ++mode) {
        tg::st32(kMaterialMode, mode);
        for (uint16_t m : {1, 3, 9}) {
            Face f = triangle(0, 1, 2);
            f.material = m;
            f.flags = face_flag::kCaseOne;
            visit(depth_case(2000, 0, f));
            visit(poly_special_call(case_face(0), 7000, kFixGeomVertices, 2, 0));
        }
    }
    tg::st32(kFixGeomOverride, 77);
    visit(depth_case(2000));
    visit(poly_special_call(case_face(0), 7000, kFixGeomVertices, 2, 0));
    write_materials();
    visit(screen_face_case(0, {on_screen(100, 100), on_screen(101, 100), on_screen(101, 101)}));  // area 1
    visit(screen_face_case(0, {on_screen(100, 100), on_screen(101, 100), on_screen(101, 102)}));  // area 2
    visit(screen_face_case(1, {on_screen(-9, 10), on_screen(-1, 10), on_screen(-1, 90), on_screen(-9, 90)}));
    Face thirteen = triangle(0, 1, 2);
    thirteen.material = 13;
    for (uint32_t variant : {0u, 1u}) {
        visit(screen_face_case(variant, {on_screen(100, 100), on_screen(150, 100), on_screen(150, 150)}, 0, thirteen));
    }
    visit(record_init_call(kFixGeomRecord));
    visit(edge_split_case());
    visit(near_split_case(at_depth(0, -100, 2), at_depth(-100, -100, 2), at_depth(100, -100, 2)));        // D 0
    visit(near_split_case(at_depth(0, -100, 0.5f), at_depth(-100, -100, 2), at_depth(100, -100, 2)));     // D 1
    visit(near_split_case(at_depth(0, -100, 0.5f), at_depth(-100, -100, 0.5f), at_depth(100, -100, 2)));  // D 2
    visit(near_split_case(at_depth(0, -100, 0.5f), at_depth(-100, -100, 0.5f), at_depth(100, -100, 1)));  // D 2, on
    visit(near_split_case(at_depth(0, -1, 0.5f), at_depth(-100, -100, 0.25f), at_depth(100, -100, 0.75f)));  // D 3
    visit(clip_case(on_screen(0, 100), on_screen(200, 50), on_screen(200, 150)));
    visit(pentagon_case());
    visit(crossing_quad_case());
    visit(crossing_quad_case(1));
    reset_frame();
}

// ---- frames ----

struct Frame {
    View view;
    uint32_t material_mode = 0;
    uint32_t override_word = 0;
    bool override_set = false, substitution_off = false, opaque = false;
    std::vector<Model> models;
};

// Writes the frame's fixture and models and hands its calls to `visit` in the game's
// order: per model the transform, then both face loops over the transformed points.
template <typename Visit>
void run_frame(const Frame& f, Visit&& visit) {
    write_view(f.view);
    tg::st32(kMaterialMode, f.material_mode);
    tg::st32(kMaterialOverride, f.override_set ? kFixGeomOverride : 0);
    tg::st32(kFixGeomOverride, f.override_word);
    tg::st32(kSubstitutionOff, f.substitution_off ? 1 : 0);
    tg::st32(kOpaqueA, f.opaque ? 1 : 0);
    reset_frame();
    for (uint32_t slot = 0; slot < f.models.size(); ++slot) {
        const Model& m = f.models[slot];
        write_model(slot, m);
        const uint32_t n = static_cast<uint32_t>(m.points.size() / 3), faces = static_cast<uint32_t>(m.faces.size());
        visit(transform_call(slot, n, m.level));
        const uint32_t V = R.eax;
        visit(faces_call(0, V, model_faces(slot), faces, m.w0));
        visit(faces_call(1, V, model_faces(slot), faces, m.w1));
    }
}

inline Frame fixture_frame() {
    Frame f;
    f.models.push_back(fixture_scene());
    f.models.back().w1 = 7;
    Model far = fixture_scene();
    far.w0 = 1;
    f.models.push_back(far);
    return f;
}

inline float seeded_float(Seeded& rng, float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng.below(1u << 20)) / static_cast<float>(1u << 20);
}

inline Model seeded_model(Seeded& rng, uint32_t points, uint32_t faces) {
    Model m;
    view_matrix(m.matrix, seeded_float(rng, -2, 9));
    if (rng.one_in(3)) {  // a turn about the y axis
        const float c = seeded_float(rng, -1, 1), s = seeded_float(rng, -1, 1);
        m.matrix[0] = 100 * c, m.matrix[2] = -s, m.matrix[6] = 100 * s, m.matrix[8] = c;
    }
    m.matrix[9] = seeded_float(rng, -3, 3) * 100;
    m.matrix[10] = seeded_float(rng, -3, 3) * 100;
    for (uint32_t i = 0; i < 3 * points; ++i) m.points.push_back(seeded_float(rng, -2, 2));
    for (uint32_t i = 0; i < faces; ++i) {
        auto index = [&] { return static_cast<uint16_t>(rng.below(points)); };
        Face f = rng.one_in(2) ? triangle(index(), index(), index()) : quad(index(), index(), index(), index());
        f.material = static_cast<uint16_t>(rng.one_in(8) ? 13 : rng.below(kMaterialIds));
        f.colour = static_cast<uint16_t>(rng.next());
        for (float& t : f.uv) t = seeded_float(rng, -4, 4);
        f.record = static_cast<uint16_t>(rng.one_in(6) ? kSpecialRecord : rng.below(kRecords));
        f.flags = static_cast<uint8_t>(rng.next());
        f.flags_high = static_cast<uint8_t>(rng.next());
        f.colour32 = rng.next();
        m.faces.push_back(f);
    }
    m.level = rng.below(32);
    m.w0 = rng.one_in(2) ? 0 : 1;
    m.w1 = rng.below(kValueNumbers);
    return m;
}

// Depth scales that put the faces' depths (about 1 to 10) at and past the last buckets,
// past 2^31 and past 2^63.
constexpr float kDepthScales[] = {1, 10, 799.9f, 1000, 4e8f, 1e9f, 1e12f, 1e19f};
constexpr uint32_t kBigFrame = 77;  // the frame with more polygons than the record table holds

inline Frame seeded_frame(Seeded& rng, uint32_t index) {
    Frame f;
    f.view.depth_scale = kDepthScales[rng.below(sizeof kDepthScales / sizeof kDepthScales[0])];
    f.view.depth_bias = rng.one_in(3) ? seeded_float(rng, -12, 12) : 0;
    f.view.clipping = !rng.one_in(4);
    if (rng.one_in(4)) {
        f.view.left = rng.between(-20, 100), f.view.right = rng.between(200, 700);
        f.view.top = rng.between(-20, 100), f.view.bottom = rng.between(150, 500);
        f.view.centre_x = rng.between(100, 500), f.view.centre_y = rng.between(100, 400);
        f.view.near = seeded_float(rng, 0.25f, 2);
        f.view.ratio = seeded_float(rng, 0.5f, 2);
    }
    f.material_mode = rng.one_in(10) ? rng.below(9) : rng.below(6);
    f.override_set = !rng.one_in(4);
    f.override_word = rng.one_in(5) ? rng.next() : 0;
    f.substitution_off = rng.one_in(8);
    f.opaque = rng.one_in(3);
    if (index == kBigFrame) {
        f.view = View{};
        f.view.clipping = false;  // the clip path would write past the record table
        f.view.depth_scale = 100;
        for (uint32_t k = 0; k < 8; ++k)
            f.models.push_back(grid_model(seeded_float(rng, -5, 1), seeded_float(rng, -1, 5), seeded_float(rng, 4, 9)));
        return f;
    }
    const uint32_t models = 1 + rng.below(4);
    for (uint32_t k = 0; k < models; ++k) f.models.push_back(seeded_model(rng, 4 + rng.below(40), 1 + rng.below(60)));
    return f;
}

// ---- what a frame leaves ----

using natives2d::fold;
using natives2d::fold_bytes;

inline uint32_t bounded(uint32_t count, uint32_t limit) { return count < limit ? count : limit; }

// The registers a call of `va` leaves (the edge split leaves eax, ecx and edx
// undefined) and the x87 status word and top.
inline uint32_t fold_registers(uint32_t h, uint32_t va) {
    if (va != kEdgeSplitVa) h = fold(fold(fold(h, R.eax), R.ecx), R.edx);
    for (uint32_t r : {R.ebx, R.esp, R.ebp, R.esi, R.edi}) h = fold(h, r);
    return fold(fold(h, F.sw), F.top);
}

// The frame's geometry: buckets, polygon records, clip face records, the pool, counters,
// clip lists and the models' faces.
inline uint32_t fold_frame(uint32_t h, const Frame& f) {
    for (uint32_t va : {kPoolNext, kPolygonCount, kClipFaceNext, kLargestBucket, kSmallestBucket, kFacesExamined})
        h = fold(h, tg::ld32(va));
    h = fold_bytes(h, kBucketHeads, 4 * kBucketCount);
    h = fold_bytes(h, kPolygons, polygon::kSize * bounded(tg::ld32(kPolygonCount), kPolygonLimit + 64));
    h = fold_bytes(h, kClipFaces, face::kSize * bounded(tg::ld32(kClipFaceNext), 2048));
    h = fold_bytes(h, kVertexPool, projected::kSize * bounded(tg::ld32(kPoolNext), 8000));
    h = fold_bytes(h, kClipWrite, kClipInput + 4 - kClipWrite);
    for (uint32_t slot = 0; slot < f.models.size(); ++slot)
        h = fold_bytes(h, model_faces(slot), face::kSize * static_cast<uint32_t>(f.models[slot].faces.size()));
    return h;
}

}  // namespace geomcases
