// The enhancements read their state file and environment once per process, so a case
// that needs a fresh start runs as a child: this test program again, filtered to one
// GameChild test, in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/guest_words.h"
#include "runtime/game_module.h"
#include "runtime/loader.h"
#include "runtime/module_interface.h"
#include "tests/support/test_support.h"

namespace gametest {

// Guest words as the game's code leaves them for the hooks.
inline constexpr auto& rd = game::ld32;
inline constexpr auto& wr = game::st32;
inline constexpr auto& rdf = game::ldf;
inline constexpr auto& wrf = game::stf;

constexpr const char* kChildVariable = "SKARVEL_TEST_GAME_CHILD";

inline bool is_child(const char* name) {
    const char* v = std::getenv(kChildVariable);
    return v && std::strcmp(v, name) == 0;
}

#define GAME_CHILD_ONLY(name) \
    if (!gametest::is_child(name)) GTEST_SKIP() << "runs only as a child of the game tests"

// Variables of the enhancements a child must not inherit unless a case sets them.
inline testsupport::Env clean_env() {
    testsupport::Env env;
    for (const char* name : {"SKARVEL_MODES", "SKARVEL_PSP_PROFILE", "SKARVEL_VIRTUAL_PAD", "SKARVEL_OPPONENTS",
                             "SKARVEL_AI_LOD", "SKARVEL_PITCH_TAU", "SKARVEL_PITCH_LOG", "SKARVEL_PROF",
                             "SKARVEL_MEM_STATS", "SKARVEL_BIKE_LOD_SCALE"})
        env.push_back({name, testsupport::kUnset});
    return env;
}

// Runs GameChild.<name> in `folder` with `env` on top of clean_env().
inline testsupport::RunResult run_child(const char* name, const std::string& folder,
                                        const testsupport::Env& env = {}) {
    testsupport::Env all = clean_env();
    all.insert(all.end(), env.begin(), env.end());
    all.push_back({kChildVariable, name});
    return testsupport::run(testsupport::this_program(), {std::string("--gtest_filter=GameChild.") + name}, all,
                            30000, folder);
}

// Guest memory, the test game's image and its module, whose stand-ins answer the hooks'
// calls of the game's functions; esp on the guest stack.
inline void load_game_module() {
    static const bool loaded = [] {
        testsupport::guest_memory_once();
        rt::set_game_module(SKARVEL_GAME_TEST_MODULE);
        rt::load_image(testsupport::test_game_dir() + "/game.EXE");
        return true;
    }();
    (void)loaded;
    R.esp = 0x002FE000;
}

inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace gametest
