// The COM object model against what it is built from: dx::lookup against an ordered
// map find, and a method called through its guest table (this resolved, class checked)
// against a plain thunk call of the same frame.
#include <benchmark/benchmark.h>

#include "bench/bench_guest.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "dx/com.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"

namespace {

using bench::com;
using bench::load32;
using bench::push;
using bench::store32;

constexpr int kLiveBlocks = 256;

struct Thing : dx::ComObj {
    uint32_t value = 7;
};

void Thing_Get() {
    rt::ShimFrame f("COM", "Thing_Get", 1);
    f.ret(dx::com_this<Thing>(f)->value);
}
void plain_method() {
    rt::ShimFrame f("COM", "Plain_Get", 1);
    f.ret(7);
}

struct Objects {
    std::vector<uint32_t> order;  // every live block, shuffled
    std::map<uint32_t, void*> map;
    uint32_t table = 0;
    Objects() {
        rt::memory_init();
        rt::set_game_module(SKARVEL_BENCH_SPREAD_MODULE);
        rt::guest_code();
        R.esp = rt::kInitialEsp;
        table = dx::make_vtable("IThing", {nullptr, nullptr, nullptr, &Thing_Get}, 4);
        for (int i = 0; i < kLiveBlocks; ++i) {
            auto* thing = new Thing;
            const uint32_t block = dx::expose(thing, "IThing", table);
            order.push_back(block);
            map.emplace(block, thing);
        }
        std::shuffle(order.begin(), order.end(), std::mt19937(11));
    }
};
Objects& objects() {
    static Objects o;
    return o;
}

void BM_OrderedMapFind(benchmark::State& state) {
    const auto& o = objects();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o.map.find(o.order[i])->second);
        if (++i == o.order.size()) i = 0;
    }
}
BENCHMARK(BM_OrderedMapFind);

void BM_ComLookup(benchmark::State& state) {
    const auto& o = objects();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dx::lookup(o.order[i]));
        if (++i == o.order.size()) i = 0;
    }
}
BENCHMARK(BM_ComLookup);


void BM_PlainThunkCall(benchmark::State& state) {
    const auto& o = objects();
    const uint32_t thunk = rt::register_thunk(&plain_method, "plain");
    size_t i = 0;
    for (auto _ : state) {
        push(o.order[i]);
        push(rt::kReturnSentinel);
        call_indirect(thunk);
        if (++i == o.order.size()) i = 0;
    }
}
BENCHMARK(BM_PlainThunkCall);

// As the game calls a method: the table from the block, the slot from the table.
void BM_ComCallThroughGuestTable(benchmark::State& state) {
    const auto& o = objects();
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t self = o.order[i];
        push(self);
        push(rt::kReturnSentinel);
        call_indirect(load32(load32(self) + 4 * 3));
        if (++i == o.order.size()) i = 0;
    }
}
BENCHMARK(BM_ComCallThroughGuestTable);

}  // namespace
