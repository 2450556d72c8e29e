// The bike step's calls of the game in its order, each in the game's frame: return
// address, esp at the callee's entry (from E, the step's esp at entry), ecx and the first
// arguments, as the plain callees record them, for the native and the translated body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_bike_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_bike_cases.h"

namespace {

using namespace gamedata;
using namespace natives_bike;

constexpr uint32_t E = bike_sim::kEntryEsp;
constexpr uint32_t kAny = 0xFFFFFFFFu;

struct Logged {
    uint32_t va, return_va, esp, ecx, arg0, arg1;
};

std::vector<Logged> calls_since(uint32_t first) {
    std::vector<Logged> out;
    for (uint32_t n = first; n < tg::ld32(bike_fix::kLogCount); ++n) {
        const uint32_t r = bike_fix::log_record(n);
        out.push_back({tg::ld32(r), tg::ld32(r + 4), tg::ld32(r + 8), tg::ld32(r + 12), tg::ld32(r + 24), tg::ld32(r + 28)});
    }
    return out;
}

std::string text(const Logged& l) {
    char line[120];
    std::snprintf(line, sizeof line, "0x%06x from 0x%06x esp E-%u ecx 0x%08x (0x%x, 0x%x)", l.va, l.return_va, E - l.esp, l.ecx,
                  l.arg0, l.arg1);
    return line;
}

class BikeCalls : public nativetest::BikeGuest {};

// Bike 2 (kind word 7) on the ground with the way ahead not clear (0x46C7A0 answers 0), the
// roll left out (speed 12 of a limit of 25: n = trunc(0.75 * 0.48) = 0), steered: the drive's steering turn
// and the first lean's two calls come between the step's own.
TEST_F(BikeCalls, BikeStepCallsTheGameInItsOrderAndFrames) {
    const uint32_t r = record(2);
    const uint32_t time = bits_of(1.0f);
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "translated");
        Seeded rng(31);
        write_bike_fixture(rng);
        tg::st32(bike_fix::kClearAhead, 0);
        tg::st32(r + 11708, 1);
        const uint32_t position = tg::ld32(r + bike_sim::kTrackPos);
        const uint32_t first = tg::ld32(bike_fix::kLogCount);
        call_as_game(kBikeStep, r, 1.0f, native ? nullptr : nativetest::translated_body(bike_fn::kBikeStepVa));
        EXPECT_EQ(R.esp, end_esp(kBikeStep));
        const uint32_t track = kRunningTrackBase;
        const Logged expected[] = {
            {0x465FA0, 0x46BFC1, E - 160, r, kAny, kAny},
            {0x45CB00, 0x46B4F1, E - 164 - 248, r, kAny, kAny},  // the drive's, from its E = E - 164
            {0x40CA80, 0x46C02A, E - 184, track, position, E - 24},
            {0x46C7A0, 0x46C0B3, E - 168, r, kAny, 8},
            {0x458CE0, 0x46C0D0, E - 164, r, 6897, kAny},
            {0x4660F0, 0x46C115, E - 164, r, time, kAny},
            {0x466940, 0x46C752, E - 160, r, kAny, kAny},
            {0x45CA00, 0x466BA4, E - 160 - 36, r, kAny, kAny},  // the first lean's, from E - 160
            {0x458DA0, 0x466D12, E - 160 - 40, kAny, kAny, kAny},
            {0x466D70, 0x46C778, E - 164, r, 1, kAny},  // the drive's +11720 before it is put back
            {0x4683E0, 0x46C77F, E - 160, r, kAny, kAny},
            {0x467B30, 0x46C788, E - 164, r, 1, kAny},
        };
        const std::vector<Logged> got = calls_since(first);
        ASSERT_EQ(got.size(), std::size(expected));
        for (size_t i = 0; i < got.size(); ++i) {
            const Logged& x = expected[i];
            const Logged& g = got[i];
            const bool same = g.va == x.va && g.return_va == x.return_va && g.esp == x.esp && (x.ecx == kAny || g.ecx == x.ecx) &&
                              (x.arg0 == kAny || g.arg0 == x.arg0) && (x.arg1 == kAny || g.arg1 == x.arg1);
            EXPECT_TRUE(same) << "call " << i << ": " << text(g);
        }
    }
}

}  // namespace
