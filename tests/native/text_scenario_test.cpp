// The program on the synthetic test game's "natives-text" scenario (the texture read and
// converted, HUD strings formatted and printed, quads entered, 2D frames shown), natives
// on, off, in check mode and with _output switched off by name: one result hash, the same
// frames but for the smoke rectangle, and the smoke rows converted natively or redone
// after the game's loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/scenario_runs.h"
#include "tests/support/test_support.h"

namespace {

using nativetest::count_of;
using nativetest::ScenarioRun;

constexpr int kFrames = 3, kWidth = 640, kHeight = 480;
// Where the scenario shows the smoke rectangle (columns 8..23, rows 4..11 of a texture
// shown twice its size at (400, 40)).
constexpr int kSmokeLeft = 416, kSmokeRight = 447, kSmokeTop = 48, kSmokeBottom = 63;

std::string frame_file(const std::string& dir, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06d.bmp", frame);
    return testsupport::read_text(dir + name);
}

// The 32-bit pixels of a bottom-up BMP, top row first; empty when it is no such file.
std::vector<uint32_t> pixels_of(const std::string& bmp) {
    std::vector<uint32_t> out;
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return out;
    uint32_t offset;
    int32_t w, h;
    std::memcpy(&offset, bmp.data() + 10, 4);
    std::memcpy(&w, bmp.data() + 18, 4);
    std::memcpy(&h, bmp.data() + 22, 4);
    if (w != kWidth || h != kHeight || bmp.size() < offset + 4ull * w * h) return out;
    out.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) std::memcpy(&out[static_cast<size_t>(y) * w], bmp.data() + offset + 4ull * w * (h - 1 - y), 4ull * w);
    return out;
}

bool in_smoke(size_t i) {
    const int x = static_cast<int>(i % kWidth), y = static_cast<int>(i / kWidth);
    return x >= kSmokeLeft && x <= kSmokeRight && y >= kSmokeTop && y <= kSmokeBottom;
}

TEST(TextScenario, EveryModeGivesOneResultHash) {
    const struct {
        const char* native;  // null: unset
        const char* off;
    } cases[] = {{nullptr, nullptr}, {"0", nullptr}, {"check", nullptr}, {nullptr, "native_output"}};
    std::string hash;
    std::vector<std::string> frames[4];
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(nativetest::mode_name(c.native, c.off));
        const std::string shots = testsupport::make_temp_dir("text-shots");
        testsupport::Env env = nativetest::mode_env(c.native, c.off);
        env.insert(env.end(), {{"SDL_VIDEO_DRIVER", testsupport::kUnset},
                               {"SKARVEL_SNAPSHOT_DIR", shots},
                               {"SKARVEL_SNAPSHOT_EVERY", "1"},
                               {"SKARVEL_VSYNC", "0"}});
        const ScenarioRun run = nativetest::run_natives_scenario("natives-text", "text", env);
        ASSERT_NO_FATAL_FAILURE(nativetest::expect_one_hash(run, hash));
        for (int f = 0; f < kFrames; ++f) frames[k].push_back(frame_file(shots, f));
        EXPECT_EQ(frame_file(shots, kFrames), "") << "no frame more";
        EXPECT_EQ(run.calls, 77u);
        EXPECT_EQ(run.mismatches, 0u);
        EXPECT_EQ(count_of(run.log, "MISMATCH"), 0u) << run.log;
        const std::string mode = c.native ? c.native : "";
        if (mode == "0") {
            EXPECT_EQ(count_of(run.log, "smoke: rows converted by the x86 loop, redone\n"), 1u) << run.log;
            EXPECT_EQ(count_of(run.log, "smoke: rows converted natively\n"), 0u);
        } else {
            EXPECT_EQ(count_of(run.log, "smoke: rows converted natively\n"), 1u) << run.log;
            EXPECT_EQ(count_of(run.log, "smoke: rows converted by the x86 loop, redone\n"), 0u);
        }
        if (mode == "check") {
            EXPECT_GT(run.checks, 1000u);
            for (const char* line : {"native: text print 0x493820 checked 1 times (mismatches so far: 0)\n",
                                     "native: quad 0x485e50 checked 1 times (mismatches so far: 0)\n",
                                     "native: 1 FormatV estimates compared\n"}) {
                EXPECT_EQ(count_of(run.log, line), 1u) << line;
            }
        } else {
            EXPECT_EQ(run.checks, 0u);
        }
        if (c.off) {
            EXPECT_EQ(count_of(run.log, "native: native_output off (SKARVEL_NATIVE_OFF)\n"), 1u) << run.log;
        }
    }
    // The natives' frames are the same files in every mode that converts smoke rows
    // natively; mode 0's differ inside the smoke rectangle only, where its texels were
    // redone.
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        ASSERT_FALSE(pixels_of(frames[0][f]).empty());
        EXPECT_TRUE(frames[2][f] == frames[0][f]);
        EXPECT_TRUE(frames[3][f] == frames[0][f]);
        const std::vector<uint32_t> on = pixels_of(frames[0][f]), off = pixels_of(frames[1][f]);
        ASSERT_EQ(off.size(), on.size());
        size_t differing = 0;
        for (size_t i = 0; i < on.size(); ++i) {
            if (on[i] == off[i]) continue;
            ++differing;
            ASSERT_TRUE(in_smoke(i)) << "pixel " << i % kWidth << "," << i / kWidth;
        }
        EXPECT_GT(differing, 0u);
    }
}

}  // namespace
