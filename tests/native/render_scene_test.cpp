// The scene natives in mode 1 on hand-worked cases: sphere visible's distance and plane
// tests, vertex light's normalisation and clamp, blend ops, the gradient ramp and its
// copy, render begin's frame reset, and track draw's declines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::kCallEsp;
using nativetest::NativeGuest;

// Inputs are written by hand into guest memory, enter() builds the call, and the native is run
// directly; then its answer, registers, x87 status word and memory are held against worked values.
// An answer of 1 means the call is done and esp is back at kCallEsp. An answer of 0 means it was
// declined, with the arguments and return address still on the stack. Most tests keep their
// objects in the page at kFix, which SetUp clears, and table rows rewrite the inputs that a call
// may change.
constexpr uint32_t kFix = 0x00E7C000;  // a scratch page inside the render fixture
// Condition bits of the x87 status word: after a compare C0 means less, C3 equal, and all three
// together unordered, as with a NaN.
constexpr uint16_t kC0 = 0x100, kC2 = 0x400, kC3 = 0x4000;


// Enters a call as the game makes it: arguments last first, the return address, ecx.
void enter(uint32_t self, std::initializer_list<uint32_t> args) {
    // The pushes leave esp at kCallEsp - 12 for two arguments and kCallEsp - 16 for three, which
    // is where a declined call must still have it.
    R.esp = kCallEsp;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) tg::push(*it);
    tg::push(0x401234);
    R.ecx = self;
}

class RenderScene : public NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        write_fixture();
        std::memset(M + kFix, 0, 0x4000);
    }
};

TEST_F(RenderScene, SphereVisible) {
    constexpr uint32_t kCamera = 0x5161C0, kPoint = kFix;
    tg::st32(0x4DC0F8, 0);
    tg::st32(0x4DC098, 0);
    stf(0x4D13B0, 1.0f);
    stf(0x51D1BC, 100.0f);
    std64(0x4D13B8, 1.0);
    stv(kCamera + 152, 0, 0, 0);
    auto plane = [&](uint32_t offset, float c, float d) {
        stv(kCamera + offset, 0, 0, c);
        stf(kCamera + offset + 12, d);
    };
    const struct {
        const char* what;
        float z, radius, plane4_d;
        // `tests` is the number of planes looked at: 0 when the distance already rules the sphere
        // out (150 against 100), 1 when the first plane does, 4 when the last is reached. A
        // distance of exactly 100 is still in view.
        uint32_t eax, tests;
        uint16_t flags;
    } cases[] = {
        {"in view", 50, 1, 0, 1, 4, 0},
        {"beyond the view distance", 150, 1, 0, 0, 0, kC0},
        {"exactly at the view distance", 100, 1, 0, 1, 4, 0},
        {"NaN radius", 50, NAN, 0, 0, 1, kC3 | kC2 | kC0},
        {"behind the first plane", 0.5f, 1, 0, 0, 1, kC0},
        {"outside the fourth plane", 50, 1, -60, 0, 4, kC0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plane(212, 1, 0);
        plane(228, -1, 0);
        plane(260, 1, 0);
        // Offset 244 is tested last, after 260. With d = -60 the point at z = 50 comes to 50 - 60
        // = -10 and fails there.
        plane(244, 1, c.plane4_d);
        stv(kPoint, 0, 0, c.z);
        tg::st32(0x709378, 7);
        enter(kCamera, {kPoint, std::bit_cast<uint32_t>(c.radius)});
        R.edx = 0x77;
        // The stack top in 0x3800 has to survive; the old C3 must not, or the rows expecting no
        // flags would fail.
        F.sw = 0x3800 | kC3;  // top 7 and a stale C3
        EXPECT_EQ(native_hot_46e8b0(), 1u);
        EXPECT_EQ(R.eax, c.eax);
        EXPECT_EQ(R.edx, 0x77u);
        EXPECT_EQ(R.esp, kCallEsp);
        EXPECT_EQ(tg::ld32(0x709378), 7 + c.tests);
        EXPECT_EQ(F.sw, 0x3800 | c.flags);
        // A NaN is unequal even to itself, so comparing the slot would fail for that row whatever
        // it holds.
        if (c.tests != 0 && !std::isnan(c.radius)) {
            EXPECT_EQ(ldf(kCallEsp - 4), c.radius);
        }
    }
}

TEST_F(RenderScene, VertexLightNormalisesAndClamps) {
    constexpr uint32_t kModel = kFix, kNormals = kFix + 0x100, kVertices = kFix + 0x200;
    // A point longer than T is first scaled to length 1, then v = (normal * point + Q) * Sc,
    // capped at 23, is stored as 0x10000 + 0x2000 * v. In the first row 4 becomes 1, and (2 + 1) *
    // 10 = 30 is cut to 23.
    stf(0x4D0664, 2.0f);  // T
    stf(0x4D0680, 1.0f);  // Q
    stf(0x4D069C, 10.0f);  // Sc
    stf(0x4D06A0, 0.0f);  // Rb
    const struct {
        const char* what;
        float px;
        float normal_x;
        // There is no cap below: normal -2 gives (-2 + 1) * 10 = -10, stored wrapped as
        // 0xFFFFC000. In the last row the length equals T, so (0.5 * 2 + 1) * 10 = 20; scaling
        // would have made it 15.
        uint32_t stored;
        uint16_t flags;
    } cases[] = {
        {"normalised, 30 clamped to 23", 4, 2, 0x10000 + 0x2000 * 23, 0},
        {"normalised, 5", 4, -0.5f, 0x10000 + 0x2000 * 5, 0},
        {"below zero", 4, -2, 0x10000u - 0x2000 * 10, 0},
        {"length exactly T is kept", 2, 0.5f, 0x10000 + 0x2000 * 20, kC3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stv(kNormals, c.normal_x, 0, 0);
        tg::st32(kModel + 0x10, kNormals);
        tg::st32(kModel + 0x30, 1);
        tg::st32(kVertices + 12, 0);
        uint32_t args[20] = {};
        // With S the esp at entry, pointing at the return address, args[i] lies at S + 4 + 4 * i;
        // so args[16] is at S + 0x44.
        args[1] = std::bit_cast<uint32_t>(c.px);  // point at S+8
        const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        for (int i = 0; i < 12; ++i) args[4 + i] = std::bit_cast<uint32_t>(identity[i]);
        args[16] = kVertices;  // S+0x44
        R.esp = kCallEsp;
        for (int i = 19; i >= 0; --i) tg::push(args[i]);
        tg::push(0x401234);
        R.ecx = kModel;
        R.eax = 0x11;
        F.sw = 0;
        EXPECT_EQ(native_hot_422540(), 1u);
        EXPECT_EQ(tg::ld32(kVertices + 12), c.stored);
        EXPECT_EQ(F.sw, c.flags);
        EXPECT_EQ(R.esp, kCallEsp);
        EXPECT_EQ(R.eax, 0x11u);
    }
}

TEST_F(RenderScene, BlendOps) {
    constexpr uint32_t kSelf = kFix, kBuffer = kFix + 0x100;
    tg::st32(kBlendValue, 0x55);
    tg::st32(kMapBlend, 4);
    const struct {
        uint32_t on;
        uint32_t pairs[6];
        uint32_t cache, edx;
    } cases[] = {
        {1, {27, 0x55, 19, 5, 20, 6}, 1, 0x77},
        {0, {15, 0, 27, 0, 21, 4}, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on);
        tg::st32(kSelf + 8, kBuffer);
        tg::st32(kCurrentMaterial, 5);
        enter(kSelf, {c.on});
        R.edx = 0x77;
        EXPECT_EQ(native_hot_41e1b0(), 1u);
        // Read from the low byte up: opcode 8, 8 bytes a record, 3 records. The block therefore
        // takes 4 + 3 * 8 = 28 bytes, and the write pointer at kSelf + 8 moves by as much.
        EXPECT_EQ(tg::ld32(kBuffer), 0x00030808u);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(tg::ld32(kBuffer + 4 + 4 * i), c.pairs[i]) << i;
        EXPECT_EQ(tg::ld32(kSelf + 8), kBuffer + 28);
        EXPECT_EQ(R.eax, kBuffer + 28);
        EXPECT_EQ(R.edx, c.edx);
        EXPECT_EQ(tg::ld32(kBlendCache), c.cache);
        EXPECT_EQ(tg::ld32(kCurrentMaterial), static_cast<uint32_t>(-100));
        EXPECT_EQ(R.esp, kCallEsp);
    }
}

TEST_F(RenderScene, GradientRampAndCopy) {
    constexpr uint32_t kFont = 0x00E80000;  // 0x5500 bytes past the render fixture
    std::memset(M + kFont, 0, 0x5500);
    // The pack of the 2D natives: channel >> right shift << left shift.
    for (uint32_t i = 0; i < 3; ++i) tg::st32(kPixelShifts + 4 * i, 3);
    tg::st32(kPixelShifts + 12, 11);
    tg::st32(kPixelShifts + 16, 5);
    tg::st32(kPixelShifts + 20, 0);
    auto colours = [&](uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2) {
        const uint8_t c[6] = {r1, g1, b1, r2, g2, b2};
        std::memcpy(M + kFont + 0x5494, c, 6);
    };
    auto pack = [](uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 11 | (g >> 3) << 5 | (b >> 3); };
    auto run = [&](uint32_t first, uint32_t last) {
        enter(kFont, {first, last});
        return native_hot_490b90();
    };

    colours(40, 80, 120, 40, 80, 120);
    EXPECT_EQ(run(0, 31), 1u);
    for (uint32_t s = 0; s < 32; ++s) EXPECT_EQ(ld16(0x60D1A0 + 2 * s), pack(40, 80, 120)) << s;
    EXPECT_EQ(R.ecx, 31u);
    EXPECT_EQ(R.edx, 32u);
    EXPECT_EQ(R.esp, kCallEsp);

    colours(255, 0, 0, 0, 255, 0);  // red rises, green falls
    EXPECT_EQ(run(30, 33), 1u);
    // The ramp runs from the second colour towards the first. A falling step stays an unsigned
    // 16-bit value, here 0xFF01, and the & 0xFF drops the excess: at s = 1 green is 255 + 2040 =
    // 2295, which leaves 247.
    const uint16_t step = static_cast<uint16_t>(0 - 255);
    for (uint32_t s = 0; s < 32; ++s) {
        const uint32_t red = (255u << 11) * s >> 16 & 0xFF;
        const uint32_t green = ((255u << 16) + (uint32_t{step} << 11) * s) >> 16 & 0xFF;
        EXPECT_EQ(ld16(0x60D1A0 + 2 * s), pack(red, green, 0)) << s;
    }
    const uint32_t table = kFont + 0x418;
    // The copy reads the 32-entry ramp modulo 32, so 32 and 33 take entries 0 and 1; eax ends with
    // the last one copied, entry 1.
    for (uint32_t j : {30u, 31u, 32u, 33u}) EXPECT_EQ(ld16(table + 2 * j), ld16(0x60D1A0 + 2 * (j % 32))) << j;
    EXPECT_EQ(ld16(table + 2 * 34), 0u);
    EXPECT_EQ(R.eax, ld16(0x60D1A0 + 2));
    EXPECT_EQ(R.ecx, 33u);
    EXPECT_EQ(R.edx, 34u);

    // An empty range is still done and answered with 1: eax keeps green's shifted step and edx
    // stays at `first`.
    EXPECT_EQ(run(5, 4), 1u);  // nothing copied
    EXPECT_EQ(R.eax, uint32_t{step} << 11);
    EXPECT_EQ(R.edx, 5u);

    for (uint32_t last : {256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(last);
        EXPECT_EQ(run(0, last), 0u);
        EXPECT_EQ(R.esp, kCallEsp - 12);  // still entered: nothing popped
    }
}

TEST_F(RenderScene, RenderBeginResetsTheFrame) {
    tg::st32(0x4DC0C4, 0);
    tg::st32(0x68B008, 3);   // rows
    tg::st32(0x62E448, 639);  // right
    tg::st32(0x53469C, 10);
    // Goes into the total at 0x53469C, 10 + 5 = 15, and is then zeroed; the other order would lose
    // the 5.
    tg::st32(0x68B014, 5);
    for (uint32_t a : {0x655D14u, 0x65E1C8u, 0x624F60u, 0x6D1048u, 0x6D1F78u}) tg::st32(a, 9);
    tg::st32(0x6D20C0, 0);
    tg::st32(0x60D3D0 + 8 * 3, 0xAAAA);  // row 3 is not reset
    enter(0, {0, 1});
    R.ebx = 1;
    R.esi = 2;
    R.ebp = 3;
    EXPECT_EQ(native_hot_49a160(), 1u);
    EXPECT_EQ(tg::ld32(0x53469C), 15u);
    for (uint32_t a : {0x655D14u, 0x65E1C8u, 0x68B014u, 0x624F60u, 0x6D1048u, 0x6D1F78u}) EXPECT_EQ(tg::ld32(a), 0u) << a;
    EXPECT_EQ(tg::ld32(0x6D20C0), 1u);
    EXPECT_EQ(tg::ld32(0x65E1D4), 3u);
    for (uint32_t r = 0; r < 3; ++r) {
        // Each row gets a pointer to its 8-byte record, reset to 0, 640 and 0; the 640 is the
        // right edge 639 plus 1.
        EXPECT_EQ(tg::ld32(0x760010 + 4 * r), 0x60D3D0 + 8 * r);
        EXPECT_EQ(ld16(0x60D3D0 + 8 * r), 0u);
        EXPECT_EQ(ld16(0x60D3D2 + 8 * r), 640u);
        EXPECT_EQ(tg::ld32(0x60D3D4 + 8 * r), 0u);
    }
    EXPECT_EQ(tg::ld32(0x60D3D0 + 8 * 3), 0xAAAAu);
    EXPECT_EQ(tg::ld32(0x4F1A20), 0u);
    EXPECT_EQ(R.ebx, 1u);
    EXPECT_EQ(R.esi, 2u);
    EXPECT_EQ(R.ebp, 3u);
    EXPECT_EQ(R.esp, kCallEsp);
}

TEST_F(RenderScene, DrawBikes) {
    constexpr uint32_t kDisplayObject = 0x00E7D000, kList = 0x00E7C000;
    auto bike = [](uint32_t i) { return bike_at(i); };
    tg::st32(0x4DC098, 0);
    tg::st32(0x4DC0C0, kDisplayObject);
    // Copied straight out of the callee log, so field order and size must match what is logged
    // there. Five 32-bit words have no padding, which lets memcmp compare whole records.
    struct Record {
        uint32_t return_address, ecx, esp, arg0, arg1;
    };
    auto logged = [](uint32_t n) {
        Record r;
        std::memcpy(&r, M + gamedata::callee_record(n), sizeof r);
        return r;
    };
    const uint32_t s = kCallEsp - 12;  // esp at entry: two arguments and the return address pushed
    const struct {
        const char* what;
        uint32_t cockpit_on, list_length;  // with a list: it holds bike 3's identifier
        uint32_t calls;
        // As a listed bike, bike 3 gets two calls, returning to 0x458C80 and 0x458CAC; as the
        // cockpit it comes last, returning to 0x458C1E, and its drawn word stays 0.
        Record first, last;
        uint32_t drawn[4], last_listed;
    } cases[] = {
        {"every racing bike, bike 3 the cockpit", 1, 0, 3,
         {0x458C80, bike(1), s - 36, kDisplayObject, kCamera}, {0x458C1E, bike(3), s - 36, kDisplayObject, kCamera},
         {0, 1, 0, 0}, 0},
        {"only the listed bike", 0, 1, 2,
         {0x458C80, bike(3), s - 36, kDisplayObject, kCamera}, {0x458CAC, bike(3), s - 32, kDisplayObject, kCamera},
         {0, 0, 0, 1}, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        write_bikes(4, 3);
        tg::st32(bike(2) + 0x68, 0);  // not in the race
        tg::st32(0x4DC008, k.cockpit_on);
        tg::st32(kList, 0x103);
        tg::st32(gamedata::kCalleeCount, 0);
        tg::st32(0x4F0DC0, 0);
        tg::st32(s - 4, 0);
        enter(0, {k.list_length != 0 ? kList : 0, k.list_length});
        R.ebx = 1;
        R.esi = 2;
        R.edi = 3;
        R.ebp = 4;
        EXPECT_EQ(native_hot_458b80(), 1u);
        EXPECT_EQ(tg::ld32(gamedata::kCalleeCount), k.calls);
        const Record first = logged(0), last = logged(k.calls - 1);
        EXPECT_EQ(std::memcmp(&first, &k.first, sizeof first), 0) << std::hex << first.return_address << " " << first.ecx;
        EXPECT_EQ(std::memcmp(&last, &k.last, sizeof last), 0) << std::hex << last.return_address << " " << last.ecx;
        if (k.cockpit_on) {
            EXPECT_EQ(logged(2).arg0, kDisplayObject);
        }
        for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(tg::ld32(bike(i)), k.drawn[i]) << i;
        EXPECT_EQ(tg::ld32(0x4F0DC0), 1u);
        EXPECT_EQ(tg::ld32(s - 4), k.last_listed);
        EXPECT_EQ(R.eax, 0x5A0000 + k.calls);
        // The stack below the entry must hold what the game's pushes would leave: the seeds of
        // ebx, 1, and ebp, 4.
        EXPECT_EQ(tg::ld32(s - 8), 1u);
        EXPECT_EQ(tg::ld32(s - 20), 4u);
        EXPECT_EQ(R.ebx, 1u);
        EXPECT_EQ(R.esi, 2u);
        EXPECT_EQ(R.edi, 3u);
        EXPECT_EQ(R.ebp, 4u);
        EXPECT_EQ(R.esp, kCallEsp);
    }
}

TEST_F(RenderScene, TrackDrawDeclinesWhereTheRemaindersWouldTrap) {
    constexpr uint32_t kTrack = kFix;
    const struct {
        int32_t sectors, pieces;
        // Having no pieces wins over a bad sector count: no remainder is needed, so the call is
        // done. Otherwise a divisor of 0 faults on x86, as does the lowest integer divided by -1.
        bool declines;
    } cases[] = {{0, 4, true}, {-1, 4, true}, {8, -1, true}, {0, 0, false}, {-1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors, " << c.pieces << " pieces");
        tg::st32(kTrack + 4, static_cast<uint32_t>(c.sectors));
        tg::st32(kTrack + 0x10, static_cast<uint32_t>(c.pieces));
        tg::st32(kTrack + 0x20, 0x99);
        enter(kTrack, {3, kFix + 0x1000, kFix + 0x2000});
        R.eax = 0x55;
        EXPECT_EQ(native_hot_40ce60(), c.declines ? 0u : 1u);
        // 0x99 is a seed: a decline must come before the first write to the track, so the call can
        // still run from its entry state.
        EXPECT_EQ(tg::ld32(kTrack + 0x20), c.declines ? 0x99u : 0u);
        EXPECT_EQ(R.eax, c.declines ? 0x55u : 0u);
        EXPECT_EQ(R.esp, c.declines ? kCallEsp - 16 : kCallEsp);
    }
}

}  // namespace
