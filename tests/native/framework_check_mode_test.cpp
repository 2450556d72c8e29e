// The 2D natives in check mode and with every hook off, in child processes (the mode is
// read once per process): the state a check leaves is the translated body's, which saw
// the state from before the native ran; planted differences give their exact lines and
// the ones a check must not see give none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_2d_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_2d_cases.h"

namespace {

using namespace gamedata;
using namespace natives2d;
using nativetest::count_of;
using nativetest::kCallEsp;
using nativetest::run_child;

// The stretch a translated body of `f` hashes on entry: the bytes it writes.
std::pair<uint32_t, uint32_t> output_of(Function f) {
    switch (f) {
    case kTileFill:
    case kSpriteBlit: return {kFixTarget, kFixTargetBytes};
    case kPaletteRange: return {kFixPaletteOwner + palette_owner::kColourTable, 0x200};
    case kSwapBytes: return {kFixSwap, kFixSwapBytes};
    // The two functions without a case, pack rgb and strncmp, give their answer in eax and have no
    // output stretch. Size 0 tells the caller to expect an entry hash of 0.
    default: return {0, 0};
    }
}

// Both child cases below pass this with the same first argument to scenario_calls, so check mode
// and the all-off mode are tried on calls made from the same parameters.
constexpr uint32_t kSeededPerFunction = 25;

// Replays the scenario calls with checking on. For each call it names the bytes to be hashed on
// entry, runs the hooked entry and the translated body, and compares what they leave. The totals
// go to the parent test through the printed line.
NATIVE_CHILD_CASE(check_agrees) {
    uint32_t calls = 0, declines = 0;
    scenario_calls(3, kSeededPerFunction, [&](const Call& c) {
        const auto [start, size] = output_of(c.function);
        tg::st32(kEntryHashStart, start);
        tg::st32(kEntryHashSize, size);
        // Cleared for each call, so that a hash left by the call before can't pass for this one.
        // It is also the value expected when there is no stretch to hash.
        tg::st32(kEntryHash, 0);
        // Taken before run_both, because the runs overwrite this stretch. A body that started on
        // bytes the native had already written would report a different hash.
        const uint32_t before = size ? nativetest::entry_hash_of(start, size) : 0;
        // Counted from the call itself and not from what the hook answers, which gives the parent
        // a figure of its own to hold against native::checks.
        declines += sprite_declines(c);
        const nativetest::TwoRuns runs = nativetest::run_both(c);
        // The check leaves the translated run's state, registers the game leaves undefined included.
        EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated), "")
            << kFunctionNames[c.function] << " call " << calls;
        // One run is right in both cases: a check runs the translated body once to compare with,
        // and a declined call falls through to it once.
        EXPECT_EQ(runs.hooked_standin_runs, 1u);
        EXPECT_EQ(tg::ld32(kEntryHash), before) << kFunctionNames[c.function] << " call " << calls;
        ++calls;
    });
    // The parent test reads this line back with sscanf, so its wording and the order of the four
    // numbers must change in both places together.
    std::printf("calls %u declines %u checks %llu mismatches %llu\n", calls, declines,
                static_cast<unsigned long long>(native::checks), static_cast<unsigned long long>(native::mismatches));
}

TEST(Natives2dCheckMode, LeavesTheTranslatedStateWhichStartedFromTheStateBeforeTheNative) {
    const testsupport::RunResult run = run_child("check_agrees", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The starting values of declines and mismatches would fail the expectations below (0 is not
    // above 0, 1 is not 0), so numbers that were never read can't look like a pass.
    unsigned calls = 0, declines = 0;
    unsigned long long checks = 1, mismatches = 1;
    const size_t at = run.output.find("calls ");
    ASSERT_NE(at, std::string::npos) << run.output;
    ASSERT_EQ(std::sscanf(run.output.c_str() + at, "calls %u declines %u checks %llu mismatches %llu", &calls,
                          &declines, &checks, &mismatches),
              4);
    // With no decline among the calls, the next expectation would only show that checks equals
    // calls and would say nothing about declined ones.
    EXPECT_GT(declines, 0u);
    EXPECT_EQ(checks, calls - declines);  // declined sprites are not checked
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 0u) << run.output;
    // Every native's count line on its first check.
    for (const char* line : {"native: tile fill checked 1 times (mismatches so far: 0)\n",
                             "native: sprite blit checked 1 times (mismatches so far: 0)\n",
                             "native: pack rgb 0x473a90 checked 1 times (mismatches so far: 0)\n",
                             "native: palette range 0x495bd0 checked 1 times (mismatches so far: 0)\n",
                             "native: swap bytes 0x4b32d0 checked 1 times (mismatches so far: 0)\n",
                             "native: strncmp 0x4b3400 checked 1 times (mismatches so far: 0)\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    }
}

using Hook = uint32_t (*)();
// Indexed by Function, so the entries must stay in the order of that enum; a swapped pair would
// test one function's hook on another's call.
constexpr Hook kHooks[kFunctionCount] = {&native_tile_fill,  &native_sprite_blit, &native_hot_473a90,
                                         &native_hot_495bd0, &native_hot_4b32d0,  &native_hot_4b3400};

// Takes each call twice from the same state: first the hook alone, which must decline and leave
// the areas as they were, then the whole hooked entry.
NATIVE_CHILD_CASE(all_off) {
    uint32_t calls = 0;
    scenario_calls(3, kSeededPerFunction, [&](const Call& c) {
        const nativetest::Areas areas = nativetest::areas_of(c.function);
        const nativetest::GuestState before = nativetest::capture(areas);
        nativetest::expect_hook_declines(kHooks[c.function], c, kCallReturn, areas, kFunctionNames[c.function]);
        // Entering the call for the hook alone can move registers such as esp, so the captured
        // state goes back before the call is made again.
        nativetest::put_back(before);
        // The hooked entry then runs the translated body, once.
        const uint32_t runs = nativetest::standin_runs(c.function);
        call_as_game(c);
        // The counter runs on through the whole child, so only the difference across this one call
        // is meaningful.
        EXPECT_EQ(nativetest::standin_runs(c.function) - runs, 1u) << kFunctionNames[c.function];
        ++calls;
    });
    std::printf("calls %u checks %llu\n", calls, static_cast<unsigned long long>(native::checks));
}

TEST(Natives2dModeOff, EveryHookDeclinesBeforeChangingAnything) {
    const testsupport::RunResult run = run_child("all_off", {{"SKARVEL_NATIVE", "0"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The newline right after the 0 makes this the whole number: a count such as 10 would not
    // match.
    EXPECT_NE(run.output.find(" checks 0\n"), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "native: "), 0u) << run.output;
}

// Planted differences, in order, each one check.
void plant(uint32_t function_va, Plant kind) {
    tg::st32(kPlantFunction, function_va);
    tg::st32(kPlantKind, kind);
}

// Runs the 16 cases in order in one process. The check numbers in the expected lines are positions
// in this table, so a case added or moved shifts every later number as well as the totals.
NATIVE_CHILD_CASE(planted) {
    Seeded rng(7);
    write_fixture(rng);
    // The pitch of 700 counts pixels of 2 bytes, 1400 bytes a row. The sprite at (20, 30)
    // therefore starts 30 * 1400 + 20 * 2 = 42040 = 0xa438 bytes into the target, which is the
    // address in its expected line.
    set_screen(kFixTarget, 700, 640, 480);
    set_tile_owner(200, 5);
    set_sprite(20, 30, 100, 100, 0);
    set_palette_owner(kFixPalette, 16);
    // The lengths 3 and 5 take in the closing zero. The strings first differ at index 2, zero
    // against 'x', so strncmp answers -1, the 0xffffffff of check 15.
    std::memcpy(M + kFixStrings, "ab", 3);
    std::memcpy(M + kFixString2, "abxy", 5);
    const struct {
        uint32_t va;
        Plant kind;
        Call call;
    } cases[] = {
        {kPackRgbVa, kPlantOutputBit, pack_call(255, 255, 255)},                   // check 1
        {kPackRgbVa, kPlantExtraPush, pack_call(255, 255, 255)},                   // 2
        {kPackRgbVa, kPlantScratch, pack_call(255, 255, 255)},                     // 3
        {kPackRgbVa, kPlantOutsideWrite, pack_call(255, 255, 255)},                // 4: not seen
        {kTileFillVa, kPlantScratch, tile_fill_call()},                            // 5: not compared
        {kTileFillVa, kPlantOutputBit, tile_fill_call()},                          // 6
        {kTileFillVa, kPlantOutsideWrite, tile_fill_call()},                       // 7: not seen
        {kSpriteBlitVa, kPlantOutputBit, sprite_call(0, 100, 0)},                  // 8
        {kSpriteBlitVa, kPlantExtraPush, sprite_call(0, 100, 0)},                  // 9
        {kSpriteBlitVa, kPlantScratch, sprite_call(0, 100, 0)},                    // 10: not compared
        {kPaletteRangeVa, kPlantOutputBit, palette_call(10, 20)},                  // 11
        {kPaletteRangeVa, kPlantScratch, palette_call(10, 20)},                    // 12
        {kSwapBytesVa, kPlantOutputBit, swap_call(kFixSwap, kFixSwap + 64, 8)},    // 13
        {kSwapBytesVa, kPlantOutsideWrite, swap_call(kFixSwap, kFixSwap + 64, 8)},  // 14: not seen
        {kStrncmpVa, kPlantOutputBit, strncmp_call(kFixStrings, kFixString2, 5)},  // 15
        {kStrncmpVa, kPlantExtraPush, strncmp_call(kFixStrings, kFixString2, 5)},  // 16
    };
    for (const auto& c : cases) {
        plant(c.va, c.kind);
        // A check leaves the translated body's state, so an extra push leaves the FPU top at 7 (0
        // - 1 modulo 8). Without the reset here the next case would start from there.
        F.top = 0;
        R.esp = kCallEsp;
        call_as_game(c.call);
    }
    std::printf("checks %llu mismatches %llu outside word %u\n", static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches), tg::ld32(kPlantOutsideWord));
}

TEST(Natives2dCheckMode, PlantedDifferencesGiveTheirLinesAndUnseenOnesNone) {
    const testsupport::RunResult run = run_child("planted", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string lines = nativetest::lines_starting(run.output, "native: MISMATCH");
    // The plants show on the translated side, for example 0xfffe against the native 0xffff.
    // Entries that break off after "native 0x" leave the values open; the two pixel ones are
    // compared further down.
    const char* expected[] = {
        "native: MISMATCH pack rgb 0x473a90 eax: native 0x0000ffff translated 0x0000fffe (check 1)\n",
        "native: MISMATCH pack rgb 0x473a90 fpu top: native 0x00000000 translated 0x00000007 (check 2)\n",
        "native: MISMATCH pack rgb 0x473a90 edx: native 0x0000001f translated 0x0000001e (check 3)\n",
        "native: MISMATCH tile fill 0x43f0f0 mem 0x00800000: native 0x",
        "native: MISMATCH sprite blit 0x43ede0 mem 0x0080a438: native 0x",
        "native: MISMATCH sprite blit 0x43ede0 fpu top: native 0x00000000 translated 0x00000007 (check 9)\n",
        "native: MISMATCH palette range 0x495bd0 eax: native 0x",
        "native: MISMATCH palette range 0x495bd0 edx: native 0x",
        "native: MISMATCH swap bytes 0x4b32d0 eax: native 0x00000000 translated 0x00000001 (check 13)\n",
        "native: MISMATCH strncmp 0x4b3400 eax: native 0xffffffff translated 0xfffffffe (check 15)\n",
        "native: MISMATCH strncmp 0x4b3400 fpu top: native 0x00000000 translated 0x00000007 (check 16)\n",
    };
    size_t at = 0;
    for (const char* line : expected) {
        // Each search starts from the line found before it, so the lines must come in this order.
        // Once one is missing, at is npos and the later ones are reported missing too.
        at = lines.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << lines;
    }
    // Of the 16 cases, checks 4, 5, 7, 10 and 14 must stay silent, which leaves 11. This also
    // catches a line that is not in the list.
    EXPECT_EQ(count_of(lines, "native: MISMATCH"), 11u) << lines;
    // The pixel plants change bit 0 of the first pixel and nothing else.
    for (const char* label : {"tile fill 0x43f0f0 mem 0x00800000", "sprite blit 0x43ede0 mem 0x0080a438"}) {
        const size_t line = lines.find(label);
        ASSERT_NE(line, std::string::npos) << lines;
        unsigned native_word = 0, translated_word = 0;
        ASSERT_EQ(std::sscanf(lines.c_str() + line + std::strlen(label), ": native 0x%x translated 0x%x",
                              &native_word, &translated_word),
                  2);
        // The exclusive or covers the whole printed word, so a change to any bit besides bit 0
        // fails here.
        EXPECT_EQ(native_word ^ translated_word, 1u) << label;
    }
    // The outside word of 3 matches the three kPlantOutsideWrite cases (4, 7 and 14): those writes
    // did take place, although no line reports them.
    EXPECT_NE(run.output.find("checks 16 mismatches 11 outside word 3\n"), std::string::npos) << run.output;
}

// A tile fill whose target pitch makes its region over 64 MB, and a palette range the
// native declines: neither is checked, both run the translated body.
NATIVE_CHILD_CASE(unchecked) {
    Seeded rng(7);
    write_fixture(rng);
    // 70000 pixels of 2 bytes over 480 rows make 67200000 bytes, just above 64 MB, which is
    // 67108864.
    set_screen(kFixTarget, 70000, 640, 480);
    // Two calls, to show that both run the translated body while the message about the size
    // appears once.
    for (int i = 0; i < 2; ++i) {
        R.esp = kCallEsp;
        call_as_game(tile_fill_call());
    }
    set_palette_owner(kFixPalette, 16);
    R.esp = kCallEsp;
    call_as_game(palette_call(0, 300));
    std::printf("runs %u %u checks %llu\n", nativetest::standin_runs(kTileFill),
                nativetest::standin_runs(kPaletteRange), static_cast<unsigned long long>(native::checks));
}

TEST(Natives2dCheckMode, OversizedRegionsAndDeclinesRunTheTranslatedBodyUnchecked) {
    const testsupport::RunResult run = run_child("unchecked", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("native: tile fill 0x43f0f0: a check of 67200000 bytes is over 64 MB, the translated "
                              "code runs alone\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(count_of(run.output, "over 64 MB"), 1u) << run.output;
    EXPECT_NE(run.output.find("runs 2 1 checks 0\n"), std::string::npos) << run.output;
    // Looks for the word used in the count lines. Neither "a check of" in the size message nor
    // "checks 0" contains it, so a match would mean that a check ran.
    EXPECT_EQ(run.output.find("checked"), std::string::npos) << run.output;
}

}  // namespace
