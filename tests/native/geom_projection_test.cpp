// Transform and the face-record initialiser in mode 1, against hand-worked results: the
// projected vertex, screen points rounded by the control word, the near plane's
// condition codes, and the calls the natives leave to the game's code.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/native/support/geom_runs.h"
#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_geom_cases.h"

namespace {

using namespace geomcases;
using nativetest::kCallEsp;
using nativetest::NativeGuest;

class GeomProjection : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        write_fixture();
        R.ebx = 0xB0B0;
        R.esi = 0x5151;
        R.edi = 0xD1D1;
        R.ebp = 0xBEBE;
    }
    static int32_t screen_x(uint32_t i) { return static_cast<int32_t>(tg::ld32(kVertexPool + projected::kSize * i + projected::kScreenX)); }
    static int32_t screen_y(uint32_t i) { return static_cast<int32_t>(tg::ld32(kVertexPool + projected::kSize * i + projected::kScreenY)); }
    static float field(uint32_t i, uint32_t offset) { return ldf(kVertexPool + projected::kSize * i + offset); }
};

TEST_F(GeomProjection, APointBecomesItsProjectedVertex) {
    tg::st32(kPoolNext, 0);
    F.sw = 0x0200;  // C1, which the transform keeps
    call_as_game(identity_transform({2, 4, 2}, 5));
    EXPECT_EQ(field(0, projected::kX), 2.0f);
    EXPECT_EQ(field(0, projected::kY), 4.0f);
    EXPECT_EQ(field(0, projected::kZ), 2.0f);
    EXPECT_EQ(tg::ld32(kVertexPool + projected::kLight), 5u << 13);
    EXPECT_EQ(field(0, projected::kInverseZ), 0.5f);
    EXPECT_EQ(screen_x(0), 321);  // 2 / 2 + 320
    EXPECT_EQ(screen_y(0), 238);  // 240 - 4 / 2
    EXPECT_EQ(tg::ld32(kPoolNext), 1u);
    EXPECT_EQ(R.eax, kVertexPool);
    EXPECT_EQ(R.edx, kVertexPool);
    EXPECT_EQ(R.ecx, 0u);
    EXPECT_EQ(R.esp, kCallEsp);
    EXPECT_EQ(F.sw, 0x0200);  // z > near: no condition codes
    EXPECT_EQ(R.ebx, 0xB0B0u);
    EXPECT_EQ(R.ebp, 0xBEBEu);
}

TEST_F(GeomProjection, TheMatrixRowsAndScalesGoInTheGamesOrder) {
    // Scales multiply the x and y columns before the points do; the translation comes last.
    stf(kScaleX, 2);
    stf(kScaleY, 0.5f);
    Model m;
    const float matrix[12] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1, 10, 20, 3};
    std::memcpy(m.matrix, matrix, sizeof matrix);
    m.points = {1, 2, 3};
    write_model(kCaseSlot, m);
    call_as_game(transform_call(kCaseSlot, 1, 0));
    EXPECT_EQ(field(0, projected::kX), 22.0f);  // (1 * 2 + 10 * 2)
    EXPECT_EQ(field(0, projected::kY), 11.0f);  // (2 + 20) * 0.5
    EXPECT_EQ(field(0, projected::kZ), 6.5f);   // 0.5 + 3 + 3
}

TEST_F(GeomProjection, ScreenPointsRoundByTheControlWord) {
    // Screen x 320.5 and 321.5.
    const struct {
        uint16_t rc;
        int32_t x0, x1;
    } cases[] = {{0, 320, 322}, {1, 320, 321}, {2, 321, 322}, {3, 320, 321}};
    for (const auto& c : cases) {
        tg::st32(kPoolNext, 0);
        F.cw = static_cast<uint16_t>(0x27F | c.rc << 10);
        call_as_game(identity_transform({1, 0, 2, 3, 0, 2}));
        EXPECT_EQ(screen_x(0), c.x0) << "RC " << c.rc;
        EXPECT_EQ(screen_x(1), c.x1) << "RC " << c.rc;
        EXPECT_EQ(F.cw, 0x27F | c.rc << 10);
    }
}

TEST_F(GeomProjection, ThePointOnTheNearPlaneGetsItsScreenPointAndC3) {
    tg::st32(kPoolNext, 0);
    call_as_game(identity_transform({2, 4, 1}));
    EXPECT_EQ(screen_x(0), 322);
    EXPECT_EQ(screen_y(0), 236);
    EXPECT_EQ(F.sw, 0x4000);
    // Behind it: no screen point, C0; unordered: C3, C2 and C0.
    tg::st32(kVertexPool + projected::kScreenX, 0x5A5A5A5A);
    tg::st32(kPoolNext, 0);
    call_as_game(identity_transform({2, 4, 0.5f}));
    EXPECT_EQ(tg::ld32(kVertexPool + projected::kScreenX), 0x5A5A5A5Au);
    EXPECT_EQ(F.sw, 0x0100);
    tg::st32(kPoolNext, 0);
    call_as_game(identity_transform({2, 4, NAN}));
    EXPECT_EQ(tg::ld32(kVertexPool + projected::kScreenX), 0x5A5A5A5Au);
    EXPECT_EQ(F.sw, 0x4500);
}

TEST_F(GeomProjection, OnlyTheLastComparisonsCodesLeaveAndNoInvalidBit) {
    // The first point's screen x is beyond 32 bits: the store gives 0x80000000 and sets
    // the invalid bit on the way, which the transform does not keep.
    tg::st32(kPoolNext, 0);
    F.sw = 0x0001 | 0x0200;
    call_as_game(identity_transform({1e10f, 0, 2, 0, 0, 0.5f}));
    EXPECT_EQ(tg::ld32(kVertexPool + projected::kScreenX), 0x80000000u);
    EXPECT_EQ(F.sw, 0x0001 | 0x0200 | 0x0100);  // its entry bits and the last point's C0
    F.sw = 0;
    tg::st32(kPoolNext, 0);
    call_as_game(identity_transform({1e10f, 0, 2}));
    EXPECT_EQ(F.sw, 0);
}

TEST_F(GeomProjection, NoPointsAreLeftToTheGamesCode) {
    for (uint32_t n : {0u, 0x80000000u}) {
        Model m;
        write_model(kCaseSlot, m);
        const Call c = transform_call(kCaseSlot, n, 0);
        for (uint32_t i = c.arg_count; i-- > 0;) tg::push(c.args[i]);
        tg::push(kCallReturn);
        const nativetest::GuestState before = nativetest::capture({{kPoolNext, 4}, {kVertexPool, 64}});
        EXPECT_EQ(native_transform(), 0u) << n;
        EXPECT_EQ(nativetest::differences(before, nativetest::capture({{kPoolNext, 4}, {kVertexPool, 64}})), "");
        R.esp = kCallEsp;
    }
}

TEST_F(GeomProjection, TheRecordInitialiserFillsAFreshRecord) {
    std::memset(M + kFixGeomRecord, 0xAB, face::kSize);
    call_as_game(record_init_call(kFixGeomRecord));
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(ld16(kFixGeomRecord + face::kIndices + 2 * k), 60000) << k;
    EXPECT_EQ(tg::ld32(kFixGeomRecord + face::kColour32), 0xFFFFFFFFu);
    EXPECT_EQ(ld16(kFixGeomRecord + face::kMaterialRecord), 0);
    EXPECT_EQ(ld16(kFixGeomRecord + face::kFlags), 0);
    EXPECT_EQ(ld16(kFixGeomRecord + face::kRenderMaterial), 0xABAB);
    EXPECT_EQ(tg::ld32(kFixGeomRecord), 0xABABABABu);
    EXPECT_EQ(R.eax, kFixGeomRecord);
    EXPECT_EQ(R.ecx, kFixGeomRecord + 36);
    EXPECT_EQ(R.edx, 0xEDEDEDEDu);
    EXPECT_EQ(R.esp, kCallEsp);
}

}  // namespace
