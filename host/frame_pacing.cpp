/*
 * Holds a frame back to the chosen rate and sums up work and frame-rate figures around that wait.
 * pace_frame closes the work interval first, then resolves the target, waits for the deadline if
 * the target is positive, waits for the millisecond clock to move on, and counts the frame for the
 * rate report. What carries over between frames lives in the caller's PacingState, while time,
 * waits and log output go through PacingEnv.
 */
#include "host/frame_pacing.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/module_interface.h"

namespace host {

PacingEnv::~PacingEnv() = default;

namespace {

constexpr uint8_t kWaitRegion = 4;
constexpr uint64_t kReportPeriodNs = 2000000000ull;
constexpr uint64_t kReportPeriodMs = 2000;
constexpr uint64_t kTickStepNs = 100000;  // 0.1 ms

// Waits are charged to the profiler's wait region, not to the game.
class WaitRegion {
public:
    WaitRegion() : saved_(prof_region) { prof_region = kWaitRegion; }
    ~WaitRegion() { prof_region = saved_; }
    WaitRegion(const WaitRegion&) = delete;
    WaitRegion& operator=(const WaitRegion&) = delete;

private:
    uint8_t saved_;
};

// Marks the moment a frame leaves pacing, on every way out, so the next frame's work
// never includes this frame's wait.
class FrameWorkExit {
public:
    FrameWorkExit(FrameWorkReport* report, PacingEnv* env) : report_(report), env_(env) {}
    ~FrameWorkExit() {
        if (!report_->on) return;
        report_->left = env_->ticks_ns();
        env_->thread_counts(&report_->insns_at_left, &report_->cycles_at_left);
    }
    FrameWorkExit(const FrameWorkExit&) = delete;
    FrameWorkExit& operator=(const FrameWorkExit&) = delete;

private:
    FrameWorkReport* report_;
    PacingEnv* env_;
};

void log_line(PacingEnv* env, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_line(PacingEnv* env, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    env->log(text);
}

void frame_work_entry(FrameWorkReport* r, PacingEnv* env) {
    uint64_t now = env->ticks_ns();
    // A zero means no frame has left yet, so there is no interval to add. Otherwise a frame that
    // left at 5 ms and returns at 9 ms adds 4 ms of work.
    if (r->left != 0) {
        uint64_t insns = 0, cycles = 0;
        env->thread_counts(&insns, &cycles);
        r->work += now - r->left;
        r->insns += insns - r->insns_at_left;
        r->cycles += cycles - r->cycles_at_left;
        r->frames += 1;
    }
    if (r->since == 0) r->since = now;
    // The frame check keeps the averages below from dividing by zero.
    if (now - r->since >= kReportPeriodNs && r->frames > 0) {
        double n = static_cast<double>(r->frames);
        log_line(env,
                 "frame work: %.3f ms, %.3f M instructions, %.3f M cycles per frame (%llu "
                 "frames)\n",
                 static_cast<double>(r->work) / 1000000.0 / n,
                 static_cast<double>(r->insns) / 1000000.0 / n,
                 static_cast<double>(r->cycles) / 1000000.0 / n,
                 static_cast<unsigned long long>(r->frames));
        r->work = r->insns = r->cycles = r->frames = 0;
        r->since = now;
    }
}

// The rate to pace to, or -1 for none (unlimited, or vsync already paces).
int pacing_target(PacingState* state, const PacingSettings& settings, int display_rate,
                  PacingEnv* env) {
    int t = settings.framerate;
    if (t == 0) t = settings.game_frame_rate != 0 ? settings.game_frame_rate : -1;
    if (t == -2) {
        t = display_rate;
    } else if (t > display_rate) {
        // Remembers the rate before capping: 144 on a 60 Hz display is logged once, and going to
        // 60 and back to 144 stays silent.
        if (t != state->warned) {
            state->warned = t;
            log_line(env, "frame rate: %d fps is above the display's %d Hz, capped\n", t,
                     display_rate);
        }
        t = display_rate;
    }
    // Vsync already holds frames to the display's rate, so a deadline is kept only for a lower
    // target, such as 30 on a 60 Hz display.
    if (settings.vsync && t >= display_rate) t = -1;
    return t;
}

void wait_for_deadline(PacingState* state, int target, PacingEnv* env) {
    // The target must be positive, which pace_frame checks; 60 gives 16666666 ns.
    uint64_t period = 1000000000ull / static_cast<uint64_t>(target);
    uint64_t now = env->ticks_ns();
    // Late, or more than a period ahead (the target changed): start a new run of
    // deadlines from here instead of catching up or oversleeping.
    if (state->next <= now || state->next - now > period) {
        state->next = now + period;
        return;
    }
    {
        WaitRegion wait;
        env->delay_precise(state->next - now);
    }
    // Steps from the old deadline, not from the current time, so a late wake-up does not push back
    // the frames after it.
    state->next += period;
}

// Keeps two successive frames from leaving in the same millisecond tick, which holds even an
// unlimited rate to about 1000 fps. It polls in 0.1 ms sleeps and then stores the tick it ended
// on.
void leave_millisecond_tick(PacingState* state, PacingEnv* env) {
    while (env->ticks_ms() == state->last_ms) {
        WaitRegion wait;
        env->delay_precise(kTickStepNs);
    }
    state->last_ms = env->ticks_ms();
}

void frame_rate_report(PacingState* state, PacingEnv* env) {
    uint64_t ms = env->ticks_ms();
    if (state->count_since == 0) state->count_since = ms;
    state->count += 1;
    if (ms - state->count_since >= kReportPeriodMs) {
        log_line(env, "fps: %.1f\n",
                 static_cast<double>(state->count) * 1000.0 /
                     static_cast<double>(ms - state->count_since));
        state->count = 0;
        state->count_since = ms;
    }
}

}  // namespace

void pace_frame(PacingState* state, const PacingSettings& settings, PacingEnv* env) {
    if (state->work.on) frame_work_entry(&state->work, env);
    // Built after frame_work_entry has read the previous exit time; its destructor overwrites that
    // time once the waits and the rate report are over.
    FrameWorkExit exit_step(&state->work, env);

    int display_rate = env->display_rate();
    int target = pacing_target(state, settings, display_rate, env);
    if (target > 0) wait_for_deadline(state, target, env);
    leave_millisecond_tick(state, env);
    if (state->fps_log) frame_rate_report(state, env);
}

}  // namespace host
