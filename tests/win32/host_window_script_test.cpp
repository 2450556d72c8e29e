// SKARVEL_AUTOKEYS: one token a pump once the main window exists, 80 ms for every token
// but a wait or an unknown key, taps released at the next step, pad buttons and mouse
// positions through SDL's queue; anything it cannot read is logged or skipped.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/gpu.h"
#include "tests/win32/input_rig.h"

namespace {

using namespace inputtest;
using Keys = std::vector<Key>;

class Script : public InputTest {
protected:
    void SetUp() override {}
    // The script is read at the first pump, which the rig's set-up runs.
    void begin(const char* script) {
        testing::internal::CaptureStderr();
        testsupport::set_env("SKARVEL_AUTOKEYS", script);
        InputTest::SetUp();
    }
    struct Step {
        uint64_t at;
        Keys keys;
    };
    void expect_steps(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            g_now = s.at;
            EXPECT_EQ(take(), s.keys) << "at " << s.at;
        }
    }
    static std::string log() { return testing::internal::GetCapturedStderr(); }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Script, TokensRunInOrderEightyMillisecondsApart) {
    begin("500 +SHIFT a -SHIFT ENTER PAD:START");
    expect_steps({
        {1000, {}},  // the script starts and waits
        {1499, {}},
        {1500, {{kWmKeyDown, 0x10, 0x002A0001}}},
        {1579, {}},
        {1580, {{kWmKeyDown, 0x41, 0x00000001}}},  // a letter has no scan code of its own
        {1659, {}},
        {1660, {{kWmKeyUp, 0x41, 0xC0000001}, {kWmKeyUp, 0x10, 0xC02A0001}}},
        {1740, {{kWmKeyDown, 0x0D, 0x001C0001}}},
        {1820, {{kWmKeyUp, 0x0D, 0xC01C0001}, {kWmKeyDown, 0x1B, 0x00010001}}},  // Start is Escape
        {1900, {{kWmKeyUp, 0x1B, 0xC0010001}}},
        {5000, {}},
    });
    const std::string text = log();
    size_t at = 0;
    for (const char* line : {"autokeys: +SHIFT\n", "autokeys:  a\n", "autokeys: -SHIFT\n", "autokeys:  ENTER\n",
                             "autokeys: PAD:START\n"}) {
        at = testsupport::find_after(text, line, at);
        ASSERT_NE(at, std::string::npos) << line << text;
    }
}

TEST_F(Script, UnknownKeysAreLoggedAndSkippedBadPadAndMouseTokensSkipped) {
    begin("F13 f1 +1 1 \xE9 PAD:Z MOUSE:0.5,0.5 -1 + F12");
    expect_steps({
        {1000, {{kWmKeyDown, 0x31, 0x00000001}}},  // F13 and f1 cost no time
        {1080, {}},                                // 1 waits 1 ms
        {1081, {}},                                // the 0xE9 byte, then PAD:Z
        {1161, {}},                                // MOUSE: without a host window
        {1241, {{kWmKeyUp, 0x31, 0xC0000001}}},
        {1321, {{kWmKeyDown, 0x7B, 0x00580001}}},  // + names nothing; F12
        {1401, {{kWmKeyUp, 0x7B, 0xC0580001}}},
    });
    const std::string text = log();
    for (const char* line : {"autokeys: unknown key 'F13'\n", "autokeys: unknown key 'f1'\n",
                             "autokeys: unknown key '\xE9'\n", "autokeys: +1\n", "autokeys: -1\n",
                             "autokeys: unknown key ''\n", "autokeys:  F12\n"})
        EXPECT_EQ(count(text, line), 1u) << line << text;
    EXPECT_EQ(count(text, "PAD:Z"), 0u);
    EXPECT_EQ(count(text, "autokeys: mouse"), 0u);
}

TEST_F(Script, MousePositionsAreFractionsOfTheHostWindow) {
    ASSERT_TRUE(SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy"));
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    begin("MOUSE:0.25,0.5 MOUSE:x,1 MOUSE:0.5 PAD:A");
    ASSERT_EQ(call_shim("imp_USER32_ShowWindow", {main_, 1}), 0u);
    ASSERT_NE(host::sdl_window, nullptr);
    int w = 0, h = 0;
    ASSERT_TRUE(SDL_GetWindowSize(host::sdl_window, &w, &h));
    const uint32_t x = static_cast<uint32_t>(w / 4), y = static_cast<uint32_t>(h / 2);
    expect_steps({
        {1000, {{w32::kWmMouseMove, 0, y << 16 | x}}},
        {1080, {}},
        {1160, {}},
        {1240, {{kWmKeyDown, 0x0D, 0x001C0001}}},
        {1320, {{kWmKeyUp, 0x0D, 0xC01C0001}}},
    });
    const std::string text = log();
    char line[96];
    std::snprintf(line, sizeof line, "autokeys: mouse %u.0,%u.0 (window %dx%d)\n", x, y, w, h);
    EXPECT_EQ(count(text, line), 1u) << line << text;
    EXPECT_EQ(count(text, "autokeys: mouse"), 1u) << text;
}

TEST_F(Script, APadPressWhileTheGameReadsTheJoystickIsSkippedAndSaidOnce) {
    begin("PAD:DOWN PAD:DOWN PAD:UP");
    w32::last_poll_ms = 5000;
    expect_steps({{5000, {}}, {5080, {}}, {5160, {}}});
    EXPECT_EQ(count(log(), "nav: key 28 skipped (game reads the pad)\n"), 1u);
}

}  // namespace
