// Direct3D's execute buffers against what they are made of: TRIANGLE and STATERENDER
// records per record against a bare host call, a PROCESSVERTICES copy against a memcpy of
// its bytes (the interpreter's renderer calls do nothing here); the recording's vertex
// conversion against a memcpy and its index resolve and merge per index against a bare
// host call, on the real GPU device (run under a display); and a frame of 100 Executes
// over a 1,536-vertex array, with the host allocations it makes after warm-up.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "dx/d3d_execute.h"
#include "dx/d3d_gpu_record.h"
#include "dx/d3d_objects.h"
#include "dx/ddraw.h"
#include "host/pixel_convert.h"
#include "host/settings.h"
#include "runtime/dispatch.h"

namespace {

using bench::com_call;
using bench::load32;
using bench::push;
using bench::store32;

constexpr uint32_t kVertices = 1536;
constexpr uint32_t kBufferBytes = 0x40000, kStreamAt = kVertices * 32;

inline void store16(uint32_t va, uint16_t v) { __builtin_memcpy(M + va, &v, 2); }


// The renderer calls of an Execute, doing nothing: the interpreter alone is measured.
const dx::D3DRenderer kIdle = {
    [](dx::Surface*) {},
    [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; },
    [](const dx::gpu::TLVertex*, uint32_t) { return 0u; },
    [](const uint32_t*, dx::Surface*, uint32_t, uint32_t, const uint16_t*, uint32_t) {},
    [](uint32_t) {},
};
const dx::D3DRenderer kProgram = {&dx::gpu::set_target, &dx::gpu::direct_process, &dx::gpu::add_vertices,
                                  &dx::gpu::draw, &dx::gpu::execute_done};

// DirectDraw, a 640x480 16-bit surface with a HAL device, and a 256 KB execute buffer.
struct Scene {
    uint32_t out = 0, device = 0, buffer = 0, data = 0, exec_data = 0;
    dx::Surface* target = nullptr;
    Scene() {
        bench::guest_machine();
        settings::edit()->renderscale = 1;
        out = rt::heap_alloc(16, true);
        push(0);
        push(out);
        push(0);
        push(rt::kReturnSentinel);
        rt::import_shim("imp_DDRAW_DirectDrawCreate")();
        const uint32_t dd = load32(out);
        const uint32_t desc = rt::heap_alloc(124, true);
        const uint32_t fields[][2] = {{0, 108}, {4, 0x1007}, {8, 480}, {12, 640}, {72, 32},
                                      {76, 0x40}, {84, 16}, {88, 0xF800}, {92, 0x7E0}, {96, 0x1F}, {104, 0x2040}};
        for (const auto& [offset, value] : fields) store32(desc + offset, value);
        com_call(dd, 6, {desc, out, 0});
        const uint32_t surface = load32(out);
        target = dynamic_cast<dx::Surface*>(dx::lookup(surface));
        const uint8_t hal[16] = {0xE0, 0x3D, 0xE6, 0x84, 0xAA, 0x46, 0xCF, 0x11,
                                 0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E};
        std::memcpy(M + desc, hal, 16);
        dx::d3d_renderer = kIdle;  // no GPU for the device query
        com_call(surface, 0, {desc, out});
        device = load32(out);
        std::memset(M + desc, 0, 24);
        store32(desc + 4, 1);
        store32(desc + 12, kBufferBytes);
        com_call(device, 6, {desc, out, 0});
        buffer = load32(out);
        data = dynamic_cast<dx::ExecuteBuffer*>(dx::lookup(buffer))->data;
        for (uint32_t i = 0; i < kVertices; ++i) {
            const dx::gpu::TLVertex v = {float(i % 640), float(i % 480), 0.5f, 1.0f, 0xFF808080u, 0, 0, 0};
            std::memcpy(M + data + 32 * i, &v, 32);
        }
        exec_data = rt::heap_alloc(48, true);
    }
    // Puts a stream after the vertices and sets the execute data for it.
    void stream(const std::vector<uint8_t>& bytes) {
        if (kStreamAt + bytes.size() > kBufferBytes) std::abort();
        std::memcpy(M + data + kStreamAt, bytes.data(), bytes.size());
        std::memset(M + exec_data, 0, 48);
        store32(exec_data + 12, kStreamAt);
        store32(exec_data + 16, static_cast<uint32_t>(bytes.size()));
        com_call(buffer, 6, {exec_data});
    }
    void execute() { com_call(device, 8, {buffer, 0, 0}); }
};
Scene& scene() {
    static Scene s;
    return s;
}

struct Bytes {
    std::vector<uint8_t> b;
    void header(uint8_t op, uint8_t size, uint16_t count) {
        b.insert(b.end(), {op, size, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
    }
    void u16(uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void process(uint32_t count) {
        header(9, 16, 1);
        u32(2);
        u32(0);
        u32(count);
        u32(0);
    }
    // `count` triangles over the first `vertices` vertices, in one instruction.
    void triangles(uint32_t count, uint32_t vertices) {
        header(3, 8, static_cast<uint16_t>(count));
        for (uint32_t t = 0; t < count; ++t) {
            for (uint32_t k = 0; k < 3; ++k) u16(static_cast<uint16_t>((3 * t + k) % vertices));
            u16(0);
        }
    }
};

void BM_BareHostCall(benchmark::State& state) {
    bench::guest_machine();
    R.esp = rt::kInitialEsp;
    bench::bare_host_calls(state);
}
BENCHMARK(BM_BareHostCall);

// 24 TRIANGLE instructions of 1000 records each; time per record.
void BM_ExecuteTriangleRecords(benchmark::State& state) {
    Scene& s = scene();
    dx::d3d_renderer = kIdle;
    Bytes b;
    for (int i = 0; i < 24; ++i) b.triangles(1000, kVertices);
    b.header(11, 0, 0);
    s.stream(b.b);
    for (auto _ : state) s.execute();
    state.SetItemsProcessed(state.iterations() * 24 * 1000);
}
BENCHMARK(BM_ExecuteTriangleRecords);

// 256 STATERENDER instructions of 32 records each; time per record.
void BM_ExecuteStateRenderRecords(benchmark::State& state) {
    Scene& s = scene();
    dx::d3d_renderer = kIdle;
    Bytes b;
    for (int i = 0; i < 256; ++i) {
        b.header(8, 8, 32);
        for (uint32_t r = 0; r < 32; ++r) {
            b.u32(r * 7 % 60);
            b.u32(r);
        }
    }
    b.header(11, 0, 0);
    s.stream(b.b);
    for (auto _ : state) s.execute();
    state.SetItemsProcessed(state.iterations() * 256 * 32);
}
BENCHMARK(BM_ExecuteStateRenderRecords);

// One PROCESSVERTICES copy of 1,536 vertices, against a memcpy of its 48 KB.
void BM_ExecuteProcessVerticesCopy(benchmark::State& state) {
    Scene& s = scene();
    dx::d3d_renderer = kIdle;
    Bytes b;
    b.process(kVertices);
    b.header(11, 0, 0);
    s.stream(b.b);
    for (auto _ : state) s.execute();
    state.SetBytesProcessed(state.iterations() * kVertices * 32);
}
BENCHMARK(BM_ExecuteProcessVerticesCopy);

void BM_MemcpyVertices(benchmark::State& state) {
    Scene& s = scene();
    std::vector<dx::gpu::TLVertex> to(kVertices);
    for (auto _ : state) {
        std::memcpy(to.data(), M + s.data, kVertices * 32);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kVertices * 32);
}
BENCHMARK(BM_MemcpyVertices);

// The real device and render target; false (the benchmark skipped) without a display.
bool recording_ready(benchmark::State& state) {
    static const bool ready = [] {
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return false;
        settings::edit()->vsync = false;
        settings::edit()->framerate = -1;  // presentations are not paced
        dx::gpu::set_target(scene().target);
        return dx::gpu::target_state().rt != nullptr;
    }();
    if (!ready) state.SkipWithError("no display for the GPU device");
    return ready;
}

void BM_AddVertices(benchmark::State& state) {
    Scene& s = scene();
    if (!recording_ready(state)) return;
    const auto* v = reinterpret_cast<const dx::gpu::TLVertex*>(M + s.data);
    for (auto _ : state) {
        dx::gpu::drop_frame();
        benchmark::DoNotOptimize(dx::gpu::add_vertices(v, kVertices));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kVertices * 32);
}
BENCHMARK(BM_AddVertices);

// 512 triangles of equal state a draw, merged into one command; time per index.
void BM_DrawResolveAndMerge(benchmark::State& state) {
    Scene& s = scene();
    if (!recording_ready(state)) return;
    const auto* v = reinterpret_cast<const dx::gpu::TLVertex*>(M + s.data);
    std::vector<uint16_t> idx(3 * 512);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint16_t>(i * 7 % kVertices);
    const dx::Device* d = dynamic_cast<dx::Device*>(dx::lookup(s.device));
    dx::gpu::drop_frame();
    const uint32_t base = dx::gpu::add_vertices(v, kVertices);
    int draws = 0;
    for (auto _ : state) {
        if (++draws == 64) {  // keep the index list from growing without end
            draws = 0;
            state.PauseTiming();
            dx::gpu::drop_frame();
            dx::gpu::add_vertices(v, kVertices);
            state.ResumeTiming();
        }
        dx::gpu::draw(d->render_states, nullptr, base, kVertices, idx.data(), 512);
    }
    state.SetItemsProcessed(state.iterations() * 3 * 512);
}
BENCHMARK(BM_DrawResolveAndMerge);

// A frame as the game makes one: 100 Executes, each copying the 1,536 vertices and drawing
// 512 triangles over them, then the frame handed on; after warm-up nothing is allocated.
void BM_FrameOf100Executes(benchmark::State& state) {
    Scene& s = scene();
    if (!recording_ready(state)) return;
    dx::d3d_renderer = kProgram;
    Bytes b;
    b.process(kVertices);
    b.triangles(512, kVertices);
    b.header(11, 0, 0);
    s.stream(b.b);
    auto frame = [&] {
        for (int i = 0; i < 100; ++i) s.execute();
        dx::gpu::present_flip(s.target);
    };
    for (int warm = 0; warm < 3; ++warm) frame();
    for (auto _ : state) frame();
    bench::count_allocations(state, frame, 20);
    dx::d3d_renderer = kIdle;
}
BENCHMARK(BM_FrameOf100Executes)->Unit(benchmark::kMillisecond);

// The draws of a frame with mixed state: `commands` draws of two triangles each, every one
// with another depth function, blend pair or sampler than the one before.
void record_mixed(uint32_t commands) {
    dx::gpu::drop_frame();
    static std::vector<dx::gpu::TLVertex> v;
    v.resize(4 * commands);
    for (uint32_t i = 0; i < 4 * commands; ++i)
        v[i] = {float(i % 640), float((i / 4) % 480), 0.5f, 1.0f, 0xFF808080u, 0, 0, 0};
    const uint32_t base = dx::gpu::add_vertices(v.data(), 4 * commands);
    uint32_t rs[256] = {};
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    for (uint32_t c = 0; c < commands; ++c) {
        rs[7] = 1, rs[14] = 1, rs[23] = 1 + c % 8;
        rs[27] = c % 3 == 0, rs[19] = 5, rs[20] = 6;
        rs[17] = c % 2 ? 2 : 1, rs[18] = c % 4 < 2 ? 2 : 1, rs[22] = 1;
        dx::gpu::draw(rs, nullptr, base + 4 * c, 4, idx, 2);
    }
}

// The flush's encoding of 1,000 recorded commands (pipelines and samplers cached), GPU
// waits outside the measurement.
void BM_FlushEncoding(benchmark::State& state) {
    if (!recording_ready(state)) return;
    dx::gpu::set_target(scene().target);
    record_mixed(1000);
    dx::gpu::flush(dx::gpu::After::kSubmit);  // warm: pipelines and samplers made
    for (auto _ : state) {
        state.PauseTiming();
        SDL_WaitForGPUIdle(dx::gpu::render_device());
        record_mixed(1000);
        state.ResumeTiming();
        dx::gpu::flush(dx::gpu::After::kSubmit);
    }
    SDL_WaitForGPUIdle(dx::gpu::render_device());
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FlushEncoding)->Unit(benchmark::kMicrosecond);

// The same work issued straight to SDL: one upload of the frame's vertices and indices,
// one render pass, the 1,000 binds, pushes and draws.
void BM_DirectEncoding(benchmark::State& state) {
    if (!recording_ready(state)) return;
    dx::gpu::set_target(scene().target);
    record_mixed(1000);
    dx::gpu::flush(dx::gpu::After::kSubmit);
    record_mixed(1000);
    const dx::gpu::Recording& r = dx::gpu::recording();
    std::vector<dx::gpu::Cmd> cmds(r.frame_cmds.data(), r.frame_cmds.data() + r.frame_cmds.size());
    std::vector<dx::gpu::GpuVertex> verts(r.frame_vertices.data(), r.frame_vertices.data() + r.frame_vertices.size());
    std::vector<uint32_t> idx(r.frame_indices.data(), r.frame_indices.data() + r.frame_indices.size());
    dx::gpu::drop_frame();
    SDL_GPUDevice* dev = dx::gpu::render_device();
    const dx::gpu::TargetState& t = dx::gpu::target_state();
    const uint32_t vb_size = static_cast<uint32_t>(verts.size() * 32), ib_size = static_cast<uint32_t>(idx.size() * 4);
    for (auto _ : state) {
        state.PauseTiming();
        SDL_WaitForGPUIdle(dev);
        state.ResumeTiming();
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
        SDL_GPUBufferCreateInfo bi{SDL_GPU_BUFFERUSAGE_VERTEX, vb_size, 0};
        SDL_GPUBuffer* vb = SDL_CreateGPUBuffer(dev, &bi);
        bi = {SDL_GPU_BUFFERUSAGE_INDEX, ib_size, 0};
        SDL_GPUBuffer* ib = SDL_CreateGPUBuffer(dev, &bi);
        SDL_GPUTransferBufferCreateInfo ti{SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, vb_size + ib_size, 0};
        SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(dev, &ti);
        auto* mapped = static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(dev, tb, false));
        std::memcpy(mapped, verts.data(), vb_size);
        std::memcpy(mapped + vb_size, idx.data(), ib_size);
        SDL_UnmapGPUTransferBuffer(dev, tb);
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
        SDL_GPUTransferBufferLocation from{tb, 0};
        SDL_GPUBufferRegion to{vb, 0, vb_size};
        SDL_UploadToGPUBuffer(copy, &from, &to, false);
        from.offset = vb_size;
        to = {ib, 0, ib_size};
        SDL_UploadToGPUBuffer(copy, &from, &to, false);
        SDL_EndGPUCopyPass(copy);
        SDL_GPUColorTargetInfo colour{};
        colour.texture = t.rt;
        colour.load_op = SDL_GPU_LOADOP_LOAD;
        colour.store_op = SDL_GPU_STOREOP_STORE;
        SDL_GPUDepthStencilTargetInfo depth{};
        depth.texture = t.depth;
        depth.load_op = SDL_GPU_LOADOP_LOAD;
        depth.store_op = SDL_GPU_STOREOP_STORE;
        SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &colour, 1, &depth);
        SDL_GPUBufferBinding vbb{vb, 0}, ibb{ib, 0};
        SDL_BindGPUVertexBuffers(pass, 0, &vbb, 1);
        SDL_BindGPUIndexBuffer(pass, &ibb, SDL_GPU_INDEXELEMENTSIZE_32BIT);
        for (const dx::gpu::Cmd& c : cmds) {
            SDL_BindGPUGraphicsPipeline(pass, dx::gpu::pipeline(c.key));
            SDL_GPUTextureSamplerBinding binding{dx::gpu::resources().white, dx::gpu::sampler(c.sampler_key)};
            SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
            SDL_PushGPUFragmentUniformData(cmd, 0, &c.frag, sizeof c.frag);
            SDL_PushGPUVertexUniformData(cmd, 0, &c.vert, sizeof c.vert);
            SDL_DrawGPUIndexedPrimitives(pass, c.count, 1, c.first, 0, 0);
        }
        SDL_EndGPURenderPass(pass);
        SDL_SubmitGPUCommandBuffer(cmd);
        SDL_ReleaseGPUTransferBuffer(dev, tb);
        SDL_ReleaseGPUBuffer(dev, vb);
        SDL_ReleaseGPUBuffer(dev, ib);
    }
    SDL_WaitForGPUIdle(dev);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DirectEncoding)->Unit(benchmark::kMicrosecond);

// A race-like 640x480 frame: a HUD block the CPU changed, one Execute of the 1,536
// vertices in 1,000 triangle lists of 15 (each after a state change, so none merge) and
// the flush; GPU waits outside the measurement. After warm-up nothing is allocated.
void BM_RaceFrame(benchmark::State& state) {
    Scene& s = scene();
    if (!recording_ready(state)) return;
    dx::d3d_renderer = kProgram;
    Bytes b;
    b.process(kVertices);
    for (uint32_t i = 0; i < 1000; ++i) {
        b.header(8, 8, 1);
        b.u32(23);  // ZFUNC
        b.u32(1 + i % 8);
        b.triangles(15, kVertices);
    }
    b.header(11, 0, 0);
    s.stream(b.b);
    uint16_t shade = 0;
    auto frame = [&] {
        ++shade;
        for (uint32_t y = 400; y < 432; ++y)
            for (uint32_t x = 16; x < 80; ++x) store16(s.target->pixels + y * s.target->pitch + 2 * x, shade);
        dx::gpu::cpu_wrote(s.target);
        s.execute();
        dx::gpu::flush(dx::gpu::After::kSubmit);
    };
    dx::gpu::target_state().rt_valid = true;
    for (int warm = 0; warm < 3; ++warm) frame();
    for (auto _ : state) {
        state.PauseTiming();
        SDL_WaitForGPUIdle(dx::gpu::render_device());
        state.ResumeTiming();
        frame();
    }
    SDL_WaitForGPUIdle(dx::gpu::render_device());
    bench::count_allocations(state, frame, 20);
    dx::d3d_renderer = kIdle;
}
BENCHMARK(BM_RaceFrame)->Unit(benchmark::kMillisecond);

// The overlay's row compare (one changed row) against a memcmp of the whole picture, and
// the full upload's conversion against a memcpy of its RGBA bytes.
void BM_OverlayFlushOfOneRow(benchmark::State& state) {
    Scene& s = scene();
    if (!recording_ready(state)) return;
    dx::gpu::set_target(s.target);
    dx::gpu::target_state().rt_valid = true;
    uint16_t shade = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SDL_WaitForGPUIdle(dx::gpu::render_device());
        store16(s.target->pixels + 240 * s.target->pitch, ++shade);
        dx::gpu::cpu_wrote(s.target);
        state.ResumeTiming();
        dx::gpu::flush(dx::gpu::After::kSubmit);
    }
    SDL_WaitForGPUIdle(dx::gpu::render_device());
}
BENCHMARK(BM_OverlayFlushOfOneRow)->Unit(benchmark::kMicrosecond);

void BM_PictureMemcmp(benchmark::State& state) {
    std::vector<uint16_t> a(640 * 480, 1), b(640 * 480, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size() * 2));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PictureMemcmp)->Unit(benchmark::kMicrosecond);

void BM_FullUploadConversion(benchmark::State& state) {
    std::vector<uint16_t> picture(640 * 480, 0xF81F);
    std::vector<uint32_t> rgba(640 * 480);
    for (auto _ : state) {
        host::convert_rgb565(reinterpret_cast<const uint8_t*>(picture.data()), 640, 480, 1280, rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 640 * 480 * 4);
}
BENCHMARK(BM_FullUploadConversion)->Unit(benchmark::kMicrosecond);

void BM_RgbaMemcpy(benchmark::State& state) {
    std::vector<uint32_t> from(640 * 480, 1), to(640 * 480);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 640 * 480 * 4);
}
BENCHMARK(BM_RgbaMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
