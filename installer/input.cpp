// Event to action, for every screen.
#include "installer/input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "installer/run_tool.h"
#include "runtime/log.h"

namespace installer {

namespace {

// All four edges count as inside; the gap that row() leaves keeps neighbouring buttons from
// sharing a point.
bool holds(const Button& b, float x, float y) { return x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h; }

int key_action(SDL_Keycode key) {
    switch (key) {
        case SDLK_TAB:
        case SDLK_RIGHT: return kNext;
        case SDLK_LEFT: return kPrevious;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: return kActivate;
        case SDLK_ESCAPE:
            // The cause is logged here because quit() writes the same line for every way out.
            rt::log("installer: Esc\n");
            return kQuit;
        case SDLK_O: return kChoose;
        default: return kNothing;
    }
}

int pad_action(Uint8 button) {
    switch (button) {
        case SDL_GAMEPAD_BUTTON_SOUTH:
        case SDL_GAMEPAD_BUTTON_START: return kActivate;
        case SDL_GAMEPAD_BUTTON_EAST:
            rt::log("installer: gamepad B\n");
            return kQuit;
        case SDL_GAMEPAD_BUTTON_WEST: return kChoose;
        case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return kPrevious;
        case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return kNext;
        default: return kNothing;
    }
}

}  // namespace

int poll(Screen& screen, const std::vector<Button>& buttons, int* selected) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Mouse positions arrive in window coordinates while the buttons are laid out on the
        // canvas, so this must come before holds() is asked.
        SDL_ConvertEventToRenderCoordinates(screen.renderer, &e);
        int action = kNothing;
        switch (e.type) {
            case SDL_EVENT_QUIT:
                rt::log("installer: %s\n", "quit event");
                return kQuit;
            case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
                rt::log("installer: %s\n", "window closed");
                return kQuit;
            case SDL_EVENT_KEY_DOWN: action = key_action(e.key.key); break;
            case SDL_EVENT_MOUSE_MOTION:
                // Hovering moves the selection without an action; off the buttons the last
                // selection stays.
                for (size_t i = 0; i < buttons.size(); ++i)
                    if (holds(buttons[i], e.motion.x, e.motion.y)) *selected = static_cast<int>(i);
                break;
            case SDL_EVENT_MOUSE_BUTTON_DOWN:
                // Any mouse button counts. A press outside the buttons gives no action and the
                // loop goes on to the next event.
                for (size_t i = 0; i < buttons.size(); ++i) {
                    if (holds(buttons[i], e.button.x, e.button.y)) {
                        *selected = static_cast<int>(i);
                        return kClicked;
                    }
                }
                break;
            case SDL_EVENT_GAMEPAD_BUTTON_DOWN: action = pad_action(e.gbutton.button); break;
            case SDL_EVENT_GAMEPAD_ADDED:
                // SDL sends button events only for a gamepad that has been opened; a failure is
                // logged and the other inputs go on working.
                if (!SDL_OpenGamepad(e.gdevice.which)) rt::log("installer: cannot open a gamepad: %s\n", SDL_GetError());
                break;
            default: break;
        }
        if (action != kNothing) return action;
    }
    return kNothing;
}

void quit(int exit_code) {
    rt::log("installer: quit by the player\n");
    kill_running();
    // _Exit() need not flush stdio buffers, so buffered output could be lost without this.
    std::fflush(nullptr);
    // Skips atexit handlers and static destructors, which could otherwise run while the worker
    // thread still uses those objects.
    std::_Exit(exit_code);
}

}  // namespace installer
