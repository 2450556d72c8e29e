// The game's message loop: retrieval from the queue (then the pending quit, then due
// timers), key translation, dispatch, sending and posting, and the host event pump that
// every retrieval runs first.
#include <SDL3/SDL.h>

#include <cstring>

#include "dx/ddraw.h"
#include "host/gpu.h"
#include "runtime/dispatch.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"
#include "win32/host_window.h"
#include "win32/user32.h"
#include "win32/winmm_cd.h"

namespace w32 {

// The message most recently handed out by GetMessageA or PeekMessageA, including one only peeked
// at; GetMessageTime and GetMessagePos answer from it, and it is all zeros before the first.
Msg last_msg{};
// Held left and right buttons as kMk bits, kept up to date by mouse_event and sent in the wparam
// of each mouse message.
uint32_t mouse_buttons = 0;

namespace {

constexpr uint8_t kWaitRegion = 4;
constexpr uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkCapital = 0x14;
constexpr uint32_t kMkLButton = 1, kMkRButton = 2, kMkShift = 4, kMkControl = 8;
constexpr uint32_t kPmRemove = 1;

// Bit 15 is the held-down state; bit 0, the toggle state, is read separately for Caps Lock in
// TranslateMessage.
bool key_down(uint32_t vk) { return (key_state(vk) & 0x8000) != 0; }

// A min and max of 0 mean no filter; otherwise both ends are inclusive.
bool in_range(uint32_t message, uint32_t min, uint32_t max) {
    return (min == 0 && max == 0) || (min <= message && message <= max);
}

// Posts at most one message per SDL event. The cursor position and button bits are updated before
// the target is chosen, so they stay current even when no window receives the message.
void mouse_event(const SDL_Event& e) {
    const bool motion = e.type == SDL_EVENT_MOUSE_MOTION;
    int gx = 0, gy = 0;
    if (!host::window_to_game(motion ? e.motion.x : e.button.x, motion ? e.motion.y : e.button.y, &gx, &gy)) return;
    cursor_x = gx;
    cursor_y = gy;
    const bool down = e.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    uint32_t message = kWmMouseMove;
    if (!motion) {
        const uint32_t bit = e.button.button == SDL_BUTTON_LEFT ? kMkLButton
                             : e.button.button == SDL_BUTTON_RIGHT ? kMkRButton
                                                                   : 0;
        // Updated before wparam is built, so a press carries its own bit and a release no longer
        // does. For other buttons bit is 0 and nothing changes.
        mouse_buttons = down ? mouse_buttons | bit : mouse_buttons & ~bit;
        if (bit == kMkLButton) message = down ? kWmLButtonDown : kWmLButtonUp;
        else if (bit == kMkRButton) message = down ? kWmRButtonDown : kWmRButtonUp;
        else message = 0;
    }
    const uint32_t target = capture_hwnd ? capture_hwnd : main_window;
    if (target == 0) return;
    int32_t cx = gx, cy = gy;
    // Turns screen coordinates into client coordinates of the target; a handle without a record
    // keeps screen coordinates.
    if (const Window* w = window(target)) {
        int32_t ox = 0, oy = 0;
        client_offset(*w, &ox, &oy);
        cx -= ox;
        cy -= oy;
    }
    if (message == 0) return;  // other buttons only move the cursor
    const uint32_t wparam =
        mouse_buttons | (key_down(kVkShift) ? kMkShift : 0) | (key_down(kVkControl) ? kMkControl : 0);
    // The mask keeps a negative x from overwriting y: cx = -5 and cy = 10 give 0x000AFFFB.
    post_message(target, message, wparam, static_cast<uint32_t>(cy) << 16 | (static_cast<uint32_t>(cx) & 0xFFFF));
}

// The character a US keyboard gives for a virtual key, 0 for none.
uint32_t key_char(uint32_t vk, bool shift, bool caps) {
    static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
    struct Punctuation {
        uint32_t vk;
        char plain, shifted;
    };
    static constexpr Punctuation kPunctuation[] = {
        {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},  {0xBE, '.', '>'}, {0xBF, '/', '?'},
        {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
    };
    if (vk == 0x08 || vk == 0x09 || vk == 0x0D || vk == 0x1B || vk == 0x20) return vk;
    // The digit indexes the shifted row, which starts at the 0 key: 0x32 with shift picks entry 2,
    // '@'.
    if (vk >= 0x30 && vk <= 0x39) return shift ? static_cast<uint8_t>(kShiftedDigits[vk - 0x30]) : vk;
    // Shift and Caps Lock cancel each other out: 0x41 gives 'a' (0x61) with neither or both, and
    // 'A' with just one.
    if (vk >= 0x41 && vk <= 0x5A) return shift != caps ? vk : vk + 0x20;
    if (vk >= 0x60 && vk <= 0x69) return vk - 0x30;
    // Numeric pad operators lie 0x40 above their ASCII codes, so 0x6A gives 0x2A, '*'. 0x6C is
    // left out and ends as 0.
    if (vk == 0x6A || vk == 0x6B || vk == 0x6D || vk == 0x6E || vk == 0x6F) return vk - 0x40;
    for (const Punctuation& p : kPunctuation)
        if (p.vk == vk) return static_cast<uint8_t>(shift ? p.shifted : p.plain);
    return 0;
}

// Writes the message to the guest MSG (unless lpMsg is null) and keeps it as the last one.
void hand_out(const Msg& msg, uint32_t lpmsg) {
    if (!is_null(lpmsg)) std::memcpy(guest_span(lpmsg, sizeof msg), &msg, sizeof msg);
    last_msg = msg;
}

// A MSG in the null area reads as nothing: the callers answer 0 first.
Msg read_msg(uint32_t lpmsg) {
    Msg msg;
    std::memcpy(&msg, guest_span(lpmsg, sizeof msg), sizeof msg);
    return msg;
}

}  // namespace

// Finds the next message in a fixed order: queued messages, then the pending quit, then due
// timers. With remove false nothing is consumed, so the next call can find the same message again.
// A false result leaves *msg untouched.
bool next_message(Msg* msg, uint32_t hwnd, uint32_t min, uint32_t max, bool remove) {
    const bool ranged = min != 0 || max != 0;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if ((hwnd == 0 || it->hwnd == hwnd) && (!ranged || (min <= it->message && it->message <= max))) {
            *msg = *it;
            if (remove) queue.erase(it);
            return true;
        }
    }
    // The quit request waits until no queued message matches, and a message range holds it back,
    // while a window filter does not.
    if (!ranged && quit_posted) {
        *msg = {0, kWmQuit, static_cast<uint32_t>(quit_code), 0, message_time(), 0, 0};
        if (remove) quit_posted = false;
        return true;
    }
    if (timers.empty() || !in_range(kWmTimer, min, max)) return false;
    const uint32_t now = message_time();
    // The first due timer in list order wins, not the one overdue longest.
    for (Timer& t : timers) {
        if (t.due <= now && (hwnd == 0 || t.hwnd == hwnd)) {
            *msg = {t.hwnd, kWmTimer, t.id, t.proc, now, 0, 0};
            // Counted from now, not from the old due time: interval 100, due at 1000 and retrieved
            // at 1350, is next due at 1450.
            if (remove) t.due = uint64_t{now} + t.interval;  // missed periods are not caught up
            return true;
        }
    }
    return false;
}

void pump_host_events() {
    dx::ddraw_tick();
    cd_audio_tick();
    controller_tick();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_EVENT_QUIT:
            // Closing the host window only posts WM_CLOSE, leaving the reaction to the guest's
            // window procedure.
            if (main_window != 0) post_message(main_window, kWmClose, 0, 0);
            break;
        case SDL_EVENT_MOUSE_MOTION:
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
            mouse_event(e);
            break;
        default:
            host_event_hook(e);
            break;
        }
    }
}

}  // namespace w32

using namespace w32;

SKARVEL_SHIM_RUNS_GUEST(USER32, SendMessageA, 4) { return send_message(f.arg(0), f.arg(1), f.arg(2), f.arg(3)); }

SKARVEL_SHIM_RUNS_GUEST(USER32, SendDlgItemMessageA, 5) {
    const uint32_t item = find_child(f.arg(0), f.arg(1), false);
    return item ? send_message(item, f.arg(2), f.arg(3), f.arg(4)) : 0;
}

SKARVEL_SHIM(USER32, PostMessageA, 4) {
    const uint32_t hwnd = f.arg(0);
    // Handle 0 is accepted and queued without a window; any other handle needs a record.
    if (hwnd != 0 && !window(hwnd)) return f.ret(0);
    post_message(hwnd, f.arg(1), f.arg(2), f.arg(3));
    f.ret(1);
}

SKARVEL_SHIM_RUNS_GUEST(USER32, DefWindowProcA, 4) { return def_window_proc(f.arg(0), f.arg(1), f.arg(2), f.arg(3)); }

SKARVEL_SHIM_RUNS_GUEST(USER32, CallWindowProcA, 5) {
    return rt::guest_call_stdcall(f.arg(0), {f.arg(1), f.arg(2), f.arg(3), f.arg(4)});
}

// Waits in 1 ms steps, pumping host events each time, until there is something to hand
// out; the waiting counts as the profiler's wait region, not as shim time.
SKARVEL_SHIM(USER32, GetMessageA, 4) {
    const uint32_t lpmsg = f.arg(0), hwnd = f.arg(1), min = f.arg(2), max = f.arg(3);
    pump_host_events();
    Msg msg;
    while (!next_message(&msg, hwnd, min, max, true)) {
        // The previous region is put back before pumping, so only the delay counts as waiting.
        const uint8_t region = prof_region;
        prof_region = kWaitRegion;
        SDL_Delay(1);
        prof_region = region;
        pump_host_events();
    }
    hand_out(msg, lpmsg);
    f.ret(msg.message == kWmQuit ? 0 : 1);
}

SKARVEL_SHIM(USER32, PeekMessageA, 5) {
    pump_host_events();
    Msg msg;
    // When nothing matches, the guest's MSG and last_msg keep their contents.
    if (!next_message(&msg, f.arg(1), f.arg(2), f.arg(3), (f.arg(4) & kPmRemove) != 0)) return f.ret(0);
    hand_out(msg, f.arg(0));
    f.ret(1);
}

SKARVEL_SHIM(USER32, TranslateMessage, 1) {
    if (is_null(f.arg(0))) return f.ret(0);
    const Msg msg = read_msg(f.arg(0));
    if (msg.message != kWmKeyDown && msg.message != kWmSysKeyDown) return f.ret(0);
    const uint32_t ch = key_char(msg.wparam, key_down(kVkShift), (key_state(kVkCapital) & 1) != 0);
    if (ch == 0 || key_down(kVkControl)) return f.ret(0);
    // The character goes to the end of the queue, behind messages already waiting, and keeps the
    // key's lparam.
    post_message(msg.hwnd, msg.message == kWmKeyDown ? kWmChar : kWmSysChar, ch, msg.lparam);
    f.ret(1);
}

SKARVEL_SHIM_RUNS_GUEST(USER32, DispatchMessageA, 1) {
    if (is_null(f.arg(0))) return 0;
    const Msg msg = read_msg(f.arg(0));
    // For timers next_message puts the timer's procedure in lparam. A non-zero one is called
    // directly, bypassing the window procedure, with the timer id and the current time.
    if (msg.message == kWmTimer && msg.lparam != 0)
        return rt::guest_call_stdcall(msg.lparam, {msg.hwnd, kWmTimer, msg.wparam, message_time()});
    return send_message(msg.hwnd, msg.message, msg.wparam, msg.lparam);
}

// There is no dialog keyboard handling.
SKARVEL_SHIM(USER32, IsDialogMessageA, 2) { f.ret(0); }

SKARVEL_SHIM(USER32, GetMessageTime, 0) { f.ret(last_msg.time); }

SKARVEL_SHIM(USER32, GetMessagePos, 0) {
    f.ret((static_cast<uint32_t>(last_msg.pt_x) & 0xFFFF) | static_cast<uint32_t>(last_msg.pt_y) << 16);
}
