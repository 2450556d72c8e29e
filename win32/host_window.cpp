// Between the guest's windows and the host. The host window follows the game's main
// window: made when it is first shown, destroyed with it. Host keys become the key
// messages of a US keyboard, the pad drives the menus and the name entry, and
// SKARVEL_AUTOKEYS plays scripted input; every message goes to the main window.
#include "win32/host_window.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "game/game_queries.h"
#include "host/gpu.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "win32/user32.h"
#include "win32/winmm_joy.h"

namespace w32 {

void host_window_shown(Window* main) {
    if (host::sdl_window) return;
    host::ensure_window();
    rt::log("host window created for hwnd %08x\n", main->hwnd);
}

void host_window_resized(Window*) {}

// host::destroy_window lets the GPU device give the window up first, so the next
// presentation claims the next main window's host window instead of a freed one.
void host_window_destroyed() { host::destroy_window(); }

namespace {

constexpr uint32_t kVkBack = 0x08, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;
constexpr uint32_t kVkEscape = 0x1B, kVkSpace = 0x20;
constexpr uint32_t kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;
constexpr uint32_t kVkF1 = 0x70, kVkF7 = 0x76;
constexpr uint32_t kWmKeyUp = 0x0101, kWmSysKeyUp = 0x0105;

// ---- the key state ----

uint8_t vk_down[256];
uint8_t vk_toggle[256];  // bit 0 flips at every press

// The message of a key going down or up: the system variants while Alt is down.
void post_key(uint32_t vk, uint32_t scan, bool down, bool was_down) {
    if (main_window == 0) return;
    const bool alt = vk_down[kVkMenu] != 0;
    const uint32_t message = down ? (alt ? kWmSysKeyDown : kWmKeyDown) : (alt ? kWmSysKeyUp : kWmKeyUp);
    // Repeat count 1, the scan code, the previous state (always set for a release) and
    // the release bit.
    const uint32_t lparam = 1 | (scan & 0xFF) << 16 | (was_down || !down ? 1u << 30 : 0) | (down ? 0 : 1u << 31);
    post_message(main_window, message, vk, lparam);
}

// ---- the host keyboard: SDL scancode -> virtual key and set-1 scan code ----

struct KeyEntry {
    uint8_t vk, scan;
};

constexpr std::array<KeyEntry, SDL_SCANCODE_COUNT> make_key_table() {
    std::array<KeyEntry, SDL_SCANCODE_COUNT> t{};
    constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                          0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = {static_cast<uint8_t>(0x41 + i), kLetterScans[i]};
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = {static_cast<uint8_t>(0x31 + i), static_cast<uint8_t>(0x02 + i)};
    t[SDL_SCANCODE_0] = {0x30, 0x0B};
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = {static_cast<uint8_t>(0x70 + i), static_cast<uint8_t>(0x3B + i)};
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = {static_cast<uint8_t>(0x61 + i), 0};
    t[SDL_SCANCODE_KP_0] = {0x60, 0};
    struct Single {
        SDL_Scancode sc;
        KeyEntry key;
    };
    constexpr Single kOthers[] = {
        {SDL_SCANCODE_RETURN, {0x0D, 0x1C}},      {SDL_SCANCODE_KP_ENTER, {0x0D, 0x1C}},
        {SDL_SCANCODE_ESCAPE, {0x1B, 0x01}},      {SDL_SCANCODE_BACKSPACE, {0x08, 0x0E}},
        {SDL_SCANCODE_TAB, {0x09, 0x0F}},         {SDL_SCANCODE_SPACE, {0x20, 0x39}},
        {SDL_SCANCODE_MINUS, {0xBD, 0x0C}},       {SDL_SCANCODE_EQUALS, {0xBB, 0x0D}},
        {SDL_SCANCODE_LEFTBRACKET, {0xDB, 0x1A}}, {SDL_SCANCODE_RIGHTBRACKET, {0xDD, 0x1B}},
        {SDL_SCANCODE_BACKSLASH, {0xDC, 0x2B}},   {SDL_SCANCODE_SEMICOLON, {0xBA, 0x27}},
        {SDL_SCANCODE_APOSTROPHE, {0xDE, 0x28}},  {SDL_SCANCODE_GRAVE, {0xC0, 0x29}},
        {SDL_SCANCODE_COMMA, {0xBC, 0x33}},       {SDL_SCANCODE_PERIOD, {0xBE, 0x34}},
        {SDL_SCANCODE_SLASH, {0xBF, 0x35}},       {SDL_SCANCODE_CAPSLOCK, {0x14, 0x3A}},
        {SDL_SCANCODE_F11, {0x7A, 0x57}},         {SDL_SCANCODE_F12, {0x7B, 0x58}},
        {SDL_SCANCODE_PAUSE, {0x13, 0}},          {SDL_SCANCODE_INSERT, {0x2D, 0x52}},
        {SDL_SCANCODE_HOME, {0x24, 0x47}},        {SDL_SCANCODE_PAGEUP, {0x21, 0x49}},
        {SDL_SCANCODE_DELETE, {0x2E, 0x53}},      {SDL_SCANCODE_END, {0x23, 0x4F}},
        {SDL_SCANCODE_PAGEDOWN, {0x22, 0x51}},    {SDL_SCANCODE_RIGHT, {0x27, 0x4D}},
        {SDL_SCANCODE_LEFT, {0x25, 0x4B}},        {SDL_SCANCODE_DOWN, {0x28, 0x50}},
        {SDL_SCANCODE_UP, {0x26, 0x48}},          {SDL_SCANCODE_KP_DIVIDE, {0x6F, 0}},
        {SDL_SCANCODE_KP_MULTIPLY, {0x6A, 0}},    {SDL_SCANCODE_KP_MINUS, {0x6D, 0}},
        {SDL_SCANCODE_KP_PLUS, {0x6B, 0}},        {SDL_SCANCODE_LCTRL, {0x11, 0x1D}},
        {SDL_SCANCODE_RCTRL, {0x11, 0x1D}},       {SDL_SCANCODE_LSHIFT, {0x10, 0x2A}},
        {SDL_SCANCODE_RSHIFT, {0x10, 0x36}},      {SDL_SCANCODE_LALT, {0x12, 0x38}},
        {SDL_SCANCODE_RALT, {0x12, 0x38}},
    };
    for (const Single& s : kOthers) t[s.sc] = s.key;
    return t;
}
constexpr std::array<KeyEntry, SDL_SCANCODE_COUNT> kKeys = make_key_table();

KeyEntry host_key(SDL_Scancode sc) {
    return static_cast<uint32_t>(sc) < kKeys.size() ? kKeys[sc] : KeyEntry{};
}

// The scan code of a key that the pad or the script presses; 0 for the rest (letters).
uint32_t vk_scan(uint32_t vk) {
    switch (vk) {
    case kVkReturn: return 0x1C;
    case kVkShift: return 0x2A;
    case kVkControl: return 0x1D;
    case kVkEscape: return 0x01;
    case kVkLeft: return 0x4B;
    case kVkUp: return 0x48;
    case kVkRight: return 0x4D;
    case kVkDown: return 0x50;
    case 0x7A: return 0x57;  // F11
    case 0x7B: return 0x58;  // F12
    default: return vk >= kVkF1 && vk <= kVkF1 + 9 ? 0x3B + (vk - kVkF1) : 0;
    }
}

// ---- the pad: menu navigation, Back as F7, the initials entry ----

constexpr uint64_t kPadReadQuietMs = 300;
constexpr uint64_t kRepeatDelayMs = 400, kRepeatEveryMs = 120;
constexpr uint64_t kCharEveryMs = 60;
constexpr uint64_t kSkipLogEveryMs = 1000;
constexpr int16_t kStickPress = 20000, kStickHold = 10000;
constexpr char kInitialChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int32_t kInitialCharCount = sizeof kInitialChars - 1;

uint8_t nav_down[256];  // keeps the pad's presses apart from the keyboard's
uint8_t stick_dir[4];   // left, up, right, down
uint32_t held_vk = 0;
uint64_t held_since = 0, last_repeat = 0;
std::string char_queue;
uint64_t char_next = 0;
int32_t initial_pending = -1;
uint64_t last_skip_log = 0;

std::optional<std::string>& autokeys_script() {
    static std::optional<std::string> script = rt::env_var("SKARVEL_AUTOKEYS");
    return script;
}

// The game read the joystick in the last 300 ms. A last_poll_ms of 0 is no read at all:
// the pad navigates from the clock's first tick on.
bool game_reads_pad(uint64_t now) { return last_poll_ms != 0 && now - last_poll_ms < kPadReadQuietMs; }

void nav(uint32_t vk, bool down, bool forced) {
    const uint64_t now = tick_source();
    if (down && !forced && game_reads_pad(now)) {
        if (autokeys_script() && now - last_skip_log > kSkipLogEveryMs) {
            last_skip_log = now;
            rt::log("nav: key %x skipped (game reads the pad)\n", vk);
        }
        return;
    }
    if (nav_down[vk] == down) return;
    nav_down[vk] = down;
    inject_key(vk, vk_scan(vk), down);
    if (vk >= kVkLeft && vk <= kVkDown) {
        if (down) {
            held_vk = vk;
            held_since = last_repeat = now;
        } else if (vk == held_vk) {
            held_vk = 0;
        }
    }
}

void initials_button(uint8_t button) {
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
        if (initial_pending >= 0) initial_pending = -1;  // the shown character stays
        else char_queue += static_cast<char>(kVkReturn);
        break;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT:
        initial_pending = -1;
        break;
    case SDL_GAMEPAD_BUTTON_EAST:
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
        initial_pending = -1;
        char_queue += static_cast<char>(kVkBack);
        break;
    case SDL_GAMEPAD_BUTTON_START:
        initial_pending = -1;
        char_queue += static_cast<char>(kVkReturn);
        break;
    case SDL_GAMEPAD_BUTTON_DPAD_UP:
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: {
        const bool up = button == SDL_GAMEPAD_BUTTON_DPAD_UP;
        int32_t index;
        if (initial_pending >= 0) {
            char_queue += static_cast<char>(kVkBack);  // the shown character changes
            index = (initial_pending + (up ? 1 : kInitialCharCount - 1)) % kInitialCharCount;
        } else if (game::initials_count() > 2) {
            return;
        } else {
            index = up ? 0 : kInitialCharCount - 1;
        }
        initial_pending = index;
        char_queue += kInitialChars[index];
        break;
    }
    default:
        break;
    }
}

// Back is F7 while the race speedometer is up, whatever the menu setting and the game's
// joystick reading say.
void back_button(bool down) {
    if (down && !game::speedometer_button()) return;
    if (nav_down[kVkF7] == down) return;
    nav_down[kVkF7] = down;
    inject_key(kVkF7, vk_scan(kVkF7), down);
}

void menu_button(uint8_t button, bool down) {
    struct Nav {
        SDL_GamepadButton button;
        uint32_t vk;
        bool forced;
    };
    static constexpr Nav kNav[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, kVkReturn, false},  {SDL_GAMEPAD_BUTTON_EAST, kVkEscape, false},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, kVkUp, false},    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, kVkDown, false},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, kVkLeft, false}, {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, kVkRight, false},
        {SDL_GAMEPAD_BUTTON_START, kVkEscape, true},  // Start leaves a menu even while the game reads the pad
    };
    for (const Nav& n : kNav)
        if (n.button == button) nav(n.vk, down, n.forced);
}

// The left stick: a direction goes on past 20000 and stays on past 10000.
void stick_motion(uint8_t axis, int16_t value) {
    if (axis != SDL_GAMEPAD_AXIS_LEFTX && axis != SDL_GAMEPAD_AXIS_LEFTY) return;
    const bool x = axis == SDL_GAMEPAD_AXIS_LEFTX;
    uint8_t& negative = stick_dir[x ? 0 : 1];
    uint8_t& positive = stick_dir[x ? 2 : 3];
    const bool negative_on = value < -(negative ? kStickHold : kStickPress);
    const bool positive_on = value > (positive ? kStickHold : kStickPress);
    if (negative_on != (negative != 0)) {
        negative = negative_on;
        nav(x ? kVkLeft : kVkUp, negative_on, false);
    }
    if (positive_on != (positive != 0)) {
        positive = positive_on;
        nav(x ? kVkRight : kVkDown, positive_on, false);
    }
}

// ---- the script ----

constexpr uint64_t kTokenMs = 80;

struct PadName {
    const char* name;
    SDL_GamepadButton button;
};
constexpr PadName kPadNames[] = {
    {"A", SDL_GAMEPAD_BUTTON_SOUTH},          {"B", SDL_GAMEPAD_BUTTON_EAST},
    {"X", SDL_GAMEPAD_BUTTON_WEST},           {"Y", SDL_GAMEPAD_BUTTON_NORTH},
    {"UP", SDL_GAMEPAD_BUTTON_DPAD_UP},       {"DOWN", SDL_GAMEPAD_BUTTON_DPAD_DOWN},
    {"LEFT", SDL_GAMEPAD_BUTTON_DPAD_LEFT},   {"RIGHT", SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
    {"START", SDL_GAMEPAD_BUTTON_START},      {"BACK", SDL_GAMEPAD_BUTTON_BACK},
    {"LB", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, {"RB", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
};

struct KeyName {
    const char* name;
    uint32_t vk;
};
constexpr KeyName kKeyNames[] = {
    {"ENTER", kVkReturn}, {"ESC", kVkEscape},  {"UP", kVkUp},        {"DOWN", kVkDown},      {"LEFT", kVkLeft},
    {"RIGHT", kVkRight},  {"SPACE", kVkSpace}, {"SHIFT", kVkShift}, {"CTRL", kVkControl},
};

struct Script {
    size_t pos = 0;
    uint64_t next = 0;  // 0: not started
    uint32_t tapped = 0;
    int32_t tapped_pad = -1;
};
Script g_script;

void push_pad_button(int32_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.button = static_cast<Uint8>(button);
    e.gbutton.down = down;
    SDL_PushEvent(&e);
}

void pad_token(const std::string& token) {
    const std::string name = token.substr(4);
    for (const PadName& p : kPadNames) {
        if (name == p.name) {
            push_pad_button(p.button, true);
            g_script.tapped_pad = p.button;
            rt::log("autokeys: %s\n", token.c_str());
            return;
        }
    }
}

void mouse_token(const std::string& token) {
    SDL_Window* window = host::sdl_window;
    float fx = 0, fy = 0;
    int w = 0, h = 0;
    if (!window || std::sscanf(token.c_str() + 6, "%f,%f", &fx, &fy) != 2 || !SDL_GetWindowSize(window, &w, &h))
        return;
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(window);
    e.motion.x = static_cast<float>(w) * fx;
    e.motion.y = static_cast<float>(h) * fy;
    SDL_PushEvent(&e);
    rt::log("autokeys: mouse %.1f,%.1f (window %dx%d)\n", static_cast<double>(e.motion.x),
            static_cast<double>(e.motion.y), w, h);
}

// One character (upper-cased), F1-F12 or a name; 0 for an unknown key. A byte of 0x80 or
// above names no key of the 256.
uint32_t script_key(const std::string& name) {
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        return c < 0x80 ? static_cast<uint32_t>(std::toupper(c)) : 0;
    }
    if (name.size() > 1 && name[0] == 'F' && name[1] >= '0' && name[1] <= '9') {
        const int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12) return kVkF1 + static_cast<uint32_t>(n - 1);
    }
    for (const KeyName& k : kKeyNames)
        if (name == k.name) return k.vk;
    return 0;
}

// "+KEY" presses, "-KEY" releases, "KEY" taps (released at the next step).
void key_token(const std::string& token, uint64_t now) {
    const char prefix = token[0] == '+' || token[0] == '-' ? token[0] : ' ';
    const std::string name = prefix == ' ' ? token : token.substr(1);
    const uint32_t vk = script_key(name);
    if (vk == 0) {
        rt::log("autokeys: unknown key '%s'\n", name.c_str());
        return;  // the next token follows at the next pump
    }
    rt::log("autokeys: %c%s\n", prefix, name.c_str());
    inject_key(vk, vk_scan(vk), prefix != '-');
    if (prefix == ' ') g_script.tapped = vk;
    g_script.next = now + kTokenMs;
}

// One token a step, from the first pump after the main window exists.
void autokeys_tick(uint64_t now) {
    const std::optional<std::string>& script = autokeys_script();
    if (!script || main_window == 0) return;
    Script& s = g_script;
    if (s.next == 0) s.next = now;
    else if (now < s.next) return;
    if (s.tapped != 0) {
        inject_key(s.tapped, vk_scan(s.tapped), false);
        s.tapped = 0;
    }
    if (s.tapped_pad >= 0) {
        push_pad_button(s.tapped_pad, false);
        s.tapped_pad = -1;
    }
    const std::string& text = *script;
    while (s.pos < text.size() && text[s.pos] == ' ') ++s.pos;
    if (s.pos >= text.size()) return;  // the script is over
    const size_t end = std::min(text.find(' ', s.pos), text.size());
    const std::string token = text.substr(s.pos, end - s.pos);
    s.pos = end;
    if (token[0] >= '0' && token[0] <= '9') {
        const unsigned long long wait = std::strtoull(token.c_str(), nullptr, 10);
        s.next = now + std::min<unsigned long long>(wait, UINT64_MAX - now);
    } else if (token.rfind("PAD:", 0) == 0) {
        pad_token(token);
        s.next = now + kTokenMs;
    } else if (token.rfind("MOUSE:", 0) == 0) {
        mouse_token(token);
        s.next = now + kTokenMs;
    } else {
        key_token(token, now);
    }
}

// ---- host shortcuts ----

void push_quit() {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
}

// With the GUI key held: F switches full screen, Q asks to quit, and nothing reaches the
// game. Alt+Enter switches full screen too. True when the event was a shortcut.
bool host_shortcut(const SDL_KeyboardEvent& k) {
    if (k.mod & SDL_KMOD_GUI) {
        if (k.down && k.scancode == SDL_SCANCODE_F && !k.repeat) host::toggle_fullscreen();
        if (k.down && k.scancode == SDL_SCANCODE_Q) push_quit();
        return true;
    }
    if (k.down && !k.repeat && k.scancode == SDL_SCANCODE_RETURN && (k.mod & SDL_KMOD_ALT)) {
        host::toggle_fullscreen();
        return true;
    }
    return false;
}

}  // namespace

uint32_t key_state(uint32_t vk) {
    if (vk > 255) return 0;
    return (vk_down[vk] ? 0xFF80u : 0u) | vk_toggle[vk];
}

uint32_t pc_scancode(SDL_Scancode scancode) { return host_key(scancode).scan; }

void inject_key(uint32_t vk, uint32_t scan, bool down) {
    const bool was_down = vk_down[vk] != 0;
    vk_down[vk] = down;
    if (down && !was_down) vk_toggle[vk] ^= 1;
    post_key(vk, scan, down, was_down);
}

void host_event_hook(const SDL_Event& e) {
    if (e.type != SDL_EVENT_KEY_DOWN && e.type != SDL_EVENT_KEY_UP) {
        if (e.type == SDL_EVENT_GAMEPAD_ADDED) gamepads_refresh();
        controller_event(e);
        return;
    }
    if (host_shortcut(e.key)) return;
    const KeyEntry key = host_key(e.key.scancode);
    if (key.vk != 0) inject_key(key.vk, key.scan, e.type == SDL_EVENT_KEY_DOWN);
}

void controller_event(const SDL_Event& e) {
    const bool button = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
    if (!button && e.type != SDL_EVENT_GAMEPAD_AXIS_MOTION) return;
    const bool down = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    if (game::initials_entry_active()) {
        if (down) return initials_button(e.gbutton.button);
        if (button) return;  // the entry swallows button-ups
    } else {
        initial_pending = -1;
    }
    if (button && e.gbutton.button == SDL_GAMEPAD_BUTTON_BACK) return back_button(down);
    if (!settings::get()->controllermenus) return;
    if (button) menu_button(e.gbutton.button, down);
    else stick_motion(e.gaxis.axis, e.gaxis.value);
}

void set_autokeys_script(std::optional<std::string> script) {
    autokeys_script() = std::move(script);
    g_script = Script{};
}

void controller_tick() {
    const uint64_t now = tick_source();
    autokeys_tick(now);
    if (!char_queue.empty() && now >= char_next) {
        char_next = now + kCharEveryMs;
        if (main_window != 0) post_message(main_window, kWmChar, static_cast<uint8_t>(char_queue.front()), 1);
        char_queue.erase(0, 1);
    }
    if (held_vk != 0 && nav_down[held_vk] && now - held_since > kRepeatDelayMs && now - last_repeat > kRepeatEveryMs) {
        last_repeat = now;
        if (!game_reads_pad(now)) inject_key(held_vk, vk_scan(held_vk), true);
    }
}

}  // namespace w32

SKARVEL_SHIM(USER32, GetKeyState, 1) { f.ret(w32::key_state(f.arg(0))); }
