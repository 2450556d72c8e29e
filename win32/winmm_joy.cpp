// WinMM's joystick functions on the host's game controllers, and the pad services of the
// same list: the refresh, the wait for a pad and the pad's own input labels.
#include "win32/winmm_joy.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/game_queries.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "win32/guest_buffers.h"
#include "win32/user32.h"

namespace w32 {

// Answers the game's joystick calls from a list of open SDL devices and turns controller state
// into the positions, button bits and POV angles those calls return. The exported calls that use
// the list refresh it first, so a device plugged in or removed between two calls is noticed
// without an event handler. A position read then goes through read_gamepad or read_joystick, which
// share the dead zone and d-pad rules, and axis_position shifts the result into the unsigned range
// the game is given. The label lookup uses the same trigger choice as the position read, so a name
// matches what the input does at that moment.
uint64_t last_poll_ms = 0;

namespace {

constexpr uint32_t kJoyErrParms = 165, kJoyErrUnplugged = 167;
constexpr uint32_t kJoystickSlots = 16;
constexpr uint32_t kControllerAnalog = 2;

// One joystick of the game: an SDL gamepad, or else a joystick SDL has no mapping for.
struct Device {
    // Exactly one of the two handles is set, and which one decides the SDL calls used to read,
    // name and close the device.
    SDL_Gamepad* gamepad;
    SDL_Joystick* joystick;
    SDL_JoystickID id;
};

// The index here is the joystick number the game passes. Removing a device moves the later ones
// down: if number 0 goes, the former number 1 becomes 0.
std::vector<Device> g_pads;

// ---- the device list ----

SDL_JoystickID g_virtual_pad = 0;

Uint32 SDLCALL unplug_virtual_pad(void*, SDL_TimerID, Uint32) {
    SDL_DetachVirtualJoystick(g_virtual_pad);
    return 0;  // once
}

// SKARVEL_VIRTUAL_PAD: unless empty or "0...", a virtual gamepad; from 2 on, the
// milliseconds after which it is unplugged again.
void attach_virtual_pad() {
    const std::optional<std::string> value = rt::env_var("SKARVEL_VIRTUAL_PAD");
    if (!value || value->empty() || (*value)[0] == '0') return;
    SDL_VirtualJoystickDesc desc;
    // Clears the description and fills in its interface version, so it must come before the fields
    // are set.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = "Virtual test pad";
    g_virtual_pad = SDL_AttachVirtualJoystick(&desc);
    if (g_virtual_pad == 0) {
        rt::log("gamepad: virtual test pad not attached: %s\n", SDL_GetError());
        return;
    }
    // Text that is not a number parses as 0 and, like "1", leaves the pad attached for good;
    // "3000" removes it after three seconds.
    const unsigned long long after = std::strtoull(value->c_str(), nullptr, 10);
    const bool unplugged = after >= 2;
    rt::log("gamepad: virtual test pad attached (id %u)%s\n", static_cast<unsigned>(g_virtual_pad),
            unplugged ? ", unplugged later" : "");
    if (unplugged) SDL_AddTimer(static_cast<Uint32>(std::min<unsigned long long>(after, UINT32_MAX)),
                                &unplug_virtual_pad, nullptr);
}

bool listed(SDL_JoystickID id) {
    return std::any_of(g_pads.begin(), g_pads.end(), [id](const Device& d) { return d.id == id; });
}

// Closes and drops devices that went before it looks for new ones, then appends, so the surviving
// devices keep their relative order.
void refresh_pads() {
    static bool init = false;
    if (!init) {
        // Set before the attempt, so a failed start is logged once and not tried again on the next
        // refresh.
        init = true;
        if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) rt::log("gamepad: init failed: %s\n", SDL_GetError());
        // Needs the subsystem started above, and comes before the enumeration below so that the
        // pad can be listed in this same call.
        attach_virtual_pad();
    }
    std::erase_if(g_pads, [](const Device& d) {
        const bool connected = d.gamepad ? SDL_GamepadConnected(d.gamepad) : SDL_JoystickConnected(d.joystick);
        // The handle has to be closed here, because erasing the entry loses the last copy of it in
        // the list.
        if (!connected) d.gamepad ? SDL_CloseGamepad(d.gamepad) : SDL_CloseJoystick(d.joystick);
        return !connected;
    });
    int count = 0;
    // SDL hands over an array that the caller must free, or null on failure, in which case this
    // pass adds nothing.
    if (SDL_JoystickID* ids = SDL_GetGamepads(&count)) {
        for (int i = 0; i < count; ++i) {
            if (listed(ids[i])) continue;
            SDL_Gamepad* gamepad = SDL_OpenGamepad(ids[i]);
            // A device that would not open is not listed, so the next refresh tries it again.
            if (!gamepad) continue;
            g_pads.push_back({gamepad, nullptr, ids[i]});
            const char* name = SDL_GetGamepadName(gamepad);
            rt::log("gamepad %zu: %s\n", g_pads.size() - 1, name ? name : "");
        }
        SDL_free(ids);
    }
    if (SDL_JoystickID* ids = SDL_GetJoysticks(&count)) {
        for (int i = 0; i < count; ++i) {
            // SDL's joystick list includes the gamepads too; without the second test, a gamepad
            // that failed to open above would be taken as a raw joystick.
            if (listed(ids[i]) || SDL_IsGamepad(ids[i])) continue;
            SDL_Joystick* joystick = SDL_OpenJoystick(ids[i]);
            if (!joystick) continue;
            g_pads.push_back({nullptr, joystick, ids[i]});
            const char* name = SDL_GetJoystickName(joystick);
            rt::log("joystick %zu (no gamepad mapping, raw axes / buttons): %s, %d axes, %d buttons, %d hats\n",
                    g_pads.size() - 1, name ? name : "", SDL_GetNumJoystickAxes(joystick),
                    SDL_GetNumJoystickButtons(joystick), SDL_GetNumJoystickHats(joystick));
        }
        SDL_free(ids);
    }
}

// The triggers act as the Y axis or as buttons 9 and 10: the triggermode setting, or in
// its automatic mode the game's controller mode.
bool triggers_as_axis() {
    // Remembers the last mode logged, so that polling writes a line when the mode changes and not
    // on every read.
    static uint32_t last = UINT32_MAX;
    const int32_t mode = settings::get()->triggermode;
    if (mode == 1) return true;
    if (mode == 2) return false;
    const uint32_t controller = game::controller();
    const bool axis = controller == kControllerAnalog;
    if (controller != last) {
        last = controller;
        rt::log("joystick: game controller mode %u -> triggers as %s\n", controller,
                axis ? "Y axis (analog)" : "buttons 9/10");
    }
    return axis;
}

// ---- the position ----

constexpr int32_t kDeadZone = 3999;
constexpr int32_t kAxisMin = -32768, kAxisMax = 32767;
constexpr uint32_t kPovUp = 0, kPovRight = 9000, kPovDown = 18000, kPovLeft = 27000, kPovCentred = 0xFFFF;
// Just over half of a trigger's travel, which runs from 0 to 32767.
constexpr int32_t kTriggerButton = 0x4001;
constexpr uint32_t kMaxRawButtons = 10;

struct Position {
    // Signed SDL units with positive y pointing down. The trigger sum can push y past the 16-bit
    // range, hence 32 bits.
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    uint32_t pov = kPovCentred;
};

// Values outside the zone pass unscaled: 3999 gives 0, 4000 stays 4000.
int32_t dead_zone(int32_t v) { return v >= -kDeadZone && v <= kDeadZone ? 0 : v; }

// The d-pad moves both axes to their ends; the POV names the direction first in the order
// up, right, left, down, so a diagonal reports one cardinal.
void apply_dpad(bool up, bool right, bool down, bool left, Position* p) {
    if (up) {
        p->pov = kPovUp;
        p->y = down ? kAxisMax : kAxisMin;
        // An axis with no d-pad direction pressed keeps the stick's value, so up alone leaves x as
        // it was.
        if (right) p->x = kAxisMax;
        else if (left) p->x = kAxisMin;
    } else if (right) {
        p->pov = kPovRight;
        p->x = kAxisMax;
        if (down) p->y = kAxisMax;
    } else if (left) {
        p->x = kAxisMin;
        // Down outranks left here: down with left reports 18000, while down with right took the
        // branch above and reports 9000.
        p->pov = down ? kPovDown : kPovLeft;
        if (down) p->y = kAxisMax;
    } else if (down) {
        p->pov = kPovDown;
        p->y = kAxisMax;
    } else {
        p->pov = kPovCentred;
    }
}

Position read_gamepad(SDL_Gamepad* g, bool triggers_axis) {
    // The place in this table is the button's bit: south is bit 0, start bit 7. The triggers take
    // bits 8 and 9 below, so a change of order renumbers the game's buttons.
    static constexpr SDL_GamepadButton kButtons[] = {
        SDL_GAMEPAD_BUTTON_SOUTH,         SDL_GAMEPAD_BUTTON_EAST,           SDL_GAMEPAD_BUTTON_WEST,
        SDL_GAMEPAD_BUTTON_NORTH,         SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
        SDL_GAMEPAD_BUTTON_BACK,          SDL_GAMEPAD_BUTTON_START,
    };
    Position p;
    p.x = dead_zone(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX));
    p.y = dead_zone(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY));
    const int32_t left = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
    const int32_t right = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
    // The left trigger pushes y down and the right one up, and both fully pressed cancel out. This
    // is added after the dead zone, so even a slight pull counts.
    if (triggers_axis) p.y += left - right;
    for (uint32_t i = 0; i < std::size(kButtons); ++i)
        if (SDL_GetGamepadButton(g, kButtons[i])) p.buttons |= 1u << i;
    if (!triggers_axis) {
        if (right >= kTriggerButton) p.buttons |= 1u << 8;
        if (left >= kTriggerButton) p.buttons |= 1u << 9;
    }
    // Comes last because a pressed direction overwrites what the stick and triggers put on that
    // axis.
    apply_dpad(SDL_GetGamepadButton(g, SDL_GAMEPAD_BUTTON_DPAD_UP), SDL_GetGamepadButton(g, SDL_GAMEPAD_BUTTON_DPAD_RIGHT),
               SDL_GetGamepadButton(g, SDL_GAMEPAD_BUTTON_DPAD_DOWN), SDL_GetGamepadButton(g, SDL_GAMEPAD_BUTTON_DPAD_LEFT),
               &p);
    return p;
}

Position read_joystick(SDL_Joystick* j) {
    Position p;
    const int axes = SDL_GetNumJoystickAxes(j);
    // A raw joystick may have fewer than two axes; a missing one stays centred at 0.
    if (axes > 0) p.x = dead_zone(SDL_GetJoystickAxis(j, 0));
    if (axes > 1) p.y = dead_zone(SDL_GetJoystickAxis(j, 1));
    // SDL reports a failed count as a negative number, which becomes 0 here; buttons past the
    // tenth are ignored.
    const int buttons = std::min<int>(std::max(SDL_GetNumJoystickButtons(j), 0), kMaxRawButtons);
    for (int i = 0; i < buttons; ++i)
        if (SDL_GetJoystickButton(j, i)) p.buttons |= 1u << i;
    if (SDL_GetNumJoystickHats(j) > 0) {
        const Uint8 hat = SDL_GetJoystickHat(j, 0);
        apply_dpad(hat & SDL_HAT_UP, hat & SDL_HAT_RIGHT, hat & SDL_HAT_DOWN, hat & SDL_HAT_LEFT, &p);
    }
    return p;
}

// Shifts the centre to 0x7FFF and clamps the ends: 0 gives 32767, 32767 gives 65534, and -32768
// would give -1 and becomes 0. The clamp also catches trigger sums, so y at -65535 still reads 0.
uint32_t axis_position(int32_t v) { return static_cast<uint32_t>(std::clamp(v + kAxisMax, 0, 0xFFFF)); }

// ---- the labels ----

enum LabelFamily { kXboxFamily, kPlayStationFamily, kNintendoFamily };

LabelFamily label_family(SDL_GamepadType type) {
    // Both range tests rely on SDL declaring the types of one family next to each other.
    if (type >= SDL_GAMEPAD_TYPE_PS3 && type <= SDL_GAMEPAD_TYPE_PS5) return kPlayStationFamily;
    if (type >= SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && type <= SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR)
        return kNintendoFamily;
    return kXboxFamily;
}

struct FamilyLabels {
    const char* shoulders[2];  // left, right
    const char* triggers[2];
    const char* menu[2];  // back, start
};
// Indexed by LabelFamily, so the rows must stay in the order of that enum.
constexpr FamilyLabels kFamilyLabels[] = {
    {{"LB", "RB"}, {"LT", "RT"}, {"Back", "Start"}},
    {{"L1", "R1"}, {"L2", "R2"}, {"Share", "Options"}},
    {{"L", "R"}, {"ZL", "ZR"}, {"Minus", "Plus"}},
};

const char* face_label(SDL_Gamepad* g, int32_t button) {
    // Follows the order of SDL's label constants from A to Triangle, since the label's distance
    // from A is the index. An unknown label lies outside that range and gives null.
    static constexpr const char* kFace[] = {"A", "B", "X", "Y", "Cross", "Circle", "Square", "Triangle"};
    const int label = SDL_GetGamepadButtonLabel(g, static_cast<SDL_GamepadButton>(button));
    return label >= SDL_GAMEPAD_BUTTON_LABEL_A && label <= SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE
               ? kFace[label - SDL_GAMEPAD_BUTTON_LABEL_A]
               : nullptr;
}

}  // namespace

void gamepads_refresh() { refresh_pads(); }

// Checks before waiting, so a connected device returns true even with `ms` at 0. The time is
// tested between 50 ms sleeps, so the wait can run somewhat over `ms`.
bool wait_for_gamepad(uint32_t ms) {
    refresh_pads();
    if (!g_pads.empty()) return true;
    const uint64_t start = SDL_GetTicks();
    while (SDL_GetTicks() - start < ms) {
        SDL_Delay(50);
        // Lets SDL notice newly plugged devices, which the refresh after it then opens.
        SDL_PumpEvents();
        refresh_pads();
        if (!g_pads.empty()) return true;
    }
    return false;
}

// The results are string literals, so the caller frees nothing. Just the first device is looked
// at, and a raw joystick in that place has no labels.
const char* pad_input_label(int32_t index) {
    refresh_pads();
    if (g_pads.empty() || !g_pads[0].gamepad) return nullptr;
    SDL_Gamepad* g = g_pads[0].gamepad;
    const FamilyLabels& labels = kFamilyLabels[label_family(SDL_GetGamepadType(g))];
    const bool axis = triggers_as_axis();
    switch (index) {
    case 0: case 1: case 2: case 3: return face_label(g, index);
    case 4: case 5: return labels.shoulders[index - 4];
    case 6: case 7: return labels.menu[index - 6];
    // Indices 8 and 9 mirror bits 8 and 9 of read_gamepad, right trigger first.
    case 8: return axis ? nullptr : labels.triggers[1];
    case 9: return axis ? nullptr : labels.triggers[0];
    case -5: return axis ? labels.triggers[0] : nullptr;
    case -4: return axis ? labels.triggers[1] : nullptr;
    default: return nullptr;
    }
}

}  // namespace w32

using namespace w32;

SKARVEL_SHIM(WINMM, joyGetNumDevs, 0) {
    refresh_pads();
    // A fixed number of slots, whatever is connected; a slot with no device answers the other
    // calls with the unplugged error.
    f.ret(kJoystickSlots);
}

// JOYCAPSA, 404 bytes: ids, name, axis ranges, buttons, polling periods, axis counts.
SKARVEL_SHIM(WINMM, joyGetDevCapsA, 3) {
    refresh_pads();
    constexpr uint32_t kSize = 404, kNameRoom = 32;
    const uint32_t number = f.arg(0), caps = f.arg(1), size = f.arg(2);
    // Checked before the device number, so a bad block gives the parameter error even for an empty
    // slot. A larger block is accepted, but 404 bytes are written.
    if (is_null(caps) || size < kSize) return f.ret(kJoyErrParms);
    if (number >= g_pads.size()) return f.ret(kJoyErrUnplugged);
    const Device& d = g_pads[number];
    const char* name = d.gamepad ? SDL_GetGamepadName(d.gamepad) : d.joystick ? SDL_GetJoystickName(d.joystick) : nullptr;
    if (!name || !*name) name = "Gamepad";

    uint8_t* c = guest_span(caps, kSize);
    // Clearing first supplies the axis minima of 0 and the terminator of the name, which is cut to
    // 31 characters below.
    std::memset(c, 0, kSize);
    const auto put16 = [c](uint32_t at, uint16_t v) { std::memcpy(c + at, &v, 2); };
    const auto put32 = [c](uint32_t at, uint32_t v) { std::memcpy(c + at, &v, 4); };
    put16(0, 0x45E);  // manufacturer
    put16(2, 1);      // product
    std::memcpy(c + 4, name, std::min<size_t>(std::strlen(name), kNameRoom - 1));
    // Matches the upper clamp in axis_position; the two must change together.
    put32(40, 0xFFFF);  // X, Y and Z maxima
    put32(48, 0xFFFF);
    put32(56, 0xFFFF);
    put32(60, 10);  // buttons
    put32(64, 10);  // polling period, minimum and maximum
    put32(68, 1000);
    put32(100, 2);  // axes, most and current
    put32(104, 2);
    put32(108, 32);  // most buttons
    f.ret(0);
}

// JOYINFOEX: X to V positions at 8-28, buttons 32, button count 36, POV 40. Its size and
// flags are not read; a block in the null area gets nothing written.
SKARVEL_SHIM(WINMM, joyGetPosEx, 2) {
    refresh_pads();
    const uint32_t number = f.arg(0), info = f.arg(1);
    if (number >= g_pads.size()) return f.ret(kJoyErrUnplugged);
    // Set after the device check, so polling an empty slot does not count as the game reading a
    // pad.
    last_poll_ms = tick_source();
    // Fetches current device state, so the values read below do not depend on when events were
    // last pumped.
    SDL_UpdateJoysticks();
    const bool triggers_axis = triggers_as_axis();
    const Device& d = g_pads[number];
    Position p;
    if (d.gamepad) p = read_gamepad(d.gamepad, triggers_axis);
    else if (d.joystick) p = read_joystick(d.joystick);
    if (!is_null(info)) {
        // The four axes after x and y are reported at a fixed centre. The button count is the
        // number pressed: bits 0 and 2 give a mask of 5 and a count of 2.
        const uint32_t fields[9] = {axis_position(p.x), axis_position(p.y), 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF,
                                    p.buttons, static_cast<uint32_t>(__builtin_popcount(p.buttons)), p.pov};
        // The nine values fill bytes 8 to 43; the first eight bytes of the game's block are left
        // as they were.
        std::memcpy(guest_span(info, 8 + sizeof fields) + 8, fields, sizeof fields);
    }
    f.ret(0);
}
