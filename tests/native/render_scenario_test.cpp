// The program on the synthetic test game's "natives-frame" scenario on the real display,
// natives on, off and in check mode: one result hash and the same snapshot files, byte
// for byte; the check run checks the scene natives and finds no mismatch.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"

namespace {

using nativetest::count_of;

std::vector<std::string> bmp_files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The distinct byte values of a bitmap file's pixel array (from the offset its header gives).
size_t distinct_bytes(const std::string& bytes) {
    if (bytes.size() < 14) return 0;
    uint32_t from = 0;
    std::memcpy(&from, bytes.data() + 10, sizeof from);
    if (from >= bytes.size()) return 0;
    return std::set<char>(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()).size();
}

TEST(RenderScenario, EveryModeDrawsTheSameFrames) {
    const char* const modes[] = {nullptr, "0", "check"};
    std::string hash;
    std::vector<std::string> first_files, first_bytes;
    for (const char* mode : modes) {
        SCOPED_TRACE(nativetest::mode_name(mode, nullptr));
        const std::string shots = testsupport::make_temp_dir("natives-frame-shots");
        testsupport::Env env = nativetest::mode_env(mode, nullptr);
        env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
        env.push_back({"SKARVEL_VSYNC", "0"});
        env.push_back({"SKARVEL_SNAPSHOT_DIR", shots});
        env.push_back({"SKARVEL_SNAPSHOT_EVERY", "1"});
        const nativetest::ScenarioRun run = nativetest::run_natives_scenario("natives-frame", "frame", env);
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        EXPECT_EQ(run.calls, 24u);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "MISMATCH"), 0u) << run.log;
        EXPECT_EQ(count_of(run.log, "[guest debug] d3d check 19 ok: "), 1u) << run.log;
        const std::string m = mode ? mode : "";
        if (m == "check") {
            EXPECT_GT(run.checks, 0u);
            EXPECT_EQ(count_of(run.log, "native render: check against translated code\n"), 1u) << run.log;
            EXPECT_EQ(count_of(run.log, "native: track draw 0x40ce60 checked 1 times (mismatches so far: 0)\n"), 1u)
                << run.log;
        } else {
            EXPECT_EQ(run.checks, 0u);
        }
        if (m.empty()) {
            EXPECT_EQ(run.runs, 0u);
        }
        if (m == "0") {
            EXPECT_GT(run.runs, 100u);
        }

        const std::vector<std::string> files = bmp_files(shots);
        std::vector<std::string> bytes;
        for (const std::string& f : files) bytes.push_back(testsupport::read_text(shots + "/" + f));
        if (first_files.empty()) {
            first_files = files;
            first_bytes = bytes;
            // The GPU's own snapshots hold the drawn frames, not just the clear colour.
            for (size_t i = 0; i < files.size(); ++i) {
                if (files[i].rfind("gpu_", 0) == 0) {
                    EXPECT_GT(distinct_bytes(bytes[i]), 4u) << files[i];
                }
            }
        }
        EXPECT_EQ(files, first_files);
        for (size_t i = 0; i < files.size() && i < first_bytes.size(); ++i) {
            EXPECT_TRUE(bytes[i] == first_bytes[i]) << files[i] << " differs";
        }
    }
    EXPECT_FALSE(first_files.empty());
}

}  // namespace
