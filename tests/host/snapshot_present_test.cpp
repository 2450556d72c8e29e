// 2D frames through the real presentation path (needs a display and a GPU device) and
// the pieces it decides with: the 16:9 vote and the snapshot files.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_video.h"
#include "host/settings.h"
#include "host/snapshots.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/host/pixel_reference.h"
#include "tests/host/snapshot_files.h"
#include "tests/support/test_support.h"

namespace {

using snapshot_files::expect_bmp;
using snapshot_files::frame_path;

// Two-dimensional frames go through the host's present calls, and the BMP files they leave are
// read back and compared pixel by pixel with independently built pictures. The other tests call
// the parts behind that path directly: saving by interval, reading the configuration and voting
// for 16:9. They share process-wide state, namely the settings, the environment variables, the
// running frame count and the mode word in game memory. That word may be written only after
// rt::memory_init has run, and the snapshot variables must be set before the first present.
constexpr uint32_t kMode169Address = 0x4DC0D4;

void set_mode_169(uint32_t value) { std::memcpy(M + kMode169Address, &value, 4); }

// The bytes hold the source rows with their padding, while the expected words hold only the
// visible pixels, row after row, which is the order expect_bmp walks.
struct SixteenBitFrame {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> expected;
};

// Rows padded beyond the picture, with widths that are no whole number of blocks.
SixteenBitFrame make_16bit_frame(int w, int h, int pitch, bool rgb555, uint32_t seed) {
    SixteenBitFrame f;
    // The filler shows up as wrong colours if padding is read as pixels. With width 33 and pitch
    // 70, a row has 66 bytes of picture and 4 of filler.
    f.bytes.assign(static_cast<size_t>(pitch) * h, 0x5A);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps, so a seed gives the same picture on each run. The pixel
            // comes from the upper 16 bits, because the low bits of such a generator repeat after
            // short periods.
            seed = seed * 1664525u + 1013904223u;
            uint16_t v = static_cast<uint16_t>(seed >> 16);
            // The pitch counts bytes and the pixels are two bytes wide, so the pitch must be at
            // least twice the width.
            std::memcpy(&f.bytes[static_cast<size_t>(y) * pitch + 2 * x], &v, 2);
            f.expected.push_back(rgb555 ? pixel_reference::from_555(v)
                                        : pixel_reference::from_565(v));
        }
    return f;
}

class SnapshotPresent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The settings are shared by the whole process, so a copy is kept here and put back when
        // the suite ends.
        saved_ = *settings::get();
        rt::memory_init();
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        settings::Settings* s = settings::edit();
        s->vsync = false;
        s->framerate = -1;  // only the millisecond step between frames
    }
    static void TearDownTestSuite() { *settings::edit() = saved_; }

    static inline settings::Settings saved_;
};

// The snapshot variables are read at the first 2D frame of the process, so this test
// sets them before anything presents.
TEST_F(SnapshotPresent, EveryFrameIsSavedUnderTheTotalFrameCount) {
    std::string dir = testsupport::make_temp_dir("snapshot_present");
    testsupport::set_env("SKARVEL_SNAPSHOT_DIR", dir.c_str());
    // An interval of 0 is taken as 1, so each frame is saved whatever number the count starts
    // from.
    testsupport::set_env("SKARVEL_SNAPSHOT_EVERY", "0");
    set_mode_169(0);

    // A snapshot carries the count as it stood before its frame was counted. The first picture is
    // saved as base, the two bare counts use up base + 1 and base + 2, and the next pictures
    // become base + 3 and base + 4, leaving the count at base + 5.
    const uint64_t base = host::frame_count();
    SixteenBitFrame f565 = make_16bit_frame(33, 21, 70, false, 1);
    host::present_rgb16(f565.bytes.data(), 33, 21, 70, false);
    host::count_frame();  // two GPU frames move the number on
    host::count_frame();
    SixteenBitFrame f555 = make_16bit_frame(40, 30, 84, true, 2);
    host::present_rgb16(f555.bytes.data(), 40, 30, 84, true);

    uint32_t palette[256];
    // Entry 1 is 0xEE010307. In entries 254 and 255 the product carries into the top byte, which
    // becomes 0xEF.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xEE000000u | (i * 0x010307u);
    std::vector<uint8_t> pal_frame(24 * 17);
    std::vector<uint32_t> pal_expected;
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {  // pitch 24: one padding byte per row
            // The index wraps at 256: the last pixel, x 22 and y 16, gives 398 and so entry 142.
            uint8_t index = static_cast<uint8_t>(x * 13 + y * 7);
            pal_frame[y * 24 + x] = index;
            pal_expected.push_back(pixel_reference::from_palette_word(palette[index]));
        }
    host::present_pal8(pal_frame.data(), 23, 17, 24, palette);
    ASSERT_EQ(host::frame_count(), base + 5);

    expect_bmp(frame_path(dir, base), 33, 21, f565.expected);
    expect_bmp(frame_path(dir, base + 3), 40, 30, f555.expected);
    expect_bmp(frame_path(dir, base + 4), 23, 17, pal_expected);
    // These numbers were counted without a 2D picture, so no file may exist for them.
    EXPECT_FALSE(testsupport::exists(frame_path(dir, base + 1)));
    EXPECT_FALSE(testsupport::exists(frame_path(dir, base + 2)));
    testsupport::remove_tree(dir);
}

TEST(SnapshotFiles, OnlyMultiplesOfTheIntervalAreSaved) {
    std::string dir = testsupport::make_temp_dir("snapshot_every");
    host::SnapshotConfig config;
    config.dir = dir;
    config.every = 3;
    // The four words differ in each colour channel or its place, so swapped channels or pixels
    // would be noticed.
    std::vector<uint32_t> rgba = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF123456u};
    for (uint64_t frame = 0; frame < 8; ++frame)
        host::save_snapshot(config, frame, rgba.data(), 2, 2);
    // Of the frames 0 to 7, only 0, 3 and 6 may leave a file.
    for (uint64_t frame = 0; frame < 8; ++frame)
        EXPECT_EQ(testsupport::exists(frame_path(dir, frame)), frame % 3 == 0) << frame;
    expect_bmp(frame_path(dir, 6), 2, 2, rgba);
    testsupport::remove_tree(dir);
}

TEST(SnapshotFiles, ConfigurationFromTheEnvironmentValues) {
    struct Case {
        const char* dir;
        const char* every;
        const char* expected_dir;
        uint64_t expected_every;
    };
    // An unset interval gives 60, while zero, negative numbers and text that is no number give 1.
    // The interval is read even when the folder is empty.
    const Case cases[] = {
        {nullptr, nullptr, "", 60}, {"shots", nullptr, "shots", 60}, {"shots", "0", "shots", 1},
        {"shots", "1", "shots", 1}, {"shots", "2", "shots", 2},      {"shots", "-7", "shots", 1},
        {"shots", "x", "shots", 1}, {"shots", "250", "shots", 250},  {"", "5", "", 5},
    };
    for (const Case& c : cases) {
        host::SnapshotConfig config = host::snapshot_config(c.dir, c.every);
        EXPECT_EQ(config.dir, c.expected_dir) << (c.every ? c.every : "(unset)");
        EXPECT_EQ(config.every, c.expected_every) << (c.every ? c.every : "(unset)");
    }
}

using Frame = std::vector<uint32_t>;

// Both row bounds are inclusive, so 60 to 419 paints 360 rows, the height of a 16:9 picture 640
// wide. That leaves 60 rows above and 60 below.
void fill_rows(Frame* f, int w, int first, int last, uint32_t colour) {
    for (int y = first; y <= last; ++y)
        for (int x = 0; x < w; ++x) (*f)[static_cast<size_t>(y) * w + x] = colour;
}

TEST(WidescreenVote, LetterboxedPictureVotesOnlyIn169Mode) {
    rt::memory_init();
    struct Case {
        const char* what;
        int w, h;
        bool mode_live;
        void (*paint)(Frame* f, int w, int h);
        bool expected;
    };
    const Case cases[] = {
        {"picture between black bands", 640, 480, true,
         [](Frame* f, int w, int) { fill_rows(f, w, 60, 419, 0xFF336699u); }, true},
        {"bands black but alpha set", 640, 480, true,
         [](Frame* f, int w, int h) {
             // The opaque black goes on first and the picture over it. The vote must ignore alpha
             // in the bands, yet count a single step above black as picture.
             fill_rows(f, w, 0, h - 1, 0xFF000000u);
             fill_rows(f, w, 60, 419, 0xFF010000u);
         },
         true},
        {"one pixel in row 0", 640, 480, true,
         [](Frame* f, int w, int) {
             // Index 639 is the last pixel of row 0, so the upper band has to be examined across
             // its full width.
             fill_rows(f, w, 60, 419, 0xFF336699u);
             (*f)[639] = 0xFF000001u;
         },
         false},
        {"one pixel in row 479", 640, 480, true,
         [](Frame* f, int w, int) {
             fill_rows(f, w, 60, 419, 0xFF336699u);
             (*f)[479 * 640 + 5] = 0xFF000100u;
         },
         false},
        {"picture reaching row 59", 640, 480, true,
         [](Frame* f, int w, int) { fill_rows(f, w, 59, 419, 0xFF336699u); }, false},
        {"all black", 640, 480, true, [](Frame*, int, int) {}, false},
        {"middle row black", 640, 480, true,
         [](Frame* f, int w, int) {
             // Rows 201 to 299 stay black, which includes the middle row 240, although the picture
             // touches both bands.
             fill_rows(f, w, 60, 200, 0xFF336699u);
             fill_rows(f, w, 300, 419, 0xFF336699u);
         },
         false},
        {"game not in 16:9 mode", 640, 480, false,
         [](Frame* f, int w, int) { fill_rows(f, w, 60, 419, 0xFF336699u); }, false},
        {"800x450 has no bands", 800, 450, true,
         [](Frame* f, int w, int h) { fill_rows(f, w, 0, h - 1, 0xFF336699u); }, false},
    };
    for (const Case& c : cases) {
        // Each frame starts as zero words, so rows a case leaves unpainted are black with zero
        // alpha.
        Frame f(static_cast<size_t>(c.w) * c.h, 0);
        c.paint(&f, c.w, c.h);
        set_mode_169(c.mode_live ? 1 : 0);
        EXPECT_EQ(host::frame_votes_widescreen(f.data(), c.w, c.h), c.expected) << c.what;
    }
    // The mode word outlives this test, so it is cleared for whatever runs next.
    set_mode_169(0);
}

}  // namespace
