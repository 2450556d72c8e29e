// Race tuning: the stretched draw distance, the bike-model distance, far AI bikes updated
// less often, the AI speed's kept fraction and the number of opponents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "game/game_hooks.h"
#include "game/game_queries.h"
#include "host/settings.h"
#include "runtime/module_interface.h"
#include "tests/game/game_child.h"
#include "tests/support/test_support.h"

namespace {

using gametest::run_child;
using gametest::rd;
using gametest::wr;
using gametest::rdf;
using gametest::wrf;

// Drives the game's race hooks directly: each test writes guest memory, the settings or the
// emulated registers, calls a hook and reads back what it changed. The settings and the guest
// memory are shared within a process, so the tests set up what they depend on. Values that come
// from the environment are tested in pairs: a GameChild test prints the result to stderr, and a
// parent test runs it in a new process for every value and searches its output.
constexpr uint32_t kRecords = 0x581218, kRecordBytes = 0x3209;
constexpr uint32_t kFrameTime = 0x4E9808;
// Records lie 0x3209 bytes apart, so record(1) is 0x584421 and later ones need not be aligned.
// Bikes are numbered from 1; record(0) is only the base.
constexpr uint32_t record(uint32_t k) { return kRecords + k * kRecordBytes; }


TEST(DrawDistance, TheTickStretchesOnlyTheGamesDefault) {
    testsupport::guest_memory_once();
    constexpr uint32_t kWord = 0x52C12C;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Only a word holding 10 is stretched, and only by a setting above 1. The product is cut to a
    // whole number and capped at the largest signed 32-bit value: 10 * 3.14 = 31.4 gives 31, 10 *
    // 1e10 gives 0x7FFFFFFF. NaN leaves the word alone.
    const struct {
        float drawdistance;
        uint32_t before, after;
    } cases[] = {
        {2.0f, 10, 20},    {1.5f, 10, 15},   {2.0f, 12, 12},        {1.0f, 10, 10}, {0.5f, 10, 10},
        {3.14f, 10, 31},   {nan, 10, 10},    {inf, 10, 0x7FFFFFFF}, {1e10f, 10, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        settings::edit()->drawdistance = c.drawdistance;
        wr(kWord, c.before);
        game::frame_tick();
        EXPECT_EQ(rd(kWord), c.after) << c.drawdistance;
    }
    settings::edit()->drawdistance = 2.0f;
}

TEST(DrawDistance, DetailRecordsAndTheBikeModelDistance) {
    testsupport::guest_memory_once();
    constexpr uint32_t kDetail = 0x51D1BC;
    // A setting below 1 counts as 1 for both hooks. In the two stretched cases 6000 is divided by
    // three times the setting: 6000 / 6 = 1000 and 6000 / 9.
    const struct {
        float drawdistance;
        float scale;     // of the five distances of every record
        double st0;      // 6000 afterwards
    } cases[] = {{2.0f, 2.0f, 1000}, {1.0f, 1.0f, 6000}, {0.75f, 1.0f, 6000}, {3.0f, 3.0f, 6000.0 / 9}};
    for (const auto& c : cases) {
        settings::edit()->drawdistance = c.drawdistance;
        // Refilled for every case because the hook scales the records in place. Every word gets a
        // different value, 100 to 144, so a result taken from the wrong word shows.
        for (uint32_t i = 0; i < 5 * 9; ++i) wrf(kDetail + 4 * i, 100.0f + static_cast<float>(i));
        game_hook_detail_loaded();
        for (uint32_t r = 0; r < 5; ++r)
            for (uint32_t w = 0; w < 9; ++w) {
                const uint32_t i = r * 9 + w;
                const bool distance = w == 0 || w == 1 || w == 5 || w == 6 || w == 7;
                EXPECT_EQ(rdf(kDetail + 4 * i), (100.0f + static_cast<float>(i)) * (distance ? c.scale : 1.0f))
                    << c.drawdistance << " record " << r << " word " << w;
            }
        // The registers are indexed by physical slot: with top at 5, ST(0) is st[5] and ST(1) is
        // st[6]. The hook must change ST(0) in place, without a push or a pop.
        F.top = 5;
        F.st[5] = 6000;
        F.st[6] = 1234;
        game_hook_bike_lod();
        EXPECT_DOUBLE_EQ(F.st[5], c.st0) << c.drawdistance;
        EXPECT_EQ(F.st[6], 1234) << "ST(1) stays";
        EXPECT_EQ(F.top, 5u);
    }
    settings::edit()->drawdistance = 2.0f;
}

// Four bikes a frame, bike 1 the reference, bike 3 far from it; the update stand-in
// notes the frame time each bike's update saw.
TEST(AiLod, FarBikesSkipUpdatesAndCatchUpOnTheTimeTheyMissed) {
    testsupport::guest_memory_once();
    settings::edit()->ailod = true;
    // Measured from bike 1 at 1000, bike 2 is 19000 away, bike 3 49000 and bike 4 38999, just
    // under the near limit of 40000. Index 0 is unused.
    const float positions[5] = {0, 1000, 20000, 50000, 39999};  // x of bikes 1..4
    for (uint32_t k = 1; k <= 4; ++k) {
        std::memset(M + record(k), 0, 0x100);
        wr(record(k) + 0x68, 1);            // the AI block is active
        wr(record(k) + 8, k == 1 ? 1 : 0);  // the reference
        wrf(record(k) + 0x3C, positions[k]);
    }
    wrf(kFrameTime, 3.0f);
    ai_lod_race_setup();
    std::string seen[5];
    for (int frame = 0; frame < 70; ++frame) {
        for (uint32_t k = 1; k <= 4; ++k) {
            R.ebx = k;
            R.edi = record(k) + 0x68;
            // Zero means the update runs. The frame time has to be read between the two hooks, as
            // the first one raises it to the time missed and the second puts it back.
            if (game_hook_ai_lod() == 0) seen[k] += std::to_string(static_cast<int>(rdf(kFrameTime))) + " ";
            game_hook_ai_lod_after();
            // All bikes share this one word, so a raised time left here would reach the next
            // bike's update.
            EXPECT_EQ(rdf(kFrameTime), 3.0f);
        }
    }
    std::string full;
    for (int i = 0; i < 60; ++i) full += "3 ";
    std::string every_frame = full;
    for (int i = 0; i < 10; ++i) every_frame += "3 ";
    EXPECT_EQ(seen[1], every_frame) << "the reference";
    EXPECT_EQ(seen[2], every_frame) << "near";
    EXPECT_EQ(seen[4], every_frame) << "just inside the near distance";
    // After 60 frames, bike 3 gathers 3, 6 and 9 hundredths while skipped and updates at 12, the
    // first sum to reach 10. That happens in frames 64 and 68; frames 69 and 70 are skips again.
    EXPECT_EQ(seen[3], full + "12 12 ") << "60 full updates, then one per 10 hundredths on the time missed";

    // Bad input is never skipped: a bike number above 31, an inactive AI block.
    R.ebx = 32;
    R.edi = record(3) + 0x68;
    // Bike 3 has 6 hundredths waiting, and 9 would still be a skip, so the zeros here and below
    // come from the input checks.
    EXPECT_EQ(game_hook_ai_lod(), 0u);
    R.ebx = 3;
    wr(record(3) + 0x68, 0);
    EXPECT_EQ(game_hook_ai_lod(), 0u);

    // A new race starts every bike with its full updates again.
    wr(record(3) + 0x68, 1);
    ai_lod_race_setup();
    for (int i = 0; i < 60; ++i) EXPECT_EQ(game_hook_ai_lod(), 0u) << i;
    // Call 61 has gathered only 3 of the 10 hundredths. The next would have 6, still a skip, so
    // the zero after switching off is due to the setting.
    EXPECT_EQ(game_hook_ai_lod(), 1u);
    settings::edit()->ailod = false;
    EXPECT_EQ(game_hook_ai_lod(), 0u) << "off";
}

// Its tuning numbers and what a far bike does with them: 'u' an update, 's' a skip.
TEST(GameChild, AiLodTuning) {
    GAME_CHILD_ONLY("AiLodTuning");
    testsupport::guest_memory_once();
    settings::load(".");
    for (uint32_t k = 1; k <= 2; ++k) {
        wr(record(k) + 0x68, 1);
        wr(record(k) + 8, k == 1 ? 1 : 0);
    }
    wrf(record(2) + 0x3C, 50000);
    wrf(kFrameTime, 3.0f);
    game_hook_opponents();
    std::string pattern;
    R.ebx = 2;
    R.edi = record(2) + 0x68;
    for (int i = 0; i < 100; ++i) {
        pattern += game_hook_ai_lod() ? 's' : 'u';
        game_hook_ai_lod_after();
    }
    // Drops the 60 full updates, leaving the 40 calls that depend on the tuning.
    std::fprintf(stderr, "pattern %s\n", pattern.substr(60).c_str());
}

TEST(AiLod, TuningFromTheEnvironment) {
    // The far bike is 50000 away. The defaults put it in the middle band, 3 + 3 + 3 + 3 >= 10,
    // hence "sssu"; with 45000 as the outer limit it is beyond, 3 + 3 + 3 >= 7, hence "ssu". A
    // near limit of 60000 makes it near, so it updates every frame.
    const struct {
        const char* value;
        const char* line;
        const char* pattern;  // the far bike's frames 61..100
    } cases[] = {
        {"1", "ai lod: on (near < 40000 every frame, to 80000 one update per 10, beyond one per 20 hundredths)",
         "sssusssusssusssusssusssusssusssusssusssu"},
        {"yes", "ai lod: on (near < 40000", "sssusssusssusssusssusssusssusssusssusssu"},
        {"30000,45000,10,7", "ai lod: on (near < 30000 every frame, to 45000 one update per 10, beyond one per 7 hundredths)",
         "ssussussussussussussussussussussussussus"},
        // A middle interval beyond 4 far intervals: the time starts again from 0.
        {"45000,60000,100,20", "to 60000 one update per 100, beyond one per 20",
         "ssssssssssssssssssssssssssssssssssssssss"},
        {"60000,x", "ai lod: on (near < 60000 every frame, to 80000 one update per 10, beyond one per 20 hundredths)",
         "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},
        {"abc", "ai lod: off (near < 40000", "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},
    };
    for (const auto& c : cases) {
        const std::string dir = testsupport::make_temp_dir("game_ai_lod");
        const testsupport::RunResult run = run_child("AiLodTuning", dir, {{"SKARVEL_AI_LOD", c.value}});
        // Removed before the assertion, which leaves the test at once when it fails.
        testsupport::remove_tree(dir);
        ASSERT_EQ(run.exit_code, 0) << c.value << "\n" << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.value << "\n" << run.output;
        // The prefix and the newline pin both ends, so the whole pattern has to match.
        EXPECT_NE(run.output.find(std::string("pattern ") + c.pattern + "\n"), std::string::npos)
            << c.value << "\n" << run.output;
    }
}

TEST(AiSpeed, TheFractionCarriesOverWithinHalfASecond) {
    testsupport::guest_memory_once();
    // Static, so that the lambda can read it without a capture and sees the time of the current
    // case.
    static uint64_t now = 100000;
    game::clock_ms = [] { return now; };
    constexpr uint32_t kFactor = 0x581014;
    const float inf = std::numeric_limits<float>::infinity();
    // The step is speed * factor / 100; its whole part goes on top of edi into eax and the
    // fraction is kept per bike. So 12.75 gives 1012, then 12.75 + 0.75 = 13.5 gives 1013.
    // Negative steps are cut toward zero: -0.5 gives 1000, the next -0.5 makes -1 and 999. An eax
    // of 7 means the hook left the register alone.
    const struct {
        const char* what;
        uint64_t at;
        uint32_t esi;
        float speed, factor;
        uint32_t eax;  // edi is 1000, eax 7 before the call
    } cases[] = {
        {"0.5", 100000, record(1), 50, 1, 1000},
        {"0.5 + 0.5", 100100, record(1), 50, 1, 1001},
        {"0.5", 100200, record(1), 50, 1, 1000},
        {"0.5 + 0.5 at 500 ms", 100700, record(1), 50, 1, 1001},
        {"another bike has its own", 100700, record(32), 25, 2, 1000},
        {"0.5 after 501 ms: from 0", 101201, record(1), 50, 1, 1000},
        {"record 32 carries", 101200, record(32), 25, 2, 1001},
        {"negative", 101400, record(2), -50, 1, 1000},
        {"negative carries down", 101500, record(2), -50, 1, 999},
        {"record 0 is no AI bike", 101600, record(0), 50, 1, 7},
        {"record 33", 101600, record(33), 50, 1, 7},
        {"inside a record", 101600, record(1) + 4, 50, 1, 7},
        {"infinite", 101600, record(3), inf, 1, 7},
        {"beyond 32 bits", 101600, record(3), 3e9f, 100, 7},
        {"not a number", 101600, record(3), inf, 0, 7},
        {"after those, no carry", 101600, record(3), 50, 1, 1000},
        {"12.75", 101700, record(4), 1275, 1, 1012},
        {"12.75 + 0.75", 101800, record(4), 1275, 1, 1013},
    };
    // The order matters, since each case builds on the fraction and the time that earlier ones
    // left for the same bike.
    for (const auto& c : cases) {
        now = c.at;
        wrf(c.esi + 0x120, c.speed);
        wrf(kFactor, c.factor);
        R.esi = c.esi;
        R.edi = 1000;
        R.eax = 7;
        game_hook_ai_speed();
        EXPECT_EQ(R.eax, c.eax) << c.what;
        EXPECT_EQ(R.edi, 1000u) << c.what;
    }
}

TEST(GameChild, Opponents) {
    GAME_CHILD_ONLY("Opponents");
    testsupport::guest_memory_once();
    // A start value other than 0 tells an untouched word from one set to 0.
    wr(0x542874, 7);
    game_hook_opponents();
    std::fprintf(stderr, "opponents %d\n", static_cast<int32_t>(rd(0x542874)));
}

TEST(Opponents, FromTheEnvironmentLimitedTo23) {
    // Numbers are held within 0 to 23, and text that is no number, even an empty one, counts as 0.
    // Only an unset variable keeps the 7.
    const struct {
        const char* value;  // null: unset
        int opponents;      // 7 before
    } cases[] = {{"30", 23}, {"23", 23}, {"5", 5}, {"0", 0}, {"-4", 0}, {"abc", 0}, {"", 0}, {nullptr, 7}};
    for (const auto& c : cases) {
        const std::string dir = testsupport::make_temp_dir("game_opponents");
        const testsupport::RunResult run =
            run_child("Opponents", dir, {{"SKARVEL_OPPONENTS", c.value ? c.value : testsupport::kUnset}});
        testsupport::remove_tree(dir);
        // The newline ends the number, so a longer one starting with the same digits does not
        // match.
        EXPECT_NE(run.output.find("opponents " + std::to_string(c.opponents) + "\n"), std::string::npos)
            << (c.value ? c.value : "unset") << "\n" << run.output;
    }
}

}  // namespace
