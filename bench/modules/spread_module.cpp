// A game-code module for the dispatch benchmarks: 10,000 functions at addresses spread
// over the game's code range the way a real image's are.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/module_interface.h"

namespace {

// `ret`: what the smallest translated function does.
void tiny_function() { R.esp += 4; }

constexpr uint32_t kCount = 10000;

std::vector<RecompFunction> make_table() {
    std::vector<RecompFunction> table;
    uint32_t va = 0x00401000;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < kCount; ++i) {
        table.push_back({va, 0, &tiny_function});
        seed = seed * 1103515245u + 12345u;
        va += 16 + ((seed >> 16) % 48) * 16;  // functions of 16 bytes to about 800
    }
    return table;
}

const std::vector<RecompFunction> table = make_table();

}  // namespace

extern "C" SKARVEL_MODULE_EXPORT const RecompModule recomp_module = {
    RECOMP_MODULE_VERSION, 0, table.data(), kCount, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0,
};
