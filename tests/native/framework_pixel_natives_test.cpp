// The six 2D natives in mode 1: their edge cases against hand-worked results, the sprite
// clipping, the cases they decline, copies that wrap at the top of the guest space, and
// the native against the test game's translated bodies on the edge and seeded cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "native/pixel_natives.h"
#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_2d_runs.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_2d_cases.h"

namespace {

using namespace gamedata;
using namespace natives2d;
using nativetest::kCallEsp;
using nativetest::NativeGuest;

// Sets up a screen, tile, sprite, palette or string in guest memory, describes a guest call as a
// Call and runs it through the hooked entry, then compares pixels and registers with results
// worked out by hand. Other tests call a native directly to see its answer, which is 0 when it
// leaves the call to the translated code, and some run the native and the translated body from the
// same state and compare what each leaves. Guest memory and the register file are shared by these
// steps, so a loop has to set esp again before it builds a frame. Tests of drawn pixels save the
// target first.
constexpr uint32_t kPitch = 700;  // wider than the 640-pixel screen

uint16_t px(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}
// The pitch counts pixels of 2 bytes. An x from 640 to 699 is valid and lies in the gap between
// rows, where a row drawn too wide would show.
uint16_t screen(int32_t x, int32_t y) { return px(kFixTarget + 2 * (x + y * kPitch)); }
// The row is multiplied in bytes and the column in pixels. The column is not wrapped, so callers
// may read beyond column 127 of a row.
uint16_t tile(uint32_t row, uint32_t column) { return px(kFixTile + tile_owner::kTileRowBytes * row + 2 * column); }
// Sprite rows follow each other without padding, so the sprite's full width is its pitch even when
// just a part of it is drawn.
uint16_t sprite_pixel(int32_t row, int32_t column, int32_t width) {
    return px(kFixSpritePixels + 2 * (row * width + column));
}

class Natives2d : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        // A fixed seed gives the same fixture contents on each run, so a failure can be repeated.
        Seeded rng(7);
        write_fixture(rng);
        set_screen(kFixTarget, kPitch, 640, 480);
        // Four different marker values in the registers a callee must preserve, so that a lost or
        // swapped one is recognised by expect_callee_saved_kept.
        R.ebx = 0xB0B0;
        R.esi = 0x5151;
        R.edi = 0xD1D1;
        R.ebp = 0xBEBE;
    }
    // The target as it is now, to tell drawn pixels from untouched ones.
    void keep_target() { before_ = nativetest::capture({{kFixTarget, kFixTargetBytes}}); }
    // Reads the saved host copy and not guest memory, so it is valid only after keep_target and
    // shows the target as it was at that moment.
    uint16_t old_screen(int32_t x, int32_t y) const {
        uint16_t v;
        std::memcpy(&v, before_.areas[0].second.data() + 2 * (x + y * kPitch), 2);
        return v;
    }
    // Compares the full target area, including the gap at the right of each row, so a stray write
    // outside the visible 640 pixels counts as well.
    bool target_unchanged() const {
        return std::memcmp(before_.areas[0].second.data(), M + kFixTarget, kFixTargetBytes) == 0;
    }
    void expect_callee_saved_kept() const {
        EXPECT_EQ(R.ebx, 0xB0B0u);
        EXPECT_EQ(R.esi, 0x5151u);
        EXPECT_EQ(R.edi, 0xD1D1u);
        EXPECT_EQ(R.ebp, 0xBEBEu);
        // Back at the starting esp, the call has removed its return address and its arguments.
        // This holds only for calls that began with esp at kCallEsp.
        EXPECT_EQ(R.esp, kCallEsp);
    }
    nativetest::GuestState before_;
};

// ---- tile fill ----

TEST_F(Natives2d, TileFillRepeatsTheTileRowAtItsOffsets) {
    set_tile_owner(200, 5);
    keep_target();
    call_as_game(tile_fill_call());
    // Column offset 200 & 0x7F = 72; row j reads tile row (5 + j) & 0x7F.
    for (int32_t y : {0, 1, 122, 123, 479}) {
        // The row values include 122 and 123, where (5 + y) & 0x7F goes from 127 to 0. The columns
        // include 127 and 128, where the pattern starts again, and 639, the last one on the
        // screen.
        for (int32_t x : {0, 1, 55, 127, 128, 255, 639}) {
            // The offset is added after x is reduced to 0..127, so at x = 127 the source column is
            // 72 + 127 = 199. It does not wrap to the start of the tile row.
            EXPECT_EQ(screen(x, y), tile((5 + y) & 0x7F, 72 + x % 128)) << x << "," << y;
        }
        EXPECT_EQ(screen(640, y), old_screen(640, y));
    }
    expect_callee_saved_kept();
    EXPECT_EQ(R.eax, kFixTarget);  // what the callee answered
    // The callee was called once, from the game's frame, as the game calls it.
    ASSERT_EQ(tg::ld32(kCalleeCount), 1u);
    const uint32_t record = callee_record(0);
    // This call has no stack arguments, so only the return address lies between the esp before the
    // call and the esp on entry. The recorded stack position is 68 bytes further down.
    const uint32_t entry_esp = kCallEsp - 4;
    EXPECT_EQ(tg::ld32(record), kTileFillCallReturn);
    EXPECT_EQ(tg::ld32(record + 4), kFixDisplay);
    EXPECT_EQ(tg::ld32(record + 8), entry_esp - 68);
    EXPECT_EQ(tg::ld32(record + 12), 0u);
    EXPECT_EQ(tg::ld32(record + 16), 0u);
    EXPECT_EQ(nativetest::standin_runs(kTileFill), 0u);
}

TEST_F(Natives2d, TileFillThatMayNotDrawOnlyReturns) {
    set_screen(kFixTarget, kPitch, 640, 480, 0);
    keep_target();
    // Markers that must survive: the early return leaves eax and edx as they came in, and ecx
    // still holds the owner passed by the call.
    R.eax = 0xEAEA;
    R.edx = 0xEDED;
    call_as_game(tile_fill_call());
    EXPECT_TRUE(target_unchanged());
    // The permission is tested first, so the callee that the drawing path uses is not called at
    // all.
    EXPECT_EQ(tg::ld32(kCalleeCount), 0u);
    EXPECT_EQ(R.eax, 0xEAEAu);
    EXPECT_EQ(R.ecx, kFixTileOwner);
    EXPECT_EQ(R.edx, 0xEDEDu);
    expect_callee_saved_kept();
}

// ---- sprite blit ----

TEST_F(Natives2d, SpriteVisiblePercentHidesTopRowsAndCutPercentRightColumns) {
    set_sprite(20, 30, 100, 100, 0);
    keep_target();
    call_as_game(sprite_call(0, 30, 0));  // 30 % visible: the top 70 rows are hidden
    EXPECT_EQ(screen(20, 99), old_screen(20, 99));
    // The visible part keeps its place on the screen: source row 70 appears at 30 + 70 = 100, and
    // the last row, 99, at 129.
    EXPECT_EQ(screen(20, 100), sprite_pixel(70, 0, 100));
    EXPECT_EQ(screen(119, 129), sprite_pixel(99, 99, 100));
    EXPECT_EQ(screen(20, 130), old_screen(20, 130));
    expect_callee_saved_kept();

    // Saved again because the first call has drawn into the target; old_screen must show the state
    // just before the second call.
    keep_target();
    call_as_game(sprite_call(0, 100, 25));  // 25 % cut: 75 pixels a row
    EXPECT_EQ(screen(20, 30), sprite_pixel(0, 0, 100));
    // 100 - 25 = 75 columns remain, 0 to 74, which end at screen column 20 + 74 = 94.
    EXPECT_EQ(screen(94, 30), sprite_pixel(0, 74, 100));
    EXPECT_EQ(screen(95, 30), old_screen(95, 30));
    EXPECT_EQ(screen(94, 129), sprite_pixel(99, 74, 100));
}

TEST_F(Natives2d, SpriteKindFiveTakesTheSpritesOwnKindAndKindOneKeysOutZero) {
    set_sprite(0, 0, 200, 1, 1);
    int32_t zero = -1, nonzero = -1;
    // Stores x in whichever of the two variables fits the pixel and stops once both are set. Any
    // one column of each sort is enough for the test.
    for (int32_t x = 0; x < 200 && (zero < 0 || nonzero < 0); ++x) (sprite_pixel(0, x, 200) == 0 ? zero : nonzero) = x;
    ASSERT_GE(zero, 0);
    ASSERT_GE(nonzero, 0);
    keep_target();
    // Kind 5 in the call means the kind stored in the sprite, here 1, so the result shows both the
    // lookup and the transparency of zero pixels.
    call_as_game(sprite_call(5, 100, 0));
    EXPECT_EQ(screen(zero, 0), old_screen(zero, 0));
    EXPECT_EQ(screen(nonzero, 0), sprite_pixel(0, nonzero, 200));
}

TEST_F(Natives2d, SpriteLeftOfTheScreenCopiesFromItsHiddenColumns) {
    set_sprite(-10, 40, 100, 50, 0);
    keep_target();
    call_as_game(sprite_call(0, 100, 0));
    // Ten columns are off the screen, so screen column 0 shows sprite column 10, and the remaining
    // 90 pixels end at screen column 89.
    EXPECT_EQ(screen(0, 40), sprite_pixel(0, 10, 100));
    EXPECT_EQ(screen(89, 89), sprite_pixel(49, 99, 100));
    EXPECT_EQ(screen(90, 40), old_screen(90, 40));
}

TEST_F(Natives2d, SpriteKindTwoCopiesEverySecondPixelInACheckerboard) {
    set_sprite(50, 40, 7, 9, 0);
    keep_target();
    call_as_game(sprite_call(2, 100, 0));
    for (int32_t row = 0; row < 9; ++row) {
        // A row of 7 draws 7 / 2 = 3 pixels: columns 0, 2 and 4 in even rows and 1, 3 and 5 in odd
        // ones. Column 6 stays untouched although it is inside the sprite, and column 7 is tested
        // to catch a write past it.
        const int32_t shift = row % 2;  // every second row one pixel further
        for (int32_t column = 0; column < 8; ++column) {
            const bool drawn = column >= shift && (column - shift) % 2 == 0 && (column - shift) / 2 < 3;
            // The source column equals the screen column, so the pixels in between are skipped in
            // the sprite too and not closed up.
            EXPECT_EQ(screen(50 + column, 40 + row), drawn ? sprite_pixel(row, column, 7) : old_screen(50 + column, 40 + row))
                << "row " << row << " column " << column;
        }
    }
}

TEST_F(Natives2d, SpritesWithNothingToDrawReturnAndThoseLeftToTheGameDecline) {
    // In the first case 10 columns are off the screen and all 100 are cut, which leaves a width of
    // 90 - 100 = -10. Own kind 4 is declined even when the call asks for kind 0, while own kind 7,
    // reached through kind 5, just returns.
    const struct {
        const char* name;
        int32_t x, y, w, h, own_kind;
        uint32_t pixels, self;
        int32_t kind, visible, cut;
        bool declines;
    } cases[] = {
        {"a width below 0", -10, 40, 100, 50, 0, kFixSpritePixels, kFixSprite, 0, 100, 100, false},
        {"a row count below 0", 50, 50, 10, -10, 0, kFixSpritePixels, kFixSprite, 0, 50, 0, false},
        {"right of the screen", 640, 0, 10, 10, 0, kFixSpritePixels, kFixSprite, 0, 100, 0, false},
        {"below the screen", 0, 480, 10, 10, 0, kFixSpritePixels, kFixSprite, 0, 100, 0, false},
        {"a kind above 3", 0, 0, 10, 10, 7, kFixSpritePixels, kFixSprite, 5, 100, 0, false},
        {"no sprite", 0, 0, 10, 10, 0, kFixSpritePixels, 0, 0, 100, 0, false},
        {"its own kind 4", 0, 0, 10, 10, 4, kFixSpritePixels, kFixSprite, 0, 100, 0, true},
        {"no pixels", 0, 0, 10, 10, 0, 0, kFixSprite, 0, 100, 0, true},
    };
    // The hook alone: a decline changes nothing at all.
    for (const auto& c : cases) {
        if (!c.declines) continue;
        SCOPED_TRACE(c.name);
        set_sprite(c.x, c.y, c.w, c.h, c.own_kind, c.pixels);
        R.esp = kCallEsp;
        const Call call = sprite_call(c.kind, c.visible, c.cut, c.self);
        // Builds the frame by hand, last argument first and the return address on top, because the
        // hook is called directly here and not through the guest entry.
        for (uint32_t i = call.arg_count; i-- > 0;) tg::push(call.args[i]);
        tg::push(kCallReturn);
        R.ecx = call.ecx;
        // The 0x40 bytes below kCallEsp hold the pushed arguments and the return address. A
        // declining native must leave them intact, as the translated code reads them next.
        const nativetest::Areas areas = {{kCallEsp - 0x40, 0x40}, {kFixTarget, kFixTargetBytes}};
        const nativetest::GuestState before = nativetest::capture(areas);
        EXPECT_EQ(native_sprite_blit(), 0u);
        EXPECT_EQ(nativetest::differences(before, nativetest::capture(areas)), "");
    }
    // Through the hooked entry the declined ones run the game's code, the others return.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_sprite(c.x, c.y, c.w, c.h, c.own_kind, c.pixels);
        // The direct calls above were declined and left their frames on the stack, so each hooked
        // call needs esp set back to its start.
        R.esp = kCallEsp;
        const uint32_t runs = nativetest::standin_runs(kSpriteBlit);
        keep_target();
        call_as_game(sprite_call(c.kind, c.visible, c.cut, c.self));
        EXPECT_EQ(nativetest::standin_runs(kSpriteBlit) - runs, c.declines ? 1u : 0u);
        if (!c.declines) {
            EXPECT_TRUE(target_unchanged());
            expect_callee_saved_kept();
            EXPECT_EQ(R.ecx, c.self);
        }
    }
}

TEST_F(Natives2d, SpriteClippingWorksOutTheCopy) {
    const int32_t P = kPitch;
    // Both percentages are limited to 0..100: 150 % visible shows the full height and -5 % none of
    // it, and a cut of -5 % removes nothing while 150 % removes the full width. In the first row
    // 70 of 100 rows are hidden, so the source starts at 70 * 100 = 7000 and the destination at
    // row 30 + 70 = 100.
    const struct {
        int32_t x, y, w, h, own_kind, kind, visible, cut;
        bool draws;
        int32_t destination, source, width, rows, blit_kind;  // pixel offsets from target and sprite
    } cases[] = {
        {20, 30, 100, 100, 0, 0, 30, 0, true, 20 + 100 * P, 7000, 100, 30, 0},
        {-10, 40, 100, 50, 0, 1, 100, 0, true, 40 * P, 10, 90, 50, 1},
        {600, 0, 100, 10, 0, 0, 100, 10, true, 600, 0, 30, 10, 0},           // 40 on screen, 10 cut
        {0, -20, 10, 50, 2, 5, 100, 0, true, 0, 200, 10, 30, 2},             // from row 20, own kind
        {0, 470, 10, 50, 0, 3, 100, 0, true, 470 * P, 0, 10, 10, 3},         // 10 rows left
        {5, 5, 10, 10, 0, 0, 150, 0, true, 5 + 5 * P, 0, 10, 10, 0},         // over 100 %: all
        {5, 5, 10, 10, 0, 0, 100, -5, true, 5 + 5 * P, 0, 10, 10, 0},
        {5, 5, 10, 10, 0, 0, -5, 0, false, 0, 0, 0, 0, 0},                   // none visible
        {5, 5, 10, 10, 0, 0, 100, 150, false, 0, 0, 0, 0, 0},                // all cut
        {640, 5, 10, 10, 0, 0, 100, 0, false, 0, 0, 0, 0, 0},
        {-10, 5, 10, 10, 0, 0, 100, 0, true, 5 * P, 10, 0, 10, 0},           // x + w = 0: width 0
        {-11, 5, 10, 10, 0, 0, 100, 0, false, 0, 0, 0, 0, 0},
        {5, 5, 10, 10, 9, 5, 100, 0, false, 0, 0, 0, 0, 0},                  // own kind 9
        {5, 5, 10, 10, 0, -1, 100, 0, false, 0, 0, 0, 0, 0},                 // kind above 3 unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sprite at " << c.x << "," << c.y << " size " << c.w << "x" << c.h);
        set_sprite(c.x, c.y, c.w, c.h, c.own_kind);
        native::Blit blit{};
        const bool draws = native::setup(kFixSprite, c.kind, c.visible, c.cut, &blit);
        // width 0 is "nothing" too
        ASSERT_EQ(draws, c.draws && c.width > 0);
        // When there is nothing to draw just the answer counts; the fields of the blit are not
        // looked at.
        if (!draws) continue;
        // The table counts pixels from the start of the target and of the sprite; the blit holds
        // guest addresses, hence the factor of 2 bytes a pixel.
        EXPECT_EQ(blit.destination, kFixTarget + 2u * c.destination);
        EXPECT_EQ(blit.source, kFixSpritePixels + 2u * c.source);
        EXPECT_EQ(blit.width, c.width);
        EXPECT_EQ(blit.rows, c.rows);
        // The pitch stays the sprite's full width after clipping. Stepping by the clipped width
        // would shear the picture from the second row on.
        EXPECT_EQ(blit.source_pitch, c.w);
        EXPECT_EQ(blit.destination_pitch, P);
        // Holds the resolved kind: for a call with kind 5 it is the sprite's own kind, so the
        // copying code never has to look that up.
        EXPECT_EQ(blit.kind, c.blit_kind);
    }
}

// ---- pack rgb, palette range ----

TEST_F(Natives2d, PackRgbPacksWhiteIntoAllBitsOf565) {
    // Right shifts for red, green and blue, then their left shifts. White becomes 31 << 11 | 63 <<
    // 5 | 31 = 0xF800 | 0x07E0 | 0x001F = 0xFFFF.
    set_pixel_format(3, 2, 3, 11, 5, 0);
    call_as_game(pack_call(255, 255, 255, 0x12345678));
    EXPECT_EQ(R.eax, 0xFFFFu);
    EXPECT_EQ(R.ecx, 0x12345600u);  // its low byte is the blue left shift's
    EXPECT_EQ(R.edx, 0x1Fu);        // the blue term
    expect_callee_saved_kept();
    // Only the low byte of each argument and of each shift counts, the shifts masked to 0..31.
    set_pixel_format(0x103, 0xFF02, 0x23, 0x4B, 0xE5, 0x80000000);
    // With the higher bits ignored this is the same call as above: 0x23 & 31 = 3, 0x4B & 31 = 11
    // and 0xE5 & 31 = 5, and each argument's low byte is 255.
    call_as_game(pack_call(0xAAFF, 0x12FF, 0x77FF, 0));
    EXPECT_EQ(R.eax, 0xFFFFu);
    EXPECT_EQ(R.ecx, 0u);
}

TEST_F(Natives2d, PaletteRangeWrapsAroundTheEntryCount) {
    set_pixel_format(3, 2, 3, 11, 5, 0);
    set_palette_owner(kFixPalette, 16);
    const uint32_t table = kFixPaletteOwner + palette_owner::kColourTable;
    // The entries just outside the range are remembered to show that both ends are inclusive and
    // nothing beyond them is written.
    const uint16_t below = px(table + 2 * 9), above = px(table + 2 * 21);
    call_as_game(palette_call(10, 20));
    // Works out the expected colour separately from the native: three bytes an entry, with the 3,
    // 2, 3 and 11, 5, 0 shifts set above.
    auto packed = [](uint32_t entry) {
        const uint8_t* rgb = M + kFixPalette + 3 * entry;
        return static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
    };
    // Index 16 is the first past the 16 entries and takes entry 0 again, so indexes 16 to 20
    // repeat entries 0 to 4.
    for (uint32_t j = 10; j <= 20; ++j) EXPECT_EQ(px(table + 2 * j), packed(j < 16 ? j : j - 16)) << j;
    EXPECT_EQ(px(table + 2 * 9), below);
    EXPECT_EQ(px(table + 2 * 21), above);
    EXPECT_EQ(R.eax, packed(4));
    // The registers keep what the last step left. Index 20 used entry 4 at palette + 12; ecx holds
    // that address with its low byte replaced by the blue left shift, 0, and edx holds the blue
    // term from byte 14.
    EXPECT_EQ(R.ecx, (kFixPalette + 12) & 0xFFFFFF00u);
    EXPECT_EQ(R.edx, static_cast<uint32_t>(M[kFixPalette + 14] >> 3));
    expect_callee_saved_kept();
}

// Every right shift, and left shifts that keep, cut or drop a channel, in each channel:
// the native's eight-at-a-time packing against the translated body.
TEST_F(Natives2d, PaletteRangeAgreesWithTheGameForEveryShift) {
    set_palette_owner(kFixPalette, 256);
    // The colour table holds 16-bit values, so a left shift of 16 or more moves the channel out
    // completely, while 11 or 15 can cut off its upper bits, depending on the right shift.
    const uint32_t lefts[] = {0, 5, 11, 15, 16, 24, 31};
    for (uint32_t channel = 0; channel < 3; ++channel) {
        for (uint32_t right = 0; right < 32; ++right) {
            for (uint32_t left : lefts) {
                // Starts from the ordinary 5-6-5 shifts and changes one channel, so a difference
                // points at that channel.
                uint32_t shifts[6] = {3, 2, 3, 11, 5, 0};
                shifts[channel] = right | 0xA0;  // only the low five bits count
                shifts[3 + channel] = left;
                set_pixel_format(shifts[0], shifts[1], shifts[2], shifts[3], shifts[4], shifts[5]);
                const Call call = palette_call(3, 250);
                const nativetest::TwoRuns runs = nativetest::run_both(call);
                // Stops at the first difference, because one wrong shift would otherwise fail in
                // many of the 3 * 32 * 7 combinations.
                ASSERT_EQ(nativetest::differences_of(call, runs), "")
                    << "channel " << channel << " right " << right << " left " << left;
            }
        }
    }
}

// Counts of 0 and ranges past entry 255 are declined before anything changes; the
// translated code then does what the game does.
TEST_F(Natives2d, PaletteRangeDeclinesWhatTheGameCannotFinish) {
    const struct {
        uint32_t palette, count, first, last;
        bool declines;
    } cases[] = {
        {kFixPalette, 0, 0, 10, true},           // j mod 0
        {kFixPalette, 16, 0, 256, true},         // past the colour table
        {kFixPalette, 16, 10, 0xFFFFFFFF, true},  // a loop that never ends
        {kFixPalette, 0, 10, 0, false},          // last below first: nothing to do, eax the palette
        {0, 0, 0, 10, false},                    // no palette: nothing to do, eax 0
        {kFixPalette, 300, 255, 255, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " entries, " << c.first << " to " << c.last);
        set_palette_owner(c.palette, c.count);
        R.esp = kCallEsp;
        // The arguments go on the stack from last to first, followed by the return address. The
        // hook is called directly so that its answer can be seen.
        tg::push(c.last);
        tg::push(c.first);
        tg::push(kCallReturn);
        R.ecx = kFixPaletteOwner;
        R.eax = 0xEAEA;
        const nativetest::Areas areas = {{kFixPaletteOwner, palette_owner::kSize}, {kCallEsp - 0x40, 0x40}};
        const nativetest::GuestState entered = nativetest::capture(areas);
        const uint32_t answer = native_hot_495bd0();
        if (c.declines) {
            EXPECT_EQ(answer, 0u);
            EXPECT_EQ(nativetest::differences(entered, nativetest::capture(areas)), "");
        } else {
            EXPECT_EQ(answer, 1u);
            // A native that took the call also does the return: it has removed the return address
            // and both arguments, 12 bytes in all.
            EXPECT_EQ(R.esp, kCallEsp);
        }
    }
}

// ---- swap bytes, strncmp ----

TEST_F(Natives2d, SwapBytesOfOneBlockWithItselfLeavesEaxAlone) {
    // The area is larger than the 16 bytes swapped, so writes a little past the block would be
    // noticed too.
    const nativetest::Areas areas = {{kFixSwap, 64}};
    const nativetest::GuestState before = nativetest::capture(areas);
    R.eax = 0xEAEA;
    call_as_game(swap_call(kFixSwap, kFixSwap, 16));
    // The false leaves the registers out of the comparison, since the call loads ecx and edx; they
    // are checked one by one below.
    EXPECT_EQ(nativetest::differences(before, nativetest::capture(areas), false), "");
    EXPECT_EQ(R.eax, 0xEAEAu);
    EXPECT_EQ(R.ecx, kFixSwap);
    EXPECT_EQ(R.edx, kFixSwap);
    // Two blocks: exchanged, and eax 0, ecx and edx past their ends.
    std::memcpy(M + kFixSwap, "abcdefgh", 8);
    call_as_game(swap_call(kFixSwap, kFixSwap + 4, 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(M + kFixSwap), 8), "efghabcd");
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(R.ecx, kFixSwap + 4);
    EXPECT_EQ(R.edx, kFixSwap + 8);
    expect_callee_saved_kept();
}

TEST_F(Natives2d, StrncmpStopsAtTheCountOrTheFirstStringsEnd) {
    // The result is limited to -1, 0 and 1, with -1 written as 0xFFFFFFFF. The long strings differ
    // in their 25th byte, past the first 16, so counts of 24 and 25 give different answers. A
    // count of 100 has to stop at the terminator.
    const struct {
        const char* s1;
        const char* s2;
        uint32_t n;
        uint32_t result;
    } cases[] = {
        {"abc", "abx", 2, 0},           // differ first in their third byte
        {"ab", "abcd", 5, 0xFFFFFFFF},  // the shorter ends first
        {"abcd", "ab", 5, 1},
        {"abc", "xyz", 0, 0},
        {"abc", "abc", 100, 0},
        {"\xe9", "a", 1, 1},  // bytes compare unsigned
        {"aaaaaaaaaaaaaaaaaaaaaaaaX", "aaaaaaaaaaaaaaaaaaaaaaaaY", 25, 0xFFFFFFFF},
        {"aaaaaaaaaaaaaaaaaaaaaaaaX", "aaaaaaaaaaaaaaaaaaaaaaaaY", 24, 0},
        {"aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaa", 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << " against " << c.s2 << " for " << c.n);
        // The terminator is copied as well; without it the tail of a longer string from an earlier
        // case would still belong to this one.
        std::memcpy(M + kFixStrings, c.s1, std::strlen(c.s1) + 1);
        std::memcpy(M + kFixString2, c.s2, std::strlen(c.s2) + 1);
        R.edx = 0xEDED;
        call_as_game(strncmp_call(kFixStrings, kFixString2, c.n));
        EXPECT_EQ(R.eax, c.result);
        // The result is left in ecx as well as in eax, and edx keeps its marker. Guest code after
        // the call may see these registers, so they belong to the expected behaviour.
        EXPECT_EQ(R.ecx, c.result);
        EXPECT_EQ(R.edx, 0xEDEDu);
        expect_callee_saved_kept();
    }
}

// ---- copies at the top of the guest space ----

// Both runs wrap from the top of the space to its bottom element by element, as the
// guest's addresses do, and never write past the space.
TEST(Natives2dWrap, CopiesReachingTheTopWrapAsTheGuestDoes) {
    nativetest::prepare_guest();
    testsupport::WholeGuestSpace space;
    // The inputs lie above the drawn rows: 480 rows of 1280 bytes are 0x96000 bytes, so even a
    // target that wraps to address 0 ends below 0xA0000.
    const uint32_t tile_at = 0x000A0000, owner = 0x000C0000, sprite_at = 0x000C1000;
    // 2 * 64 * 20 is 2560 bytes: rows 0 to 19 of the 40 fill the end of the space, and the rest is
    // read from address 0 on.
    const uint32_t sprite_pixels_near_top = 0u - 2 * 64 * 20;  // row 20 starts at the top
    struct Case {
        const char* name;
        uint32_t target;
        Call call;
        uint32_t sprite_pixels;
    };
    // A row is 640 * 2 = 1280 bytes, so 0 - 3 * 1280 - 100 lets row 3 start 100 bytes before the
    // top and cross it. The odd offsets put the two bytes of one pixel on different sides of the
    // border. The overlapping swap runs from 0xFFFFFF80 through the top to 0x7F, into the block
    // that starts at 0x10.
    const Case cases[] = {
        {"tile rows across the top", 0u - 3 * 1280 - 100, {kTileFill, owner, {}, 0, true}, 0},
        {"tile rows across the top, odd", 0u - 3 * 1280 - 99, {kTileFill, owner, {}, 0, true}, 0},
        {"sprite rows across the top", 0u - 1280 * 10 - 60, {kSpriteBlit, sprite_at, {0, 0, 100, 0}, 4, true}, 0x20000},
        {"sprite kind 3 across the top", 0u - 1280 * 10 - 61, {kSpriteBlit, sprite_at, {0, 3, 100, 0}, 4, true}, 0x20001},
        {"sprite source across the top", 0x30000, {kSpriteBlit, sprite_at, {0, 1, 100, 0}, 4, true},
         sprite_pixels_near_top},
        {"swap across the top", 0, swap_call(0xFFFFFF00, 0x1000, 0x200), 0},
        {"swap overlapping through the top", 0, swap_call(0xFFFFFF80, 0x10, 0x100), 0},
        {"strncmp across the top", 0, strncmp_call(0xFFFFFFF0, 0x2000, 40), 0},
    };
    Seeded rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_seeded(0, 0x100000, rng);
        fill_seeded(0xFFF00000, 0x100000, rng);
        std::memset(M + 0x2000, 'q', 64);
        std::memset(M + 0xFFFFFFF0, 'q', 16);
        // With the 16 bytes at the top this makes a first string of 39 equal letters through the
        // border. The second one has its 'r' at index 30, so the difference is found only after
        // the wrap, at address 14.
        std::memset(M, 'q', 23);
        M[0x2000 + 30] = 'r';
        set_screen(c.target, 640, 640, 480);
        tg::st32(kFixTileOwner, 0);
        tg::st32(owner + tile_owner::kOffsetX, 3);
        tg::st32(owner + tile_owner::kOffsetY, 9);
        tg::st32(owner + tile_owner::kTile, tile_at);
        const int32_t fields[] = {0, 0, 64, 40};
        for (uint32_t i = 0; i < 4; ++i) tg::st32(sprite_at + 4 * i, static_cast<uint32_t>(fields[i]));
        tg::st32(sprite_at + sprite::kKind, 0);
        tg::st32(sprite_at + sprite::kPixels, c.sprite_pixels);
        R.esp = 0x000F8000;  // above every row the cases write
        const nativetest::Areas areas = {{0, 0x100000}, {0xFFF00000, 0x100000}};
        const nativetest::GuestState before = nativetest::capture(areas);
        call_as_game(c.call);
        const nativetest::GuestState hooked = nativetest::capture(areas);
        // The translated body has to start from the same memory and registers as the hooked call,
        // so the state is put back before the second run.
        nativetest::put_back(before);
        call_as_game(c.call, kCallReturn, nativetest::translated_body(kFunctionVas[c.call.function]));
        const nativetest::GuestState translated = nativetest::capture(areas);
        // The last argument is false for sprites, which leaves the registers out of their
        // comparison; the other functions have to agree in the registers too.
        EXPECT_EQ(nativetest::differences(hooked, translated, c.call.function != kSpriteBlit), "");
        // Guards against a case that does nothing, for which both runs would agree without testing
        // anything. For strncmp the change is in the registers.
        EXPECT_NE(nativetest::differences(before, translated), "") << "the case changed nothing";
        EXPECT_TRUE(space.canary_intact());
    }
}

// ---- against the translated bodies ----

TEST_F(NativeGuest, Mode1AgreesWithTheTranslatedBodiesOnTheEdgeAndSeededCases) {
    uint32_t calls = 0, declines = 0;
    scenario_calls(5, 150, [&](const Call& c) {
        // Asked before the runs, while guest memory still holds the inputs as prepared for this
        // call.
        const bool declined = sprite_declines(c);
        const nativetest::TwoRuns runs = nativetest::run_both(c);
        const std::string differences = nativetest::differences_of(c, runs);
        EXPECT_EQ(differences, "") << kFunctionNames[c.function] << " call " << calls;
        // In mode 1 the translated body runs only for what the native declines.
        EXPECT_EQ(runs.hooked_standin_runs, declined ? 1u : 0u) << kFunctionNames[c.function] << " call " << calls;
        ++calls;
        declines += declined;
    });
    EXPECT_GT(declines, 0u);
    // A lower bound on the work done, so the test can't pass because the generator produced few
    // calls or none.
    EXPECT_GT(calls, 900u);
}

}  // namespace
