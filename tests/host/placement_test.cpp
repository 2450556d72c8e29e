// Where frames land in the swapchain, how window points map back, and the 16:9 vote:
// arithmetic that needs no display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gpu.h"
#include "host/placement.h"
#include "host/settings.h"

namespace {

using host::gpu::Crop;
using host::gpu::Fit;
using host::gpu::PixelRect;

// Both sides of a comparison go through this text form, so a failure prints the two rectangles
// whole, as in "240,0 1440x1080".
std::string describe(const PixelRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h);
}

TEST(Placement, FitsKeepingAspectCentredOptionallyByWholeSteps) {
    struct Case {
        const char* name;
        uint32_t sw, sh;
        Crop shown;
        bool integer_scale;
        PixelRect want;
    };
    // The smaller of the two ratios sets the scale: 1080 / 480 = 2.25 beats 1920 / 640 = 3, so the
    // width is 1440 and (1920 - 1440) / 2 = 240 is left on each side. An integer scale drops 2.25
    // to 2. At 320 x 200 the scale is below 1, so it stays fractional, and 266.67 and 26.67 are
    // cut to 266 and 26.
    const Case cases[] = {
        {"4:3 in 16:9: as high as the swapchain", 1920, 1080, {0, 0, 640, 480}, false,
         {240, 0, 1440, 1080}},
        {"integer scale 2", 1920, 1080, {0, 0, 640, 480}, true, {320, 60, 1280, 960}},
        {"the 16:9 band fills a 16:9 swapchain", 1920, 1080, {0, 60, 640, 360}, false,
         {0, 0, 1920, 1080}},
        {"the band with integer scale 3", 1920, 1080, {0, 60, 640, 360}, true,
         {0, 0, 1920, 1080}},
        {"4:3 in a tall swapchain: as wide", 1000, 2000, {0, 0, 640, 480}, false,
         {0, 625, 1000, 750}},
        {"smaller than the frame: integer scale keeps the fit", 320, 200, {0, 0, 640, 480}, true,
         {26, 0, 266, 200}},
        {"height 0 counts as 1", 100, 100, {0, 0, 2, 0}, false, {0, 25, 100, 50}},
        {"width 0 draws nothing wide", 100, 100, {0, 0, 0, 10}, false, {50, 0, 0, 100}},
    };
    for (const Case& c : cases) {
        // fit_rect gives the unrounded fit and fit_pixels turns it into whole pixels, so the
        // expected values cover both steps.
        const PixelRect got =
            host::gpu::fit_pixels(host::gpu::fit_rect(c.sw, c.sh, c.shown, c.integer_scale));
        EXPECT_EQ(describe(got), describe(c.want)) << c.name;
    }
}

TEST(Placement, SourceAndPlacedRectangles) {
    // A texture at twice the game's resolution: crops scale with it.
    EXPECT_EQ(describe(host::gpu::crop_source({0, 60, 640, 360}, 1280, 960, 640, 480)),
              "0,120 1280x720");
    // A game size of 0 counts as 640 x 480.
    EXPECT_EQ(describe(host::gpu::crop_source({0, 60, 640, 360}, 640, 480, 0, 0)),
              "0,60 640x360");

    struct Case {
        const char* name;
        Crop image, shown;
        PixelRect want;
    };
    const Fit fit_4_3 = host::gpu::fit_rect(1920, 1080, {0, 0, 640, 480}, false);  // scale 2.25
    // The destination is the fit's origin plus the image's offset from the shown part, times the
    // scale: 240 + 100 * 2.25 = 465 and 40 * 2.25 = 90. In the last case 240 - 200 * 2.25 = -210
    // is raised to 0 while the width stays 1440.
    const Case cases[] = {
        {"a view inside the frame", {100, 40, 200, 100}, {0, 0, 640, 480}, {465, 90, 450, 225}},
        {"the whole frame", {0, 0, 640, 480}, {0, 0, 640, 480}, {240, 0, 1440, 1080}},
        {"left of the shown part starts at 0", {0, 0, 640, 480}, {200, 0, 640, 480},
         {0, 0, 1440, 1080}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(host::gpu::placed_destination(fit_4_3, c.image, c.shown)),
                  describe(c.want))
            << c.name;
    }
}

TEST(Placement, BlitsStayInsideBothTextures) {
    struct Case {
        const char* name;
        PixelRect source, dest;
        bool drawn;
        PixelRect want_source, want_dest;
    };
    // Cutting one rectangle cuts the other in proportion. 1800 + 400 passes 1920 by 280, so 120 of
    // 400 columns remain and the source keeps 200 * 120 / 400 = 60. In the other direction, 40 of
    // 80 source columns remain inside the 640 wide texture, which halves the destination from 160
    // to 80.
    const Case cases[] = {
        {"inside: unchanged", {0, 0, 640, 480}, {240, 0, 1440, 1080}, true, {0, 0, 640, 480},
         {240, 0, 1440, 1080}},
        {"past the target's right and bottom", {0, 0, 200, 100}, {1800, 1000, 400, 200}, true,
         {0, 0, 60, 40}, {1800, 1000, 120, 80}},
        {"past the texture", {600, 0, 80, 480}, {0, 0, 160, 960}, true, {600, 0, 40, 480},
         {0, 0, 80, 960}},
        {"wholly outside the target", {0, 0, 10, 10}, {1920, 0, 10, 10}, false, {}, {}},
        {"empty", {0, 0, 0, 10}, {0, 0, 10, 10}, false, {}, {}},
    };
    for (const Case& c : cases) {
        PixelRect source = c.source;
        PixelRect dest = c.dest;
        ASSERT_EQ(host::gpu::clip_blit(&source, 640, 480, &dest, 1920, 1080), c.drawn) << c.name;
        // A refused blit has no rectangles worth comparing, so the empty wanted values of those
        // cases are not used.
        if (!c.drawn) continue;
        EXPECT_EQ(describe(source), describe(c.want_source)) << c.name;
        EXPECT_EQ(describe(dest), describe(c.want_dest)) << c.name;
    }
}

TEST(Placement, WindowPointsMapIntoTheShownRectangle) {
    // 640 x 480 shown in a 1920 x 1080 swapchain of a window of 960 x 540 points.
    const Fit fit = host::gpu::fit_rect(1920, 1080, {0, 0, 640, 480}, false);
    // The window has half as many points as the swapchain has pixels, so the fit of 240, 1440 x
    // 1080 becomes 120, 720 x 540.
    const host::gpu::WindowPlacement placed =
        host::gpu::to_window_points(fit, 1920, 1080, 960, 540);
    EXPECT_FLOAT_EQ(placed.x, 120.0f);
    EXPECT_FLOAT_EQ(placed.w, 720.0f);
    EXPECT_FLOAT_EQ(placed.h, 540.0f);
    // A window size of 0 counts the swapchain's pixels as points.
    EXPECT_FLOAT_EQ(host::gpu::to_window_points(fit, 1920, 1080, 0, 0).x, 240.0f);

    struct Case {
        const char* name;
        float x, y;
        Crop shown;
        host::gpu::WindowPlacement at;
        int gx, gy;
    };
    // For the centre, (480 - 120) / 720 * 640 = 320 and 270 / 540 * 480 = 240. Points beside the
    // picture are held to its first or last row and column, and a crop adds its own origin, which
    // puts the top edge of the band at y 60. An empty placement leaves the point as it is, with
    // its fraction cut off.
    const Case cases[] = {
        {"nothing presented: the point itself", 12.7f, 5.2f, {0, 0, 640, 480}, {0, 0, 0, 0}, 12, 5},
        {"the picture's centre", 480, 270, {0, 0, 640, 480}, placed, 320, 240},
        {"left of the picture: the edge column", 10, 270, {0, 0, 640, 480}, placed, 0, 240},
        {"below the picture: the last row", 480, 9999, {0, 0, 640, 480}, placed, 320, 479},
        {"a crop maps into its part of the frame", 120, 0, {0, 60, 640, 360}, placed, 0, 60},
    };
    for (const Case& c : cases) {
        // -1 is in no expected result, so an output that is left unwritten shows up as a failure.
        int gx = -1;
        int gy = -1;
        host::gpu::window_point_to_game(c.x, c.y, c.at, c.shown, 640, 480, &gx, &gy);
        EXPECT_EQ(gx, c.gx) << c.name;
        EXPECT_EQ(gy, c.gy) << c.name;
    }
}

// The vote's score lives in host::gpu and outlasts a call, so each test must begin and end with
// the score at 0 and put the widescreen setting back.
class WidescreenCrop : public testing::Test {
protected:
    void SetUp() override {
        saved_ = settings::get()->widescreen;
        reset();
    }
    void TearDown() override {
        settings::edit()->widescreen = saved_;
        reset();
    }
    // Any non-voting frame sets the score back to 0.
    static void reset() { host::gpu::widescreen_vote(false, 640, 480); }

    bool saved_ = true;
};

TEST_F(WidescreenCrop, CropsFromTheSecondVotingFrameAndResetsAtOnce) {
    struct Step {
        bool vote;
        uint32_t w, h;
        bool banded;  // else the full frame
    };
    struct Case {
        const char* name;
        bool setting;
        std::vector<Step> steps;
    };
    // Each step is one frame, and the score carries over from step to step. One vote is not enough
    // to crop, the second in a row is, and a frame without a vote or of another shape sends the
    // count back to the start.
    const Case cases[] = {
        {"two votes in a row crop, one odd frame restores",
         true,
         {{true, 640, 480, false},
          {true, 640, 480, true},
          {true, 640, 480, true},
          {true, 640, 480, true},
          {true, 640, 480, true},
          {false, 640, 480, false},
          {true, 640, 480, false},
          {true, 640, 480, true}}},
        {"a frame of another shape resets", true,
         {{true, 640, 480, false}, {true, 800, 450, false}, {true, 640, 480, false}}},
        {"16:9 frames are never cropped", true, {{true, 800, 450, false}, {true, 800, 450, false}}},
        {"the setting off crops nothing", false,
         {{true, 640, 480, false}, {true, 640, 480, false}, {true, 640, 480, false}}},
    };
    for (const Case& c : cases) {
        settings::edit()->widescreen = c.setting;
        reset();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const Crop got = host::gpu::widescreen_vote(s.vote, s.w, s.h);
            // For 640 x 480 the band is 640 * 9 / 16 = 360 rows, starting at (480 - 360) / 2 = 60.
            const uint32_t band = s.w * 9 / 16;
            const Crop want =
                s.banded ? Crop{0, (s.h - band) / 2, s.w, band} : Crop{0, 0, s.w, s.h};
            EXPECT_EQ(describe({got.x, got.y, got.w, got.h}),
                      describe({want.x, want.y, want.w, want.h}))
                << c.name << ", frame " << i;
        }
    }
    // The band of a 640 x 480 frame.
    settings::edit()->widescreen = true;
    reset();
    // This first vote just raises the score; its result is the full frame and is not needed.
    host::gpu::widescreen_vote(true, 640, 480);
    const Crop band = host::gpu::widescreen_vote(true, 640, 480);
    EXPECT_EQ(describe({band.x, band.y, band.w, band.h}), "0,60 640x360");
}

TEST(RenderScale, SettingAndWideFramesNeedNoWindow) {
    const int32_t saved = settings::get()->renderscale;
    struct Case {
        const char* name;
        int32_t setting;
        uint32_t w, h;
        uint32_t want;
    };
    // Setting 0 means automatic. The cap is a whole division, 8192 / 640 = 12 and 8192 / 1024 = 8;
    // for a side of 10000 it would be 0, which is raised to 1 so that something is still drawn.
    const Case cases[] = {
        {"the setting, within the cap", 3, 640, 480, 3},
        {"0 x 0 counts as 640 x 480: cap 8192 / 640", 100, 0, 0, 12},
        {"capped at 8192 over the larger side", 16, 1024, 768, 8},
        {"automatic: wider than 640 draws at 1", 0, 1024, 768, 1},
        {"a huge frame still draws at 1", 16, 10000, 10000, 1},
    };
    for (const Case& c : cases) {
        settings::edit()->renderscale = c.setting;
        EXPECT_EQ(host::gpu::render_scale(c.w, c.h), c.want) << c.name;
    }
    // EXPECT_EQ does not leave the test on a mismatch, so the saved setting is put back after a
    // failed case too.
    settings::edit()->renderscale = saved;
}

}  // namespace
