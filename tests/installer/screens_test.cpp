// What each screen draws, probed in its snapshot: the shared look, the chooser's
// buttons, the progress bar, the error lines, and how often snapshots are taken.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "installer/chooser.h"
#include "installer/error_screen.h"
#include "installer/progress_screen.h"
#include "tests/installer/screen_rig.h"

namespace {

using installer::Rgb;
using screenrig::describe;
using screenrig::same;
using screenrig::Shot;
namespace colour = installer::colour;

// The start and end of the yellow run on canvas row y, in snapshot pixels, so callers divide by
// scale() to get back to canvas units. A row without yellow gives -1 as its start.
std::pair<int, int> yellow_run(const Shot& shot, float y) { return shot.run_of(y, colour::kYellow); }
bool band_has(const Shot& shot, float y0, float y1, Rgb c) { return shot.band_has(y0, y1, c); }

class Screens : public screenrig::ScreenRig {};

TEST_F(Screens, TheChooserShowsTheBandTheFoundInstallerAndTheSelection) {
    installer::Chooser chooser;
    chooser.found = "/home/player/Downloads/setup_skarvel_2.1.0.11.exe";
    chooser.selected = 1;
    chooser.draw(screen_);
    const Shot shot(shot_path(0));
    ASSERT_TRUE(shot.ok()) << SDL_GetError();
    EXPECT_EQ(shot.width(), 960);
    const struct {
        const char* what;
        float x, y;
        Rgb colour;
    } probes[] = {
        {"band", 400, 5, colour::kYellow},
        {"band below the title", 16, 30, colour::kYellow},
        {"background", 240, 180, colour::kBackground},
        {"Install, not selected", 82, 224, colour::kButton},
        {"Choose another..., selected", 174, 224, colour::kYellow},
        {"Quit, not selected", 398, 244, colour::kButton},
        {"between the buttons", 166, 230, colour::kBackground},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(same(shot.at(p.x, p.y), p.colour)) << p.what << ": " << describe(shot.at(p.x, p.y));
    // The title is drawn in the background colour on the yellow band, so background pixels in
    // these rows are its letters.
    EXPECT_TRUE(band_has(shot, 13, 21, colour::kBackground)) << "the title on the band";
    EXPECT_TRUE(band_has(shot, 106, 114, colour::kFound)) << "the found path";
    EXPECT_TRUE(band_has(shot, 74, 82, colour::kYellow)) << "the installer's name";
    EXPECT_FALSE(band_has(shot, 200, 208, colour::kRed)) << "no message yet";

    chooser.message = "That is not an .exe file.";
    // Snapshots are rationed by the clock, so without this step the second draw would leave no
    // shot 1 to probe.
    next_shot();
    chooser.draw(screen_);
    const Shot refused(shot_path(1));
    ASSERT_TRUE(refused.ok());
    EXPECT_TRUE(band_has(refused, 200, 208, colour::kRed));
}

// The track runs from 16 to 464, 448 wide. A fraction fills it from the left: 0.3 ends at 16 +
// 134.4 = 150.4. A negative progress swings a piece of 89.6, a fifth of the track, over the other
// 358.4: it covers 195.2 to 284.8 at time 0, touches the right end after 628 ms and the left end
// after 1885 ms, as a sine of 2.5 times the seconds would place it.
TEST_F(Screens, TheProgressBarShowsTheFractionOrSwings) {
    const float kPi = 3.14159265f;
    const struct {
        const char* what;
        float progress;
        uint64_t elapsed_ms;
        float x0, x1;  // the yellow run on the canvas
    } cases[] = {
        {"0.3", 0.3f, 0, 16, 16 + 0.3f * 448},
        {"1.5 is full", 1.5f, 0, 16, 464},
        {"-1 at the start: centred", -1, 0, 16 + 358.4f / 2, 16 + 358.4f / 2 + 89.6f},
        {"-1 at its right end", -1, static_cast<uint64_t>(std::lround(kPi / 5 * 1000)), 374.4f, 464},
        {"-1 at its left end", -1, static_cast<uint64_t>(std::lround(3 * kPi / 5 * 1000)), 16, 105.6f},
    };
    int n = 0;
    for (const auto& c : cases) {
        installer::ProgressView view;
        view.status_text = "Unpacking the game files";
        view.step = 1;
        view.step_count = 3;
        view.progress = c.progress;
        view.elapsed_ms = c.elapsed_ms;
        draw_progress(screen_, view);
        // Each case reads its own snapshot number, and the clock moves on after it, so the draw
        // that follows the loop gets a shot too.
        const Shot shot(shot_path(n++));
        next_shot();
        ASSERT_TRUE(shot.ok()) << c.what;
        const auto [first, end] = yellow_run(shot, 90);
        const float s = shot.scale();
        EXPECT_NEAR(first / s, c.x0, 1.0f) << c.what;
        EXPECT_NEAR(end / s, c.x1, 1.0f) << c.what;
        // The checks above allow one canvas unit for rounding to pixels; these two allow nothing,
        // since the bar must not spill out of its track.
        EXPECT_GE(first / s, 16.0f) << c.what;
        EXPECT_LE(end / s, 464.0f) << c.what;
        EXPECT_TRUE(same(shot.at(15, 90), colour::kBackground)) << c.what;
        EXPECT_TRUE(band_has(shot, 60, 68, colour::kBody)) << c.what << ": the step line";
    }
    // No fraction done: the track alone.
    installer::ProgressView none;
    // Zero is a known fraction and must not swing as a negative value does.
    none.progress = 0;
    draw_progress(screen_, none);
    const Shot empty(shot_path(n));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(yellow_run(empty, 90).first, -1);
    EXPECT_TRUE(same(empty.at(20, 90), colour::kButton));
}

TEST_F(Screens, TheErrorScreenShowsTheHeadingAndTwelveLines) {
    std::string message;
    for (int i = 1; i <= 30; ++i) message += "Error line " + std::to_string(i) + "\n";
    installer::draw_error(screen_, message);
    const Shot shot(shot_path(0));
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(band_has(shot, 50, 58, colour::kRed)) << "the heading";
    EXPECT_FALSE(band_has(shot, 34, 50, colour::kRed));
    for (int i = 0; i < 12; ++i) {
        const float y = 66 + 11.0f * i;
        EXPECT_TRUE(band_has(shot, y, y + 8, colour::kBody)) << "line " << i;
        EXPECT_FALSE(band_has(shot, y + 8, y + 11, colour::kBody)) << "below line " << i;
    }
    // A thirteenth line would start at 66 + 12 * 11 = 198, among the rows of the log path. The
    // path has a colour of its own, so body colour here can be told apart from it.
    EXPECT_FALSE(band_has(shot, 195, 222, colour::kBody)) << "a thirteenth line";
    EXPECT_TRUE(band_has(shot, 200, 208, colour::kSecondary)) << "the log path";
    EXPECT_TRUE(same(shot.at(214, 224), colour::kYellow)) << "Quit, selected";
}

TEST_F(Screens, SnapshotsComeAtMostOnceEveryThreeSeconds) {
    // The wait counts from the last shot taken: 5999 is 2999 ms after the one at 3000. The gap up
    // to 9000 spans two waits and still gives one shot.
    const struct {
        uint64_t now_ms;
        bool new_shot;
    } frames[] = {{0, true}, {1000, false}, {2999, false}, {3000, true}, {5999, false}, {9000, true}};
    int count = 0;
    for (const auto& f : frames) {
        screenrig::g_now_ms = f.now_ms;
        installer::draw_error(screen_, "The disk is full.");
        if (f.new_shot) ++count;
        // The first frame expects a shot, so count is at least 1 here. Checking the newest number
        // and the one after it catches a missing shot as well as an extra one.
        EXPECT_EQ(testsupport::exists(shot_path(count - 1)), true) << f.now_ms;
        EXPECT_FALSE(testsupport::exists(shot_path(count))) << f.now_ms;
    }
    // A draw counts as a frame whether or not it left a snapshot.
    EXPECT_EQ(screen_.frames, 6u);
}

// An empty folder name would put the snapshots at the file-system root.
TEST_F(Screens, AnEmptySnapshotFolderMeansNoSnapshots) {
    // The root may already hold a file of this name, so the test compares before and after instead
    // of demanding that there is none.
    const bool there_before = testsupport::exists("/installer_000.bmp");
    testsupport::set_env("SKARVEL_SNAPSHOT_DIR", "");
    installer::Screen screen = installer::open_screen("SKARVEL - UPDATING");
    installer::draw_error(screen, "The disk is full.");
    screen.close();
    EXPECT_EQ(testsupport::exists("/installer_000.bmp"), there_before);
    EXPECT_FALSE(testsupport::exists(shot_path(0)));
}

// A present sooner than one 60 Hz frame, 16666666 ns, waits for the rest: 2000000 since the last
// leaves 14666666. At 15000000 the remaining 1666666 are let go, so a vsync that comes slightly
// early is not delayed further.
TEST(ScreenPacing, OnlyAPresentThatCameTooSoonIsToppedUp) {
    const struct {
        uint64_t since_last_ns, wait_ns;
    } cases[] = {
        {0, 16666666},
        {2000000, 14666666},  // a renderer whose vsync does not wait
        {14000000, 2666666},
        {15000000, 0},  // vsync's own jitter
        {16666666, 0},
        {40000000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(installer::pacing_wait_ns(c.since_last_ns), c.wait_ns) << c.since_last_ns;
}

}  // namespace
