// The progress screen's frame and loop.
#include "installer/progress_screen.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "installer/input.h"

namespace installer {

namespace {

constexpr float kTrackX = 16, kTrackY = 84, kTrackW = 448, kTrackH = 14;

}  // namespace

// A known fraction of 0.25 gives a bar 112 wide at x 16. With none known the bar is 89.6 wide and
// its left edge follows a sine between 16 and 374.4, so its right edge stops at 464, the track's
// end. It starts at 195.2, and one full swing takes about 2.5 s.
Bar progress_bar(float progress, uint64_t elapsed_ms) {
    if (progress >= 0) return {kTrackX, std::min(progress, 1.0f) * kTrackW};
    const float w = kTrackW / 5;
    const float t = static_cast<float>(elapsed_ms) / 1000.0f;
    return {kTrackX + (kTrackW - w) * (0.5f + 0.5f * std::sin(2.5f * t)), w};
}

void draw_progress(Screen& screen, const ProgressView& view) {
    screen.begin();
    screen.text(16, 60,
                "Step " + std::to_string(view.step) + " of " + std::to_string(view.step_count) + ": " +
                    view.status_text,
                colour::kBody);
    // The full track is painted first and the bar over it; a fraction of 0 gives width 0, which
    // fill() skips.
    screen.fill(kTrackX, kTrackY, kTrackW, kTrackH, colour::kButton);
    const Bar bar = progress_bar(view.progress, view.elapsed_ms);
    screen.fill(bar.x, kTrackY, bar.w, kTrackH, colour::kYellow);
    screen.text(16, 106, view.detail_text, colour::kSecondary);
    screen.text(16, 140, "Only on the first start, and once after an update.", colour::kSecondary);
    screen.text(16, 152, "Elapsed: " + std::to_string(view.elapsed_ms / 1000) + " s", colour::kSecondary);
    screen.end();
}

// Returns without drawing a frame if the worker is already done.
void run_progress(Screen& screen, Status& status) {
    const uint64_t start = SDL_GetTicks();
    const std::vector<Button> none;
    int selected = 0;
    while (!status.done.load()) {
        if (poll(screen, none, &selected) == kQuit) quit();
        ProgressView view;
        {
            // Only the copy is made under the lock; drawing and pacing come after its release, so
            // the worker's set() never waits for a frame.
            std::lock_guard<std::mutex> hold(status.lock);
            view.status_text = status.status_text;
            view.detail_text = status.detail_text;
            view.step = status.step;
            view.step_count = status.step_count;
            view.progress = status.progress;
        }
        view.elapsed_ms = SDL_GetTicks() - start;
        draw_progress(screen, view);
    }
}

}  // namespace installer
