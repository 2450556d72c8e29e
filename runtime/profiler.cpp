// The sampling profiler and the native switches.
#include "runtime/profiler.h"

#include <SDL3/SDL_timer.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/plat.h"
#include "runtime/log.h"

namespace prof {

// A sampler callback adds one count per tick to a table indexed by the region byte the guest
// thread last set. Once per frame, frame_at checks whether the report period has passed, then
// empties the table, reads the audio counters and logs the text format_report builds from both.
// The audio side feeds those counters through audio_block. Until start has turned the sampler on,
// frame_at only flushes the queued log and audio_block does nothing. prof_register hands out the
// ids that serve as table index, name index and native_off index alike.
std::atomic<uint32_t> audio_blocks{0};
std::atomic<uint32_t> audio_late{0};
std::atomic<uint32_t> audio_worst_us{0};
std::atomic<uint32_t> audio_budget_us{0};

namespace {

// Pointers are kept, not copied: callers register string literals.
const char* g_names[kRegionCount] = {
    "game code (translated)",
    "Win32 / COM shims",
    "D3D Execute",
    "present",
    "wait",
    "audio mixing (audio thread)",
};
uint32_t g_next_region = kFirstHookRegion;

// Relaxed loads and stores compile to plain moves, so the tick stays one increment; a
// sample lost to the guest thread's reset is acceptable.
std::atomic<uint32_t> g_samples[kRegionCount];

std::atomic<bool> g_on{false};
uint32_t g_frames = 0;
uint64_t g_period_start_ms = 0;

std::atomic<bool> g_audio_mixing{false};
std::atomic<int64_t> g_audio_cpu{0};

// The variable is read on the first call only, so later changes to the environment have no effect.
// is_set tells an unset variable from an empty one, which both give an empty list.
const std::string& native_off_list(bool* is_set) {
    static bool set = false;
    static const std::string list = [] {
        const char* value = std::getenv("SKARVEL_NATIVE_OFF");
        set = value != nullptr;
        return std::string(value ? value : "");
    }();
    *is_set = set;
    return list;
}

void tick() {
    // prof_region is a plain byte that the guest thread writes; read it as one load.
    const uint8_t region = std::atomic_ref<uint8_t>(prof_region).load(std::memory_order_relaxed);
    // A byte index cannot leave the 256-entry table, so no range check is needed.
    std::atomic<uint32_t>& counter = g_samples[region];
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* fmt, ...) {
    // Text beyond 511 characters is cut off, not overrun.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    out->append(line);
}

}  // namespace

const char* region_name(uint8_t id) { return g_names[id]; }

bool sampler_requested(const char* prof_env) {
    return prof_env != nullptr && prof_env[0] != '\0' && prof_env[0] != '0';
}

bool name_listed(const std::string& list, const char* name) {
    // The added commas let the first and last items match and keep parts of a name from matching:
    // "a,bc" becomes ",a,bc,", which holds ",bc," but not ",b,". Spaces are not trimmed.
    return ("," + list + ",").find("," + std::string(name) + ",") != std::string::npos;
}

void start() {
    if (!sampler_requested(std::getenv("SKARVEL_PROF"))) return;
    const bool started = plat::host()->execution->start_sampler(kSampleIntervalUs, tick);
    // A sampler that could not start leaves this false, so no reports follow.
    g_on.store(started);
    rt::log("prof: sampler %s\n", started ? "started (every 200 us)" : "not available");
}

std::string format_report(const uint32_t (&counts)[kRegionCount], uint32_t frames,
                          uint64_t elapsed_ms, const AudioStats& audio) {
    // A working copy, since each region is zeroed once it has been listed.
    uint32_t left[kRegionCount];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kRegionCount; ++i) {
        left[i] = counts[i];
        sum += counts[i];
    }
    const double ms_per_frame = frames ? static_cast<double>(elapsed_ms) / frames : 0.0;
    std::string out;
    append(&out, "prof: %u frames in %llu ms (%.1f ms/frame), %u samples\n", frames,
           static_cast<unsigned long long>(elapsed_ms), ms_per_frame, sum);
    for (uint32_t listed = 0; sum != 0 && listed < kRegionCount; ++listed) {
        uint32_t best = 0;
        for (uint32_t i = 1; i < kRegionCount; ++i) {
            // On a tie the lower id wins.
            if (left[i] > left[best]) best = i;
        }
        const uint64_t count = left[best];
        // Below 0.5 %: of 25000 samples, 125 are listed and 124 end the loop, as all remaining
        // regions are no larger. The 64-bit count keeps the product from overflowing.
        if (count == 0 || count * 200 < sum) break;
        const char* name = g_names[best];
        // A region's time is its share of the average frame: 300 frames in 5000 ms with 6250 of
        // 25000 samples give 25.0 % and 4.17 ms.
        append(&out, "prof:   %5.1f%%  %5.2f ms  %s\n", 100.0 * count / sum,
               ms_per_frame * count / sum, name ? name : "?");
        left[best] = 0;
    }
    if (audio.blocks != 0) {
        append(&out,
               "prof: audio: %u blocks, %u late (channel ran dry), slowest %.1f ms to produce "
               "(block %.1f ms)\n",
               audio.blocks, audio.late, audio.worst_us / 1000.0, audio.budget_us / 1000.0);
    }
    return out;
}

void frame() { frame_at(SDL_GetTicks()); }

void frame_at(uint64_t now_ms) {
    // Comes before the sampler check, so queued log lines are written with profiling off too.
    rt::log_flush_queued();
    if (!g_on.load(std::memory_order_relaxed)) return;
    if (g_period_start_ms == 0) g_period_start_ms = now_ms;
    ++g_frames;
    const uint64_t elapsed_ms = now_ms - g_period_start_ms;
    if (elapsed_ms < kReportPeriodMs) return;

    uint32_t counts[kRegionCount];
    for (uint32_t i = 0; i < kRegionCount; ++i) {
        // Reading and clearing are one operation per region, but the regions are emptied one after
        // another, not at a single instant.
        counts[i] = g_samples[i].exchange(0, std::memory_order_relaxed);
    }
    AudioStats audio;
    audio.blocks = audio_blocks.load();
    audio.late = audio_late.load();
    audio.worst_us = audio_worst_us.load();
    audio.budget_us = audio_budget_us.load();
    rt::log("%s", format_report(counts, g_frames, elapsed_ms, audio).c_str());
    if (audio.blocks != 0) {
        audio_blocks.store(0);
        audio_late.store(0);
        audio_worst_us.store(0);
    }
    g_frames = 0;
    // The next period counts from this frame, not from the nominal deadline: a report at 6016 ms
    // makes the next due at 11016 ms, so a long stall brings no burst of reports.
    g_period_start_ms = now_ms;
}

void audio_block(uint32_t worst_us, uint32_t margin, uint32_t budget_us) {
    if (!g_on.load(std::memory_order_relaxed)) return;
    audio_blocks.fetch_add(1, std::memory_order_relaxed);
    if (margin <= 999) audio_late.fetch_add(1, std::memory_order_relaxed);
    uint32_t worst = audio_worst_us.load(std::memory_order_relaxed);
    // A failed exchange reloads worst, so the loop retries only while this block is still the
    // slowest: with 900 against 800, another thread storing 950 ends it.
    while (worst_us > worst &&
           !audio_worst_us.compare_exchange_weak(worst, worst_us, std::memory_order_relaxed)) {
    }
    audio_budget_us.store(budget_us, std::memory_order_relaxed);
}

void audio_mixing(bool mixing) { g_audio_mixing.store(mixing, std::memory_order_relaxed); }

void audio_cpu(int amount) { g_audio_cpu.fetch_add(amount, std::memory_order_relaxed); }

}  // namespace prof

extern "C" uint8_t prof_register(const char* name) {
    const uint32_t id = prof::g_next_region;
    // Ids 6 to 254 are handed out singly; the counter then stays at 255, so the cast to a byte
    // below loses nothing.
    if (id >= prof::kSharedHookRegion) {
        // Out of ids: later hooks share one region and cannot be switched off by name.
        prof::g_names[prof::kSharedHookRegion] = "other native hooks";
        return prof::kSharedHookRegion;
    }
    prof::g_names[id] = name;
    bool list_set = false;
    const std::string& list = prof::native_off_list(&list_set);
    // The switch is set once, at registration. A name registered twice gets two ids, and a listed
    // name turns both off.
    if (list_set && prof::name_listed(list, name)) {
        native_off[id] = 1;
        rt::log("native: %s off (SKARVEL_NATIVE_OFF)\n", name);
    }
    prof::g_next_region = id + 1;
    return static_cast<uint8_t>(id);
}
