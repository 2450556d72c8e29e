// The pad in the game's menus, under an SDL virtual gamepad: the stick and the d-pad as
// arrows with their repeat, A, B and Start as Enter and Escape, Back as F7 while the
// race speedometer is up, the quiet while the game reads the joystick, and the initials
// entry's characters.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

#include "game/game_queries.h"
#include "host/settings.h"
#include "tests/win32/input_rig.h"

namespace {

using namespace inputtest;

class Pad : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        pad_ = attach_pad();
    }
    std::vector<Key> stick_x(int16_t v) {
        axis(pad_, SDL_GAMEPAD_AXIS_LEFTX, v);
        return take();
    }
    std::vector<Key> press(SDL_GamepadButton b, bool down = true) {
        button(pad_, b, down);
        return take();
    }
    // Both edges of a button.
    std::vector<Key> tap(SDL_GamepadButton b) {
        std::vector<Key> keys = press(b, true);
        const std::vector<Key> up = press(b, false);
        keys.insert(keys.end(), up.begin(), up.end());
        return keys;
    }
    SDL_Joystick* pad_ = nullptr;
};

constexpr Key down(uint32_t vk, uint32_t scan, bool repeat = false) {
    return {kWmKeyDown, vk, scan << 16 | 1 | (repeat ? 1u << 30 : 0)};
}
constexpr Key up(uint32_t vk, uint32_t scan) { return {kWmKeyUp, vk, scan << 16 | 0xC0000001}; }
using Keys = std::vector<Key>;

TEST_F(Pad, TheLeftStickPressesArrowsPastTwentyThousandAndHoldsThemPastTenThousand) {
    EXPECT_EQ(stick_x(-25000), (Keys{down(0x25, 0x4B)}));
    EXPECT_EQ(stick_x(-15000), Keys{}) << "held";
    EXPECT_EQ(stick_x(-9000), (Keys{up(0x25, 0x4B)}));
    EXPECT_EQ(stick_x(-15000), Keys{}) << "not pressed again below twenty thousand";
    EXPECT_EQ(stick_x(-25000), (Keys{down(0x25, 0x4B)}));
    EXPECT_EQ(stick_x(25000), (Keys{up(0x25, 0x4B), down(0x27, 0x4D)})) << "one event, both sides";
    EXPECT_EQ(stick_x(0), (Keys{up(0x27, 0x4D)}));
    axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, -32768);
    EXPECT_EQ(take(), (Keys{down(0x26, 0x48)}));
    axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, 32767);
    EXPECT_EQ(take(), (Keys{up(0x26, 0x48), down(0x28, 0x50)}));
    axis(pad_, SDL_GAMEPAD_AXIS_RIGHTX, -32768);
    EXPECT_EQ(take(), Keys{}) << "only the left stick";
}

TEST_F(Pad, FaceButtonsAndTheDpadAreEnterEscapeAndArrows) {
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_SOUTH), (Keys{down(0x0D, 0x1C), up(0x0D, 0x1C)}));
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_LEFT), (Keys{down(0x25, 0x4B), up(0x25, 0x4B)}));
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_UP), (Keys{down(0x26, 0x48), up(0x26, 0x48)}));
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_WEST), Keys{});
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_BACK), Keys{}) << "no speedometer on screen";

    // B then Start: one Escape, let go at the first release.
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_EAST), (Keys{down(0x1B, 0x01)}));
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_START), Keys{});
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_START, false), (Keys{up(0x1B, 0x01)}));
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_EAST, false), Keys{});

    // The keyboard's own Escape is a key of its own: the pad's release leaves it alone.
    push_key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_EQ(take(), (Keys{down(0x1B, 0x01)}));
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_EAST), (Keys{down(0x1B, 0x01, true), up(0x1B, 0x01)}));
}

TEST_F(Pad, HeldArrowsRepeatAfterFourHundredMillisecondsEveryHundredAndTwenty) {
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_DPAD_DOWN), (Keys{down(0x28, 0x50)}));
    g_now += 400;
    EXPECT_EQ(take(), Keys{});
    g_now += 1;
    EXPECT_EQ(take(), (Keys{down(0x28, 0x50, true)}));
    g_now += 120;
    EXPECT_EQ(take(), Keys{});
    g_now += 1;
    EXPECT_EQ(take(), (Keys{down(0x28, 0x50, true)}));
    // While the game reads the joystick the repeat keeps its beat but posts nothing.
    w32::last_poll_ms = g_now;
    g_now += 121;
    EXPECT_EQ(take(), Keys{});
    w32::last_poll_ms = 0;
    g_now += 60;
    EXPECT_EQ(take(), Keys{}) << "the beat moved on";
    g_now += 61;
    EXPECT_EQ(take(), (Keys{down(0x28, 0x50, true)}));
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false), (Keys{up(0x28, 0x50)}));
    g_now += 1000;
    EXPECT_EQ(take(), Keys{});
}

TEST_F(Pad, WhileTheGameReadsTheJoystickOnlyStartNavigates) {
    w32::last_poll_ms = g_now;
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), Keys{}) << "the press is dropped, and so its release";
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_SOUTH), Keys{});
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_START), (Keys{down(0x1B, 0x01), up(0x1B, 0x01)}));
    g_now += 299;
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), Keys{});
    g_now += 1;
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), (Keys{down(0x27, 0x4D), up(0x27, 0x4D)}));
}

// A last read at tick 0 is no read: in the clock's first 300 ms the pad navigates.
TEST_F(Pad, BeforeTheFirstJoystickReadThePadNavigatesFromTheFirstTick) {
    w32::last_poll_ms = 0;
    g_now = 5;
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_UP), (Keys{down(0x26, 0x48), up(0x26, 0x48)}));
}

TEST_F(Pad, BackIsF7WhileTheSpeedometerIsUpWhateverTheMenuSetting) {
    settings::edit()->controllermenus = false;
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_DPAD_UP), Keys{});
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_SOUTH), Keys{});
    axis(pad_, SDL_GAMEPAD_AXIS_LEFTX, -32768);
    EXPECT_EQ(take(), Keys{});

    SDL_Delay(1);  // a drawing at tick 0 would be no drawing
    race_hud_ms = SDL_GetTicks();
    w32::last_poll_ms = g_now;  // the race reads the joystick
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_BACK), (Keys{down(0x76, 0x41)}));
    EXPECT_EQ(press(SDL_GAMEPAD_BUTTON_BACK, false), (Keys{up(0x76, 0x41)}));

    // A binding of the game's that uses button 6 keeps Back for the game.
    std::memcpy(M + 0x53EAE4 + 8 * 3, "\x06\0\0\0", 4);
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_BACK), Keys{});
    std::memcpy(M + 0x53EAE4 + 8 * 3, "\0\0\0\0", 4);
    race_hud_ms = 0;
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_BACK), Keys{}) << "never drawn";
}

TEST_F(Pad, TheInitialsEntryTypesCharactersSixtyMillisecondsApart) {
    set_name_entry(true);
    const auto chars_of = [this](std::initializer_list<SDL_GamepadButton> buttons) {
        for (SDL_GamepadButton b : buttons) {
            button(pad_, b, true);
            button(pad_, b, false);
        }
        // Every character takes a pump at least 60 ms after the one before.
        std::vector<std::pair<uint32_t, uint32_t>> typed;
        for (int step = 0; step < 20; ++step, g_now += 30) {
            for (const Key& k : take()) {
                EXPECT_EQ(k.message, kWmChar);
                EXPECT_EQ(k.lparam, 1u);
                if (!typed.empty()) {
                    EXPECT_GE(static_cast<uint32_t>(g_now) - typed.back().second, 60u);
                }
                typed.push_back({k.wparam, static_cast<uint32_t>(g_now)});
            }
        }
        std::string text;
        for (const auto& t : typed) text += static_cast<char>(t.first);
        return text;
    };
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN,
                        SDL_GAMEPAD_BUTTON_DPAD_DOWN}),
              "A\bB\bA\b9");
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_SOUTH}), "") << "A commits the shown character";
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_SOUTH}), "\r") << "a second A confirms";
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_DPAD_DOWN}),
              "99") << "right commits, and down starts again at 9";
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_DPAD_LEFT, SDL_GAMEPAD_BUTTON_START}), "\b\b\r");
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_BACK}), "") << "other buttons do nothing";

    set_name_entry(true, 2);
    EXPECT_EQ(chars_of({SDL_GAMEPAD_BUTTON_DPAD_UP}), "A") << "the third initial";
    set_name_entry(true, 3);
    EXPECT_EQ(tap(SDL_GAMEPAD_BUTTON_SOUTH), (Keys{down(0x0D, 0x1C), up(0x0D, 0x1C)}))
        << "three typed: the entry is over and A is Enter again";
}

TEST_F(Pad, AnEventOutsideTheEntryForgetsTheShownCharacter) {
    set_name_entry(true);
    button(pad_, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    take();
    g_now += 100;
    take();  // 'A'
    set_name_entry(false);
    axis(pad_, SDL_GAMEPAD_AXIS_RIGHTY, 20000);
    take();
    set_name_entry(true);
    button(pad_, SDL_GAMEPAD_BUTTON_DPAD_UP, false);
    button(pad_, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    g_now += 100;
    EXPECT_EQ(take(), (Keys{{kWmChar, 'A', 1}})) << "a fresh start at A, with no Backspace";
}

}  // namespace
