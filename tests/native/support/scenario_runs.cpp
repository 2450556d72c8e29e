/*
 * Starts the real program on one scenario, picks the counters and the hash out of the log line for
 * its kind, and holds a series of runs to one hash. mode_env builds the environment for such a
 * run, and mode_name words the same pair for a trace. A log without the line leaves zero counters
 * and an empty hash, which expect_one_hash rejects.
 */
#include "tests/native/support/scenario_runs.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nativetest {

ScenarioRun run_natives_scenario(const std::string& word, const std::string& kind, const testsupport::Env& extra,
                                 const std::vector<std::string>& words) {
    testsupport::Env env = {{"SKARVEL_GEOM_TIME", testsupport::kUnset}};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> all = {word};
    all.insert(all.end(), words.begin(), words.end());
    ScenarioRun run;
    static_cast<ProgramRun&>(run) = run_scenario(all, env);
    const std::string head = "natives: " + kind + ": ";
    const size_t at = run.log.find(head);
    char hash[16] = {};
    if (at != std::string::npos) {
        std::sscanf(run.log.c_str() + at + head.size(), "%u calls, %u stand-in runs, %llu checks, %llu mismatches, result %8s",
                    &run.calls, &run.runs, &run.checks, &run.mismatches, hash);
    }
    run.hash = hash;
    return run;
}

testsupport::Env mode_env(const char* native, const char* off) {
    testsupport::Env env;
    if (native) env.push_back({"SKARVEL_NATIVE", native});
    if (off) env.push_back({"SKARVEL_NATIVE_OFF", off});
    return env;
}

std::string mode_name(const char* native, const char* off) {
    return std::string("SKARVEL_NATIVE=") + (native ? native : "(unset)") + " SKARVEL_NATIVE_OFF=" +
           (off ? off : "(unset)");
}

void expect_one_hash(const ScenarioRun& run, std::string& hash) {
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    // The hash is the last field read and sscanf stops at the first field that does not fit, so
    // eight characters here mean that the counters were read too.
    ASSERT_EQ(run.hash.size(), 8u) << run.log;
    if (hash.empty()) hash = run.hash;
    EXPECT_EQ(run.hash, hash);
}

}  // namespace nativetest
