// Strings from the test game's string table, upper-casing, and message boxes that are
// logged and answered at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "tests/testgame/test_game_layout.h"

namespace {

using testsupport::call_shim;

class User32Strings : public testsupport::GuestBufferTest {
protected:
    static void SetUpTestSuite() {
        testsupport::guest_memory_once();
        rt::load_image(testsupport::test_game_dir() + "/game.EXE");
    }
    std::string text(uint32_t va) const { return reinterpret_cast<const char*>(M + va); }
};

// Block 2 holds the strings 16 to 31: 16 and 17 have text, the rest are empty; no other
// block exists.
TEST_F(User32Strings, StringsComeFromTheGamesBlocks) {
    const std::string second = testgame::kBlockStrings[1];
    const struct {
        uint32_t id, size;
        std::string expected;
    } cases[] = {
        {17, 64, second},
        {16, 64, testgame::kBlockStrings[0]},
        {17, 6, second.substr(0, 5)},
        {17, 1, ""},
        {18, 64, ""},   // an empty string of a block that exists
        {31, 64, ""},
        {15, 64, ""},   // block 1: none
        {32, 64, ""},   // block 3: none
        {0xFFFF, 64, ""},
    };
    for (const auto& c : cases) {
        std::memset(M + out_, 0xCC, 64);
        EXPECT_EQ(call_shim("imp_USER32_LoadStringA", {0x400000, c.id, out_, c.size}), c.expected.size()) << c.id;
        EXPECT_EQ(text(out_), c.expected) << c.id;
        EXPECT_EQ(M[out_ + c.expected.size() + 1], 0xCC) << c.id;
    }
    // A size of 0 writes nothing; the module argument is never read.
    std::memset(M + out_, 0xCC, 64);
    EXPECT_EQ(call_shim("imp_USER32_LoadStringA", {0x10010000, 17, out_, 0}), 0u);
    EXPECT_EQ(call_shim("imp_USER32_LoadStringA", {0x10010000, 15, out_, 0}), 0u);
    EXPECT_EQ(M[out_], 0xCC);
    EXPECT_EQ(call_shim("imp_USER32_LoadStringA", {0x12345678, 17, out_, 64}), second.size());
}

TEST_F(User32Strings, CharUpperTakesACharacterOrAStringInPlace) {
    testsupport::expect_shim_cases({
        {"imp_USER32_CharUpperA", {0x61}, 0x41},
        {"imp_USER32_CharUpperA", {0x7A}, 0x5A},
        {"imp_USER32_CharUpperA", {0x41}, 0x41},
        {"imp_USER32_CharUpperA", {0xE9}, 0xE9},   // only a-z change
        {"imp_USER32_CharUpperA", {0x161}, 0x161}, // not a character
    });
    const uint32_t s = rt::alloc_cstr("Track 3: m\xE9tro-z{}");
    EXPECT_EQ(call_shim("imp_USER32_CharUpperA", {s}), s);
    EXPECT_EQ(text(s), "TRACK 3: M\xE9TRO-Z{}");
}

TEST_F(User32Strings, MessageBoxesAreLoggedAndAnswered) {
    const uint32_t caption = rt::alloc_cstr("caption"), message = rt::alloc_cstr("text");
    testing::internal::CaptureStderr();
    testsupport::expect_shim_cases({
        {"imp_USER32_MessageBoxA", {0, message, caption, 0x24}, 6},  // yes/no, question
        {"imp_USER32_MessageBoxA", {0, message, caption, 0x31}, 1},  // OK/cancel
        {"imp_USER32_MessageBoxA", {0, message, caption, 0x3}, 6},   // yes/no/cancel
        {"imp_USER32_MessageBoxA", {0x10010, 0, 0, 0x10}, 1},
        {"imp_USER32_WinHelpA", {0x10010, caption, 3, 0}, 1},
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MessageBoxA(\"caption\", \"text\", type 24)\nMessageBoxA(\"caption\", \"text\", type 31)\n"
              "MessageBoxA(\"caption\", \"text\", type 3)\nMessageBoxA(\"\", \"\", type 10)\n");
}

}  // namespace
