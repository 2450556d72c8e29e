// The sampling profiler (where the guest thread spends its time, by prof_region) and the
// per-hook native switches that SKARVEL_NATIVE_OFF sets by name.
//
// prof_register, prof_region and native_off are declared in runtime/module_interface.h,
// since the game-code module uses them too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/export.h"
#include "runtime/module_interface.h"

namespace prof {

// Sets prof_region for a scope and gives the previous one back on every exit.
class RegionScope {
public:
    explicit RegionScope(uint8_t region) : saved_(prof_region) { prof_region = region; }
    ~RegionScope() { prof_region = saved_; }
    RegionScope(const RegionScope&) = delete;
    RegionScope& operator=(const RegionScope&) = delete;

private:
    uint8_t saved_;
};

constexpr uint32_t kSampleIntervalUs = 200;
constexpr uint64_t kReportPeriodMs = 5000;
constexpr uint32_t kRegionCount = 256;
constexpr uint8_t kFirstHookRegion = 6;
constexpr uint8_t kSharedHookRegion = 255;

// Starts the sampler when SKARVEL_PROF asks for it; called once at start-up, after the
// crash handlers are installed.
SKARVEL_API void start();

// Once per presented frame: writes the deferred log and, with the sampler on, the report
// every 5 seconds.
SKARVEL_API void frame();
// prof::frame with the clock reading given, so the report can be driven without waiting.
SKARVEL_API void frame_at(uint64_t now_ms);

// One mixed audio block: the time it took to produce, the margin the channel had left
// (at most 999 counts the block as late) and the block's own length.
SKARVEL_API void audio_block(uint32_t worst_us, uint32_t margin, uint32_t budget_us);
// Bookkeeping of the audio callbacks; the report uses neither value.
SKARVEL_API void audio_mixing(bool mixing);
SKARVEL_API void audio_cpu(int amount);

// Audio statistics of the current report period (the budget is kept across periods).
// Atomic because the audio thread adds to them while the guest thread reports them.
extern SKARVEL_API std::atomic<uint32_t> audio_blocks;
extern SKARVEL_API std::atomic<uint32_t> audio_late;
extern SKARVEL_API std::atomic<uint32_t> audio_worst_us;
extern SKARVEL_API std::atomic<uint32_t> audio_budget_us;

// The name registered for a region, or null.
SKARVEL_API const char* region_name(uint8_t id);

// True when SKARVEL_PROF's value asks for the sampler: set, not empty, not "0...".
SKARVEL_API bool sampler_requested(const char* prof_env);
// True when name is exactly one of the comma-separated items of list.
SKARVEL_API bool name_listed(const std::string& list, const char* name);

struct AudioStats {
    uint32_t blocks = 0;
    uint32_t late = 0;
    uint32_t worst_us = 0;
    uint32_t budget_us = 0;
};

// The report lines of one period: the totals, the regions of at least 0.5 % of the
// samples (largest first), and the audio line when blocks were mixed.
SKARVEL_API std::string format_report(const uint32_t (&counts)[kRegionCount], uint32_t frames,
                                      uint64_t elapsed_ms, const AudioStats& audio);

}  // namespace prof
