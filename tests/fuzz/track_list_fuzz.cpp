// The data disk's track list merged into the game's: the game's loader, allocation and
// release stand at their addresses, and the loader lays the input's "NAME file" lines
// into its list raw (a name of 32 letters or a file of 260 keeps no NUL). The input's
// first byte is the game's own count, its second what goes wrong on the way (bit 0: the
// read fails, 1: the loaded list lies past the guest space, 2: the allocation fails,
// 3: the game already has the disk's even tracks). The merged list holds the game's own
// entries first and at most 64 more, nothing is written outside the block it asked for,
// and what the loader changes is put back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/function_index.h"
#include "runtime/memory.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kTrackList = 0x4DC088, kTrackCount = 0x51D298, kSelected = 0x4DC08C;
constexpr uint32_t kLoaderScratch = 0x504EB8, kUnlockWords = 0x4DC03C;
constexpr uint32_t kEntryBytes = 304, kName = 4, kFile = 36, kMaxTracks = 64;
constexpr uint32_t kMaxLoaded = kMaxTracks + 4;  // past the bound, so its refusal is reached
constexpr uint32_t kListBytes = kMaxLoaded * kEntryBytes, kSlack = 0x100;
constexpr uint32_t kPastTheSpace = 0xFFFFFF00u;
constexpr char kDiskList[] = "Data\\list01.spt";

enum : uint8_t { kReadFails = 1, kPastSpace = 2, kAllocFails = 4, kSharedFiles = 8 };

struct Run {
    uint8_t flags = 0;
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    uint32_t loaded = 0, own = 0, alloc_block = 0, asked = 0;
    bool path_seen = false;
    std::vector<uint32_t> freed;
} run;

void ret(uint32_t arg_bytes = 0) { R.esp += 4 + arg_bytes; }
uint32_t arg(uint32_t i) { return fuzz::get32(R.esp + 4 + 4 * i); }

void put_raw(uint32_t va, std::string_view text, uint32_t room) {
    std::memset(M + va, 0, room);
    fuzz::put(va, text.data(), std::min<size_t>(text.size(), room));
}

void list_begin() { ret(); }

void list_path() {
    run.path_seen = std::strcmp(reinterpret_cast<const char*>(M + arg(0)), kDiskList) == 0;
    ret(8);
}

void list_read() {
    std::memset(M + kLoaderScratch, 0xEE, 32);
    fuzz::put32(kUnlockWords, 0x55);
    fuzz::put32(kUnlockWords + 4, 0x66);
    fuzz::put32(kSelected, 0x77);
    R.eax = 0;
    if (!(run.flags & kReadFails)) {
        const uint32_t m = static_cast<uint32_t>(run.lines.size());
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t e = run.loaded + i * kEntryBytes;
            std::memset(M + e, 0xD0 + i, kEntryBytes);
            put_raw(e + kName, run.lines[i].first, 32);
            put_raw(e + kFile, run.lines[i].second, 260);
        }
        fuzz::put32(kTrackList, run.flags & kPastSpace ? kPastTheSpace : run.loaded);
        fuzz::put32(kTrackCount, m);
        R.eax = 1;
    }
    ret(12);
}

void game_alloc() {
    run.asked = arg(0);
    R.eax = run.flags & kAllocFails || run.asked > 2 * kListBytes ? 0 : run.alloc_block + kSlack;
    ret();
}

void game_free() {
    run.freed.push_back(arg(0));
    ret();
}

// The game's sequence, by ascending address.
const RecompFunction kStandins[] = {
    {0x4246A0, 0, &list_path}, {0x4246E0, 0, &list_begin}, {0x428C70, 0, &list_begin}, {0x428D10, 0, &list_begin},
    {0x428D60, 0, &list_read}, {0x4C5381, 0, &game_alloc}, {0x4C53C1, 0, &game_free},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const bool ready = [] {
        rt::find_function(0);  // the harness's module first, then the stand-ins in its place
        rt::module_functions.build(kStandins, sizeof kStandins / sizeof kStandins[0]);
        fuzz::write_file("Data/LIST01.BPT", "data disk 1\r\n");
        settings::edit()->alltracks = true;
        run.own = fuzz::guest_block(kListBytes);
        run.loaded = fuzz::guest_block(kListBytes);
        run.alloc_block = fuzz::guest_block(2 * kListBytes + 2 * kSlack);
        return true;
    }();
    (void)ready;

    fuzz::Input in(data, size);
    const uint32_t n = in.byte() % kMaxLoaded;
    run.flags = in.byte();
    run.lines.clear();
    run.freed.clear();
    run.path_seen = false;
    while (!in.empty() && run.lines.size() < kMaxLoaded) {
        std::string_view line = in.line();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0) continue;
        run.lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }

    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = run.own + i * kEntryBytes;
        std::memset(M + e, 0x10 + i, kEntryBytes);
        put_raw(e + kName, "T" + std::to_string(i), 32);
        const bool shared = run.flags & kSharedFiles && i % 2 == 0 && i < run.lines.size();
        put_raw(e + kFile, shared ? std::string(run.lines[i].second) : "Tracks\\T" + std::to_string(i) + ".trk", 260);
    }
    const std::string own_entries(reinterpret_cast<const char*>(M + run.own), n * kEntryBytes);
    fuzz::fill_guard(run.alloc_block, 2 * kListBytes + 2 * kSlack);
    fuzz::put32(kTrackList, run.own);
    fuzz::put32(kTrackCount, n);
    fuzz::put32(kSelected, n ? n - 1 : 0);
    std::memset(M + kLoaderScratch, 0x3C, 32);
    fuzz::put32(kUnlockWords, 1);
    fuzz::put32(kUnlockWords + 4, 0);

    game_hook_tracks_loaded();

    const uint32_t list = fuzz::get32(kTrackList), count = fuzz::get32(kTrackCount);
    fuzz::check(std::string(reinterpret_cast<const char*>(M + run.own), n * kEntryBytes) == own_entries,
                "the game's own entries are left as they were");
    fuzz::check(fuzz::get32(kSelected) < std::max(count, 1u), "the selected track is in the list");
    if (list == run.own) {
        fuzz::check(count == n, "a list left alone keeps its count");
    } else {
        fuzz::check(run.path_seen, "the loader is handed the disk's list");
        fuzz::check(list == run.alloc_block + kSlack, "a merged list lies in the block the game allocated");
        fuzz::check(count >= n && count <= n + std::min<uint32_t>(run.lines.size(), kMaxTracks),
                    "the merged count is the game's and at most the disk's");
        fuzz::check(run.asked == count * kEntryBytes, "the block holds the merged count");
        fuzz::check(std::memcmp(M + list, own_entries.data(), own_entries.size()) == 0,
                    "the game's own entries come first");
        fuzz::check(fuzz::guard_intact(run.alloc_block, kSlack) &&
                        fuzz::guard_intact(list + run.asked, 2 * kListBytes + kSlack - run.asked),
                    "nothing is written outside the merged block");
    }
    fuzz::check(std::all_of(M + kLoaderScratch, M + kLoaderScratch + 32, [](uint8_t b) { return b == 0x3C; }) &&
                    fuzz::get32(kUnlockWords) == 1 && fuzz::get32(kUnlockWords + 4) == 0,
                "what the loader changes is put back");
    for (uint32_t freed : run.freed)
        fuzz::check(freed == run.loaded || freed == kPastTheSpace, "only the loader's list is released");
    return 0;
}
