// The geometry natives against the test game's translated bodies, in one run: transform
// of 10,000 points, each face loop over 5,000 faces into the buckets, poly setup of
// 10,000 polygons, screen clip of 10,000 triangles across the edges, near split of
// 10,000 crossing triangles, and the clip path of 2,000 crossing quads. Goal: each
// native at least 3x faster than the translated code. The translated runs switch every
// geometry native off, so their callees are translated too. Also reported: what a check
// costs per call (ms for a poly setup whose check saves the whole data section), and
// host allocations per call in mode 1 (a replaced operator new counts them).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "native/native_geom.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "tests/native/support/translated_only.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_geom_cases.h"

namespace {

using namespace gamedata;
using namespace geomcases;

using bench::kCallEsp;

// Where the benchmark's big inputs lie: past the models, in the fixture area.
constexpr uint32_t kPoints = 0x00E00000;  // 10,000 points
constexpr uint32_t kFaces = 0x00E20000;   // 5,000 faces
constexpr uint32_t kVertexBlock = kVertexPool;

void prepare() {
    static const bool ready = [] {
        bench::test_game_machine();
        write_fixture();
        return true;
    }();
    (void)ready;
    R.esp = kCallEsp;
}

// Runs one call as the game makes it: through the hooked entry, or with `run` in place
// of what the module holds there.
void call(const Call& c, RecompFn run = nullptr) {
    R.esp = kCallEsp;
    call_as_game(c, run);
}

// The natives off while the translated code is measured.
struct Translated {
    nativetest::TranslatedOnly off;
};

// ---- cases ----

// 10,000 points ahead of the camera, some behind the near plane.
Call transform_case() {
    natives2d::Seeded rng(11);
    for (uint32_t i = 0; i < 10000; ++i) {
        stf(kPoints + 12 * i, seeded_float(rng, -3, 3));
        stf(kPoints + 12 * i + 4, seeded_float(rng, -2, 2));
        stf(kPoints + 12 * i + 8, seeded_float(rng, -3, 6));
    }
    Model m;
    view_matrix(m.matrix, 4);
    write_model(0, m);
    return {kTransformVa, 0, 0, 0, {model_matrix(0), kPoints, 10000, 3}, 4};
}

// 5,000 faces over a grid of transformed points: triangles and quads, most drawn, some
// back-facing, a few of material 13, a few special.
Call faces_case(uint32_t variant) {
    natives2d::Seeded rng(12);
    const Model grid = grid_model(-3, 2, 6);
    write_model(1, grid);
    tg::st32(kPoolNext, 0);
    call(transform_call(1, static_cast<uint32_t>(grid.points.size() / 3), 3));
    for (uint32_t i = 0; i < 5000; ++i) {
        Face f = grid.faces[i % grid.faces.size()];
        if (rng.one_in(10)) std::swap(f.index[1], f.index[2]);  // back-facing
        if (rng.one_in(3)) f.index[3] = static_cast<uint16_t>(f.index[2] + 1), f.quad = true;
        f.material = static_cast<uint16_t>(rng.one_in(40) ? 13 : rng.below(kMaterialIds));
        f.record = static_cast<uint16_t>(rng.one_in(10) ? kSpecialRecord : 0);
        write_face(kFaces + face::kSize * i, f);
    }
    return faces_call(variant, kVertexBlock, kFaces, 5000, variant == 0 ? 0 : 3);
}

// The buckets and records the game resets each frame; cheap next to 5,000 faces.
void reset_buckets() {
    std::memset(M + kBucketHeads, 0, 4 * kBucketCount);
    tg::st32(kPolygonCount, 0);
    tg::st32(kClipFaceNext, 0);
}

// Triangles across the screen edges for the screen clip.
constexpr uint32_t kClipTriangles = 64;
void clip_triangles() {
    natives2d::Seeded rng(13);
    for (uint32_t i = 0; i < 3 * kClipTriangles; ++i) {
        write_vertex(kVertexBlock + projected::kSize * i,
                     on_screen(rng.between(-200, 840), rng.between(-150, 630), seeded_float(rng, 2, 8)));
    }
    for (uint32_t t = 0; t < kClipTriangles; ++t) {
        write_face(kFaces + face::kSize * t,
                   triangle(static_cast<uint16_t>(3 * t), static_cast<uint16_t>(3 * t + 1), static_cast<uint16_t>(3 * t + 2)));
    }
}

// Triangles and quads crossing the near plane, over pool vertices 0..4 n - 1.
constexpr uint32_t kCrossing = 64;
void crossing_faces() {
    natives2d::Seeded rng(14);
    for (uint32_t i = 0; i < 4 * kCrossing; ++i) {
        const float z = i % 4 < 2 ? seeded_float(rng, 0.3f, 0.9f) : seeded_float(rng, 1.5f, 6);
        write_vertex(kVertexBlock + projected::kSize * i, at_depth(seeded_float(rng, -150, 150), seeded_float(rng, -150, 150), z));
    }
    for (uint32_t t = 0; t < kCrossing; ++t) {
        const uint16_t b = static_cast<uint16_t>(4 * t);
        // Corner 0 or corners 0 and 1 behind; the quads' second triangle crosses too.
        Face f = quad(b, static_cast<uint16_t>(t % 2 ? b + 2 : b + 1), static_cast<uint16_t>(t % 2 ? b + 1 : b + 2),
                      static_cast<uint16_t>(b + 3));
        write_face(kFaces + face::kSize * t, f);
    }
}

// ---- the measured calls ----

template <typename Reset>
void run_calls(benchmark::State& state, const std::vector<Call>& calls, RecompFn body, Reset&& reset) {
    size_t i = 0;
    for (auto _ : state) {
        reset();
        call(calls[i], body);
        if (++i == calls.size()) i = 0;
        benchmark::ClobberMemory();
    }
}

enum Case : int { kTransform, kFaces0, kFaces1, kPolySetup, kScreenClip, kNearSplit, kClipPath };

struct Setup {
    std::vector<Call> calls;
    void (*reset)();
};

void no_reset() {}
void reset_pool() { tg::st32(kPoolNext, 0); }
void reset_split() {
    tg::st32(kPoolNext, 4 * kCrossing);
    tg::st32(kFixGeomCount, 0);
}
void reset_clip_path() {
    tg::st32(kPoolNext, 4 * kCrossing);
    tg::st32(kPolygonCount, 0);
    tg::st32(kClipFaceNext, 0);
}
void reset_records() {
    if (tg::ld32(kPolygonCount) > 7000) reset_buckets();
}

Setup setup(Case c) {
    prepare();
    write_fixture();
    switch (c) {
    case kTransform: return {{transform_case()}, reset_pool};
    case kFaces0:
    case kFaces1: return {{faces_case(c == kFaces0 ? 0 : 1)}, reset_buckets};
    case kPolySetup: {
        std::vector<Call> calls;
        for (uint32_t i = 0; i < 64; ++i) {
            write_face(kFaces + face::kSize * i, triangle(0, 1, 2));
            calls.push_back(poly_setup_call(kFaces + face::kSize * i, 2.5f + 97.3f * i, kVertexBlock, 0, 0));
        }
        return {calls, reset_records};
    }
    case kScreenClip: {
        clip_triangles();
        std::vector<Call> calls;
        for (uint32_t t = 0; t < kClipTriangles; ++t) calls.push_back(clip_call(kFaces + face::kSize * t, kVertexBlock));
        return {calls, no_reset};
    }
    case kNearSplit: {
        crossing_faces();
        std::vector<Call> calls;
        for (uint32_t t = 0; t < kCrossing; ++t)
            calls.push_back(near_split_call(0, 1, 2, kVertexBlock, kFaces + face::kSize * t, kFixGeomOut, kFixGeomCount));
        return {calls, reset_split};
    }
    case kClipPath:
    default: {
        crossing_faces();
        std::vector<Call> calls;
        for (uint32_t t = 0; t < kCrossing; ++t)
            calls.push_back(poly_setup_call(kFaces + face::kSize * t, 3.5f, kVertexBlock, 3, 0));
        return {calls, reset_clip_path};
    }
    }
}

// The hook of each case, and its run in a mode of the benchmark's choosing.
constexpr native::GeomHook kHooks[] = {native::GeomHook::kTransform,  native::GeomHook::kFaces,
                                       native::GeomHook::kFaces2,     native::GeomHook::kPolySetup,
                                       native::GeomHook::kClip,       native::GeomHook::kNearSplit,
                                       native::GeomHook::kPolySetup};
native::GeomHook g_hook = native::GeomHook::kTransform;
void run_native() {
    if (!native::run_geom_hook(g_hook, 1)) std::abort();
}
void run_checked() {
    if (!native::run_geom_hook(g_hook, 2)) std::abort();
}

// The hook alone against the translated body alone, each called as the game calls the
// function (the translated body's callees translated too).
void BM_Native(benchmark::State& state, Case c) {
    const Setup s = setup(c);
    g_hook = kHooks[c];
    run_calls(state, s.calls, &run_native, s.reset);
    size_t i = 0;
    bench::count_allocations(state, [&] {
        s.reset();
        call(s.calls[i++ % s.calls.size()], &run_native);
    });
}

void BM_Translated(benchmark::State& state, Case c) {
    const Setup s = setup(c);
    const Translated off;
    run_calls(state, s.calls, rt::guest_fallback(s.calls[0].va), s.reset);
}

void BM_Checked(benchmark::State& state, Case c) {
    const Setup s = setup(c);
    g_hook = kHooks[c];
    const uint64_t mismatches = native::mismatches;
    run_calls(state, s.calls, &run_checked, s.reset);
    if (native::mismatches != mismatches) state.SkipWithError("the check found differences");
}

#define GEOM_CASE(name, c)                                           \
    BENCHMARK_CAPTURE(BM_Native, name, c)->Unit(benchmark::kMicrosecond);     \
    BENCHMARK_CAPTURE(BM_Translated, name, c)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(BM_Checked, name, c)->Unit(benchmark::kMicrosecond);

GEOM_CASE(transform_10000_points, kTransform)
GEOM_CASE(faces_5000, kFaces0)
GEOM_CASE(faces2_5000, kFaces1)
GEOM_CASE(poly_setup, kPolySetup)
GEOM_CASE(screen_clip, kScreenClip)
GEOM_CASE(near_split, kNearSplit)
GEOM_CASE(clip_path_quad, kClipPath)

}  // namespace
