// The maths, scene-matrix and track-sector natives in mode 1: hand-worked anchors that a
// misread association, rounding point or operand order changes, each checked on the
// native and on the translated body, and the native against the translated bodies on
// the edge cases and seeded cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_math_runs.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_math_cases.h"

namespace {

using namespace gamedata;
using namespace natives_math;
using nativetest::kCallEsp;

constexpr uint16_t C0 = 0x100, C2 = 0x400, C3 = 0x4000;

class MathNatives : public nativetest::NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        Seeded rng(11);
        natives_math::write_fixture(rng);
        R.ebx = 0xB0B0;
        R.esi = 0x5151;
        R.edi = 0xD1D1;
        R.ebp = 0xBEBE;
    }

    // Runs `c` through the hooked entry and through the translated body from the same
    // state; they must agree, and the hooked entry must not have needed the body. The
    // state afterwards is the translated body's; `check` looks at it.
    template <typename Check>
    void both(const Call& c, Check&& check) {
        const nativetest::TwoRuns runs = nativetest::run_both(c);
        EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << kLabels[c.function];
        EXPECT_EQ(runs.hooked_standin_runs, 0u) << kLabels[c.function];
        SCOPED_TRACE("translated body");
        check();
        nativetest::put_back(runs.hooked);
        SCOPED_TRACE("native");
        check();
    }
};

std::vector<uint32_t> words(uint32_t va, uint32_t count) {
    std::vector<uint32_t> w(count);
    for (uint32_t i = 0; i < count; ++i) w[i] = tg::ld32(va + 4 * i);
    return w;
}

TEST_F(MathNatives, ZeroAnglesReadTheTableEntriesOfStepZero) {
    write_sine_table(true);  // T[0] = 0, T[12288] = 1
    put_v(kAngles, 0, 0, 0);
    const std::vector<uint32_t> expected = {0,          0, 0x3F800000, 0x80000000, 0xBF800000, 0,
                                            0x3F800000, 0x80000000, 0, 0, 0, 0};
    both(rotation_call(kMatrixOut, kAngles), [&] {
        EXPECT_EQ(words(kMatrixOut, 12), expected);
        EXPECT_EQ(R.eax, kMatrixOut);
        EXPECT_EQ(R.ecx, 0x3F800000u);
        EXPECT_EQ(R.edx, 0u);
        EXPECT_EQ(R.esp, kCallEsp);
    });
    // Rotation + translation's own association gives the same matrix here, with the
    // translation copied after it.
    put_v(kTranslation, 7, 8, 9);
    both(rot_translate_call(kMatrixOut, kAngles, kTranslation), [&] {
        std::vector<uint32_t> with_translation = expected;
        for (uint32_t i = 0; i < 3; ++i) with_translation[9 + i] = bits_of(7.0f + static_cast<float>(i));
        EXPECT_EQ(words(kMatrixOut, 12), with_translation);
        EXPECT_EQ(R.ecx, bits_of(9.0f));
        EXPECT_EQ(R.edx, bits_of(7.0f));
    });
}

TEST_F(MathNatives, AStepOfMinusOneReadsTheLastEntriesAndTheTruncationsHighWordIsEdx) {
    put_f(kSineTable + 4 * 16383, 0.25f);  // S(-1)
    put_f(kSineTable + 4 * 12287, 0.5f);   // C(-1)
    const float a = static_cast<float>(-1.5 / kScale);
    put_v(kAngles, a, a, a);
    both(rotation_call(kMatrixOut, kAngles), [&] {
        EXPECT_EQ(get_f(kMatrixOut), 0.0625f);        // s2 s1
        EXPECT_EQ(get_f(kMatrixOut + 24), 0.5f);      // c1
        EXPECT_EQ(get_f(kMatrixOut + 32), 0.0625f);   // s0 s1
        EXPECT_EQ(get_f(kMatrixOut + 28), -0.125f);   // -(c0 s1)
        EXPECT_EQ(R.ecx, bits_of(0.5f));
        EXPECT_EQ(R.edx, 0xFFFFFFFFu);
    });
    // NaN, and a product beyond 2^63, are step 0 with the indefinite's high word.
    for (float third : {float_of(kDefaultNan), 1e30f}) {
        put_v(kAngles, 0, 0, third);
        both(rotation_call(kMatrixOut, kAngles), [&] {
            EXPECT_EQ(R.edx, 0x80000000u);
            EXPECT_EQ(R.ecx, tg::ld32(kSineTable + 4 * 12288));
        });
    }
}

// Products whose sums cancel only in the game's order: 1 + -1e30 is -1e30 in f64.
TEST_F(MathNatives, MatApplyKeepsItsAssociationAlsoIntoThePoint) {
    for (uint32_t i = 0; i < 9; ++i) put_f(kMatrixA + 4 * i, 1);
    put_v(kMatrixA + 36, 0.5f, 0.5f, 0.5f);
    const struct {
        float p[3];
        float x, y, z;
    } cases[] = {
        {{1e30f, 1, -1e30f}, 0.5f, 0.5f, 0.5f},
        {{1, 1e30f, -1e30f}, 1.5f, 0.5f, 1.5f},
        {{1e30f, -1e30f, 1}, 0.5f, 1.5f, 0.5f},
    };
    for (const auto& c : cases) {
        for (uint32_t out : {kVectorOut, kPoint}) {
            put_v(kPoint, c.p[0], c.p[1], c.p[2]);
            both(mat_apply_call(out, kPoint, kMatrixA), [&] {
                EXPECT_EQ(get_f(out), c.x);
                EXPECT_EQ(get_f(out + 4), c.y);
                EXPECT_EQ(get_f(out + 8), c.z);
                EXPECT_EQ(R.eax, out);
                EXPECT_EQ(R.ecx, bits_of(c.x));
                EXPECT_EQ(R.edx, bits_of(c.z));
            });
        }
    }
}

TEST_F(MathNatives, MatrixMultiplyKeepsItsAssociationAlsoIntoEitherInput) {
    const float row[3] = {1e30f, 1, -1e30f};
    const std::vector<float> expected = {0, 1, 0, 1, 1, 0, 0, 1, 0, 1.5f, 1.5f, 0.5f};
    for (uint32_t out : {kMatrixOut, kMatrixA, kMatrixB}) {
        for (uint32_t i = 0; i < 12; ++i) {
            put_f(kMatrixA + 4 * i, row[i % 3]);
            put_f(kMatrixB + 4 * i, i < 9 ? 1.0f : 0.5f);
        }
        both(multiply_call(out, kMatrixA, kMatrixB), [&] {
            for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(get_f(out + 4 * i), expected[i]) << "field " << i;
            EXPECT_EQ(R.ecx, bits_of(0.5f));
            EXPECT_EQ(R.edx, bits_of(1.5f));
        });
    }
}

TEST_F(MathNatives, LookFrameWithTheEyeAtTheTargetNormalisesNothingAndSetsC3) {
    put_v(kPoint, 3, 4, 5);
    F.sw = 0x3800 | C0 | C2;
    both(look_call(kMatrixOut, kPoint, kPoint), [&] {
        EXPECT_EQ(words(kMatrixOut, 12),
                  (std::vector<uint32_t>{0, 0, 0x80000000, 0x80000000, 0, 0x80000000, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(F.sw, 0x3800 | C3);
    });
}

TEST_F(MathNatives, AngleOfAShortMatrixIsTheLimitAngleBySignAndStoresTheStatusWord) {
    for (uint32_t i = 0; i < 12; ++i) put_f(kMatrixA + 4 * i, 0);
    F.top = 3;
    R.eax = 0xABCD1234;
    for (const float u : {0.0f, -0.0f, 1e-9f}) {
        put_f(kMatrixA + 24, u);  // u = m6 + m9
        put_f(kMatrixA + 36, u == 0 ? u : 0.0f);
        F.top = 3;
        both(angle_call(kMatrixA), [&] {
            EXPECT_EQ(F.top, 2u);
            EXPECT_EQ(F.st[2], u > 0 ? static_cast<double>(get_f(kAnglePlus)) : get_f(kAngleMinus));
            EXPECT_EQ(R.eax, bits_of(u));
            EXPECT_EQ(F.sw & (C0 | C2 | C3), C0);
        });
    }
}

TEST_F(MathNatives, GearRatioAtTheThresholdsAndAboveTopSpeed) {
    const struct {
        uint32_t kind;
        float speed;
        uint32_t gear_out;
        uint32_t gear;
        uint32_t ratio_bits;  // ecx
        double pushed;
        uint16_t flags;
    } cases[] = {
        {0, 3.0f, kGearOut, 2, 0x3EDB6DB7, float_of(0x3EDB6DB7), C0},  // 3 = 0.15 * 20 counts as reached
        {0, 25.0f, kGearOut, 5, bits_of(1.25f), 1.0, C0},               // above top: 1, the last threshold's C0
        {0, 3.0f, 0, 2, 0x3EDB6DB7, float_of(0x3EDB6DB7), C0},          // no gear word: edx only
        {1, 3.0f, kGearOut, 1, bits_of(static_cast<float>(3.0 / (20 * double{0.23f}))),
         static_cast<float>(3.0 / (20 * double{0.23f})), C0},
    };
    for (const auto& c : cases) {
        set_drive(c.kind, c.speed);
        tg::st32(kGearOut, 0xEEEEEEEE);
        F.top = 0;
        both(gear_call(c.gear_out), [&] {
            EXPECT_EQ(R.edx, c.gear);
            EXPECT_EQ(R.ecx, c.ratio_bits);
            EXPECT_EQ(R.eax, c.gear_out);
            EXPECT_EQ(F.top, 7u);
            EXPECT_EQ(F.st[7], c.pushed);
            EXPECT_EQ(F.sw & (C0 | C2 | C3), c.flags);
            EXPECT_EQ(tg::ld32(kGearOut), c.gear_out != 0 ? c.gear : 0xEEEEEEEEu);
        });
    }
}

TEST_F(MathNatives, AngleBlendWrapsAcrossTwoPiAndCopiesTheShorterCount) {
    tg::st32(kFixBlendA, 1);
    tg::st32(kFixBlendB, 1);
    put_v(kFixBlendA + 4, 6.2f, 6.2f, 6.2f);
    put_v(kFixBlendB + 4, 0.1f, 0.1f, 0.1f);
    both(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.5f, 16), [&] {
        EXPECT_EQ(words(kFixBlendOut, 4), (std::vector<uint32_t>{1, 0x3C09BEBC, 0x3C09BEBC, 0x3C09BEBC}));
        EXPECT_EQ(R.eax, 0x3C09BEBCu);
        EXPECT_EQ(R.ecx, 1u);
        EXPECT_EQ(R.edx, kFixBlendB + 16);
        EXPECT_EQ(F.sw & (C0 | C2 | C3), C0);
    });
    tg::st32(kFixBlendA, 3);
    tg::st32(kFixBlendOut + 16, 0xEEEEEEEE);
    both(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.0f, 40), [&] {
        EXPECT_EQ(words(kFixBlendOut, 5), (std::vector<uint32_t>{1, bits_of(6.2f), bits_of(6.2f), bits_of(6.2f),
                                                                  0xEEEEEEEE}));
        EXPECT_EQ(R.eax, 3u);
        EXPECT_EQ(R.ecx, 0u);
    });
}

TEST_F(MathNatives, SectorSearchWalksTheEightRingAndCountsItsPlaneTests) {
    put_v(kPoint, 25, 0, 0);
    F.top = 2;
    uint32_t steps = tg::ld32(kStepCounter);
    const uint32_t slot = kCallEsp - 4 * 3 - 4 - 4;  // below the return address
    both(search_call(kTrack8, 0, kPoint, kDistanceOut), [&] {
        EXPECT_EQ(R.eax, 1u);
        EXPECT_EQ(R.edx, 2u);
        EXPECT_EQ(tg::ld32(kStepCounter), steps + 3);
        EXPECT_EQ(get_f(slot), -5.0f);
        EXPECT_EQ(get_f(kDistanceOut), -5.0f);
        EXPECT_EQ(R.ecx, bits_of(-5.0f));
        EXPECT_EQ(F.top, 2u);
        EXPECT_EQ(F.st[1], -5.0);
        EXPECT_EQ(F.sw & (C0 | C2 | C3), C0);
    });
    R.edx = 0x0EDC0EDC;
    steps = tg::ld32(kStepCounter);
    both(search_call(kTrack8, 5, kPoint, 0), [&] {
        EXPECT_EQ(R.eax, 1u);
        EXPECT_EQ(R.edx, 0x0EDC0EDCu);  // a walk backwards leaves edx
        EXPECT_EQ(tg::ld32(kStepCounter), steps + 5);
        EXPECT_EQ(R.ecx, kFixRing8 + sector::kBytes + sector::kDividing);
        EXPECT_EQ(get_f(slot), 5.0f);
    });
    // Start N is sector 0; a start on its own plane walks forwards.
    both(search_call(kTrack8, 8, kPoint, 0), [&] { EXPECT_EQ(R.eax, 1u); });
    put_v(kPoint, 30, 0, 0);
    both(search_call(kTrack8, 2, kPoint, 0), [&] {
        EXPECT_EQ(R.eax, 2u);
        EXPECT_EQ(R.edx, 3u);
    });
}

TEST_F(MathNatives, TrackWindowWrapsItsBoundsIntoTheRing) {
    tg::st32(kRunningTrackCount, 10);
    const struct {
        int32_t x;
        uint32_t inside, edx;
    } cases[] = {{9, 1, 10}, {6, 0, 0x0EDC0EDC}, {4, 1, 0x0EDC0EDC}, {8, 1, 10}, {5, 0, 0x0EDC0EDC}};
    for (const auto& c : cases) {
        R.edx = 0x0EDC0EDC;
        both(window_call(c.x, 2, 3, 4), [&] {
            EXPECT_EQ(R.eax, c.inside) << c.x;
            EXPECT_EQ(R.ecx, static_cast<uint32_t>(c.x));
            EXPECT_EQ(R.edx, c.edx) << c.x;
        });
    }
}

// With T[12288] = 1 and all angles 0 every local rotation is the same, and the local
// translation of pivot p is (px - pz, 2 py, pz - px); below a parent with translation q
// it becomes (px - pz + q.z, 2 py - q.y, pz - px + q.x). The second child names the
// grandchild as its parent, so it is right only when the grandchild is written first.
TEST_F(MathNatives, NodeMatricesAreWrittenRootFirstChildGrandchildSecondChild) {
    write_sine_table(true);
    const float zero[3] = {0, 0, 0};
    const float pivots[4][3] = {{1, 2, 3}, {10, 20, 30}, {-4, 5, -6}, {7, -8, 9}};
    set_node(node_at(0), node_at(1), 0, 0, zero, pivots[0]);
    set_node(node_at(1), node_at(2), node_at(0), node_at(3), zero, pivots[1]);
    set_node(node_at(2), 0, node_at(1), 0, zero, pivots[2]);
    set_node(node_at(3), 0, node_at(2), 0, zero, pivots[3]);
    struct T {
        float x, y, z;
    };
    auto local = [](const float p[3], const T* q) {
        T t{p[0] - p[2], 2 * p[1], p[2] - p[0]};
        if (q) t = {t.x + q->z, t.y - q->y, t.z + q->x};
        return t;
    };
    const T root = local(pivots[0], nullptr), child = local(pivots[1], &root), grandchild = local(pivots[2], &child),
            second = local(pivots[3], &grandchild);
    R.eax = 0xAAAA;
    R.ecx = node_at(0);
    both(node_call(node_at(0), 4), [&] {
        const T expected[4] = {root, child, grandchild, second};
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t m = node_at(i) + node::kMatrix;
            EXPECT_EQ(get_f(m + 36), expected[i].x) << "node " << i;
            EXPECT_EQ(get_f(m + 40), expected[i].y) << "node " << i;
            EXPECT_EQ(get_f(m + 44), expected[i].z) << "node " << i;
        }
        EXPECT_EQ(R.eax, 0xAAAAu);
        EXPECT_EQ(R.ecx, node_at(0));
    });
}

TEST_F(MathNatives, AgreeWithTheTranslatedBodiesOnTheEdgeAndSeededCases) {
    uint32_t calls = 0;
    scenario_calls(5, 300, [&](const Call& c) {
        const nativetest::TwoRuns runs = nativetest::run_both(c);
        EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << kLabels[c.function] << " call " << calls;
        EXPECT_EQ(runs.hooked_standin_runs, 0u) << kLabels[c.function] << " call " << calls;
        ++calls;
    });
}

}  // namespace
