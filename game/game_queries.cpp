#include "game/game_queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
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

// The widths remembered in the state file, read once on first use.
struct RememberedModes {
    bool loaded = false;
    uint32_t width43 = 0;
    uint32_t width169 = 0;
};

RememberedModes g_modes;

void load_remembered_modes() {
    g_modes.loaded = true;
    std::vector<std::string> lines;
    if (!rt::read_lines("recomp_state.txt", lines)) return;
    for (const std::string& line : lines) {
        unsigned w = 0, h = 0;
        if (std::sscanf(line.c_str(), "ScreenMode43=%ux%u", &w, &h) == 2) g_modes.width43 = w;
        if (std::sscanf(line.c_str(), "ScreenMode169=%ux%u", &w, &h) == 2) g_modes.width169 = w;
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

bool mode_169_live() { return guest_dword(kMode169Address) != 0; }

uint32_t preferred_frame_width() {
    if (!g_modes.loaded) load_remembered_modes();
    return std::max(g_modes.width43, g_modes.width169);
}

}  // namespace game

namespace rt {

void icount_dump(const char*) {}

}  // namespace rt
