// SKARVEL_IO_STATS, read once per process: each level runs in a test (a process) of its
// own. Set, even to an empty value, it logs every open; from 2 on also a summary of the
// file calls, the first at once and then at most once a second.
#include <gtest/gtest.h>

#include <string>

#include "runtime/log.h"
#include "tests/support/shim_call.h"
#include "tests/win32/game_folder_fixture.h"

namespace {

using testsupport::call_shim;

constexpr uint32_t kRead = 0x80000000, kOpenExisting = 3;

class IoStats : public testsupport::GameFolderTest {
protected:
    // Opens, reads and seeks Data/track.dat; returns what the calls logged.
    std::string file_calls(const char* level) {
        testsupport::set_env("SKARVEL_IO_STATS", level);
        folder("Data");
        put("Data/track.dat", std::string(3000, 't'));
        testing::internal::CaptureStderr();
        const uint32_t file = call_shim("imp_KERNEL32_CreateFileA",
                                        {guest_text("DATA\\TRACK.DAT"), kRead, 1, 0, kOpenExisting, 0, 0});
        EXPECT_NE(file, 0xFFFFFFFFu);
        call_shim("imp_KERNEL32_ReadFile", {file, scratch(), 2048, 0, 0});
        call_shim("imp_KERNEL32_SetFilePointer", {file, 0, 0, 0});
        call_shim("imp_KERNEL32_ReadFile", {file, scratch(), 10, 0, 0});
        return testing::internal::GetCapturedStderr();
    }

    static size_t count(const std::string& log, const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(IoStats, AnEmptyValueLogsOpensOnly) {
    const std::string log = file_calls("");
    EXPECT_EQ(count(log, "io: open DATA\\TRACK.DAT at "), 1u) << log;
    EXPECT_EQ(count(log, "io: t="), 0u) << log;

    // With import tracing on, the open's own trace line stands in for the I/O line.
    rt::trace_imports = true;
    testing::internal::CaptureStderr();
    call_shim("imp_KERNEL32_CreateFileA", {guest_text("Data\\track.dat"), kRead, 1, 0, kOpenExisting, 0, 0});
    const std::string traced = testing::internal::GetCapturedStderr();
    rt::trace_imports = false;
    EXPECT_EQ(count(traced, "CreateFileA(\"Data\\track.dat\" -> Data/track.dat) = ok\n"), 1u) << traced;
    EXPECT_EQ(count(traced, "io: open"), 0u) << traced;
}

TEST_F(IoStats, ZeroLogsNothing) {
    const std::string log = file_calls("0");
    EXPECT_EQ(count(log, "io: "), 0u) << log;
}

TEST_F(IoStats, TwoAlsoSummarisesTheFileCalls) {
    const std::string log = file_calls("2");
    EXPECT_EQ(count(log, "io: open DATA\\TRACK.DAT at "), 1u) << log;
    // The first timed call (the open) reports at once; the rest of this quick test waits.
    EXPECT_EQ(count(log, "io: t="), 1u) << log;
    EXPECT_EQ(count(log, " opens 1 reads 0 (0 KB) seeks 0, "), 1u) << log;
}

}  // namespace
