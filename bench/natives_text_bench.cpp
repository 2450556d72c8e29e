// The loading, formatting and text natives against the test game's translated bodies, in
// one run. Goal, each native at least 3x faster than its translated body: text size of
// 64 characters, getc over 1 MB, the row loop over 256 rows of 256 texels, _output of
// "%d/%02d %s" and the FormatV estimate. Reported: text draw (the test glyph), the quad,
// text print, cfmt::convert against the host's snprintf, and what a check costs over the
// translated body alone. Mode 1 allocates nothing per call: the native benchmarks count
// host allocations (a replaced operator new).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_guest.h"
#include "bench/host_allocations.h"
#include "native/cfmt.h"
#include "native/check.h"
#include "runtime/dispatch.h"
#include "runtime/profiler.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/natives_geom_cases.h"
#include "tests/testgame/natives_load_cases.h"
#include "tests/testgame/natives_text_cases.h"

namespace {

using namespace gamedata;

// A 1 MB stream buffer, and the 256 x 256 texture's bytes, in the fixture area.
constexpr uint32_t kBigBuffer = 0x00900000, kBigBytes = 0x100000;
constexpr uint32_t kRows = 256, kRowTexels = 256;

void prepare() {
    static const bool ready = [] {
        bench::test_game_machine();
        natives_load::set_character_tables();
        natives_load::set_game_format();
        geomcases::write_fixture();
        natives_text::write_font();
        natives_text::write_text_globals();
        tg::st32(text::kColourSwitch, 0);
        const float corners[8] = {10, 20, 110, 20, 110, 60, 10, 60};
        natives_text::put_corners(corners);
        natives2d::Seeded rng(3);
        natives_load::fill_bytes(kBigBuffer, kBigBytes, rng);
        return true;
    }();
    (void)ready;
}

enum Kind { kTextSize, kGetc, kRows256, kOutput, kEstimate, kTextDraw, kQuad, kTextPrint, kKindCount };
constexpr uint32_t kVas[kKindCount] = {kTextSizeVa, kGetcVa, kRowLoopVa, kOutputVa, kEstimateLoopVa,
                                       kTextDrawVa, kQuadVa, kTextPrintVa};

const std::string kSixtyFour = "LAP 1/3 TIME 01:23.4 BEST 01:19.9 SPEED 187 KM/H POS 2 OF 6 GO!!";

// One call (or, for getc and the rows, one run over the whole input) as the game makes
// it; `body` null runs the hooked entry.
void run(Kind k, RecompFn body) {
    using namespace natives_text;
    switch (k) {
    case kTextSize:
        R.esp = kFixTextEsp;
        call_text_size(kFixTextStrings, kFixOutRect, kFixOutRect + 4, 0, body);
        break;
    case kGetc:
        tg::st32(kStreamRecords[0] + stream::kNext, 0);
        R.esp = bench::kCallEsp;
        for (uint32_t i = 0; i < kBigBytes; ++i) natives_load::call_getc(0x7000, body);
        break;
    case kRows256: {
        tg::st32(kStreamRecords[0] + stream::kNext, 0);
        natives_load::Loader l;
        l.width = l.second_width = kRowTexels;
        l.colour_key = 1;
        l.stream = 0x7000;
        for (uint32_t y = 0; y < kRows; ++y) {
            l.row = static_cast<int32_t>(y);
            l.texels = kFixTexels + 2 * kRowTexels * y;
            natives_load::set_loader(l);
            R.esp = kFixLoaderEsp;
            natives_load::call_row_loop(body);
        }
        break;
    }
    case kOutput:
        natives_load::set_string_file();
        R.esp = bench::kCallEsp;
        natives_load::call_output(body);
        break;
    case kEstimate:
        R.esp = bench::kCallEsp;
        natives_load::call_estimate(0, kFixFormats, kFixArguments, body);
        break;
    case kTextDraw: {
        DrawArgs a;
        tg::st32(kFixOutRect + 0x48, kFixTarget + 2 * (10 + 640 * 20));
        const uint32_t words[15] = {0, kFixOutRect + 0x48, 640, 480, 640, 480, kFixTextStrings, 16, 400, 10, 20, 16, 0, 0, 0};
        std::memcpy(a.b, words, sizeof words);
        R.esp = kFixTextEsp;
        call_text_draw(a, body);
        break;
    }
    case kQuad: {
        QuadArgs q;
        const uint32_t words[11] = {0, 7, 1, 9, 0, kFixCorners, 0x07E0, 0, 0, 0, 0x20};
        std::memcpy(q.q, words, sizeof words);
        tg::st32(text::kQuadRecordIndex, 0);
        tg::st32(text::kQuadVertexIndex, 0);
        tg::st32(kPolygonCount, 0);
        tg::st32(kPoolNext, 0);
        R.esp = kFixTextEsp;
        call_quad(q, body);
        break;
    }
    default: {
        PrintArgs p;
        const uint32_t words[10] = {0, 1, kFixTextStrings, 20, 30, 0, 100, 0, 0, 0};
        std::memcpy(p.a, words, sizeof words);
        R.esp = kFixTextEsp;
        call_text_print(p, body);
        break;
    }
    }
}

// Each kind's input.
void set_input(Kind k) {
    prepare();
    natives_text::put_text(k == kTextSize ? kSixtyFour : "LAP 1/3\nTIME 01:23.4");
    natives_load::set_format_call(k == kEstimate ? "LAP %d/%d %-8s %5.1f %%" : "%d/%02d %s", {12, 5, "KM/H", 0});
    natives_load::clear_streams();
    natives_load::set_stream(0, 0x7000, 0, static_cast<int32_t>(kBigBytes), 0);
    tg::st32(kStreamRecords[0] + stream::kBuffer, kBigBuffer);
    natives_load::set_format(natives_load::kRgb565);
}

using Hook = uint32_t (*)();

// The hook alone in place of the function, or the module's loop with its hooks.
Hook g_native = nullptr;
void run_native() {
    if (!g_native()) std::abort();  // a case the native declines measures nothing
}

void BM_Native(benchmark::State& state, Kind k) {
    set_input(k);
    const Hook hooks[kKindCount] = {&native_hot_492b10, &native_getc, nullptr, &native_output, nullptr,
                                    &native_hot_493490, &native_hot_485e50, &native_hot_493820};
    g_native = hooks[k];
    const RecompFn body = g_native ? &run_native : rt::find_function(kVas[k]);
    auto call = [&] { run(k, body); };
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    if (k != kGetc && k != kRows256) bench::count_allocations(state, call);
}

// The switch of a hook the module has registered, by its name.
uint8_t* switch_of(const char* hook) {
    for (uint32_t id = 0; id < 256; ++id) {
        const char* name = prof::region_name(static_cast<uint8_t>(id));
        if (name && std::strcmp(name, hook) == 0) return &native_off[id];
    }
    return nullptr;
}

void BM_Translated(benchmark::State& state, Kind k) {
    set_input(k);
    const RecompFn body = rt::guest_fallback(kVas[k]);
    // The row loop reaches getc through its hooked entry: the game's getc runs there too.
    run(kOutput, nullptr);
    natives_load::call_getc(0x7000);
    uint8_t* getc_off = switch_of("native_getc");
    if (k == kRows256 && getc_off) *getc_off = 1;
    for (auto _ : state) {
        run(k, body);
        benchmark::ClobberMemory();
    }
    if (getc_off) *getc_off = 0;
}

// A check of a hook against its translated body over its output regions: snapshots,
// both runs, the comparison.
Hook g_hook = nullptr;
RecompFn g_body = nullptr;
native::Regions g_regions;
void run_hook() {
    if (!g_hook()) std::abort();  // a case the native declines measures nothing
}
void run_check() { native::check("bench", &run_hook, g_body, g_regions, 0); }

void BM_Checked(benchmark::State& state, Kind k) {
    set_input(k);
    static const native::Region output_regions[] = {{kFixStringFile, 16}, {kFixOutput, 256}, {bench::kCallEsp - 8, 8}};
    static const native::Region size_regions[] = {{kFixOutRect, 8}};
    static const native::Region quad_regions[] = {{text::kQuadRecords, 64 * 40}, {text::kQuadVertices, 28 * 8},
                                                  {text::kQuadRecordIndex, 8}, {text::kNewQuadRecords, 4},
                                                  {text::kQuadCount, 4}};
    g_hook = k == kTextSize ? &native_hot_492b10 : k == kOutput ? &native_output : &native_hot_485e50;
    g_regions = k == kTextSize ? native::Regions(size_regions) : k == kOutput ? native::Regions(output_regions)
                                                                               : native::Regions(quad_regions);
    g_body = rt::guest_fallback(kVas[k]);
    const uint64_t mismatches = native::mismatches;
    for (auto _ : state) {
        run(k, &run_check);
        benchmark::ClobberMemory();
    }
    if (native::mismatches != mismatches) state.SkipWithError("the check found differences");
}

void BM_Cfmt(benchmark::State& state) {
    cfmt::Spec spec;
    spec.zero = true;
    spec.width = 8;
    spec.conversion = 'd';
    char out[64];
    uint32_t v = 12345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfmt::convert(spec, v++, nullptr, 0, out, sizeof out));
        benchmark::ClobberMemory();
    }
}

void BM_Snprintf(benchmark::State& state) {
    char out[64];
    int v = 12345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%08d", v++));
        benchmark::ClobberMemory();
    }
}

#define PAIR(name, k)                           \
    BENCHMARK_CAPTURE(BM_Native, name, k);      \
    BENCHMARK_CAPTURE(BM_Translated, name, k);

PAIR(text_size_64, kTextSize)
PAIR(getc_1mb, kGetc)
PAIR(rows_256x256, kRows256)
PAIR(output_d_02d_s, kOutput)
PAIR(formatv_estimate, kEstimate)
PAIR(text_draw, kTextDraw)
PAIR(quad, kQuad)
PAIR(text_print, kTextPrint)
BENCHMARK_CAPTURE(BM_Checked, text_size_64, kTextSize);
BENCHMARK_CAPTURE(BM_Checked, output_d_02d_s, kOutput);
BENCHMARK_CAPTURE(BM_Checked, quad, kQuad);
BENCHMARK(BM_Cfmt);
BENCHMARK(BM_Snprintf);

}  // namespace
