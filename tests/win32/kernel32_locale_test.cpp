// KERNEL32 code pages, locale answers and the time zone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::call_shim;
using testsupport::kLastErrorUntouched;

// Checks the fixed answers the KERNEL32 shims give about code pages, locale and time zone,
// whatever the host's own settings are. Each test calls a shim with out_ as its output buffer and
// reads it back with bytes or units. The buffer is filled with 0xCC beforehand, so a fill byte
// just after the expected data proves that the shim stopped there.
class Kernel32Locale : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        out_ = scratch();
        std::memset(M + out_, 0xCC, 256);
    }
    std::string bytes(uint32_t count) const { return std::string(reinterpret_cast<const char*>(M + out_), count); }
    std::vector<uint16_t> units(uint32_t count) const {
        std::vector<uint16_t> out(count);
        std::memcpy(out.data(), M + out_, 2 * count);
        return out;
    }
    uint32_t out_ = 0;
};

TEST_F(Kernel32Locale, CodePagesAndTheThreadLocale) {
    testsupport::expect_shim_cases({
        {"imp_KERNEL32_GetACP", {}, 1252},
        {"imp_KERNEL32_GetOEMCP", {}, 437},
        {"imp_KERNEL32_GetThreadLocale", {}, 1033},
    });
    for (uint32_t code_page : {0u, 437u, 1252u, 65001u}) {
        std::memset(M + out_, 0xCC, 24);
        EXPECT_EQ(call_shim("imp_KERNEL32_GetCPInfo", {code_page, out_}), 1u);
        // The answer takes 20 bytes: a character size of 1, '?' as the default character, then
        // zeros. The 21st byte must still be the fill. Every page answers alike, even 65001. The
        // lengths are explicit because the literal contains NULs.
        EXPECT_EQ(bytes(21), std::string("\1\0\0\0?", 5) + std::string(15, '\0') + "\xCC") << code_page;
    }
}

TEST_F(Kernel32Locale, LocaleInfoA) {
    const struct {
        uint32_t type, size, result;
        std::string written;  // the buffer's first bytes afterwards
    } cases[] = {
        {0x0E, 0, 2, "\xCC"},                            // sizing only
        {0x0E, 8, 2, std::string(".\0\xCC", 3)},
        {0x1004, 3, 5, std::string("12\0\xCC", 4)},        // cut, still NUL-terminated
        {0x1004, 5, 5, std::string("1252\0", 5)},
        {0x80000001, 10, 5, std::string("0409\0", 5)},     // LOCALE_NOUSEROVERRIDE makes no difference
        {0x03, 10, 4, std::string("ENU\0", 4)},
        {0x07, 10, 4, std::string("USA\0", 4)},
        {0x0B, 10, 4, std::string("437\0", 4)},
        {0x0F, 10, 2, std::string(",\0", 2)},
        {0x1234, 10, 0, "\xCC"},                           // no answer
    };
    // The result is the full length with its NUL even when the buffer is too small: "1252" in 3
    // bytes leaves "12" and a NUL but returns 5. Type 0x1234 has no answer, returns 0 and leaves
    // the buffer alone.
    for (const auto& c : cases) {
        std::memset(M + out_, 0xCC, 16);
        // A planted last error shows that no case changes it, not even the one that returns 0.
        rt::set_last_error(kLastErrorUntouched);
        EXPECT_EQ(call_shim("imp_KERNEL32_GetLocaleInfoA", {1033, c.type, out_, c.size}), c.result) << c.type;
        EXPECT_EQ(bytes(static_cast<uint32_t>(c.written.size())), c.written) << c.type;
        EXPECT_EQ(rt::get_last_error(), kLastErrorUntouched);
    }
}

TEST_F(Kernel32Locale, LocaleInfoW) {
    const struct {
        uint32_t type, size, result;
        std::vector<uint16_t> written;
    } cases[] = {
        {0x03, 0, 4, {0xCCCC}},
        {0x03, 2, 4, {'E', 'N', 0xCCCC}},  // cut, without a NUL
        {0x03, 4, 4, {'E', 'N', 'U', 0, 0xCCCC}},
        {0x1004, 40, 5, {'1', '2', '5', '2', 0, 0xCCCC}},
        {0x1234, 40, 0, {0xCCCC}},
    };
    // Sizes and results count 16-bit units here, not bytes. With room for 2, "ENU" leaves 'E' and
    // 'N' and the third unit stays 0xCCCC, while the result is still 4.
    for (const auto& c : cases) {
        std::memset(M + out_, 0xCC, 16);
        EXPECT_EQ(call_shim("imp_KERNEL32_GetLocaleInfoW", {1033, c.type, out_, c.size}), c.result) << c.type;
        EXPECT_EQ(units(static_cast<uint32_t>(c.written.size())), c.written) << c.type;
    }
}

TEST_F(Kernel32Locale, TimeZoneIsUtc) {
    EXPECT_EQ(call_shim("imp_KERNEL32_GetTimeZoneInformation", {out_}), 0u);
    // The structure is 172 bytes; all zero means no bias, empty zone names and no daylight saving
    // dates.
    EXPECT_EQ(bytes(173), std::string(172, '\0') + "\xCC");
}

}  // namespace
