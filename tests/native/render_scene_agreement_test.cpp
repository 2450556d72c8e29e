// Render begin, track draw and draw bikes through their hooked entries against their
// translated bodies, from one state, on tables of cases and seeded scenes: the same
// registers, x87 state, data section, fixture bytes and logged callee calls. Track draw
// goes through the geometry natives into the depth buckets on both sides.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::Areas;
using nativetest::kCallEsp;

constexpr uint32_t kDataSection = 0x4DB000, kDataSectionBytes = 0x231568;

// One call as the game makes it, from kCallEsp, through the hooked entry or `body`.
std::string disagreement(uint32_t va, uint32_t self, std::initializer_list<uint32_t> args, const Areas& areas) {
    // A null `body` selects the hooked entry. The call setup sits inside the lambda because both
    // runs need the same stack, arguments and ecx; the counter lambda sums all three functions, so
    // a fallback in one of them shows.
    const nativetest::TwoRuns runs = nativetest::run_both_from(
        areas, va,
        [&](RecompFn body) {
            R.esp = kCallEsp;
            for (auto it = std::rbegin(args); it != std::rend(args); ++it) tg::push(*it);
            tg::push(0x401234);
            R.ecx = self;
            (body ? body : nativetest::hooked_entry(va))();
        },
        [] { return tg::ld32(render_standin_runs(kRunsRenderBegin)) + tg::ld32(render_standin_runs(kRunsTrackDraw)) +
                    tg::ld32(render_standin_runs(kRunsDrawBikes)); });
    std::string out = nativetest::differences(runs.hooked, runs.translated);
    if (runs.hooked_standin_runs != 0) out += "the translated body ran inside the hooked call\n";
    return out;
}

Areas scene_areas(std::initializer_list<std::pair<uint32_t, uint32_t>> more) {
    // The callee log is a count word, hence the 4, and a ring of records; comparing it makes both
    // sides log the same calls.
    Areas a = {{kDataSection, kDataSectionBytes},
               {kCalleeCount, 4 + kCalleeRing * kCalleeRecordBytes},
               {kFixRenderScene, kFixRenderSceneEnd - kFixRenderScene}};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

class RenderSceneAgreement : public nativetest::NativeGuest {};

TEST_F(RenderSceneAgreement, RenderBegin) {
    // Adds the table of row pointers at 0x760010 and the stack from 48 bytes below kCallEsp to 60
    // - 48 = 12 above it, which takes in the pushed arguments and return address.
    const Areas areas = scene_areas({{0x760010, 0x4000}, {kCallEsp - 48, 60}});
    constexpr uint32_t kOverlay = kFixRenderScene + 0xF000;
    for (uint32_t rows : {0u, 3u, 480u}) {
        for (uint32_t lock_answer : {0u, 0x00800000u}) {
            for (uint32_t after_lock : {0u, 1u}) {
                for (uint32_t overlay : {0u, 1u, 2u}) {
                    for (uint32_t b : {0u, 1u}) {
                        for (uint32_t c : {0u, 1u}) {
                            SCOPED_TRACE(testing::Message() << rows << " rows, lock " << lock_answer << ", after "
                                                            << after_lock << ", overlay " << overlay << ", b " << b
                                                            << ", c " << c);
                            // Written anew for each of the 3 * 2 * 2 * 3 * 2 * 2 = 144
                            // combinations, because render begin changes some of its own inputs,
                            // such as 0x68B014 and 0x655D14, which it zeroes.
                            tg::st32(0x68B008, rows);
                            tg::st32(0x62E448, 639);
                            tg::st32(0x6D1040, 7);
                            tg::st32(0x62EBEC, 1280);
                            tg::st32(0x624374, 5);
                            tg::st32(0x68B014, 11);
                            tg::st32(0x655D14, 99);
                            tg::st32(kLockAnswer, lock_answer);
                            tg::st32(0x4DC170, after_lock);
                            // Overlay 0 is a null pointer, 1 points to a word of 0 and 2 to a word
                            // of 1.
                            tg::st32(kOverlay, overlay == 2 ? 1 : 0);
                            tg::st32(0x4DC0C4, overlay != 0 ? kOverlay : 0);
                            tg::st32(kBufferRecord, kFixRenderEb);
                            ASSERT_EQ(disagreement(kRenderBeginVa, 0x0C0C0C0C, {b, c}, areas), "");
                        }
                    }
                }
            }
        }
    }
}

TEST_F(RenderSceneAgreement, TrackDraw) {
    const Areas areas = scene_areas({});
    const struct {
        const char* what;
        Ring ring;
        uint32_t sector;
    } cases[] = {
        {"d between the thresholds: half the range each way", Ring{}, 5},
        {"d exactly C: the range ahead, one back", Ring{.ahead_below = -5}, 5},
        {"d at or below C2: one ahead, the range back", Ring{.back_below = -5}, 2},
        {"current piece 0, three back", Ring{.range = 3, .normal_z = -1}, 0},
        {"a ring of 5 pieces and 40 sectors", Ring{.pieces = 5, .sectors = 40, .range = 6}, 37},
        {"no sector objects", Ring{.objects = 0}, 3},
        {"sector objects switched off", Ring{.objects = 3, .view_index = 0}, 3},
        {"no pieces", Ring{.pieces = 0}, 3},
        {"a negative range", Ring{.range = -3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_ring(c.ring);
        write_fixture();
        tg::st32(kCalleeCount, 0);
        ASSERT_EQ(disagreement(kTrackDrawVa, kTrack, {c.sector, kView, kSectorList}, areas), "");
        // Two sides that both drew nothing would agree too, so a ring with pieces, even one with a
        // negative range, must leave polygons behind.
        if (c.ring.pieces != 0) {
            EXPECT_GT(tg::ld32(kPolygonCount), 0u);
        }
    }
    // The fixed seed makes scene i the same on each run. Adding or moving a draw changes the
    // scenes after it.
    natives2d::Seeded rng(0x40CE60);
    for (int i = 0; i < 200; ++i) {
        Ring r;
        // The 1 + keeps pieces and sectors above 0: with pieces but no sectors the native
        // declines.
        r.pieces = 1 + rng.below(kMaxRing);
        r.sectors = 1 + rng.below(60);
        r.range = rng.between(-2, 7);
        r.depth = static_cast<float>(rng.between(2, 12));
        r.normal_z = static_cast<float>(rng.between(-3, 3)) / 2;
        r.ahead_below = rng.between(-20, 5);
        r.back_below = rng.between(-30, 0);
        r.objects = rng.below(4);
        r.view_index = rng.below(2);
        write_ring(r);
        write_fixture();
        stv(kView + 0x98, static_cast<float>(rng.between(-2, 2)), 0, static_cast<float>(rng.between(-1, 1)));
        const uint32_t sector = rng.below(r.sectors);
        ASSERT_EQ(disagreement(kTrackDrawVa, kTrack, {sector, kView, kSectorList}, areas), "") << "seeded " << i;
    }
}

TEST_F(RenderSceneAgreement, DrawBikes) {
    const Areas areas = scene_areas({{kCallEsp - 48, 60}});
    tg::st32(kDisplayObject, kGeomDisplay);
    for (uint32_t i = 0; i < 3; ++i) tg::st32(kBikeList + 4 * i, 0x101 + 2 * i);
    const struct {
        // A list of 0 means none. Length 0xFFFFFFFF is -1 when read as signed, as the message
        // prints it; with length 0 it covers a list given without a positive length.
        uint32_t bikes, cockpit, hidden, list, length;
    } cases[] = {
        {4, 3, 0, 0, 0},        {4, 0, 0, 0, 0},        {4, 2, 0b0100, 0, 0}, {6, 0, 0, kBikeList, 3},
        {6, 5, 0b1000, kBikeList, 1}, {6, 0, 0, kBikeList, 0}, {6, 0, 0, kBikeList, 0xFFFFFFFF}, {1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bikes << " bikes, cockpit " << c.cockpit << ", list length "
                                        << static_cast<int32_t>(c.length));
        write_bikes(c.bikes, c.cockpit, c.hidden);
        tg::st32(kCalleeCount, 0);
        ASSERT_EQ(disagreement(kDrawBikesVa, 0x0C0C0C0C, {c.list, c.length}, areas), "");
    }
}

}  // namespace
