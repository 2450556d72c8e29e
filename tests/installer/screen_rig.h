// The in-process rig for the installer's screens: SDL's dummy video driver (software
// renderer, exact pixels, message boxes that return at once), the screen's own window,
// snapshots into a scratch folder on a clock the test moves, pushed events and a
// virtual gamepad.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>

#include "installer/screen.h"
#include "tests/support/snapshot_probe.h"
#include "tests/support/test_support.h"

namespace screenrig {

inline uint64_t g_now_ms = 0;
inline uint64_t fake_clock() { return g_now_ms; }

using testsupport::Shot;
inline bool same(installer::Rgb a, installer::Rgb b) { return Shot::same(a, b); }
inline std::string describe(installer::Rgb c) { return Shot::describe(c); }

class ScreenRig : public testing::Test {
protected:
    void SetUp() override {
        testsupport::set_env("SDL_VIDEO_DRIVER", "dummy");
        shots_ = testsupport::make_temp_dir("installer-shots");
        testsupport::set_env("SKARVEL_SNAPSHOT_DIR", shots_.c_str());
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMEPAD)) << SDL_GetError();
        screen_ = installer::open_screen("SKARVEL - FIRST START");
        screen_.clock_ms = fake_clock;
        g_now_ms = 0;
    }
    void TearDown() override {
        screen_.close();
        SDL_Quit();
        testsupport::remove_tree(shots_);
    }

    // The path of snapshot n.
    std::string shot_path(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "/installer_%03d.bmp", n);
        return shots_ + name;
    }
    // The next frame's snapshot is due: the clock moves on by 3 s.
    void next_shot() { g_now_ms += 3000; }

    // A poll that acted leaves SDL's end-of-pump marker queued, ahead of what is pushed
    // next; a real frame merely sees such input one pass later.
    static void drop_marker() { SDL_FlushEvent(SDL_EVENT_POLL_SENTINEL); }

    // Pushes a key press (the event a real key gives) into the queue.
    void push_key(SDL_Keycode key) {
        drop_marker();
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.windowID = SDL_GetWindowID(screen_.window);
        e.key.key = key;
        e.key.down = true;
        SDL_PushEvent(&e);
    }
    // Mouse events in window pixels, which poll turns into canvas coordinates.
    void push_mouse(Uint32 type, float x, float y, Uint8 button = SDL_BUTTON_LEFT) {
        drop_marker();
        SDL_Event e{};
        e.type = type;
        if (type == SDL_EVENT_MOUSE_MOTION) {
            e.motion.windowID = SDL_GetWindowID(screen_.window);
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.windowID = SDL_GetWindowID(screen_.window);
            e.button.button = button;
            e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
            e.button.x = x;
            e.button.y = y;
        }
        SDL_PushEvent(&e);
    }
    float window_scale() const {
        int w = 0, h = 0;
        SDL_GetWindowSize(screen_.window, &w, &h);
        return static_cast<float>(w) / installer::kCanvasWidth;
    }

    std::string shots_;
    installer::Screen screen_;
};

}  // namespace screenrig
