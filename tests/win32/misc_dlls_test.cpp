// wsprintfA's formatting, timeGetTime and the stubs of the libraries the host lacks.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::call_shim;

// Writes a negative argument as the 32-bit value the guest would push.
constexpr uint32_t neg(int32_t v) { return static_cast<uint32_t>(v); }

// Runs wsprintfA on a format and raw 32-bit arguments and hands back both the text and the
// returned count, so that a test can check one against the other.
class Wsprintf : public testsupport::GuestBufferTest {
protected:
    // Formats into a buffer of 0xCC bytes; the caller removes the arguments.
    std::string format(const std::string& fmt, std::vector<uint32_t> args, uint32_t* eax) {
        // Refilled for each call and larger than the longest result, so a byte past the NUL can be
        // checked.
        std::memset(M + out_, 0xCC, 2048);
        // The destination and the format come first on the guest's stack, ahead of the variable
        // arguments.
        args.insert(args.begin(), {out_, rt::alloc_cstr(fmt)});
        *eax = call_shim("imp_USER32_wsprintfA", args, 0);
        return reinterpret_cast<const char*>(M + out_);
    }
};

TEST_F(Wsprintf, ConversionsFlagsAndWhatComesOutAsText) {
    const uint32_t abc = rt::alloc_cstr("abc"), xy = rt::alloc_cstr("xy");
    const struct {
        const char* format;
        // Raw stack values, which the conversions narrow: %hu prints 65536 as 0, and %c takes 0x41
        // from 0x141. An unknown conversion still uses up one argument and comes out as "%" and
        // its letter, without flags, width or size, so "%-5.3lq%d" with 1 and 2 gives "%q2".
        std::vector<uint32_t> args;
        std::string expected;
    } cases[] = {
        {"[%-4d]", {neg(-5)}, "[-5  ]"},
        {"%04X", {0xAB}, "00AB"},
        {"%s", {0}, "(null)"},
        {"%S", {0}, "(null)"},
        {"<%s>", {abc}, "<abc>"},
        {"[%-s|%3s]", {0x23, 0x23}, "[|   ]"},   // in the null area: no text at all
        {"%5.2s|%-4S|", {abc, abc}, "   ab|abc |"},
        {"%ld %hu %Id %lu", {7, 65536, 3, neg(-1)}, "7 65536 3 4294967295"},
        {"%d %i %u", {0x80000000, neg(-1), 0x80000000}, "-2147483648 -1 2147483648"},
        {"%x %X %#x %+d % d", {0xFFFFFFFF, 0xBEEF, 255, 5, 5}, "ffffffff BEEF 0xff +5  5"},
        {"%c%c", {0x141, 'b'}, "Ab"},
        {"[%5d|%-5d|%05d|%-05d]", {neg(-5), neg(-5), neg(-5), neg(-5)}, "[   -5|-5   |-0005|-5   ]"},
        {"[%3x|%03u|%1d|%00X]", {0xABCD, 7, 123, 0}, "[abcd|007|123|0]"},
        {"[%--0-8.3d|%6s|%-6S]", {42, abc, abc}, "[042     |   abc|abc   ]"},
        {"100%%", {}, "100%"},
        {"50%", {}, "50"},                        // a lone final % is dropped
        {"%p %d", {1, 2}, "%p 2"},                // the other conversion took the 1
        {"%n%d", {1, 2}, "%n2"},                  // never given to the host formatter
        {"%*d|", {5, 3}, "%*d|"},                 // "*" is the conversion, "d" text
        {"%-5.3lq%d", {1, 2}, "%q2"},
        {"ab%-3", {xy}, "abxy "},                 // finished as a string
        {"ab%", {xy}, "ab"},
        {"a%9999999999db", {1}, "ab"},            // a width the formatter refuses
        {"a%.99999999dc", {1}, "ac"},
    };
    for (const auto& c : cases) {
        uint32_t eax = 0;
        EXPECT_EQ(format(c.format, c.args, &eax), c.expected) << c.format;
        // The result is the number of characters written, without the NUL.
        EXPECT_EQ(eax, c.expected.size()) << c.format;
    }
}

// Each conversion is at most 511 characters and the whole at most 1,023, whatever the
// host formatter reports, and nothing is written past the NUL.
TEST_F(Wsprintf, LongTextIsCut) {
    const uint32_t five_hundred = rt::alloc_cstr(std::string(500, 'x'));
    const uint32_t six_hundred = rt::alloc_cstr(std::string(600, 'y'));
    uint32_t eax = 0;
    // Each piece is under the limit for one conversion, but together they come to 1,500
    // characters, so the whole is cut at 1,023.
    EXPECT_EQ(format("%s%s%s", {five_hundred, five_hundred, five_hundred}, &eax), std::string(1023, 'x'));
    EXPECT_EQ(eax, 1023u);
    // The NUL is at offset 1023, so this is the first byte after it.
    EXPECT_EQ(M[out_ + 1024], 0xCC);

    EXPECT_EQ(format("%s", {six_hundred}, &eax), std::string(511, 'y'));
    EXPECT_EQ(eax, 511u);
    EXPECT_EQ(format("%99999d", {1}, &eax), std::string(511, ' '));
    EXPECT_EQ(eax, 511u);
    // The end is what gets cut: the left-aligned digit and the sign below survive, while "%.600d"
    // loses its final 7 and leaves only zeros.
    EXPECT_EQ(format("%-99999d", {1}, &eax), "1" + std::string(510, ' '));
    EXPECT_EQ(format("%099999d", {neg(-1)}, &eax), "-" + std::string(510, '0'));
    EXPECT_EQ(format("%.600d", {7}, &eax), std::string(511, '0'));
    // Only the conversion is cut, so the literal "|" after it still appears.
    EXPECT_EQ(format("%-600s|", {six_hundred}, &eax), std::string(511, 'y') + "|");
}

TEST_F(Wsprintf, NoDestinationGetsNothing) {
    EXPECT_EQ(call_shim("imp_USER32_wsprintfA", {0, rt::alloc_cstr("%d"), 5}, 0), 0u);
    // A null format with a real destination returns 0 and leaves an empty string there.
    EXPECT_EQ(call_shim("imp_USER32_wsprintfA", {out_, 0}, 0), 0u);
    EXPECT_EQ(M[out_], 0);
}

TEST(MiscDlls, StubsAnswerAsForAbsentServices) {
    // These tests use no fixture, so they set up guest memory themselves.
    testsupport::guest_memory_once();
    testing::internal::CaptureStderr();
    // The file dialogs answer 0, as if the user had cancelled, opening a printer fails, and
    // creating a DirectPlay object gives E_FAIL (0x80004005).
    testsupport::expect_shim_cases({
        {"imp_COMCTL32_ord17", {}, 0},
        {"imp_COMCTL32_ImageList_Destroy", {0x1234}, 1},
        {"imp_COMDLG32_GetOpenFileNameA", {0x20000}, 0},
        {"imp_COMDLG32_GetSaveFileNameA", {0x20000}, 0},
        {"imp_COMDLG32_GetFileTitleA", {0x20000, 0x20000, 64}, 1},
        {"imp_WINSPOOL_OpenPrinterA", {0, 0x20000, 0}, 0},
        {"imp_WINSPOOL_DocumentPropertiesA", {0, 0, 0, 0, 0, 0}, 0xFFFFFFFF},
        {"imp_WINSPOOL_ClosePrinter", {0}, 1},
        {"imp_DPLAYX_ord1", {0, 0x20000, 0}, 0x80004005},
        {"imp_DPLAYX_ord2", {0x401000, 0}, 0},
    });
    // The whole log is compared, so the other stubs must stay silent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DirectPlayCreate -> unavailable\nDirectPlayEnumerate -> none\n");
}

TEST(MiscDlls, TimeGetTimeIsSdlsTickCount) {
    testsupport::guest_memory_once();
    // SDL counts in 64 bits while the guest gets 32, so the value is cut to the same width before
    // comparing.
    const uint32_t before = static_cast<uint32_t>(SDL_GetTicks());
    const uint32_t now = call_shim("imp_WINMM_timeGetTime", {});
    // Unsigned subtraction stays right when the counter wraps, and a clock running behind would
    // give a huge difference and fail.
    EXPECT_LE(now - before, 1000u);
}

}  // namespace
