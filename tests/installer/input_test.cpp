// The installer's input from pushed events: keys, the mouse, a virtual gamepad, and the
// chooser's selection wrapping over its buttons.
#include "installer/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/chooser.h"
#include "tests/installer/screen_rig.h"

namespace {

using installer::Button;

// Each test queues events through the rig, calls poll once per expected result, and checks three
// things: the action returned, the selection, and the text logged to standard error.
class Input : public screenrig::ScreenRig {
protected:
    // On the canvas these buttons span x 80 to 160, 172 to 332 and 344 to 400, with y from 222 to
    // 246. The pointer tests below take their points from these numbers.
    const std::vector<Button> three_ = installer::row({"Install", "Choose another...", "Quit"});

    // What poll gives for the queued events, and what it logged.
    int poll(const std::vector<Button>& buttons, int* selected, std::string* logged = nullptr) {
        // The capture has to be closed by GetCapturedStderr before the next one starts, so it
        // wraps exactly one call of installer::poll and the text belongs to that call alone.
        testing::internal::CaptureStderr();
        const int action = installer::poll(screen_, buttons, selected);
        const std::string text = testing::internal::GetCapturedStderr();
        if (logged) *logged = text;
        return action;
    }
    // Window coordinates of a canvas point.
    float wx(float x) const { return x * window_scale(); }
};

TEST_F(Input, KeysGiveTheirActions) {
    const struct {
        SDL_Keycode key;
        int action;
        const char* logged;
    } cases[] = {
        {SDLK_TAB, installer::kNext, ""},       {SDLK_RIGHT, installer::kNext, ""},
        {SDLK_LEFT, installer::kPrevious, ""},  {SDLK_RETURN, installer::kActivate, ""},
        {SDLK_SPACE, installer::kActivate, ""}, {SDLK_KP_ENTER, installer::kActivate, ""},
        {SDLK_ESCAPE, installer::kQuit, "installer: Esc\n"}, {SDLK_O, installer::kChoose, ""},
        {SDLK_A, installer::kNothing, ""},      {SDLK_UP, installer::kNothing, ""},
    };
    for (const auto& c : cases) {
        int selected = 0;
        std::string logged;
        push_key(c.key);
        EXPECT_EQ(poll(three_, &selected, &logged), c.action) << SDL_GetKeyName(c.key);
        EXPECT_EQ(logged, c.logged) << SDL_GetKeyName(c.key);
        // A key leaves the selection alone, even for kNext and kPrevious. Moving it is left to the
        // caller, as the chooser test at the end shows.
        EXPECT_EQ(selected, 0) << SDL_GetKeyName(c.key);
    }
    // Events behind the one that acted wait for the next pass.
    int selected = 0;
    // "A" has no action, so the first poll passes over it and returns kNext for Tab. Escape stays
    // queued for the second poll, and the third finds nothing.
    push_key(SDLK_A);
    push_key(SDLK_TAB);
    push_key(SDLK_ESCAPE);
    EXPECT_EQ(poll(three_, &selected), installer::kNext);
    EXPECT_EQ(poll(three_, &selected), installer::kQuit);
    EXPECT_EQ(poll(three_, &selected), installer::kNothing);
}

TEST_F(Input, QuitRequestsAndClosingTheWindowQuit) {
    const struct {
        Uint32 type;
        const char* logged;
    } cases[] = {{SDL_EVENT_QUIT, "installer: quit event\n"}, {SDL_EVENT_WINDOW_CLOSE_REQUESTED, "installer: window closed\n"}};
    for (const auto& c : cases) {
        SDL_Event e{};
        e.type = c.type;
        e.window.windowID = SDL_GetWindowID(screen_.window);
        // These events do not go through push_key, so the marker left by the previous poll has to
        // be dropped here, or it would stand ahead of the new event.
        drop_marker();
        SDL_PushEvent(&e);
        int selected = 0;
        std::string logged;
        // The empty button list shows that quitting does not depend on any button being on the
        // screen.
        EXPECT_EQ(poll({}, &selected, &logged), installer::kQuit) << c.logged;
        EXPECT_EQ(logged, c.logged);
    }
}

TEST_F(Input, ThePointerSelectsAndAnyButtonClicks) {
    int selected = 0;
    // The point (200, 230) lies in the second button, so motion alone selects index 1 without
    // giving an action.
    push_mouse(SDL_EVENT_MOUSE_MOTION, wx(200), wx(230));
    EXPECT_EQ(poll(three_, &selected), installer::kNothing);
    EXPECT_EQ(selected, 1);
    // Leaving the buttons keeps the last selection instead of clearing it.
    push_mouse(SDL_EVENT_MOUSE_MOTION, wx(100), wx(100));  // over no button
    EXPECT_EQ(poll(three_, &selected), installer::kNothing);
    EXPECT_EQ(selected, 1);

    // The selection carries over from row to row. x 166 lies in the gap between 160 and 172, so
    // the last row gives no action and keeps the 2 set by the row before. The far edges belong to
    // a button: 344 + 56 = 400 and 222 + 24 = 246 still click.
    const struct {
        const char* what;
        float x, y;
        Uint8 button;
        int action, selected;
    } clicks[] = {
        {"a right click acts as a left one", 350, 230, SDL_BUTTON_RIGHT, installer::kClicked, 2},
        {"a middle click too", 90, 230, SDL_BUTTON_MIDDLE, installer::kClicked, 0},
        {"the left edge counts", 172, 222, SDL_BUTTON_LEFT, installer::kClicked, 1},
        {"the bottom right corner counts", 400, 246, SDL_BUTTON_LEFT, installer::kClicked, 2},
        {"between buttons", 166, 230, SDL_BUTTON_LEFT, installer::kNothing, 2},
    };
    for (const auto& c : clicks) {
        push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, wx(c.x), wx(c.y), c.button);
        EXPECT_EQ(poll(three_, &selected), c.action) << c.what;
        EXPECT_EQ(selected, c.selected) << c.what;
        // The release has to give nothing, or one click would act twice.
        push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, wx(c.x), wx(c.y), c.button);
        EXPECT_EQ(poll(three_, &selected), installer::kNothing) << c.what;
    }

    // Where buttons overlap, motion picks the last under the pointer and a click the first.
    const std::vector<Button> overlapping = {{0, 0, 100, 100, "A"}, {50, 50, 100, 100, "B"}};
    // (75, 75) lies inside both squares, which cover 0 to 100 and 50 to 150. The selection is 2 at
    // this point, so both results below are real changes.
    push_mouse(SDL_EVENT_MOUSE_MOTION, wx(75), wx(75));
    EXPECT_EQ(poll(overlapping, &selected), installer::kNothing);
    EXPECT_EQ(selected, 1);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, wx(75), wx(75));
    EXPECT_EQ(poll(overlapping, &selected), installer::kClicked);
    EXPECT_EQ(selected, 0);
}

TEST_F(Input, AGamepadIsOpenedAndItsButtonsAct) {
    SDL_VirtualJoystickDesc desc;
    // SDL needs the version field that this macro fills in and refuses a description without it.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    // With the full set of buttons and axes, each button in the table below exists on the pad.
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.name = "installer test pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    int selected = 0;
    // Attaching the pad only queues its arrival. This poll has to handle that and open the pad,
    // and it reports no action for it.
    EXPECT_EQ(poll(three_, &selected), installer::kNothing);
    // SDL finds a gamepad by its ID only while it is open, so a null here means that poll did not
    // open it.
    SDL_Gamepad* pad = SDL_GetGamepadFromID(id);
    ASSERT_NE(pad, nullptr) << "the new pad was not opened";
    SDL_Joystick* joystick = SDL_GetGamepadJoystick(pad);

    const struct {
        SDL_GamepadButton button;
        int action;
        const char* logged;
    } cases[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, installer::kActivate, ""},
        {SDL_GAMEPAD_BUTTON_START, installer::kActivate, ""},
        {SDL_GAMEPAD_BUTTON_EAST, installer::kQuit, "installer: gamepad B\n"},
        {SDL_GAMEPAD_BUTTON_WEST, installer::kChoose, ""},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, installer::kPrevious, ""},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, installer::kNext, ""},
        {SDL_GAMEPAD_BUTTON_NORTH, installer::kNothing, ""},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, installer::kNothing, ""},
    };
    for (const auto& c : cases) {
        const char* name = SDL_GetGamepadStringForButton(c.button);
        drop_marker();
        // This only sets the virtual state. The button event appears when SDL next updates its
        // joysticks, which happens inside the poll below.
        ASSERT_TRUE(SDL_SetJoystickVirtualButton(joystick, c.button, true)) << SDL_GetError();
        std::string logged;
        EXPECT_EQ(poll(three_, &selected, &logged), c.action) << name;
        EXPECT_EQ(logged, c.logged) << name;
        // The button must be up again before the next case, and its release must not count as an
        // action.
        SDL_SetJoystickVirtualButton(joystick, c.button, false);
        EXPECT_EQ(poll(three_, &selected), installer::kNothing) << name;
    }
    SDL_DetachVirtualJoystick(id);
}

TEST_F(Input, TheChoosersSelectionWrapsOverItsButtons) {
    // With an installer found there are three buttons, so Left from 0 goes to 2 and Right from 2
    // to 0. With an empty found there are two, so Left from 0 goes to 1 and Tab from 1 to 0.
    const struct {
        const char* found;
        int from;
        SDL_Keycode key;
        int to;
    } cases[] = {
        {"setup.exe", 0, SDLK_LEFT, 2}, {"setup.exe", 0, SDLK_RIGHT, 1}, {"setup.exe", 0, SDLK_TAB, 1},
        {"setup.exe", 2, SDLK_RIGHT, 0}, {"setup.exe", 2, SDLK_LEFT, 1}, {"", 1, SDLK_TAB, 0},
        {"", 0, SDLK_LEFT, 1},
    };
    for (const auto& c : cases) {
        installer::Chooser chooser;
        chooser.found = c.found;
        chooser.selected = c.from;
        push_key(c.key);
        // An empty result means that the chooser stays on the screen.
        EXPECT_FALSE(chooser.pass(screen_).has_value());
        EXPECT_EQ(chooser.selected, c.to) << c.found << " from " << c.from << " " << SDL_GetKeyName(c.key);
        EXPECT_FALSE(chooser.dialog_open);
    }
    // Return on "Install" ends the chooser with the found installer.
    installer::Chooser chooser;
    // The selection keeps its default here, so the test also relies on a new chooser starting on
    // "Install".
    chooser.found = "/downloads/setup_skarvel_2.1.0.11.exe";
    push_key(SDLK_RETURN);
    EXPECT_EQ(chooser.pass(screen_), std::optional<std::string>(chooser.found));
}

}  // namespace
