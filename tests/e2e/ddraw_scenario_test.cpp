// The test game's DirectDraw scenario on the real display: every frame it presents is
// saved, and each snapshot must equal the picture this test composes itself from the
// scenario's drawing and blit plan, with its own blitter and pixel formulas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dx/reference_blitter.h"
#include "tests/host/pixel_reference.h"
#include "tests/host/snapshot_files.h"
#include "tests/support/test_support.h"
#include "tests/testgame/ddraw_scenario_frames.h"

namespace {

using namespace ddraw_frames;

using Picture = std::vector<uint32_t>;

refblit::Rect rect(Box b) { return {b.left, b.top, b.right, b.bottom}; }

// A 16-bit frame: the back buffer's gradient, then the frame's three blits.
Picture frame_16(int k) {
    // The surface keeps 16-bit values until the very end, so the blits and the fill work on the
    // same depth as the mode the scenario sets, and the conversion to 32 bits happens once per
    // pixel.
    refblit::Surface back = refblit::Surface::make(kWidth, kHeight, 16);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) back.set(x, y, gradient(k, x, y));
    // The sprite is redrawn for each frame although it does not depend on k; what changes with k
    // is the gradient, the sprite's place and the fill colour.
    refblit::Surface disc = refblit::Surface::make(kSpriteSize, kSpriteSize, 16);
    for (int y = 0; y < kSpriteSize; ++y)
        for (int x = 0; x < kSpriteSize; ++x) disc.set(x, y, sprite(x, y));
    const refblit::Rect whole{0, 0, kSpriteSize, kSpriteSize};
    // The order of these three operations is part of the expected picture: where their rectangles
    // overlap, the later one covers the earlier. The sprite's blit passes true where the stretched
    // one passes false, and the stretched one alone passes kStretchFx.
    refblit::blit(back, rect(sprite_place(k)), disc, whole, true, 0, 0, 0);
    refblit::blit(back, rect(kStretch), disc, whole, false, 0, 0, kStretchFx);
    refblit::fill(back, rect(kFill), fill_colour(k));
    // Pixels are appended row by row from the top, so pixel (x, y) ends up at index y * kWidth +
    // x. frame_8 uses the same layout, and one comparison serves both kinds of frame.
    Picture p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p.push_back(pixel_reference::from_565(static_cast<uint16_t>(back.get(x, y))));
    return p;
}

// An 8-bit frame through the palette's PALETTEENTRY bytes: red, green, blue.
template <class Index>
Picture frame_8(int rotation, Index index) {
    // The index argument is anything callable with (x, y) that yields a palette index. That lets
    // expected_frames pass a plain function for the rotating frames and a lambda that carries k
    // for the wide ones.
    Picture p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Red is in the lowest byte: an entry of 0x00332211 gives red 0x11, green 0x22 and
            // blue 0x33. The top byte is ignored.
            const uint32_t e = palette_entry(rotation, index(x, y));
            p.push_back(pixel_reference::rgba(e & 0xFF, (e >> 8) & 0xFF, (e >> 16) & 0xFF));
        }
    return p;
}

// Every frame in the order the scenario presents them.
std::vector<Picture> expected_frames() {
    // The position in this vector is the frame number in the snapshot's file name, so a frame
    // added to the scenario must be added at the same place here.
    std::vector<Picture> frames;
    for (int k = 0; k < kFrames16; ++k) frames.push_back(frame_16(k));
    // Both ends are included, which makes kRotations + 1 frames, beginning with rotation 0.
    for (int r = 0; r <= kRotations; ++r) frames.push_back(frame_8(r, indexed));
    // The palette stays at rotation 0 here; the frame number changes the index pattern instead.
    for (int k = 0; k < kWideFrames; ++k)
        frames.push_back(frame_8(0, [k](int x, int y) { return wide_indexed(k, x, y); }));
    return frames;
}

TEST(DdrawScenario, EveryFrameReachesTheWindowAsTheGameDrewIt) {
    const std::string home = testsupport::make_temp_dir("ddraw");
    const std::string game = testsupport::make_temp_dir("ddraw-game"), shots = testsupport::make_temp_dir("ddraw-shots");
    ASSERT_TRUE(testsupport::write_text(game + "/game.EXE",
                                        testsupport::read_text(testsupport::test_game_dir() + "/game.EXE")));
    ASSERT_TRUE(testsupport::write_text(game + "/skarvel.ini", "[Recomp]\nwindowwidth=1280\nwindowheight=720\n"));
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    env.push_back({"SKARVEL_SNAPSHOT_DIR", shots});
    // With an interval of 1 each presented frame gets a file, which is what lets snapshot i be
    // compared with frames[i] below.
    env.push_back({"SKARVEL_SNAPSHOT_EVERY", "1"});
    env.push_back({"SKARVEL_VSYNC", "0"});
    const auto result = testsupport::run_skarvel({"--game-dir", game, "--", "ddraw"}, env, 120000);
    ASSERT_FALSE(result.timed_out);
    const std::string log = testsupport::read_text(testsupport::sandbox_log(home));
    EXPECT_EQ(result.exit_code, 0) << log;

    // These must appear in this order, though other lines may stand between them. The pitch of
    // 1280 follows from the mode: 640 pixels of 2 bytes.
    const char* const lines[] = {
        "DirectDrawCreate -> 0x",
        "ddraw: game accepted 10 display modes: 320x240 512x384 640x480 800x600 1024x768 1280x960 1600x1200 "
        "1920x1440 2560x1920 3840x2880\n",
        "SetDisplayMode(640, 480, 16)\n",
        "+backbuffer -> pitch 1280\n",
        "[guest debug] ddraw check 22 ok: ",
        "[guest debug] ddraw check 28 ok: ",
        "[guest debug] ddraw checks passed\n",
        "guest exited with code 0\n",
    };
    // The position found for one line is where the search for the next begins, so a text that
    // occurs too early in the log does not count.
    size_t at = 0;
    for (const char* line : lines) {
        at = testsupport::find_after(log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    }
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;

    const std::vector<Picture> frames = expected_frames();
    // This stops the test before the comparison if the list built here and the scenario's own
    // frame count have drifted apart.
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrameCount));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        snapshot_files::expect_bmp(snapshot_files::frame_path(shots, i), kWidth, kHeight, frames[i]);
    }
    // Numbering starts at 0, so the index frames.size() is the first one that must have no file.
    EXPECT_FALSE(testsupport::exists(snapshot_files::frame_path(shots, frames.size()))) << "no frame more";
}

}  // namespace
