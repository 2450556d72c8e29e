// Input against what it is built from: a host key-down through w32::host_event_hook into
// its queued WM_KEYDOWN against a bare w32::post_message, and joyGetPosEx on the virtual
// test pad, the list refresh included, against the SDL reads it makes, made directly.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_guest.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "win32/host_window.h"
#include "win32/user32.h"
#include "win32/winmm_joy.h"

namespace {

constexpr uint32_t kMainWindow = 0x10010;

void guest() {
    static const bool ready = [] {
        bench::guest_machine();
        if (!SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMEPAD)) std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        w32::main_window = kMainWindow;  // messages are posted to it, never looked up
        return true;
    }();
    (void)ready;
}

void BM_HostKeyDownToQueuedMessage(benchmark::State& state) {
    guest();
    w32::queue.clear();
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = SDL_SCANCODE_A;
    e.key.down = true;
    for (auto _ : state) {
        w32::host_event_hook(e);
        w32::queue.pop_front();
    }
}
BENCHMARK(BM_HostKeyDownToQueuedMessage);

void BM_BarePostMessage(benchmark::State& state) {
    guest();
    w32::queue.clear();
    uint32_t vk = 0x41;
    benchmark::DoNotOptimize(vk);
    for (auto _ : state) {
        w32::post_message(kMainWindow, w32::kWmKeyDown, vk, 0x401E0001);
        w32::queue.pop_front();
    }
}
BENCHMARK(BM_BarePostMessage);

// The virtual test pad, the one device in the list, its stick a little off centre.
SDL_Gamepad* pad() {
    static SDL_Gamepad* const gamepad = [] {
        guest();
        setenv("SKARVEL_VIRTUAL_PAD", "1", 1);  // benchmarks run on the Linux build only
        w32::gamepads_refresh();
        int count = 0;
        SDL_JoystickID* ids = SDL_GetGamepads(&count);
        SDL_Gamepad* g = count == 1 ? SDL_GetGamepadFromID(ids[0]) : nullptr;
        SDL_free(ids);
        if (g) SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(g), SDL_GAMEPAD_AXIS_LEFTX, 12000);
        return g;
    }();
    return gamepad;
}

void BM_JoyGetPosEx(benchmark::State& state) {
    if (!pad()) return state.SkipWithError("no virtual pad");
    const uint32_t info = rt::heap_alloc(52, true);
    void (*volatile fn)() = rt::import_shim("imp_WINMM_joyGetPosEx");
    const uint32_t args[2] = {0, info};
    for (auto _ : state) {
        R.esp -= 12;
        std::memcpy(M + R.esp + 4, args, sizeof args);
        fn();
    }
    uint32_t x;
    std::memcpy(&x, M + info + 8, 4);
    if (x != 0x7FFF + 12000) state.SkipWithError("wrong X");
}
BENCHMARK(BM_JoyGetPosEx);

// The same reads of the same pad: the update, the stick and triggers, the twelve buttons.
void BM_DirectSdlPadReads(benchmark::State& state) {
    SDL_Gamepad* g = pad();
    if (!g) return state.SkipWithError("no virtual pad");
    static constexpr SDL_GamepadButton kButtons[] = {
        SDL_GAMEPAD_BUTTON_SOUTH,         SDL_GAMEPAD_BUTTON_EAST,           SDL_GAMEPAD_BUTTON_WEST,
        SDL_GAMEPAD_BUTTON_NORTH,         SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
        SDL_GAMEPAD_BUTTON_BACK,          SDL_GAMEPAD_BUTTON_START,         SDL_GAMEPAD_BUTTON_DPAD_UP,
        SDL_GAMEPAD_BUTTON_DPAD_RIGHT,    SDL_GAMEPAD_BUTTON_DPAD_DOWN,     SDL_GAMEPAD_BUTTON_DPAD_LEFT,
    };
    static constexpr SDL_GamepadAxis kAxes[] = {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY,
                                                SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER};
    for (auto _ : state) {
        SDL_UpdateJoysticks();
        int sum = 0;
        for (SDL_GamepadAxis a : kAxes) sum += SDL_GetGamepadAxis(g, a);
        for (SDL_GamepadButton b : kButtons) sum += SDL_GetGamepadButton(g, b);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DirectSdlPadReads);

}  // namespace
