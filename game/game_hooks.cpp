// The game hooks of the screen modes, the controller and the race, their one state
// record and its file "recomp_state.txt", the per-frame tick, and the answers the other
// layers ask of the game's state.
#include "game/game_hooks.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "game/game_queries.h"
#include "game/guest_words.h"
#include "host/settings.h"
#include "platform/plat.h"
#include "runtime/environment.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "win32/winmm_joy.h"

// Adapts the running game through hooks that read and write its memory words and registers. The
// hooks around loading the options and input leave requests as flags in the state record g;
// frame_tick later acts on them, applying first-run defaults, bindings and the PSP profile before
// track_lists brings the mode table and the selection into line. load_state has to fill g before
// save_state runs, because the file is rewritten from g alone. The race hooks stand apart from
// that record: they adjust speeds, distances and lean directly, and the two AI level-of-detail
// hooks work as a pair around a bike's update.
uint64_t race_hud_ms = 0;

namespace game {
namespace {

uint64_t sdl_ms() { return SDL_GetTicks(); }

}  // namespace

// The timing in these functions goes through this pointer, so replacing it replaces the clock for
// the intervals, the speed carry and the gamepad log alike.
uint64_t (*clock_ms)() = sdl_ms;

namespace {

// ---- guest words ----

constexpr uint32_t kBannerAddress = 0x4E94E0;
constexpr char kBanner[] = "FULL D3D VERSION";  // 16 characters, then a NUL in the image
constexpr char kNewBanner[] = "RECOMPILED";

constexpr uint32_t kModeTable = 0x5D8954;  // entries of 36 bytes
constexpr uint32_t kModeEntryBytes = 36;
// Bounds the search in find_area whatever count the guest word holds.
constexpr uint32_t kModeTableMax = 50;
constexpr uint32_t kModeFirst = 0x4EE97C, kModeLast = 0x4EE980, kModeCount = 0x4EE984;
namespace entry {
constexpr uint32_t kRedMask = 0, kGreenMask = 4, kBlueMask = 8, kWidth = 12, kHeight = 16, kBits = 20, kArea = 24,
                   kClass = 28;
}

constexpr uint32_t kD3dOff = 0x4DC070;
constexpr uint32_t kMode169Option = 0x504E80;  // 16/9 MODE
// select writes the area, index and class together; the area is the key from which the other two
// are derived.
constexpr uint32_t kSelectedArea = 0x4DC0CC;
constexpr uint32_t kSelectedIndex = 0x4DC0D0;
constexpr uint32_t kSelectedClass = 0x504BC4;
constexpr uint32_t kModeLabel = 0x53F3C0;  // at most 31 characters and a NUL
constexpr uint32_t kMode169Live = 0x4DC0D4;
constexpr uint32_t kDistanceWord = 0x52C12C;  // tenths; 10 is the game's default

// The name-entry page: the current menu page (its dword at +60 is 9 on that page), the
// two words that are set while it takes input, and the initials typed.
constexpr uint32_t kCurrentMenu = 0x4DC0C4;
constexpr uint32_t kMenuPageKindOffset = 60;
constexpr uint32_t kNameEntryPage = 9;
constexpr uint32_t kEntryInputAddresses[] = {0x4DBFFC, 0x5401C4};
constexpr uint32_t kInitialsCount = 0x540070;
constexpr uint32_t kMaxInitials = 3;

// The game's seven joystick bindings, 8 bytes apart; 6 is the pad's Back button.
constexpr uint32_t kJoystickBindings = 0x53EAE4;
constexpr uint32_t kBindingCount = 7;
constexpr int32_t kBackButtonBinding = 6;
constexpr uint64_t kSpeedometerShownMs = 300;
constexpr int32_t kDefaultBindings[kBindingCount] = {0, 1, -2, -3, 2, 3, -1};
constexpr int32_t kXboxBindings[kBindingCount] = {-4, -5, -2, -3, 5, 4, 0};

constexpr uint32_t kSpeedometerShown = 0x4F0DC8;
constexpr uint32_t kSpeedometerStyle = 0x4F0DCC;
constexpr uint32_t kLeanValue = 0x4DC150;  // f32
constexpr uint32_t kLeanBlockOffset = 0x2E29;  // in the bike record: 0 where the lean is raised

// ---- the screen-mode lists ----

constexpr Mode kModes43[] = {{320, 240}, {512, 384},  {640, 480},   {800, 600},
                             {1024, 768}, {1280, 960}, {1600, 1200}, {1920, 1440}};
// find_area tells modes apart by area alone, so no two entries of a list may share one. The
// heights with 2 added also choose the taller band: 1280x960 shows 720 lines, 1280x962 shows 800.
constexpr Mode kModes169Base[] = {{320, 240},   {512, 384},   {640, 480},   {1280, 960},  {1280, 962},
                                  {1920, 1440}, {1920, 1442}, {2560, 1920}, {2560, 1922}, {3840, 2880}};
constexpr Mode kModesOriginal[] = {{320, 240}, {512, 384}, {640, 480}};
constexpr Mode kPspMode = {480, 360};
constexpr const char* kListNames[] = {"4:3", "16:9", "original (D3D off)"};
// The values index kListNames, and the first two also index State::remembered and the keys in
// save_state, so the numbering must stay as it is.
enum List : int32_t { kList43 = 0, kList169 = 1, kListOriginal = 2 };

struct ModeList {
    const Mode* modes;
    uint32_t count;
};

constexpr uint32_t kMaxModes169 = std::size(kModes169Base) + 1;
constexpr uint32_t kSizeClassArea = 0x30000;  // 512x384
constexpr uint32_t kArea640x480 = 640 * 480;

bool env_set(const char* name) { return rt::env_var(name).has_value(); }

bool psp_profile() {
    static const bool on = env_set("SKARVEL_PSP_PROFILE");
    return on;
}

// The 16:9 list, with the PSP profile's mode second.
ModeList modes169() {
    // Built on the first call and kept, since count is nonzero from then on. With the PSP profile
    // the list starts 320x240, 480x360, 512x384, which keeps the areas ascending.
    static Mode modes[kMaxModes169];
    static uint32_t count = 0;
    if (count == 0) {
        for (const Mode& m : kModes169Base) {
            modes[count++] = m;
            if (count == 1 && psp_profile()) modes[count++] = kPspMode;
        }
    }
    return {modes, count};
}

ModeList list_modes(int32_t list) {
    if (list == kList43) return {kModes43, std::size(kModes43)};
    if (list == kList169) return modes169();
    return {kModesOriginal, std::size(kModesOriginal)};
}

// ---- the state record and its file ----

constexpr char kStateFile[] = "recomp_state.txt";
constexpr uint64_t kMaxStateBytes = 1 << 16;

// The remembered modes, defaults_applied, pad_seen, pad_layout and mixer_defaults go to the file;
// the other fields last only for the run.
struct State {
    int32_t table_list = -1;  // the List installed in the game mode table, -1 none yet
    Mode remembered[2];       // for the 4:3 and the 16:9 list; a width of 0 is none
    bool state_loaded = false;
    bool defaults_applied = false;
    bool pad_seen = false;
    bool pad_layout = false;
    // Set by the input hook and consumed by the next apply_controller_preset that finds the
    // joystick mode on; it lets the preset replace a player's own bindings.
    bool preset_forced = false;
    bool options_loaded = false;
    // Asks track_lists to make the selection again without reinstalling the list.
    bool reselect = false;
    bool mixer_defaults = false;  // the mixer's first-run mark, kept through every rewrite
    // The area last selected or last examined, by which track_lists tells a change made in the
    // game from its own selection.
    uint32_t last_area = 0;
};

State g;

void load_state() {
    if (g.state_loaded) return;
    // Marked before the read, so a missing or unreadable file is not tried again on every frame.
    g.state_loaded = true;
    std::vector<std::string> lines;
    if (!rt::read_lines(kStateFile, lines, kMaxStateBytes)) return;
    for (std::string& line : lines) {
        // The flag lines below are compared whole, so a carriage return left from CRLF line ends
        // would make them fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        unsigned w = 0, h = 0;
        // Both numbers must parse or the earlier value stays; of repeated lines the last one wins.
        if (std::sscanf(line.c_str(), "ScreenMode43=%ux%u", &w, &h) == 2) g.remembered[kList43] = {w, h};
        if (std::sscanf(line.c_str(), "ScreenMode169=%ux%u", &w, &h) == 2) g.remembered[kList169] = {w, h};
        if (line == "Defaults=1") g.defaults_applied = true;
        if (line == "Gamepad=1") g.pad_seen = true;
        if (line == "PadLayout=1") g.pad_layout = true;
        if (line == "MixerDefaults=1") g.mixer_defaults = true;
    }
}

}  // namespace

// Clears the runtime flags as well, so the next load_state reads the file again and the next
// track_lists installs a list afresh.
void forget_state() { g = State{}; }

namespace {

// Rewrites the whole file through a temporary one, so a failed write leaves the old file.
void save_state() {
    // The profile's forced mode lives in the same remembered slot as the player's choice, so
    // writing it out would overwrite that choice.
    if (psp_profile()) return;
    std::string text;
    // The longest line, ScreenMode169 with two ten-digit numbers, takes 36 characters and a NUL.
    char line[48];
    const char* keys[2] = {"ScreenMode43", "ScreenMode169"};
    for (int list = kList43; list <= kList169; ++list) {
        const Mode& m = g.remembered[list];
        if (m.w == 0) continue;
        std::snprintf(line, sizeof line, "%s=%ux%u\n", keys[list], m.w, m.h);
        text += line;
    }
    if (g.defaults_applied) text += "Defaults=1\n";
    if (g.pad_seen) text += "Gamepad=1\n";
    if (g.pad_layout) text += "PadLayout=1\n";
    if (g.mixer_defaults) text += "MixerDefaults=1\n";
    rt::replace_file(kStateFile, text);
}

// ---- the game mode table ----

bool active() {
    // The environment is consulted once per process, but the settings are looked at on every call,
    // so switching custommodes takes effect while the game runs.
    static const bool modes_given = env_set("SKARVEL_MODES");
    const settings::Settings* s = settings::get();
    return s->renderer_gpu && s->custommodes && !modes_given;
}

uint32_t entry_address(uint32_t i) { return kModeTable + kModeEntryBytes * i; }

Mode entry_mode(uint32_t i) {
    return {ld32(entry_address(i) + entry::kWidth), ld32(entry_address(i) + entry::kHeight)};
}

// 320x240 is class 0, 512x384 is class 1 and 640x480 is class 2; the middle class matches that one
// area exactly.
uint32_t size_class(uint32_t area) { return area < kSizeClassArea ? 0 : area == kSizeClassArea ? 1 : 2; }

// The first entry with that area, or -1.
int32_t find_area(uint32_t area) {
    const uint32_t n = std::min(ld32(kModeCount), kModeTableMax);
    for (uint32_t i = 0; i < n; ++i)
        if (ld32(entry_address(i) + entry::kArea) == area) return static_cast<int32_t>(i);
    return -1;
}

void select(Mode m, bool is169) {
    if (ld32(kModeCount) == 0) return;
    const uint32_t area = m.w * m.h;
    const int32_t i = find_area(area);
    // An area that is not in the table changes nothing, so the selection words never name a mode
    // without an entry here.
    if (i < 0) return;
    st32(kSelectedArea, area);
    st32(kSelectedIndex, static_cast<uint32_t>(i));
    st32(kSelectedClass, size_class(area));
    char label[32];
    // For 16:9 the label shows the visible band, not the buffer: 1920x1440 reads 1920*1080.
    std::snprintf(label, sizeof label, "%u*%u", m.w, is169 ? band_height(m) : m.h);
    std::memcpy(M + kModeLabel, label, std::strlen(label) + 1);
    // Recorded here so that track_lists does not take this selection for the player's pick and
    // save it.
    g.last_area = area;
}

void select_for(int32_t list) {
    const Mode fallback = list == kList169 ? Mode{1920, 1440} : Mode{640, 480};
    const uint32_t current = ld32(kSelectedArea);
    const bool empty = ld32(kModeCount) == 0;
    // The original list has no remembered slot: the current mode is kept if the list holds it,
    // otherwise 640x480 is taken.
    if (list == kListOriginal) {
        const int32_t i = empty ? -1 : find_area(current);
        select(i >= 0 ? entry_mode(static_cast<uint32_t>(i)) : fallback, false);
        return;
    }
    const bool is169 = list == kList169;
    const Mode r = g.remembered[list];
    if (empty) return select(fallback, is169);
    // A remembered mode counts only while the installed table has an entry of its area; otherwise
    // the current selection is tried next.
    if (r.w != 0 && find_area(r.w * r.h) >= 0) return select(r, is169);
    // Nothing remembered for 16:9 and the game at 640x480 (its start): take the wide default.
    const int32_t i = find_area(current);
    if (i >= 0 && !(is169 && r.w == 0 && current == kArea640x480))
        return select(entry_mode(static_cast<uint32_t>(i)), is169);
    select(fallback, is169);
}

void install_list(int32_t list) {
    const ModeList l = list_modes(list);
    for (uint32_t i = 0; i < l.count; ++i) {
        const uint32_t e = entry_address(i);
        const Mode& m = l.modes[i];
        // The three masks describe 16-bit pixels with 5 red, 6 green and 5 blue bits, matching the
        // depth written below.
        st32(e + entry::kRedMask, 0xF800);
        st32(e + entry::kGreenMask, 0x7E0);
        st32(e + entry::kBlueMask, 0x1F);
        st32(e + entry::kWidth, m.w);
        st32(e + entry::kHeight, m.h);
        st32(e + entry::kBits, 16);
        st32(e + entry::kArea, m.w * m.h);
        st32(e + entry::kClass, size_class(m.w * m.h));
    }
    // The count must be in place before select_for, because find_area searches only that many
    // entries.
    st32(kModeCount, l.count);
    st32(kModeFirst, 0);
    st32(kModeLast, l.count - 1);
    g.table_list = list;
    select_for(list);
    const uint32_t index = ld32(kSelectedIndex);
    // The index word can be stale when select found nothing, so it is checked against the list
    // before it is used for the log.
    const Mode shown = index < l.count ? entry_mode(index) : Mode{};
    rt::log("screen mode: %s list, %ux%u\n", kListNames[list], shown.w, shown.h);
    // select_for has just run, so a pending request is already met.
    g.reselect = false;
}

// Follows the game's Direct3D flag and 16/9 MODE, and remembers the mode the player picks.
void track_lists() {
    // Direct3D being off outranks the 16/9 option. With table_list at -1 the first call differs
    // from any wanted list and therefore installs one.
    const int32_t wanted = ld32(kD3dOff) != 0 ? kListOriginal : ld32(kMode169Option) != 0 ? kList169 : kList43;
    if (wanted != g.table_list) return install_list(wanted);
    if (g.reselect) {
        g.reselect = false;
        return select_for(wanted);
    }
    // Picks from the original list are not remembered; remembered has no third element.
    if (wanted == kListOriginal) return;
    const uint32_t area = ld32(kSelectedArea);
    if (area == g.last_area) return;
    g.last_area = area;
    const int32_t i = find_area(area);
    if (i < 0) return;
    const Mode m = entry_mode(static_cast<uint32_t>(i));
    // The file is rewritten only when the pick differs from the stored mode, not on each frame or
    // when the same mode is chosen again.
    if (m == g.remembered[wanted]) return;
    g.remembered[wanted] = m;
    save_state();
}

// ---- first run ----

Mode display_pixels() {
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
    if (!mode) return {1920, 1080};
    // SDL reports the mode's size in screen coordinates, and the density turns it into pixels:
    // 1440x900 at density 2 is 2880x1800. A density that is not positive counts as 1.
    const float density = mode->pixel_density > 0 ? mode->pixel_density : 1.0f;
    return {static_cast<uint32_t>(static_cast<float>(mode->w) * density),
            static_cast<uint32_t>(static_cast<float>(mode->h) * density)};
}

void apply_first_run_defaults() {
    const Mode display = display_pixels();
    // track_lists reads this word later in the same tick, so with Direct3D on the 16:9 list is
    // installed at once.
    st32(kMode169Option, 1);
    // A 16:9 mode already read from the file is kept; only an empty slot gets a mode chosen from
    // the display.
    if (g.remembered[kList169].w == 0) g.remembered[kList169] = first_run_mode(display.w, display.h);
    g.defaults_applied = true;
    save_state();
    const Mode& m = g.remembered[kList169];
    rt::log("first run: 16/9 MODE on, screen mode %ux%u (display %ux%u px)\n", m.w, band_height(m), display.w,
            display.h);
}

void apply_psp_profile() {
    // The remembered width doubles as the mark that the profile is in place, so the option is not
    // forced again on each frame.
    if (!psp_profile() || g.remembered[kList169].w == kPspMode.w) return;
    st32(kMode169Option, 1);
    g.remembered[kList169] = kPspMode;
    g.reselect = true;
    rt::log("PSP profile: 16/9 MODE, 480x360 (480x270 band)\n");
}

// Saturates where the float is beyond what the word holds.
uint32_t distance_word(float drawdistance) {
    // The word holds tenths, rounded: 2.5 becomes 25. The negated comparison below also sends NaN
    // to the largest value.
    const float v = drawdistance * 10.0f + 0.5f;
    if (!(v < 2147483648.0f)) return 0x7FFFFFFF;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

void memory_stats_step() {
    static const bool on = env_set("SKARVEL_MEM_STATS");
    static uint64_t last = 0;
    if (!on) return;
    const uint64_t now = clock_ms();
    if (now - last < 5000) return;
    last = now;
    rt::memory_stats_log();
}

// ---- the controller ----

void read_bindings(int32_t out[kBindingCount]) {
    for (uint32_t i = 0; i < kBindingCount; ++i) out[i] = static_cast<int32_t>(ld32(kJoystickBindings + 8 * i));
}

bool bindings_are(const int32_t b[kBindingCount], const int32_t set[kBindingCount]) {
    return std::equal(b, b + kBindingCount, set);
}

void apply_xbox_layout(bool forced) {
    for (uint32_t i = 0; i < kBindingCount; ++i)
        st32(kJoystickBindings + 8 * i, static_cast<uint32_t>(kXboxBindings[i]));
    // Recording the forced layout keeps the input hook from forcing it again on a later start,
    // which leaves any bindings the player then makes alone.
    if (forced) {
        g.pad_layout = true;
        save_state();
    }
    rt::log("controller: Xbox layout preset applied (RT/LT throttle/brake, LB/RB gears, A stunts)\n");
}

// Writes the Xbox-style bindings once a pad has set the joystick mode; a player's own
// bindings are rewritten at most once (PadLayout=1), and only the defaults after that.
void apply_controller_preset() {
    if (!settings::get()->controllerpreset || ld32(kControllerVa) != 2) return;
    const bool forced = g.preset_forced;
    // Cleared before any outcome is chosen, so one request overrides the player's bindings at most
    // once.
    g.preset_forced = false;
    int32_t b[kBindingCount];
    read_bindings(b);
    if (bindings_are(b, kDefaultBindings)) return apply_xbox_layout(forced);
    // A forced request goes on even when the preset is already there, because apply_xbox_layout
    // then records PadLayout=1.
    if (bindings_are(b, kXboxBindings) && !forced) return;
    if (forced) return apply_xbox_layout(forced);
    // Each value needs at most 12 characters: a space, a sign and ten digits. Keeping the last
    // text limits the log to one line per change, though this runs every frame.
    static char logged[kBindingCount * 12 + 1] = "";
    char text[sizeof logged];
    int used = 0;
    for (int32_t v : b) used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), " %d", v);
    if (std::strcmp(text, logged) == 0) return;
    std::memcpy(logged, text, sizeof logged);
    rt::log("controller: own joystick bindings kept:%s\n", text);
}

// ---- race tuning ----

constexpr uint32_t kFrameTime = 0x4E9808;  // f32, hundredths of a second
constexpr uint32_t kOpponents = 0x542874;
constexpr uint32_t kAiSpeedFactor = 0x581014;  // f32, hundredths
constexpr uint32_t kAiSpeedOffset = 0x120;     // f32 in the bike record
constexpr uint32_t kFirstAiRecord = kBikeRecords + kBikeRecordBytes;  // record 1
constexpr uint32_t kDetailRecords = 0x51D1BC;
constexpr uint32_t kDetailRecordBytes = 36, kDetailLevels = 5;
constexpr uint32_t kDetailDistances[] = {0x0, 0x4, 0x14, 0x18, 0x1C};  // LenBPlane, FlatZ, ...
constexpr uint32_t kAiBlockOffset = 0x68;  // the AI block in the bike record
constexpr uint32_t kBikes = 32;
constexpr uint32_t kFullUpdates = 60;  // a race starts with this many updates of every bike
constexpr uint64_t kCarryMs = 500;
constexpr int32_t kMaxOpponents = 23;

// acc holds the time each bike has gathered since its last update, and count its updates so far,
// up to kFullUpdates. reference is the address of the record from which distances are measured.
// saved_time and replaced carry the real frame time from game_hook_ai_lod to
// game_hook_ai_lod_after.
struct AiLod {
    float near_distance = 40000, far_distance = 80000;
    float mid_interval = 10, far_interval = 20;  // hundredths of a second
    uint32_t reference = kFirstAiRecord;
    float acc[kBikes] = {};
    uint32_t count[kBikes] = {};
    float saved_time = 0;
    bool replaced = false;
    uint64_t updates = 0, skipped = 0;
};

AiLod make_ai_lod() {
    AiLod a;
    const std::optional<std::string> tuning = rt::env_var("SKARVEL_AI_LOD");
    // Values are filled from the left and the rest keep their defaults: 30000,60000 changes just
    // the distances. Text without a comma is ignored.
    if (tuning && tuning->find(',') != std::string::npos)
        std::sscanf(tuning->c_str(), "%f,%f,%f,%f", &a.near_distance, &a.far_distance, &a.mid_interval,
                    &a.far_interval);
    rt::log("ai lod: %s (near < %g every frame, to %g one update per %g, beyond one per %g hundredths)\n",
            settings::get()->ailod ? "on" : "off", a.near_distance, a.far_distance, a.mid_interval,
            a.far_interval);
    return a;
}

AiLod& ai_lod() {
    static AiLod a = make_ai_lod();
    return a;
}

void race_setup() {
    AiLod& a = ai_lod();
    // Clearing both arrays drops time gathered in the last race and gives each bike its full run
    // of starting updates again.
    std::fill(std::begin(a.acc), std::end(a.acc), 0.0f);
    std::fill(std::begin(a.count), std::end(a.count), 0u);
}

// For each AI bike, the fraction of speed left over from its last call and the time of that call.
struct AiSpeedCarry {
    float carry[kBikes] = {};
    uint64_t seen[kBikes] = {};
};
AiSpeedCarry g_carry;

}  // namespace

// ---- pure tables ----

uint32_t band_height(Mode m) {
    // A height of three quarters of the width plus 2 marks the 16:10 band, and any other height
    // the 16:9 one: 1920x1442 gives 1200 lines, 1920x1440 gives 1080.
    const uint32_t k = m.h == m.w * 3 / 4 + 2 ? 10 : 9;
    return (m.w * k) >> 4;
}

Mode first_run_mode(uint32_t w, uint32_t h) {
    // 1920x1200 compares 192000 with 202800 and is narrow, so it gets 1920x1442; 1920x1080
    // compares 192000 with 182520 and gets 1920x1440.
    const uint32_t narrow = w * 100 < h * 169 ? 1 : 0;  // narrower than about 1.69:1 takes "+2"
    Mode m{1280, 960 + 2 * narrow};
    // The heights required are those of the band itself, so the chosen picture fits the display
    // without shrinking. The larger size below overrides this one.
    if (w >= 1920 && h >= (narrow ? 1200u : 1080u)) m = {1920, 1440 + 2 * narrow};
    if (w >= 2560 && h >= (narrow ? 1600u : 1440u)) m = {2560, 1920 + 2 * narrow};
    return m;
}

uint32_t pad_wait_ms(bool steam_deck, uint32_t controller, bool pad_seen) {
    // The longest wait applies whatever the setting is; elsewhere a sign of earlier pad use earns
    // 3 seconds, so a player without a pad waits only 300 ms.
    if (steam_deck) return 5000;
    return controller == 2 || controller == 4 || pad_seen ? 3000 : 300;
}

// ---- answers for the other layers ----

void patch_image() {
    uint8_t* banner = M + kBannerAddress;
    // The text is replaced only if all 16 characters and the NUL match, so an image with other
    // bytes there stays as it is.
    if (std::memcmp(banner, kBanner, 16) != 0 || banner[16] != 0) return;
    std::memcpy(banner, kNewBanner, 10);
    // The 10 new characters and these 7 zeros cover the old text and its NUL, leaving no tail of
    // it behind.
    std::memset(banner + 10, 0, 7);
}

void frame_tick() {
    memory_stats_step();
    const float drawdistance = settings::get()->drawdistance;
    // Only the game's default of 10 is replaced, so a distance the player has chosen stands.
    if (drawdistance > 1.0f && ld32(kDistanceWord) == 10) st32(kDistanceWord, distance_word(drawdistance));
    if (!active() || ld32(kModeCount) == 0) return;
    load_state();
    // These steps wait for the options hook, as they write option words that loading could
    // replace, and run before track_lists so that it sees their result in the same tick.
    if (g.options_loaded && !g.defaults_applied) apply_first_run_defaults();
    if (g.options_loaded) {
        apply_controller_preset();
        apply_psp_profile();
    }
    track_lists();
}

bool first_run() {
    load_state();
    return !g.defaults_applied;
}

// Answers whether the mark was already set, and sets it: the caller gets false once and true from
// then on, also in later runs if the file was written.
bool mark_mixer_defaults() {
    load_state();
    if (g.mixer_defaults) return true;
    g.mixer_defaults = true;
    save_state();
    return false;
}

bool mode_169_live() { return ld32(kMode169Live) != 0; }

uint32_t preferred_frame_width() {
    load_state();
    // The wider of the two remembered modes, or 0 when neither is known.
    return std::max(g.remembered[kList43].w, g.remembered[kList169].w);
}

uint32_t controller() { return ld32(kControllerVa); }

bool initials_entry_active() {
    const uint32_t menu = ld32(kCurrentMenu);
    // The menu word is a guest address, so zero has to be ruled out before the page kind is read
    // through it.
    if (menu == 0 || ld32(menu + kMenuPageKindOffset) != kNameEntryPage) return false;
    for (uint32_t address : kEntryInputAddresses)
        if (ld32(address) == 0) return false;
    return ld32(kInitialsCount) < kMaxInitials;
}

int32_t initials_count() { return static_cast<int32_t>(ld32(kInitialsCount)); }

// A race_hud_ms of 0 is no drawing at all, not one at the clock's start.
bool speedometer_button() {
    if (race_hud_ms == 0 || clock_ms() - race_hud_ms > kSpeedometerShownMs) return false;
    // If the player has bound the Back button to a game action, the button belongs to that action
    // and does not cycle the speedometer.
    for (uint32_t i = 0; i < kBindingCount; ++i)
        if (static_cast<int32_t>(ld32(kJoystickBindings + 8 * i)) == kBackButtonBinding) return false;
    return true;
}

}  // namespace game

namespace rt {

void icount_dump(const char*) {}

}  // namespace rt

// ---- the hooks ----

using namespace game;

void game_hook_screen_mode_loaded() {
    g.options_loaded = true;
    // Without this request, an area left by the loading that differs from last_area would be taken
    // for a player's pick and saved.
    if (active()) g.reselect = true;
}

// The label's height becomes the band's while the game draws 16:9 with Direct3D.
void game_hook_mode_label() {
    if (!active() || ld32(kMode169Option) == 0 || ld32(kD3dOff) != 0) return;
    const Mode m{ld32(R.esp + 8), ld32(R.esp + 12)};
    // The height is changed in place on the guest stack, so the game formats its label from it:
    // 1280 and 960 become 1280 and 720.
    st32(R.esp + 12, band_height(m));
}

void game_hook_band() {
    if (!active()) return;
    const uint32_t w = R.ebp;
    // Only the heights with 2 added are handled, 1920 by 1442 giving 1200; for the rest eax keeps
    // the game's own result.
    if (R.edi == w * 3 / 4 + 2) R.eax = (w * 10) >> 4;
}

void game_hook_input_loaded() {
    load_state();
    plat::HostInfo* info = plat::host()->info;
    const bool deck = info->is_steam_deck();
    const uint32_t c = ld32(kControllerVa);
    const uint64_t start = clock_ms();
    const bool ready = w32::wait_for_gamepad(pad_wait_ms(deck, c, g.pad_seen));
    rt::log("gamepad: %s after %llu ms (CONTROLLER %u)\n", ready ? "ready" : "none",
            static_cast<unsigned long long>(clock_ms() - start), c);
    // Once stored, this lengthens the wait on later starts from 300 to 3000 ms, even if the
    // controller setting is neither 2 nor 4.
    if (ready && !g.pad_seen) {
        g.pad_seen = true;
        save_state();
    }
    // A setting of 2 or 4 is left alone. The Steam Deck switches to the joystick even if no pad
    // has answered in time.
    if ((ready || deck) && settings::get()->controllerpreset && c != 2 && c != 4) {
        st32(kControllerVa, 2);
        g.preset_forced = !g.pad_layout && !info->pad_only();
        rt::log("%s: CONTROLLER set to JOYSTICK (analog)\n", deck ? "Steam Deck" : "controller found");
    }
    // The word is read again because the step above may already have set it, while c still holds
    // the old value.
    if (info->pad_only() && ld32(kControllerVa) != 2) {
        st32(kControllerVa, 2);
        rt::log("pad-only host: CONTROLLER set to JOYSTICK\n");
    }
}

// Appends the pad's name for the input to the game's own text and answers 1, or answers 0 and
// writes nothing when there is no name.
uint32_t game_hook_joy_label() {
    const char* label = w32::pad_input_label(static_cast<int32_t>(ld32(R.eax + 4)));
    if (!label) return 0;
    char text[64];
    const char* own = reinterpret_cast<const char*>(M + R.esp + 24);
    const size_t n = strnlen(own, sizeof text - 1);
    std::memcpy(text, own, n);
    text[n] = 0;
    char out[sizeof text + 64];
    std::snprintf(out, sizeof out, "%s %s", text, label);
    // The joined text can exceed the space, so it is cut to 63 characters and a NUL before it is
    // copied to the guest stack.
    out[sizeof text - 1] = 0;  // the game's room: 64 bytes
    std::memcpy(M + R.esp + 88, out, std::strlen(out) + 1);
    return 1;
}

void game_hook_counter() {
    // The wider signed type lets -1 differ from any 32-bit style, so the first call always logs.
    static int64_t logged = -1;  // the style last logged
    // Set on each call, before any early return, because speedometer_button uses it to tell
    // whether the race display is still being drawn.
    race_hud_ms = clock_ms();
    if (ld32(kSpeedometerShown) != 0) {
        const uint32_t style = ld32(kSpeedometerStyle);
        if (style == logged) return;
        logged = style;
        if (style != 0)
            rt::log("speedometer: style %u (F7 / gamepad Back cycles it)\n", style);
        else
            rt::log("speedometer: hidden (F7 / gamepad Back shows it)\n");
    } else if (logged != 0) {
        logged = 0;
        rt::log("speedometer: hidden (F7 / gamepad Back shows it)\n");
    }
}

// Raises the lean value by up to a fifth, to at most 20.
void game_hook_lean() {
    const float f = ldf(kLeanValue);
    if (ld32(R.esi + kLeanBlockOffset) != 0 || !(f > 0.0f)) return;
    // 10 becomes 12, 18 becomes 20 instead of 21.6, and 25 stays 25, since the outer maximum never
    // lowers the value. The result goes to the stack slot, not to the lean word.
    stf(R.esp + 16, std::max(f, std::min(1.2f * f, 20.0f)));
}

void game_hook_opponents() {
    static const std::optional<int32_t> opponents = []() -> std::optional<int32_t> {
        const std::optional<std::string> v = rt::env_var("SKARVEL_OPPONENTS");
        if (!v) return std::nullopt;
        // Text that is not a number counts as 0 opponents; without the variable the game's own
        // number stays.
        return std::clamp(std::atoi(v->c_str()), 0, kMaxOpponents);
    }();
    race_setup();
    if (opponents) st32(kOpponents, static_cast<uint32_t>(*opponents));
}

void ai_lod_race_setup() { race_setup(); }

// Keeps the fraction of the AI target speed that the game's integer speed drops.
void game_hook_ai_speed() {
    const uint32_t record = R.esi;
    // Only an address at the exact start of a record passes. The lower bound comes first because
    // the unsigned subtraction would wrap below it.
    if (record < kFirstAiRecord || (record - kFirstAiRecord) % kBikeRecordBytes != 0) return;
    const uint32_t j = (record - kFirstAiRecord) / kBikeRecordBytes;
    if (j >= kBikes) return;
    const uint64_t now = clock_ms();
    // A remainder older than half a second belongs to an earlier stretch of driving and is
    // dropped.
    const float carry = now - g_carry.seen[j] <= kCarryMs ? g_carry.carry[j] : 0.0f;
    g_carry.seen[j] = now;
    const float product = ldf(record + kAiSpeedOffset) * ldf(kAiSpeedFactor);
    const float x = product * 0.01f + carry;
    // Beyond what eax holds (or not a number): the game's speed stands.
    if (!(std::fabs(x) < 2147483648.0f)) {
        g_carry.carry[j] = 0;
        return;
    }
    // Truncation goes towards zero and the remainder keeps its sign. A steady 1.55 first gives 1
    // and carries 0.55, then reaches 2.10, giving 2 and carrying 0.10.
    const float whole = std::trunc(x);
    g_carry.carry[j] = x - whole;
    R.eax = R.edi + static_cast<uint32_t>(static_cast<int32_t>(whole));
}

void game_hook_detail_loaded() {
    const float d = settings::get()->drawdistance;
    if (!(d > 1.0f)) return;
    for (uint32_t r = 0; r < kDetailLevels; ++r)
        for (uint32_t offset : kDetailDistances) {
            const uint32_t a = kDetailRecords + kDetailRecordBytes * r + offset;
            // The distances are scaled in place, so each call must follow a fresh load of the
            // records; a second one would multiply them again.
            stf(a, ldf(a) * d);
        }
    const uint32_t last = kDetailRecords + kDetailRecordBytes * (kDetailLevels - 1);
    rt::log("draw distance x%g: detail 5 LenBPlane %g, FlatZ %g, bike models x%g\n", d, ldf(last), ldf(last + 4),
            3.0 * d);
}

void game_hook_bike_lod() {
    static const double scale = [] {
        const std::optional<std::string> v = rt::env_var("SKARVEL_BIKE_LOD_SCALE");
        const double s = v ? std::atof(v->c_str()) : 1.0;
        // Zero, negative, infinite and NaN scales fall back to 1, so the division below never has
        // a zero or undefined divisor from here.
        return s > 0 && std::isfinite(s) ? s : 1.0;
    }();
    const double d = settings::get()->drawdistance;
    const double factor = scale * (d > 1.0 ? 3.0 * d : 1.0);
    // The value on top of the emulated x87 stack is divided, so the bike counts as nearer: with a
    // draw distance of 2 and a scale of 1, 600 becomes 100.
    if (factor != 1.0) F.st[F.top & 7] /= factor;
}

// 1: this far bike skips its update now; its time accumulates for the next one.
uint32_t game_hook_ai_lod() {
    if (!settings::get()->ailod) return 0;
    AiLod& a = ai_lod();
    const uint32_t bike = R.ebx, block = R.edi;
    if (bike >= kBikes || ld32(block) == 0) return 0;
    if (ld32(block - 0x60) != 0) {
        // A bike with this word set becomes the point from which the others are measured and is
        // itself updated every frame.
        a.reference = block - kAiBlockOffset;
        a.acc[bike] = 0;
        return 0;
    }
    const float t = ldf(kFrameTime);
    float acc = a.acc[bike];
    // With the default intervals, more than 80 hundredths gathered is discarded, so a bike does
    // not make one huge step after a long gap.
    if (acc > 4 * a.far_interval) acc = a.acc[bike] = 0;
    // The block lies 0x68 into its record, so block - 0x2C is the same field as 0x3C from the
    // start of the reference record.
    const float dx = ldf(block - 0x2C) - ldf(a.reference + 0x3C);
    const float dy = ldf(block - 0x28) - ldf(a.reference + 0x40);
    const float dz = ldf(block - 0x24) - ldf(a.reference + 0x44);
    const float d2 = dx * dx + dy * dy + dz * dz;
    float interval = 0;
    // Squared distances avoid a square root. A near bike, or one still in its starting updates,
    // keeps the interval 0 and is never skipped.
    if (!(d2 < a.near_distance * a.near_distance) && a.count[bike] >= kFullUpdates)
        interval = d2 < a.far_distance * a.far_distance ? a.mid_interval : a.far_interval;
    acc += t;
    a.acc[bike] = acc;
    // With an interval of 10 and frames of 3, the sums 3, 6 and 9 are skipped and 12 runs the
    // update.
    if (interval > acc) {
        a.skipped += 1;
        return 1;
    }
    if (acc != t) {
        a.saved_time = t;
        // The update reads the gathered time as its frame time and so covers the skipped frames in
        // one step. When nothing was skipped the word is already right.
        stf(kFrameTime, acc);
        a.replaced = true;
    }
    a.acc[bike] = 0;
    if (a.count[bike] < kFullUpdates) a.count[bike] += 1;
    a.updates += 1;
    return 0;
}

void game_hook_ai_lod_after() {
    AiLod& a = ai_lod();
    if (a.replaced) {
        // The real frame time must return before other code reads the word, or that code would run
        // with one bike's gathered time.
        stf(kFrameTime, a.saved_time);
        a.replaced = false;
    }
    static const bool report = env_set("SKARVEL_PROF");
    static uint64_t last = 0;
    if (!report) return;
    const uint64_t now = clock_ms();
    if (now - last < 5000) return;
    last = now;
    const uint64_t total = a.updates + a.skipped;
    if (total > 0)
        rt::log("ai lod: %llu updates, %llu skipped (%.0f%%) in 5 s\n", static_cast<unsigned long long>(a.updates),
                static_cast<unsigned long long>(a.skipped), 100.0 * static_cast<double>(a.skipped) / total);
    // Cleared after each report, so the percentages cover only the time since the last one.
    a.updates = a.skipped = 0;
}
