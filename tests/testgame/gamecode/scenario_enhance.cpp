// Scenarios of the game enhancements: the game's code calls each hook at its point with
// the registers and stack the hook reads, then uses what the hook left, and reports
// through OutputDebugStringA.
//   modes     the mode table through the first run, the player's picks, 4:3 and D3D off
//   pad       the controller start, the preset, the control-screen label, the lean, and
//             the pad's Back as the speedometer key in a window loop (exit 0 on F7, else 5)
//   pad-own   the player's own bindings through 100 frames, one changed at frame 50
//   race      opponents, detail and bike distances, AI level of detail, AI speed, pitch
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/host_video.h"
#include "runtime/memory.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

namespace md = gamedata::modes;
namespace ct = gamedata::controls;
namespace rc = gamedata::race;
namespace bk = gamedata::bike;

inline float ldf(uint32_t va) {
    float v;
    std::memcpy(&v, M + va, 4);
    return v;
}
inline void stf(uint32_t va, float v) { std::memcpy(M + va, &v, 4); }

// One 2D frame: its presentation runs the enhancements' tick.
void frame() {
    static uint32_t pixels = 0;
    if (!pixels) pixels = rt::heap_alloc(640 * 480 * 2, true);
    host::present_rgb16(M + pixels, 640, 480, 640 * 2, false);
}

// ---- modes ----

// What the game's DirectDraw enumeration leaves: 8 modes, 640x480 current.
void enumerate_modes() {
    const uint32_t sizes[8][2] = {{320, 200}, {320, 240}, {640, 400}, {640, 480},
                                  {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t e = md::kTable + md::kEntryBytes * i, w = sizes[i][0], h = sizes[i][1];
        const uint32_t words[9] = {0xF800, 0x7E0, 0x1F, w, h, 16, w * h, w * h > 0x30000 ? 2u : 0u, 0x5EED};
        for (uint32_t k = 0; k < 9; ++k) st32(e + 4 * k, words[k]);
    }
    st32(md::kCount, 8);
    st32(md::kFirst, 0);
    st32(md::kLast, 7);
    st32(md::kSelectedArea, 640 * 480);
    st32(md::kSelectedIndex, 3);
}

void report_modes(const char* when, uint32_t site) {
    const uint32_t n = ld32(md::kCount);
    std::string sizes;
    for (uint32_t i = 0; i < n && i < md::kMaxEntries; ++i) {
        const uint32_t e = md::kTable + md::kEntryBytes * i;
        sizes += " " + std::to_string(ld32(e + md::kWidth)) + "x" + std::to_string(ld32(e + md::kHeight));
    }
    say(site, "modes %s: %u entries%s\n", when, n, sizes.c_str());
    say(site + 0x10, "modes %s: index %u area %u class %u label \"%s\" 16/9 MODE %u distance %u\n", when,
        ld32(md::kSelectedIndex), ld32(md::kSelectedArea), ld32(md::kSelectedClass),
        reinterpret_cast<const char*>(M + md::kLabel), ld32(md::kOption169), ld32(md::kDistanceWord));
}

// The player's pick in the game's menu: the game writes the area and index itself.
void pick(uint32_t w, uint32_t h) {
    for (uint32_t i = 0; i < ld32(md::kCount) && i < md::kMaxEntries; ++i)
        if (ld32(md::kTable + md::kEntryBytes * i + md::kArea) == w * h) {
            st32(md::kSelectedArea, w * h);
            st32(md::kSelectedIndex, i);
            return;
        }
}

// The game formats a mode's label with the width and height it pushed.
void mode_label(uint32_t w, uint32_t h, uint32_t site) {
    R.esp -= 16;
    st32(R.esp + 8, w);
    st32(R.esp + 12, h);
    game_hook_mode_label();
    say(site, "label \"%u*%u\"\n", ld32(R.esp + 8), ld32(R.esp + 12));
    R.esp += 16;
}

// The game's band height: width in ebp, the mode's height in edi, its own 16:9 in eax.
void band(uint32_t w, uint32_t h, uint32_t site) {
    const uint32_t ebp = R.ebp, edi = R.edi;
    R.ebp = w;
    R.edi = h;
    R.eax = w * 9 / 16;
    game_hook_band();
    say(site, "band %ux%u: %u\n", w, h, R.eax);
    R.ebp = ebp;
    R.edi = edi;
}

void modes_setup() {
    enumerate_modes();
    st32(md::kDistanceWord, 10);
    game_hook_screen_mode_loaded();
}

void modes_scenario() {
    constexpr uint32_t site = kModesScenario;
    modes_setup();
    frame();
    report_modes("start", site + 0x10);
    mode_label(1920, 1442, site + 0x30);
    band(1280, 962, site + 0x40);
    band(1280, 960, site + 0x50);
    pick(1920, 1442);
    frame();
    report_modes("picked 1920x1442", site + 0x60);
    st32(md::kOption169, 0);
    frame();
    report_modes("16/9 MODE off", site + 0x80);
    pick(1600, 1200);
    frame();
    report_modes("picked 1600x1200", site + 0xA0);
    st32(md::kSoftwareRenderer, 1);
    frame();
    report_modes("Direct3D off", site + 0xC0);
    call_api("KERNEL32", "ExitProcess", {0}, site + 0xE0);
}

// ---- pad ----

constexpr uint32_t kSentinel = 0x5E47;

void set_bindings(const int32_t (&b)[7]) {
    for (uint32_t i = 0; i < ct::kBindingCount; ++i) {
        st32(ct::kBindings + ct::kBindingStride * i, static_cast<uint32_t>(b[i]));
        st32(ct::kBindings + ct::kBindingStride * i + 4, kSentinel + i);
    }
}

void report_bindings(const char* when, uint32_t site) {
    std::string text;
    bool intact = true;
    for (uint32_t i = 0; i < ct::kBindingCount; ++i) {
        text += " " + std::to_string(static_cast<int32_t>(ld32(ct::kBindings + ct::kBindingStride * i)));
        intact = intact && ld32(ct::kBindings + ct::kBindingStride * i + 4) == kSentinel + i;
    }
    say(site, "bindings %s:%s, sentinels %s, CONTROLLER %u\n", when, text.c_str(), intact ? "intact" : "changed",
        ld32(ct::kController));
}

// The control screen builds the text of the game's button 1: the input's number at
// [eax + 4], its own text at esp + 24, the hook's at esp + 88.
void control_label(uint32_t site) {
    R.esp -= 160;
    const uint32_t input = R.esp + 128;
    st32(input + 4, 0);
    std::memcpy(M + R.esp + 24, "Button 1", 9);
    std::memset(M + R.esp + 88, 0, 32);
    const uint32_t eax = R.eax;
    R.eax = input;
    const uint32_t taken = game_hook_joy_label();
    say(site, "joy label %u \"%s\"\n", taken, taken ? reinterpret_cast<const char*>(M + R.esp + 88) : "Button 1");
    R.eax = eax;
    R.esp += 160;
}

// The game reads its lean value for bike 1 into the slot at esp + 16.
void leans(uint32_t site) {
    const uint32_t record = rc::bike_record(1);
    st32(record + bk::kLeanBlock, 0);
    std::string text;
    for (float lean : {10.0f, 18.0f, 25.0f, 0.0f}) {
        R.esp -= 32;
        stf(ct::kLean, lean);
        stf(R.esp + 16, lean);
        const uint32_t esi = R.esi;
        R.esi = record;
        game_hook_lean();
        R.esi = esi;
        text += " " + std::to_string(static_cast<int>(ldf(R.esp + 16)));
        R.esp += 32;
    }
    say(site, "lean:%s\n", text.c_str());
}

void pad_setup(const int32_t (&bindings)[7], uint32_t site) {
    st32(ct::kController, 0);
    set_bindings(bindings);
    game_hook_input_loaded();
    modes_setup();
    frame();
    report_bindings("after the first frame", site);
    control_label(site + 0x10);
    leans(site + 0x20);
}

constexpr uint32_t kWmDestroy = 0x2, kWmKeyDown = 0x100, kWmTimer = 0x113, kVkF7 = 0x76;
constexpr uint32_t kWatchdog = 1, kHudTimer = 2;

// The race display draws the speedometer every timer tick; F7 ends it.
void pad_window_procedure() {
    const uint32_t hwnd = ld32(R.esp + 4), msg = ld32(R.esp + 8), wparam = ld32(R.esp + 12);
    constexpr uint32_t site = kPadWindowProcedure;
    uint32_t result = 0;
    if (msg == kWmTimer && wparam == kHudTimer) {
        st32(ct::kSpeedometerShown, 1);
        st32(ct::kSpeedometerStyle, 2);
        game_hook_counter();
    } else if (msg == kWmTimer) {
        call_api("USER32", "PostQuitMessage", {5}, site + 0x10);
    } else if (msg == kWmKeyDown && wparam == kVkF7) {
        say(site + 0x20, "WM_KEYDOWN 0x%02X\n", wparam);
        call_api("USER32", "DestroyWindow", {hwnd}, site + 0x30);
    } else if (msg == kWmDestroy) {
        call_api("USER32", "PostQuitMessage", {0}, site + 0x40);
    } else {
        result = call_api("USER32", "DefWindowProcA", {hwnd, msg, wparam, ld32(R.esp + 16)}, site + 0x50);
    }
    R.eax = result;
    ret(16);
}

void pad_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x60;
    constexpr uint32_t site = kPadScenario;
    pad_setup({0, 1, -2, -3, 2, 3, -1}, site + 0x10);
    // Without the joystick mode there is no pad to press Back on.
    if (ld32(ct::kController) != 2) call_api("KERNEL32", "ExitProcess", {0}, site + 0x40);
    const uint32_t hwnd = create_game_window(kPadWindowProcedure, R.ebp - 0x60, site + 0x50);
    call_api("USER32", "SetTimer", {hwnd, kWatchdog, 10000, 0}, site + 0x80);
    call_api("USER32", "SetTimer", {hwnd, kHudTimer, 16, 0}, site + 0x90);
    run_message_loop(R.ebp - 0x30, site + 0xA0);
}

void pad_own_scenario() {
    constexpr uint32_t site = kPadOwnScenario;
    pad_setup({0, 1, -2, -3, 2, 3, 5}, site + 0x10);
    for (int i = 0; i < 100; ++i) {
        if (i == 50) st32(ct::kBindings + ct::kBindingStride * 6, 4);
        frame();
    }
    report_bindings("after 100 frames", site + 0x40);
    call_api("KERNEL32", "ExitProcess", {0}, site + 0x50);
}

// ---- race ----

void race_setup(uint32_t site) {
    st32(rc::kOpponents, 5);
    game_hook_opponents();
    say(site, "opponents %u\n", ld32(rc::kOpponents));
    for (uint32_t r = 0; r < rc::kDetailLevels; ++r)
        for (uint32_t i = 0; i < 9; ++i) stf(rc::kDetailRecords + rc::kDetailBytes * r + 4 * i, 1000.0f * (r + 1) + i);
    game_hook_detail_loaded();
    std::string text;
    for (uint32_t i = 0; i < 9; ++i) text += " " + std::to_string(static_cast<int>(ldf(rc::kDetailRecords + 4 * 36 + 4 * i)));
    say(site + 0x10, "detail 5:%s\n", text.c_str());
    F.top = (F.top - 1) & 7;  // fld: the model's distance
    F.st[F.top] = 6000;
    game_hook_bike_lod();
    say(site + 0x20, "bike lod %g\n", F.st[F.top]);
    F.top = (F.top + 1) & 7;
}

// 70 frames over bikes 1 to 4 (1 the reference, 3 at 50000 units), frame time 3.
void ai_frames(uint32_t site) {
    const float x[5] = {0, 0, 2000, 50000, -30000};
    for (uint32_t k = 1; k <= 4; ++k) {
        const uint32_t r = rc::bike_record(k);
        st32(r + bk::kAiBlock, 1);
        st32(r + bk::kIsReference, k == 1);
        stf(r + bk::kPosition, x[k]);
    }
    stf(rc::kFrameTime, 3);
    std::string bike3;
    uint32_t updates[5] = {}, full = 0;
    bool restored = true;
    for (int frame = 0; frame < 70; ++frame)
        for (uint32_t k = 1; k <= 4; ++k) {
            const uint32_t ebx = R.ebx, edi = R.edi;
            R.ebx = k;
            R.edi = rc::bike_record(k) + bk::kAiBlock;
            const uint32_t skip = game_hook_ai_lod();
            if (!skip) ++updates[k];  // the update stand-in: it runs on the frame time it finds
            if (k == 3 && frame >= 60) bike3 += skip ? " skip" : " " + std::to_string(static_cast<int>(ldf(rc::kFrameTime)));
            if (k == 3 && !skip && frame < 60) full += ldf(rc::kFrameTime) == 3;
            game_hook_ai_lod_after();
            restored = restored && ldf(rc::kFrameTime) == 3;
            R.ebx = ebx;
            R.edi = edi;
        }
    say(site, "ai lod: updates %u %u %u %u, bike 3 %u at 3 then%s; frame time 3 after each: %d\n", updates[1],
        updates[2], updates[3], updates[4], full, bike3.c_str(), restored);
}

void ai_speeds(uint32_t site) {
    const uint32_t r = rc::bike_record(2);
    stf(r + bk::kAiSpeed, 50);
    stf(rc::kAiSpeedFactor, 1);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const uint32_t esi = R.esi, edi = R.edi;
        R.esi = r;
        R.edi = 400;
        R.eax = 0;
        game_hook_ai_speed();
        text += " +" + std::to_string(R.eax - R.edi);
        R.esi = esi;
        R.edi = edi;
    }
    say(site, "ai speed:%s\n", text.c_str());
}

// A frame of that pitch about the bike's axis, as the physics writes it.
void write_frame(uint32_t frame, double pitch) {
    const double c = std::cos(pitch), s = std::sin(pitch);
    const float rows[9] = {1, 0, 0, 0, static_cast<float>(c), static_cast<float>(-s), 0, static_cast<float>(s),
                           static_cast<float>(c)};
    for (int i = 0; i < 9; ++i) stf(frame + 4 * i, rows[i]);
}

double pitch_of(uint32_t frame) {
    const double x = ldf(frame + 24), y = ldf(frame + 28), z = ldf(frame + 32);
    return std::asin(y / std::sqrt(x * x + y * y + z * z));
}

// 20 frames of 16 ms: the physics hook, the physics stand-in, the view hook, the draw
// stand-in that notes the pitch it shows.
void pitch_frames(uint32_t site) {
    const uint32_t k = 3, r = rc::bike_record(k);
    st32(rc::kViewedBike, k);
    st32(rc::kFrameMs, 16);
    uint8_t physics[0x3209];
    bool restored = true;
    uint32_t changed = 0;
    for (int f = 0; f < 20; ++f) {
        game_hook_pitch_sim();
        if (f > 0) restored = restored && std::memcmp(M + r, physics, sizeof physics) == 0;
        const double raw = f < 5 ? 0 : f < 15 ? 0.2 : 0.8;
        write_frame(r + bk::kFrame, raw);
        write_frame(r + bk::kCameraFrame, raw);
        for (int i = 0; i < 3; ++i) stf(r + bk::kForward + 4 * i, ldf(r + bk::kFrame + 24 + 4 * i));
        std::memcpy(physics, M + r, sizeof physics);
        game_hook_pitch_view();
        changed += std::memcmp(M + r, physics, sizeof physics) != 0;
        say(site, "pitch frame %d: raw %.2f shown %.4f camera %.4f\n", f, raw, pitch_of(r + bk::kFrame),
            pitch_of(r + bk::kCameraFrame));
    }
    game_hook_pitch_sim();
    restored = restored && std::memcmp(M + r, physics, sizeof physics) == 0;
    say(site + 0x10, "pitch: %u frames changed, the physics bytes back each time: %d\n", changed, restored);
}

void race_scenario() {
    constexpr uint32_t site = kRaceScenario;
    race_setup(site + 0x10);
    ai_frames(site + 0x40);
    ai_speeds(site + 0x50);
    pitch_frames(site + 0x60);
    call_api("KERNEL32", "ExitProcess", {0}, site + 0x80);
}

}  // namespace

const RecompFunction enhance_functions[] = {
    {kModesScenario, 0, &modes_scenario},
    {kPadScenario, 0, &pad_scenario},
    {kPadOwnScenario, 0, &pad_own_scenario},
    {kPadWindowProcedure, 0, &pad_window_procedure},
    {kRaceScenario, 0, &race_scenario},
};
const uint32_t enhance_function_count = 5;

}  // namespace tg
