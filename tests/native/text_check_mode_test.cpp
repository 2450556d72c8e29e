// The loading and formatting natives in processes of their own (the mode, the switches
// and the factors are read once a process): check mode agrees on tables and seeded
// input, planted differences give their exact lines, a switched-off _output formats
// alike, SKARVEL_SMOKE sets the factors, mode 0 still redoes smoke rows, and the format
// statistics come out at call 2000.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "native/native_load.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_geom_cases.h"
#include "tests/testgame/natives_load_cases.h"
#include "tests/testgame/natives_text_cases.h"

namespace {

using namespace gamedata;
using namespace natives_load;
using nativetest::count_of;
using nativetest::run_child;

// How often the test game's own body of a function ran, read from a counter in guest memory; 0
// means that the native did the work alone.
uint32_t text_runs(TextStandin s) { return tg::ld32(text_standin_runs(s)); }

// Writes the totals in the form that expect_counts reads back in the parent process.
void print_counts() {
    std::printf("checks %llu mismatches %llu\n", static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
}

// Finds the totals in a child's output and compares them. A failed ASSERT leaves this function,
// not the test that called it.
void expect_counts(const std::string& output, unsigned long long checks, unsigned long long mismatches) {
    unsigned long long c = 0, m = 1;
    const size_t at = output.find("checks ");
    ASSERT_NE(at, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "checks %llu mismatches %llu", &c, &m), 2);
    EXPECT_EQ(c, checks) << output;
    EXPECT_EQ(m, mismatches) << output;
}

void prepare_formats() {
    set_character_tables();
    set_string_file();
}

// Formats 12 and 5 with "%d/%02d" and returns the five characters of 12/05. Just five are read, so
// a longer result would show in the returned count and not here.
std::string format_12_5(RecompFn body = nullptr) {
    prepare_formats();
    set_format_call("%d/%02d", {12, 5});
    call_output(body);
    return guest_string(kFixOutput, 5);
}

// A row of `width` seeded texels through the row loop, its stream filled.
void seeded_row(Seeded& rng, int32_t width, const Format& f) {
    Loader l;
    l.width = l.second_width = width;
    l.colour_key = rng.one_in(2);
    l.half_left = 2;
    l.half_right = 6;
    l.half_bottom = 100;
    // Three bytes a texel: a row of 8 takes 24 getc calls, which is the 24 in the check total of
    // the parent test.
    for (uint32_t i = 0; i < 3u * width; ++i) M[kFixStreamBuffers[0] + i] = static_cast<uint8_t>(rng.next());
    set_stream(0, kFixFileObject, 0, 3 * width, 0);
    set_loader(l);
    set_format(f);
    R.esp = kFixLoaderEsp;
    call_row_loop();
}

NATIVE_CHILD_CASE(check_agrees) {
    Seeded rng(31);
    set_game_format();
    // 20 getc calls, 10 rows (one check each; their getc calls are checked too), 20
    // _output calls and 20 estimates.
    for (uint32_t n = 0; n < 20; ++n) {
        clear_streams();
        set_stream(1, 0x7001, 0, 0x100, static_cast<int32_t>(rng.below(0x100)));
        call_getc(0x7001);
    }
    // Even rows go to 5-6-5 texels and odd ones to 4-4-4-4, so both packings are checked five
    // times.
    for (uint32_t n = 0; n < 10; ++n) seeded_row(rng, 8, n % 2 ? kArgb4444 : kRgb565);
    prepare_formats();
    for (uint32_t n = 0; n < 20; ++n) {
        set_format_call("T %d:%02d.%03u %-6s|%x", {static_cast<int>(rng.below(10)), static_cast<int>(rng.below(60)),
                                                   rng.below(1000), "LAP", rng.next()});
        set_string_file();
        call_output();
        call_estimate(static_cast<int32_t>(n));
    }
    std::printf("rows by the loop %u\n", text_runs(kRunsRowLoop));
    print_counts();
}

TEST(TextCheckMode, AgreesOnEveryNativeAndItsLoopsCountLines) {
    const testsupport::RunResult run = run_child("check_agrees", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // 20 + 10 * 24 getc checks, 10 rows, 20 _output calls and 20 estimates.
    expect_counts(run.output, 20 + 240 + 10 + 20 + 20, 0);
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 0u) << run.output;
    // Check mode runs the translated loop beside the native, so its counter stands at 10, one for
    // each row.
    EXPECT_NE(run.output.find("rows by the loop 10\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("native: 1 FormatV estimates compared\n"), std::string::npos) << run.output;
    // The count line comes at the first estimate and not again for the 19 after it.
    EXPECT_EQ(count_of(run.output, "FormatV estimates compared"), 1u);
}

// Makes the translated getc differ by one on purpose. The plant has to be in guest memory before
// the call, or check mode would find nothing to report.
NATIVE_CHILD_CASE(planted_getc) {
    tg::st32(kPlantFunction, kGetcVa);
    tg::st32(kPlantKind, kPlantOneMore);
    clear_streams();
    set_stream(0, 0x7000, 0, 16, 3);
    call_getc(0x7000);
}

NATIVE_CHILD_CASE(planted_output) {
    tg::st32(kPlantFunction, kOutputVa);
    tg::st32(kPlantKind, kPlantOneMore);
    std::printf("text %s\n", format_12_5().c_str());
}

TEST(TextCheckMode, PlantedDifferencesGiveTheirExactLines) {
    const testsupport::RunResult getc = run_child("planted_getc", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(getc.exit_code, 0) << getc.output;
    // lines_starting gathers the lines with this prefix, so the comparison also fails on a second
    // mismatch. The plant shows as 2 against the native's 1.
    EXPECT_EQ(nativetest::lines_starting(getc.output, "native: MISMATCH"),
              "native: MISMATCH getc 0x42f650 mem 0x004e85c4: native 0x00000001 translated 0x00000002 (check 1)\n");
    const testsupport::RunResult output = run_child("planted_output", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(output.exit_code, 0) << output.output;
    EXPECT_EQ(nativetest::lines_starting(output.output, "native: MISMATCH"),
              "native: MISMATCH _output 0x4b8800 eax: native 0x00000005 translated 0x00000006 (check 1)\n");
    // The plant changes the returned count, 6 against 5, and leaves the text at 12/05.
    EXPECT_NE(output.output.find("text 12/05\n"), std::string::npos);
}

NATIVE_CHILD_CASE(output_switched_off) {
    const std::string text = format_12_5();
    // The text is the same with the native on or off; the run counter shows which body made it.
    std::printf("text %s runs %u\n", text.c_str(), text_runs(kRunsOutput));
}

TEST(TextCheckMode, ASwitchedOffOutputFormatsAlike) {
    const testsupport::RunResult run = run_child("output_switched_off", {{"SKARVEL_NATIVE_OFF", "native_output"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "native: native_output off (SKARVEL_NATIVE_OFF)\n"), 1u) << run.output;
    EXPECT_NE(run.output.find("text 12/05 runs 1\n"), std::string::npos) << run.output;
    // The same child without the switch is the control: equal text with 0 runs of the game's body.
    const testsupport::RunResult on = run_child("output_switched_off");
    EXPECT_NE(on.output.find("text 12/05 runs 0\n"), std::string::npos) << on.output;
}

NATIVE_CHILD_CASE(smoke_factors) {
    const native::SmokeFactors f = native::smoke_factors();
    std::printf("factors %g %g\n", f.alpha, f.brightness);
}

TEST(TextCheckMode, SmokeSetsTheFactorsWithinTheirLimits) {
    // The rows show defaults of 32 and 3 and limits of 0 to 64 and 0 to 8: "100,-2" is held to 64
    // and 0, "-5,99" to 0 and 8. A single number leaves the brightness at its default, and ",5",
    // with no first number, changes neither factor.
    const struct {
        const char* value;
        const char* want;
    } cases[] = {
        {nullptr, "factors 32 3\n"}, {"100,-2", "factors 64 0\n"}, {"16", "factors 16 3\n"},
        {"8,2.5", "factors 8 2.5\n"}, {",5", "factors 32 3\n"}, {"-5,99", "factors 0 8\n"},
    };
    for (const auto& c : cases) {
        testsupport::Env env;
        if (c.value) env.push_back({"SKARVEL_SMOKE", c.value});
        const testsupport::RunResult run = run_child("smoke_factors", env);
        EXPECT_NE(run.output.find(c.want), std::string::npos) << (c.value ? c.value : "unset") << run.output;
    }
}

// A smoke row of one texel (200, 100, 50) in a 4-4-4-4 texture.
NATIVE_CHILD_CASE(smoke_row) {
    set_game_format();
    Loader l;
    // Two texels with a smoke span from 0 to 0: the first is inside it. The second is outside and
    // serves as a control; 16 >> 4 is 1, so it comes out as f111 in the three modes tested.
    l.width = l.second_width = 2;
    l.smoke_left = l.smoke_right = 0;
    const uint8_t bytes[] = {200, 100, 50, 16, 16, 16};
    std::memcpy(M + kFixStreamBuffers[0], bytes, sizeof bytes);
    set_stream(0, kFixFileObject, 0, sizeof bytes, 0);
    set_loader(l);
    set_format(kArgb4444);
    R.esp = kFixLoaderEsp;
    call_row_loop();
    uint16_t t[2];
    std::memcpy(t, M + kFixTexels, 4);
    std::printf("texels %04x %04x loop %u\n", t[0], t[1], text_runs(kRunsRowLoop));
}

TEST(TextCheckMode, SmokeRowsAreConvertedNativelyOrRedoneAfterTheGamesLoop) {
    const testsupport::RunResult native = run_child("smoke_row");
    // The first texel fits the default brightness of 3 applied to the 8-bit colours: 200 * 3 and
    // 100 * 3 are capped at 255 and give f, and 50 * 3 = 150 gives 9 in four bits.
    EXPECT_NE(native.output.find("texels fff9 f111 loop 0\n"), std::string::npos) << native.output;
    EXPECT_EQ(count_of(native.output, "smoke: rows converted natively\n"), 1u) << native.output;
    // Mode 0: the game's loop gives (12; 13, 6, 3), the partner's redo (15; 15, 14, 7).
    const testsupport::RunResult off = run_child("smoke_row", {{"SKARVEL_NATIVE", "0"}});
    EXPECT_NE(off.output.find("texels ffe7 f111 loop 1\n"), std::string::npos) << off.output;
    EXPECT_EQ(count_of(off.output, "smoke: rows converted by the x86 loop, redone\n"), 1u) << off.output;
    // Check mode converts smoke rows natively, unchecked.
    const testsupport::RunResult check = run_child("smoke_row", {{"SKARVEL_NATIVE", "check"}});
    // The loop counter at 0 shows that no translated run took place beside the native.
    EXPECT_NE(check.output.find("texels fff9 f111 loop 0\n"), std::string::npos) << check.output;
    EXPECT_EQ(count_of(check.output, "native: MISMATCH"), 0u);
}

NATIVE_CHILD_CASE(printf_stats) {
    prepare_formats();
    put_string(kFixFormats, "%d");
    put_string(kFixFormats + 0x100, "T %s and a long tail that goes past sixty characters, cut there");
    tg::st32(kFixArguments, 7);
    // Of the first 2000 calls every fourth takes the long format, 500 against 1500. One call more
    // goes past the mark and must not bring the statistics out again.
    for (uint32_t n = 0; n < 2001; ++n) {
        const uint32_t args[3] = {kFixOutput, kFixFormats + (n % 4 == 3 ? 0x100u : 0u), kFixStringArguments};
        tg::call_with(args, 3, 0, kSprintfVa, kCallReturn);
        // sprintf leaves its arguments for the caller to pop: three words, 12 bytes. Without this
        // the guest stack would sink further with each of the 2001 calls.
        R.esp += 12;
    }
}

TEST(TextCheckMode, PrintfStatisticsComeOutAtCall2000) {
    const testsupport::RunResult run = run_child("printf_stats", {{"SKARVEL_PRINTF_STATS", "1"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The long format is cut after 60 characters, inside its last word, and the larger count comes
    // first.
    EXPECT_EQ(nativetest::lines_starting(run.output, "printf format"),
              "printf format x1500: \"%d\"\n"
              "printf format x500: \"T %s and a long tail that goes past sixty characters, cut th\"\n");
    const testsupport::RunResult quiet = run_child("printf_stats");
    EXPECT_EQ(count_of(quiet.output, "printf format"), 0u);
}

// ---- the text natives ----

namespace text_calls {

using namespace natives_text;

// Sets up guest memory for text and quads alike: the geometry fixture, the font, the text globals,
// and a rectangle from (10, 20) to (110, 60) as the quad's corners.
void prepare() {
    geomcases::write_fixture();
    write_font();
    write_text_globals();
    const float corners[8] = {10, 20, 110, 20, 110, 60, 10, 60};
    put_corners(corners);
    tg::st32(text::kColourSwitch, 0);
    R.esp = kFixTextEsp;
}

void print(const char* s, int32_t x, int32_t y) {
    PrintArgs p;
    // Words 1 to 9 are the nine arguments and word 0 is a filler. Flag 16 with the width 100
    // right-aligns the lines.
    const uint32_t words[10] = {0, 1, put_text(s), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 16, 100, 0, 0, 0};
    std::memcpy(p.a, words, sizeof words);
    call_text_print(p);
}

void quad(uint32_t four) {
    QuadArgs q;
    // The word at index 2 chooses whether three corners or all four get depth and colour; the
    // block address at index 4 is null here.
    const uint32_t words[11] = {0, 7, four, 9, 0, kFixCorners, 0x07E0, 0, 0, 0, 0x20};
    std::memcpy(q.q, words, sizeof words);
    call_quad(q);
}

}  // namespace text_calls

NATIVE_CHILD_CASE(text_check_agrees) {
    text_calls::prepare();
    for (uint32_t n = 0; n < 5; ++n) {
        text_calls::print("LAP 1/3\nTIME 00:41.5", 20 + 3 * static_cast<int32_t>(n), 30);
        // The quad alternates between its two corner forms, 0 on even rounds and 1 on odd ones.
        text_calls::quad(n % 2);
    }
    print_counts();
}

TEST(TextCheckMode, TextNativesAgreeAndCountTheirChecks) {
    const testsupport::RunResult run = run_child("text_check_agrees", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 0u) << run.output;
    // Checks nest: the callees a native calls are checked in its run and again in the
    // translated run beside it.
    unsigned long long checks = 0, mismatches = 1;
    ASSERT_EQ(std::sscanf(run.output.c_str() + run.output.find("checks "), "checks %llu mismatches %llu", &checks,
                          &mismatches),
              2);
    // A floor of 5 * 5 + 5 * 2 = 35 and not an exact number, because the nested checks add more.
    EXPECT_GE(checks, 5u * (1 + 1 + 1 + 2) + 5 * 2);
    EXPECT_EQ(mismatches, 0u);
    // A native reports at its first check, so a line that says 1 times appears once although more
    // rounds follow.
    for (const char* line : {"native: text print 0x493820 checked 1 times (mismatches so far: 0)\n",
                             "native: text draw 0x493490 checked 1 times (mismatches so far: 0)\n",
                             "native: text size 0x492b10 checked 1 times (mismatches so far: 0)\n",
                             "native: quad 0x485e50 checked 1 times (mismatches so far: 0)\n"}) {
        EXPECT_EQ(count_of(run.output, line), 1u) << line << run.output;
    }
}

// A target pitch of 2^24 pixels at height 0: the region the check would take covers the
// whole guest space; the print is checked without it.
NATIVE_CHILD_CASE(text_check_wide_pitch) {
    text_calls::prepare();
    tg::st32(kTargetPitch, 0x01000000);
    tg::st32(kScreenHeight, 0);
    text_calls::print("AB", 10, 10);
    print_counts();
}

TEST(TextCheckMode, ATargetPitchAbove0xFFFFTakesNoTargetRegion) {
    const testsupport::RunResult run = run_child("text_check_wide_pitch", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // No size notice may appear, since the region is left out; the line below shows that the print
    // was checked all the same.
    EXPECT_EQ(count_of(run.output, "over 64 MB"), 0u) << run.output;
    EXPECT_EQ(count_of(run.output, "native: text print 0x493820 checked 1 times (mismatches so far: 0)\n"), 1u)
        << run.output;
}

}  // namespace
