// Scenarios of the data disk's tracks, the options page and the Info button's caption:
// the game's code calls each hook at its point, with the game's loader and menu
// functions stood in for (standins_menu.cpp), and reports through OutputDebugStringA.
//   tracks   a list of three, merged with the data disk's; the loader's call log; a save
//   options  the unlocks and button links, the page's rows and actions, closed by the
//            back item, then reopened in a window loop until Esc closes it
//   button   the Info button unpacked, relabelled and presented as a 200x40 frame
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_video.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/info_button.h"

namespace tg {
namespace {

namespace tl = gamedata::tracks;
namespace mn = gamedata::menu;
namespace lg = gamedata::standin_log;

// Reads at most room bytes, so a string with no terminator within the room comes back cut to that
// length instead of running on through guest memory.
std::string text_at(uint32_t va, uint32_t room) {
    const char* p = reinterpret_cast<const char*>(M + va);
    return std::string(p, strnlen(p, room));
}

// ---- the track list ----

struct Track {
    const char* name;
    const char* file;
};
constexpr Track kGameTracks[] = {{"ALPHA", "Tracks\\Alpha.trk"}, {"BRAVO", "Tracks\\Bravo.trk"},
                                 {"CHARLIE", "Tracks\\Charlie.trk"}};
// tracks_setup writes kGameMarker + i into the first word of entry i. For the data disk's entries,
// entries_whole compares the upper half with kDiskMarker and takes the lower half as that entry's
// number.
constexpr uint32_t kGameMarker = 0x6A4E0000, kDiskMarker = 0xD15C0000;

// The pattern gives 32 different bytes, from 1 at i = 0 to 218 at i = 31, so a changed or shifted
// byte shows when tracks_scenario compares them.
uint8_t scratch_byte(uint32_t i) { return static_cast<uint8_t>(7 * i + 1); }

// The game's own list of three, track 2 selected, and the words its loader touches.
void tracks_setup(uint32_t site) {
    const uint32_t n = sizeof kGameTracks / sizeof kGameTracks[0];
    // Flag 8 is HEAP_ZERO_MEMORY: whatever the loop below leaves unwritten in an entry is zero,
    // including the rest of the name and file fields.
    const uint32_t list = call_api("KERNEL32", "HeapAlloc", {0, 8, n * tl::kEntryBytes}, site);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = list + tl::kEntryBytes * i;
        st32(e, kGameMarker + i);
        std::strcpy(reinterpret_cast<char*>(M + e + tl::kName), kGameTracks[i].name);
        std::strcpy(reinterpret_cast<char*>(M + e + tl::kFile), kGameTracks[i].file);
        // The marker sits in an entry's first word and this tag in its last byte, so a copy that
        // stops short of kEntryBytes loses the tag and entries_whole returns false.
        M[e + tl::kEntryBytes - 1] = static_cast<uint8_t>(0x60 + i);
    }
    st32(tl::kList, list);
    st32(tl::kCount, n);
    st32(tl::kSelected, 2);
    // The load words, the scratch bytes and the two unlock words get known values here;
    // tracks_scenario prints or compares them after the hook to show whether they came through
    // unchanged.
    st32(tl::kLoadWords, 0);
    st32(tl::kLoadWords + 4, 7);
    for (uint32_t i = 0; i < 32; ++i) M[tl::kLoaderScratch + i] = scratch_byte(i);
    st32(tl::kPocketBikes, 1);
    st32(tl::kReverseTracks, 0);
    st32(lg::kCount, 0);
    // Both words print through a cast to int32_t, so one that nothing has written since shows as
    // -1.
    st32(lg::kLoaderSaw, 0xFFFFFFFF);
    st32(lg::kLoaderSaw + 4, 0xFFFFFFFF);
}

std::string track_names() {
    std::string names;
    const uint32_t list = ld32(tl::kList);
    // The limit of 64 keeps a wrong count from walking far past the list. Each name brings its own
    // leading space, which is why the format in report_tracks has none after the colon.
    for (uint32_t i = 0; i < ld32(tl::kCount) && i < 64; ++i)
        names += " " + text_at(list + tl::kEntryBytes * i + tl::kName, 32);
    return names;
}

void report_tracks(uint32_t site) {
    say(site, "tracks:%s, count %u, selection %u\n", track_names().c_str(), ld32(tl::kCount), ld32(tl::kSelected));
}

// Each entry's own bytes came along: the game's three, then the data disk's.
bool entries_whole() {
    const uint32_t list = ld32(tl::kList);
    bool whole = true;
    for (uint32_t i = 0; i < ld32(tl::kCount) && i < 64; ++i) {
        const uint32_t e = list + tl::kEntryBytes * i, marker = ld32(e);
        // Entry 1 must hold marker 0x6A4E0001 and last byte 0x61, so the game's entries must also
        // keep their order.
        const bool game = marker == kGameMarker + i && M[e + tl::kEntryBytes - 1] == 0x60 + i;
        // Only the marker and the tag have to agree here, not the position: marker 0xD15C0002
        // needs last byte 0xD2. The number of entries is not checked; report_tracks prints it.
        const bool disk = (marker & 0xFFFF0000) == kDiskMarker &&
                          M[e + tl::kEntryBytes - 1] == 0xD0 + (marker & 0xFFFF);
        whole = whole && (i < 3 ? game : disk);
    }
    return whole;
}

// ---- the stand-ins' call log ----

bool is_object(uint32_t v) {
    // Addresses inside an object count too; the callers divide by kObjectBytes, which rounds down
    // to the object's number.
    return v >= lg::kObjects && v < lg::kObjects + lg::kObjectBytes * lg::kObjectCount;
}

// Turns argument k of a call to va into text. The order of the tests matters, as the first match
// wins: strings and the coordinate pair are chosen by function and position, then known addresses
// get names, and what is left prints as a number.
std::string arg_text(uint32_t va, uint32_t k, uint32_t v) {
    char text[96];
    const bool string_arg = (va == tl::kListPathVa && k == 0) || (va == mn::kTextItemVa && k == 0) ||
                            (va == mn::kMenuItemVa && k == 1);
    if (string_arg) return "\"" + text_at(v, 64) + "\"";
    // This argument is the address of two words, so the words are printed rather than the address.
    if (va == mn::kMenuItemVa && k == 0)
        std::snprintf(text, sizeof text, "(%u, %u)", ld32(v), ld32(v + 4));
    else if (va == tl::kFreeVa && v == ld32(lg::kLoaderBlock))
        std::snprintf(text, sizeof text, "disk block");
    else if (va == mn::kButtonItemVa && k == 0 && v == ld32(mn::kBackButton))
        std::snprintf(text, sizeof text, "back button");
    else if (is_object(v))
        std::snprintf(text, sizeof text, "object %u", (v - lg::kObjects) / lg::kObjectBytes);
    else
        std::snprintf(text, sizeof text, v < 10000 ? "%u" : "0x%08X", v);
    return text;
}

std::string this_text(uint32_t va, uint32_t ecx) {
    if (va == mn::kNewObjectVa || va == tl::kAllocVa || va == tl::kFreeVa) return "";
    if (ecx == lg::kMenuPage) return " page";
    if (is_object(ecx)) return " object " + std::to_string((ecx - lg::kObjects) / lg::kObjectBytes);
    // This is the fallback for any other ecx, so the word proves nothing about the object;
    // one_list_object is what compares the addresses.
    return " list";
}

void report_calls(uint32_t site) {
    const uint32_t n = ld32(lg::kCount);
    for (uint32_t i = 0; i < n && i < lg::kMaxRecords; ++i) {
        // A record holds the function's address, ecx, the argument count and then the arguments
        // from byte 12 on.
        const uint32_t r = lg::record(i), va = ld32(r), argc = ld32(r + 8);
        char name[16];
        std::snprintf(name, sizeof name, "0x%06X", va);
        std::string line = (va == kStyleStandin ? std::string("style") : std::string(name));
        // The parenthesis opened here is closed by the format string in say. A call with ecx in
        // object 1 and plain arguments 5 and 10000 ends in " object 1(5, 0x00002710)".
        line += this_text(va, ld32(r + 4)) + "(";
        for (uint32_t k = 0; k < argc; ++k) line += (k ? ", " : "") + arg_text(va, k, ld32(r + 12 + 4 * k));
        say(site, "call %s)\n", line.c_str());
    }
    // The count can exceed the records kept, so the surplus is reported as a number. This uses
    // site + 0x10, and callers leave that value free.
    if (n > lg::kMaxRecords) say(site + 0x10, "calls: %u more\n", n - lg::kMaxRecords);
}

// The five calls of the loading sequence went to one list object.
bool one_list_object() {
    uint32_t object = 0;
    bool one = true;
    for (uint32_t i = 0; i < ld32(lg::kCount) && i < lg::kMaxRecords; ++i) {
        const uint32_t r = lg::record(i), va = ld32(r);
        // The allocate and free calls are skipped, as this_text skips their ecx. The first other
        // call sets the object to match; a zero ecx fails the check, and an empty log passes it.
        if (va == tl::kAllocVa || va == tl::kFreeVa) continue;
        if (object == 0) object = ld32(r + 4);
        one = one && object != 0 && ld32(r + 4) == object;
    }
    return one;
}

void tracks_scenario() {
    constexpr uint32_t site = kTracksScenario;
    tracks_setup(site + 0x10);
    const GuestRegs saved = R;
    // Recognisable values go into the four registers a callee must preserve. They have to be
    // compared before R is restored below, since the restore would hide any change.
    R.ebx = 0x1111;
    R.esi = 0x2222;
    R.edi = 0x3333;
    R.ebp = 0x4444;
    game_hook_tracks_loaded();
    const bool kept = R.ebx == 0x1111 && R.esi == 0x2222 && R.edi == 0x3333 && R.ebp == 0x4444 && R.esp == saved.esp;
    R = saved;
    report_tracks(site + 0x20);
    bool scratch = true;
    for (uint32_t i = 0; i < 32; ++i) scratch = scratch && M[tl::kLoaderScratch + i] == scratch_byte(i);
    // Values left as tracks_setup wrote them print as scratch 1, unlock 1 0 and load words 0 7.
    say(site + 0x30, "tracks kept: scratch %d, unlock %u %u, load words %u %u, loader saw %d %d, registers %d\n",
        scratch, ld32(tl::kPocketBikes), ld32(tl::kReverseTracks), ld32(tl::kLoadWords), ld32(tl::kLoadWords + 4),
        static_cast<int32_t>(ld32(lg::kLoaderSaw)), static_cast<int32_t>(ld32(lg::kLoaderSaw + 4)), kept);
    say(site + 0x40, "entries whole %d, one list object %d\n", entries_whole(), one_list_object());
    report_calls(site + 0x50);
    game_hook_tracks_save_begin();
    // The count is read between the two hooks, then again after the second, so the line shows both
    // what a save would see and what is left afterwards.
    const uint32_t during = ld32(tl::kCount);
    game_hook_tracks_save_end();
    say(site + 0x70, "save: %u during, %u after\n", during, ld32(tl::kCount));
    call_api("KERNEL32", "ExitProcess", {0}, site + 0x80);
}

// ---- the options page ----

void menu_setup() {
    std::memset(M + lg::kMenuPage, 0, 64);
    st32(lg::kMenuPage + mn::kPageState, 7);
    st32(mn::kCurrentMenu, lg::kMenuPage);
    st32(mn::kStyleSelected, 0x00FFFF00);
    st32(mn::kStyleOther, 0x00808080);
    st32(mn::kBackButton, lg::kButtons);
    st32(mn::kInfoButton, lg::kButtons + 16);
    st32(mn::kThirdButton, lg::kButtons + 32);
    // The six objects start at offsets 0 to 0x50, so the address at + 0x100 that report_links uses
    // as a stranger matches none of them.
    for (uint32_t i = 0; i < 6; ++i) st32(mn::kMainButtons[i], lg::kMainButtonObjects + 16 * i);
    st32(mn::kMenuDepth, 0);
    st32(tl::kPocketBikes, 0);
    st32(tl::kReverseTracks, 0);
}

// The game sets a button's links: the button at [esp], its link word at [esp + 8].
uint32_t nav(void (*hook)(), uint32_t button) {
    R.esp -= 16;
    st32(R.esp, button);
    st32(R.esp + 4, 0x5A5A5A5A);
    // If the hook leaves the link word alone, this value comes back and is what the report shows.
    st32(R.esp + 8, 0xA1B2C3D4);
    hook();
    const uint32_t word = ld32(R.esp + 8);
    R.esp += 16;
    return word;
}

void report_links(uint32_t site) {
    const uint32_t other = lg::kMainButtonObjects + 0x100;
    // Needs menu_setup first, because the button addresses are read from the words it fills. The
    // same four buttons are tried at depth 0 and depth 2, the last being one that is in no slot.
    for (uint32_t depth : {0u, 2u}) {
        st32(mn::kMenuDepth, depth);
        std::string text;
        for (uint32_t b : {ld32(mn::kBackButton), ld32(mn::kInfoButton), ld32(mn::kThirdButton), other}) {
            char word[16];
            std::snprintf(word, sizeof word, " %08X", nav(game_hook_options_button_nav, b));
            text += word;
        }
        say(site, "options links, depth %u:%s\n", depth, text.c_str());
    }
    // Puts the depth back to 0 for the main menu links and for the rest of options_scenario.
    st32(mn::kMenuDepth, 0);
    std::string text;
    for (uint32_t slot : mn::kMainButtons) {
        char word[16];
        std::snprintf(word, sizeof word, " %08X", nav(game_hook_main_menu_button_nav, ld32(slot)));
        text += word;
    }
    char word[16];
    std::snprintf(word, sizeof word, " %08X", nav(game_hook_main_menu_button_nav, other));
    say(site + 0x10, "main links:%s%s\n", text.c_str(), word);
}

// One frame of the page: the rows hook with that row selected; 1 when the registers the
// game keeps came back.
uint32_t rows_frame(uint32_t selected, bool* kept) {
    const GuestRegs saved = R;
    // The hook returns its result as a C++ value, so even eax, ecx and edx must come back
    // unchanged, unlike in tracks_scenario, where only the preserved registers and esp are
    // compared.
    R.eax = 0xAAAA;
    R.ecx = 0xCCCC;
    R.edx = 0xDDDD;
    R.ebx = selected;
    R.esi = 0x5555;
    R.edi = 0x6666;
    R.ebp = 0x7777;
    const uint32_t result = game_hook_options_rows();
    *kept = R.eax == 0xAAAA && R.ecx == 0xCCCC && R.edx == 0xDDDD && R.ebx == selected && R.esi == 0x5555 &&
            R.edi == 0x6666 && R.ebp == 0x7777 && R.esp == saved.esp;
    R = saved;
    return result;
}

uint32_t action(uint32_t item) {
    const uint32_t esi = R.esi;
    // The hook takes the item in esi; the caller's esi is put back afterwards.
    R.esi = item;
    const uint32_t result = game_hook_options_action();
    R.esi = esi;
    return result;
}

uint32_t page_state() { return ld32(lg::kMenuPage + mn::kPageState); }

void frame() {
    static uint32_t pixels = 0;
    // The buffer is allocated once, zero-filled, and reused, so the presented frame is black and
    // the loop does not allocate per frame.
    if (!pixels) pixels = call_api("KERNEL32", "HeapAlloc", {0, 8, 640 * 480 * 2}, kOptionsScenario + 0x3F0);
    host::present_rgb16(M + pixels, 640, 480, 640 * 2, false);
}

void options_window_procedure() {
    // On entry [esp] is the return address and the four window procedure arguments follow it. Esc
    // gets no handling here; options_scenario notices the closing only when rows_frame returns 0.
    const uint32_t result = call_api("USER32", "DefWindowProcA",
                                     {ld32(R.esp + 4), ld32(R.esp + 8), ld32(R.esp + 12), ld32(R.esp + 16)},
                                     kOptionsWindowProcedure + 0x10);
    R.eax = result;
    // A window procedure is stdcall, so it removes its own 16 bytes of arguments; otherwise the
    // caller's stack would be off by that much.
    ret(16);
}

void options_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    // The 0x60 bytes split in two: the window class at ebp - 0x60 and the message at ebp - 0x30. A
    // WNDCLASSA takes 40 bytes and a MSG 28, so each fits in its 0x30.
    R.esp -= 0x60;
    constexpr uint32_t site = kOptionsScenario;
    menu_setup();
    game_hook_main_menu_init();
    say(site + 0x10, "unlock: pocket %u reverse %u\n", ld32(tl::kPocketBikes), ld32(tl::kReverseTracks));
    report_links(site + 0x20);

    // tracks_setup writes both unlock words again, so the unlock line above has to be printed
    // before this call.
    tracks_setup(site + 0x40);
    game_hook_tracks_loaded();
    // Selects the last entry of the list as it stands after the hook, which is past the game's
    // three once tracks have been added.
    st32(tl::kSelected, ld32(tl::kCount) - 1);
    report_tracks(site + 0x50);

    bool kept = false;
    game_hook_options_init();
    say(site + 0x60, "rows while closed: %u\n", rows_frame(0, &kept));
    const uint32_t info = game_hook_options_info();
    say(site + 0x70, "info %u, state %u\n", info, page_state());
    // Emptying the log here makes report_calls print the calls of the one open frame below,
    // without those from loading the tracks.
    st32(lg::kCount, 0);
    st32(lg::kNextObject, 0);
    const uint32_t rows = rows_frame(0, &kept);
    say(site + 0x80, "rows %u, registers kept %d\n", rows, kept);
    report_calls(site + 0x90);
    // Each row is selected in a frame before its action runs. The return values are dropped; only
    // the resulting selection and state are logged.
    for (uint32_t i = 0; i < 9; ++i) {
        rows_frame(i, &kept);
        action(i);
    }
    say(site + 0xB0, "after the rows: selection %u, state %u\n", ld32(tl::kSelected), page_state());
    const uint32_t none = action(0xFFFFFFFF);
    say(site + 0xC0, "item -1: %u, state %u\n", none, page_state());
    // Item 9 is the back item, following rows 0 to 8. The two calls after it run in the order
    // written and show what the hooks return once the page is closed.
    const uint32_t back = action(9);
    say(site + 0xD0, "back: %u, state %u\n", back, page_state());
    const uint32_t rows_closed = rows_frame(0, &kept), action_closed = action(0);
    say(site + 0xE0, "rows after close: %u, action after close: %u\n", rows_closed, action_closed);

    // Reopened; Esc closes it.
    const uint32_t hwnd = create_game_window(kOptionsWindowProcedure, R.ebp - 0x60, site + 0x100);
    (void)hwnd;
    game_hook_options_init();
    game_hook_options_info();
    const uint32_t msg = R.ebp - 0x30;
    constexpr uint32_t kPmRemove = 1, kMaxFrames = 600;
    for (uint32_t f = 0;; ++f) {
        // The queue is emptied before each frame. PM_REMOVE is needed, since a message left in the
        // queue would be found again and the inner loop would not end.
        while (call_api("USER32", "PeekMessageA", {msg, 0, 0, 0, kPmRemove}, site + 0x130) != 0) {
            call_api("USER32", "TranslateMessage", {msg}, site + 0x140);
            call_api("USER32", "DispatchMessageA", {msg}, site + 0x150);
        }
        if (rows_frame(0, &kept) == 0) break;
        // Frames 0 to 599 are presented; if the page is still open at f = 600, the process ends
        // with exit code 5 instead of waiting for Esc without end.
        if (f == kMaxFrames) call_api("KERNEL32", "ExitProcess", {5}, site + 0x160);
        frame();
    }
    say(site + 0x170, "closed by Esc: state %u\n", page_state());
    call_api("KERNEL32", "ExitProcess", {0}, site + 0x180);
}

// ---- the Info button ----

void button_scenario() {
    constexpr uint32_t site = kButtonScenario;
    const std::vector<uint16_t> pixels = testgame::info_button_pixels();
    const uint32_t bytes = static_cast<uint32_t>(pixels.size() * 2);
    const uint32_t bitmap = call_api("KERNEL32", "HeapAlloc", {0, 8, bytes}, site + 0x10);
    std::memcpy(M + bitmap, pixels.data(), bytes);
    const uint32_t info = lg::kButtons + 16;
    // Both buttons get the same size, so the hook can tell them apart only by address, through the
    // kInfoButton word set below.
    for (uint32_t object : {lg::kButtons, info}) {
        st32(object + mn::kButtonWidth, testgame::kInfoButtonWidth);
        st32(object + mn::kButtonHeight, testgame::kInfoButtonHeight);
    }
    st32(mn::kInfoButton, info);
    const GuestRegs saved = R;
    for (uint32_t object : {lg::kButtons, info}) {  // the back button first: not the Info button
        // The hook takes the button in ebx and its pixels in eax. Both calls pass the same bitmap,
        // so anything drawn for the back button would also show in the presented frame.
        R.ebx = object;
        R.eax = bitmap;
        game_hook_button_unpacked();
    }
    R = saved;
    host::present_rgb16(M + bitmap, testgame::kInfoButtonWidth, testgame::kInfoButtonHeight,
                        testgame::kInfoButtonWidth * 2, false);
    call_api("KERNEL32", "ExitProcess", {0}, site + 0x20);
}

}  // namespace

// The window procedure is listed beside the scenarios because it is reached by its guest address,
// the one options_scenario gives to create_game_window.
const RecompFunction options_functions[] = {
    {kTracksScenario, 0, &tracks_scenario},
    {kOptionsScenario, 0, &options_scenario},
    {kButtonScenario, 0, &button_scenario},
    {kOptionsWindowProcedure, 0, &options_window_procedure},
};
// Must match the number of entries above; change both together.
const uint32_t options_function_count = 4;

}  // namespace tg
