// The smoothed bike pitch: shown to the view only, the game's own bytes back before its
// physics step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/settings.h"
#include "runtime/module_interface.h"
#include "tests/game/game_child.h"
#include "tests/support/test_support.h"

namespace {

using gametest::run_child;
using gametest::wr;
using gametest::rdf;
using gametest::wrf;

constexpr uint32_t kRecords = 0x581218, kRecordBytes = 0x3209;
constexpr uint32_t kViewed = 0x508834, kFrameMs = 0x4E980C;
constexpr uint32_t kBike = 0xBC, kForward = 0x198, kCamera = 0x2E55;


// A frame of that pitch about the x axis, turned by `yaw` about the vertical first.
void write_frame(uint32_t frame, double pitch, double yaw = 0.3) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double rows[9] = {cy, 0, -sy, sy * -sp, cp, cy * -sp, sy * cp, sp, cy * cp};
    for (int i = 0; i < 9; ++i) wrf(frame + 4 * i, static_cast<float>(rows[i]));
}

double pitch_of(uint32_t frame) {
    const double x = rdf(frame + 24), y = rdf(frame + 28), z = rdf(frame + 32);
    return std::asin(y / std::sqrt(x * x + y * y + z * z));
}

// The game's physics step: the bike, its camera (0.1 above) and the forward vector.
void physics(uint32_t record, double raw) {
    write_frame(record + kBike, raw);
    write_frame(record + kCamera, raw + 0.1);
    for (int i = 0; i < 3; ++i) wrf(record + kForward + 4 * i, rdf(record + kBike + 24 + 4 * i));
    std::memset(M + record + kBike + 36, 0x11, 12);  // the 12 bytes after each frame come along
    std::memset(M + record + kCamera + 36, 0x22, 12);
}

std::vector<uint8_t> bytes(uint32_t record) {
    std::vector<uint8_t> b(M + record, M + record + kRecordBytes);
    return b;
}

// 20 frames of 16 ms: raw pitch 0, 0.2 from frame 5, 0.8 from frame 15; the view's
// bike and camera pitch each frame, and whether the physics found its own bytes again.
TEST(GameChild, PitchFrames) {
    GAME_CHILD_ONLY("PitchFrames");
    testsupport::guest_memory_once();
    const uint32_t record = kRecords + 2 * kRecordBytes;
    wr(kViewed, 2);
    wr(kFrameMs, 16);
    std::vector<uint8_t> after_physics;
    for (int frame = 0; frame < 20; ++frame) {
        game_hook_pitch_sim();
        const bool restored = after_physics.empty() || bytes(record) == after_physics;
        const double raw = frame < 5 ? 0 : frame < 15 ? 0.2 : 0.8;
        physics(record, raw);
        after_physics = bytes(record);
        game_hook_pitch_view();
        const double forward_error = std::fabs(rdf(record + kForward + 4) - rdf(record + kBike + 28));
        std::fprintf(stderr, "frame %d shown %.6f camera %+.6f restored %d forward %d\n", frame, pitch_of(record + kBike),
                     pitch_of(record + kCamera) - pitch_of(record + kBike), restored, forward_error < 1e-6);
    }
}

double shown_at(const std::string& out, int frame) {
    const std::string key = "frame " + std::to_string(frame) + " shown ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -9 : std::atof(out.c_str() + at + key.size());
}

TEST(BikePitch, AStepIsShownAtOnceByAllButTheLagLimitAndAJumpInFull) {
    const std::string dir = testsupport::make_temp_dir("game_pitch");
    const testsupport::RunResult run = run_child("PitchFrames", dir, {{"SKARVEL_PITCH_LOG", "1"}});
    testsupport::remove_tree(dir);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string& out = run.output;
    for (int f = 0; f < 5; ++f) EXPECT_NEAR(shown_at(out, f), 0, 1e-6) << f;
    EXPECT_NEAR(shown_at(out, 5), 0.15, 1e-5);
    for (int f = 6; f < 15; ++f) {
        EXPECT_GT(shown_at(out, f), shown_at(out, f - 1)) << f;
        EXPECT_LE(shown_at(out, f), 0.2 + 1e-5) << f;
    }
    EXPECT_GT(shown_at(out, 14), 0.19);
    EXPECT_NEAR(shown_at(out, 15), 0.8, 1e-5) << "a jump over 0.5 is shown in full";
    EXPECT_EQ(gametest::count_of(out, "camera +0.1"), 20u) << "the camera keeps its 0.1 above the bike\n" << out;
    EXPECT_EQ(gametest::count_of(out, "restored 1 forward 1"), 20u) << out;
    EXPECT_NE(out.find("pitch: dt 16 raw 0.2000 shown 0.1500\n"), std::string::npos) << out;
}

TEST(BikePitch, TimeConstantsNotAbove1CountAs120) {
    std::string baseline;
    for (const char* tau : {testsupport::kUnset, "120", "abc", "1", "0.5", "-3", "240"}) {
        const std::string dir = testsupport::make_temp_dir("game_pitch_tau");
        const testsupport::RunResult run = run_child("PitchFrames", dir, {{"SKARVEL_PITCH_TAU", tau}});
        testsupport::remove_tree(dir);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        std::string frames;
        for (int f = 0; f < 20; ++f) frames += std::to_string(shown_at(run.output, f)) + " ";
        if (baseline.empty()) baseline = frames;
        if (std::string(tau) == "240")
            EXPECT_NE(frames, baseline) << "a slower follower";
        else
            EXPECT_EQ(frames, baseline) << (tau == testsupport::kUnset ? "unset" : tau);
    }
}

TEST(BikePitch, TheGamesBytesComeBackUnlessTheGameChangedThem) {
    testsupport::guest_memory_once();
    const uint32_t record = kRecords + 5 * kRecordBytes;
    wr(kViewed, 5);
    wr(kFrameMs, 16);
    physics(record, 0);
    game_hook_pitch_view();
    game_hook_pitch_sim();
    physics(record, 0.2);
    const std::vector<uint8_t> game = bytes(record);
    game_hook_pitch_view();
    const std::vector<uint8_t> viewed = bytes(record);
    ASSERT_NE(viewed, game) << "the view shows 0.15";
    game_hook_pitch_view();
    EXPECT_EQ(bytes(record), viewed) << "a second view before the physics changes nothing";
    game_hook_pitch_sim();
    EXPECT_EQ(bytes(record), game);
    game_hook_pitch_sim();
    EXPECT_EQ(bytes(record), game) << "nothing to put back";

    // The game rewrote the bike frame between view and physics: that slot keeps the
    // game's bytes, the camera and the forward vector come back.
    game_hook_pitch_view();
    write_frame(record + kBike, 0.3);
    std::vector<uint8_t> expected = game;
    std::memcpy(expected.data() + kBike, M + record + kBike, 36);
    game_hook_pitch_sim();
    EXPECT_EQ(bytes(record), expected);

    // A viewed bike above 63, or smoothing off: no byte changes.
    physics(record, 0.25);
    const std::vector<uint8_t> before = bytes(record);
    wr(kViewed, 64);
    game_hook_pitch_view();
    EXPECT_EQ(bytes(record), before);
    wr(kViewed, 5);
    settings::edit()->pitchsmoothing = false;
    game_hook_pitch_view();
    game_hook_pitch_sim();
    EXPECT_EQ(bytes(record), before);
    settings::edit()->pitchsmoothing = true;
}

TEST(BikePitch, DegenerateFrames) {
    testsupport::guest_memory_once();
    const uint32_t record = kRecords + 7 * kRecordBytes;
    wr(kViewed, 7);
    wr(kFrameMs, 16);
    // Frame 1: pitch 0 is followed. Frame 2 asks 0.2, shown 0.15; its row 0 is too short to
    // turn about, so the bike frame stays as the game wrote it.
    physics(record, 0);
    game_hook_pitch_view();
    game_hook_pitch_sim();
    physics(record, 0.2);
    for (int i = 0; i < 3; ++i) wrf(record + kBike + 4 * i, 1e-7f);
    const std::vector<uint8_t> game = bytes(record);
    game_hook_pitch_view();
    EXPECT_EQ(std::memcmp(M + record + kBike, game.data() + kBike, 48), 0);
    EXPECT_NEAR(pitch_of(record + kCamera) - pitch_of(record + kBike), 0.05, 1e-5) << "the camera still turns";
    game_hook_pitch_sim();
    EXPECT_EQ(bytes(record), game);
    // A forward row of length 0 is pitch 0: nothing is divided by it.
    std::memset(M + record + kBike + 24, 0, 12);
    game_hook_pitch_view();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(rdf(record + kForward + 4 * i)));
    game_hook_pitch_sim();
}

}  // namespace
