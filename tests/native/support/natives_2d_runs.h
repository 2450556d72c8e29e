// Running the 2D cases two ways from one state, for the native tests: through the
// module's hooked entry (the native in mode 1) and through the translated body alone.
#pragma once

#include <string>

#include "runtime/dispatch.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_2d_cases.h"

namespace nativetest {

// The guest stretches a call of `f` may write: its outputs and the stack below the call.
inline Areas areas_of(natives2d::Function f) {
    using namespace gamedata;
    Areas areas = {{kCallEsp - 0x100, 0x120}};
    switch (f) {
    case natives2d::kTileFill:
    case natives2d::kSpriteBlit: areas.push_back({kFixTarget, kFixTargetBytes}); break;
    case natives2d::kPaletteRange: areas.push_back({kFixPaletteOwner, palette_owner::kSize}); break;
    case natives2d::kSwapBytes: areas.push_back({kFixSwap - 0x100, kFixSwapBytes + 0x200}); break;
    default: break;
    }
    return areas;
}

inline uint32_t standin_runs(natives2d::Function f) {
    return tg::ld32(gamedata::standin_runs(static_cast<gamedata::Standin>(f)));
}

inline TwoRuns run_both(const natives2d::Call& c) {
    return run_both_from(
        areas_of(c.function), natives2d::kFunctionVas[c.function],
        [&](RecompFn body) { natives2d::call_as_game(c, natives2d::kCallReturn, body); },
        [&] { return standin_runs(c.function); });
}

// The sprite blit defines none of eax, ecx and edx; everything else is compared.
inline std::string differences_of(const natives2d::Call& c, const TwoRuns& runs) {
    return differences(runs.hooked, runs.translated, c.function != natives2d::kSpriteBlit);
}

}  // namespace nativetest
