// The test game's flush routine over seeded frames, three ways from one state: the
// native flush loop, the routine's own polygon body (the native vertex loops and
// emitters behind it), and the translated code alone. Bytes, ebx, esp, eax and the x87
// state agree; the cockpit range stays empty, as the game's own loop has none.
#include <gtest/gtest.h>

#include "tests/native/support/native_test_support.h"
#include "tests/native/support/translated_only.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::GuestState;

constexpr const char* kFlushHook[] = {"native_flush_polygon"};
constexpr const char* kRenderHooks[] = {"native_flush_polygon", "native_bucket_skip", "native_flat_vertices",
                                        "native_tex_vertices",  "native_emit_triangle", "native_emit_line",
                                        "native_blend_states",  "native_hot_41e1b0"};
constexpr uint32_t kPolygonsPerFrame = 20, kFrames = 500;  // 10,000 seeded polygons

// Each hooked entry the routine calls, once, so that its name is registered.
void register_render_hooks() {
    write_fixture();
    call_flush();
    const struct {
        uint32_t va;
        std::vector<uint32_t> args;
    } calls[] = {{kEmitTriangleVa, {0, 0, 1, 1, 0}}, {kEmitLineVa, {0, 0, 1, 1, 0}}, {kBlendStatesVa, {0, 0}},
                 {kBlendOpsVa, {0}}};
    for (const auto& c : calls) {
        R.esp = nativetest::kCallEsp;
        for (size_t i = c.args.size(); i-- > 0;) tg::push(c.args[i]);
        tg::push(0x401234);
        R.ecx = kFixRenderEb;
        nativetest::hooked_entry(c.va)();
    }
}

// What a flush leaves that the three ways must agree on: the areas, eax (why it
// stopped), ebx, esp and F; the other registers are the loops' and callees' own.
GuestState flushed(const nativetest::Areas& areas) {
    GuestState s = nativetest::capture(areas);
    s.regs.ecx = s.regs.edx = s.regs.esi = s.regs.edi = s.regs.ebp = 0;
    return s;
}

class RenderFlushAgreement : public nativetest::NativeGuest {
protected:
    void SetUp() override {
        NativeGuest::SetUp();
        register_render_hooks();
        game_hook_bikes_begin();
    }
};

TEST_F(RenderFlushAgreement, NativeLoopOwnBodyAndTranslatedCodeAgree) {
    natives2d::Seeded rng(0x4AF6CB);
    const nativetest::Areas areas = flush_areas(kPolygonsPerFrame);
    uint32_t stops[6] = {}, primitives = 0, vertices = 0;
    for (uint32_t frame_index = 0; frame_index < kFrames; ++frame_index) {
        seeded_flush_frame(rng, kPolygonsPerFrame);
        const GuestState before = nativetest::capture(areas);
        call_flush();
        const GuestState native_loop = flushed(areas);
        ++stops[R.eax < 6 ? R.eax : 0];
        primitives += tg::ld32(kPrimitives);
        vertices += tg::ld32(kVerticesWritten);
        nativetest::put_back(before);
        {
            const nativetest::HooksOff off(kFlushHook);
            ASSERT_EQ(off.switched(), 1u);
            call_flush();
        }
        const GuestState own_body = flushed(areas);
        nativetest::put_back(before);
        {
            const nativetest::HooksOff off(kRenderHooks);
            ASSERT_EQ(off.switched(), std::size(kRenderHooks));
            call_flush();
        }
        const GuestState translated = flushed(areas);
        ASSERT_EQ(nativetest::differences(native_loop, translated), "") << "frame " << frame_index;
        ASSERT_EQ(nativetest::differences(own_body, translated), "") << "frame " << frame_index;
    }
    // Every way out was taken: no room, stopped, all done (running out inside a polygon
    // needs a buffer at the top of the space).
    for (uint32_t code : {2u, 4u, 5u}) EXPECT_GT(stops[code], 0u) << code;
    EXPECT_GT(primitives, kFrames * kPolygonsPerFrame / 2);
    EXPECT_GT(vertices, kFrames * kPolygonsPerFrame);
}

}  // namespace
