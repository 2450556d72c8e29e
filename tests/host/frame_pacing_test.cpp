// The pacing step on a fake clock: time moves only when the test does work or the step
// waits, so every interval below is exact.
#include "host/frame_pacing.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_video.h"
#include "runtime/module_interface.h"

namespace {

// Each test builds a fake environment and a pacing state, runs frames through the step and
// compares the times at which they left it. The state carries the deadline, the last capped target
// and the report counters from frame to frame, so a test that changes settings midway must keep
// using the same state. The environment records each wait and log line, which shows how an
// interval came about and not just its length. The profiler region is a global, so tests that
// check it set it first.
constexpr uint64_t kMs = 1000000;

class FakeEnv final : public host::PacingEnv {
public:
    uint64_t now = 1000 * kMs;  // away from 0, which the step treats as "not yet"
    int rate = 60;
    std::vector<uint64_t> waits;
    // The profiler region in force at each wait, index for index with waits.
    std::vector<uint8_t> wait_regions;
    std::vector<std::string> logs;
    bool throw_on_wait = false;

    uint64_t ticks_ns() override { return now; }
    // Cut down from the same clock, so both units agree: 1000.9 ms reads as tick 1000.
    uint64_t ticks_ms() override { return now / kMs; }
    // The wait is recorded before the throw, but the clock does not move, so a failed wait takes
    // no time.
    void delay_precise(uint64_t ns) override {
        waits.push_back(ns);
        wait_regions.push_back(prof_region);
        if (throw_on_wait) throw std::runtime_error("wait failed");
        now += ns;
    }
    int display_rate() override { return rate; }
    // Zero counts make the instruction and cycle figures in the work report exactly 0.000.
    void thread_counts(uint64_t* insns, uint64_t* cycles) override {
        *insns = 0;
        *cycles = 0;
    }
    void log(const char* text) override { logs.push_back(text); }
};

host::PacingSettings make_settings(int framerate, int game_frame_rate, bool vsync) {
    host::PacingSettings s;
    s.framerate = framerate;
    s.game_frame_rate = game_frame_rate;
    s.vsync = vsync;
    return s;
}

// Runs frames that each take `work_ns` before pacing; returns when each left the step.
std::vector<uint64_t> run_frames(host::PacingState* state, const host::PacingSettings& s,
                                 FakeEnv* env, int frames, uint64_t work_ns) {
    std::vector<uint64_t> left;
    for (int i = 0; i < frames; ++i) {
        // Work comes before the step, as in a real frame. With 5 ms of work and a 60 fps target,
        // the step has about 11.67 ms left to wait.
        env->now += work_ns;
        host::pace_frame(state, s, env);
        left.push_back(env->now);
    }
    return left;
}

struct RateCase {
    const char* what;
    // In the cases below, a framerate of 0 defers to game_frame_rate, -1 is unlimited, -2 follows
    // the display, and a positive value is the target itself.
    int framerate, game_frame_rate;
    bool vsync;
    int display;
    uint64_t work_ns;
    uint64_t interval_ns;  // between frames once running
};

TEST(FramePacing, TargetRateDecidesTheFrameInterval) {
    // Paced intervals are a second in nanoseconds divided by the rate and cut to a whole number:
    // 1000000000 / 60 = 16666666. Where the interval equals the work, the step must add nothing
    // and leave pacing to vsync or to no one.
    const RateCase cases[] = {
        {"defaults on 60 Hz: vsync paces", 0, 60, true, 60, 5 * kMs, 5 * kMs},
        {"defaults on 144 Hz: paced to 60", 0, 60, true, 144, 5 * kMs, 16666666},
        {"game rate 0: unlimited", 0, 0, false, 60, 5 * kMs, 5 * kMs},
        {"display rate", -2, 60, false, 75, 5 * kMs, 13333333},
        {"above the display, capped", 200, 60, false, 60, 5 * kMs, 16666666},
        {"capped to the display, vsync paces", 200, 60, true, 60, 5 * kMs, 5 * kMs},
        {"below the display with vsync", 30, 60, true, 60, 5 * kMs, 33333333},
        {"unlimited: the millisecond step alone", -1, 60, false, 60, 0, 1 * kMs},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEnv env;
        env.rate = c.display;
        host::PacingState state;
        prof_region = 1;
        std::vector<uint64_t> left =
            run_frames(&state, make_settings(c.framerate, c.game_frame_rate, c.vsync), &env, 30,
                       c.work_ns);
        // Starts at 2 to leave out the interval after the first frame, when the deadline has only
        // just been set up.
        for (size_t i = 2; i < left.size(); ++i)
            ASSERT_EQ(left[i] - left[i - 1], c.interval_ns) << "frame " << i;
        EXPECT_EQ(prof_region, 1);
        // Waiting is charged to region 4, and the caller's region 1 must be back afterwards.
        for (uint8_t region : env.wait_regions) EXPECT_EQ(region, 4);
        if (c.interval_ns == c.work_ns && c.work_ns > 0) {
            EXPECT_TRUE(env.waits.empty());
        }
    }
}

// No two frames leave within one millisecond tick, so an unlimited rate tops out at
// 1000 frames per second, reached only by 0.1 ms waits.
TEST(FramePacing, UnlimitedRateStopsAtOneFramePerMillisecond) {
    FakeEnv env;
    host::PacingState state;
    // With no work, the waits alone move the clock.
    std::vector<uint64_t> left = run_frames(&state, make_settings(-1, 60, false), &env, 1000, 0);
    EXPECT_GE(left.back() - left.front(), 999 * kMs);
    // Compares tick numbers, not distances: frames leaving at 1000.9 and 1001.0 ms would pass
    // although they are 0.1 ms apart.
    for (size_t i = 1; i < left.size(); ++i) ASSERT_NE(left[i] / kMs, left[i - 1] / kMs);
    for (uint64_t w : env.waits) ASSERT_EQ(w, 100000u);
}

TEST(FramePacing, CappedTargetIsLoggedOncePerTarget) {
    FakeEnv env;
    host::PacingState state;
    run_frames(&state, make_settings(200, 60, false), &env, 50, 2 * kMs);
    ASSERT_EQ(env.logs.size(), 1u);
    EXPECT_EQ(env.logs[0], "frame rate: 200 fps is above the display's 60 Hz, capped\n");

    run_frames(&state, make_settings(240, 60, false), &env, 50, 2 * kMs);
    ASSERT_EQ(env.logs.size(), 2u);
    EXPECT_EQ(env.logs[1], "frame rate: 240 fps is above the display's 60 Hz, capped\n");

    // A target of 60 is not capped and does not clear the remembered 240, so going back to 240
    // logs nothing.
    run_frames(&state, make_settings(60, 60, false), &env, 5, 2 * kMs);
    run_frames(&state, make_settings(240, 60, false), &env, 5, 2 * kMs);
    EXPECT_EQ(env.logs.size(), 2u) << "240 is still the last capped target";
}

TEST(FramePacing, LateFrameReanchorsWithoutWaiting) {
    FakeEnv env;
    host::PacingState state;
    host::PacingSettings s = make_settings(60, 60, false);
    const uint64_t period = 16666666;
    run_frames(&state, s, &env, 3, 5 * kMs);
    size_t waits_before = env.waits.size();

    // 30 ms of work overruns the 16.67 ms period, so the deadline has already passed when the step
    // runs.
    uint64_t late_left = run_frames(&state, s, &env, 1, 30 * kMs).back();
    EXPECT_EQ(env.waits.size(), waits_before);
    // The new deadline counts from when the late frame left, not from the missed deadline, so
    // later frames are not shortened to catch up.
    EXPECT_EQ(state.next, late_left + period);

    uint64_t next_left = run_frames(&state, s, &env, 1, 5 * kMs).back();
    EXPECT_EQ(next_left, late_left + period);
}

TEST(FramePacing, DeadlineMoreThanOnePeriodAheadReanchors) {
    FakeEnv env;
    host::PacingState state;
    run_frames(&state, make_settings(30, 60, false), &env, 3, 5 * kMs);
    size_t waits_before = env.waits.size();
    // At 30 fps the deadline lies 33.33 ms ahead. After 5 ms of work 28.33 ms remain, more than
    // the new 16.67 ms period, so waiting for it would hold one frame at the old rate.
    uint64_t switched = run_frames(&state, make_settings(60, 60, false), &env, 1, 5 * kMs).back();
    EXPECT_EQ(env.waits.size(), waits_before) << "no oversleep after a faster target";
    uint64_t next = run_frames(&state, make_settings(60, 60, false), &env, 1, 5 * kMs).back();
    EXPECT_EQ(next - switched, 16666666u);
}

TEST(FramePacing, ReportsFrameRateAndFrameWorkEveryTwoSeconds) {
    FakeEnv env;
    host::PacingState state;
    state.fps_log = true;
    state.work.on = true;
    // 150 frames at 60 fps last about 2.5 seconds: enough for one two-second report, too short for
    // a second.
    run_frames(&state, make_settings(60, 60, false), &env, 60 * 5 / 2, 5 * kMs);

    std::vector<std::string> fps, work;
    for (const std::string& line : env.logs)
        (line.rfind("fps: ", 0) == 0 ? fps : work).push_back(line);
    ASSERT_EQ(fps.size(), 1u);
    double rate = 0;
    ASSERT_EQ(std::sscanf(fps[0].c_str(), "fps: %lf\n", &rate), 1);
    EXPECT_NEAR(rate, 60.0, 1.0);  // the period's count includes its first frame
    EXPECT_EQ(fps[0].back(), '\n');

    ASSERT_EQ(work.size(), 1u);
    unsigned long long frames = 0;
    // sscanf counts only the converted number and would accept a wrong ending after it, so the
    // full line is rebuilt and compared below.
    ASSERT_EQ(std::sscanf(work[0].c_str(),
                          "frame work: 5.000 ms, 0.000 M instructions, 0.000 M cycles per frame "
                          "(%llu frames)",
                          &frames),
              1)
        << work[0];
    EXPECT_EQ(work[0], "frame work: 5.000 ms, 0.000 M instructions, 0.000 M cycles per frame (" +
                           std::to_string(frames) + " frames)\n");
    // Two seconds at 60 fps are 120 frames; one either way allows for where the period's edges
    // fall.
    EXPECT_GE(frames, 119u);
    EXPECT_LE(frames, 121u);
}

// A frame whose wait fails still marks when it left, so the next frame's work is only
// its own, and the profiler region is restored.
TEST(FramePacing, FailedWaitStillEndsTheFrame) {
    FakeEnv env;
    host::PacingState state;
    state.work.on = true;
    host::PacingSettings s = make_settings(60, 60, false);
    // These frames set up a deadline, so the next one, with only 5 ms of work, has to wait and
    // meets the failure.
    run_frames(&state, s, &env, 2, 5 * kMs);
    prof_region = 1;
    env.now += 5 * kMs;
    env.throw_on_wait = true;
    EXPECT_THROW(host::pace_frame(&state, s, &env), std::runtime_error);
    // The failed wait left the clock alone, so the frame's leaving time is the current time.
    EXPECT_EQ(state.work.left, env.now);
    EXPECT_EQ(prof_region, 1);
}

TEST(DisplayRefreshRate, RoundsToWholeHertz) {
    struct Case {
        float refresh;
        int expected;
    };
    // Rounds to the nearest whole number, so 59.94 gives 60 and 74.4 gives 74. Zero and negative
    // rates fall back to 60, as a null mode does below.
    const Case cases[] = {{59.94f, 60}, {60.0f, 60}, {143.856f, 144}, {29.97f, 30},
                          {74.4f, 74},  {0.0f, 60},  {-1.0f, 60}};
    for (const Case& c : cases) {
        SDL_DisplayMode mode{};
        mode.refresh_rate = c.refresh;
        EXPECT_EQ(host::whole_refresh_rate(&mode), c.expected) << c.refresh;
    }
    EXPECT_EQ(host::whole_refresh_rate(nullptr), 60);
}

}  // namespace
