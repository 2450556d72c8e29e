// Scenarios "cd" and "cd-exit": the game's music on the CD and its volume on the mixer,
// every call through its import slot, the blocks in the function's stack frame.
//  cd: a main window and its message loop. Through the mixer it finds the CD audio line
//      and its volume control, sets the volume to 0x8000 and reads it back; it opens
//      "cdaudio", sets TMSF, checks the number of tracks (3) and the length of track 2,
//      and plays track 2 up to track 3 with a notice for the window. On MM_MCINOTIFY(1)
//      it plays track 3 with a notice and stops it; on MM_MCINOTIFY(4) it checks
//      mciGetErrorStringA(282), closes the device and quits. Exit 0, else the number of
//      the first failing check (from 10 on); 5 when no notice came within 10 s.
//  cd-exit: plays from track 2 on and calls ExitProcess(7) once the position has moved
//      (8 when it never does).
#include <SDL3/SDL.h>

#include <cstring>
#include <initializer_list>

#include "tests/testgame/cd_tracks.h"
#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using testgame::slot_of;

constexpr uint32_t kWmDestroy = 0x2, kWmTimer = 0x113, kMmMciNotify = 0x3B9;
constexpr uint32_t kNoNotice = 5, kNoticeWaitMs = 10000;

constexpr uint32_t kMciOpen = 0x803, kMciClose = 0x804, kMciPlay = 0x806, kMciStop = 0x808, kMciSet = 0x80D;
constexpr uint32_t kMciStatus = 0x814;
constexpr uint32_t kMciNotify = 0x1, kMciFrom = 0x4, kMciTo = 0x8, kMciTrack = 0x10, kMciOpenType = 0x2000;
constexpr uint32_t kMciSetTimeFormat = 0x400, kMciStatusItem = 0x100, kTmsf = 10;
constexpr uint32_t kStatusLength = 1, kStatusPosition = 2, kStatusNumberOfTracks = 3;
constexpr uint32_t kCdDevice = 1;

constexpr uint32_t kLineByComponentType = 3, kControlByType = 2, kCdComponentType = 0x1005;
constexpr uint32_t kVolumeControl = 0x50030001, kHalfVolume = 0x8000;

// The scenario's globals, in .data.
constexpr uint32_t kGlobals = 0x4C6000;
constexpr uint32_t kExitCode = kGlobals + 0x00;  // the first failing check, 0 while none
constexpr uint32_t kNotices = kGlobals + 0x04;

uint32_t winmm(const char* name, std::initializer_list<uint32_t> args, uint32_t return_va) {
    return call_api("WINMM", name, args, return_va);
}
uint32_t mci(uint32_t msg, uint32_t flags, uint32_t block, uint32_t return_va) {
    return winmm("mciSendCommandA", {kCdDevice, msg, flags, block}, return_va);
}

void check(bool ok, uint32_t number) {
    if (!ok && ld32(kExitCode) == 0) st32(kExitCode, number);
}

void put_words(uint32_t va, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) st32(va, w), va += 4;
}

// The CD audio line, its volume control, the volume set to half and read back.
void set_music_volume(uint32_t frame, uint32_t site) {
    const uint32_t handle = frame, line = frame + 0x10, controls = frame + 0xC0, control = frame + 0xE0;
    const uint32_t details = frame + 0x180, value = frame + 0x1A0;
    check(winmm("mixerGetNumDevs", {}, site) == 1 && winmm("mixerOpen", {handle, 0, 0, 0, 0}, site + 0x08) == 0 &&
              ld32(handle) == 0x004D0001,
          10);

    std::memset(M + line, 0, 168);
    put_words(line, {168});
    st32(line + 24, kCdComponentType);
    check(winmm("mixerGetLineInfoA", {ld32(handle), line, kLineByComponentType}, site + 0x10) == 0 &&
              ld32(line + 12) == 0x1001 && ld32(line + 16) == 0x80000001 && ld32(line + 120) == 5,
          11);

    put_words(controls, {24, ld32(line + 12), kVolumeControl, 1, 148, control});
    check(winmm("mixerGetLineControlsA", {ld32(handle), controls, kControlByType}, site + 0x20) == 0 &&
              ld32(control + 4) == 3,
          12);

    put_words(details, {24, ld32(control + 4), 1, 0, 4, value});
    st32(value, kHalfVolume);
    check(winmm("mixerSetControlDetails", {ld32(handle), details, 0}, site + 0x30) == 0, 13);
    st32(value, 0);
    check(winmm("mixerGetControlDetailsA", {ld32(handle), details, 0}, site + 0x40) == 0 &&
              ld32(value) == kHalfVolume,
          14);
    winmm("mixerClose", {ld32(handle)}, site + 0x50);
}

// Opens the CD in TMSF.
bool open_cd(uint32_t block, uint32_t name, uint32_t site) {
    std::memcpy(M + name, "cdaudio", 8);
    put_words(block, {0, 0, name, 0, 0});
    const bool opened = winmm("mciSendCommandA", {0, kMciOpen, kMciOpenType, block}, site) == 0 &&
                        ld32(block + 4) == kCdDevice;
    put_words(block, {0, kTmsf});
    return opened && mci(kMciSet, kMciSetTimeFormat, block, site + 0x10) == 0;
}

uint32_t status(uint32_t block, uint32_t item, uint32_t track, uint32_t site) {
    put_words(block, {0, 0xFFFFFFFF, item, track});
    const uint32_t flags = kMciStatusItem | (track ? kMciTrack : 0);
    return mci(kMciStatus, flags, block, site) == 0 ? ld32(block + 4) : 0xFFFFFFFF;
}

// 0x406400: the window procedure.
void window_procedure() {
    const uint32_t hwnd = ld32(R.esp + 4), msg = ld32(R.esp + 8), wparam = ld32(R.esp + 12), lparam = ld32(R.esp + 16);
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x40;
    const uint32_t block = R.ebp - 0x40, text = R.ebp - 0x20;
    constexpr uint32_t site = kCdWindowProcedure;
    uint32_t result = 0;
    if (msg == kMmMciNotify) {
        const uint32_t notices = ld32(kNotices) + 1;
        st32(kNotices, notices);
        if (notices == 1) {
            check(wparam == 1 && lparam == kCdDevice, 19);
            put_words(block, {hwnd, 3});
            check(mci(kMciPlay, kMciNotify | kMciFrom, block, site + 0x10) == 0, 20);
            check(mci(kMciStop, 0, block, site + 0x20) == 0, 21);
        } else {
            check(notices == 2 && wparam == 4 && lparam == kCdDevice, 22);
            check(winmm("mciGetErrorStringA", {282, text, 32}, site + 0x30) == 1 &&
                      std::strcmp(reinterpret_cast<const char*>(M + text), "MCI error 282") == 0,
                  23);
            check(mci(kMciClose, 0, block, site + 0x40) == 0, 24);
            call_api("USER32", "PostQuitMessage", {ld32(kExitCode)}, site + 0x50);
        }
    } else if (msg == kWmTimer) {
        call_api("USER32", "PostQuitMessage", {kNoNotice}, site + 0x60);
    } else if (msg != kWmDestroy) {
        result = call_api("USER32", "DefWindowProcA", {hwnd, msg, wparam, lparam}, site + 0x70);
    }
    R.esp = R.ebp;
    R.ebp = pop();
    R.eax = result;
    ret(16);
}

// 0x406000
void cd_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x300;
    const uint32_t wndclass = R.ebp - 0x300, msg = R.ebp - 0x2C0, block = R.ebp - 0x2A0, name = R.ebp - 0x280;
    const uint32_t mixer_frame = R.ebp - 0x260;
    constexpr uint32_t site = kCdScenario;

    const uint32_t hwnd = create_game_window(kCdWindowProcedure, wndclass, site);
    call_api("USER32", "SetTimer", {hwnd, 1, kNoticeWaitMs, 0}, site + 0x40);

    set_music_volume(mixer_frame, site + 0x50);
    check(open_cd(block, name, site + 0xB0), 15);
    const uint32_t track2_frames = cdtracks::kGameTracks[0].frames;
    check(status(block, kStatusNumberOfTracks, 0, site + 0xD0) == 3, 16);
    check(status(block, kStatusLength, 2, site + 0xE0) == track2_frames << 16, 17);  // MSF: frames in byte 2
    put_words(block, {hwnd, 2, 3});
    check(mci(kMciPlay, kMciNotify | kMciFrom | kMciTo, block, site + 0xF0) == 0, 18);

    run_message_loop(msg, site + 0x100);
}

// 0x406800
void cd_exit_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= 0x40;
    const uint32_t block = R.ebp - 0x40, name = R.ebp - 0x10;
    constexpr uint32_t site = kCdExitScenario;
    uint32_t code = 8;
    if (open_cd(block, name, site)) {
        put_words(block, {0, 2});
        mci(kMciPlay, kMciFrom, block, site + 0x20);
        const uint32_t start = status(block, kStatusPosition, 0, site + 0x30);
        for (int waited = 0; waited < 3000 && code == 8; ++waited) {
            SDL_Delay(1);
            if (status(block, kStatusPosition, 0, site + 0x40) != start) code = 7;
        }
    }
    call_api("KERNEL32", "ExitProcess", {code}, site + 0x50);
}

}  // namespace

const RecompFunction cd_functions[] = {
    {kCdScenario, 0, &cd_scenario},
    {kCdWindowProcedure, 0, &window_procedure},
    {kCdExitScenario, 0, &cd_exit_scenario},
};
const uint32_t cd_function_count = 3;

}  // namespace tg
