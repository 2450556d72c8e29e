/*
 * Turns frames that the game drew in memory into 32-bit pixels, shows them through the GPU and
 * ends every frame with the same step. A 16-bit or palette frame is converted into one shared
 * buffer, offered to the snapshots, checked for letterbox bars, cropped and presented. Frames
 * already presented by the GPU renderer join only at the end, where the count, the game's tick and
 * the pacing happen. All state sits in one structure without locks, so the presenting calls must
 * come from a single thread.
 */
#include "host/host_video.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "game/game_queries.h"
#include "host/frame_pacing.h"
#include "host/gpu.h"
#include "host/pixel_convert.h"
#include "host/settings.h"
#include "host/snapshots.h"
#include "runtime/log.h"

namespace host {
namespace {

// Used by the guest thread alone, so nothing here is locked.
struct VideoState {
    std::vector<uint32_t> rgba;  // the last 2D frame
    uint64_t frames = 0;
    int rate = 0;  // display refresh rate, 0 until measured
    PacingState pacing;
    bool pacing_ready = false;
    SnapshotConfig snapshots;
    bool snapshots_ready = false;
};

VideoState g_video;

// Holds no data, so finish_frame can build one for each frame; what pacing remembers between
// frames lives in g_video.pacing.
class SdlPacingEnv final : public PacingEnv {
public:
    uint64_t ticks_ns() override { return SDL_GetTicksNS(); }
    uint64_t ticks_ms() override { return SDL_GetTicks(); }
    void delay_precise(uint64_t ns) override { SDL_DelayPrecise(ns); }
    int display_rate() override { return display_refresh_rate(); }
    void thread_counts(uint64_t* insns, uint64_t* cycles) override {
        rt::thread_counts(insns, cycles);
    }
    void log(const char* text) override { rt::log("%s", text); }
};

void finish_frame() {
    g_video.frames += 1;
    game::frame_tick();
    // The environment is read on the first finished frame only, while the settings below are
    // copied anew for each frame.
    if (!g_video.pacing_ready) {
        g_video.pacing.fps_log = std::getenv("SKARVEL_FPS_LOG") != nullptr;
        g_video.pacing.work.on = std::getenv("SKARVEL_FRAME_WORK") != nullptr;
        g_video.pacing_ready = true;
    }
    const settings::Settings* s = settings::get();
    PacingSettings pacing_settings;
    pacing_settings.framerate = s->framerate;
    pacing_settings.game_frame_rate = s->game_frame_rate;
    pacing_settings.vsync = s->vsync;
    SdlPacingEnv env;
    pace_frame(&g_video.pacing, pacing_settings, &env);
}

// Shows the frame converted into g_video.rgba, then ends it.
void present_converted(int w, int h) {
    if (!g_video.snapshots_ready) {
        g_video.snapshots = snapshot_config(std::getenv("SKARVEL_SNAPSHOT_DIR"),
                                            std::getenv("SKARVEL_SNAPSHOT_EVERY"));
        g_video.snapshots_ready = true;
    }
    const uint32_t* rgba = g_video.rgba.data();
    // Saved before the crop is chosen, so a snapshot has the full frame. The count rises only in
    // finish_frame, so the first frame is number 0.
    save_snapshot(g_video.snapshots, g_video.frames, rgba, w, h);
    bool vote = frame_votes_widescreen(rgba, w, h);
    uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
    gpu::Crop crop = gpu::widescreen_vote(vote, uw, uh);
    gpu::present_rgba(rgba, uw, uh, crop);
    finish_frame();
}

// An empty frame has nothing to show (and no texture could hold it); the game's frame
// still ends and is paced.
bool resize_frame(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    g_video.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    return true;
}

// Merges the row's pixels with OR and ignores the top byte, the alpha: a row of 0xFF000000 counts
// as black, and a single 0xFF000001 makes it coloured.
bool any_colour(const uint32_t* row, int w) {
    uint32_t bits = 0;
    for (int x = 0; x < w; ++x) bits |= row[x];
    return (bits & 0x00FFFFFFu) != 0;
}

}  // namespace

void present_rgb16(const uint8_t* pixels, int w, int h, int pitch, bool rgb555) {
    // The conversion writes w x h words into the buffer, so it must be sized first.
    if (!resize_frame(w, h)) return finish_frame();
    if (rgb555)
        convert_rgb555(pixels, w, h, pitch, g_video.rgba.data());
    else
        convert_rgb565(pixels, w, h, pitch, g_video.rgba.data());
    present_converted(w, h);
}

void present_pal8(const uint8_t* pixels, int w, int h, int pitch, const uint32_t* palette) {
    if (!resize_frame(w, h)) return finish_frame();
    convert_pal8(pixels, w, h, pitch, palette, g_video.rgba.data());
    present_converted(w, h);
}

void count_frame() { finish_frame(); }

uint64_t frame_count() { return g_video.frames; }

int display_refresh_rate() {
    // Measured once and kept, so moving the window to another display does not change the answer.
    if (g_video.rate == 0) {
        SDL_DisplayID display = SDL_GetDisplayForWindow(ensure_window());
        const SDL_DisplayMode* mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
        g_video.rate = whole_refresh_rate(mode);
        rt::log("frame rate: display refresh rate %d Hz\n", g_video.rate);
    }
    return g_video.rate;
}

bool frame_votes_widescreen(const uint32_t* rgba, int w, int h) {
    if (!game::mode_169_live() || w <= 0 || h <= 0) return false;
    // The rows left over by a 16:9 picture of this width: 640x480 leaves 480 - 360 = 120, so 60
    // rows are tested at each edge.
    int64_t band = static_cast<int64_t>(h) - (9 * static_cast<int64_t>(w)) / 16;
    // Frames already 16:9 or wider give zero or less, as 1280x720 does, and have no bars to test.
    if (band < 2) return false;
    for (int64_t i = 0; i < band / 2; ++i) {
        // Works inward from both edges and stops at the first coloured row, so an ordinary full
        // picture is usually rejected early.
        if (any_colour(rgba + i * w, w)) return false;
        if (any_colour(rgba + (h - 1 - i) * w, w)) return false;
    }
    // A black screen is no 16:9 picture.
    return any_colour(rgba + static_cast<int64_t>(h / 2) * w, w);
}

int whole_refresh_rate(const SDL_DisplayMode* mode) {
    // Written as a negated comparison so that a NaN rate also falls back to 60. Otherwise adding
    // one half rounds to nearest: 59.94 becomes 60.
    if (!mode || !(mode->refresh_rate > 0.0f)) return 60;
    return static_cast<int>(mode->refresh_rate + 0.5f);
}

}  // namespace host

namespace rt {

void thread_counts(uint64_t* insns, uint64_t* cycles) {
    *insns = 0;
    *cycles = 0;
}

}  // namespace rt
