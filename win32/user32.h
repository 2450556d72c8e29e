// The guest's windows and their one message queue: window records and classes, the
// window-manager state (focus, activation, capture), the queue with its timers, hooks
// and pending quit, retrieval, and the host event pump that feeds the queue.
//
// Guest code runs nested in many of these operations (every send, creation,
// destruction, showing). A window procedure may create, change or destroy any window,
// this one included, so no host code keeps a Window* across a send: every step after a
// send looks the record up again and skips what concerns a window that has gone. A guest
// exception handler may long-jump through such a call, so the host frames around it hold
// only trivially destructible objects (see win32/guest_call_frame.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"

namespace w32 {

// ---- the messages and styles the emulation reads or sends ----

constexpr uint32_t kWmCreate = 0x0001, kWmDestroy = 0x0002, kWmMove = 0x0003, kWmSize = 0x0005;
constexpr uint32_t kWmActivate = 0x0006, kWmSetFocus = 0x0007, kWmKillFocus = 0x0008, kWmEnable = 0x000A;
constexpr uint32_t kWmSetText = 0x000C, kWmGetText = 0x000D, kWmGetTextLength = 0x000E;
constexpr uint32_t kWmClose = 0x0010, kWmQueryEndSession = 0x0011, kWmQuit = 0x0012, kWmEraseBkgnd = 0x0014;
constexpr uint32_t kWmShowWindow = 0x0018, kWmActivateApp = 0x001C, kWmMouseActivate = 0x0021;
constexpr uint32_t kWmGetMinMaxInfo = 0x0024, kWmWindowPosChanging = 0x0046, kWmWindowPosChanged = 0x0047;
constexpr uint32_t kWmNcCreate = 0x0081, kWmNcDestroy = 0x0082, kWmNcHitTest = 0x0084, kWmNcActivate = 0x0086;
constexpr uint32_t kWmKeyDown = 0x0100, kWmChar = 0x0102, kWmSysKeyDown = 0x0104, kWmSysChar = 0x0106;
constexpr uint32_t kWmInitDialog = 0x0110, kWmSysCommand = 0x0112, kWmTimer = 0x0113;
constexpr uint32_t kWmMouseMove = 0x0200, kWmLButtonDown = 0x0201, kWmLButtonUp = 0x0202;
constexpr uint32_t kWmRButtonDown = 0x0204, kWmRButtonUp = 0x0205;

constexpr uint32_t kWsPopup = 0x80000000, kWsChild = 0x40000000, kWsVisible = 0x10000000;
constexpr uint32_t kWsDisabled = 0x08000000, kWsBorder = 0x00800000, kWsDlgFrame = 0x00400000;
constexpr uint32_t kWsCaption = kWsBorder | kWsDlgFrame, kWsThickFrame = 0x00040000;
constexpr uint32_t kWsExDlgModalFrame = 0x00000001;

constexpr int32_t kWhCbt = 5;
constexpr uint32_t kHcbtCreateWnd = 3;

// ---- window records and classes ----

struct Rect {
    int32_t left, top, right, bottom;
};

// One guest window. `rect` is relative to the parent's client area for a WS_CHILD
// window, in the guest's screen coordinates otherwise; `insets` is the non-client frame.
struct Window {
    uint32_t hwnd = 0;
    uint32_t wndproc = 0;
    uint32_t style = 0;
    uint32_t ex_style = 0;
    uint32_t parent = 0;  // the parent of a WS_CHILD window, the owner of any other
    uint32_t id = 0;      // a child's control id
    uint32_t menu = 0;    // a top-level window's menu handle
    uint32_t instance = 0;
    uint32_t user_data = 0;
    std::string class_name;
    std::string text;
    std::vector<uint8_t> extra;
    std::map<std::string, uint32_t> props;
    Rect rect{};
    Rect insets{};
    bool destroying = false;
    int32_t dialog_result = 0;

    int32_t client_width() const { return rect.right - rect.left - insets.left - insets.right; }
    int32_t client_height() const { return rect.bottom - rect.top - insets.top - insets.bottom; }
};

struct WndClass {
    uint32_t style = 0, wndproc = 0, cls_extra = 0, wnd_extra = 0;
    uint32_t instance = 0, icon = 0, cursor = 0, background = 0;
    std::string menu_name;
    std::string name;  // as registered; looked up without regard to case
    uint16_t atom = 0;
};

// Every window by handle; handle order is creation order.
extern SKARVEL_API std::map<uint32_t, std::unique_ptr<Window>> windows;
// The first top-level window while it lives (0 for none): it owns the host window.
extern SKARVEL_API uint32_t main_window;
// The window-manager state; 0 for none.
extern SKARVEL_API uint32_t focus_hwnd;
extern SKARVEL_API uint32_t active_hwnd;
extern SKARVEL_API uint32_t capture_hwnd;  // takes every mouse message while set

// The record, or null.
SKARVEL_API Window* window(uint32_t hwnd);
// Calls the window's current procedure (nested guest code) and answers its eax; 0 and
// nothing called when the window has no record.
SKARVEL_API uint32_t send_message(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam);
// class_arg: the guest address of a class name, or an atom below 0x10000. Answers the
// new handle, or 0 (unknown class, creation refused by the window procedure).
SKARVEL_API uint32_t create_window(uint32_t ex_style, uint32_t class_arg, uint32_t name_va, uint32_t style,
                                   int32_t x, int32_t y, int32_t width, int32_t height, uint32_t parent,
                                   uint32_t menu, uint32_t instance, uint32_t param);
SKARVEL_API void destroy_window(uint32_t hwnd);
// command 0 hides, anything else shows; answers the visibility before the call.
SKARVEL_API uint32_t show_window(uint32_t hwnd, uint32_t command);
// Makes hwnd the active and focused window, with the activation messages.
SKARVEL_API void activate(uint32_t hwnd);
// The class of that name (any case) or atom; registers the built-in classes first.
SKARVEL_API const WndClass* find_class(uint32_t class_arg);
// The guest address of the built-in default window procedure.
SKARVEL_API uint32_t default_window_proc_va();
SKARVEL_API uint32_t def_window_proc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam);

// The non-client frame a style gives: the side border, and the caption's 19 rows more
// at the top when both caption bits are set.
SKARVEL_API int32_t frame_border(uint32_t style, uint32_t ex_style);
SKARVEL_API Rect frame_insets(uint32_t style, uint32_t ex_style);
// The screen position of the window's client area.
SKARVEL_API void client_offset(const Window& w, int32_t* x, int32_t* y);
// The first window in handle order whose parent is `parent` and whose control id is
// `id` (and which is a child, when `child_only`); 0 for none.
SKARVEL_API uint32_t find_child(uint32_t parent, uint32_t id, bool child_only);

// ---- the message queue, timers and hooks ----

// A queued message, laid out as the guest's MSG.
struct Msg {
    uint32_t hwnd, message, wparam, lparam, time;
    int32_t pt_x, pt_y;
};
static_assert(sizeof(Msg) == 28, "the guest MSG is seven dwords");

struct Timer {
    uint32_t hwnd, id;
    uint32_t interval;  // milliseconds, at least 1
    uint32_t proc;      // guest timer procedure, 0 for none
    uint64_t due;
};

struct Hook {
    int32_t type;
    uint32_t proc, handle;
};

extern SKARVEL_API std::deque<Msg> queue;
extern SKARVEL_API std::vector<Timer> timers;  // creation order
extern SKARVEL_API std::vector<Hook> hooks;    // installation order
extern SKARVEL_API bool quit_posted;
extern SKARVEL_API int32_t quit_code;
// The last host mouse position inside the game picture, in game pixels.
extern SKARVEL_API int32_t cursor_x, cursor_y;
// The last message handed out by GetMessageA or PeekMessageA.
extern SKARVEL_API Msg last_msg;
// MK_LBUTTON (1) and MK_RBUTTON (2) while those buttons are down.
extern SKARVEL_API uint32_t mouse_buttons;

// Milliseconds of the host clock (SDL_GetTicks); tests put a clock of their own here.
extern SKARVEL_API uint64_t (*tick_source)();
inline uint32_t message_time() { return static_cast<uint32_t>(tick_source()); }

// Appends a message (any hwnd, looked up nowhere) with the time and the mouse position.
SKARVEL_API void post_message(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam);
// The procedure of the most recently installed WH_CBT hook, 0 for none.
SKARVEL_API uint32_t newest_cbt_hook();
// Removes every timer of the window.
SKARVEL_API void kill_window_timers(uint32_t hwnd);

// The first queued message for hwnd (0: any) within [min, max] (both 0: any), else the
// pending WM_QUIT, else the first due timer; false when there is none.
SKARVEL_API bool next_message(Msg* msg, uint32_t hwnd, uint32_t min, uint32_t max, bool remove);
// Turns what happened on the host into queued messages; never runs guest code.
SKARVEL_API void pump_host_events();

}  // namespace w32
