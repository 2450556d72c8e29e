// Running a natives scenario of the synthetic test game in the real program, in a
// sandbox, and reading its result line
//   natives: <kind>: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
#pragma once

#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/support/test_support.h"

namespace nativetest {

struct ScenarioRun : ProgramRun {
    unsigned calls = 0, runs = 0;
    unsigned long long checks = 0, mismatches = 0;
    std::string hash;  // empty when the line is missing
};

// `skarvel --game-dir <test game> -- <word> <words...>` with SKARVEL_NATIVE and
// SKARVEL_GEOM_TIME unset unless `extra` sets them.
ScenarioRun run_natives_scenario(const std::string& word, const std::string& kind, const testsupport::Env& extra,
                                 const std::vector<std::string>& words = {});

// A native mode of a run: SKARVEL_NATIVE and SKARVEL_NATIVE_OFF as a case gives them,
// null leaving one unset; and the mode in words, for a trace.
testsupport::Env mode_env(const char* native, const char* off);
std::string mode_name(const char* native, const char* off);

// Fatal unless `run` exited 0 with a result hash; that hash must be `hash`, which the
// first run of a series sets (empty before it). Call through ASSERT_NO_FATAL_FAILURE.
void expect_one_hash(const ScenarioRun& run, std::string& hash);

}  // namespace nativetest
