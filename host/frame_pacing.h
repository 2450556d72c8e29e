// The pacing step that ends every presented frame: frame-work and frame-rate reports,
// the target rate with its display cap, deadline pacing and the millisecond step.
// The step is a function of its state, the current settings and an environment that
// supplies the clock, waits, the display rate and the log, so it runs the same on SDL's
// clock and on a test's fake one.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace host {

// Where the pacing step gets time, waits and reports. The program's environment uses
// SDL_GetTicksNS, SDL_GetTicks, SDL_DelayPrecise and rt::log.
class SKARVEL_API PacingEnv {
public:
    virtual ~PacingEnv();
    virtual uint64_t ticks_ns() = 0;
    virtual uint64_t ticks_ms() = 0;
    virtual void delay_precise(uint64_t ns) = 0;
    virtual int display_rate() = 0;
    virtual void thread_counts(uint64_t* insns, uint64_t* cycles) = 0;
    virtual void log(const char* text) = 0;
};

// The settings the step reads, taken anew for every frame.
struct PacingSettings {
    int32_t framerate = 0;  // 0 the game's rate, -1 unlimited, -2 the display's, N fps
    int32_t game_frame_rate = 0;
    bool vsync = false;
};

// The per-frame work report (SKARVEL_FRAME_WORK).
struct FrameWorkReport {
    bool on = false;
    uint64_t left = 0;    // ns when the previous frame left the step, 0 before the first
    uint64_t work = 0;    // ns of work summed over the period
    uint64_t frames = 0;  // frames in the period
    uint64_t since = 0;   // ns at the start of the period
    uint64_t insns = 0, cycles = 0;
    uint64_t insns_at_left = 0, cycles_at_left = 0;
};

struct PacingState {
    uint64_t next = 0;     // deadline of the next frame, ns
    uint64_t last_ms = 0;  // ms tick when the previous frame left the step
    int32_t warned = 0;    // the last target rate reported as capped
    bool fps_log = false;  // SKARVEL_FPS_LOG
    uint64_t count = 0, count_since = 0;  // frame-rate report period: frames, start ms
    FrameWorkReport work;
};

// Runs the whole step for one frame; marks its waits as profiler region 4. A capped
// target is logged once, until the target changes.
SKARVEL_API void pace_frame(PacingState* state, const PacingSettings& settings,
                            PacingEnv* env);

}  // namespace host
