#include "game/game_queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <SDL3/SDL.h>

#include "runtime/file_helpers.h"
#include "runtime/module_interface.h"

uint64_t race_hud_ms = 0;

namespace game {
namespace {

constexpr uint32_t kBannerAddress = 0x4E94E0;
constexpr char kBanner[] = "FULL D3D VERSION";  // 16 characters, then a NUL in the image
constexpr char kNewBanner[] = "RECOMPILED";
constexpr uint32_t kMode169Address = 0x4DC0D4;

// The name-entry page: the current menu page (its dword at +60 is 9 on that page), the
// two words that are set while it takes input, and the initials typed.
constexpr uint32_t kCurrentMenuAddress = 0x4DC0C4;
constexpr uint32_t kMenuPageKindOffset = 60;
constexpr uint32_t kNameEntryPage = 9;
constexpr uint32_t kEntryInputAddresses[] = {0x4DBFFC, 0x5401C4};
constexpr uint32_t kInitialsCountAddress = 0x540070;
constexpr uint32_t kMaxInitials = 3;

// The game's seven joystick bindings, 8 bytes apart; 6 is the pad's Back button.
constexpr uint32_t kJoystickBindings = 0x53EAE4;
constexpr uint32_t kBindingCount = 7;
constexpr uint32_t kBackButtonBinding = 6;
constexpr uint64_t kSpeedometerShownMs = 300;

uint32_t guest_dword(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, M + address, 4);
    return v;
}

constexpr char kStateFile[] = "recomp_state.txt";

// A state-file line, its line end aside.
bool is_line(std::string_view line, std::string_view text) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line == text;
}

// What the state file remembers, read once on first use.
struct RememberedModes {
    bool loaded = false;
    uint32_t width43 = 0;
    uint32_t width169 = 0;
    bool defaults_applied = false;  // a line "Defaults=1"
};

RememberedModes g_modes;

void load_remembered_modes() {
    g_modes.loaded = true;
    std::vector<std::string> lines;
    if (!rt::read_lines(kStateFile, lines)) return;
    for (const std::string& line : lines) {
        unsigned w = 0, h = 0;
        if (std::sscanf(line.c_str(), "ScreenMode43=%ux%u", &w, &h) == 2) g_modes.width43 = w;
        if (std::sscanf(line.c_str(), "ScreenMode169=%ux%u", &w, &h) == 2) g_modes.width169 = w;
        if (is_line(line, "Defaults=1")) g_modes.defaults_applied = true;
    }
}

}  // namespace

void patch_image() {
    uint8_t* banner = M + kBannerAddress;
    if (std::memcmp(banner, kBanner, 16) != 0 || banner[16] != 0) return;
    std::memcpy(banner, kNewBanner, 10);
    std::memset(banner + 10, 0, 7);
}

void frame_tick() {}

bool first_run() {
    if (!g_modes.loaded) load_remembered_modes();
    return !g_modes.defaults_applied;
}

bool mark_mixer_defaults() {
    constexpr std::string_view kMark = "MixerDefaults=1";
    std::vector<std::string> lines;
    // A state file that is there but cannot be read is not replaced by one line.
    if (!rt::read_lines(kStateFile, lines) && rt::file_kind(kStateFile) != rt::FileKind::Missing) return false;
    std::string text;
    for (const std::string& line : lines) {
        if (is_line(line, kMark)) return true;
        text += line;
        text += '\n';
    }
    text += kMark;
    text += '\n';
    rt::replace_file(kStateFile, text);
    return false;
}

bool mode_169_live() { return guest_dword(kMode169Address) != 0; }

uint32_t preferred_frame_width() {
    if (!g_modes.loaded) load_remembered_modes();
    return std::max(g_modes.width43, g_modes.width169);
}

uint32_t controller() { return guest_dword(kControllerVa); }

bool initials_entry_active() {
    const uint32_t menu = guest_dword(kCurrentMenuAddress);
    if (menu == 0 || guest_dword(menu + kMenuPageKindOffset) != kNameEntryPage) return false;
    for (uint32_t address : kEntryInputAddresses)
        if (guest_dword(address) == 0) return false;
    return guest_dword(kInitialsCountAddress) < kMaxInitials;
}

int32_t initials_count() { return static_cast<int32_t>(guest_dword(kInitialsCountAddress)); }

// A race_hud_ms of 0 is no drawing at all, not one at the clock's start.
bool speedometer_button() {
    if (race_hud_ms == 0 || SDL_GetTicks() - race_hud_ms > kSpeedometerShownMs) return false;
    for (uint32_t i = 0; i < kBindingCount; ++i)
        if (guest_dword(kJoystickBindings + 8 * i) == kBackButtonBinding) return false;
    return true;
}

}  // namespace game

namespace rt {

void icount_dump(const char*) {}

}  // namespace rt
