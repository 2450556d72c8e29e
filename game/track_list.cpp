// The data disk's tracks: when "Data\LIST01.BPT" is there, the game's own list loader
// reads the data disk's list and the tracks the game lacks are appended to its list. The
// game's saved settings keep its own count.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "game/game_hooks.h"
#include "game/guest_words.h"
#include "host/settings.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "win32/support.h"

namespace game {
namespace {

// The game's track list: entries of 304 bytes, display name at +4, file name at +36.
constexpr uint32_t kTrackList = 0x4DC088, kTrackCount = 0x51D298, kSelectedTrack = 0x4DC08C;
constexpr uint32_t kEntryBytes = 304, kNameOffset = 4, kNameBytes = 32, kFileOffset = 36, kFileBytes = 260;
constexpr uint32_t kMaxTracks = 64;
constexpr uint32_t kMergeBlocked = 0x4DC048;
constexpr uint32_t kLoadWords = 0x4E7148;     // two dwords: 0 and 1 while the disk list loads
constexpr uint32_t kLoaderScratch = 0x504EB8;  // 32 bytes the loader may change
constexpr uint32_t kScratchBytes = 32;
constexpr uint32_t kUnlockWords = 0x4DC03C;  // pocket bikes, reverse tracks
constexpr uint32_t kUnlockBytes = 8;

// The game's sequence that loads a track list from a file, and its allocator.
constexpr uint32_t kListBegin = 0x428C70, kListPath = 0x4246A0, kListRead = 0x428D60, kListParse = 0x4246E0,
                   kListEnd = 0x428D10;
constexpr uint32_t kGameAlloc = 0x4C5381, kGameFree = 0x4C53C1;

constexpr char kDiskMarker[] = "Data\\LIST01.BPT";
constexpr char kDiskList[] = "Data\\list01.spt";
constexpr uint32_t kListObjectBytes = 512, kPathBlockBytes = 32;

struct Merged {
    bool done = false;
    uint32_t list = 0, base_count = 0, total = 0;
};
Merged merged;
uint32_t list_object = 0, path_block = 0;

bool merged_list_live() { return merged.done && ld32(kTrackList) == merged.list; }

// A text field of an entry, read within its bytes whether or not a NUL ends it.
std::string field(uint32_t entry, uint32_t offset, uint32_t bytes) {
    const char* p = reinterpret_cast<const char*>(M + entry + offset);
    return std::string(p, strnlen(p, bytes));
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool disk_marker_present() {
    plat::FileError error = plat::FileError::None;
    return plat::host()->fs->open(w32::host_path(kDiskMarker), true, false, plat::Disposition::OpenExisting,
                                  &error) != nullptr;
}

bool load_disk1() {
    if (list_object == 0) {
        list_object = rt::heap_alloc(kListObjectBytes, true);
        path_block = rt::heap_alloc(kPathBlockBytes, true);
        std::memcpy(M + path_block, kDiskList, sizeof kDiskList);
    }
    uint8_t load_words[8];
    std::memcpy(load_words, M + kLoadWords, sizeof load_words);
    st32(kLoadWords, 0);
    st32(kLoadWords + 4, 1);
    rt::guest_call_thiscall(kListBegin, list_object, {});
    rt::guest_call_thiscall(kListPath, list_object, {path_block, 1});
    const bool ok = rt::guest_call_thiscall(kListRead, list_object, {0, 0, 0}) != 0;
    rt::guest_call_thiscall(kListParse, list_object, {});
    rt::guest_call_thiscall(kListEnd, list_object, {});
    std::memcpy(M + kLoadWords, load_words, sizeof load_words);
    return ok;
}

void merge() {
    if (!settings::get()->alltracks || ld32(kMergeBlocked) != 0 || merged_list_live() || ld32(kLoadWords) != 0)
        return;
    const uint32_t n = ld32(kTrackCount), own = ld32(kTrackList);
    if (own == 0 || n < 1 || n > kMaxTracks || !in_guest(own, n * kEntryBytes)) return;
    if (!disk_marker_present()) {
        rt::log("all tracks: no data disk list (%s)\n", kDiskMarker);
        return;
    }
    // What the game's loader may change, and the game's own entries.
    std::string entries(reinterpret_cast<const char*>(M + own), n * kEntryBytes);
    uint8_t scratch[kScratchBytes], unlock[kUnlockBytes];
    std::memcpy(scratch, M + kLoaderScratch, sizeof scratch);
    std::memcpy(unlock, M + kUnlockWords, sizeof unlock);
    const uint32_t selected = ld32(kSelectedTrack);
    const SavedRegs regs;

    const bool ok = load_disk1();
    regs.put_back();

    uint32_t loaded = 0;
    std::string new_entries, names;
    uint32_t k = 0;
    if (ok) {
        loaded = ld32(kTrackList);
        const uint32_t m = ld32(kTrackCount);
        if (loaded != 0 && m >= 1 && m <= kMaxTracks && in_guest(loaded, m * kEntryBytes)) {
            std::string own_files[kMaxTracks];
            for (uint32_t i = 0; i < n; ++i) {
                const char* p = entries.data() + i * kEntryBytes + kFileOffset;
                own_files[i] = lower(std::string(p, strnlen(p, kFileBytes)));
            }
            for (uint32_t j = 0; j < m; ++j) {
                const uint32_t e = loaded + j * kEntryBytes;
                const std::string file = lower(field(e, kFileOffset, kFileBytes));
                if (std::find(own_files, own_files + n, file) != own_files + n) continue;
                new_entries.append(reinterpret_cast<const char*>(M + e), kEntryBytes);
                names += " " + field(e, kNameOffset, kNameBytes);
                ++k;
            }
        }
    }
    const uint32_t block = rt::guest_call_cdecl(kGameAlloc, {(n + k) * kEntryBytes});
    // Without a block for the merged list the game keeps its own, rather than a count of
    // entries at an address that holds none.
    const bool allocated = block != 0 && in_guest(block, (n + k) * kEntryBytes);
    if (allocated) {
        std::memcpy(M + block, entries.data(), entries.size());
        std::memcpy(M + block + entries.size(), new_entries.data(), new_entries.size());
    }
    const uint32_t list = allocated ? block : own, total = allocated ? n + k : n;
    if (loaded != 0 && loaded != list) rt::guest_call_cdecl(kGameFree, {loaded});
    st32(kTrackList, list);
    st32(kTrackCount, total);
    std::memcpy(M + kUnlockWords, unlock, sizeof unlock);
    st32(kSelectedTrack, selected);
    std::memcpy(M + kLoaderScratch, scratch, sizeof scratch);
    regs.put_back();
    merged = {allocated, list, n, total};
    if (!allocated) return rt::log("all tracks: no room for %u tracks; the game's %u kept\n", n + k, n);
    rt::log("all tracks: %u + %u from data disk 1:%s%s\n", n, k, names.c_str(), ok ? "" : " (list01 not read)");
}

}  // namespace

void tracks_apply() {
    if (settings::get()->alltracks) return merge();
    if (!merged_list_live()) return;
    st32(kTrackCount, merged.base_count);
    if (ld32(kSelectedTrack) >= merged.base_count) st32(kSelectedTrack, 0);
    merged.done = false;
    rt::log("all tracks: off (%u tracks)\n", merged.base_count);
}

}  // namespace game

using namespace game;

void game_hook_tracks_loaded() {
    merge();
    if (ld32(kSelectedTrack) >= ld32(kTrackCount)) st32(kSelectedTrack, 0);
}

void game_hook_tracks_save_begin() {
    if (merged_list_live()) st32(kTrackCount, merged.base_count);
}

void game_hook_tracks_save_end() {
    if (merged_list_live()) st32(kTrackCount, merged.total);
}
