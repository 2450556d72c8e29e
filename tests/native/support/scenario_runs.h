// Running a natives scenario of the synthetic test game in the real program, in a
// sandbox, and reading its result line
//   natives: <kind>: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace nativetest {

struct ScenarioRun {
    testsupport::RunResult result;
    std::string log;
    unsigned calls = 0, runs = 0;
    unsigned long long checks = 0, mismatches = 0;
    std::string hash;  // empty when the line is missing
};

// `skarvel --game-dir <test game> -- <word> <words...>` with SKARVEL_NATIVE unset unless
// `extra` sets it.
ScenarioRun run_natives_scenario(const std::string& word, const std::string& kind, const testsupport::Env& extra,
                                 const std::vector<std::string>& words = {});

}  // namespace nativetest
