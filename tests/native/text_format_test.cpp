// The C runtime's formatting natives in mode 1: _output's text, count and the pointers
// it writes back; every case it leaves to the game's code, declined without a byte
// changed; sprintf and vsprintf through it; FormatV's estimate; and both natives against
// the test game's translated bodies on tables and seeded formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_load_cases.h"

namespace {

using namespace gamedata;
using namespace natives_load;
using nativetest::NativeGuest;

uint32_t text_runs(TextStandin s) { return tg::ld32(text_standin_runs(s)); }

// What _output may write: the FILE, the output, its parameter slots below the call.
const nativetest::Areas kOutputAreas = {{kFixStringFile, 16}, {kFixOutput, kFixOutputBytes}, {nativetest::kCallEsp - 0x40, 0x40}};

class TextFormat : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        set_character_tables();
        set_string_file();
        // The buffer starts as '#' rather than zeros, so the string comparisons on sprintf's and
        // vsprintf's text pass only if those calls write the terminating zero themselves.
        std::memset(M + kFixOutput, '#', kFixOutputBytes);
        // Distinct marks in the registers a callee must keep; a native that clobbers ebx, esi or
        // edi is caught by the comparisons after each formatted case.
        R.ebx = 0xB0B0;
        R.esi = 0x5151;
        R.edi = 0xD1D1;
        R.ebp = 0xBEBE;
    }
    // _output through its hooked entry: the text, or "declined" when the stand-in ran.
    std::string output(const std::string& format, const std::vector<Arg>& args) {
        set_format_call(format, args);
        set_string_file();
        // The counter is compared with its value before the call, not with zero, because one test
        // may call this helper several times.
        const uint32_t runs = text_runs(kRunsOutput);
        call_output();
        if (text_runs(kRunsOutput) != runs) return "declined";
        // The FILE's first word is its write pointer, so its advance from the buffer's start must
        // equal the count returned in eax. The text is then read by that count, as _output itself
        // is not asked for a terminator.
        EXPECT_EQ(R.eax, tg::ld32(kFixStringFile) - kFixOutput);
        return guest_string(kFixOutput, R.eax);
    }
};

TEST_F(TextFormat, OutputFormatsTheCommonConversions) {
    struct Case {
        std::string format;
        std::vector<Arg> args;
        std::string want;
    };
    // Cases where two rules meet. "%5.2s" first cuts the string to "01", then pads it to five. A
    // precision cancels the zero flag, so "%08.3d" of 5 is "005" behind five spaces. "%hd" keeps
    // the low 16 bits: 0x7FFF8000 gives 0x8000, which is -32768. A '*' width of -4 means
    // left-aligned in 4, while a '*' precision of -5 counts as none. Zero with precision 0 prints
    // nothing, and a null string prints as "(null)", itself cut by a precision.
    const Case cases[] = {
        {"%d/%02d", {12, 5}, "12/05"},
        {"LAP %d OF %d", {3, 10}, "LAP 3 OF 10"},
        {"%5.2s|", {"0123456789"}, "   01|"},
        {"%-4c|", {'Q'}, "Q   |"},
        {"[%.0d]", {0}, "[]"},
        {"%#o %#x %#X", {8, 0, 255}, "010 0 0XFF"},
        {"%08.3d|%-+6d|% d", {5, 42, 7}, "     005|+42   | 7"},
        {"%hd", {0x7FFF8000}, "-32768"},
        {"%.3s|%s", {0, 0}, "(nu|(null)"},
        {"%*d|%-*d|%.*s", {-4, 7, 3, 8, 2, "abc"}, "7   |8  |ab"},
        {"%ld %lu %lx %hs", {-1, 0xFFFFFFFFu, 0xABCu, "hs"}, "-1 4294967295 abc hs"},
        {"100%%", {}, "100%"},
        {"%.*d", {-5, 42}, "42"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        set_format_call(c.format, c.args);
        set_string_file();
        const uint32_t runs = text_runs(kRunsOutput);
        call_output();
        EXPECT_EQ(text_runs(kRunsOutput), runs) << c.format;
        EXPECT_EQ(guest_string(kFixOutput, R.eax), c.want) << c.format;
        EXPECT_EQ(R.eax, c.want.size());
        // The FILE moved on; the format slot is past its zero, the argument slot past the
        // arguments taken; the callee-saved registers are kept.
        EXPECT_EQ(tg::ld32(kFixStringFile), kFixOutput + c.want.size());
        // The FILE's second word is the room left; it starts at 0x7FFFFFFF and falls by one for
        // each character.
        EXPECT_EQ(tg::ld32(kFixStringFile + 4), 0x7FFFFFFFu - c.want.size());
        // The call's parameters are already popped but still lie below esp: the format at esp - 8,
        // the arguments at esp - 4. For "%d/%02d" with 12 and 5 they end 8 bytes past the format's
        // start (7 characters and the zero) and 8 bytes past the first argument.
        EXPECT_EQ(tg::ld32(R.esp - 8), kFixFormats + c.format.size() + 1) << c.format;
        EXPECT_EQ(tg::ld32(R.esp - 4), kFixArguments + 4 * c.args.size()) << c.format;
        EXPECT_EQ(R.esp, nativetest::kCallEsp);
        EXPECT_EQ(R.ebx, 0xB0B0u);
        EXPECT_EQ(R.esi, 0x5151u);
        EXPECT_EQ(R.edi, 0xD1D1u);
    }
}

TEST_F(TextFormat, OutputLeavesEveryOtherCaseToTheGameWithEveryByteAsItWas) {
    const std::string long_string(4096, 's');
    const std::string fits(1024, 'x');
    struct Case {
        std::string what, format;
        std::vector<uint32_t> args;
        int32_t room;
    };
    // Several rows sit just past a limit: 1025 characters where 1024 fit, width 481 where 480
    // fits, and five characters of "12/05" for a room of 4. A '*' width of -2^31 stands apart,
    // since its negation does not fit in 32 bits. The arguments are raw words, so the one double
    // of "%f" takes two.
    const Case cases[] = {
        {"a float", "%f", {0, 0}, 0x7FFFFFFF},
        {"a pointer", "%p", {1}, 0x7FFFFFFF},
        {"a count", "%n", {kFixOutput}, 0x7FFFFFFF},
        {"width 1001", "%1001d", {1}, 0x7FFFFFFF},
        {"precision 1001", "%.1001d", {1}, 0x7FFFFFFF},
        {"a '*' width of 1001", "%*d", {1001, 1}, 0x7FFFFFFF},
        {"a '*' width of -2^31", "%*d", {0x80000000u, 1}, 0x7FFFFFFF},
        {"a '*' precision of 1001", "%.*d", {1001, 1}, 0x7FFFFFFF},
        {"width 481", "%481d", {1}, 0x7FFFFFFF},
        {"a string of 4096", "%s", {kFixStringArguments}, 0x7FFFFFFF},
        {"1025 characters", fits + "%c", {'!'}, 0x7FFFFFFF},
        {"1025 plain characters", fits + "!", {}, 0x7FFFFFFF},
        {"a full FILE", "%d/%02d", {12, 5}, 4},
        {"a negative room", "x", {}, -1},
        {"a flag on %%", "%-%", {}, 0x7FFFFFFF},
        {"'h' on %%", "%h%", {}, 0x7FFFFFFF},
        {"zero on %s", "%05s", {kFixStringArguments}, 0x7FFFFFFF},
        {"hash on %d", "%#d", {1}, 0x7FFFFFFF},
        {"the format ends in a conversion", "abc%", {}, 0x7FFFFFFF},
    };
    put_string(kFixStringArguments, long_string);
    for (const Case& c : cases) {
        put_string(kFixFormats, c.format);
        for (size_t i = 0; i < c.args.size(); ++i) tg::st32(kFixArguments + 4 * static_cast<uint32_t>(i), c.args[i]);
        set_string_file(kFixOutput, c.room);
        // The arguments stand in _output's own order: FILE, format, argument pointer. ecx holds an
        // arbitrary mark, so a change to it would be noticed.
        struct {
            uint32_t ecx = 0xC0C0;
            uint32_t args[3] = {kFixStringFile, kFixFormats, kFixArguments};
            uint32_t arg_count = 3;
        } call;
        nativetest::expect_hook_declines(native_output, call, kCallReturn, kOutputAreas, c.what);
        // The hook is entered directly here, so the stack top is put back by hand; the next case
        // and the output() calls after the loop start from it.
        R.esp = nativetest::kCallEsp;
    }
    // 1024 characters exactly still fit.
    EXPECT_EQ(output(fits, {}), fits);
    // One digit behind 479 spaces: the widest field still taken, next to the declined width of
    // 481.
    EXPECT_EQ(output("%480d", {1}).size(), 480u);
}

TEST_F(TextFormat, SprintfAndVsprintfTerminateTheText) {
    set_format_call("%s %d", {"TIME", 42});
    // sprintf(buffer, format, "TIME", 42) and vsprintf(buffer, format, arguments).
    const uint32_t sprintf_args[4] = {kFixOutput, kFixFormats, tg::ld32(kFixArguments), tg::ld32(kFixArguments + 4)};
    tg::call_with(sprintf_args, 4, 0, kSprintfVa, kCallReturn);
    // The caller removes the arguments, four words here and three for vsprintf; without this the
    // final check of esp would fail.
    R.esp += 16;
    EXPECT_EQ(R.eax, 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + kFixOutput), "TIME 42");
    // The first text is wiped and the second goes one byte further on, so what sprintf left behind
    // cannot pass for vsprintf's result.
    std::memset(M + kFixOutput, '#', 16);
    const uint32_t vsprintf_args[3] = {kFixOutput + 1, kFixFormats, kFixArguments};
    tg::call_with(vsprintf_args, 3, 0, kVsprintfVa, kCallReturn);
    R.esp += 12;
    EXPECT_EQ(R.eax, 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + kFixOutput + 1), "TIME 42");
    EXPECT_EQ(text_runs(kRunsOutput), 0u);
    EXPECT_EQ(R.esp, nativetest::kCallEsp);
}

// ---- agreement with the translated _output ----

// A format of the covered forms, with its arguments.
std::string seeded_format(Seeded& rng, std::vector<uint32_t>& args, uint32_t& strings) {
    std::string f;
    // One to four items of at most 40 characters each, far below the 1024 at which the native
    // hands over. Arguments are pushed in the order a conversion takes them: '*' width, '*'
    // precision, then the value.
    const uint32_t items = 1 + rng.below(4);
    for (uint32_t i = 0; i < items; ++i) {
        if (rng.one_in(2)) f += "ab/: "[rng.below(5)];
        if (rng.one_in(12)) {
            f += "%%";
            continue;
        }
        const char c = "diouxXcs"[rng.below(8)];
        f += '%';
        for (const char flag : std::string("-+ #0"))
            if (rng.one_in(4) && !((c == 'c' || c == 's') && (flag == '0' || flag == '#')) &&
                !((c == 'd' || c == 'i') && flag == '#'))
                f += flag;
        if (rng.one_in(6)) {
            f += '*';
            args.push_back(static_cast<uint32_t>(rng.between(-30, 30)));
        } else if (rng.one_in(2)) {
            f += std::to_string(1 + rng.below(30));
        }
        if (rng.one_in(6)) {
            f += ".*";
            args.push_back(static_cast<uint32_t>(rng.between(-3, 20)));
        } else if (rng.one_in(2)) {
            f += "." + std::to_string(rng.below(20));
        }
        if (rng.one_in(4)) f += rng.one_in(2) ? 'h' : 'l';
        f += c;
        if (c == 's') {
            if (rng.one_in(8)) {
                args.push_back(0);
            } else {
                std::string s;
                // At most 39 letters and the zero, so each string fits the 64 bytes by which
                // `strings` moves on.
                for (uint32_t k = rng.below(40); k-- > 0;) s += static_cast<char>('A' + rng.below(26));
                put_string(strings, s);
                args.push_back(strings);
                strings += 64;
            }
        } else {
            const uint32_t v = rng.next();
            // Uniform 32-bit words nearly all have nine or ten digits; shifting a third of them by
            // 0 to 31 bits brings in short numbers too.
            args.push_back(rng.one_in(3) ? v >> rng.below(32) : v);
        }
    }
    return f;
}

TEST_F(TextFormat, OutputAgreesWithTheTranslatedBodyOnSeededFormats) {
    Seeded rng(2905);
    for (uint32_t n = 0; n < 10000; ++n) {
        std::vector<uint32_t> args;
        uint32_t strings = kFixStringArguments;
        const std::string format = seeded_format(rng, args, strings);
        put_string(kFixFormats, format);
        for (size_t i = 0; i < args.size(); ++i) tg::st32(kFixArguments + 4 * static_cast<uint32_t>(i), args[i]);
        // One format in twenty gets a room of 0 to 39 characters, so that some texts outrun it.
        set_string_file(kFixOutput, rng.one_in(20) ? static_cast<int32_t>(rng.below(40)) : 0x7FFFFFFF);
        R.ecx = rng.next();
        const nativetest::TwoRuns runs = nativetest::run_both_from(
            kOutputAreas, kOutputVa, [&](RecompFn body) { call_output(body); },
            [] { return tg::ld32(text_standin_runs(kRunsOutput)); });
        ASSERT_EQ(nativetest::differences(runs.hooked, runs.translated, false), "") << format;
        ASSERT_EQ(runs.hooked.regs.eax, runs.translated.regs.eax) << format;
        // A FILE without the room is left to the game's code; the rest is native.
        const bool full = static_cast<int32_t>(tg::ld32(kFixStringFile + 4)) < 0;
        if (!full) {
            ASSERT_EQ(runs.hooked_standin_runs, 0u) << format;
        }
    }
}

// ---- FormatV's estimate ----

TEST_F(TextFormat, EstimateAddsTheItemsLengths) {
    struct Case {
        std::string format;
        std::vector<Arg> args;
        int32_t want;
    };
    // The lengths are estimates, not what _output prints. Integers count 32, two more with '#',
    // and floats 128; a larger width wins, so "%*d" with 40 gives 40. For "%5.2s" the precision
    // has the last word and the answer is 2, although five characters are printed. A null string
    // counts 1, "%n" and the unknown "%y" nothing.
    const Case cases[] = {
        {"%5.2s", {"0123456789"}, 2},
        {"%d", {1}, 32},
        {"%10.5f", {0, 0}, 128},
        {"%#x", {1}, 34},
        {"ab%%c", {}, 4},
        {"%s", {0}, 1},
        {"%-8s|", {"abc"}, 9},
        {"%c%C", {'a', 'b'}, 4},
        {"%*d", {40, 1}, 40},
        {"%ls", {"a"}, 1},  // one 16-bit unit: 'a' then a zero byte
        {"%n%g", {0, 0, 0}, 128},
        {"%y", {}, 0},
    };
    for (const Case& c : cases) {
        set_format_call(c.format, c.args);
        const uint32_t runs = text_runs(kRunsEstimateLoop);
        // Starting from 1000 shows that the loop adds to the running estimate instead of replacing
        // it.
        call_estimate(1000);
        EXPECT_EQ(text_runs(kRunsEstimateLoop), runs) << c.format;
        EXPECT_EQ(estimate_result(), 1000 + c.want) << c.format;
        // edi stops on the format's zero, not past it as _output's format slot does.
        EXPECT_EQ(R.edi, kFixFormats + c.format.size()) << c.format;
        EXPECT_EQ(R.eax, R.edi);
    }
}

TEST_F(TextFormat, EstimateDeclinesMultiByteTextAndUnboundedStrings) {
    set_format_call("%d", {1});
    tg::st32(kCharacterSize, 2);
    const uint32_t runs = text_runs(kRunsEstimateLoop);
    call_estimate();
    EXPECT_EQ(text_runs(kRunsEstimateLoop), runs + 1);
    tg::st32(kCharacterSize, 1);

    // A string argument of more than 65,536 characters is left to the game's loop; one
    // of 65,536 is estimated.
    const uint32_t long_string = 0x00C00000;  // 0x10001 bytes of the geometry fixture
    // 0x10001 characters and a zero make the string 65,537 long, one over the limit.
    std::memset(M + long_string, 'x', 0x10001);
    M[long_string + 0x10001] = 0;
    set_format_call("%s", {long_string});
    tg::st32(kFixEstimateFrame + static_cast<uint32_t>(estimate_frame::kEstimate), 0);
    // The native is called without its hook, so the registers the loop expects are loaded by hand:
    // edi the format, esi the arguments, ebp the frame. It answers 0 when it declines and 1 when
    // it has done the work.
    R.edi = kFixFormats;
    R.esi = kFixArguments;
    R.ebp = kFixEstimateFrame;
    tg::push(kCallReturn);
    const nativetest::GuestState entered = nativetest::capture({{kFixEstimateFrame - 24, 24}});
    EXPECT_EQ(native_formatv_len(), 0u);
    EXPECT_EQ(nativetest::differences(entered, nativetest::capture({{kFixEstimateFrame - 24, 24}})), "");
    // Moving the zero one byte down leaves 65,536 characters. The second call can reuse the
    // registers only because declining left them untouched.
    M[long_string + 0x10000] = 0;
    EXPECT_EQ(native_formatv_len(), 1u);
    EXPECT_EQ(estimate_result(), 0x10000);
}

TEST_F(TextFormat, EstimateStepsOverTwoByteCharactersAndDeclinesHighBytesInNumbers) {
    // Marks 0x81 as the first byte of a two-byte character, so it and the 0x40 after it are
    // stepped over together and count 2 before the 32 of "%d".
    M[kLeadBytes + 0x81] = 4;
    set_format_call("\x81\x40%d", {1});
    call_estimate();
    EXPECT_EQ(estimate_result(), 2 + 32);
    EXPECT_EQ(text_runs(kRunsEstimateLoop), 0u);
    set_format_call("%5\xA0", {1});
    R.edi = kFixFormats;
    R.esi = kFixArguments;
    R.ebp = kFixEstimateFrame;
    EXPECT_EQ(native_formatv_len(), 0u);
}

TEST_F(TextFormat, EstimateAgreesWithTheTranslatedLoopOnSeededFormats) {
    Seeded rng(2906);
    const nativetest::Areas areas = {{kFixEstimateFrame - 24, 24}, {nativetest::kCallEsp - 0x40, 0x40}};
    for (uint32_t n = 0; n < 10000; ++n) {
        std::vector<uint32_t> args;
        uint32_t strings = kFixStringArguments;
        std::string format = seeded_format(rng, args, strings);
        // Conversions seeded_format does not produce, several of which _output leaves to the game;
        // the estimate has to handle them all natively.
        const char* const extras[] = {"%10.5f", "%ls", "%n", "%C", "%hS", "%p", "%-*.*s", "%Lg"};
        if (rng.one_in(5)) format += extras[rng.below(8)];
        // Spare arguments for the extra conversion, which takes at most three words ("%-*.*s").
        // Each is the address of a string slot, so one read as a string points into the fixture's
        // string area.
        for (uint32_t i = 0; i < 8; ++i) args.push_back(kFixStringArguments + 64 * rng.below(8));
        put_string(kFixFormats, format);
        for (size_t i = 0; i < args.size(); ++i) tg::st32(kFixArguments + 4 * static_cast<uint32_t>(i), args[i]);
        R.ebx = rng.next();
        R.ecx = rng.next();
        R.edx = rng.next();
        const int32_t so_far = static_cast<int32_t>(rng.below(100));
        const nativetest::TwoRuns runs = nativetest::run_both_from(
            areas, kEstimateLoopVa, [&](RecompFn body) { call_estimate(so_far, kFixFormats, kFixArguments, body); },
            [] { return tg::ld32(text_standin_runs(kRunsEstimateLoop)); });
        ASSERT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << format;
        ASSERT_EQ(runs.hooked_standin_runs, 0u) << format;
    }
}

}  // namespace
