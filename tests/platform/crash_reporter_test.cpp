// Fault reports: the handler sees the fault's kind and the process ends with code 2.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

// Provokes one fault in each death test's child process and matches the line this handler prints
// to stderr, together with exit code 2. The handler only prints and returns, so ending the process
// is left to the crash reporter that called it. The last test needs no fault: it has the reporter
// write a backtrace from the running test process and parses the text line by line.
void report_fault(const plat::Fault& fault) {
    std::fprintf(stderr, "fault kind %u code %u address 0x%llx\n", fault.kind, fault.code,
                 static_cast<unsigned long long>(fault.address));
    std::fflush(stderr);
}

TEST(CrashReporterDeathTest, AbortIsReportedAsKind1) {
    // The threadsafe style runs the test binary again for the child instead of carrying on in a
    // forked copy of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // For an abort the code is the signal number, and the address is 0 because no memory access
    // failed.
    const std::string expected = "fault kind 1 code " + std::to_string(SIGABRT) + " address 0x0\n";
    EXPECT_EXIT(
        {
            plat::host()->crash->install(report_fault);
            std::abort();
        },
        testing::ExitedWithCode(2), expected);
}

TEST(CrashReporterDeathTest, IllegalInstructionIsReportedAsKind2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::host()->crash->install(report_fault);
            __builtin_trap();
        },
        testing::ExitedWithCode(2), "fault kind 2 code .* address 0x0\n");
}

TEST(CrashReporterDeathTest, HostAccessViolationCarriesTheDataAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::host()->crash->install(report_fault);
            volatile uintptr_t address = 0x40;  // opaque to the compiler's bounds checks
            *reinterpret_cast<volatile uint8_t*>(address) = 1;
        },
        testing::ExitedWithCode(2), "fault kind 0 code .* address 0x40\n");
}

TEST(CrashReporter, BacktraceLinesNameModuleAndOffset) {
    const std::string path = testsupport::make_temp_dir("backtrace") + "/trace.txt";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    plat::host()->crash->write_backtrace(out);
    // Written and flushed before the file is closed.
    const std::string text = testsupport::read_text(path);
    std::fclose(out);

    ASSERT_FALSE(text.empty());
    size_t pos = 0;
    int frame = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string one = text.substr(pos, end + 1 - pos);
        // "  %2u %s+0x%llx\n": frame number, module name, hexadecimal offset.
        char number[8];
        // Frames count up from 0 without gaps; the first line starts with three spaces, "0" and a
        // space.
        std::snprintf(number, sizeof number, "  %2d ", frame);
        EXPECT_EQ(one.rfind(number, 0), 0u) << one;
        const size_t plus = one.rfind("+0x");
        ASSERT_NE(plus, std::string::npos) << one;
        // The number prefix takes 5 characters, so "+0x" at index 5 would leave no name between
        // them.
        EXPECT_GT(plus, 5u) << "no module name: " << one;
        EXPECT_GT(one.size(), plus + 4) << one;
        // The first character that is no lower-case hex digit must be the closing newline.
        EXPECT_EQ(one.find_first_not_of("0123456789abcdef", plus + 3), one.size() - 1) << one;
        ++frame;
        pos = end + 1;
    }
    EXPECT_LE(frame, 48);
}

}  // namespace
