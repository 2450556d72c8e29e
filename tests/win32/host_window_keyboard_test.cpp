// Host keys as the game hears them: SDL key events pushed into SDL's queue become the
// exact key messages of a US keyboard, GetKeyState follows them, the host shortcuts
// never reach the game, and TranslateMessage and the mouse messages read the modifiers.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

#include "host/gpu.h"
#include "tests/win32/input_rig.h"

namespace {

using namespace inputtest;

// Pushes scripted key and mouse events into SDL's queue, drains the messages they turn into and
// compares these with exact lists of message, wParam and lParam. Key state outlives a drain, so
// within a test the table rows build on one another and their order matters. Most tests run
// without a host window; the last one creates one under the dummy video driver to see the
// full-screen shortcuts work.
struct Event {
    SDL_Scancode sc;
    bool down;
    // The mask travels with the event and does not depend on a modifier key having been pushed:
    // the full-screen rows below send Enter with an Alt mask and no Alt key at all.
    SDL_Keymod mod = SDL_KMOD_NONE;
    // Bit 30 of the expected lParam follows the tracked key, not this flag. A second Shift without
    // the flag still gives 0x40360001, while a flagged Enter that was not down gives 0x001C0001.
    bool repeat = false;
};

class Keyboard : public InputTest {
protected:
    // Queues the whole sequence before draining once, so each message has to reflect the state at
    // its own event's place in the queue rather than the state at the end.
    std::vector<Key> press(const std::vector<Event>& events) {
        for (const Event& e : events) push_key(e.sc, e.down, e.mod, e.repeat);
        return take();
    }
};

// In the expected lParam the low word is the repeat count, bits 16 to 23 the scan code, bit 30
// "was down" and bit 31 "released": 0xC0020001 is the release of scan code 0x02. The two rows
// about both Shifts belong together, since the first leaves the left Shift held and the second
// lets it go.
TEST_F(Keyboard, KeyEventsGiveTheExactMessages) {
    const struct {
        const char* what;
        std::vector<Event> events;
        std::vector<Key> messages;
    } cases[] = {
        {"Shift and 1",
         {{SDL_SCANCODE_LSHIFT, true, SDL_KMOD_LSHIFT},
          {SDL_SCANCODE_1, true, SDL_KMOD_LSHIFT},
          {SDL_SCANCODE_1, false, SDL_KMOD_LSHIFT},
          {SDL_SCANCODE_LSHIFT, false}},
         {{kWmKeyDown, 0x10, 0x002A0001},
          {kWmKeyDown, 0x31, 0x00020001},
          {kWmKeyUp, 0x31, 0xC0020001},
          {kWmKeyUp, 0x10, 0xC02A0001}}},
        {"a held key's repeats and its release",
         {{SDL_SCANCODE_A, true}, {SDL_SCANCODE_A, true, SDL_KMOD_NONE, true}, {SDL_SCANCODE_A, false}},
         {{kWmKeyDown, 0x41, 0x001E0001}, {kWmKeyDown, 0x41, 0x401E0001}, {kWmKeyUp, 0x41, 0xC01E0001}}},
        {"Alt, A, release Alt",
         {{SDL_SCANCODE_LALT, true, SDL_KMOD_LALT},
          {SDL_SCANCODE_A, true, SDL_KMOD_LALT},
          {SDL_SCANCODE_A, false, SDL_KMOD_LALT},
          {SDL_SCANCODE_LALT, false}},
         {{kWmSysKeyDown, 0x12, 0x00380001},
          {kWmSysKeyDown, 0x41, 0x001E0001},
          {kWmSysKeyUp, 0x41, 0xC01E0001},
          {kWmKeyUp, 0x12, 0xC0380001}}},
        {"a numeric-pad digit has no scan code",
         {{SDL_SCANCODE_KP_7, true}, {SDL_SCANCODE_KP_7, false}},
         {{kWmKeyDown, 0x67, 0x00000001}, {kWmKeyUp, 0x67, 0xC0000001}}},
        {"both Shifts share one key",
         {{SDL_SCANCODE_LSHIFT, true, SDL_KMOD_LSHIFT},
          {SDL_SCANCODE_RSHIFT, true, SDL_KMOD_SHIFT},
          {SDL_SCANCODE_RSHIFT, false, SDL_KMOD_LSHIFT}},
         {{kWmKeyDown, 0x10, 0x002A0001}, {kWmKeyDown, 0x10, 0x40360001}, {kWmKeyUp, 0x10, 0xC0360001}}},
        {"the other Shift's release again",
         {{SDL_SCANCODE_LSHIFT, false}},
         {{kWmKeyUp, 0x10, 0xC02A0001}}},
        {"nothing with the GUI key reaches the game",
         {{SDL_SCANCODE_LGUI, true, SDL_KMOD_LGUI},
          {SDL_SCANCODE_A, true, SDL_KMOD_LGUI},
          {SDL_SCANCODE_A, false, SDL_KMOD_LGUI},
          {SDL_SCANCODE_F, true, SDL_KMOD_RGUI},
          {SDL_SCANCODE_LGUI, false}},
         {}},
        {"GUI+Q asks to quit, repeats too",
         {{SDL_SCANCODE_Q, true, SDL_KMOD_LGUI},
          {SDL_SCANCODE_Q, true, SDL_KMOD_LGUI, true},
          {SDL_SCANCODE_Q, false, SDL_KMOD_LGUI}},
         {{w32::kWmClose, 0, 0}, {w32::kWmClose, 0, 0}}},
        {"Alt+Enter without a host window: only its key-up and Alt reach the game",
         {{SDL_SCANCODE_RALT, true, SDL_KMOD_RALT},
          {SDL_SCANCODE_RETURN, true, SDL_KMOD_RALT},
          {SDL_SCANCODE_RETURN, false, SDL_KMOD_RALT},
          {SDL_SCANCODE_RALT, false}},
         {{kWmSysKeyDown, 0x12, 0x00380001}, {kWmSysKeyUp, 0x0D, 0xC01C0001}, {kWmKeyUp, 0x12, 0xC0380001}}},
        {"keys without a virtual key",
         {{SDL_SCANCODE_PRINTSCREEN, true},
          {SDL_SCANCODE_NUMLOCKCLEAR, true},
          {SDL_SCANCODE_KP_PERIOD, true},
          {SDL_SCANCODE_NONUSHASH, true},
          {SDL_SCANCODE_SCROLLLOCK, true}},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(press(c.events), c.messages) << c.what;
    // Confirms the premise of the Alt+Enter row: there was no window to switch, and the shortcut
    // was swallowed all the same.
    EXPECT_EQ(host::sdl_window, nullptr);
}

// A scan of 0 means that the key has none, as with Pause and the numeric pad's minus. Extended
// keys get no mark of their own: Page Down's press is expected as 0x00510001, with bit 24 clear.
TEST_F(Keyboard, TheKeyTableOfAUsLayout) {
    const struct {
        SDL_Scancode sc;
        uint32_t vk, scan;
    } cases[] = {
        {SDL_SCANCODE_Q, 0x51, 0x10},         {SDL_SCANCODE_M, 0x4D, 0x32},       {SDL_SCANCODE_Z, 0x5A, 0x2C},
        {SDL_SCANCODE_9, 0x39, 0x0A},         {SDL_SCANCODE_0, 0x30, 0x0B},       {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C},
        {SDL_SCANCODE_ESCAPE, 0x1B, 0x01},    {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E}, {SDL_SCANCODE_TAB, 0x09, 0x0F},
        {SDL_SCANCODE_SPACE, 0x20, 0x39},     {SDL_SCANCODE_EQUALS, 0xBB, 0x0D},  {SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B},
        {SDL_SCANCODE_GRAVE, 0xC0, 0x29},     {SDL_SCANCODE_SLASH, 0xBF, 0x35},   {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A},
        {SDL_SCANCODE_F10, 0x79, 0x44},       {SDL_SCANCODE_F11, 0x7A, 0x57},     {SDL_SCANCODE_F12, 0x7B, 0x58},
        {SDL_SCANCODE_PAUSE, 0x13, 0},        {SDL_SCANCODE_PAGEDOWN, 0x22, 0x51}, {SDL_SCANCODE_UP, 0x26, 0x48},
        {SDL_SCANCODE_KP_MINUS, 0x6D, 0},     {SDL_SCANCODE_KP_0, 0x60, 0},       {SDL_SCANCODE_RCTRL, 0x11, 0x1D},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(w32::pc_scancode(c.sc), c.scan) << SDL_GetScancodeName(c.sc);
        // For Q, scan code 0x10, this expects 0x00100001 on the press and 0xC0100001 on the
        // release. Releasing within the same call keeps a key from staying down into the next row.
        EXPECT_EQ(press({{c.sc, true}, {c.sc, false}}),
                  (std::vector<Key>{{kWmKeyDown, c.vk, c.scan << 16 | 1}, {kWmKeyUp, c.vk, c.scan << 16 | 0xC0000001}}))
            << SDL_GetScancodeName(c.sc);
    }
    // Keys that post no messages still need a defined answer here, and it is 0.
    EXPECT_EQ(w32::pc_scancode(SDL_SCANCODE_LGUI), 0u);
    EXPECT_EQ(w32::pc_scancode(SDL_SCANCODE_KP_PERIOD), 0u);
}

TEST_F(Keyboard, GetKeyStateFollowsTheKeysAndTheirToggles) {
    const auto state = [](uint32_t vk) { return call_shim("imp_USER32_GetKeyState", {vk}); };
    EXPECT_EQ(state(0x10), 0u);
    press({{SDL_SCANCODE_LSHIFT, true}});
    // Bit 0 is the toggle, flipped by each press that is not a repeat; 0xFF80 is added while the
    // key is down. The release below therefore leaves 0x0001.
    EXPECT_EQ(state(0x10), 0xFF81u) << "down and toggled; the high word stays 0";
    press({{SDL_SCANCODE_LSHIFT, true, SDL_KMOD_NONE, true}});
    EXPECT_EQ(state(0x10), 0xFF81u) << "a repeat does not toggle";
    press({{SDL_SCANCODE_LSHIFT, false}});
    EXPECT_EQ(state(0x10), 0x0001u);
    press({{SDL_SCANCODE_CAPSLOCK, true}, {SDL_SCANCODE_CAPSLOCK, false}, {SDL_SCANCODE_CAPSLOCK, true}});
    EXPECT_EQ(state(0x14), 0xFF80u) << "pressed twice: toggled back";
    // 0x110 is Shift's 0x10 plus 0x100. Shift's toggle is still on at this point, so an index cut
    // down to a byte would answer 1 instead of 0.
    EXPECT_EQ(state(0x110), 0u);
    EXPECT_EQ(w32::key_state(0xFFFFFFFF), 0u);

    // Without a main window the state changes but nothing is posted.
    EXPECT_EQ(call_shim("imp_USER32_DestroyWindow", {main_}), 1u);
    push_key(SDL_SCANCODE_B, true);
    // The peek asks for any message and finds none, yet the state read next shows B down and
    // toggled.
    EXPECT_EQ(call_shim("imp_USER32_PeekMessageA", {msg_, 0, 0, 0, 1}), 0u);
    EXPECT_EQ(state(0x42), 0xFF81u);
}

// The game's loop: what TranslateMessage makes of a key with the modifiers held.
TEST_F(Keyboard, TranslateMessageReadsShiftCapsLockAndCtrl) {
    const struct {
        const char* what;
        std::vector<SDL_Scancode> held;
        SDL_Scancode key;
        uint32_t ch;  // 0: nothing posted
    } cases[] = {
        {"Shift+1", {SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_1, '!'},
        {"Shift+A", {SDL_SCANCODE_RSHIFT}, SDL_SCANCODE_A, 'A'},
        {"Shift and ;", {SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_SEMICOLON, ':'},
        {"Shift and the numeric pad", {SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_KP_5, '5'},
        {"Ctrl+A", {SDL_SCANCODE_LCTRL}, SDL_SCANCODE_A, 0},
        {"Ctrl+Enter", {SDL_SCANCODE_RCTRL}, SDL_SCANCODE_RETURN, 0},
        {"A with Caps Lock on", {SDL_SCANCODE_CAPSLOCK}, SDL_SCANCODE_A, 'A'},
        {"Shift+A with Caps Lock on", {SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_A, 'a'},
        {"1 with Caps Lock on", {SDL_SCANCODE_CAPSLOCK}, SDL_SCANCODE_1, '1'},
    };
    for (const auto& c : cases) {
        // The modifiers are pushed as keys, with no mask passed. The key under test goes last, so
        // that its message is the one translate() works on.
        for (SDL_Scancode sc : c.held) push_key(sc, true);
        push_key(c.key, true);
        take();
        EXPECT_EQ(translate(), c.ch ? 1u : 0u) << c.what;
        const std::vector<Key> posted = take();
        if (c.ch) {
            // The character message carries the lParam of the key press behind it: 0x00020001 for
            // Shift+1.
            const uint32_t lparam = w32::pc_scancode(c.key) << 16 | 1;
            EXPECT_EQ(posted, (std::vector<Key>{{kWmChar, c.ch, lparam}})) << c.what;
        } else {
            EXPECT_TRUE(posted.empty()) << c.what;
        }
        push_key(c.key, false);
        // Caps Lock goes up but stays on until it is pressed again.
        for (SDL_Scancode sc : c.held) {
            push_key(sc, false);
            // The second press turns the toggle off for the next row. Without it, the row with
            // Shift and Caps Lock would switch Caps Lock off instead of on and get 'A' rather than
            // 'a'.
            if (sc == SDL_SCANCODE_CAPSLOCK) push_key(sc, true), push_key(sc, false);
        }
        take();
    }
}

TEST_F(Keyboard, MouseMessagesCarryShiftAndCtrl) {
    // SDL_PushEvent copies the event, so the same union can be refilled as a motion event once the
    // button press is queued.
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = true;
    e.button.x = 10;
    e.button.y = 20;
    push_key(SDL_SCANCODE_LSHIFT, true);
    push_key(SDL_SCANCODE_RCTRL, true);
    ASSERT_TRUE(SDL_PushEvent(&e));
    // Released between the two mouse events, so the press has to carry Shift and the move must
    // not, although both are drained together.
    push_key(SDL_SCANCODE_LSHIFT, false);
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.x = 11;
    e.motion.y = 20;
    ASSERT_TRUE(SDL_PushEvent(&e));
    const std::vector<Key> keys = take();
    // Shift down, Ctrl down, button down, Shift up, move: the mouse messages are therefore at 2
    // and 4.
    ASSERT_EQ(keys.size(), 5u);
    // The wParam flags are 1 for the left button, 4 for Shift and 8 for Ctrl; the lParam holds y
    // in its high word and x in its low word. The button is never released, so the move keeps the
    // 1.
    EXPECT_EQ(keys[2], (Key{w32::kWmLButtonDown, 1 | 4 | 8, 20 << 16 | 10}));
    EXPECT_EQ(keys[4], (Key{w32::kWmMouseMove, 1 | 8, 20 << 16 | 11}));
}

// Alt+Enter and GUI+F switch the host window between full screen and windowed; neither
// reaches the game, and a repeat switches nothing. The dummy video driver completes a
// switch at once, where an X server without a window manager never reports one.
TEST_F(Keyboard, AltEnterAndGuiFSwitchFullScreenAndBack) {
    // The hint has to be set before the video subsystem starts, because the driver is chosen then.
    ASSERT_TRUE(SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy"));
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    // The 0 says that the window was hidden before; the host window has to exist from here on.
    ASSERT_EQ(call_shim("imp_USER32_ShowWindow", {main_, 1}), 0u);
    ASSERT_NE(host::sdl_window, nullptr);
    // Drops whatever showing the window posted, so the first row sees only its own messages.
    take();
    const auto full = [] {
        // Window changes in SDL may complete later; without the sync the flags could still show
        // the old mode.
        SDL_SyncWindow(host::sdl_window);
        return (SDL_GetWindowFlags(host::sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    };
    ASSERT_FALSE(full());
    const struct {
        const char* what;
        std::vector<Event> events;
        // The state after the row, not whether it switched. Each row starts from the one before,
        // so a repeat that did switch would show up as false here.
        bool full;
        std::vector<Key> messages;
    } cases[] = {
        {"Alt+Enter",
         {{SDL_SCANCODE_RETURN, true, SDL_KMOD_LALT}, {SDL_SCANCODE_RETURN, false, SDL_KMOD_LALT}},
         true,
         {{kWmKeyUp, 0x0D, 0xC01C0001}}},
        {"its repeat reaches the game instead",
         {{SDL_SCANCODE_RETURN, true, SDL_KMOD_LALT, true}},
         true,
         {{kWmKeyDown, 0x0D, 0x001C0001}}},
        {"Alt+Enter again", {{SDL_SCANCODE_RETURN, true, SDL_KMOD_RALT}}, false, {}},
        {"GUI+F", {{SDL_SCANCODE_F, true, SDL_KMOD_LGUI}, {SDL_SCANCODE_F, false, SDL_KMOD_LGUI}}, true, {}},
        {"GUI+F repeated", {{SDL_SCANCODE_F, true, SDL_KMOD_LGUI, true}}, true, {}},
        {"GUI+F again", {{SDL_SCANCODE_F, true, SDL_KMOD_RGUI}}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<Key> keys = press(c.events);
        // A switch moves the pointer over the window: the game may get a mouse move too.
        std::erase_if(keys, [](const Key& k) { return k.message == w32::kWmMouseMove; });
        EXPECT_EQ(keys, c.messages) << c.what;
        EXPECT_EQ(full(), c.full) << c.what;
    }
}

}  // namespace
