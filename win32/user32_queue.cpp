// The one guest message queue with its timers, hooks, registered message names and
// pending quit request, and the USER32 calls that only change these lists.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <map>
#include <string>

#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"
#include "win32/user32.h"

namespace w32 {

std::deque<Msg> queue;
std::vector<Timer> timers;
std::vector<Hook> hooks;
bool quit_posted = false;
int32_t quit_code = 0;
int32_t cursor_x = 0, cursor_y = 0;

namespace {

uint64_t sdl_ticks() { return SDL_GetTicks(); }

uint32_t next_hook = 0x7700;
std::map<std::string, uint32_t> registered_messages;

constexpr uint32_t kFirstRegisteredMessage = 0xC100;
constexpr uint32_t kFirstWindowlessTimer = 0x7F00;

bool timer_exists(uint32_t hwnd, uint32_t id) {
    return std::any_of(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
}

// Removes every timer with that window and id; true when there was one.
bool kill_timer(uint32_t hwnd, uint32_t id) {
    return std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) != 0;
}

}  // namespace

uint64_t (*tick_source)() = &sdl_ticks;

void post_message(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
    queue.push_back({hwnd, msg, wparam, lparam, message_time(), cursor_x, cursor_y});
}

uint32_t newest_cbt_hook() {
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (it->type == kWhCbt) return it->proc;
    return 0;
}

void kill_window_timers(uint32_t hwnd) {
    std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace w32

using namespace w32;

SKARVEL_SHIM(USER32, PostQuitMessage, 1) {
    quit_posted = true;
    quit_code = static_cast<int32_t>(f.arg(0));
    f.ret(0);
}

SKARVEL_SHIM(USER32, RegisterWindowMessageA, 1) {
    const std::string name = read_string(f.arg(0));
    const auto [it, added] = registered_messages.try_emplace(
        name, kFirstRegisteredMessage + static_cast<uint32_t>(registered_messages.size()));
    f.ret(it->second);
}

SKARVEL_SHIM(USER32, SetTimer, 4) {
    const uint32_t hwnd = f.arg(0), elapse = f.arg(2), proc = f.arg(3);
    uint32_t id = f.arg(1);
    if (hwnd == 0) {
        // Counted from the number of timers, but never the id of a live window-less
        // timer: after a KillTimer the count can name one, which would be replaced.
        id = kFirstWindowlessTimer + static_cast<uint32_t>(timers.size());
        while (timer_exists(0, id)) ++id;
    }
    kill_timer(hwnd, id);
    const uint32_t due = static_cast<uint32_t>(tick_source() + elapse);
    timers.push_back({hwnd, id, elapse == 0 ? 1u : elapse, proc, due});
    f.ret(id);
}

SKARVEL_SHIM(USER32, KillTimer, 2) { f.ret(kill_timer(f.arg(0), f.arg(1)) ? 1 : 0); }

SKARVEL_SHIM(USER32, SetWindowsHookExA, 4) {
    hooks.push_back({static_cast<int32_t>(f.arg(0)), f.arg(1), next_hook});
    f.ret(next_hook++);
}

SKARVEL_SHIM(USER32, UnhookWindowsHookEx, 1) {
    const uint32_t handle = f.arg(0);
    std::erase_if(hooks, [&](const Hook& h) { return h.handle == handle; });
    f.ret(1);
}

// No further hook is ever called.
SKARVEL_SHIM(USER32, CallNextHookEx, 4) { f.ret(0); }
