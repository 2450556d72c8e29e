// The command-line grammar: options, the game's own arguments after "--", and what is
// a usage error.
#include <gtest/gtest.h>

#include "runtime/command_line.h"

namespace {

using rt::parse_command_line;

// Arguments after the separator are joined with single blanks and no quoting, so "has blanks" and
// "x" become one string in which their border is lost. A repeated --game-dir keeps the last value.
TEST(CommandLine, AcceptedLinesAndWhatTheyGive) {
    const struct {
        std::vector<std::string> args;
        const char* game_dir;
        const char* game_args;
        // Tells a bare "--" from no separator at all, as game_args is empty in both cases.
        bool explicit_args;
        bool trace;
    } cases[] = {
        {{}, "", "", false, false},
        {{"--game-dir", "a b/c"}, "a b/c", "", false, false},
        {{"--game-dir", "first", "--game-dir", "second"}, "second", "", false, false},
        // the value of --game-dir is taken whatever it looks like
        {{"--game-dir", "--trace"}, "--trace", "", false, false},
        {{"--trace"}, "", "", false, true},
        {{"--"}, "", "", true, false},
        {{"--", "-a", "b", "c"}, "", "-a b c", true, false},
        // after "--" nothing is an option any more
        {{"--", "--trace", "--game-dir"}, "", "--trace --game-dir", true, false},
        {{"--", "has blanks", "x"}, "", "has blanks x", true, false},
        // an empty argument adds only its separating blank, none when it comes first
        {{"--", "a", "", "b"}, "", "a  b", true, false},
        {{"--", "", "b"}, "", "b", true, false},
        {{"--", "a", ""}, "", "a ", true, false},
        {{"-psn_0_12345", "--game-dir", "g", "-psn_", "--trace"}, "g", "", false, true},
    };
    for (const auto& c : cases) {
        std::string line;
        // Brackets keep empty arguments visible in a failure message: "--", "a", "" prints as
        // [--][a][].
        for (const auto& a : c.args) line += "[" + a + "]";
        const auto parsed = parse_command_line(c.args);
        // Must be an ASSERT: the checks below dereference the result.
        ASSERT_TRUE(parsed.has_value()) << line;
        EXPECT_EQ(parsed->game_dir_option, c.game_dir) << line;
        EXPECT_EQ(parsed->game_args, c.game_args) << line;
        EXPECT_EQ(parsed->explicit_args, c.explicit_args) << line;
        EXPECT_EQ(parsed->trace, c.trace) << line;
    }
}

// One bad argument rejects the whole line, even after a valid --game-dir. Options match exactly
// and by case, and the folder must be a separate argument. An empty argument is an error here,
// though it is accepted after "--". "-psn" fails because only arguments beginning with "-psn_" are
// skipped.
TEST(CommandLine, UsageErrors) {
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"--game-dir"},
        {"--trace", "--game-dir"},
        {"--game-dir=folder"},
        {"-t"},
        {""},
        {"--game-dir", "g", ""},
        {"-psn"},
        {"--TRACE"},
        {"game args without the separator"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += "[" + a + "]";
        EXPECT_FALSE(parse_command_line(args).has_value()) << line;
    }
}

// The program name is printed as passed, path included, and the text ends with a newline.
TEST(CommandLine, UsageTextNamesTheProgramAsStarted) {
    EXPECT_EQ(rt::usage_text("./bin/skarvel"), "usage: ./bin/skarvel [--game-dir DIR] [--trace] [-- game args]\n");
}

}  // namespace
