// The software blitter against the literal reference blitter, byte for byte over each
// whole block and the 16 bytes after it: depths, stretches, mirrors, keys, clipping on
// every side, blits onto the same memory, and rectangles far too large to walk.
#include "dx/ddraw_blit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/dx/reference_blitter.h"

namespace {

using refblit::Surface;

// The view borrows the vector's storage and copies no pixels, so it is good only while the surface
// lives and its byte vector is not resized or reassigned.
dx::blit::Pixels view(Surface& s) { return {s.bytes.data(), s.width, s.height, s.pitch, s.bpp}; }
// Braces refuse a narrowing conversion, so this stops compiling if the blitter's rectangle can no
// longer hold what the reference's can.
dx::blit::Rect rect(refblit::Rect r) { return {r.left, r.top, r.right, r.bottom}; }

// Every byte of the vector gets noise, the ones after the last row included, so a write past the
// block has something to disturb. The same seed gives the same bytes, which lets a failing case be
// run again unchanged.
Surface noise(uint32_t width, uint32_t height, uint32_t bpp, uint32_t seed) {
    Surface s = Surface::make(width, height, bpp);
    std::mt19937 rng(seed);
    for (uint8_t& b : s.bytes) b = static_cast<uint8_t>(rng());
    return s;
}

// A byte-for-byte comparison that names the first differing byte.
void expect_same(const Surface& got, const Surface& want) {
    // A failed ASSERT returns from this helper alone; the caller goes on, which is why the seeded
    // test asks HasFailure() itself.
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    for (size_t i = 0; i < got.bytes.size(); ++i) {
        if (got.bytes[i] != want.bytes[i]) {
            // For a byte after the block the row printed equals the surface's height, which tells
            // an overrun from a wrong pixel inside it.
            ADD_FAILURE() << "byte " << i << " (row " << i / got.pitch << ", offset " << i % got.pitch << "): got "
                          << int(got.bytes[i]) << ", want " << int(want.bytes[i]);
            return;
        }
    }
}

// An aggregate: the rows below fill it by position, so the field order is part of the table.
// Fields a row leaves out are zero, as in the seeded test, which gives just the name.
struct Case {
    const char* what;
    uint32_t dst_w, dst_h, dst_bpp;
    uint32_t src_w, src_h, src_bpp;
    refblit::Rect dr, sr;
    bool key_on;
    uint32_t key_low, key_high;
    uint32_t ddfx;
};

// Runs one case on fresh noise through both blitters.
void run_case(const Case& c) {
    SCOPED_TRACE(c.what);
    // Two seeds, so a pixel that was copied by mistake differs from one that was left alone. The
    // expected surface is cloned before either blitter runs, and both start from the same
    // destination bytes.
    Surface dst = noise(c.dst_w, c.dst_h, c.dst_bpp, 1), src = noise(c.src_w, c.src_h, c.src_bpp, 2);
    Surface want = dst;
    refblit::blit(want, c.dr, src, c.sr, c.key_on, c.key_low, c.key_high, c.ddfx);
    dx::blit::copy(view(dst), rect(c.dr), view(src), rect(c.sr), {c.key_on, c.key_low, c.key_high}, c.ddfx);
    expect_same(dst, want);
}

constexpr uint32_t kLr = refblit::kMirrorLeftRight, kUd = refblit::kMirrorUpDown;

TEST(Blitter, CasesMatchTheReference) {
    // Each row aims at one path. "Stretching by 3.5" is 140 / 40 and 70 / 20. The inverted key
    // range 0x9FFF to 0x2000 holds no value, so each pixel is written. The last rows have nothing
    // to draw: an empty or inverted rectangle, or one that starts at or beyond its surface's edge,
    // such as left 64 on a 64-wide destination.
    const Case cases[] = {
        {"row copy", 64, 48, 16, 64, 48, 16, {0, 0, 64, 48}, {0, 0, 64, 48}, false, 0, 0, 0},
        {"row copy, off every edge", 64, 48, 16, 40, 30, 16, {-7, -5, 33, 25}, {0, 0, 40, 30}, false, 0, 0, 0},
        {"row copy past the right and bottom", 64, 48, 8, 40, 30, 8, {50, 40, 90, 70}, {0, 0, 40, 30}, false, 0, 0, 0},
        {"row copy, source rectangle off its surface", 64, 48, 16, 40, 30, 16, {3, 3, 43, 33}, {-5, -4, 35, 26},
         false, 0, 0, 0},
        {"row copy of 32-bit pixels", 30, 20, 32, 30, 20, 32, {2, 1, 22, 11}, {5, 5, 25, 15}, false, 0, 0, 0},
        {"row copy of 24-bit pixels", 30, 20, 24, 30, 20, 24, {1, 2, 21, 12}, {3, 3, 23, 13}, false, 0, 0, 0},
        {"halving", 320, 240, 16, 640, 480, 16, {0, 0, 320, 240}, {0, 0, 640, 480}, false, 0, 0, 0},
        {"stretching by 3.5", 140, 70, 16, 40, 20, 16, {0, 0, 140, 70}, {0, 0, 40, 20}, false, 0, 0, 0},
        {"odd stretch, mirrored left-right", 97, 61, 16, 31, 17, 16, {-3, 2, 94, 63}, {1, 1, 29, 16}, false, 0, 0, kLr},
        {"mirrored up-down", 64, 48, 8, 64, 48, 8, {0, 0, 64, 48}, {0, 0, 64, 48}, false, 0, 0, kUd},
        {"mirrored both ways, partly outside", 64, 48, 16, 40, 40, 16, {-10, 20, 50, 60}, {-5, -5, 45, 45}, false, 0,
         0, kLr | kUd},
        {"other DDFX bits only", 64, 48, 16, 64, 48, 16, {0, 0, 64, 48}, {0, 0, 64, 48}, false, 0, 0, 0x8},
        {"keyed range", 64, 48, 16, 32, 32, 16, {10, 10, 42, 42}, {0, 0, 32, 32}, true, 0x2000, 0x9FFF, 0},
        {"keyed, inverted range keys nothing", 64, 48, 16, 32, 32, 16, {10, 10, 42, 42}, {0, 0, 32, 32}, true, 0x9FFF,
         0x2000, 0},
        {"keyed 8-bit, stretched and mirrored", 50, 50, 8, 20, 20, 8, {-4, -4, 56, 46}, {0, 0, 20, 20}, true, 0, 90,
         kLr},
        {"16 into 8 bits truncates", 64, 48, 8, 32, 32, 16, {4, 4, 36, 36}, {0, 0, 32, 32}, false, 0, 0, 0},
        {"8 into 16 bits", 64, 48, 16, 32, 32, 8, {4, 4, 36, 36}, {0, 0, 32, 32}, false, 0, 0, 0},
        {"32 into 16 bits", 64, 48, 16, 32, 32, 32, {4, 4, 36, 36}, {0, 0, 32, 32}, false, 0, 0, 0},
        {"16 into 32 bits", 32, 32, 32, 32, 32, 16, {0, 0, 32, 32}, {0, 0, 32, 32}, false, 0, 0, 0},
        {"24 into 16 bits, stretched", 64, 48, 16, 20, 20, 24, {0, 0, 64, 48}, {0, 0, 20, 20}, false, 0, 0, 0},
        {"24 bits keyed", 40, 40, 24, 20, 20, 24, {3, 3, 33, 33}, {0, 0, 20, 20}, true, 0x400000, 0xFFFFFF, 0},
        {"64-bit pixels move their low 4 bytes", 16, 16, 64, 16, 16, 64, {0, 0, 16, 16}, {0, 0, 8, 8}, false, 0, 0, 0},
        {"wider than one column table", 5000, 3, 8, 1700, 2, 8, {-100, 0, 4950, 3}, {0, 0, 1700, 2}, false, 0, 0,
         kLr},
        {"empty destination", 64, 48, 16, 32, 32, 16, {10, 10, 10, 40}, {0, 0, 32, 32}, false, 0, 0, 0},
        {"inverted source", 64, 48, 16, 32, 32, 16, {0, 0, 32, 32}, {32, 0, 0, 32}, false, 0, 0, 0},
        {"source wholly outside", 64, 48, 16, 32, 32, 16, {0, 0, 32, 32}, {40, 40, 72, 72}, false, 0, 0, 0},
        {"destination wholly outside", 64, 48, 16, 32, 32, 16, {64, 0, 96, 32}, {0, 0, 32, 32}, false, 0, 0, 0},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(Blitter, SeededCasesMatchTheReference) {
    // The seed is fixed and the draws happen in a defined order (braced lists and comma
    // expressions run left to right), so case n is the same on each run. Adding or moving a draw
    // changes all the cases after it.
    std::mt19937 rng(2024);
    const uint32_t depths[] = {8, 16, 24, 32};
    // Gives -30 to extent + 29, so an edge can start outside on either side: for a width of 70,
    // -30 to 99. The cast comes before the subtraction, since the generator's values are unsigned
    // and would wrap below zero.
    auto coordinate = [&](int64_t extent) { return static_cast<int64_t>(rng() % (extent + 60)) - 30; };
    for (int n = 0; n < 400; ++n) {
        Case c{"seeded"};
        c.dst_bpp = depths[rng() % 4];
        // At least two thirds or so of the cases keep one depth; the rest draw the source depth on
        // its own and may still land on the same one.
        c.src_bpp = rng() % 3 == 0 ? depths[rng() % 4] : c.dst_bpp;
        c.dst_w = 1 + rng() % 70, c.dst_h = 1 + rng() % 50, c.src_w = 1 + rng() % 70, c.src_h = 1 + rng() % 50;
        c.dr = {coordinate(c.dst_w), coordinate(c.dst_h), 0, 0};
        c.sr = {coordinate(c.src_w), coordinate(c.src_h), 0, 0};
        const bool same_size = rng() % 2;
        // Widths run from -5 to 74, so 6 draws in 80 give an empty or inverted rectangle. Heights
        // run from -5 to 54 in the same way.
        c.sr.right = c.sr.left + static_cast<int64_t>(rng() % 80) - 5;
        c.sr.bottom = c.sr.top + static_cast<int64_t>(rng() % 60) - 5;
        // Half of the cases take the source's size, which tests copies without stretching; the
        // others draw a size of their own and nearly always stretch or shrink.
        c.dr.right = same_size ? c.dr.left + (c.sr.right - c.sr.left) : c.dr.left + static_cast<int64_t>(rng() % 80) - 5;
        c.dr.bottom = same_size ? c.dr.top + (c.sr.bottom - c.sr.top) : c.dr.top + static_cast<int64_t>(rng() % 60) - 5;
        c.key_on = rng() % 3 == 0;
        c.key_low = rng() & 0xFFFF;
        // Added to the low end, so the range is never inverted here; that case has its own row in
        // the table above. The sum may pass 0xFFFF.
        c.key_high = c.key_low + (rng() & 0x3FFF);
        c.ddfx = rng() % 4 == 0 ? rng() % 8 : 0;
        SCOPED_TRACE(testing::Message() << "case " << n);
        run_case(c);
        // Stops at the first failing case, so its trace is not buried under hundreds of others.
        if (HasFailure()) return;
    }
}

TEST(Blitter, HalvingTakesEverySecondRowAndColumnAndMirroringStartsFromTheLastColumn) {
    Surface src = Surface::make(640, 480, 16);
    // Each pixel spells out where it came from: the low byte of its row above the low byte of its
    // column. The checks below read the sampled position straight from the value, without the
    // reference blitter.
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) src.set(x, y, (y & 0xFF) << 8 | (x & 0xFF));
    Surface dst = Surface::make(320, 240, 16);
    dx::blit::copy(view(dst), {0, 0, 320, 240}, view(src), {0, 0, 640, 480}, {}, 0);
    EXPECT_EQ(dst.get(0, 0), 0x0000u);
    EXPECT_EQ(dst.get(1, 1), 0x0202u);
    EXPECT_EQ(dst.get(100, 7), 0x0EC8u);  // source column 200, row 14
    dx::blit::copy(view(dst), {0, 0, 320, 240}, view(src), {0, 0, 640, 480}, {}, refblit::kMirrorLeftRight);
    // Column 639 is 0x27F, so 0x7F is expected. Halving first and mirroring the result would start
    // from column 638 and give 0x7E.
    EXPECT_EQ(dst.get(0, 0), 639u & 0xFF);
}

TEST(Blitter, KeyZeroToZeroSkipsExactlyTheZeroPixels) {
    Surface src = Surface::make(4, 1, 16), dst = Surface::make(4, 1, 16);
    // 1 and 0xFFFF are the neighbours of 0, the second by wrapping, so a range test that is off by
    // one at either end shows up.
    const uint32_t values[] = {0, 1, 0xFFFF, 0};
    for (uint32_t x = 0; x < 4; ++x) {
        src.set(x, 0, values[x]);
        // 0x5555 is not among the source values, so finding it afterwards means the pixel was
        // skipped.
        dst.set(x, 0, 0x5555);
    }
    dx::blit::copy(view(dst), {0, 0, 4, 1}, view(src), {0, 0, 4, 1}, {true, 0, 0}, 0);
    EXPECT_EQ(dst.get(0, 0), 0x5555u);
    EXPECT_EQ(dst.get(1, 0), 1u);
    EXPECT_EQ(dst.get(2, 0), 0xFFFFu);
    EXPECT_EQ(dst.get(3, 0), 0x5555u);
}

TEST(Blitter, OntoItsOwnMemoryReadsThePixelsAsTheyWere) {
    // Mirrored, column x reads old column 32 - x: 1 reads 31 and 31 reads 1. Neither walking
    // direction alone keeps both sources intact, so the old pixels have to be held somewhere.
    for (const uint32_t ddfx : {0u, refblit::kMirrorLeftRight}) {
        Surface s = noise(32, 8, 16, 5);
        Surface want = s;
        refblit::blit(want, {1, 0, 33, 8}, want, {0, 0, 32, 8}, false, 0, 0, ddfx);
        const Surface before = s;
        dx::blit::copy(view(s), {1, 0, 33, 8}, view(s), {0, 0, 32, 8}, {}, ddfx);
        expect_same(s, want);
        if (ddfx == 0) {
            // Copying left to right in place would spread old column 0 along the whole row. Column
            // 1 would still look right then, so column 31 is checked as well.
            EXPECT_EQ(s.get(1, 3), before.get(0, 3)) << "shifted, not smeared";
            EXPECT_EQ(s.get(31, 3), before.get(30, 3));
        }
    }
    // A block moved down over itself.
    Surface s = noise(16, 16, 8, 6);
    // Rows 16 and 17 of the target are clipped. Copied from the top down in place, row 2 would be
    // overwritten before row 4 reads it.
    Surface want = s;
    refblit::blit(want, {0, 2, 16, 18}, want, {0, 0, 16, 16}, false, 0, 0, 0);
    dx::blit::copy(view(s), {0, 2, 16, 18}, view(s), {0, 0, 16, 16}, {}, 0);
    expect_same(s, want);
}

// Sums and products of 32-bit rectangles would wrap, and walking all of one would hang.
TEST(Blitter, RectanglesOfAnySizeCostTheDestinationAndGiveExactPixels) {
    Surface src = noise(64, 64, 16, 7);
    Surface dst = Surface::make(32, 32, 16);
    // The rectangle is 2^31 wide, one more than a signed 32-bit value holds. The product (2^30 +
    // x) * 64 needs more than 32 bits; divided by 2^31 it gives 32 for each x up to 31.
    const int64_t half = int64_t{1} << 30;
    dx::blit::copy(view(dst), {-half, -half, half, half}, view(src), {0, 0, 64, 64}, {}, 0);
    // Destination (x, y) is offset 2^30 + x of 2^31: source column and row 32.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(dst.get(x, y), src.get(32, 32)) << x << "," << y;

    // The widest rectangles 32-bit values allow, in both directions.
    const Surface before = dst;
    // The source rectangle lies about two billion pixels left of and above its surface, so no
    // pixel may be written.
    dx::blit::copy(view(dst), {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, view(src),
                   {INT32_MIN, INT32_MIN, INT32_MIN + 64, INT32_MIN + 64}, {}, refblit::kMirrorUpDown);
    expect_same(dst, before);
    // The source is 2^32 - 1 wide, so column 16 samples -2^31 + floor(16 * (2^32 - 1) / 32) = -1,
    // just off the surface. Rounding up there would hit column 0 and change a pixel.
    dx::blit::copy(view(dst), {0, 0, 32, 32}, view(src), {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {}, 0);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(dst.get(x, y), before.get(x, y)) << "source pixels far outside";
    dx::blit::fill(view(dst), {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0x1234);
    EXPECT_EQ(dst.get(31, 31), 0x1234u);
    EXPECT_EQ(dst.bytes[32 * dst.pitch], before.bytes[32 * dst.pitch]) << "the bytes after the block stay";
}

TEST(Blitter, FillsMatchTheReferenceAtEveryDepth) {
    // In turn: over the top left corner, wholly inside, past the bottom right, and inverted (right
    // 4 is less than left 5), which fills nothing.
    const refblit::Rect rects[] = {{-10, -10, 5, 5}, {3, 2, 29, 17}, {20, 10, 90, 90}, {5, 5, 4, 9}};
    for (const uint32_t bpp : {8u, 16u, 24u, 32u, 64u}) {
        for (const refblit::Rect& r : rects) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, " << r.left << "," << r.top);
            Surface s = noise(30, 20, bpp, 9), want = s;
            // Four different bytes, so a fill that takes the wrong ones at a narrower depth, or
            // stores them in the wrong order, cannot match by chance.
            refblit::fill(want, r, 0xA1B2C3D4);
            dx::blit::fill(view(s), rect(r), 0xA1B2C3D4);
            expect_same(s, want);
        }
    }
    Surface s = Surface::make(30, 20, 16);
    dx::blit::fill(view(s), {-10, -10, 5, 5}, 0xBEEF);
    // Checked without the reference: right and bottom are exclusive, so pixel 4 is filled and
    // pixel 5 is not.
    EXPECT_EQ(s.get(4, 4), 0xBEEFu);
    EXPECT_EQ(s.get(5, 4), 0u);
    EXPECT_EQ(s.get(4, 5), 0u);
}

TEST(Blitter, A24BitStoreLeavesTheNextPixel) {
    Surface s = Surface::make(4, 1, 24);
    std::fill(s.bytes.begin(), s.bytes.end(), 0x77);
    // Pixel 1 covers bytes 3 to 5, low byte first. A 4-byte store at byte 3 would also write byte
    // 6, where the 0x77 must survive.
    dx::blit::fill(view(s), {1, 0, 2, 1}, 0x00ABCDEF);
    EXPECT_EQ(s.bytes[2], 0x77);
    EXPECT_EQ(s.bytes[3], 0xEF);
    EXPECT_EQ(s.bytes[5], 0xAB);
    EXPECT_EQ(s.bytes[6], 0x77) << "the next pixel's first byte";
    Surface src = Surface::make(1, 1, 24);
    src.set(0, 0, 0x00112233);
    // The key range 1 to 1 does not match 0x112233, so the pixel is written with keying on. It
    // covers bytes 6 to 8, and byte 9 belongs to pixel 3.
    dx::blit::copy(view(s), {2, 0, 3, 1}, view(src), {0, 0, 1, 1}, {true, 1, 1}, 0);
    EXPECT_EQ(s.get(2, 0), 0x112233u);
    EXPECT_EQ(s.bytes[9], 0x77);
}

}  // namespace
