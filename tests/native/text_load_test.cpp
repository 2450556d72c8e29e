// The loading natives in mode 1: getc's plain and archive paths and the bytes it leaves
// to the game's getc, the file-object read's short cuts, and the texture row loop's
// colour key, alpha rules, smoke rule and the redo of rows the game's loop converted;
// getc and the row loop against the test game's translated bodies on seeded inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native/native_load.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_load_cases.h"

namespace {

using namespace gamedata;
using namespace natives_load;
using nativetest::NativeGuest;

uint32_t text_runs(TextStandin s) { return tg::ld32(text_standin_runs(s)); }
uint16_t texel(uint32_t i) {
    uint16_t v;
    std::memcpy(&v, M + kFixTexels + 2 * i, 2);
    return v;
}

// Everything getc may change, and the stack below the call.
const nativetest::Areas kGetcAreas = {{kStreamRecords[0], 2 * stream::kBytes},
                                      {kArchiveSlots, 3 * kArchiveSlotBytes},
                                      {kArchiveEntries, 8 * kArchiveEntryBytes},
                                      {kLastStream, 4},
                                      {kArchiveBytesRead, 4},
                                      {kBytesRead, 4},
                                      {nativetest::kCallEsp - 0x40, 0x40}};

class TextLoad : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        clear_streams();
        Seeded rng(11);
        fill_bytes(kFixStreamBuffers[0], 2 * kFixStreamBufferBytes, rng);
        R.ebx = 0xB0B0;
        R.esi = 0x5151;
        R.edi = 0xD1D1;
        R.ebp = 0xBEBE;
    }
};

// ---- getc ----

TEST_F(TextLoad, GetcTakesTheNextByteOfTheStreamsBuffer) {
    set_stream(0, 0x7000, 0, 16, 0);
    set_stream(1, 0x7001, 0x300, 0x40, 0x310);  // position 0x310: buffer byte 0x10
    tg::st32(kBytesRead, 41);
    call_getc(0x7001);
    EXPECT_EQ(R.eax, M[kFixStreamBuffers[1] + 0x10]);
    EXPECT_EQ(R.ecx, 0x00u | M[kFixStreamBuffers[1] + 0x10]);  // (0x10 & ~0xff) | byte
    EXPECT_EQ(R.edx, kStreamRecords[1]);
    EXPECT_EQ(R.esp, nativetest::kCallEsp);  // the argument popped
    EXPECT_EQ(tg::ld32(kStreamRecords[1] + stream::kNext), 0x311u);
    EXPECT_EQ(tg::ld32(kStreamRecords[1] + stream::kRead), 1u);
    EXPECT_EQ(tg::ld32(kLastStream), kStreamRecords[1]);
    EXPECT_EQ(tg::ld32(kBytesRead), 42u);
    EXPECT_EQ(tg::ld32(kArchiveBytesRead), 0u);
    EXPECT_EQ(text_runs(kRunsGetc), 0u);
    // A byte 0x120 into the buffer keeps bits 8.. of the offset in ecx.
    set_stream(0, 0x7000, 0, 0x200, 0x120);
    call_getc(0x7000);
    EXPECT_EQ(R.ecx, 0x100u | M[kFixStreamBuffers[0] + 0x120]);
}

TEST_F(TextLoad, GetcReadsArchiveSlotsAtTheirMembersPosition) {
    set_stream(1, 0xA000, 0x1000, 0x800, 0x1234);
    // Slot 2 reads member 3 of entry 5 (start 0x1200, 0x100 bytes), 0x34 bytes in.
    set_archive({2, 5, 0x34, 3, 0xA000, 0x1234, 0x1200, 0x100});
    call_getc(2);
    const uint32_t entry = kArchiveEntries + kArchiveEntryBytes * 5;
    EXPECT_EQ(R.eax, M[kFixStreamBuffers[1] + 0x234]);
    EXPECT_EQ(R.ecx, 0x1235u);  // the entry's new position
    EXPECT_EQ(R.edx, 0x35u);    // the slot's new count
    EXPECT_EQ(tg::ld32(entry + archive_entry::kPosition), 0x1235u);
    EXPECT_EQ(tg::ld32(kArchiveSlots + 2 * kArchiveSlotBytes + 4), 0x35u);
    EXPECT_EQ(tg::ld32(kArchiveBytesRead), 1u);
    EXPECT_EQ(tg::ld32(kBytesRead), 1u);
    EXPECT_EQ(text_runs(kRunsGetc), 0u);
}

TEST_F(TextLoad, GetcLeavesWhatIsNotInABufferToTheGame) {
    struct Case {
        const char* what;
        uint32_t v;
        void (*set)();
    };
    const Case cases[] = {
        {"stream 0", 0, [] { set_stream(0, 0, 0, 16, 0); }},
        {"no such stream", 0x7002, [] { set_stream(0, 0x7000, 0, 16, 0); }},
        {"an exhausted buffer", 0x7000, [] { set_stream(0, 0x7000, 0x100, 16, 0x110); }},
        {"an unusable position", 0x7000, [] { set_stream(0, 0x7000, 0, 16, -1); }},
        {"slot 2 elsewhere in its archive",
         2,
         [] {
             set_stream(1, 0xA000, 0x1000, 0x800, 0x1234);
             set_archive({2, 5, 0x34, 3, 0xA000, 0x1233, 0x1200, 0x100});
         }},
        {"a slot without an entry", 1, [] { set_archive({1, -1, 0, 0, 0, 0, 0, 0}); }},
        {"a member read to its end",
         1,
         [] {
             set_stream(1, 0xA000, 0x1000, 0x800, 0x1300);
             set_archive({1, 0, 0x100, 0, 0xA000, 0x1300, 0x1200, 0x100});
         }},
        {"an archive without its stream",
         1,
         [] {
             set_stream(1, 0xA001, 0x1000, 0x800, 0x1234);
             set_archive({1, 0, 0x34, 0, 0xA000, 0x1234, 0x1200, 0x100});
         }},
    };
    for (const Case& c : cases) {
        clear_streams();
        c.set();
        tg::st32(kBytesRead, 7);
        struct {
            uint32_t ecx = 0xC0C0;
            uint32_t args[1];
            uint32_t arg_count = 1;
        } call;
        call.args[0] = c.v;
        nativetest::expect_hook_declines(native_getc, call, kCallReturn, kGetcAreas, c.what);
        R.esp = nativetest::kCallEsp;
    }
}

TEST_F(TextLoad, GetcAgreesWithTheTranslatedBodyOnSeededStreams) {
    Seeded rng(2907);
    uint32_t native_runs = 0;
    for (uint32_t n = 0; n < 10000; ++n) {
        clear_streams();
        const int32_t start = rng.between(0, 0x10000);
        const int32_t count = rng.between(1, 0x1000);
        set_stream(0, 0x7000, start, count, start + rng.between(0, count - 1));
        set_stream(1, 0xA000, start, count, start + rng.between(0, count - 1));
        uint32_t v = rng.one_in(2) ? 0x7000 : rng.one_in(2) ? 0xA000 : rng.between(0, 3);
        if (v == 1 || v == 2) {
            const int32_t next = static_cast<int32_t>(tg::ld32(kStreamRecords[1] + stream::kNext));
            const int32_t done = rng.between(0, 0x40);
            // Entries 1 and 2 share their words with the slots; the seeded ones lie after them.
            set_archive({v, rng.one_in(8) ? -1 : rng.between(3, 7), done, rng.below(4), rng.one_in(8) ? 0x7000u : 0xA000u,
                         rng.one_in(6) ? next + 1 : next, next - done, done + rng.between(0, 4)});
            tg::st32(kArchivesOn, rng.one_in(6) ? 0 : 1);
        }
        tg::st32(kBytesRead, rng.next());
        tg::st32(kArchiveBytesRead, rng.next());
        R.ecx = rng.next();
        R.edx = rng.next();
        const nativetest::TwoRuns runs = nativetest::run_both_from(
            kGetcAreas, kGetcVa, [&](RecompFn body) { call_getc(v, body); },
            [] { return tg::ld32(text_standin_runs(kRunsGetc)); });
        ASSERT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << "case " << n << " v " << v;
        native_runs += runs.hooked_standin_runs == 0;
    }
    EXPECT_GT(native_runs, 5000u);
}

// ---- the file-object read ----

TEST_F(TextLoad, FileReadOfNothingAnswersZeroAndABadHandleIsTheGamesToReport) {
    tg::st32(kFixFileObject + kFileObjectHandle, 0x5EAD);
    const uint32_t args[2] = {kFixStreamBuffers[0], 0};
    R.edx = 0xEDED;
    tg::call_with(args, 2, kFixFileObject, kFileReadVa, kCallReturn);
    EXPECT_EQ(R.eax, 0u);
    EXPECT_EQ(R.edx, 0xEDEDu);
    EXPECT_EQ(R.esp, nativetest::kCallEsp);
    EXPECT_EQ(text_runs(kRunsFileRead), 0u);
    struct {
        uint32_t ecx = kFixFileObject;
        uint32_t args[2] = {kFixStreamBuffers[0], 16};
        uint32_t arg_count = 2;
    } bad_handle, past_the_top;
    past_the_top.args[0] = 0xFFFFFFF8u;
    nativetest::expect_hook_declines(native_cfile_read, bad_handle, kCallReturn,
                                     {{kFixStreamBuffers[0], 16}, {nativetest::kCallEsp - 0x40, 0x40}}, "bad handle");
    R.esp = nativetest::kCallEsp;
    nativetest::expect_hook_declines(native_cfile_read, past_the_top, kCallReturn, {{nativetest::kCallEsp - 0x40, 0x40}},
                                     "past the top");
}

// ---- the row loop ----

class TextRows : public TextLoad {
protected:
    void SetUp() override {
        TextLoad::SetUp();
        set_game_format();
        std::memset(M + kFixTexels, 0xEE, 0x1000);
        R.esp = kFixLoaderEsp;
    }
    // One row of `bytes` (three a texel, up to its width) through the hooked loop.
    void row(Loader l, const Format& f, std::initializer_list<uint8_t> bytes) {
        set_texture_bytes(bytes);
        l.width = l.second_width = l.column + static_cast<int32_t>(bytes.size() / 3);
        set_loader(l);
        set_format(f);
        call_row_loop();
    }
    void left_to_the_game(const Format& f, int32_t right, std::vector<uint8_t> bytes);
};

Loader width(int32_t w) {
    Loader l;
    l.width = w;
    l.second_width = w;
    return l;
}

TEST_F(TextRows, ColourKeyBlacksOutPureGreenAndLiftsNearBlack) {
    Loader l = width(4);
    l.colour_key = 1;
    row(l, kRgb565, {0, 255, 0, 1, 2, 3, 255, 255, 255, 0, 254, 0});
    EXPECT_EQ(texel(0), 0x0000);  // (0, 255, 0) became black, transparent
    EXPECT_EQ(texel(1), 0x0021);  // (1, 2, 3): channel 3 lifted to 1 << (8 - 6) = 4, then (4 + 4) >> 3
    EXPECT_EQ(texel(2), 0xFFFF);
    EXPECT_EQ(texel(3), 0x07E0);  // (0, 254, 0) is no key colour
    EXPECT_EQ(texel(4), 0xEEEE);
    // Without the key both stay as they are.
    l = width(2);
    row(l, kRgb565, {0, 255, 0, 1, 2, 3});
    EXPECT_EQ(texel(0), 0x07E0);
    EXPECT_EQ(texel(1), 0x0020);
    EXPECT_EQ(text_runs(kRunsRowLoop), 0u);
}

TEST_F(TextRows, AlphaOfBlackPlainHalfAndSmokeTexels) {
    // A 4-4-4-4 texture of 6 columns in row 5; smoke columns 2..3 of rows 4..6, half
    // alpha in column 5.
    Loader l = width(6);
    l.row = 5;
    l.smoke_left = 2;
    l.smoke_right = 3;
    l.smoke_top = 4;
    l.smoke_bottom = 6;
    l.half_left = 5;
    l.half_right = 5;
    l.half_top = 0;
    l.half_bottom = 9;
    row(l, kArgb4444, {0, 0, 0, 16, 16, 16, 200, 100, 50, 0, 0, 4, 16, 16, 16, 16, 16, 16});
    EXPECT_EQ(texel(0), 0x0000);  // black: alpha 0
    EXPECT_EQ(texel(1), 0xF111);  // outside the smoke rectangle: 15
    // The smoke rule with factors 32 and 3: alpha min(trunc(200 / 255 * 32), 15) = 15,
    // channels 255, 255, 150, then quantised to 4 bits.
    EXPECT_EQ(texel(2), 0xFFF9);
    EXPECT_EQ(texel(3), 0x0000);  // black in the rectangle is still black
    EXPECT_EQ(texel(4), 0xF111);
    EXPECT_EQ(texel(5), 0x8111);  // the half-alpha rectangle: 8
    EXPECT_EQ(tg::ld32(loader_slot(loader_frame::kColumn)), 6u);
    EXPECT_EQ(tg::ld32(loader_slot(loader_frame::kTexel)), kFixTexels + 12);
    EXPECT_EQ(tg::ld32(loader_slot(loader_frame::kLastFirst)), 1u);
    EXPECT_EQ(R.eax, 6u);
    EXPECT_EQ(R.ecx, 6u);
    EXPECT_EQ(R.edx, 0x100u);
    EXPECT_EQ(R.ebx, 0x8111u);
    EXPECT_EQ(R.edi, 0x8000u);
    EXPECT_EQ(R.esp, kFixLoaderEsp);
    EXPECT_EQ(text_runs(kRunsRowLoop), 0u);
    // No smoke rectangle: every texel that is not black gets 15.
    l.smoke_left = -1;
    l.half_right = -1;
    row(l, kArgb4444, {200, 100, 50});
    EXPECT_EQ(texel(0), 0xFD63);
    // One alpha bit: 0 for black, else 1.
    row(l, kArgb1555, {0, 0, 0, 200, 100, 50});
    EXPECT_EQ(texel(0), 0x0000);
    EXPECT_EQ(texel(1), 0x8000 | 25 << 10 | 13 << 5 | 6);
}

TEST_F(TextRows, ARowOfNoTexelsLeavesTheScratchRegistersZero) {
    Loader l = width(4);
    l.column = 4;
    R.edx = R.ebx = R.edi = 0x1234;
    row(l, kRgb565, {});
    EXPECT_EQ(R.eax, 4u);
    EXPECT_EQ(R.ecx, 4u);
    EXPECT_EQ(R.edx, 0u);
    EXPECT_EQ(R.ebx, 0u);
    EXPECT_EQ(R.edi, 0u);
    EXPECT_EQ(tg::ld32(loader_slot(loader_frame::kLastFirst)), 0u);
    EXPECT_EQ(texel(0), 0xEEEE);
}

// A smoke row of 128 texels in row 0 whose second width is 64, which the native leaves to
// the game's loop; its smoke rectangle is columns 0 .. `right`.
void TextRows::left_to_the_game(const Format& f, int32_t right, std::vector<uint8_t> bytes) {
    Loader l = width(128);
    l.second_width = 64;
    l.smoke_left = 0;
    l.smoke_right = right;
    l.smoke_top = l.smoke_bottom = 0;
    bytes.resize(3 * 128, 16);
    std::memcpy(M + kFixStreamBuffers[0], bytes.data(), bytes.size());
    set_stream(0, kFixFileObject, 0, static_cast<int32_t>(bytes.size()), 0);
    set_loader(l);
    set_format(f);
    call_row_loop();
    EXPECT_EQ(text_runs(kRunsRowLoop), 1u);
}

TEST_F(TextRows, AWidth128RowWithAnotherSecondWidthIsTheGamesAndItsSmokeIsRedone) {
    left_to_the_game(kArgb4444, 0, {200, 100, 50});
    // The game's loop gave alpha 200 >> 4 = 12 and the colours 13, 6, 3; the redo scales
    // them: alpha min(trunc(32 * 12.5 / 16), 15) = 15, channels 15, 14, 7.
    EXPECT_EQ(texel(0), 0xFFE7);
    EXPECT_EQ(texel(1), 0xF111);  // outside the rectangle: as the game's loop left it
}

TEST_F(TextRows, ARedoGivesAChannelOfNoBitsZero) {
    left_to_the_game({{4, 4, 0}, {8, 4, 0}, 4, 12}, 1, std::vector<uint8_t>(6, 200));
    // The game's loop: alpha 12, channels 13, 13 and none; the redo keeps the empty one 0.
    EXPECT_EQ(texel(0), 0xFFF0);
    EXPECT_EQ(texel(1), 0xFFF0);
}

TEST_F(TextRows, RowsAgreeWithTheTranslatedLoopOnSeededInput) {
    Seeded rng(2908);
    const Format formats[] = {kRgb565, kArgb4444, kArgb1555, {{5, 5, 5}, {0, 5, 10}, 0, 0}};
    const nativetest::Areas areas = {{kFixTexels, 0x400},
                                     {kFixLoaderFrame - 0x800, 0x820},
                                     {kStreamRecords[0], 2 * stream::kBytes},
                                     {kLastStream, 4},
                                     {kBytesRead, 4},
                                     {kArchiveBytesRead, 4},
                                     {kArchiveSlots, 3 * kArchiveSlotBytes},
                                     {kArchiveEntries + 5 * kArchiveEntryBytes, kArchiveEntryBytes}};
    for (uint32_t n = 0; n < 10000; ++n) {
        Loader l = width(rng.between(0, 40));
        l.row = rng.between(0, 20);
        l.column = rng.between(0, 8);
        l.colour_key = rng.one_in(2);
        // Smoke rectangles stay off this row: the smoke rule is the natives' own.
        if (!rng.one_in(3)) {
            l.smoke_left = rng.between(0, 30);
            l.smoke_right = l.smoke_left + rng.between(0, 10);
            l.smoke_top = l.row + 1 + rng.between(0, 3);
            l.smoke_bottom = l.smoke_top + rng.between(0, 3);
            if (rng.one_in(2)) std::swap(l.smoke_top, l.smoke_bottom);
        }
        l.half_left = rng.between(0, 20);
        l.half_right = l.half_left + rng.between(-2, 20);
        l.half_top = rng.between(0, 10);
        l.half_bottom = l.half_top + rng.between(-2, 10);
        set_format(formats[rng.below(4)]);
        set_game_format(rng.below(4));
        for (uint32_t i = 0; i < 3 * 48; i += 3) {
            const uint32_t kind = rng.below(5);
            for (uint32_t k = 0; k < 3; ++k) {
                M[kFixStreamBuffers[0] + i + k] =
                    kind == 0 ? (k == 1 ? 255 : 0) : kind == 1 ? static_cast<uint8_t>(rng.below(12)) : static_cast<uint8_t>(rng.next());
            }
        }
        set_stream(0, kFixFileObject, 0, 3 * 48, 0);
        // Read through archive slot 2 byte by byte, or straight from the buffer.
        if (rng.one_in(3)) {
            clear_streams();
            set_stream(0, 0xA000, 0, 3 * 48, 0);
            set_archive({2, 5, 0, 1, 0xA000, 0, 0, 3 * 48});
            l.stream = 2;
        }
        set_loader(l);
        R.esp = kFixLoaderEsp;
        R.ebx = rng.next();
        R.edi = rng.next();
        const nativetest::TwoRuns runs = nativetest::run_both_from(
            areas, kRowLoopVa, [&](RecompFn body) { call_row_loop(body); },
            [] { return tg::ld32(text_standin_runs(kRunsRowLoop)); });
        ASSERT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << "case " << n;
        ASSERT_EQ(runs.hooked_standin_runs, 0u) << "case " << n;
    }
}

}  // namespace
