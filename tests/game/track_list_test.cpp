// The data disk's tracks through the hooks, with the test game's loader and allocation
// at their addresses: lists the merge leaves alone, the setting switched off and on
// again, the save hooks, and the words that stop a merge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "game/game_hooks.h"
#include "host/settings.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/game/game_child.h"
#include "tests/support/test_support.h"
#include "tests/testgame/game_data_layout.h"

namespace {

namespace tl = gamedata::tracks;
namespace lg = gamedata::standin_log;
using gametest::rd;
using gametest::wr;

constexpr char kDiskList[] = "T1 TRACKS\\T1.TRK\r\nDELTA TRACKS\\DELTA.TRK\r\nECHO TRACKS\\ECHO.TRK\r\n";

// A game list of n tracks T0, T1, ... ("Tracks\Tn.trk"), the last one selected.
uint32_t game_list(uint32_t n) {
    const uint32_t list = rt::heap_alloc(tl::kEntryBytes * (n ? n : 1), true);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = list + tl::kEntryBytes * i;
        std::snprintf(reinterpret_cast<char*>(M + e + tl::kName), 32, "T%u", i);
        std::snprintf(reinterpret_cast<char*>(M + e + tl::kFile), 260, "Tracks\\T%u.trk", i);
    }
    wr(tl::kList, list);
    wr(tl::kCount, n);
    wr(tl::kSelected, n ? n - 1 : 0);
    wr(lg::kCount, 0);
    return list;
}

void write_disk_list(const std::string& text) { ASSERT_TRUE(testsupport::write_text("Data/list01.spt", text)); }

TEST(GameChild, TrackLists) {
    GAME_CHILD_ONLY("TrackLists");
    gametest::load_game_module();
    settings::load(".");

    // Game lists of 0 and 65 tracks, and one whose entries would pass the end of the
    // guest space: no call, nothing changed.
    const struct {
        uint32_t n;
        uint32_t list;  // 0: a list of n tracks on the heap
    } left_alone[] = {{0, 0}, {65, 0}, {3, 0xFFFFFF00u}};
    for (const auto& c : left_alone) {
        const uint32_t list = c.list ? c.list : game_list(c.n);
        wr(tl::kList, list);
        wr(tl::kCount, c.n);
        game_hook_tracks_loaded();
        EXPECT_EQ(rd(tl::kList), list) << c.n;
        EXPECT_EQ(rd(tl::kCount), c.n) << c.n;
        EXPECT_EQ(rd(lg::kCount), 0u) << c.n;
    }

    // A disk list of 65 tracks adds none, in a new block.
    std::string many;
    for (int i = 0; i < 65; ++i) many += "N" + std::to_string(i) + " NEW\\N" + std::to_string(i) + ".TRK\r\n";
    write_disk_list(many);
    const uint32_t three = game_list(3);
    game_hook_tracks_loaded();
    EXPECT_EQ(rd(tl::kCount), 3u);
    EXPECT_NE(rd(tl::kList), three);
    EXPECT_EQ(rd(tl::kSelected), 2u);

    // The game reloads its list: the disk's two new tracks follow; saving sees 3.
    write_disk_list(kDiskList);
    game_list(3);
    game_hook_tracks_loaded();
    ASSERT_EQ(rd(tl::kCount), 5u);
    game_hook_tracks_save_begin();
    EXPECT_EQ(rd(tl::kCount), 3u);
    game_hook_tracks_save_end();
    EXPECT_EQ(rd(tl::kCount), 5u);

    // Off with the last merged track selected: track 0, the same block, count 3; on
    // again: the two once more after the three, not twice.
    wr(tl::kSelected, 4);
    const uint32_t merged = rd(tl::kList);
    settings::edit()->alltracks = false;
    game::tracks_apply();
    EXPECT_EQ(rd(tl::kCount), 3u);
    EXPECT_EQ(rd(tl::kSelected), 0u);
    EXPECT_EQ(rd(tl::kList), merged);
    game_hook_tracks_save_begin();
    EXPECT_EQ(rd(tl::kCount), 3u);
    settings::edit()->alltracks = true;
    game::tracks_apply();
    EXPECT_EQ(rd(tl::kCount), 5u);
    std::string names;
    for (uint32_t i = 0; i < rd(tl::kCount); ++i)
        names += " " + std::string(reinterpret_cast<const char*>(M + rd(tl::kList) + tl::kEntryBytes * i + tl::kName));
    EXPECT_EQ(names, " T0 T1 T2 DELTA ECHO");

    // Names and file names are read within their 32 and 260 bytes, NUL or not: the game's
    // file of 260 letters is the disk's first, and the second's name stops at 32.
    write_disk_list("DUP " + std::string(260, 'A') + "BBBB\r\n" + std::string(40, 'N') + " NEW.TRK\r\n");
    const uint32_t one = game_list(1);
    std::memset(M + one + tl::kFile, 'a', 260);
    std::memset(M + one + tl::kFile + 260, 'B', tl::kEntryBytes - tl::kFile - 260);
    game_hook_tracks_loaded();
    EXPECT_EQ(rd(tl::kCount), 2u);

    // While either word is set nothing is merged.
    for (uint32_t word : {tl::kMergeBlocked, tl::kLoadWords}) {
        const uint32_t list = game_list(3);
        wr(word, 1);
        game_hook_tracks_loaded();
        EXPECT_EQ(rd(tl::kList), list) << std::hex << word;
        EXPECT_EQ(rd(lg::kCount), 0u) << std::hex << word;
        wr(word, 0);
    }
}

TEST(TrackList, EdgeListsTheSettingAndTheSaveHooks) {
    const std::string dir = testsupport::make_temp_dir("track-list");
    std::filesystem::create_directory(dir + "/Data");
    ASSERT_TRUE(testsupport::write_text(dir + "/Data/LIST01.BPT", "data disk 1\r\n"));
    const testsupport::RunResult run = gametest::run_child("TrackLists", dir);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    testsupport::expect_in_order(run.output, {"all tracks: 3 + 0 from data disk 1:\n",
                                              "all tracks: 3 + 2 from data disk 1: DELTA ECHO\n",
                                              "all tracks: off (3 tracks)\n",
                                              "all tracks: 3 + 2 from data disk 1: DELTA ECHO\n",
                                              "all tracks: 1 + 1 from data disk 1: " + std::string(32, 'N') + "\n"});
    EXPECT_EQ(gametest::count_of(run.output, "all tracks:"), 5u) << run.output;
    testsupport::remove_tree(dir);
}

}  // namespace
