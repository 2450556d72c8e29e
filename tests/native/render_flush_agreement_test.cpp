// The test game's flush routine over seeded frames, three ways from one state: the
// native flush loop, the routine's own polygon body (the native vertex loops and
// emitters behind it), and the translated code alone. Bytes, ebx, esp and eax agree;
// the cockpit range stays empty, as the game's own loop has none.
#include <gtest/gtest.h>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/translated_only.h"
#include "platform/plat.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::GuestState;
using nativetest::kRenderHooks;

constexpr const char* kFlushHook[] = {"native_flush_polygon"};
constexpr uint32_t kPolygonsPerFrame = 20, kFrames = 500;  // 10,000 seeded polygons

// What a flush leaves that the three ways must agree on: the areas, eax (why it
// stopped), ebx and esp; the other registers and the x87 registers are the loops' and
// callees' own (the flush check takes them from the translated code too).
GuestState flushed(const nativetest::Areas& areas) {
    GuestState s = nativetest::capture(areas);
    s.regs.ecx = s.regs.edx = s.regs.esi = s.regs.edi = s.regs.ebp = 0;
    s.fpu = GuestFpu{};
    return s;
}

class RenderFlushAgreement : public nativetest::NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        register_flush_hooks();
        game_hook_bikes_begin();
    }
};

// The three ways from the state now: empty when they agree.
std::string three_ways(const nativetest::Areas& areas, uint32_t* why) {
    const GuestState before = nativetest::capture(areas);
    call_flush();
    *why = R.eax;
    const GuestState native_loop = flushed(areas);
    nativetest::put_back(before);
    {
        const nativetest::HooksOff off(kFlushHook);
        if (off.switched() != 1) return "the loop hook is not registered\n";
        call_flush();
    }
    const GuestState own_body = flushed(areas);
    nativetest::put_back(before);
    {
        const nativetest::HooksOff off(kRenderHooks);
        if (off.switched() != std::size(kRenderHooks)) return "a render hook is not registered\n";
        call_flush();
    }
    const GuestState translated = flushed(areas);
    return nativetest::differences(native_loop, translated) + nativetest::differences(own_body, translated);
}

TEST_F(RenderFlushAgreement, NativeLoopOwnBodyAndTranslatedCodeAgree) {
    natives2d::Seeded rng(0x4AF6CB);
    const nativetest::Areas areas = flush_areas(kPolygonsPerFrame);
    uint32_t stops[6] = {}, primitives = 0, vertices = 0;
    for (uint32_t frame_index = 0; frame_index < kFrames; ++frame_index) {
        seeded_flush_frame(rng, kPolygonsPerFrame);
        uint32_t why = 0;
        ASSERT_EQ(three_ways(areas, &why), "") << "frame " << frame_index;
        ++stops[why < 6 ? why : 0];
        primitives += tg::ld32(kPrimitives);
        vertices += tg::ld32(kVerticesWritten);
    }
    // Every way out was taken: no room, stopped, all done (running out inside a polygon
    // needs a buffer at the top of the space).
    for (uint32_t code : {2u, 4u, 5u}) EXPECT_GT(stops[code], 0u) << code;
    EXPECT_GT(primitives, kFrames * kPolygonsPerFrame / 2);
    EXPECT_GT(vertices, kFrames * kPolygonsPerFrame);
}

// Buffers at the top of the space: the room test's sum wraps, so the second triangle of
// a quad runs out (code 3); vertex records end at the top.
TEST_F(RenderFlushAgreement, BuffersAtTheTopOfTheSpace) {
    // The program's space keeps its last pages unused: the test takes the last 64 KB.
    ASSERT_TRUE(plat::host()->memory->commit(M + 0xFFFF0000ull, 0x10000));
    const struct {
        const char* what;
        uint32_t instructions, end, vertices;
        uint32_t why;
    } cases[] = {
        {"instructions run out inside the quad", 0xFFFFFFA0, 0xFFFFFFB0, kFixRenderVertices, 3},
        {"vertex records end at the top", kFixRenderInstructions, kFixRenderInstructions + 0x1000, 0xFFFFFF80, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_fixture();
        add_polygon(0, 20, {.corners = 4});
        tg::st32(kFixRenderEb + kEbInstructionWrite, c.instructions);
        tg::st32(kInstructionEnd, c.end);
        tg::st32(kFixRenderEb + kEbVertexWrite, c.vertices);
        nativetest::Areas areas = flush_areas(1);
        areas.push_back({0xFFFFFF80, 0x80});
        uint32_t why = 0;
        EXPECT_EQ(three_ways(areas, &why), "");
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
