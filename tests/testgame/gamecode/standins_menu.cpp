// The game's track-list loader and menu-item functions at their addresses, for the
// enhancements' hooks that call them. Each logs its call {address, ecx, arguments} in
// .data (gamedata::standin_log) and does what the hooks rely on; the loader reads its
// list file through CreateFileA and ReadFile, lines "NAME file".
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

namespace tl = gamedata::tracks;
namespace mn = gamedata::menu;
namespace lg = gamedata::standin_log;

constexpr uint32_t kMaxLoaded = 128;  // entries the loader takes from its file
constexpr uint32_t kReadRoom = 0x1000;

void log_call(uint32_t va, uint32_t argc) {
    const uint32_t n = ld32(lg::kCount);
    st32(lg::kCount, n + 1);
    if (n >= lg::kMaxRecords) return;
    const uint32_t r = lg::record(n);
    st32(r, va);
    st32(r + 4, R.ecx);
    st32(r + 8, argc);
    for (uint32_t i = 0; i < 11; ++i) st32(r + 12 + 4 * i, i < argc ? ld32(R.esp + 4 + 4 * i) : 0);
}

// The game's allocation as its own code reaches it (not logged).
uint32_t allocate(uint32_t size, uint32_t site) { return call_api("KERNEL32", "HeapAlloc", {0, 8, size}, site); }

void list_begin() {
    log_call(tl::kListBeginVa, 0);
    ret();
}

// Keeps the path text for the read.
void list_path() {
    log_call(tl::kListPathVa, 2);
    const uint32_t text = ld32(R.esp + 4);
    uint32_t i = 0;
    for (; i < 31 && ld8(text + i) != 0; ++i) M[lg::kKeptPath + i] = ld8(text + i);
    M[lg::kKeptPath + i] = 0;
    ret(8);
}

// As the game's strncpy: a text that fills its room has no NUL.
void put_field(uint32_t va, const std::string& text, uint32_t room) {
    const size_t n = std::min<size_t>(text.size(), room);
    std::memcpy(M + va, text.data(), n);
    if (n < room) M[va + n] = 0;
}

// Reads the kept path's lines into a new list the game's words then describe; changes
// what a loader may change on the way.
void list_read() {
    constexpr uint32_t site = kListReadSite;
    log_call(tl::kListReadVa, 3);
    st32(lg::kLoaderSaw, ld32(tl::kLoadWords));
    st32(lg::kLoaderSaw + 4, ld32(tl::kLoadWords + 4));
    std::memset(M + tl::kLoaderScratch, 0xEE, 32);
    st32(tl::kPocketBikes, 0x55);
    st32(tl::kReverseTracks, 0x66);
    st32(tl::kSelected, 0x77);
    R.ebx = 0xBAD00001;
    R.esi = 0xBAD00002;
    R.edi = 0xBAD00003;
    R.ebp = 0xBAD00004;
    constexpr uint32_t kGenericRead = 0x80000000, kOpenExisting = 3, kInvalid = 0xFFFFFFFF;
    const uint32_t file = call_api("KERNEL32", "CreateFileA", {lg::kKeptPath, kGenericRead, 1, 0, kOpenExisting, 0, 0},
                                   site);
    if (file == kInvalid) {
        R.eax = 0;
        return ret(12);
    }
    R.esp -= kReadRoom + 16;
    const uint32_t got = R.esp, buffer = R.esp + 16;
    st32(got, 0);
    call_api("KERNEL32", "ReadFile", {file, buffer, kReadRoom, got, 0}, site + 0x10);
    call_api("KERNEL32", "CloseHandle", {file}, site + 0x20);
    const std::string text(reinterpret_cast<const char*>(M + buffer), std::min(ld32(got), kReadRoom));
    R.esp += kReadRoom + 16;

    std::string names[kMaxLoaded], files[kMaxLoaded];
    uint32_t n = 0;
    for (size_t at = 0; at < text.size() && n < kMaxLoaded;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) continue;
        names[n] = line.substr(0, space);
        files[n++] = line.substr(space + 1);
    }
    const uint32_t list = allocate(tl::kEntryBytes * (n ? n : 1), site + 0x30);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = list + tl::kEntryBytes * i;
        st32(e, 0xD15C0000 + i);
        put_field(e + tl::kName, names[i], 32);
        put_field(e + tl::kFile, files[i], 260);
        M[e + tl::kEntryBytes - 1] = static_cast<uint8_t>(0xD0 + i);
    }
    st32(tl::kList, list);
    st32(tl::kCount, n);
    st32(lg::kLoaderBlock, list);
    R.eax = 1;
    ret(12);
}

void list_parse() {
    log_call(tl::kListParseVa, 0);
    ret();
}

void list_end() {
    log_call(tl::kListEndVa, 0);
    ret();
}

void game_alloc() {
    log_call(tl::kAllocVa, 1);
    allocate(ld32(R.esp + 4), kListReadSite + 0x40);
    ret();
}

void game_free() {
    log_call(tl::kFreeVa, 1);
    call_api("KERNEL32", "HeapFree", {0, 0, ld32(R.esp + 4)}, kListReadSite + 0x50);
    ret();
}

// A new object from a ring in .data; the first entry of its table selects a style.
void new_object() {
    log_call(mn::kNewObjectVa, 2);
    const uint32_t i = ld32(lg::kNextObject) % lg::kObjectCount;
    st32(lg::kNextObject, i + 1);
    const uint32_t object = lg::kObjects + lg::kObjectBytes * i;
    st32(lg::kStyleTable, kStyleStandin);
    st32(object, lg::kStyleTable);
    R.eax = object;
    ret(8);
}

void select_style() {
    log_call(kStyleStandin, 2);
    ret(8);
}

void text_item() {
    log_call(mn::kTextItemVa, 8);
    ret(32);
}

void menu_item() {
    log_call(mn::kMenuItemVa, 7);
    ret(28);
}

void button_item() {
    log_call(mn::kButtonItemVa, 11);
    ret(44);
}

}  // namespace

const RecompFunction menu_standin_functions[] = {
    {mn::kMenuItemVa, 0, &menu_item},    {mn::kButtonItemVa, 0, &button_item}, {kStyleStandin, 0, &select_style},
    {tl::kListPathVa, 0, &list_path},    {tl::kListParseVa, 0, &list_parse},   {tl::kListBeginVa, 0, &list_begin},
    {tl::kListEndVa, 0, &list_end},      {tl::kListReadVa, 0, &list_read},     {mn::kNewObjectVa, 0, &new_object},
    {mn::kTextItemVa, 0, &text_item},    {tl::kAllocVa, 0, &game_alloc},       {tl::kFreeVa, 0, &game_free},
};
const uint32_t menu_standin_function_count = 12;

}  // namespace tg
