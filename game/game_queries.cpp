#include "game/game_queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_helpers.h"
#include "runtime/module_interface.h"

namespace game {
namespace {

constexpr uint32_t kBannerAddress = 0x4E94E0;
constexpr char kBanner[] = "FULL D3D VERSION";  // 16 characters, then a NUL in the image
constexpr char kNewBanner[] = "RECOMPILED";
constexpr uint32_t kMode169Address = 0x4DC0D4;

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

}  // namespace game

namespace rt {

void icount_dump(const char*) {}

}  // namespace rt
