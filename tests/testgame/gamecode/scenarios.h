// The test game's scenarios: guest addresses of their functions, and the parts of the
// function table each scenario file contributes.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/module_interface.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {

// The default scenario (scenario_show.cpp): 2D frames and a tone.
constexpr uint32_t kDefaultScenario = 0x00401400;
extern const RecompFunction show_functions[];
extern const uint32_t show_function_count;

// Exception scenarios (scenarios_seh.cpp).
constexpr uint32_t kSehResumeVa = 0x401540;
constexpr uint32_t kAcceptingHandler = 0x401700;
constexpr uint32_t kDecliningHandler = 0x401800;
constexpr uint32_t kInnerFunction = 0x401900;
extern const RecompFunction seh_functions[];
extern const uint32_t seh_function_count;

// The 2D natives (standins_2d.cpp): the hooked entries and their callee, and the
// translated bodies of the fallback table; the scenario (scenario_natives_2d.cpp).
extern const RecompFunction natives_2d_functions[];
extern const uint32_t natives_2d_function_count;
extern const RecompFunction natives_2d_fallbacks[];
extern const uint32_t natives_2d_fallback_count;
constexpr uint32_t kNatives2dScenario = 0x401C00;
extern const RecompFunction natives_2d_scenario_functions[];
extern const uint32_t natives_2d_scenario_function_count;

// The maths, scene-matrix and track-sector natives (standins_math.cpp): the hooked
// entries and the translated bodies; the scenario (scenario_natives_math.cpp).
extern const RecompFunction natives_math_functions[];
extern const uint32_t natives_math_function_count;
extern const RecompFunction natives_math_fallbacks[];
extern const uint32_t natives_math_fallback_count;
constexpr uint32_t kNativesMathScenario = 0x401D00;
extern const RecompFunction natives_math_scenario_functions[];
extern const uint32_t natives_math_scenario_function_count;
// The geometry natives (standins_geom.cpp): the hooked entries and the translated bodies;
// the scenario (scenario_natives_geom.cpp).
extern const RecompFunction natives_geom_functions[];
extern const uint32_t natives_geom_function_count;
extern const RecompFunction natives_geom_fallbacks[];
extern const uint32_t natives_geom_fallback_count;
constexpr uint32_t kNativesGeomScenario = 0x402400;
extern const RecompFunction natives_geom_scenario_functions[];
extern const uint32_t natives_geom_scenario_function_count;
// The execute-buffer emitters and scene natives (standins_render.cpp): the hooked
// entries and the translated bodies.
extern const RecompFunction natives_render_functions[];
extern const uint32_t natives_render_function_count;
extern const RecompFunction natives_render_fallbacks[];
extern const uint32_t natives_render_fallback_count;
// The flush routine around the flush hooks and its logged callee (standins_flush.cpp).
extern const RecompFunction natives_flush_functions[];
extern const uint32_t natives_flush_function_count;
// Render begin, track draw and draw bikes: the hooked entries, the translated bodies and
// the logged callees (standins_scene.cpp).
extern const RecompFunction natives_scene_functions[];
extern const uint32_t natives_scene_function_count;
extern const RecompFunction natives_scene_fallbacks[];
extern const uint32_t natives_scene_fallback_count;
// 3D frames from the scene to the screen through the render natives
// (scenario_natives_frame.cpp).
constexpr uint32_t kNativesFrameScenario = 0x413000;
extern const RecompFunction natives_frame_functions[];
extern const uint32_t natives_frame_function_count;

// The loading and formatting natives (standins_load.cpp): getc, the file-object read,
// the row loop, _output, sprintf, vsprintf and the FormatV estimate loop.
extern const RecompFunction natives_load_functions[];
extern const uint32_t natives_load_function_count;
extern const RecompFunction natives_load_fallbacks[];
extern const uint32_t natives_load_fallback_count;
// The text natives (standins_text.cpp): text print, text draw, text size, the quad and
// the callees only they reach.
extern const RecompFunction natives_text_functions[];
extern const uint32_t natives_text_function_count;
extern const RecompFunction natives_text_fallbacks[];
extern const uint32_t natives_text_fallback_count;
// The scenario (scenario_natives_text.cpp): the texture, the HUD strings, the print.
constexpr uint32_t kNativesTextScenario = 0x415000;
extern const RecompFunction natives_text_scenario_functions[];
extern const uint32_t natives_text_scenario_function_count;

// The C runtime's start-up calls of the process, memory, string and locale functions
// (scenario_process.cpp): exit 0 when every answer is right, else 10 + the check.
constexpr uint32_t kProcessScenario = 0x401A00;
constexpr uint32_t kProcessVirtualAllocReturn = 0x401AE0;  // the return address of its VirtualAlloc
extern const RecompFunction process_functions[];
extern const uint32_t process_function_count;

// The game's window and its message loop (scenario_window.cpp): a class, a 640x480
// popup, two timers, a CBT hook and a dialog, then a host quit request that must end the
// loop; exit 0, else 10 + the first failing check (5: no WM_CLOSE came).
constexpr uint32_t kWindowScenario = 0x401B00;
constexpr uint32_t kWindowProcedure = 0x402000;
constexpr uint32_t kWindowTimerProcedure = 0x402100;
constexpr uint32_t kWindowHookProcedure = 0x402200;
constexpr uint32_t kWindowDialogProcedure = 0x402300;
extern const RecompFunction window_functions[];
extern const uint32_t window_function_count;
// The game's files, INI file, registry, modules and resources (scenario_files.cpp), in
// a game folder holding Data/test.dat with these bytes and windows/game.ini: exit 0
// when every answer is right, else 10 + the check.
constexpr uint32_t kFilesScenario = 0x403000;
inline constexpr char kFilesTestData[] = "Skarvel test data: 0123456789 abcdefghij";
extern const RecompFunction files_functions[];
extern const uint32_t files_function_count;

// DirectSound through its guest tables (scenario_sound.cpp): "sound" plays the phases of
// tests/testgame/sound_scenario_waves.h, reports every check with OutputDebugStringA and
// exits 0, or the number of the first check that failed (from 10 on); "sound-exit" calls
// ExitProcess(0) while a buffer plays.
constexpr uint32_t kSoundScenario = 0x404000;
constexpr uint32_t kSoundExitScenario = 0x404800;
extern const RecompFunction sound_functions[];
extern const uint32_t sound_function_count;
// The game's keyboard, mouse and joysticks under SKARVEL_AUTOKEYS and the virtual test
// pad (scenario_input.cpp): every key, character and mouse message its window gets is
// one OutputDebugStringA line; Escape reads the joysticks and ends it (exit 0; no
// Escape within 10 s: 5).
constexpr uint32_t kInputScenario = 0x405000;
constexpr uint32_t kInputWindowProcedure = 0x405400;
extern const RecompFunction input_functions[];
extern const uint32_t input_function_count;
// The game's music on the CD and its volume on the mixer (scenario_cd.cpp): "cd" plays
// the test game's tracks 2 and 3 with notices to its window and exits 0, else the number
// of the first failing check (from 10 on); "cd-exit" calls ExitProcess(7) while track 2
// plays.
constexpr uint32_t kCdScenario = 0x406000;
constexpr uint32_t kCdWindowProcedure = 0x406400;
constexpr uint32_t kCdExitScenario = 0x406800;
extern const RecompFunction cd_functions[];
extern const uint32_t cd_function_count;
// DirectDraw end to end (scenario_ddraw.cpp): frames composed from
// tests/testgame/ddraw_scenario_frames.h; exit 0, else the first failing check (10 on).
constexpr uint32_t kDdrawScenario = 0x407000;
constexpr uint32_t kDdrawEnumCallback = 0x407400;
constexpr uint32_t kGameModeCallback = 0x477160;  // the game's own mode callback address
extern const RecompFunction ddraw_functions[];
extern const uint32_t ddraw_function_count;
// Direct3D end to end (scenario_d3d.cpp): "d3d" draws the scene of
// tests/testgame/d3d_scenario_scene.h, "d3d-hostile" runs malformed execute buffers;
// exit 0, else the first failing check (10 on), 5 without Direct3D.
constexpr uint32_t kD3dScenario = 0x40B000;
constexpr uint32_t kDeviceCallback = 0x40B400;
constexpr uint32_t kFormatCallback = 0x40B480;
constexpr uint32_t kD3dHostileScenario = 0x40B800;
// "d3d-169": letterboxed Flips, run alone so that its Flips are the run's first.
constexpr uint32_t kD3d169Scenario = 0x40BC00;
// "d3d-hud": the HUD of tests/testgame/d3d_hud_scene.h in 1280x960 frames.
constexpr uint32_t kD3dHudScenario = 0x411000;
extern const RecompFunction d3d_functions[];
extern const uint32_t d3d_function_count;
// The "d3d" scenario's device for another scenario: its frame opened below ebp and set up
// as "d3d" does (640x480x16, the HAL device, four textures, a viewport, an execute buffer
// of kD3dBufferBytes).
struct D3dDevice {
    uint32_t frame, device, buffer, viewport, primary;
    uint32_t handles[4];  // the textures' handles
};
constexpr uint32_t kD3dBufferBytes = 0x4000;
D3dDevice open_d3d_device(uint32_t scenario);
// One frame on it: BeginScene, the viewport cleared, the execute buffer locked and filled
// by `fill` (given the buffer's address), unlocked, its execute data set, executed,
// EndScene and the flip; true when each answered S_OK. `site` is where the calls return.
struct ExecuteData {
    uint32_t vertices, instructions_at, length;
};
bool d3d_frame(const D3dDevice& d, uint32_t site, const std::function<ExecuteData(uint32_t data)>& fill);

// The game enhancements' hooks called at their points (scenario_enhance.cpp): "modes",
// "pad", "pad-own" and "race" report through OutputDebugStringA and exit 0 ("pad" 5
// when no F7 came within 10 s).
constexpr uint32_t kModesScenario = 0x40C000;
constexpr uint32_t kPadScenario = 0x40C100;
constexpr uint32_t kPadOwnScenario = 0x40C200;
constexpr uint32_t kPadWindowProcedure = 0x40C300;
constexpr uint32_t kRaceScenario = 0x40C400;
extern const RecompFunction enhance_functions[];
extern const uint32_t enhance_function_count;
// The data disk's tracks, the options page and the Info button's caption
// (scenario_options.cpp), with the game's loader and menu functions stood in for at
// their addresses (standins_menu.cpp): "tracks", "options" and "button" report through
// OutputDebugStringA and exit 0 ("options" 5 when no Esc closed the page).
constexpr uint32_t kTracksScenario = 0x412000;
constexpr uint32_t kOptionsScenario = 0x412400;
constexpr uint32_t kButtonScenario = 0x412800;
constexpr uint32_t kOptionsWindowProcedure = 0x412C00;
constexpr uint32_t kListReadSite = 0x412E00;  // return addresses of the loader's calls
constexpr uint32_t kStyleStandin = 0x412F00;  // the menu objects' style method
extern const RecompFunction options_functions[];
extern const uint32_t options_function_count;
extern const RecompFunction menu_standin_functions[];
extern const uint32_t menu_standin_function_count;
// The number after " seed=" on the guest command line, else 1; `return_va` is where
// the scenario's GetCommandLineA call returns.
uint32_t scenario_seed(uint32_t return_va);
// The end of a natives scenario: its result line
//   natives: <kind>: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// a line when calls left esp wrong, and the return, eax 0, or 3 after such calls.
void finish_natives_scenario(const char* kind, uint32_t calls, uint32_t runs, uint32_t hash, uint32_t wrong_esp);

// The whole Win32 layer as a small game uses it (scenario_win32.cpp), in a game folder
// holding Data/test.dat with these bytes and Data/notes.txt: writes results.txt and
// exits 0, else with the number of the first failing check.
constexpr uint32_t kWin32Scenario = 0x408000;
constexpr uint32_t kWin32WindowProcedure = 0x40A000;
constexpr uint32_t kWin32HookProcedure = 0x40A100;
constexpr uint32_t kWin32DialogProcedure = 0x40A200;
constexpr uint32_t kWin32EnumCallback = 0x40A300;
inline constexpr char kWin32TestData[] = "Skarvel win32 16";
// Its CD, mixer, keyboard and joystick phases run where the test game imports their
// functions: the game folder then holds the CD's WAV tracks, and the run gets
// SKARVEL_AUTOKEYS ending in ESC and SKARVEL_VIRTUAL_PAD=1.
constexpr bool kWin32DevicePhases = testgame::slot_of("WINMM", "mciSendCommandA") != 0 &&
                                    testgame::slot_of("WINMM", "joyGetPosEx") != 0 &&
                                    testgame::slot_of("USER32", "GetKeyState") != 0;
extern const RecompFunction win32_functions[];
extern const uint32_t win32_function_count;

// A scenario the entry point runs by calling a guest function.
// The bike simulation natives (standins_bike.cpp): the hooked entries, their plain
// callees and the translated bodies; the scenario (scenario_natives_bike.cpp).
extern const RecompFunction natives_bike_functions[];
extern const uint32_t natives_bike_function_count;
extern const RecompFunction natives_bike_fallbacks[];
extern const uint32_t natives_bike_fallback_count;
constexpr uint32_t kNativesBikeScenario = 0x414000;
extern const RecompFunction natives_bike_scenario_functions[];
extern const uint32_t natives_bike_scenario_function_count;

struct Scenario {
    const char* word;
    uint32_t va;
};
inline constexpr Scenario kCalledScenarios[] = {
    {"seh", 0x401500},
    {"seh-chain", 0x401580},
    {"seh-unhandled", 0x401600},
    {"natives-2d", kNatives2dScenario},
    {"natives-math", kNativesMathScenario},
    {"process", kProcessScenario},
    {"window", kWindowScenario},
    {"files", kFilesScenario},
    {"sound", kSoundScenario},
    {"sound-exit", kSoundExitScenario},
    {"input", kInputScenario},
    {"cd", kCdScenario},
    {"cd-exit", kCdExitScenario},
    {"ddraw", kDdrawScenario},
    {"natives-geom", kNativesGeomScenario},
    {"win32", kWin32Scenario},
    {"d3d", kD3dScenario},
    {"d3d-hostile", kD3dHostileScenario},
    {"d3d-169", kD3d169Scenario},
    {"d3d-hud", kD3dHudScenario},
    {"modes", kModesScenario},
    {"pad", kPadScenario},
    {"pad-own", kPadOwnScenario},
    {"race", kRaceScenario},
    {"natives-bike", kNativesBikeScenario},
    {"natives-frame", kNativesFrameScenario},
    {"tracks", kTracksScenario},
    {"options", kOptionsScenario},
    {"button", kButtonScenario},
    {"natives-text", kNativesTextScenario},
};

}  // namespace tg
