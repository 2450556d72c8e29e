// The render natives against the test game's translated code, in one run: the flush of
// 5,000 polygons over 8,000 mostly empty buckets (one loop hook call against the flush
// routine's own polygon body with every render hook off), both vertex loops over 20,000
// vertices, vertex light over 2,000 vertices (goal for these: the native at least 3x
// faster), and render begin, sphere visible and the gradient (reported). Check mode:
// per checked polygon of the flush, per checked 4-vertex loop, and per data-section
// check of track draw. Mode 1 allocates nothing per call (a replaced operator new
// counts).
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "native/check.h"
#include "native/native_render.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "tests/native/support/translated_only.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;

constexpr uint32_t kPolygonCountBench = 5000, kLoopVertices = 20000, kLitVertices = 2000;
constexpr uint32_t kCallReturn = 0x401234;

uint32_t guest_block(uint32_t bytes) {
    const uint32_t va = rt::heap_alloc(bytes, true);
    if (va == 0) std::abort();
    return va;
}

void prepare() {
    static const bool ready = [] {
        bench::test_game_machine();
        write_ring(Ring{});
        register_flush_hooks();
        game_hook_bikes_begin();
        return true;
    }();
    (void)ready;
}

// ---- the flush ----

struct FlushScene {
    uint32_t instructions = 0, vertices = 0, faces = 0;
    std::vector<uint8_t> heads;
};

// 5,000 textured and flat triangles and quads of one material, over random buckets of
// 8,000, into buffers of 1 MB each.
const FlushScene& flush_scene() {
    static const FlushScene s = [] {
        prepare();
        FlushScene f;
        f.instructions = guest_block(0x100000);
        f.vertices = guest_block(0x100000);
        f.faces = guest_block(face::kSize * kPolygonCountBench);
        write_fixture(kBucketCount - 1);
        natives2d::Seeded rng(5000);
        for (uint32_t i = 0; i < kPolygonCountBench; ++i) {
            Face face;
            face.corners = static_cast<uint16_t>(rng.one_in(2) ? 3 : 4);
            face.first_vertex = static_cast<uint16_t>(rng.below(kBlockVertices - 3));
            add_polygon(i, rng.below(kBucketCount), face, f.faces + face::kSize * i);
        }
        f.heads.resize(4 * kBucketCount);
        std::memcpy(f.heads.data(), M + kBucketHeads, f.heads.size());
        return f;
    }();
    return s;
}

// What the flush used up: the buckets, the buffers' write addresses, the frame.
void reset_flush(const FlushScene& s) {
    std::memcpy(M + kBucketHeads, s.heads.data(), s.heads.size());
    tg::st32(kBufferRecord, kFixRenderEb);
    tg::st32(kFixRenderEb + kEbVertexWrite, s.vertices);
    tg::st32(kFixRenderEb + kEbInstructionWrite, s.instructions);
    tg::st32(kInstructionEnd, s.instructions + 0x100000 - 256);
    tg::st32(kVertexLimit, 0x100000 / 32);
    tg::st32(kVerticesWritten, 0);
    std::memset(M + kE, 0, flush_frame::kSize);
    tg::st32(frame(flush_frame::kBucket), kBucketCount - 1);
    tg::st32(frame(flush_frame::kEnd), 0xFFFFFFFF);
    tg::st32(frame(flush_frame::kStep), 0xFFFFFFFF);
}

void per_polygon(benchmark::State& state) {
    state.counters["per_polygon"] = benchmark::Counter(kPolygonCountBench, benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}

void flush_runs(benchmark::State& state) {
    const FlushScene& s = flush_scene();
    for (auto _ : state) {
        state.PauseTiming();
        reset_flush(s);
        state.ResumeTiming();
        call_flush();
        benchmark::ClobberMemory();
    }
    if (R.eax != 5 || tg::ld32(kVerticesWritten) < 3 * kPolygonCountBench) state.SkipWithError("the flush did not finish");
    per_polygon(state);
}

void BM_FlushNative(benchmark::State& state) {
    flush_runs(state);
    const FlushScene& s = flush_scene();
    bench::count_allocations(state, [&] {
        reset_flush(s);
        call_flush();
    }, 20);
}
BENCHMARK(BM_FlushNative)->Unit(benchmark::kMicrosecond);

void BM_FlushTranslated(benchmark::State& state) {
    flush_scene();
    const nativetest::HooksOff off(nativetest::kRenderHooks);
    if (off.switched() != std::size(nativetest::kRenderHooks)) state.SkipWithError("a render hook is not registered");
    flush_runs(state);
}
BENCHMARK(BM_FlushTranslated)->Unit(benchmark::kMicrosecond);

void BM_FlushChecked(benchmark::State& state) {
    flush_scene();
    const uint64_t mismatches = native::mismatches;
    native::force_render_mode(native::kModeCheck);
    flush_runs(state);
    native::force_render_mode(-1);
    if (native::mismatches != mismatches) state.SkipWithError("the check found differences");
}
BENCHMARK(BM_FlushChecked)->Unit(benchmark::kMicrosecond);

// ---- the vertex loops ----

struct LoopScene {
    uint32_t face = 0, out = 0;
};

// One face whose index list runs on for 20,000 vertices (its u, v words overlap it),
// into a buffer of 1 MB.
const LoopScene& loop_scene() {
    static const LoopScene s = [] {
        prepare();
        write_fixture();
        LoopScene l;
        l.face = guest_block(face::kTexture + 8 * kLoopVertices + 64);
        l.out = guest_block(32 * kLoopVertices);
        for (uint32_t i = 0; i < kLoopVertices; ++i) st16(l.face + face::kIndices + 2 * i, static_cast<uint16_t>(i % kBlockVertices));
        add_polygon(0, 20, {});
        tg::st32(kPolygonColour, 0x80336699);
        return l;
    }();
    return s;
}

void enter_loop(const LoopScene& s, uint32_t n) {
    tg::st32(kFixRenderEb + kEbVertexWrite, s.out);
    R.esi = s.face;
    R.edi = n;
    R.ebx = polygon_at(0);
    R.esp = kE;
    tg::st32(frame(flush_frame::kCount), n);  // the polygon body sets it before the loop
}

void per_vertex(benchmark::State& state, uint32_t n) {
    state.counters["per_vertex"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VertexLoopNative(benchmark::State& state, bool textured) {
    const LoopScene& s = loop_scene();
    auto run = [&] {
        enter_loop(s, kLoopVertices);
        if ((textured ? native_tex_vertices() : native_flat_vertices()) != 1) std::abort();
    };
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    per_vertex(state, kLoopVertices);
    bench::count_allocations(state, run, 100);
}

void BM_VertexLoopTranslated(benchmark::State& state, bool textured) {
    const LoopScene& s = loop_scene();
    for (auto _ : state) {
        enter_loop(s, kLoopVertices);
        tg::call(textured ? kTexLoopVa : kFlatLoopVa, kCallReturn);
        benchmark::ClobberMemory();
    }
    per_vertex(state, kLoopVertices);
}

// A 4-vertex loop in check mode: the hook's run and restore, the translated loop, the
// partner's comparison.
void BM_VertexLoopChecked(benchmark::State& state, bool textured) {
    const LoopScene& s = loop_scene();
    native::force_render_mode(native::kModeCheck);
    for (auto _ : state) {
        enter_loop(s, 4);
        if ((textured ? native_tex_vertices() : native_flat_vertices()) != 0) std::abort();
        tg::call(textured ? kTexLoopVa : kFlatLoopVa, kCallReturn);
        native_vertices_check();
        benchmark::ClobberMemory();
    }
    native::force_render_mode(-1);
}

BENCHMARK_CAPTURE(BM_VertexLoopNative, textured_20000, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VertexLoopTranslated, textured_20000, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VertexLoopNative, flat_20000, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VertexLoopTranslated, flat_20000, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VertexLoopChecked, textured_4, true);
BENCHMARK_CAPTURE(BM_VertexLoopChecked, flat_4, false);

// ---- the scene functions ----

struct SceneCall {
    uint32_t va, self;
    std::vector<uint32_t> args;
};

void make(const SceneCall& c, RecompFn body) {
    R.esp = bench::kCallEsp;
    for (size_t i = c.args.size(); i-- > 0;) tg::push(c.args[i]);
    tg::push(kCallReturn);
    R.ecx = c.self;
    (body ? body : rt::find_function(c.va))();
}

constexpr uint32_t kModel = kFixRenderScene + 0xB000, kNormals = kFixRenderScene + 0xC000;
constexpr uint32_t kFont = 0x00E80000;

SceneCall scene_call(int which) {
    prepare();
    switch (which) {
    case 0: {  // vertex light over 2,000 vertices
        const uint32_t lit = guest_block(28 * kLitVertices);
        natives2d::Seeded rng(422540);
        for (uint32_t i = 0; i < 3 * kLitVertices; ++i) {
            stf(kNormals + 4 * i, static_cast<float>(rng.between(-100, 100)) / 100);
        }
        tg::st32(kModel + 0x10, kNormals);
        tg::st32(kModel + 0x30, kLitVertices);
        stf(0x4D0664, 1.5f);
        stf(0x4D0680, 0.1f);
        stf(0x4D069C, 30);
        stf(0x4D06A0, 2);
        std::vector<uint32_t> args(20, std::bit_cast<uint32_t>(0.5f));
        args[16] = lit;
        return {kVertexLightVa, kModel, args};
    }
    case 1:  // render begin: the frame reset over 480 rows
        tg::st32(0x68B008, 480);
        tg::st32(0x62E448, 639);
        tg::st32(0x4DC0C4, 0);
        return {kRenderBeginVa, 0, {0, 1}};
    case 2:  // sphere visible of a bike in view
        write_bikes(2, 0);
        return {kSphereVisibleVa, kCamera, {bike_at(1) + 0x30, 0x44000000}};
    case 3:  // the gradient and its copy of all 256 entries
    default:
        for (uint32_t i = 0; i < 6; ++i) M[kFont + 0x5494 + i] = static_cast<uint8_t>(40 * i + 7);
        return {kGradientVa, kFont, {0, 255}};
    }
}

void BM_SceneNative(benchmark::State& state, int which) {
    const SceneCall c = scene_call(which);
    for (auto _ : state) {
        make(c, nullptr);
        benchmark::ClobberMemory();
    }
    if (which == 0) per_vertex(state, kLitVertices);
    bench::count_allocations(state, [&] { make(c, nullptr); }, 100);
}

void BM_SceneTranslated(benchmark::State& state, int which) {
    const SceneCall c = scene_call(which);
    const RecompFn body = rt::guest_fallback(c.va);
    for (auto _ : state) {
        make(c, body);
        benchmark::ClobberMemory();
    }
    if (which == 0) per_vertex(state, kLitVertices);
}

#define SCENE_CASE(name, which)                                                   \
    BENCHMARK_CAPTURE(BM_SceneNative, name, which)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(BM_SceneTranslated, name, which)->Unit(benchmark::kMicrosecond);
SCENE_CASE(vertex_light_2000, 0)
SCENE_CASE(render_begin, 1)
SCENE_CASE(sphere_visible, 2)
SCENE_CASE(gradient, 3)

// Track draw's check compares the whole data section: its cost per call against the
// native and the translated body alone.
SceneCall g_track;
void track_native() { rt::find_function(kTrackDrawVa)(); }
void track_checked() {
    const native::Region regions[] = {{0x4DB000, 0x231568}};
    native::check_abi("track draw 0x40ce60", &track_native, rt::guest_fallback(kTrackDrawVa), regions, 0);
}
void BM_TrackDraw(benchmark::State& state, int how) {
    prepare();
    write_ring(Ring{});
    g_track = {kTrackDrawVa, kTrack, {5, kView, kSectorList}};
    const RecompFn bodies[3] = {nullptr, rt::guest_fallback(kTrackDrawVa), &track_checked};
    const uint64_t mismatches = native::mismatches;
    for (auto _ : state) {
        tg::st32(kPolygonCount, 0);
        tg::st32(kPoolNext, 0);
        make(g_track, bodies[how]);
        benchmark::ClobberMemory();
    }
    if (native::mismatches != mismatches) state.SkipWithError("the check found differences");
    if (how == 0) bench::count_allocations(state, [&] { make(g_track, nullptr); }, 100);
}
BENCHMARK_CAPTURE(BM_TrackDraw, native, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TrackDraw, translated, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TrackDraw, checked_data_section, 2)->Unit(benchmark::kMillisecond);

}  // namespace
