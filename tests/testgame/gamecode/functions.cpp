// The test game's code, written the way translated code is. The entry point reads the
// command line through GetCommandLineA and runs the scenario its first word names:
//   exit=N          return N from the entry point
//   exitprocess=N   ExitProcess(N)
//   import          call an import that has no emulation
//   unknown         call an address that is neither code nor a thunk
//   nullread        read guest address 0x10
//   patch           exit 0 when the image was patched, else 3
//   teb             exit 0 when the thread environment is as Windows sets it up
//   natives-2d      the 2D natives against their translated bodies (seed=N)
//   natives-math    the maths, scene-matrix and track-sector natives likewise (seed=N)
//   process         a C runtime's KERNEL32 start-up calls (exit 0, else 10 + the check)
//   window          a window, its message loop, timers, a hook and a dialog until the
//                   host asks to quit (exit 0, else 10 + the check)
//   files           files, INI file, registry, modules and resources (likewise)
//   sound           DirectSound buffers played, streamed and mixed (exit 0, else the check)
//   input           the window's key, character and mouse messages and the joysticks
//                   under scripted input (exit 0)
//   cd, cd-exit     the CD's music and the mixer (exit 0, else the failing check),
//                   and an exit while the CD plays (exit 7)
//   ddraw           DirectDraw surfaces, blits, flips, palettes and 16:9 frames (exit 0,
//                   else the number of the failing check)
//   natives-geom    the geometry natives against their translated bodies (seed=N)
//   natives-text    the loading, formatting and text natives on a texture and HUD strings
//   win32           the whole Win32 layer in one message loop (exit 0, else the check)
//   d3d, d3d-hostile Direct3D devices, textures and execute buffers, and malformed
//                   execute buffers (exit 0, else the failing check; 5 without Direct3D)
//   modes, pad, pad-own, race   the game enhancements' hooks at their points (exit 0)
//   natives-bike    8 bikes' simulation steps on the ring (exit 0; 1 when a bike stood still)
//   tracks, options, button     the data disk's tracks, the options page and the Info
//                   button's caption (exit 0)
//   (and the scenarios of scenarios.h)
// Anything else (the settings' parameter line, say) runs the default scenario, which
// shows 2D frames and plays a tone.
#include "tests/testgame/gamecode/functions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using testgame::slot_of;

// Guest addresses of the test game's functions.
constexpr uint32_t kEntry = testgame::kEntryVa;
constexpr uint32_t kCheckPatch = 0x00401200;
constexpr uint32_t kCheckTeb = 0x00401300;

std::string guest_string(uint32_t va) {
    std::string s;
    while (ld8(va)) s += static_cast<char>(ld8(va++));
    return s;
}

// The first word after "game.EXE ".
std::string scenario_word(const std::string& cmdline) {
    size_t start = cmdline.find(' ');
    if (start == std::string::npos) return "";
    ++start;
    const size_t end = cmdline.find(' ', start);
    return cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

uint32_t number_after(const std::string& word) {
    return static_cast<uint32_t>(std::strtoul(word.c_str() + word.find('=') + 1, nullptr, 10));
}

// 0x401200: eax = 0 when "FULL D3D VERSION" became "RECOMPILED" and seven zero bytes.
void check_patch() {
    const uint32_t banner = testgame::kD3dBannerVa;
    bool ok = std::memcmp(M + banner, "RECOMPILED", 10) == 0;
    for (uint32_t a = banner + 10; a <= banner + 16; ++a) ok = ok && ld8(a) == 0;
    R.eax = ok ? 0 : 3;
    ret();
}

// 0x401300: eax = 0 when the thread environment is the one the loader promises, else
// the number of the first check that failed.
void check_teb() {
    const uint32_t teb = R.fs_base;
    const struct {
        bool ok;
    } checks[] = {
        {teb == 0x7FFDE000},          {ld32(teb + 0x00) == 0xFFFFFFFF}, {ld32(teb + 0x04) == 0x300000},
        {ld32(teb + 0x08) == 0x100000}, {ld32(teb + 0x18) == teb},        {ld32(teb + 0x20) == 1},
        {ld32(teb + 0x24) == 1},        {ld32(teb + 0x30) == 0x7FFDF000}, {ld32(0x7FFDF008) == 0x400000},
        {F.cw == 0x27F},                {R.df == 0},
    };
    R.eax = 0;
    for (uint32_t i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
        if (!checks[i].ok) {
            R.eax = 10 + i;
            break;
        }
    }
    ret();
}

// 0x401000: the entry point.
void entry() {
    push(R.ebp);
    R.ebp = R.esp;
    call_import(slot_of("KERNEL32", "GetCommandLineA"), kEntry + 0x06);
    const std::string word = scenario_word(guest_string(R.eax));

    if (word.rfind("exit=", 0) == 0) {
        R.eax = number_after(word);
    } else if (word.rfind("exitprocess=", 0) == 0) {
        push(number_after(word));
        call_import(slot_of("KERNEL32", "ExitProcess"), kEntry + 0x20);
    } else if (word == "import") {
        call_import(slot_of("KERNEL32", "UnemulatedTestImport"), kEntry + 0x30);
    } else if (word == "unknown") {
        call(0x12345678, kEntry + 0x40);
    } else if (word == "nullread") {
        R.eax = ld32(0x10);
    } else if (word == "patch") {
        call(kCheckPatch, kEntry + 0x50);
    } else if (word == "teb") {
        call(kCheckTeb, kEntry + 0x60);
    } else {
        uint32_t target = kDefaultScenario;
        for (const Scenario& sc : kCalledScenarios)
            if (word == sc.word) target = sc.va;
        call(target, kEntry + 0x70);
    }
    R.esp = R.ebp;
    R.ebp = pop();
    ret();
}

const RecompFunction base_functions[] = {
    {kEntry, 0, &entry},
    {kCheckPatch, 0, &check_patch},
    {kCheckTeb, 0, &check_teb},
};

const RecompFunction fallback_functions[] = {
    {kCheckTeb, 0, &check_teb},
};

}  // namespace

// Every scenario file's functions, sorted by guest address as the descriptor requires.
// Built on first use, so the descriptor's initialiser can ask for it in any order.
const std::vector<RecompFunction>& functions() {
    static const std::vector<RecompFunction> all = [] {
        std::vector<RecompFunction> v(std::begin(base_functions), std::end(base_functions));
        v.insert(v.end(), seh_functions, seh_functions + seh_function_count);
        v.insert(v.end(), show_functions, show_functions + show_function_count);
        v.insert(v.end(), natives_2d_functions, natives_2d_functions + natives_2d_function_count);
        v.insert(v.end(), natives_2d_scenario_functions,
                 natives_2d_scenario_functions + natives_2d_scenario_function_count);
        v.insert(v.end(), natives_math_functions, natives_math_functions + natives_math_function_count);
        v.insert(v.end(), natives_math_scenario_functions,
                 natives_math_scenario_functions + natives_math_scenario_function_count);
        v.insert(v.end(), process_functions, process_functions + process_function_count);
        v.insert(v.end(), window_functions, window_functions + window_function_count);
        v.insert(v.end(), files_functions, files_functions + files_function_count);
        v.insert(v.end(), sound_functions, sound_functions + sound_function_count);
        v.insert(v.end(), input_functions, input_functions + input_function_count);
        v.insert(v.end(), cd_functions, cd_functions + cd_function_count);
        v.insert(v.end(), ddraw_functions, ddraw_functions + ddraw_function_count);
        v.insert(v.end(), d3d_functions, d3d_functions + d3d_function_count);
        v.insert(v.end(), natives_geom_functions, natives_geom_functions + natives_geom_function_count);
        v.insert(v.end(), natives_geom_scenario_functions,
                 natives_geom_scenario_functions + natives_geom_scenario_function_count);
        v.insert(v.end(), win32_functions, win32_functions + win32_function_count);
        v.insert(v.end(), enhance_functions, enhance_functions + enhance_function_count);
        v.insert(v.end(), natives_bike_functions, natives_bike_functions + natives_bike_function_count);
        v.insert(v.end(), natives_bike_scenario_functions,
                 natives_bike_scenario_functions + natives_bike_scenario_function_count);
        v.insert(v.end(), natives_render_functions, natives_render_functions + natives_render_function_count);
        v.insert(v.end(), natives_flush_functions, natives_flush_functions + natives_flush_function_count);
        v.insert(v.end(), natives_scene_functions, natives_scene_functions + natives_scene_function_count);
        v.insert(v.end(), natives_frame_functions, natives_frame_functions + natives_frame_function_count);
        v.insert(v.end(), options_functions, options_functions + options_function_count);
        v.insert(v.end(), menu_standin_functions, menu_standin_functions + menu_standin_function_count);
        v.insert(v.end(), natives_load_functions, natives_load_functions + natives_load_function_count);
        v.insert(v.end(), natives_text_functions, natives_text_functions + natives_text_function_count);
        v.insert(v.end(), natives_text_scenario_functions,
                 natives_text_scenario_functions + natives_text_scenario_function_count);
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.va < b.va; });
        return v;
    }();
    return all;
}

const std::vector<RecompFunction>& fallbacks() {
    static const std::vector<RecompFunction> all = [] {
        std::vector<RecompFunction> v(std::begin(fallback_functions), std::end(fallback_functions));
        v.insert(v.end(), natives_2d_fallbacks, natives_2d_fallbacks + natives_2d_fallback_count);
        v.insert(v.end(), natives_math_fallbacks, natives_math_fallbacks + natives_math_fallback_count);
        v.insert(v.end(), natives_geom_fallbacks, natives_geom_fallbacks + natives_geom_fallback_count);
        v.insert(v.end(), natives_bike_fallbacks, natives_bike_fallbacks + natives_bike_fallback_count);
        v.insert(v.end(), natives_render_fallbacks, natives_render_fallbacks + natives_render_fallback_count);
        v.insert(v.end(), natives_scene_fallbacks, natives_scene_fallbacks + natives_scene_fallback_count);
        v.insert(v.end(), natives_load_fallbacks, natives_load_fallbacks + natives_load_fallback_count);
        v.insert(v.end(), natives_text_fallbacks, natives_text_fallbacks + natives_text_fallback_count);
        return v;
    }();
    return all;
}

}  // namespace tg
