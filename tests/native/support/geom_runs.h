// Running the geometry cases two ways from one state, for the native tests: through the
// module's hooked entries (the natives in the process's mode) and with every geometry
// native switched off, so that the translated bodies run throughout, their callees too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/module_interface.h"
#include "tests/native/support/native_test_support.h"
#include "tests/native/support/translated_only.h"
#include "tests/testgame/natives_geom_cases.h"

namespace nativetest {

// Everything the geometry functions write: the game's data section and the fixture's
// records and models (the guest stack is the functions' own scratch and left out).
inline Areas geom_areas() {
    using namespace gamedata;
    return {{kGameDataStart, kGameDataEnd - kGameDataStart}, {kFixGeomThis, kFixGeomEnd - kFixGeomThis}};
}

// The x87 stack a caller holds at the calls: two values the functions must leave.
inline void caller_x87() {
    F.top = 6;
    F.st[6] = 1234.5;
    F.st[7] = -0.0625;
}

// What a call leaves in the registers and x87 state that the game's code defines.
struct CallResult {
    uint32_t va;
    GuestRegs regs;
    uint16_t cw, sw;
    uint32_t top;
    double caller[2];
};
inline CallResult result_now(uint32_t va) { return {va, R, F.cw, F.sw, F.top, {F.st[6], F.st[7]}}; }

// The edge split leaves eax, ecx and edx undefined.
inline std::string call_differences(const CallResult& a, const CallResult& b) {
    GuestState x, y;
    x.regs = a.regs;
    y.regs = b.regs;
    std::string out = differences(x, y, a.va != gamedata::kEdgeSplitVa);
    if (a.cw != b.cw || a.sw != b.sw || a.top != b.top) {
        out += "fpu cw/sw/top " + std::to_string(a.cw) + "/" + std::to_string(a.sw) + "/" + std::to_string(a.top) +
               " against " + std::to_string(b.cw) + "/" + std::to_string(b.sw) + "/" + std::to_string(b.top) + "\n";
    }
    if (std::memcmp(a.caller, b.caller, sizeof a.caller) != 0) out += "the caller's x87 registers\n";
    return out;
}

constexpr uint32_t kScratchStack = 0x1000;

// A run of calls: the result of each and the state after the last.
struct Run {
    std::vector<CallResult> results;
    GuestState after;
};

// Runs `calls` (a function handing each call to a visitor) through the hooked entries,
// then from the same state with the natives off; the state afterwards is the second's.
template <typename Calls>
std::pair<Run, Run> run_both_ways(Calls&& calls) {
    const Areas areas = geom_areas();
    const GuestState before = capture(areas);
    // The stack below the calls is scratch, but the clip path copies stale bytes of it
    // into face records: both runs start from the same.
    const GuestState stack = capture({{kCallEsp - kScratchStack, kScratchStack}});
    auto one_run = [&] {
        Run run;
        calls([&](const geomcases::Call& c) {
            caller_x87();
            R.esp = kCallEsp;
            geomcases::call_as_game(c);
            run.results.push_back(result_now(c.va));
            R.esp = kCallEsp;
        });
        run.after = capture(areas);
        return run;
    };
    Run hooked = one_run();
    put_back(before);
    put_back(stack);
    TranslatedOnly off;
    Run translated = one_run();
    return {std::move(hooked), std::move(translated)};
}

// The first difference of two runs, or "".
inline std::string run_differences(const Run& a, const Run& b) {
    if (a.results.size() != b.results.size()) return "calls differ in number";
    for (size_t i = 0; i < a.results.size(); ++i) {
        const std::string d = call_differences(a.results[i], b.results[i]);
        if (!d.empty()) return "call " + std::to_string(i) + ": " + d;
    }
    for (size_t i = 0; i < a.after.areas.size(); ++i) {
        const auto& [va, x] = a.after.areas[i];
        const auto& y = b.after.areas[i].second;
        if (std::memcmp(x.data(), y.data(), x.size()) == 0) continue;
        size_t k = 0;
        while (x[k] == y[k]) ++k;
        char line[96];
        std::snprintf(line, sizeof line, "byte 0x%08x: 0x%02x against 0x%02x\n", static_cast<uint32_t>(va + k), x[k], y[k]);
        return line;
    }
    return "";
}

}  // namespace nativetest
