// The COM object model against what it is built from: dx::lookup against an ordered
// map find, and a method called through its guest table (this resolved, class checked)
// against a plain thunk call of the same frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "bench/bench_guest.h"
#include "dx/com.h"
#include "runtime/dispatch.h"

namespace {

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
        bench::guest_machine();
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
    bench::method_calls(state, o.order, std::array<uint32_t, 0>{}, [thunk](uint32_t) { return thunk; });
}
BENCHMARK(BM_PlainThunkCall);

// As the game calls a method: the table from the block, the slot from the table.
void BM_ComCallThroughGuestTable(benchmark::State& state) {
    const auto& o = objects();
    bench::method_calls(state, o.order, std::array<uint32_t, 0>{}, [](uint32_t self) { return bench::method_at(self, 3); });
}
BENCHMARK(BM_ComCallThroughGuestTable);

}  // namespace
