// The text natives in mode 1 with the test game's recording glyph method and callees:
// text size, text draw and text print on their edge cases, the quad's depth constants,
// colour words and ring wraps; and all four against the translated bodies on seeded
// input.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_geom_cases.h"
#include "tests/testgame/natives_text_cases.h"

namespace {

using namespace gamedata;
using namespace natives_text;
using nativetest::NativeGuest;

uint32_t text_runs(TextStandin s) { return tg::ld32(text_standin_runs(s)); }
uint32_t word(uint32_t va) { return tg::ld32(va); }
uint32_t calls() { return word(kCalleeCount); }
// Reads argument k of the nth recorded call. A record has the return address in its first word and
// the arguments from byte 12, so argument 1 is at byte 16. The tests use the return address to
// tell which call site made the call.
uint32_t call_arg(uint32_t n, uint32_t k) { return word(callee_record(n) + 12 + 4 * k); }
uint32_t call_return(uint32_t n) { return word(callee_record(n)); }

// Three words in the scratch area of the output rectangle. They lie below its byte 0x60, so
// kTextAreas compares them as well.
constexpr uint32_t kWidthAt = kFixOutRect + 0x40, kHeightAt = kFixOutRect + 0x44, kPointerAt = kFixOutRect + 0x48;

class TextDraw : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        natives2d::Seeded rng(5);
        natives2d::fill_seeded(kFixTarget, kFixTargetBytes, rng);
        write_font();
        write_text_globals();
        R.esp = kFixTextEsp;
        // By the x86 convention a callee must keep ebx, esi, edi and ebp; distinct values make a
        // lost or swapped one visible.
        R.ebx = 0xB0B0;
        R.esi = 0x5151;
        R.edi = 0xD1D1;
        R.ebp = 0xBEBE;
    }
    // Builds the arguments of a draw at (x, y) in a target 640 pixels wide. The pixel pointer is
    // passed by address, since the draw moves it on: for (10, 20) it starts 2 * (10 + 640 * 20) =
    // 25620 bytes into the target. Words 12 to 14, the output rectangle and the two colours, stay
    // 0 for a test to fill in.
    DrawArgs draw_args(const std::string& s, uint32_t flags, int32_t x, int32_t y, uint32_t box = 100) {
        tg::st32(kPointerAt, kFixTarget + 2 * (static_cast<uint32_t>(x) + 640 * static_cast<uint32_t>(y)));
        DrawArgs a;
        const uint32_t words[15] = {0, kPointerAt, 640, 480, 640, 480, put_text(s), flags, box,
                                    static_cast<uint32_t>(x), static_cast<uint32_t>(y), 16, 0, 0, 0};
        std::memcpy(a.b, words, sizeof words);
        return a;
    }
};

// ---- text size ----

TEST_F(TextDraw, TextSizeMeasuresLinesAndStopsAtTheFirstWhenAsked) {
    struct Case {
        std::string text;
        uint32_t stop, even_rows;
        int32_t width, height, widest;
    };
    // A glyph takes its own width and one spacing, the last glyph of a line too, so AB has two
    // spacings.
    const int32_t ab = width_of('A') + width_of('B') + 2 * kSpacing;
    const int32_t cde = width_of('C') + width_of('D') + width_of('E') + 3 * kSpacing;
    const int32_t step = kLineHeight + kLineGap;
    const Case cases[] = {
        {"", 0, 0, 0, kLineHeight, 0},
        {"AB", 0, 0, ab, kLineHeight, 0},
        {"AB\nCDE", 1, 0, ab, kLineHeight, 0},
        {"AB\nCDE", 0, 0, cde, kLineHeight + step, ab},
        {"CDE\nAB", 0, 0, cde, kLineHeight + step, cde},
        {"A~\x01" "B", 0, 0, ab, kLineHeight, 0},  // no width or a negative one adds nothing
        {"\n\n", 0, 0, 0, kLineHeight + 2 * step, 0},
    };
    for (const Case& c : cases) {
        call_text_size(put_text(c.text), kWidthAt, kHeightAt, c.stop);
        EXPECT_EQ(static_cast<int32_t>(word(kWidthAt)), c.width) << c.text;
        EXPECT_EQ(static_cast<int32_t>(word(kHeightAt)), c.height) << c.text;
        EXPECT_EQ(static_cast<int32_t>(R.eax), c.width) << c.text;
        EXPECT_EQ(static_cast<int32_t>(R.ecx), c.widest) << c.text;
        EXPECT_EQ(R.edx, kHeightAt);
        EXPECT_EQ(R.esp, kFixTextEsp);
    }
    // Even rows: an odd line step takes one row more (12 + 15 = 27 -> 28).
    tg::st32(kFixFont + font::kLineGap, 3);
    tg::st32(text::kEvenRows, 1);
    call_text_size(put_text("A\nB"), kWidthAt, kHeightAt, 0);
    EXPECT_EQ(word(kHeightAt), 28u);
    // No width address: nothing but esp; no height address: edx 0.
    R.eax = R.ecx = R.edx = 0x77;
    call_text_size(put_text("AB"), 0, kHeightAt, 0);
    EXPECT_EQ(R.eax, 0x77u);
    EXPECT_EQ(R.edx, 0x77u);
    // eax keeps its 0x77 here too: it takes the width only when both addresses are given.
    call_text_size(put_text("AB"), kWidthAt, 0, 0);
    EXPECT_EQ(R.edx, 0u);
    EXPECT_EQ(R.eax, 0x77u);
    EXPECT_EQ(text_runs(kRunsTextSize), 0u);
}

// ---- text draw ----

TEST_F(TextDraw, TextDrawRightAlignsEachLineAndReportsTheWiderLinesEnd) {
    // Flag 16 aligns right in a box of 100 from x = 10, so both lines end at 110, counting the
    // spacing after the last glyph.
    DrawArgs a = draw_args("AB\nC", 16, 10, 20, 100);
    a.b[12] = kFixOutRect;
    call_text_draw(a);
    const int32_t ab = width_of('A') + width_of('B') + 2 * kSpacing, c = width_of('C') + kSpacing;
    ASSERT_EQ(calls(), 3u);  // three glyphs
    EXPECT_EQ(call_arg(0, 0), uint32_t{'A'});
    EXPECT_EQ(static_cast<int32_t>(call_arg(0, 1)), 10 + 100 - ab);
    EXPECT_EQ(static_cast<int32_t>(call_arg(1, 1)), 10 + 100 - ab + width_of('A') + kSpacing);
    EXPECT_EQ(call_arg(2, 0), uint32_t{'C'});
    EXPECT_EQ(static_cast<int32_t>(call_arg(2, 1)), 10 + 100 - c);  // x0 plus its own offset
    EXPECT_EQ(call_return(0), 0x4936DFu);
    // The rectangle: the first line's start, the wider line's end minus one spacing, and
    // the last row plus the gap.
    EXPECT_EQ(static_cast<int32_t>(word(kFixOutRect)), 10 + 100 - ab);
    EXPECT_EQ(word(kFixOutRect + 4), 20u);
    EXPECT_EQ(static_cast<int32_t>(word(kFixOutRect + 8)), 10 + 100 - kSpacing);
    // The gap counts twice, once in the step to the second line and once below it: 20 + 12 + 2 + 2
    // = 36.
    EXPECT_EQ(static_cast<int32_t>(word(kFixOutRect + 12)), 20 + kLineHeight + kLineGap + kLineGap);
    EXPECT_EQ(R.eax, 1u);
    EXPECT_EQ(R.ecx, static_cast<uint32_t>(kSpacing));
    EXPECT_EQ(R.edx, kFixOutRect);
    EXPECT_EQ(R.esp, kFixTextEsp);
    EXPECT_EQ(word(text::kPackedColour), 0xFFFFu);
    // The second line's glyphs were drawn on row 34.
    const uint32_t c_pixel = kFixTarget + 2 * (static_cast<uint32_t>(10 + 100 - c) + 640 * 34);
    EXPECT_EQ(M[c_pixel] | M[c_pixel + 1] << 8, 0xFFFF);
    EXPECT_EQ(text_runs(kRunsTextDraw), 0u);
    // The draw measures its lines through text size, which must have run natively as well.
    EXPECT_EQ(text_runs(kRunsTextSize), 0u);
}

TEST_F(TextDraw, TextDrawEdgeCases) {
    // Line feeds only: no glyph, eax 1, edx the new pixel pointer.
    call_text_draw(draw_args("\n\n", 0, 0, 0));
    EXPECT_EQ(calls(), 0u);
    EXPECT_EQ(R.eax, 1u);
    EXPECT_EQ(R.edx, word(kPointerAt));
    // The pointer is two line steps down and back at column 0: 2 bytes * 640 pixels * 28 rows.
    EXPECT_EQ(word(kPointerAt), kFixTarget + 2 * 640 * 2 * (kLineHeight + kLineGap));
    EXPECT_EQ(R.ecx, 0u);  // x is x0 again
    // No string, and an empty one.
    DrawArgs none = draw_args("", 0, 0, 0);
    none.b[6] = 0;
    call_text_draw(none);
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(R.ecx, 0u);
    EXPECT_EQ(R.edx, 0u);
    call_text_draw(draw_args("", 0, 0, 0));
    // ecx is the string's address with its low byte replaced by the first character, here the
    // terminating 0.
    EXPECT_EQ(R.ecx, kFixTextStrings & 0xFFFFFF00u);
    // Centred; an odd row with even rows moves down, or up when it would pass the limit.
    tg::st32(text::kEvenRows, 1);
    call_text_draw(draw_args("A", 4, 0, 5, 40));
    // The draws before this one drew no glyph, so this glyph is record 0. Flag 4 puts half of the
    // unused width in front.
    EXPECT_EQ(static_cast<int32_t>(call_arg(0, 1)), (40 - width_of('A') - kSpacing) / 2);
    // The pointer has moved past the glyph, so the advance and the start column are taken off to
    // leave the start of the row: row 5 has become 6.
    EXPECT_EQ(word(kPointerAt) - 2 * (width_of('A') + kSpacing) - 2 * static_cast<uint32_t>(call_arg(0, 1)),
              kFixTarget + 2 * 640 * 6);
    tg::st32(text::kRowLimit, 10);
    call_text_draw(draw_args("A", 0, 0, 5));
    // With the row limit at 10, row 5 goes up to 4 instead. The start column is 0, so just the
    // advance is added.
    EXPECT_EQ(word(kPointerAt), kFixTarget + 2 * 640 * 4 + 2 * (width_of('A') + kSpacing));
}

TEST_F(TextDraw, TextDrawConvertsTheColourWhereTheSurfaceTestApplies) {
    tg::st32(text::kSurfaceTest, 1);
    DrawArgs a = draw_args("A", 0, 0, 0);
    const uint8_t colours[6] = {200, 100, 50, 1, 2, 3};
    std::memcpy(M + kFixColours, colours, 6);
    a.b[13] = kFixColours;
    a.b[14] = kFixColours + 3;
    call_text_draw(a);
    ASSERT_EQ(calls(), 2u);
    EXPECT_EQ(call_return(0), 0x493589u);
    EXPECT_EQ(call_arg(0, 0), 200u >> 3);
    EXPECT_EQ(call_arg(0, 1), 100u >> 3);
    // Each colour part keeps five bits, and green is shifted by 6 so that its lowest bit stays 0:
    // 25 << 11 | 12 << 6 | 6 = 0xCB06. Bit 15 is set, so the stored word is 0xFFFFCB06.
    const uint32_t packed = (200u >> 3) << 11 | (100u >> 3) << 6 | (50u >> 3);
    EXPECT_EQ(word(text::kPackedColour), 0xFFFF0000u | packed);  // the low half, sign-extended
    EXPECT_EQ(std::memcmp(M + kFixFont + font::kColour, colours, 6), 0);
}

// ---- text print ----

class TextPrint : public TextDraw {
protected:
    // Builds the nine arguments as words 1 to 9. Word 1 set to 1 keeps the coordinates at full
    // size; a test clears it to get them halved.
    PrintArgs print_args(const std::string& s, int32_t x, int32_t y, uint32_t flags = 0) {
        PrintArgs p;
        const uint32_t words[10] = {0, 1, put_text(s), static_cast<uint32_t>(x), static_cast<uint32_t>(y), flags, 100, 0, 0, 0};
        std::memcpy(p.a, words, sizeof words);
        return p;
    }
};

TEST_F(TextPrint, PrintsThroughPlacementPixelSizeAndDraw) {
    // The upper half of the flags holds two signed bytes for the placement: 0xFB is -5 for x and
    // 0x05 is 5 for y, so (30, 40) becomes (25, 45).
    call_text_print(print_args("AB", 30, 40, 0x05FB0000));  // placement: x - 5, y + 5
    EXPECT_EQ(R.eax, 1u);
    EXPECT_EQ(R.esp, kFixTextEsp);
    ASSERT_EQ(calls(), 4u);  // placement, pixel address, two glyphs
    EXPECT_EQ(call_return(0), 0x493C30u);
    EXPECT_EQ(call_return(1), 0x493C97u);
    EXPECT_EQ(call_arg(1, 0), 25u);
    EXPECT_EQ(call_arg(1, 1), 45u);
    EXPECT_EQ(call_arg(2, 1), 25u);  // the first glyph at the placed x
    EXPECT_EQ(text_runs(kRunsTextPrint) + text_runs(kRunsTextDraw) + text_runs(kRunsTextSize), 0u);
    // Halving, when nothing keeps the full coordinates.
    tg::st32(text::kHalveMode, 0);
    PrintArgs halved = print_args("A", 31, -41);
    halved.a[1] = 0;
    call_text_print(halved);
    // The first print left records 0 to 3 and this placement is record 4, so the pixel address is
    // record 5. Halving rounds towards zero, -41 to -20, before the row is raised to 0.
    EXPECT_EQ(call_arg(5, 0), 15u);  // the pixel address of (15, -20), clamped to (15, 0)
    EXPECT_EQ(call_arg(5, 1), 0u);
}

TEST_F(TextPrint, EndsEarlyOffTheTargetAndCallsTheLockCallbackOnce) {
    // Column 640 is the first one right of the target, so the print stops after the placement and
    // asks for no pixel address.
    call_text_print(print_args("AB", 640, 0));
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(calls(), 1u);  // the placement only
    tg::st32(kTargetPixels, 0);  // the target cannot be locked
    call_text_print(print_args("AB", 0, 0));
    call_text_print(print_args("AB", 0, 0));
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(word(text::kLockFailed), 1u);
    // One call from the first print, two and the callback from the second, two from the third.
    // kLockFailed, set by the second print, keeps the callback from being called again.
    ASSERT_EQ(calls(), 1u + 2 + 1 + 2);
    EXPECT_EQ(call_return(3), 0x493DB7u);  // the callback, once
    EXPECT_EQ(call_arg(3, 0), 0u);
    // Nothing to print.
    call_text_print(print_args("", 0, 0));
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(R.esp, kFixTextEsp);
}

TEST_F(TextPrint, OffTheTargetStillClosesTheBracketItOpened) {
    // The bracket is not open yet, so the print opens it itself and has to close it on the early
    // way out too.
    tg::st32(text::kBracket, 0);
    tg::st32(kLockAnswer, kFixTarget);
    tg::st32(kScreenTop, 0);
    tg::st32(kScreenLeft, 0);
    call_text_print(print_args("AB", 640, 0));
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(R.esp, kFixTextEsp);
    EXPECT_EQ(word(text::kBracket), 1u);  // render begin locked the target
    // The number of calls that open the bracket is not fixed here, so the checks count back from
    // the last record.
    ASSERT_GE(calls(), 2u);
    EXPECT_EQ(call_return(calls() - 1), 0x493DEFu);  // the bracket's end, with (1, 0)
    EXPECT_EQ(call_arg(calls() - 1, 0), 1u);
    EXPECT_EQ(call_arg(calls() - 1, 1), 0u);
    EXPECT_EQ(call_return(calls() - 2), 0x493C30u);  // after the placement
    EXPECT_EQ(text_runs(kRunsTextPrint), 0u);
}

TEST_F(TextPrint, ALostSurfaceAndFlag0x100AreTheGamesOwn) {
    tg::st32(text::kSurfaceTest, 1);
    tg::st32(kFixSurfaceLost, 0x887601C2);
    call_text_print(print_args("AB", 0, 0));
    // The native gives up on a lost surface and the game's own body runs. That is why the counter
    // is 1 and IsLost has been asked twice from one return address.
    EXPECT_EQ(text_runs(kRunsTextPrint), 1u);
    EXPECT_EQ(R.esp, kFixTextEsp);
    EXPECT_EQ(call_return(0), 0x4938C1u);  // IsLost, from both
    EXPECT_EQ(call_return(1), 0x4938C1u);
    tg::st32(text::kSurfaceTest, 0);
    struct {
        uint32_t ecx = kFixFont;
        uint32_t args[9] = {1, kFixTextStrings, 0, 0, 0x100, 100, 0, 0, 0};
        uint32_t arg_count = 9;
    } flagged;
    // The hook is called directly here. The two areas are the stack below esp and the call log:
    // 0xA4 bytes are the count word and eight records of 20.
    nativetest::expect_hook_declines(native_hot_493820, flagged, kCallReturn,
                                     {{kFixTextEsp - 0x200, 0x200}, {kCalleeCount, 0xA4}}, "flag 0x100");
}

// ---- quad ----

class Quad : public TextDraw {
protected:
    void SetUp() override {
        TextDraw::SetUp();
        geomcases::write_fixture();
        const float corners[8] = {10, 20, 110, 20, 110, 60, 10, 60};
        put_corners(corners);
        // Distinct words let the record checks tell which word of the block was copied where.
        for (uint32_t i = 0; i < 8; ++i) tg::st32(kFixQuadBlock + 4 * i, 0x1000 + i);
        for (uint32_t va : {text::kQuadRecordIndex, text::kQuadVertexIndex, text::kNewQuadRecords, text::kQuadCount,
                            text::kColourSwitch}) {
            tg::st32(va, 0);
        }
    }
    // Builds arguments that can be recognised where they land: 0x1234 and 0x5678 in halves of
    // record words, 0x2A in the top byte of the vertex colour. With existing at 0 the quad takes a
    // new record from the ring.
    QuadArgs args(uint32_t four, uint32_t existing = 0, uint32_t depth_mode = 0) {
        QuadArgs a;
        const uint32_t words[11] = {0, 0x1234, four, 0x5678, kFixQuadBlock, kFixCorners, 0xF81F, depth_mode, existing, 0, 0x2A};
        std::memcpy(a.q, words, sizeof words);
        return a;
    }
    uint32_t vertex(uint32_t g, uint32_t j, uint32_t offset) { return word(text::kQuadVertices + 28 * (g + j) + offset); }
};

TEST_F(Quad, DepthConstantsAndColourWords) {
    struct Case {
        uint32_t depth_out, depth_mode, raw, a, b;
    };
    // a and b are floats given as raw words. The first row is 1/2048 and 2048, the second 1 and 0;
    // the last two pairs are reciprocals again, of 65400 and 1048560.
    const Case cases[] = {
        {0, 1, 1, 0x3A000000, 0x45000000},
        {1, 1, 1, 0x3F800000, 0},
        {1, 0, 0, 0x37804424, 0x477F7800},
        {1, 0, 1, 0x35800080, 0x497FFF00},
    };
    for (const Case& c : cases) {
        tg::st32(text::kDepthOut, c.depth_out);
        tg::st32(text::kRawDepth, c.raw);
        const uint32_t g = word(text::kQuadVertexIndex);
        call_quad(args(1, 0, c.depth_mode));
        EXPECT_EQ(vertex(g, 3, 24), c.a);
        EXPECT_EQ(vertex(g, 3, 8), c.b);
        EXPECT_EQ(vertex(g, 0, 12), 0x2Au << 24 | 0x3E000u);
    }
    // An existing record: only its two words, and the colour from the 16-bit colour.
    std::memset(M + kFixQuadRecord, 0xAB, 64);
    const uint32_t g = word(text::kQuadVertexIndex);
    call_quad(args(1, kFixQuadRecord));
    EXPECT_EQ(word(kFixQuadRecord) & 0xFFFF, 0x1234u);
    EXPECT_EQ(word(kFixQuadRecord + 0x34) >> 16, 0x5678u);
    EXPECT_EQ(word(kFixQuadRecord + 4), 0xABABABABu);
    // 0xF81F has 31 for red and blue and 0 for green; shifted up by 3 they give 0xF8, hence
    // 0xF800F8. The top byte is 0x80 | 0x2A = 0xAA.
    EXPECT_EQ(vertex(g, 0, 12), 0x80000000u | 0x2Au << 24 | 0xF800F8u);
    tg::st32(text::kColourSwitch, 1);
    call_quad(args(1));
    // This quad follows the one at g, so its vertices start at g + 4. With the switch set, neither
    // the 16-bit colour nor 0x2A shows in the word.
    EXPECT_EQ(vertex(g + 4, 0, 12), 0x40000000u);
}

TEST_F(Quad, ThreeCornersTakeDepthAndColourAllFourTheirPlaceAndTheRecord) {
    std::memset(M + text::kQuadVertices, 0xCD, 28 * 8);
    call_quad(args(0));
    EXPECT_EQ(vertex(0, 2, 12), 0x2Au << 24 | 0x3E000u);
    // The fourth corner keeps the 0xCD fill in its colour but still gets its position, (10, 60).
    EXPECT_EQ(vertex(0, 3, 12), 0xCDCDCDCDu);
    EXPECT_EQ(vertex(0, 3, 16), std::bit_cast<uint32_t>(10.0f));
    EXPECT_EQ(vertex(0, 3, 20), std::bit_cast<uint32_t>(60.0f));
    EXPECT_EQ(vertex(0, 0, 0), 0xCDCDCDCDu);  // bytes 0..7 untouched
    const uint32_t record = text::kQuadRecords;
    EXPECT_EQ(word(record) & 0xFFFF, 0x1234u);
    EXPECT_EQ(word(record) >> 16, 0xF81Fu);
    EXPECT_EQ(word(record + 4), 0x1000u);
    EXPECT_EQ(word(record + 0x24), 0x1000u);
    EXPECT_EQ(word(record + 0x28), 0x1001u);
    EXPECT_EQ(word(record + 0x2C), 0x00010000u);
    EXPECT_EQ(word(record + 0x38) & 0xFFFF, 4u);
    EXPECT_EQ(word(record + 0x3C), 0xF800F8u);
    EXPECT_EQ(word(text::kNewQuadRecords), 1u);
    EXPECT_EQ(word(text::kQuadCount), 1u);
    EXPECT_EQ(R.eax, 4u);
    EXPECT_EQ(R.edx, 1u);
    EXPECT_EQ(R.esp, kFixTextEsp);
}

TEST_F(Quad, TheFortiethRecordAndTheLastVerticesWrapTheRings) {
    tg::st32(text::kQuadRecordIndex, 39);
    tg::st32(text::kQuadVertexIndex, 2716);
    call_quad(args(1));
    // The registers return the indices before the wrap, 40 and 2720, while the stored ones go back
    // to 0. The rings thus hold 40 records and 2720 vertices, which is 680 quads.
    EXPECT_EQ(R.edx, 40u);
    EXPECT_EQ(R.eax, 2720u);
    EXPECT_EQ(word(text::kQuadRecordIndex), 0u);
    EXPECT_EQ(word(text::kQuadVertexIndex), 0u);
    // Without both gate bits the game's own quad runs.
    M[text::kQuadGate] = 1;
    // The value 1 sets just one of the two gate bits, so the native stands aside.
    call_quad(args(1));
    EXPECT_EQ(text_runs(kRunsQuad), 1u);
}

// ---- against the translated bodies ----

const nativetest::Areas kTextAreas = {
    {kFixTarget, 640 * 200 * 2},         {kFixFont + font::kColour, 8}, {text::kPackedColour, 4},
    {text::kLockFailed, 4},             {kFixOutRect, 0x60},            {kCalleeCount, 4 + 20 * 8},
    {kFixTextEsp - 0x200, 0x200},         {kFixTextStrings, 0x40},
};

std::string seeded_text(natives2d::Seeded& rng) {
    std::string s;
    // Gives 0 to 11 characters out of a choice of 12 that includes a line feed. With its
    // terminator the text fits the 0x40 bytes of string memory that are compared.
    for (uint32_t n = rng.below(12); n-- > 0;) s += "AB CD\nx~:9./"[rng.below(12)];
    return s;
}

class TextAgreement : public TextPrint {
protected:
    // 10,000 seeded calls of one of the four, through the hooked entry and the translated
    // body from one state each.
    void agree(uint32_t which);
};

TEST_F(TextAgreement, TextSizeOnSeededInput) { agree(0); }
TEST_F(TextAgreement, TextDrawOnSeededInput) { agree(1); }
TEST_F(TextAgreement, TextPrintOnSeededInput) { agree(2); }
TEST_F(TextAgreement, QuadOnSeededInput) { agree(3); }

void TextAgreement::agree(uint32_t which) {
    natives2d::Seeded rng(2909 + which);
    const nativetest::Areas quad_areas = {{text::kQuadRecords, 64 * 40}, {text::kQuadVertices, 28 * 64},
                                          {text::kQuadRecordIndex, 8},   {text::kNewQuadRecords, 4},
                                          {text::kQuadCount, 4},         {kFixQuadRecord, 64},
                                          {kFixTextEsp - 0x200, 0x200}};
    geomcases::write_fixture();
    const float corners[8] = {10, 20, 110, 20, 110, 60, 10, 60};
    put_corners(corners);
    for (uint32_t n = 0; n < 10000; ++n) {
        tg::st32(text::kEvenRows, rng.one_in(3));
        tg::st32(text::kRowLimit, rng.below(80));
        tg::st32(text::kSurfaceTest, rng.one_in(4));
        tg::st32(kFixFont + font::kColourFlagA, rng.one_in(2));
        // ecx and edx start at random because some paths leave registers as they were; a fixed
        // value could hide a native that sets one there.
        R.ecx = rng.next();
        R.edx = rng.next();
        const std::string s = seeded_text(rng);
        nativetest::TwoRuns runs;
        if (which == 0) {
            const uint32_t string = rng.one_in(10) ? 0 : put_text(s);
            // Now and then the width goes into the string itself, as it is measured.
            const uint32_t w = rng.one_in(10) ? 0 : rng.one_in(8) ? kFixTextStrings + 2 : kWidthAt;
            const uint32_t h = rng.one_in(10) ? 0 : kHeightAt;
            const uint32_t stop = rng.one_in(2);
            // The first lambda makes the call with the body it is given; the second reads the
            // counter that shows whether the game's own body ran.
            runs = nativetest::run_both_from(kTextAreas, kTextSizeVa, [&](RecompFn b) { call_text_size(string, w, h, stop, b); },
                                             [] { return text_runs(kRunsTextSize); });
        } else if (which == 1) {
            // The start row is at most 20 and the text has at most 11 line feeds of 14 rows, so
            // the last line starts by row 174, inside the 200 rows compared.
            DrawArgs a = draw_args(s, rng.one_in(2) ? 0 : rng.one_in(2) ? 4 : 16, rng.between(0, 40), rng.between(0, 20),
                                   rng.between(0, 120));
            if (rng.one_in(2)) a.b[12] = kFixOutRect;
            if (rng.one_in(4)) a.b[13] = kFixColours;
            runs = nativetest::run_both_from(kTextAreas, kTextDrawVa, [&](RecompFn b) { call_text_draw(a, b); },
                                             [] { return text_runs(kRunsTextDraw); });
        } else if (which == 2) {
            PrintArgs p = print_args(s, rng.between(-20, 700), rng.between(-20, 60), rng.below(3) << 16);
            p.a[1] = rng.one_in(3) ? 0 : 1;
            tg::st32(text::kHalveMode, rng.one_in(2) ? 2 : 0);
            // About one print in twenty finds a target that cannot be locked, half of these with
            // the failure already noted.
            tg::st32(kTargetPixels, rng.one_in(20) ? 0 : kFixTarget);
            tg::st32(text::kLockFailed, rng.one_in(2));
            tg::st32(text::kSurfaceTest, 0);
            tg::st32(kFixFont + font::kKind, rng.below(8));
            tg::st32(kClipOn, rng.one_in(3));
            runs = nativetest::run_both_from(kTextAreas, kTextPrintVa, [&](RecompFn b) { call_text_print(p, b); },
                                             [] { return text_runs(kRunsTextPrint); });
        } else {
            tg::st32(text::kDepthOut, rng.one_in(2));
            tg::st32(text::kRawDepth, rng.one_in(2));
            tg::st32(text::kColourSwitch, rng.one_in(5));
            tg::st32(text::kQuadRecordIndex, rng.below(40));
            // Start indices reach 44, so the vertices written end below 48, within the 64
            // compared. The record index can be 39, which makes that ring wrap.
            tg::st32(text::kQuadVertexIndex, 4 * rng.below(12));
            QuadArgs q;
            const uint32_t words[11] = {0, rng.next(), rng.below(2), rng.next(), rng.one_in(3) ? 0u : kFixQuadBlock,
                                        kFixCorners, rng.next() & 0xFFFF, rng.below(3), rng.one_in(3) ? kFixQuadRecord : 0u,
                                        rng.below(2), rng.next()};
            std::memcpy(q.q, words, sizeof words);
            runs = nativetest::run_both_from(quad_areas, kQuadVa, [&](RecompFn b) { call_quad(q, b); },
                                             [] { return text_runs(kRunsQuad); });
        }
        ASSERT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << "case " << n << " kind " << which << " " << s;
        // The hooked run must be the native's own work. A native that declined the call would
        // agree with the translated body and pass the comparison above.
        ASSERT_EQ(runs.hooked_standin_runs, 0u) << "case " << n << " kind " << which;
        // Puts back the text globals that this case and its two runs changed, so that the next
        // case starts from known values.
        write_text_globals();
        R.esp = kFixTextEsp;
    }
}

}  // namespace
