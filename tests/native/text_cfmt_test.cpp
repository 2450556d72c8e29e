// cfmt::convert against the host's snprintf over every flag set, the widths and
// precisions the game's runtime may see, every conversion and the values at the edges;
// the runtime's own forms where they differ from C's; refusals, and room.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "native/cfmt.h"
#include "tests/testgame/natives_2d_cases.h"

namespace {

// The result of one conversion. A refused form has count -1 and empty text, so the text alone does
// not tell a refusal from an empty result.
struct Formatted {
    int count;
    std::string text;
};

Formatted convert(const cfmt::Spec& spec, uint32_t value, const std::string& string = {}, size_t room = 2048) {
    // Sixteen bytes past the room hold 0x7F as a guard; a conversion that runs over the room
    // changes one of them and fails the loop below.
    std::vector<char> out(room + 16, '\x7F');
    const int n = cfmt::convert(spec, value, string.data(), string.size(), out.data(), room);
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], '\x7F') << "written past the room";
    return {n, n >= 0 ? std::string(out.data(), static_cast<size_t>(n)) : std::string()};
}

// Spells the spec out as a C format string and lets snprintf do the work. A negative width or
// precision means absent: minus with width 5, precision 2 and d becomes "%-5.2d".
std::string host_format(const cfmt::Spec& spec, uint32_t value, const std::string& string) {
    std::string f = "%";
    if (spec.minus) f += '-';
    if (spec.plus) f += '+';
    if (spec.space) f += ' ';
    if (spec.hash) f += '#';
    if (spec.zero) f += '0';
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    if (spec.h) f += 'h';
    f += spec.conversion;
    char out[2048];
    int n;
    // snprintf reads its argument by type, so a string goes as a pointer, d, i and c as an int,
    // and the unsigned conversions as the value itself.
    if (spec.conversion == 's') n = std::snprintf(out, sizeof out, f.c_str(), string.c_str());
    else if (spec.conversion == 'd' || spec.conversion == 'i' || spec.conversion == 'c')
        n = std::snprintf(out, sizeof out, f.c_str(), static_cast<int>(value));
    else n = std::snprintf(out, sizeof out, f.c_str(), value);
    return std::string(out, static_cast<size_t>(n));
}

// Packs the five flags into one number, so that a loop from 0 to 31 covers every combination: 1
// minus, 2 plus, 4 space, 8 hash, 16 zero.
cfmt::Spec spec_of(unsigned flags, int width, int precision, char conversion, bool h = false) {
    cfmt::Spec s;
    s.minus = flags & 1;
    s.plus = flags & 2;
    s.space = flags & 4;
    s.hash = flags & 8;
    s.zero = flags & 16;
    s.width = width;
    s.precision = precision;
    s.conversion = conversion;
    s.h = h;
    return s;
}

// C leaves these forms undefined or the runtime refuses them.
bool refused_form(const cfmt::Spec& s) {
    const char c = s.conversion;
    if ((c == 'c' || c == 's') && (s.zero || s.hash)) return true;
    return (c == 'd' || c == 'i') && s.hash;
}

TEST(Cfmt, AgreesWithTheHostOverFlagsWidthsPrecisionsConversionsAndValues) {
#ifdef _WIN32
    // The Windows C library is no reference: it gives "% u" a blank and drops the zero of
    // "%#.0o" of 0. The Linux runs compare; the edge table below runs everywhere.
    GTEST_SKIP() << "the host's printf departs from C";
#endif
    natives2d::Seeded rng(29);
    std::vector<int> widths = {-1};
    for (int w = 0; w <= 40; ++w) widths.push_back(w);
    widths.push_back(480);
    std::vector<int> precisions = {-1};
    for (int p = 0; p <= 40; ++p) precisions.push_back(p);
    const uint32_t fixed[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x00008000u, 0x00018000u};
    const std::string strings[] = {"", "a", "HUD 12/05", std::string(45, 'x')};
    uint64_t compared = 0;
    for (const char c : std::string("dioxXucs")) {
        for (unsigned flags = 0; flags < 32; ++flags) {
            for (int width : widths) {
                for (int precision : precisions) {
                    cfmt::Spec s = spec_of(flags, width, precision, c);
                    if (refused_form(s)) {
                        EXPECT_EQ(convert(s, 1, "x").count, -1);
                        continue;
                    }
                    if (c == 's') {
                        // The 45-character string is longer than the largest precision tried, 40,
                        // so any precision given cuts it.
                        const std::string& str = strings[rng.below(4)];
                        const Formatted got = convert(s, 0, str);
                        ASSERT_EQ(got.text, host_format(s, 0, str)) << "%" << c << " " << flags << " " << width << "." << precision;
                        ++compared;
                        continue;
                    }
                    // Two values a form: the edges in turn, and seeded ones.
                    const uint32_t values[2] = {fixed[compared % 6], rng.next() >> rng.below(32)};
                    // The shift by 0 to 31 spreads the seeded values over small and large
                    // magnitudes.
                    for (uint32_t v : values) {
                        // C does not define h together with c, so it is left out there.
                        s.h = c != 'c' && rng.one_in(3);
                        const Formatted got = convert(s, v, {});
                        const std::string want = host_format(s, v, {});
                        ASSERT_EQ(got.text, want) << "%" << c << " flags " << flags << " width " << width
                                                  << " precision " << precision << " h " << s.h << " value " << v;
                        // Equal text is not enough: 0 with precision 0 formats to nothing, and a
                        // refusal has empty text as well. The count tells 0 from -1.
                        ASSERT_EQ(got.count, static_cast<int>(want.size()));
                        ++compared;
                    }
                }
            }
        }
    }
    // Guards against a sweep that skips nearly everything and so passes without comparing.
    EXPECT_GT(compared, 100000u);
}

TEST(Cfmt, TheRuntimesEdgeForms) {
    struct Case {
        cfmt::Spec spec;
        uint32_t value;
        std::string string, want;
    };
    // The first row cuts the string to 01 by its precision, then pads it to width 5. A precision
    // switches the zero flag off, so 5 with width 8 and precision 3 is 005 behind five blanks. h
    // keeps the low half of the value: 0x12348000 leaves 0x8000, which is -32768 for d, while u
    // reads the same half as 32768.
    const Case cases[] = {
        {spec_of(0, 5, 2, 's'), 0, "0123456789", "   01"},
        {spec_of(1, 4, -1, 'c'), 'Q', "", "Q   "},
        {spec_of(0, -1, 0, 'd'), 0, "", ""},
        {spec_of(8, -1, -1, 'o'), 8, "", "010"},
        {spec_of(8, -1, 0, 'o'), 0, "", "0"},
        {spec_of(8, -1, -1, 'x'), 0, "", "0"},
        {spec_of(8, -1, -1, 'X'), 255, "", "0XFF"},
        {spec_of(16, 8, 3, 'd'), 5, "", "     005"},
        {spec_of(1 | 2, 6, -1, 'd'), 42, "", "+42   "},
        {spec_of(4, -1, -1, 'd'), 7, "", " 7"},
        {spec_of(0, -1, -1, 'd', true), 0x12348000u, "", "-32768"},
        {spec_of(0, -1, -1, 'u', true), 0xFFFF8000u, "", "32768"},
        {spec_of(0, -1, -1, 'd'), 0x80000000u, "", "-2147483648"},
        {spec_of(16, 6, -1, 'x'), 0xABu, "", "0000ab"},
    };
    for (const Case& c : cases) {
        const Formatted got = convert(c.spec, c.value, c.string);
        EXPECT_EQ(got.text, c.want) << c.spec.conversion << " " << c.want;
        EXPECT_EQ(got.count, static_cast<int>(c.want.size()));
    }
}

TEST(Cfmt, RefusesWidthsFrom481TooLittleRoomAndUnknownConversions) {
    // 480 is the last width accepted and 481 the first refused; a precision of 481 is refused as
    // well.
    EXPECT_EQ(convert(spec_of(0, 480, -1, 'd'), 1).count, 480);
    EXPECT_EQ(convert(spec_of(0, 481, -1, 'd'), 1).count, -1);
    EXPECT_EQ(convert(spec_of(0, -1, 481, 'x'), 1).count, -1);
    EXPECT_EQ(convert(spec_of(0, -1, -1, 'f'), 1).count, -1);
    EXPECT_EQ(convert(spec_of(0, -1, -1, 'p'), 1).count, -1);
    // Exactly the room it needs, and one less: nothing is written past the room.
    for (const cfmt::Spec& s : {spec_of(0, 12, -1, 'd'), spec_of(2, -1, 9, 'd'), spec_of(1, 7, -1, 's')}) {
        // With 0x7FFF = 32767 the three specs need 12, 10 and 7 characters; the second is a plus
        // sign and nine digits, +000032767.
        const Formatted fits = convert(s, 0x7FFF, "abc");
        ASSERT_GT(fits.count, 0);
        // The room need not hold a terminating zero, so a room equal to the count is enough. One
        // byte less is refused outright, not cut short.
        EXPECT_EQ(convert(s, 0x7FFF, "abc", static_cast<size_t>(fits.count)).count, fits.count);
        EXPECT_EQ(convert(s, 0x7FFF, "abc", static_cast<size_t>(fits.count) - 1).count, -1);
    }
}

}  // namespace
