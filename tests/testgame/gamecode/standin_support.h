// What every translated body of a natively hooked function does besides its work: it
// counts its run in a word of the test area, hashes the window the test area names on
// entry (what state the translated code started from), and tells whether the plant
// selector asks it for a planted difference (game_data_layout.h).
#pragma once

#include <cstdint>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {

inline void standin_entered(uint32_t runs_word) {
    st32(runs_word, ld32(runs_word) + 1);
    const uint32_t size = ld32(gamedata::kEntryHashSize);
    if (size == 0) return;
    uint32_t h = 2166136261u;
    const uint32_t start = ld32(gamedata::kEntryHashStart);
    for (uint32_t i = 0; i < size; ++i) h = (h ^ M[start + i]) * 16777619u;
    st32(gamedata::kEntryHash, h);
}

// `kind`: a gamedata::Plant, or a gamedata::GeomPlant.
inline bool planted(uint32_t va, uint32_t kind) {
    return ld32(gamedata::kPlantFunction) == va && ld32(gamedata::kPlantKind) == kind;
}

}  // namespace tg
