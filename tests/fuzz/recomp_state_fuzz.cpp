// "recomp_state.txt": the enhancements' remembered modes and first-run marks, read on the
// first question, and the same answers again after a rewrite of the file.
#include <string>

#include "game/game_hooks.h"
#include "game/game_queries.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    fuzz::write_file("recomp_state.txt", std::string_view(reinterpret_cast<const char*>(data), size));
    game::forget_state();
    const uint32_t width = game::preferred_frame_width();
    const bool first = game::first_run();
    game::mark_mixer_defaults();  // rewrites the file when the mark was not there

    game::forget_state();
    fuzz::check(game::preferred_frame_width() == width && game::first_run() == first,
                "the rewritten file gives the same answers");
    fuzz::check(game::mark_mixer_defaults(), "the mixer's mark is kept");
    return 0;
}
