// The keyboard and pad tests' rig: a hidden main window, a clock of the test's own, SDL
// events pushed as the host would send them, gamepads as SDL virtual joysticks, and the
// key messages read back with PeekMessageA as the game reads them.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "tests/win32/window_procs.h"
#include "win32/host_window.h"
#include "win32/user32.h"
#include "win32/winmm_joy.h"

namespace inputtest {

using testsupport::call_shim;

// One message as the game receives it.
struct Key {
    uint32_t message, wparam, lparam;
    bool operator==(const Key&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << std::hex << "{0x" << k.message << ", 0x" << k.wparam << ", 0x" << k.lparam << "}" << std::dec;
}

constexpr uint32_t kWmKeyDown = 0x100, kWmKeyUp = 0x101, kWmChar = 0x102, kWmSysKeyDown = 0x104;
constexpr uint32_t kWmSysKeyUp = 0x105;

inline uint64_t g_now = 1000;
inline uint64_t test_ticks() { return g_now; }

inline void push_key(SDL_Scancode sc, bool down, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = sc;
    e.key.mod = mod;
    e.key.down = down;
    e.key.repeat = repeat;
    ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
}

class InputTest : public wintest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMEPAD)) << SDL_GetError();
        w32::tick_source = &test_ticks;
        g_now = 1000;
        msg_ = rt::heap_alloc(28, true);
        take();  // whatever SDL had queued, before there is a main window to post to
        main_ = hidden_main();
    }
    void TearDown() override {
        for (SDL_JoystickID id : pads_) SDL_DetachVirtualJoystick(id);
    }

    // Every queued message, taken the way the game takes them (each call pumps first),
    // until a few calls in a row find nothing: SDL hands out an event pushed while the
    // pump drains its queue (the quit request of GUI+Q) only at the next pump, and an
    // unknown script key takes a pump of its own.
    std::vector<Key> take() {
        std::vector<Key> keys;
        for (int empty = 0; empty < 4;) {
            if (call_shim("imp_USER32_PeekMessageA", {msg_, 0, 0, 0, 1}) == 0) {
                ++empty;
                continue;
            }
            empty = 0;
            EXPECT_EQ(testsupport::guest_dword(msg_), main_) << "every input message goes to the main window";
            keys.push_back({testsupport::guest_dword(msg_ + 4), testsupport::guest_dword(msg_ + 8),
                            testsupport::guest_dword(msg_ + 12)});
        }
        return keys;
    }
    // TranslateMessage of the message taken last.
    uint32_t translate() { return call_shim("imp_USER32_TranslateMessage", {msg_}); }

    // A virtual gamepad (6 axes, the 26 buttons in SDL's gamepad order), opened by the list.
    SDL_Joystick* attach_pad(uint16_t vendor = 0, uint16_t product = 0, const char* name = "Test pad") {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = 6;
        desc.nbuttons = 26;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        return attach(desc);
    }
    SDL_Joystick* attach(const SDL_VirtualJoystickDesc& desc) {
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        pads_.push_back(id);
        w32::gamepads_refresh();
        take();  // the pad's arrival
        SDL_Joystick* joystick = SDL_GetJoystickFromID(id);
        EXPECT_NE(joystick, nullptr) << "the list opens every pad";
        return joystick;
    }
    void detach_all() {
        for (SDL_JoystickID id : pads_) SDL_DetachVirtualJoystick(id);
        pads_.clear();
        w32::gamepads_refresh();
    }

    static void axis(SDL_Joystick* j, int a, int16_t v) {
        ASSERT_TRUE(SDL_SetJoystickVirtualAxis(j, a, v)) << SDL_GetError();
        SDL_UpdateJoysticks();
    }
    static void button(SDL_Joystick* j, SDL_GamepadButton b, bool down) {
        ASSERT_TRUE(SDL_SetJoystickVirtualButton(j, b, down)) << SDL_GetError();
        SDL_UpdateJoysticks();
    }

    uint32_t msg_ = 0;
    uint32_t main_ = 0;
    std::vector<SDL_JoystickID> pads_;
};

// The guest words that put the game's name-entry page up, with `typed` initials typed.
inline void set_name_entry(bool up, uint32_t typed = 0) {
    constexpr uint32_t kMenu = 0x4C8000;
    auto put = [](uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); };
    put(0x4DC0C4, up ? kMenu : 0);
    put(kMenu + 60, 9);
    put(0x4DBFFC, 1);
    put(0x5401C4, 1);
    put(0x540070, typed);
}

}  // namespace inputtest
