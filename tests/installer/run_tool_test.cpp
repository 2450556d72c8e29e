// The tool runner on the stand-in kit: line splitting, exit codes, a tool that cannot
// start, and the kill of a tool that hangs.
#include "installer/run_tool.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Each test has its own kit and script in a scratch folder, so the tools run as real child
// processes while the test decides what they print and how they end.
class RunTool : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("run-tool");
        testsupport::lay_out_kit(dir_ + "/kit");
    }
    void TearDown() override { testsupport::remove_tree(dir_); }

    // The stand-in unpacker playing a script of these lines.
    std::vector<std::string> playing(const std::string& lines) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(testsupport::write_text(dir_ + "/setup.txt", "#stand-in-kit script\n" + lines));
        return {dir_ + "/kit/innoextract.exe", "--orvane", "--silent", "-d", dir_ + "/out", dir_ + "/setup.txt"};
    }
    int run(const std::vector<std::string>& args, Lines* lines) {
        // The callback keeps the bare pointer, so the vector has to outlive the run. Lines are
        // appended, so a test that runs twice clears it in between.
        return installer::run_tool(args, [lines](const std::string& line) { lines->push_back(line); });
    }

    std::string dir_;
};

TEST_F(RunTool, LinesEndAtCrOrLfAndEmptyOnesAreDropped) {
    const struct {
        const char* what;
        const char* script;
        Lines lines;
    } cases[] = {
        {"a line, CR LF, an empty line, a last line without its end", "raw first\\r\\n\\r\\nlast\n",
         {"first", "last"}},
        {"lone CRs and LFs", "raw a\\rb\\n\\n\\rc\\r\n", {"a", "b", "c"}},
        {"standard error joins standard output", "out one\nerr two\nout three\n", {"one", "two", "three"}},
        {"nothing at all", "", {}},
    };
    for (const auto& c : cases) {
        Lines lines;
        EXPECT_EQ(run(playing(c.script), &lines), 0) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(RunTool, TheToolsExitCodeComesBack) {
    Lines lines;
    // The line printed before the exit has to arrive along with the code.
    EXPECT_EQ(run(playing("out failing\nexit 3\n"), &lines), 3);
    EXPECT_EQ(lines, Lines{"failing"});
    lines.clear();
    EXPECT_EQ(run({dir_ + "/kit/zig/zig.exe", "version"}, &lines), 0);
    EXPECT_EQ(lines, Lines{"0.0.0-stand-in"});
}

TEST_F(RunTool, AToolThatCannotStartGivesMinusOneAndSaysWhy) {
    const std::string missing = dir_ + "/no such tool.exe";
    Lines lines;
    // No tool ran, so the one line received is the runner's own message, sent through the same
    // callback as a tool's output.
    EXPECT_EQ(run({missing, "--orvane"}, &lines), -1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cannot start " + missing + ": ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), ("cannot start " + missing + ": ").size()) << "no reason given";
    // A failed start must not leave a tool named as running, since kill_running would then act on
    // it.
    EXPECT_EQ(installer::running.load(), nullptr);
}

TEST_F(RunTool, AKilledToolEndsTheRunAndIsNoLongerNamed) {
    const std::vector<std::string> args = playing("hang\n");
    // Set by the callback on the worker thread and read here, hence atomic. The plain int below is
    // read only after the join.
    std::atomic<bool> hanging{false};
    int code = 0;
    std::thread worker([&] {
        code = installer::run_tool(args, [&](const std::string& line) {
            if (line.rfind("hanging as pid ", 0) == 0) hanging = true;
        });
    });
    // Waits at most 1000 times 10 ms, about ten seconds, for the tool's own word that it hangs, so
    // the kill hits a tool that has really started.
    for (int i = 0; i < 1000 && !hanging; ++i) SDL_Delay(10);
    ASSERT_TRUE(hanging) << "the tool never said it hangs";
    EXPECT_NE(installer::running.load(), nullptr);
    // The tool never ends by itself, so without this call the join below would wait forever.
    installer::kill_running();
    worker.join();
    // The code of a killed process differs between systems, so only success is ruled out.
    EXPECT_NE(code, 0);
    EXPECT_EQ(installer::running.load(), nullptr);
    installer::kill_running();  // nothing runs: nothing happens
}

}  // namespace
