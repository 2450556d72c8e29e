// The recompiler's progress lines as the Status record and the error text see them.
#include "installer/build_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Build output is fed line by line to a BuildProgress, and after each line the Status it writes to
// and its failure text are checked. Recognised @ lines move the step, the texts and the bar, while
// other lines are collected for the failure text. The state carries over from one line to the
// next, so the order of the table's rows matters.
struct Seen {
    std::string status, detail;
    int step;
    float progress;
};

TEST(BuildProgress, ProtocolLines) {
    // A row that repeats the record before it is a line that must change nothing: a total of 0,
    // words instead of numbers, stray spaces or an unknown step name. A count of 12 of 40 gives
    // 0.3.
    const struct {
        const char* line;
        Seen after;  // the record after the line, starting from step 2's first state
        bool kept;
    } cases[] = {
        {"@step translate", {"Translating game.EXE", "", 2, -1.0f}, false},
        {"@step compile", {"Compiling the game code", "", 3, 0.0f}, false},
        {"@compiled 12 40", {"Compiling the game code", "12 of 40 files", 3, 0.3f}, false},
        {"@compiled 5 0", {"Compiling the game code", "12 of 40 files", 3, 0.3f}, false},
        {"@compiled some files", {"Compiling the game code", "12 of 40 files", 3, 0.3f}, false},
        // A new step clears the count; the next count line sets it again.
        {"@step compile", {"Compiling the game code", "", 3, 0.0f}, false},
        {"@compiled 40 40", {"Compiling the game code", "40 of 40 files", 3, 1.0f}, false},
        {"@step  link", {"Compiling the game code", "40 of 40 files", 3, 1.0f}, false},
        {"@step link ", {"Compiling the game code", "40 of 40 files", 3, 1.0f}, false},
        {"@step package", {"Compiling the game code", "40 of 40 files", 3, 1.0f}, false},
        {"@step link", {"Linking", "", 3, 1.0f}, false},
        {"@step", {"Linking", "", 3, 1.0f}, true},
        {"warning: unused label", {"Linking", "", 3, 1.0f}, true},
    };
    installer::Status status;
    status.step_count = 3;
    // The translation is shown as step 2 here, and compiling and linking share step 3.
    installer::BuildProgress progress(&status, 2);
    std::string expected_failure = "Building the game code failed.";
    for (const auto& c : cases) {
        progress.on_line(c.line);
        EXPECT_EQ(status.status_text, c.after.status) << c.line;
        EXPECT_EQ(status.detail_text, c.after.detail) << c.line;
        EXPECT_EQ(status.step, c.after.step) << c.line;
        EXPECT_FLOAT_EQ(status.progress, c.after.progress) << c.line;
        EXPECT_EQ(status.step_count, 3) << c.line;
        // A bare "@step" is kept like ordinary output, whereas malformed lines with more text
        // after the word are dropped.
        if (c.kept) expected_failure += std::string("\n") + c.line;
        EXPECT_EQ(progress.failure_text(), expected_failure) << c.line;
    }
    EXPECT_EQ(status.error_text, "");
}

TEST(BuildProgress, OnlyTheLastSixOtherLinesAreKept) {
    installer::Status status;
    installer::BuildProgress progress(&status, 1);
    // The count lines in between must not take up any of the six places, so errors 5 to 10 remain.
    for (int i = 1; i <= 10; ++i) {
        progress.on_line("error " + std::to_string(i));
        progress.on_line("@compiled " + std::to_string(i) + " 10");
    }
    EXPECT_EQ(progress.failure_text(),
              "Building the game code failed.\nerror 5\nerror 6\nerror 7\nerror 8\nerror 9\nerror 10");
}

}  // namespace
