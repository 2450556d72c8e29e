// The geometry natives in mode 1 against the test game's translated bodies, from one
// state: the edge cases one by one, the fixture scene and seeded frames, with the same
// registers, x87 state and guest bytes.
#include <gtest/gtest.h>

#include "tests/native/support/geom_runs.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_geom_cases.h"

namespace {

using namespace geomcases;
using nativetest::NativeGuest;

class GeomAgreement : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        write_fixture();
    }
};

TEST_F(GeomAgreement, TheTranslatedBodiesRunWhenTheNativesAreOff) {
    EXPECT_EQ(nativetest::TranslatedOnly().switched(), 9u);
}

TEST_F(GeomAgreement, EdgeCasesOneByOne) {
    uint32_t index = 0;
    edge_cases([&](const Call& c) {
        const auto [hooked, translated] = nativetest::run_both_ways([&](auto&& visit) { visit(c); });
        EXPECT_EQ(nativetest::run_differences(hooked, translated), "") << "edge case " << index << " at 0x" << std::hex << c.va;
        ++index;
    });
}

TEST_F(GeomAgreement, AScreenClipReadingItsOwnListsRunsInGuestMemory) {
    // Corners and the face record inside the lists the clip writes: the passes must
    // read what the earlier ones wrote there.
    const uint32_t V = kClipListA + 8;
    for (uint32_t i = 0; i < 3; ++i) write_vertex(V + projected::kSize * i, on_screen(-40 + 300 * (i & 1), 20 + 200 * i));
    write_face(kClipListB + 40, triangle(0, 1, 2));
    const auto [hooked, translated] =
        nativetest::run_both_ways([&](auto&& visit) { visit(clip_call(kClipListB + 40, V)); });
    EXPECT_EQ(nativetest::run_differences(hooked, translated), "");
}

TEST_F(GeomAgreement, TheFixtureScene) {
    const Frame f = fixture_frame();
    const auto [hooked, translated] = nativetest::run_both_ways([&](auto&& visit) { run_frame(f, visit); });
    EXPECT_EQ(nativetest::run_differences(hooked, translated), "");
}

TEST_F(GeomAgreement, SeededFrames) {
    Seeded rng(3);
    for (uint32_t i = 0; i < 80; ++i) {
        const Frame f = seeded_frame(rng, i == 5 ? kBigFrame : i);
        const auto [hooked, translated] = nativetest::run_both_ways([&](auto&& visit) { run_frame(f, visit); });
        ASSERT_EQ(nativetest::run_differences(hooked, translated), "") << "frame " << i;
    }
}

}  // namespace
