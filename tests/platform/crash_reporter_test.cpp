// Fault reports: the handler sees the fault's kind and the process ends with code 2.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

void report_fault(const plat::Fault& fault) {
    std::fprintf(stderr, "fault kind %u code %u address 0x%llx\n", fault.kind, fault.code,
                 static_cast<unsigned long long>(fault.address));
    std::fflush(stderr);
}

TEST(CrashReporterDeathTest, AbortIsReportedAsKind1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
        testing::ExitedWithCode(2), "fault kind 2 code [0-9]+ address 0x0\n");
}

TEST(CrashReporterDeathTest, HostAccessViolationCarriesTheDataAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::host()->crash->install(report_fault);
            volatile uint8_t* unmapped = reinterpret_cast<uint8_t*>(uintptr_t{0x40});
            *unmapped = 1;
        },
        testing::ExitedWithCode(2), "fault kind 0 code [0-9]+ address 0x40\n");
}

TEST(CrashReporter, BacktraceLinesNameModuleAndOffset) {
    const std::string path = testsupport::make_temp_dir("backtrace") + "/trace.txt";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    plat::host()->crash->write_backtrace(out);
    // Written and flushed before the file is closed.
    const std::string text = testsupport::read_text(path);
    std::fclose(out);

    ASSERT_FALSE(text.empty());
    const std::regex line("  [ 0-9][0-9] [^\n]+\\+0x[0-9a-f]+\n");
    size_t pos = 0;
    int frame = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string one = text.substr(pos, end + 1 - pos);
        EXPECT_TRUE(std::regex_match(one, line)) << one;
        char number[8];
        std::snprintf(number, sizeof number, "  %2d ", frame);
        EXPECT_EQ(one.rfind(number, 0), 0u) << one;
        ++frame;
        pos = end + 1;
    }
    EXPECT_LE(frame, 48);
}

}  // namespace
