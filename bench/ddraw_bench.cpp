// DirectDraw's blits against what they are made of: a same-depth 640x480 Blt against a
// memcpy of its rows, colour fills against a memset of the rectangle, keyed, stretched
// and mirrored blits against the tests' literal reference blitter, and a surface method
// called through its guest vtable among 500 live interface blocks against a plain thunk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <vector>

#include "bench/bench_guest.h"
#include "dx/com.h"
#include "dx/ddraw_blit.h"
#include "runtime/dispatch.h"
#include "tests/dx/reference_blitter.h"

namespace {

using bench::com;
using bench::load32;
using bench::push;
using bench::store32;

constexpr uint32_t kW = 640, kH = 480;

refblit::Surface noisy(uint32_t w, uint32_t h, uint32_t bpp) {
    refblit::Surface s = refblit::Surface::make(w, h, bpp);
    std::mt19937 rng(5);
    for (uint8_t& b : s.bytes) b = static_cast<uint8_t>(rng());
    return s;
}
dx::blit::Pixels view(refblit::Surface& s) { return {s.bytes.data(), s.width, s.height, s.pitch, s.bpp}; }

void BM_MemcpyRows(benchmark::State& state) {
    refblit::Surface src = noisy(kW, kH, 16), dst = refblit::Surface::make(kW, kH, 16);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kH; ++y) std::memcpy(dst.at(0, y), src.at(0, y), kW * 2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyRows);

void BM_BltRowCopy(benchmark::State& state) {
    refblit::Surface src = noisy(kW, kH, 16), dst = refblit::Surface::make(kW, kH, 16);
    for (auto _ : state) {
        dx::blit::copy(view(dst), {0, 0, kW, kH}, view(src), {0, 0, kW, kH}, {}, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BltRowCopy);

void BM_MemsetRect(benchmark::State& state) {
    const uint32_t bpp = static_cast<uint32_t>(state.range(0));
    refblit::Surface dst = refblit::Surface::make(kW, kH, bpp);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kH; ++y) std::memset(dst.at(0, y), 0x5A, kW * bpp / 8);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemsetRect)->Arg(8)->Arg(16);

void BM_BltColorFill(benchmark::State& state) {
    const uint32_t bpp = static_cast<uint32_t>(state.range(0));
    refblit::Surface dst = refblit::Surface::make(kW, kH, bpp);
    for (auto _ : state) {
        dx::blit::fill(view(dst), {0, 0, kW, kH}, 0xF81F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BltColorFill)->Arg(8)->Arg(16);

// The three kinds the goal names: keyed at the same size, stretched from 320x240, and
// mirrored both ways; each into a 640x480 destination.
struct Kind {
    uint32_t src_w, src_h;
    bool key;
    uint32_t ddfx;
};
constexpr Kind kKinds[] = {{kW, kH, true, 0}, {320, 240, false, 0}, {kW, kH, false, 0x6}, {320, 240, true, 0x6}};

void BM_ReferenceBlit(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    refblit::Surface src = noisy(k.src_w, k.src_h, 16), dst = refblit::Surface::make(kW, kH, 16);
    for (auto _ : state) {
        refblit::blit(dst, {0, 0, kW, kH}, src, {0, 0, k.src_w, k.src_h}, k.key, 0x0000, 0x3FFF, k.ddfx);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReferenceBlit)->DenseRange(0, 3);

void BM_Blit(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    refblit::Surface src = noisy(k.src_w, k.src_h, 16), dst = refblit::Surface::make(kW, kH, 16);
    for (auto _ : state) {
        dx::blit::copy(view(dst), {0, 0, kW, kH}, view(src), {0, 0, k.src_w, k.src_h}, {k.key, 0x0000, 0x3FFF},
                       k.ddfx);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Blit)->DenseRange(0, 3);

// ---- a COM call among 500 live interface blocks -------------------------------------



struct Surfaces {
    std::vector<uint32_t> order;  // every surface's interface pointer, shuffled
    uint32_t out = 0;
    Surfaces() {
        bench::guest_machine();
        out = rt::heap_alloc(4, true);
        push(0);
        push(out);
        push(0);
        push(rt::kReturnSentinel);
        rt::import_shim("imp_DDRAW_DirectDrawCreate")();
        const uint32_t dd = load32(out);
        // A 4x4 off-screen surface: DDSD_CAPS | HEIGHT | WIDTH, DDSCAPS_OFFSCREENPLAIN.
        const uint32_t desc = rt::heap_alloc(108, true);
        store32(desc, 108);
        store32(desc + 4, 0x7);
        store32(desc + 8, 4);
        store32(desc + 12, 4);
        store32(desc + 104, 0x40);
        for (int i = 0; i < 500; ++i) {
            com(dd, 6, {desc, out, 0});
            order.push_back(load32(out));
        }
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
    }
};
Surfaces& surfaces() {
    static Surfaces s;
    return s;
}

void plain_method() {
    rt::ShimFrame f("COM", "Plain_GetCaps", 2);
    store32(f.arg(1), 0x40);
    f.ret(0);
}

void BM_PlainThunkCall(benchmark::State& state) {
    Surfaces& s = surfaces();
    const uint32_t thunk = rt::register_thunk(&plain_method, "plain");
    size_t i = 0;
    for (auto _ : state) {
        push(s.out);
        push(s.order[i]);
        push(rt::kReturnSentinel);
        call_indirect(thunk);
        if (++i == s.order.size()) i = 0;
    }
}
BENCHMARK(BM_PlainThunkCall);

// IDirectDrawSurface::GetCaps: the table from the block, `this` resolved and its class checked.
void BM_ComCallThroughGuestTable(benchmark::State& state) {
    Surfaces& s = surfaces();
    size_t i = 0;
    for (auto _ : state) {
        com(s.order[i], 14, {s.out});
        if (++i == s.order.size()) i = 0;
    }
}
BENCHMARK(BM_ComCallThroughGuestTable);

}  // namespace
