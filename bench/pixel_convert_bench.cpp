// Converting one 640x480 2D frame to RGBA, against a plain copy of the output's size.
// Goal: at least 1 Gpixel/s for each format and within 3x of the copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/pixel_convert.h"

namespace {

// Converts a fixed pseudo-random frame to 32-bit pixels in a timed loop for three source formats,
// and times a memcpy of the same output size beside them. Buffers are built before each loop, so
// their set-up is not measured. Work is counted in pixels, 307,200 per iteration, which makes the
// rates directly comparable: 1 Gpixel/s is about 0.31 ms a frame.
constexpr int kW = 640, kH = 480;
constexpr int64_t kPixels = int64_t{kW} * kH;

std::vector<uint8_t> frame_bytes(int bytes_per_pixel) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kPixels) * bytes_per_pixel);
    uint32_t seed = 12345;
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat in short cycles, so the byte comes from
        // the top. The fixed seed gives the same frame every run.
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

void BM_Rgb565ToRgba(benchmark::State& state) {
    std::vector<uint8_t> src = frame_bytes(2);
    std::vector<uint32_t> out(kPixels);
    for (auto _ : state) {
        // Rows are packed without padding, so one row spans 640 * 2 = 1280 bytes.
        host::convert_rgb565(src.data(), kW, kH, kW * 2, out.data());
        // Together with the clobber this makes the stores count as used, so the compiler can't
        // drop them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Rgb565ToRgba);

void BM_Rgb555ToRgba(benchmark::State& state) {
    std::vector<uint8_t> src = frame_bytes(2);
    std::vector<uint32_t> out(kPixels);
    for (auto _ : state) {
        host::convert_rgb555(src.data(), kW, kH, kW * 2, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Rgb555ToRgba);

void BM_Pal8ToRgba(benchmark::State& state) {
    std::vector<uint8_t> src = frame_bytes(1);
    uint32_t palette[256];
    // A grey ramp: index 0x80 gives 0x00808080, the top byte staying zero.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101u;
    std::vector<uint32_t> out(kPixels);
    for (auto _ : state) {
        host::convert_pal8(src.data(), kW, kH, kW, palette, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Pal8ToRgba);

// The yardstick: copying the 1.2 MB of RGBA output, counted in output pixels.
void BM_MemcpyOfOutput(benchmark::State& state) {
    std::vector<uint32_t> src(kPixels, 0xFF808080u);
    std::vector<uint32_t> out(kPixels);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), static_cast<size_t>(kPixels) * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_MemcpyOfOutput);

}  // namespace
