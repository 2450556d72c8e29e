// HUD placement of a 1280x960 frame against its budget: 64 candidate draws in 16 elements
// of four touching 16x16 quads, spread over the side and middle thirds, each offered to
// the recording's candidate test, then one placement. The frame's vertices are put back
// before each frame (their copy is measured on its own), and after warm-up nothing is
// allocated. No device is needed: placement works on the recorded lists alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "dx/d3d_gpu.h"
#include "dx/d3d_gpu_hud.h"
#include "dx/d3d_gpu_record.h"
#include "host/settings.h"

namespace {

namespace gpu = dx::gpu;

constexpr uint32_t kWidth = 1280, kHeight = 960, kElements = 16, kQuadsPerElement = 4;
constexpr uint32_t kDraws = kElements * kQuadsPerElement, kVertices = 4 * kDraws;

struct HudFrame {
    std::vector<gpu::GpuVertex> pristine;
    uint16_t indices[6] = {0, 1, 2, 2, 1, 3};

    HudFrame() {
        bench::guest_machine();  // the allocation count looks at the guest heap too
        settings::edit()->hudscale = 0.0f;
        gpu::TargetState& t = gpu::target_state();
        t.g_w = kWidth, t.g_h = kHeight, t.rt_w = 2 * kWidth, t.rt_h = 2 * kHeight;
        // Elements on a 4 x 4 grid: columns in both side thirds and the middle one.
        for (uint32_t e = 0; e < kElements; ++e) {
            const float ex = 40.0f + 380.0f * static_cast<float>(e % 4), ey = 40.0f + 280.0f * static_cast<float>(e / 4);
            for (uint32_t q = 0; q < kQuadsPerElement; ++q) {
                const float x0 = ex + 16.0f * static_cast<float>(q);
                for (uint32_t c = 0; c < 4; ++c) {
                    const float x = x0 + (c & 1 ? 16.0f : 0.0f), y = ey + (c & 2 ? 16.0f : 0.0f);
                    pristine.push_back({2 * x / kWidth - 1, 1 - 2 * y / kHeight, 0, 1, 0xFFFFFFFF, 0, 0, 0});
                }
            }
        }
        gpu::Recording& r = gpu::recording();
        gpu::drop_frame();
        std::memcpy(r.frame_vertices.extend(kVertices), pristine.data(), kVertices * sizeof(gpu::GpuVertex));
        gpu::Cmd* cmds = r.frame_cmds.extend(kDraws);
        std::memset(static_cast<void*>(cmds), 0, kDraws * sizeof(gpu::Cmd));
    }
    void restore() {
        std::memcpy(gpu::recording().frame_vertices.data(), pristine.data(), kVertices * sizeof(gpu::GpuVertex));
    }
    void place() {
        restore();
        for (uint32_t d = 0; d < kDraws; ++d) benchmark::DoNotOptimize(gpu::hud_record(4 * d, 4, indices, 2, d));
        gpu::hud_apply();
    }
};

HudFrame& frame() {
    static HudFrame f;
    return f;
}

void BM_HudPlacementOf64Candidates(benchmark::State& state) {
    HudFrame& f = frame();
    for (int warm = 0; warm < 3; ++warm) f.place();
    for (auto _ : state) f.place();
    benchmark::DoNotOptimize(gpu::recording().frame_vertices.data());
    state.counters["middle_elements"] = static_cast<double>(gpu::hud_state().tracks.size());
    bench::count_allocations(state, [&] { f.place(); });
}
BENCHMARK(BM_HudPlacementOf64Candidates)->Unit(benchmark::kMicrosecond);

// The put-back of the frame's vertices that each placement above includes.
void BM_HudFrameVertexCopy(benchmark::State& state) {
    HudFrame& f = frame();
    for (auto _ : state) {
        f.restore();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HudFrameVertexCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
