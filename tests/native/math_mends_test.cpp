// Inputs on which the game's code would never finish, divide by zero or overflow the
// host stack: the hook declines before it writes anything, in mode 1 and in check mode,
// and just inside each bound it still does the work, as the translated body does. The
// translated bodies would hang on the declined inputs, so those go to the hooks alone;
// each mode runs in a child process under a timeout.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/plat.h"
#include "tests/native/support/native_test_support.h"
#include "tests/native/support/natives_math_runs.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_math_cases.h"

namespace {

using namespace gamedata;
using namespace natives_math;
using nativetest::kCallEsp;

using Hook = uint32_t (*)();

// Calls the hook alone on the game's frame of `c`: it must decline and leave every
// register and byte as they were.
void expect_declined(const Call& c, Hook hook, const char* what) {
    R.esp = kCallEsp;
    for (uint32_t i = c.arg_count; i-- > 0;) tg::push(c.args[i]);
    tg::push(kCallReturn);
    R.ecx = c.ecx;
    nativetest::Areas areas = nativetest::areas_of(c);
    areas.push_back({kFixNodes, kFixNodeBytes});
    const nativetest::GuestState entered = nativetest::capture(areas);
    EXPECT_EQ(hook(), 0u) << what;
    EXPECT_EQ(nativetest::differences(entered, nativetest::capture(areas)), "") << what;
    R.esp = kCallEsp;
}

// Just inside a bound: the hooked entry does the work without the translated body and
// leaves what the translated body leaves.
void expect_done(const Call& c, const char* what) {
    R.esp = kCallEsp;
    const nativetest::TwoRuns runs = nativetest::run_both(c);
    EXPECT_EQ(nativetest::differences(runs.hooked, runs.translated), "") << what;
    EXPECT_EQ(runs.hooked_standin_runs, native::mode() == 2 ? 1u : 0u) << what;
    R.esp = kCallEsp;
}

void one_triple(float a, float b) {
    tg::st32(kFixBlendA, 1);
    tg::st32(kFixBlendB, 1);
    put_v(kFixBlendA + 4, a, 0, 0);
    put_v(kFixBlendB + 4, b, 0, 0);
}

// A chain of `count` nodes from node 0, each the first child (or next sibling) of the one before.
void chain(uint32_t count, bool children) {
    const float zero[3] = {0, 0, 0}, pivot[3] = {1, 2, 3};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t next = i + 1 < count ? node_at(i + 1) : 0;
        set_node(node_at(i), children ? next : 0, children && i > 0 ? node_at(i - 1) : 0, children ? 0 : next, zero, pivot);
    }
}

// A's count is the last dword of the space and its triple wraps to guest 0, where a
// component is -1e30: the blend would never end, so the hook declines, having read the
// components where the game reads them (none past the top).
void blend_across_the_top() {
    testsupport::WholeGuestSpace space;
    constexpr uint32_t a = 0xFFFFFFFC, b = 0xFFFF0000, out = 0xFFFF8000, esp = 0x00080000;
    tg::st32(a, 1);
    put_v(0, -1e30f, 0, 0);
    tg::st32(b, 1);
    put_v(b + 4, 0, 0, 0);
    tg::st32(out, 0x55555555);
    R.esp = esp;
    for (const uint32_t arg : {bits_of(0.5f), b, a}) tg::push(arg);
    tg::push(kCallReturn);
    R.ecx = out;
    const nativetest::GuestState entered = nativetest::capture({{out, 16}, {esp - 0x20, 0x20}});
    EXPECT_EQ(native_hot_45b4e0(), 0u);
    EXPECT_EQ(nativetest::differences(entered, nativetest::capture({{out, 16}, {esp - 0x20, 0x20}})), "");
    EXPECT_TRUE(space.canary_intact());
}

void mends() {
    Seeded rng(9);
    natives_math::write_fixture(rng);
    const float inf = float_of(0x7F800000u), nan = float_of(kDefaultNan);

    // Angle blend: D + 2pi rounds back to D, a NaN or infinite component, more than 2^20
    // wrap steps; a large input where out overlaps A in part.
    const struct {
        float a, b;
        uint32_t out;
        const char* what;
    } blends[] = {
        {0, -1e30f, kFixBlendOut, "blend to -5e29"},
        {0, nan, kFixBlendOut, "blend with NaN"},
        {inf, 1, kFixBlendOut, "blend from infinity"},
        {0, -1.34e7f, kFixBlendOut, "blend needing 1.07 million wrap steps"},
        {0, 1e10f, kFixBlendA + 12, "large blend into part of A"},
    };
    for (const auto& b : blends) {
        one_triple(b.a, b.b);
        expect_declined(blend_call(b.out, kFixBlendA, kFixBlendB, 0.5f, 16), &native_hot_45b4e0, b.what);
    }
    one_triple(0, -1.3e7f);
    expect_done(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.5f, 16), "blend needing 1.03 million wrap steps");
    tg::st32(kFixBlendA, 0xFFFFFFFF);
    expect_declined(blend_call(kFixBlendOut, kFixBlendA, kFixBlendB, 0.0f, 16), &native_hot_45b4e0,
                    "copy of a negative count");
    blend_across_the_top();

    // Sector search on the 8 ring: every test the same answer, or NaN.
    for (const float x : {nan, 85.0f, 5.0f}) {
        put_v(kPoint, x, 0, 0);
        expect_declined(search_call(kTrack8, 3, kPoint, kDistanceOut), &native_sector_search, "endless walk");
    }
    put_v(kPoint, 0, inf, 0);  // 0 * infinity
    expect_declined(search_call(kTrack8, 3, kPoint, 0), &native_sector_search, "walk on NaN distances");
    put_v(kPoint, 79.5f, 0, 0);
    expect_done(search_call(kTrack8, 0, kPoint, kDistanceOut), "walk of all eight sectors");

    // Nearest types without sectors to take a remainder by; a negative window count.
    expect_declined(nearest_call(kTrackEmpty, kTypesOut, 3), &native_hot_40d3b0, "nearest types of 0 sectors");
    expect_declined(nearest_call(kTrackNegative, kTypesOut, 3), &native_hot_40d3b0, "nearest types of -3 sectors");
    tg::st32(kRunningTrackCount, static_cast<uint32_t>(-3));
    expect_declined(window_call(1, 2, 3, 4), &native_hot_46c970, "window of -3 sectors");
    tg::st32(kRunningTrackCount, 1);
    expect_done(window_call(0, -2000000, 3, 2000000), "window of 1 sector");

    // Node matrices: cyclic links, and more nodes than the walk's cap.
    const float zero[3] = {0, 0, 0};
    set_node(node_at(0), 0, 0, node_at(0), zero, zero);
    expect_declined(node_call(node_at(0), 1), &native_hot_464190, "sibling of itself");
    set_node(node_at(0), node_at(1), 0, 0, zero, zero);
    set_node(node_at(1), 0, node_at(0), node_at(0), zero, zero);
    expect_declined(node_call(node_at(0), 2), &native_hot_464190, "child whose sibling is its parent");
    chain(4097, false);
    expect_declined(node_call(node_at(0), 4097), &native_hot_464190, "4097 siblings");
    chain(4097, true);
    expect_declined(node_call(node_at(0), 4097), &native_hot_464190, "4097 deep");
    chain(4096, true);
    expect_done(node_call(node_at(0), 4096), "4096 deep");
    std::printf("mends done\n");
}

// The translated body of a 4096-deep tree recurses 4096 times: on a stack as large as
// the game's code runs on, not the test thread's.
NATIVE_CHILD_CASE(math_mends) { ASSERT_TRUE(plat::host()->execution->run_on_large_stack(64ull << 20, &mends)); }

TEST(MathNativesMends, DeclineBeforeWritingAndWorkJustInsideTheirBounds) {
    for (const char* mode : {testsupport::kUnset, "check"}) {
        SCOPED_TRACE(mode);
        const testsupport::RunResult run = nativetest::run_child("math_mends", {{"SKARVEL_NATIVE", mode}});
        ASSERT_FALSE(run.timed_out) << run.output;
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find("mends done\n"), std::string::npos) << run.output;
        EXPECT_EQ(nativetest::count_of(run.output, "native: MISMATCH"), 0u) << run.output;
    }
}

}  // namespace
