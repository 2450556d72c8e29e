// The emitters, sphere visible, blend ops and the gradient through their hooked entries
// against their translated bodies, from one state: hand-picked cases and seeded random
// ones give the same registers, x87 state and bytes; in check mode the same calls give
// no mismatch, and a planted difference gives its exact line.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/native/support/native_test_support.h"
#include "tests/testgame/natives_render_cases.h"

namespace {

using namespace rendercases;
using nativetest::Areas;
using nativetest::count_of;
using nativetest::kCallEsp;
using nativetest::run_child;

constexpr uint32_t kCamera = 0x5161C0, kPoint = 0x00E7C000, kOpsSelf = 0x00E7C100, kOpsBuffer = 0x00E7C200;
constexpr uint32_t kFont = 0x00E80000;
constexpr int kRandomCases = 10000;

// A fixed seed repeats the same sequence, so a failing case number is enough to find the case
// again. uniform keeps the top 24 bits, which a float holds exactly, and scales them to a fraction
// from 0 up to but not including 1. below needs n above 0.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() >> 8) / 16777216.0f; }
    uint32_t below(uint32_t n) { return next() % n; }
};

// A call as the game makes it, through the hooked entry (body null) or the given body.
struct Call {
    uint32_t va, self;
    uint32_t args[5];
    uint32_t count;
};
void make(const Call& c, RecompFn body) {
    R.esp = kCallEsp;
    // Arguments go on last to first, so the first one ends next to the return address pushed after
    // them. With two arguments esp ends at kCallEsp - 12. The countdown also holds for a count of
    // 0.
    for (uint32_t i = c.count; i-- > 0;) tg::push(c.args[i]);
    tg::push(0x401234);
    R.ecx = c.self;
    (body ? body : nativetest::hooked_entry(c.va))();
}

uint32_t standin_runs() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < kRenderStandinCount; ++i) n += tg::ld32(render_standin_runs(static_cast<RenderStandin>(i)));
    return n;
}

// The two runs of one call: no stand-in may run inside the hooked call.
std::string disagreement(const Call& c, const Areas& areas) {
    // Both runs start from one state, and an empty string means agreement. Memory is compared only
    // inside the given areas, so a new guest write of a native needs its address added there to be
    // covered.
    const nativetest::TwoRuns runs = nativetest::run_both_from(
        areas, c.va, [&](RecompFn body) { make(c, body); }, standin_runs);
    std::string out = nativetest::differences(runs.hooked, runs.translated);
    if (runs.hooked_standin_runs != 0) out += "the translated body ran inside the hooked call\n";
    return out;
}

// ---- the scenes ----

void sphere_scene(Lcg* rng) {
    tg::st32(0x4DC0F8, 0);
    tg::st32(0x4DC098, 0);
    stf(0x4D13B0, 1.0f);
    stf(0x51D1BC, 100.0f);
    const double k = 1.0;
    std::memcpy(M + 0x4D13B8, &k, 8);
    for (uint32_t i = 0; i < 3; ++i) stf(kCamera + 152 + 4 * i, rng ? rng->uniform(-20, 20) : 0);
    const float planes[4][4] = {{0, 0, 1, 0}, {0, 0, -1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const uint32_t at[4] = {212, 228, 260, 244};
    for (uint32_t p = 0; p < 4; ++p) {
        for (uint32_t c = 0; c < 4; ++c) {
            stf(kCamera + at[p] + 4 * c, rng ? rng->uniform(c == 3 ? -50 : -1, c == 3 ? 50 : 1) : planes[p][c]);
        }
    }
    // The planted-difference test relies on this reset: its expected line has the native count at
    // exactly 4 after one call.
    tg::st32(0x709378, 0);
}
// Writes the point into guest memory as it builds the call, so a second sphere_call replaces the
// point of the first. Make each call before building the next. The radius travels as the bits of a
// float in an argument word.
Call sphere_call(float x, float y, float z, float radius) {
    stf(kPoint, x);
    stf(kPoint + 4, y);
    stf(kPoint + 8, z);
    return {kSphereVisibleVa, kCamera, {kPoint, std::bit_cast<uint32_t>(radius)}, 2};
}
// The 16 stack bytes are the return address, the two arguments and the word at kCallEsp above
// them.
const Areas kSphereAreas = {{0x709378, 4}, {kCallEsp - 12, 16}};

void gradient_font(Lcg& rng) {
    for (uint32_t i = 0; i < 6; ++i) M[kFont + 0x5494 + i] = static_cast<uint8_t>(rng.next() >> 24);
    for (uint32_t i = 0; i < 3; ++i) tg::st32(kPixelShifts + 4 * i, rng.below(8));
    for (uint32_t i = 3; i < 6; ++i) tg::st32(kPixelShifts + 4 * i, rng.below(16));
}
const Areas kGradientAreas = {{0x60D1A0, 64}, {kFont + 0x418, 512}};

// Emitter calls of a frame piece: material changes, both triangle kinds, a line, blend
// on and off, the filter and state 26, cached and forced.
const Call kEmitterCalls[] = {
    {kEmitTriangleVa, kFixRenderEb, {0, 2, kTexturedRecord, 1, 0}, 5},
    {kEmitTriangleVa, kFixRenderEb, {0, 1, kTexturedRecord, 1, 0}, 5},
    {kBlendStatesVa, kFixRenderEb, {1, 1}, 2},
    {kEmitLineVa, kFixRenderEb, {4, 9, kFlatRecord, 1, 0}, 5},
    {kEmitTriangleVa, kFixRenderEb, {6, 0, kAnimatedRecord, 0x11, 1}, 5},
    {kBlendStatesVa, kFixRenderEb, {1, 0}, 2},
    {kBlendStatesVa, kFixRenderEb, {0, 0}, 2},
    {kBlendStatesVa, kFixRenderEb, {0, 0}, 2},
    {kWrapStatesVa, kFixRenderEb, {1}, 1},
    {kWrapStatesVa, kFixRenderEb, {1}, 1},
    {kState1aVa, kFixRenderEb, {7, 0}, 2},
    {kState1aVa, kFixRenderEb, {7, 0}, 2},
    {kState1aVa, kFixRenderEb, {7, 1}, 2},
    {kEmitTriangleVa, kFixRenderEb, {9, 0, kTexturedRecord, 1, 0}, 5},
};
const Areas kEmitterAreas = {{kFixRenderEb, 16},  {kFixRenderInstructions, 0x400}, {kCurrentMaterial, 4},
                             {kPrimitiveHeader, 4}, {kBlendCache, 4},                {kFilterCache, 8}};
void emitter_scene() {
    write_fixture();
    tg::st32(kFilterSwitch, 1);
    tg::st32(kAdditiveSource, 1);
}

const Areas kBlendOpsAreas = {{kOpsSelf, 12}, {kOpsBuffer, 28}, {kBlendCache, 4}, {kCurrentMaterial, 4}};

class RenderAgreement : public nativetest::NativeGuest {};

TEST_F(RenderAgreement, EmittersAgreeCallByCall) {
    emitter_scene();
    for (const Call& c : kEmitterCalls) {
        SCOPED_TRACE(testing::Message() << std::hex << c.va << " " << c.args[0] << " " << c.args[1]);
        EXPECT_EQ(disagreement(c, kEmitterAreas), "");
    }
    // A full buffer.
    tg::st32(kInstructionEnd, tg::ld32(kFixRenderEb + kEbInstructionWrite) + 4);
    EXPECT_EQ(disagreement(kEmitterCalls[0], kEmitterAreas), "");
    EXPECT_EQ(disagreement(kEmitterCalls[3], kEmitterAreas), "");
}

TEST_F(RenderAgreement, SphereVisibleAgrees) {
    sphere_scene(nullptr);
    // The depths 0.5, 50, 100 and 150 lie around the 1 and 100 that sphere_scene writes, with 100
    // exactly on the value. The NAN cases matter because every ordered compare with a NaN is
    // false, so a test written the other way round would give another answer.
    const float cases[][4] = {{0, 0, 50, 1}, {0, 0, 150, 1}, {0, 0, 100, 1},  {0, 0, 50, NAN},
                              {0, 0, 0.5f, 1}, {0, 0, -50, 1}, {0, 0, 50, 60}, {NAN, 0, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[2] << " r " << c[3]);
        EXPECT_EQ(disagreement(sphere_call(c[0], c[1], c[2], c[3]), kSphereAreas), "");
    }
    Lcg rng{27};
    for (int i = 0; i < kRandomCases; ++i) {
        // Case 0 already replaces the fixed scene, and each random scene then serves 100 spheres.
        if (i % 100 == 0) sphere_scene(&rng);
        const Call c = sphere_call(rng.uniform(-120, 120), rng.uniform(-120, 120), rng.uniform(-120, 120),
                                   rng.uniform(0, 40));
        const std::string d = disagreement(c, kSphereAreas);
        // An assert, so that the first disagreement ends the run and does not repeat for thousands
        // of cases.
        ASSERT_EQ(d, "") << "random case " << i;
    }
}

TEST_F(RenderAgreement, BlendOpsAndGradientAgree) {
    // 7 is there so that a non-zero value other than 1 is compared too.
    for (uint32_t on : {0u, 1u, 7u}) {
        tg::st32(kOpsSelf + 8, kOpsBuffer);
        EXPECT_EQ(disagreement({kBlendOpsVa, kOpsSelf, {on}, 1}, kBlendOpsAreas), "") << on;
    }
    Lcg rng{2027};
    for (int i = 0; i < kRandomCases; ++i) {
        gradient_font(rng);
        uint32_t first = rng.below(256), last = rng.below(256);
        // Every seventh case is a short range of 0 to 3 steps, which two free draws would seldom
        // give. The cap below then matters: first 254 plus 3 is 257 and becomes 255. In the other
        // cases last may lie below first, so reversed ranges are compared as well.
        if (i % 7 == 0) last = first + rng.below(4);
        if (last > 255) last = 255;
        const std::string d = disagreement({kGradientVa, kFont, {first, last}, 2}, kGradientAreas);
        ASSERT_EQ(d, "") << "random case " << i << " first " << first << " last " << last;
    }
}

TEST_F(RenderAgreement, VertexLightAgrees) {
    constexpr uint32_t kModel = 0x00E7C400, kNormals = 0x00E7C500, kVertices = 0x00E7C800;
    constexpr uint32_t kMaxVertices = 16;
    // The 84 stack bytes are the 20 argument words and the return address, 21 * 4.
    const Areas areas = {{kVertices, 28 * kMaxVertices}, {kCallEsp - 84, 84}};
    Lcg rng{422540};
    for (int i = 0; i < kRandomCases; ++i) {
        stf(0x4D0664, i % 50 == 0 ? NAN : rng.uniform(0, 3));
        stf(0x4D0680, rng.uniform(0, 2));
        stf(0x4D069C, rng.uniform(0, 40));
        stf(0x4D06A0, rng.uniform(-5, 5));
        const uint32_t count = rng.below(kMaxVertices + 1);
        for (uint32_t v = 0; v < 3 * kMaxVertices; ++v) stf(kNormals + 4 * v, rng.uniform(-1.5f, 1.5f));
        // Every 97th case has a null normals pointer, whatever the vertex count is.
        tg::st32(kModel + 0x10, i % 97 == 0 ? 0 : kNormals);
        tg::st32(kModel + 0x30, count);
        // The 20 argument words: the point at +8, the matrix at +20, the vertices at +0x44.
        uint32_t words[20];
        for (uint32_t w = 0; w < 20; ++w) words[w] = std::bit_cast<uint32_t>(rng.uniform(-3, 3));
        if (i % 31 == 0) words[1] = words[2] = words[3] = 0;  // a light vector of length 0
        // At entry word w lies at esp + 4 + 4 * w, so word 16 is the one at +0x44. It must be set
        // after the random fill, which would otherwise leave a float's bits as the pointer.
        words[16] = kVertices;
        // Pushed by hand because a Call holds at most five arguments. The state is captured only
        // after the pushes, so putting it back also restores the argument words for the second
        // run.
        R.esp = kCallEsp;
        for (uint32_t w = 20; w-- > 0;) tg::push(words[w]);
        tg::push(0x401234);
        const nativetest::GuestState entered = nativetest::capture(areas);
        auto run = [&](RecompFn body) {
            nativetest::put_back(entered);
            // Set after put_back, which restores the registers and would undo an earlier write to
            // ecx.
            R.ecx = kModel;
            (body ? body : nativetest::hooked_entry(kVertexLightVa))();
        };
        run(nullptr);
        const nativetest::GuestState hooked = nativetest::capture(areas);
        run(nativetest::translated_body(kVertexLightVa));
        const std::string d = nativetest::differences(hooked, nativetest::capture(areas));
        ASSERT_EQ(d, "") << "random case " << i;
    }
}

// ---- check mode ----

void all_calls() {
    emitter_scene();
    // Nothing is reset between these calls, so repeated entries, such as the second blend call
    // with 0 and 0, meet the caches as the call before left them.
    for (const Call& c : kEmitterCalls) make(c, nullptr);
    sphere_scene(nullptr);
    make(sphere_call(0, 0, 50, 1), nullptr);
    make(sphere_call(0, 0, 150, 1), nullptr);
    tg::st32(kOpsSelf + 8, kOpsBuffer);
    make({kBlendOpsVa, kOpsSelf, {1}, 1}, nullptr);
    Lcg rng{5};
    gradient_font(rng);
    make({kGradientVa, kFont, {30, 33}, 2}, nullptr);
}

NATIVE_CHILD_CASE(render_calls_checked) {
    all_calls();
    std::printf("checks %llu mismatches %llu\n", static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
    std::fflush(stdout);
}

NATIVE_CHILD_CASE(sphere_planted) {
    // The plant words must be in guest memory before the call. They make the translated side count
    // one plane test more than the native.
    tg::st32(kPlantFunction, kSphereVisibleVa);
    tg::st32(kPlantKind, kPlantPlaneTests);
    sphere_scene(nullptr);
    make(sphere_call(0, 0, 50, 1), nullptr);
}

TEST(RenderCheckMode, CallsAgreeAndAPlantedDifferenceIsReported) {
    const testsupport::RunResult run = run_child("render_calls_checked", {{"SKARVEL_NATIVE", "check"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "MISMATCH"), 0u) << run.output;
    EXPECT_EQ(count_of(run.output, "mismatches 0\n"), 1u) << run.output;
    // 14 emitter calls, two spheres, one blend ops call and one gradient make 18; a call added to
    // all_calls or to the emitter table changes this number.
    EXPECT_EQ(count_of(run.output, "checks 18 "), 1u) << run.output;
    // The sphere is called twice, but the line with a count of 1 must appear once only.
    EXPECT_EQ(count_of(run.output, "native: sphere visible 0x46e8b0 checked 1 times (mismatches so far: 0)\n"), 1u)
        << run.output;

    const testsupport::RunResult planted = run_child("sphere_planted", {{"SKARVEL_NATIVE", "check"}});
    // A mismatch is reported but does not end the process, so the exit code stays 0 and only the
    // output shows it.
    ASSERT_EQ(planted.exit_code, 0) << planted.output;
    EXPECT_EQ(nativetest::lines_starting(planted.output, "native: MISMATCH"),
              "native: MISMATCH sphere visible 0x46e8b0 mem 0x00709378: native 0x00000004 translated 0x00000005 "
              "(check 1)\n")
        << planted.output;
}

}  // namespace
