#include "tests/native/support/scenario_runs.h"

#include <cstdio>

namespace nativetest {

ScenarioRun run_natives_scenario(const std::string& word, const std::string& kind, const testsupport::Env& extra,
                                 const std::vector<std::string>& words) {
    const std::string home = testsupport::make_temp_dir(word);
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SKARVEL_NATIVE", testsupport::kUnset});
    env.push_back({"SKARVEL_GEOM_TIME", testsupport::kUnset});
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> args = {"--game-dir", testsupport::test_game_dir(), "--", word};
    args.insert(args.end(), words.begin(), words.end());
    ScenarioRun run;
    run.result = testsupport::run_skarvel(args, env, 120000);
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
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

}  // namespace nativetest
