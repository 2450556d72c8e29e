// Transform and projection, the face loops, the polygon setup into the depth buckets and
// the near-plane and screen clipping of the game's 3D path, bit for bit as the game's
// code leaves the guest state: f32 values widened and worked in double in the game's
// order, rounded to f32 where the game stores them; screen points rounded by F's control
// word; the condition codes of the game's last comparison in F's status word.
//
// Guest memory is read and written in the game's order, so the game's own overruns (no
// record limit inside the clip path, clip lists of more than eight vertices) land where
// the game's would.
#include "native/native_geom.h"

#include <SDL3/SDL_timer.h>
#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "native/check.h"
#include "native/geom_layout.h"
#include "native/guest_memory.h"
#include "native/x87_flags.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"
#include "runtime/profiler.h"

namespace native {
namespace {

using namespace geom;

// ---- guest values ----

float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
float loadf(uint32_t address) { return as_float(load32(address)); }
void storef(uint32_t address, float f) { store32(address, bits_of(f)); }
void copy_guest(uint32_t to, uint32_t from, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) store8(to + i, load8(from + i));
}

// The polygon setup's depth: truncated to 64 bits (a value that fits 32 bits comes out
// sign-extended), 0x8000000000000000 beyond and for NaN.
uint64_t depth_truncate(double d) {
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(d));
    return 0x8000000000000000ull;
}

// The clip code's truncation: 32 bits when the value fits, else the low half of the
// 64-bit truncation, else 0; never a trap.
int32_t truncate(double v) {
    if (std::fabs(v) < 2147483648.0) return static_cast<int32_t>(v);
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
    }
    return 0;
}

uint16_t with_codes(uint16_t sw, uint16_t codes) { return static_cast<uint16_t>((sw & kKeepOutsideCompare) | codes); }

// a < b: C0, else nothing; unordered: C3, C2 and C0 (a comparison that does not tell
// equality apart).
uint16_t less_bits(double a, double b) {
    const uint16_t bits = compare_bits(a, b);
    return bits == kC3 ? 0 : bits;
}

// ---- SKARVEL_GEOM_TIME ----

enum Slot { kSlotTransform, kSlotFaces, kSlotPolySetup, kSlotFaces2, kSlotClip, kSlotCount, kNoSlot = -1 };
struct Timing {
    const char* label;
    uint64_t ns;
    uint64_t calls;
};
Timing g_timings[kSlotCount] = {
    {"transform 0x49b2c0", 0, 0}, {"faces 0x49b7f0", 0, 0}, {"poly setup 0x49c590", 0, 0},
    {"faces 0x49c110", 0, 0},     {"clip 0x497080", 0, 0},
};
constexpr uint64_t kReportEveryMs = 5000;
uint64_t (*g_clock)() = nullptr;
bool g_report_clock_started = false;
uint64_t g_last_report_ms = 0;

bool timing_on() {
    static const bool on = [] {
        const char* v = std::getenv("SKARVEL_GEOM_TIME");
        return v != nullptr && std::strcmp(v, "0") != 0;
    }();
    return on;
}

void report_if_due(int mode) {
    const uint64_t now = g_clock ? g_clock() : SDL_GetTicks();
    if (!g_report_clock_started) {
        g_report_clock_started = true;
        g_last_report_ms = now;
        return;
    }
    if (now < g_last_report_ms + kReportEveryMs) return;
    g_last_report_ms = now;
    for (Timing& t : g_timings) {
        rt::log("geom time: %s %s: %llu calls, %llu ms per 5 s\n", t.label, mode == kModeOff ? "translated" : "native",
                static_cast<unsigned long long>(t.calls), static_cast<unsigned long long>(t.ns / 1000000));
        t.ns = 0;
        t.calls = 0;
    }
}

// Times one hook call into its slot; the end of a transform's may log the report.
class Timed {
public:
    Timed(int slot, int mode) : slot_(timing_on() ? slot : kNoSlot), mode_(mode) {
        if (slot_ != kNoSlot) start_ = SDL_GetTicksNS();
    }
    ~Timed() {
        if (slot_ == kNoSlot) return;
        g_timings[slot_].ns += SDL_GetTicksNS() - start_;
        g_timings[slot_].calls += 1;
        if (slot_ == kSlotTransform) report_if_due(mode_);
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    int slot_;
    int mode_;
    uint64_t start_ = 0;
};

// ---- hooks the natives run themselves ----

// The clip path runs the screen clip's worker itself unless its hook is off or timed.
bool clip_worker_runs() {
    static const bool runs = !listed_off("native_clip") && !timing_on();
    return runs;
}

// ---- inline checks ----

// The snapshots of this file's own checks, one set a nesting depth (a face-loop check
// reaches checked polygon setups, which reach checked splits and clips).
struct CheckSet {
    Snapshot before, stack, native, translated;
};
std::vector<std::unique_ptr<CheckSet>> g_check_sets;
size_t g_check_depth = 0;

class NestedCheck {
public:
    NestedCheck() {
        if (g_check_depth == g_check_sets.size()) g_check_sets.push_back(std::make_unique<CheckSet>());
        set_ = g_check_sets[g_check_depth++].get();
    }
    ~NestedCheck() { --g_check_depth; }
    NestedCheck(const NestedCheck&) = delete;
    NestedCheck& operator=(const NestedCheck&) = delete;
    CheckSet& operator*() const { return *set_; }
    CheckSet* operator->() const { return set_; }

private:
    CheckSet* set_;
};

constexpr uint64_t kLoggedMismatches = 20;

// A difference found outside native::compare, counted with its mismatches.
bool note_mismatch() { return ++mismatches <= kLoggedMismatches; }

// "native: <label> checked N times" on the first check and every 20000th.
class CountLine {
public:
    explicit constexpr CountLine(const char* label) : label_(label) {}
    void add() {
        ++count_;
        if (count_ == 1 || count_ % 20000 == 0) rt::log("native: %s checked %u times\n", label_, count_);
    }

private:
    const char* label_;
    uint32_t count_ = 0;
};

void log_misaligned(const char* what, uint32_t address) {
    if (address % 4 != 0) rt::log("native geom: MISALIGNED %s 0x%08x\n", what, address);
}

// ---- transform ----

// F_TO_I32 for a screen point: the usual case, nearest with the value in range, as one
// conversion under the host's rounding (nearest, as the control word's default); the
// rest through the runtime's routine, which also sets the invalid bit.
int32_t screen_point(double v, bool nearest) {
    if (nearest && std::fabs(v) < 2147483647.0) return _mm_cvtsd_si32(_mm_set_sd(v));
    return F_TO_I32(v);
}

// Guest memory as one host block, for stretches that lie below the top of the space.
struct Flat {
    uint8_t* m;
    uint32_t load(uint32_t a) const {
        uint32_t v;
        std::memcpy(&v, m + a, 4);
        return v;
    }
    uint16_t load16(uint32_t a) const {
        uint16_t v;
        std::memcpy(&v, m + a, 2);
        return v;
    }
    uint8_t load8(uint32_t a) const { return m[a]; }
    float loadf(uint32_t a) const { return as_float(load(a)); }
    void store(uint32_t a, uint32_t v) const { std::memcpy(m + a, &v, 4); }
};
// Guest memory word by word, wrapping at the top.
struct Wrapping {
    uint32_t load(uint32_t a) const { return load32(a); }
    uint16_t load16(uint32_t a) const { return native::load16(a); }
    uint8_t load8(uint32_t a) const { return native::load8(a); }
    float loadf(uint32_t a) const { return as_float(load32(a)); }
    void store(uint32_t a, uint32_t v) const { store32(a, v); }
};

struct Projection {
    float a[4], b[4], c[4];
    double cx, cy, near;
    uint32_t light;
    bool nearest;
};

// The points' loop of the transform; answers the last comparison's codes.
template <typename Memory>
uint16_t project(Memory mem, const Projection& p, uint32_t points, uint32_t first, uint32_t n, uint16_t codes) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t in = points + 12 * i;
        const uint32_t o = first + vertex::kSize * i;
        const double x = as_float(mem.load(in)), y = as_float(mem.load(in + 4)), z = as_float(mem.load(in + 8));
        const float X = static_cast<float>(((p.a[0] * x + p.a[1] * y) + p.a[2] * z) + p.a[3]);
        const float Y = static_cast<float>(((p.b[0] * x + p.b[1] * y) + p.b[2] * z) + p.b[3]);
        const float Z = static_cast<float>(((p.c[0] * x + p.c[1] * y) + p.c[2] * z) + p.c[3]);
        mem.store(o + vertex::kX, bits_of(X));
        mem.store(o + vertex::kY, bits_of(Y));
        mem.store(o + vertex::kZ, bits_of(Z));
        mem.store(o + vertex::kLight, p.light);
        const float inverse = static_cast<float>(1.0 / Z);
        mem.store(o + vertex::kInverseZ, bits_of(inverse));
        codes = compare_bits(Z, p.near);
        if (!(codes & kC0)) {
            mem.store(o + vertex::kScreenY, static_cast<uint32_t>(screen_point(p.cy - static_cast<double>(Y) * inverse, p.nearest)));
            mem.store(o + vertex::kScreenX, static_cast<uint32_t>(screen_point(static_cast<double>(X) * inverse + p.cx, p.nearest)));
        }
    }
    return codes;
}

void transform() {
    const uint32_t E = R.esp;
    const uint32_t matrix = load32(E + 4), points = load32(E + 8), n = load32(E + 12), level = load32(E + 16);
    const uint32_t first = pool_vertex(load32(kPoolNext));
    store32(kPoolNext, load32(kPoolNext) + n);
    const double hs = loadf(kScaleX), vs = loadf(kScaleY);
    Projection p;
    for (uint32_t i = 0; i < 4; ++i) {
        p.a[i] = static_cast<float>(loadf(matrix + 12 * i) * hs);
        p.b[i] = static_cast<float>(loadf(matrix + 12 * i + 4) * vs);
        p.c[i] = loadf(matrix + 12 * i + 8);
    }
    p.cx = static_cast<float>(load_i32(kCentreX));
    p.cy = static_cast<float>(load_i32(kCentreY));
    p.near = loadf(kNearZ);
    p.light = level << 13;
    p.nearest = (F.cw & 0x0C00) == 0;
    const uint16_t entry_sw = F.sw;
    const uint16_t codes = below_top(points, 12ull * n) && below_top(first, uint64_t{vertex::kSize} * n)
                               ? project(Flat{M}, p, points, first, n, entry_sw & kUnordered)
                               : project(Wrapping{}, p, points, first, n, entry_sw & kUnordered);
    // The entry status word with the last comparison's codes: F_TO_I32's invalid bit goes.
    F.sw = with_codes(entry_sw, codes);
    R.eax = first;
    R.edx = first;
    R.ecx = 0;
    R.esp = E + 20;
}

// ---- poly record init ----

void init_record(uint32_t r) {
    for (uint32_t k = 0; k < 5; ++k) store16(r + face::kIndices + 2 * k, face::kFresh);
    store32(r + face::kColour32, 0xFFFFFFFFu);
    store16(r + face::kMaterialRecord, 0);
    store16(r + face::kFlags, 0);
}

void poly_record_init() {
    const uint32_t self = R.ecx;
    init_record(self);
    R.eax = self;
    R.ecx = self + 36;
    R.esp += 4;
}

// ---- edge split ----

// The light words' difference over the truncated depth difference, or the undivided
// difference when that is 0. False when the game's division would trap.
bool light_step(uint32_t A, uint32_t B, int32_t* step) {
    const int32_t t = truncate(static_cast<double>(loadf(B + vertex::kZ)) - loadf(A + vertex::kZ));
    const int32_t d = static_cast<int32_t>(load32(B + vertex::kLight) - load32(A + vertex::kLight));
    if (t == -1 && d == INT32_MIN) return false;
    *step = t != 0 ? d / t : d;
    return true;
}

// The projected vertex O where the edge from A (behind the near plane) to B meets it.
void split_vertex(uint32_t A, uint32_t B, uint32_t O) {
    const double near = loadf(kNearZ);
    const double xA = loadf(A + vertex::kX), yA = loadf(A + vertex::kY), zA = loadf(A + vertex::kZ);
    const double dz = static_cast<double>(loadf(B + vertex::kZ)) - zA;
    const float x = static_cast<float>(xA + (near - zA) * ((loadf(B + vertex::kX) - xA) / dz));
    storef(O + vertex::kX, x);
    const float y = static_cast<float>(yA + (near - zA) * ((loadf(B + vertex::kY) - yA) / dz));
    storef(O + vertex::kY, y);
    store32(O + vertex::kZ, load32(kNearZ));
    const double q = loadf(kRatioNumerator) / near;
    store32(O + vertex::kScreenX, static_cast<uint32_t>(truncate(x * q)) + load32(kCentreX));
    const float r = static_cast<float>(q);
    storef(O + vertex::kInverseZ, r);
    store32(O + vertex::kScreenY, load32(kCentreY) - static_cast<uint32_t>(truncate(static_cast<double>(y) * r)));
    // Read again: O may be A or B.
    int32_t step = 0;
    if (!light_step(A, B, &step)) step = INT32_MIN;  // only where the hook has declined
    const double light = static_cast<double>(load_i32(A + vertex::kLight)) +
                         step * (static_cast<double>(loadf(kNearZ)) - loadf(A + vertex::kZ));
    store32(O + vertex::kLight, static_cast<uint32_t>(truncate(light)));
}

void edge_split() {
    const uint32_t s = R.esp;
    split_vertex(load32(s + 4), load32(s + 8), load32(s + 12));
    R.esp = s + 16;
}

// ---- near split ----

uint32_t colour_of(uint32_t c16) { return (((c16 | c16 << 5) & 0x1F001Fu) | (c16 & 0x7C0u) << 2) << 3; }

// A triangle record of `fc` with vertex indices i0..i2 and texture pairs (u, v) as bits;
// the fourth corner repeats the first.
void write_triangle(uint32_t out, uint32_t fc, uint32_t i0, uint32_t i1, uint32_t i2, const uint32_t (&pairs)[6]) {
    store16(out + face::kMaterial, load16(fc + face::kRenderMaterial));
    store16(out + face::kColour, load16(fc + face::kColour));
    for (uint32_t k = 0; k < 6; ++k) store32(out + face::kTexture + 4 * k, pairs[k]);
    store32(out + face::kTexture + 24, pairs[0]);
    store32(out + face::kTexture + 28, pairs[1]);
    store16(out + face::kIndices, static_cast<uint16_t>(i0));
    store16(out + face::kIndices + 2, static_cast<uint16_t>(i1));
    store16(out + face::kIndices + 4, static_cast<uint16_t>(i2));
    store16(out + face::kIndices + 6, static_cast<uint16_t>(i0));
    store16(out + face::kQuadMark, face::kTriangle);
    store16(out + face::kMaterialRecord, load16(fc + face::kMaterialRecord));
    store16(out + face::kFlags, load16(fc + face::kFlags));
    store16(out + face::kRenderMaterial, load16(fc + face::kRenderMaterial));
    store32(out + face::kColour32, colour_of(load16(fc + face::kColour)));
}

// The texture coordinate at which the edge from y to x meets the near plane.
uint32_t edge_value(uint32_t value_x, uint32_t value_y, uint32_t x, uint32_t y) {
    const double zy = loadf(y + vertex::kZ);
    const double ratio = loadf(kRatioNumerator) / (static_cast<double>(loadf(x + vertex::kZ)) - zy);
    const double vy = loadf(value_y);
    return bits_of(static_cast<float>((loadf(value_x) - vy) * ratio * (loadf(kNearZ) - zy) + vy));
}

// Culling of a triangle (p, q, r) by its screen x, then y: 0 kept, 1 culled on x, 2 on y.
int32_t corner_score(int32_t c, uint32_t far_bound, int32_t near_bound) {
    if (static_cast<uint32_t>(c) <= far_bound) return 0;
    return c >= near_bound ? 1 : -1;
}
int culled(uint32_t p, uint32_t q, uint32_t r) {
    const uint32_t fields[2] = {vertex::kScreenX, vertex::kScreenY};
    const uint32_t far_bounds[2] = {load32(kRight), load32(kBottom)};
    const int32_t near_bounds[2] = {load_i32(kLeft), load_i32(kTop)};
    for (int a = 0; a < 2; ++a) {
        const int32_t sum = 2 + corner_score(load_i32(p + fields[a]), far_bounds[a], near_bounds[a]) +
                            corner_score(load_i32(q + fields[a]), far_bounds[a], near_bounds[a]) +
                            corner_score(load_i32(r + fields[a]), far_bounds[a], near_bounds[a]);
        if (static_cast<uint32_t>(sum) >= 6) return a + 1;
    }
    return 0;
}

void near_split() {
    const uint32_t E = R.esp;
    const uint32_t V = load32(E + 16), fc = load32(E + 20), out = load32(E + 24), count = load32(E + 28);
    uint32_t o[3], P[3], uv[3];
    for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t k = load32(E + 4 + 4 * j);
        o[j] = load16(fc + face::kIndices + 2 * k);
        P[j] = block_vertex(V, o[j]);
        uv[j] = fc + face::kTexture + 8 * k;
    }
    const double near = loadf(kNearZ);
    bool behind[3];
    uint32_t D = 0;
    uint16_t codes = 0;
    for (uint32_t j = 0; j < 3; ++j) {
        const double z = loadf(P[j] + vertex::kZ);
        codes = j < 2 ? less_bits(z, near) : compare_bits(z, near);
        behind[j] = (codes & kC0) != 0;
        D += behind[j];
    }
    F.sw = with_codes(F.sw, codes);
    R.esp = E + 32;
    auto pair = [](uint32_t at) { return load32(at); };
    if (D == 3) {
        R.eax = out;
        R.ecx = V;
        R.edx = load32(uv[2] + 4);
        return;
    }
    if (D == 0) {
        write_triangle(out, fc, o[0], o[1], o[2],
                       {pair(uv[0]), pair(uv[0] + 4), pair(uv[1]), pair(uv[1] + 4), pair(uv[2]), pair(uv[2] + 4)});
        store32(count, load32(count) + 1);
        R.eax = out + face::kSize;
        R.ecx = load32(count);
        R.edx = count;
        return;
    }
    const uint32_t c = load32(kPoolNext);
    const uint32_t G = pool_vertex(c), H = G + vertex::kSize;
    store32(kPoolNext, c + 2);
    const uint32_t iG = (G - V) / vertex::kSize, iH = (H - V) / vertex::kSize;
    if (D == 1) {
        const uint32_t K = behind[0] ? 0 : behind[1] ? 1 : 2;
        const uint32_t Mv = (K + 1) % 3, N = (K + 2) % 3;
        split_vertex(P[K], P[Mv], G);
        split_vertex(P[K], P[N], H);
        const uint32_t uG = edge_value(uv[Mv], uv[K], P[Mv], P[K]), vG = edge_value(uv[Mv] + 4, uv[K] + 4, P[Mv], P[K]);
        const uint32_t uH = edge_value(uv[N], uv[K], P[N], P[K]), vH = edge_value(uv[N] + 4, uv[K] + 4, P[N], P[K]);
        uint32_t at = out;
        if (culled(P[Mv], P[N], G) == 0) {
            write_triangle(at, fc, o[Mv], o[N], iG, {pair(uv[Mv]), pair(uv[Mv] + 4), pair(uv[N]), pair(uv[N] + 4), uG, vG});
            store32(count, load32(count) + 1);
            at += face::kSize;
        }
        R.eax = at;
        R.ecx = count;
        switch (culled(P[N], H, G)) {
        case 1: R.edx = load32(G + vertex::kScreenX); break;
        case 2: R.edx = load32(G + vertex::kScreenY); break;
        default:
            write_triangle(at, fc, o[N], iH, iG, {pair(uv[N]), pair(uv[N] + 4), uH, vH, uG, vG});
            store32(count, load32(count) + 1);
            R.eax = at + face::kSize;
            R.edx = load32(count);
            break;
        }
        return;
    }
    const uint32_t S = !behind[0] ? 0 : !behind[1] ? 1 : 2;
    const uint32_t A = (S + 2) % 3, B = (S + 1) % 3;
    split_vertex(P[A], P[S], G);
    split_vertex(P[B], P[S], H);
    const uint32_t uG = edge_value(uv[S], uv[A], P[S], P[A]), vG = edge_value(uv[S] + 4, uv[A] + 4, P[S], P[A]);
    const uint32_t uH = edge_value(uv[S], uv[B], P[S], P[B]), vH = edge_value(uv[S] + 4, uv[B] + 4, P[S], P[B]);
    switch (culled(P[S], H, G)) {
    case 1: {
        R.eax = out;
        const uint32_t x = load32(G + vertex::kScreenX) <= load32(kRight) ? load32(kRight) : load32(kLeft);
        R.ecx = behind[0] ? 0xFFFFFFFFu : x;
        R.edx = behind[0] ? x : 0xFFFFFFFFu;
        break;
    }
    case 2:
        R.eax = out;
        R.ecx = 0xFFFFFFFFu;
        R.edx = load32(G + vertex::kScreenY) <= load32(kBottom) ? load32(kBottom) : load32(kTop);
        break;
    default:
        write_triangle(out, fc, o[S], iH, iG, {pair(uv[S]), pair(uv[S] + 4), uH, vH, uG, vG});
        store32(count, load32(count) + 1);
        R.eax = out + face::kSize;
        R.ecx = load32(count);
        R.edx = count;
        break;
    }
}

// ---- screen clip ----

// The next clip vertex goes to the write address; the output list counts it.
void clip_append(uint32_t out, const uint32_t (&words)[6]) {
    const uint32_t w = load32(kListWrite);
    for (uint32_t k = 0; k < 6; ++k) store32(w + 4 * k, words[k]);
    store32(kListWrite, w + clip_vertex::kSize);
    store32(out + kListCount, load32(out + kListCount) + 1);
}

void clip_append_copy(uint32_t out, uint32_t v) {
    const uint32_t w = load32(kListWrite);
    copy_guest(w, v, clip_vertex::kSize);
    store32(kListWrite, w + clip_vertex::kSize);
    store32(out + kListCount, load32(out + kListCount) + 1);
}

// Where the edge o -> r meets coordinate `field` = b; its z is left as it was.
void clip_intersect(uint32_t out, uint32_t o, uint32_t r, uint32_t field, int32_t b) {
    const uint32_t other = field == clip_vertex::kX ? clip_vertex::kY : clip_vertex::kX;
    const double a = static_cast<int32_t>(static_cast<uint32_t>(b) - load32(o + field));
    const double d = static_cast<int32_t>(load32(r + field) - load32(o + field));
    uint32_t words[6];
    words[field / 4] = static_cast<uint32_t>(b);
    for (uint32_t f : {other, clip_vertex::kLight}) {
        const double delta = static_cast<int32_t>(load32(r + f) - load32(o + f));
        words[f / 4] = static_cast<uint32_t>(truncate(delta * a / d + load_i32(o + f)));
    }
    const double t = a / d;
    for (uint32_t f : {clip_vertex::kU, clip_vertex::kV, clip_vertex::kInverseZ}) {
        const double from = loadf(o + f);
        words[f / 4] = bits_of(static_cast<float>((loadf(r + f) - from) * t + from));
    }
    clip_append(out, words);
}

// One Sutherland-Hodgman pass against one screen edge: keeps coordinate <= b
// (keep_below) or > b.
void clip_pass(uint32_t field, int32_t b, bool keep_below) {
    const uint32_t in = load32(kListInput), out = load32(kListOutput);
    const int32_t n = load_i32(in + kListCount);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t o = in + clip_vertex::kSize * static_cast<uint32_t>(i), r = o + clip_vertex::kSize;
        const bool o_out = (b >= load_i32(o + field)) != keep_below;
        const bool r_out = (b >= load_i32(r + field)) != keep_below;
        if (!o_out) {
            clip_append_copy(out, o);
            if (r_out) clip_intersect(out, o, r, field, b);
        } else if (!r_out) {
            clip_intersect(out, o, r, field, b);
        }
    }
}

// The screen clip on host copies of the two lists, for the usual case: no list grows past
// its eight slots and the triangle's records lie apart from the lists. Leaves the lists,
// their addresses and the write address as the passes in guest memory would; false, with
// nothing written, in the other cases.
class HostClip {
public:
    static constexpr uint32_t kWords = kListBytes / 4, kCountWord = kListCount / 4, kSlots = 8;
    static constexpr uint32_t kVertexWords = clip_vertex::kSize / 4;
    static constexpr uint32_t kBlock = kListWrite, kBlockEnd = kListInput + 4;  // lists, addresses, write address

    bool run(uint32_t rec, uint32_t V) {
        if (!apart(rec, face::kSize)) return false;
        uint32_t P[3];
        for (uint32_t j = 0; j < 3; ++j) {
            P[j] = block_vertex(V, load16(rec + face::kIndices + 2 * j));
            if (!apart(P[j], vertex::kSize)) return false;
        }
        std::memcpy(list_[0], M + kListA, kListBytes);
        std::memcpy(list_[1], M + kListB, kListBytes);
        uint32_t* b = list_[1];
        for (uint32_t j = 0; j < 3; ++j) {
            uint32_t* to = b + kVertexWords * j;
            to[0] = load32(P[j] + vertex::kScreenX);
            to[1] = load32(P[j] + vertex::kScreenY);
            to[2] = load32(P[j] + vertex::kLight);
            to[3] = bits_of(loadf(rec + face::kTexture + 8 * j) * loadf(P[j] + vertex::kInverseZ));
            to[4] = bits_of(loadf(P[j] + vertex::kInverseZ) * loadf(rec + face::kTexture + 8 * j + 4));
            to[5] = load32(P[j] + vertex::kInverseZ);
        }
        std::memcpy(b + 3 * kVertexWords, b, clip_vertex::kSize);
        b[kCountWord] = 3;
        list_[0][kCountWord] = 0;
        uint32_t out = 0;
        const int32_t bounds[4] = {static_cast<int32_t>(load32(kRight) + 1), static_cast<int32_t>(load32(kBottom) + 1),
                                   load_i32(kLeft), load_i32(kTop)};
        for (uint32_t pass = 0; pass < 4; ++pass) {
            if (!clip_pass(list_[1 - out], list_[out], pass & 1, bounds[pass], pass < 2)) return false;
            if (pass == 3) break;
            uint32_t* o = list_[out];
            if (o[kCountWord] >= kSlots) return false;  // the closing vertex would not fit
            std::memcpy(o + kVertexWords * o[kCountWord], o, clip_vertex::kSize);
            out = 1 - out;
            list_[out][kCountWord] = 0;
        }
        uint32_t* o = list_[out];
        const uint32_t n = o[kCountWord];
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t* v = o + kVertexWords * i;
            const float w = static_cast<float>(1.0 / as_float(v[5]));
            v[6] = bits_of(w);
            v[3] = bits_of(as_float(v[3]) * w);
            v[4] = bits_of(w * as_float(v[4]));
        }
        std::memcpy(M + kListA, list_[0], kListBytes);
        std::memcpy(M + kListB, list_[1], kListBytes);
        const uint32_t address[2] = {kListA, kListB};
        store32(kListOutput, address[out]);
        store32(kListInput, address[1 - out]);
        store32(kListWrite, address[out] + clip_vertex::kSize * n);
        R.eax = address[out];
        R.ecx = n;
        R.edx = clip_vertex::kSize * n;
        return true;
    }

private:
    static bool apart(uint32_t address, uint32_t size) {
        return below_top(address, size) && disjoint(address, size, kBlock, kBlockEnd - kBlock);
    }

    // One pass from `in` into `out` on coordinate word `field` (0 x, 1 y); false when a
    // vertex would land past the eighth slot.
    static bool clip_pass(const uint32_t* in, uint32_t* out, uint32_t field, int32_t b, bool keep_below) {
        const uint32_t n = in[kCountWord];
        uint32_t count = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t* o = in + kVertexWords * i;
            const uint32_t* r = o + kVertexWords;
            const bool o_out = (b >= static_cast<int32_t>(o[field])) != keep_below;
            const bool r_out = (b >= static_cast<int32_t>(r[field])) != keep_below;
            if (!o_out) {
                if (count == kSlots) return false;
                std::memcpy(out + kVertexWords * count++, o, clip_vertex::kSize);
            }
            if (o_out != r_out) {
                if (count == kSlots) return false;
                intersect(o, r, field, b, out + kVertexWords * count++);
            }
        }
        out[kCountWord] = count;
        return true;
    }

    static void intersect(const uint32_t* o, const uint32_t* r, uint32_t field, int32_t b, uint32_t* to) {
        const uint32_t other = 1 - field;
        const double a = static_cast<int32_t>(static_cast<uint32_t>(b) - o[field]);
        const double d = static_cast<int32_t>(r[field] - o[field]);
        uint32_t words[6];
        words[field] = static_cast<uint32_t>(b);
        for (uint32_t f : {other, 2u}) {
            const double delta = static_cast<int32_t>(r[f] - o[f]);
            words[f] = static_cast<uint32_t>(truncate(delta * a / d + static_cast<int32_t>(o[f])));
        }
        const double t = a / d;
        for (uint32_t f : {3u, 4u, 5u}) {
            const double from = as_float(o[f]);
            words[f] = bits_of(static_cast<float>((as_float(r[f]) - from) * t + from));
        }
        std::memcpy(to, words, sizeof words);
    }

    uint32_t list_[2][kWords];
};

void clip_triangle() {
    const uint32_t s = R.esp;
    const uint32_t rec = load32(s + 4), V = load32(s + 8);
    HostClip host;
    if (host.run(rec, V)) {
        R.esp = s + 12;
        return;
    }
    store32(kListOutput, kListA);
    store32(kListInput, kListB);
    for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t P = block_vertex(V, load16(rec + face::kIndices + 2 * j));
        const uint32_t to = kListB + clip_vertex::kSize * j;
        const float rhw = loadf(P + vertex::kInverseZ);
        store32(to + clip_vertex::kX, load32(P + vertex::kScreenX));
        store32(to + clip_vertex::kY, load32(P + vertex::kScreenY));
        store32(to + clip_vertex::kLight, load32(P + vertex::kLight));
        storef(to + clip_vertex::kU, loadf(rec + face::kTexture + 8 * j) * loadf(P + vertex::kInverseZ));
        storef(to + clip_vertex::kV, loadf(P + vertex::kInverseZ) * loadf(rec + face::kTexture + 8 * j + 4));
        storef(to + clip_vertex::kInverseZ, rhw);
    }
    copy_guest(kListB + 3 * clip_vertex::kSize, kListB, clip_vertex::kSize);
    store32(kListB + kListCount, 3);
    store32(kListWrite, kListA);
    store32(kListA + kListCount, 0);
    for (int pass = 0; pass < 4; ++pass) {
        switch (pass) {
        case 0: clip_pass(clip_vertex::kX, static_cast<int32_t>(load32(kRight) + 1), true); break;
        case 1: clip_pass(clip_vertex::kY, static_cast<int32_t>(load32(kBottom) + 1), true); break;
        case 2: clip_pass(clip_vertex::kX, load_i32(kLeft), false); break;
        default: clip_pass(clip_vertex::kY, load_i32(kTop), false); break;
        }
        if (pass == 3) break;
        const uint32_t out = load32(kListOutput), in = load32(kListInput);
        copy_guest(load32(kListWrite), out, clip_vertex::kSize);  // the closing vertex
        store32(kListOutput, in);
        store32(kListInput, out);
        store32(kListWrite, in);
        store32(in + kListCount, 0);
    }
    const uint32_t out = load32(kListOutput);
    const int32_t n = load_i32(out + kListCount);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = out + clip_vertex::kSize * static_cast<uint32_t>(i);
        storef(v + clip_vertex::kZ, static_cast<float>(1.0 / loadf(v + clip_vertex::kInverseZ)));
        storef(v + clip_vertex::kU, loadf(v + clip_vertex::kU) * loadf(v + clip_vertex::kZ));
        storef(v + clip_vertex::kV, loadf(v + clip_vertex::kZ) * loadf(v + clip_vertex::kV));
    }
    R.eax = out;
    R.ecx = n < 1 ? 0 : static_cast<uint32_t>(n);
    R.edx = n < 1 ? 0 : clip_vertex::kSize * static_cast<uint32_t>(n);
    R.esp = s + 12;
}

// ---- polygon setup ----

// The game's call sites inside poly setup and poly special.
struct CallSites {
    uint32_t split[2];
    uint32_t clip;
};
constexpr CallSites kSetupSites = {{0x49C766, 0x49C788}, 0x49C7D7};
constexpr CallSites kSpecialSites = {{0x49CB9B, 0x49CBCB}, 0x49CC28};

// The clip path's frame below E, the polygon function's entry esp.
constexpr uint32_t kFrameRecords = 320;  // four local face records, 64 bytes apart
constexpr uint32_t kFrameCount = 332;
constexpr uint32_t kFrameIndex = 328;
constexpr uint32_t kFrameBase = 324;
constexpr uint32_t kFrameBody = 352;
constexpr uint32_t kFrameClipCall = 364;
constexpr uint32_t kFrameLastFace = 64;

// The near split from the clip path: its arguments below S, its return address below
// them; in check mode through the game's entry so that its own check runs.
uint32_t split_call(uint32_t S, uint32_t return_va, const uint32_t (&args)[7], int mode) {
    for (uint32_t k = 0; k < 7; ++k) store32(S - 28 + 4 * k, args[k]);
    store32(S - 32, return_va);
    R.esp = S - 32;
    if (mode == kModeNative) near_split();
    else f_00497e40();
    R.esp = S;
    return R.eax;
}

void copy_face_triangle(uint32_t L, uint32_t fc, const uint32_t (&corner)[3]) {
    store16(L + face::kMaterial, load16(fc + face::kRenderMaterial));
    store16(L + face::kRenderMaterial, load16(fc + face::kRenderMaterial));
    store16(L + face::kMaterialRecord, load16(fc + face::kMaterialRecord));
    store16(L + face::kColour, load16(fc + face::kColour));
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t c = corner[j % 3];
        store16(L + face::kIndices + 2 * j, load16(fc + face::kIndices + 2 * c));
        store32(L + face::kTexture + 8 * j, load32(fc + face::kTexture + 8 * c));
        store32(L + face::kTexture + 8 * j + 4, load32(fc + face::kTexture + 8 * c + 4));
    }
    store16(L + face::kQuadMark, face::kTriangle);
    store16(L + face::kFlags, load16(fc + face::kFlags));
    store32(L + face::kColour32, load32(fc + face::kColour32));
}

struct PolyInputs {
    bool special;
    uint32_t E, face, depth, V, clip_flag, value_number, g;
};

// One triangle t of the fan of clipped polygon C: a new face record from local record
// L and a polygon record in bucket g.
void fan_triangle(const PolyInputs& in, uint32_t L, uint32_t C, uint32_t t, uint32_t value16, uint32_t index20,
                  bool opaque) {
    const uint32_t Q = clip_face(load32(kClipFaceNext));
    store16(Q + face::kMaterial, load16(L + face::kMaterial));
    store16(Q + face::kRenderMaterial, load16(L + face::kMaterial));
    store16(Q + face::kMaterialRecord, load16(L + face::kMaterialRecord));
    store16(Q + face::kColour, load16(L + face::kColour));
    store32(Q + face::kColour32, load32(L + face::kColour32));
    for (uint32_t k = 0; k < 5; ++k) store16(Q + face::kIndices + 2 * k, load16(L + face::kIndices + 2 * k));
    for (uint32_t k = 0; k < 10; ++k) store32(Q + face::kTexture + 4 * k, load32(L + face::kTexture + 4 * k));
    store16(Q + face::kFlags, 0);
    copy_guest(in.E - kFrameLastFace, Q, face::kSize);
    const uint32_t corner[4] = {0, t + 1, t + 2, 0};
    for (uint32_t k = 0; k < 4; ++k) {
        store16(Q + face::kIndices + 2 * k, static_cast<uint16_t>(corner[k]));
        const uint32_t cv = C + clip_vertex::kSize * corner[k];
        store32(Q + face::kTexture + 8 * k, load32(cv + clip_vertex::kU));
        store32(Q + face::kTexture + 8 * k + 4, load32(cv + clip_vertex::kV));
    }
    store16(Q + face::kQuadMark, face::kTriangle);
    store16(Q + face::kFlags, load16(L + face::kFlags));
    if (opaque) store8(Q + face::kColour32 + 3, 0xFF);
    const uint32_t r = polygon_record(load32(kPolygonCount));
    store32(r + polygon::kFace, Q);
    store32(r + polygon::kNext, load32(bucket_head(in.g)));
    store32(r + polygon::kVertices, load32(in.E - kFrameBase));
    store32(r + polygon::kDepth, in.depth);
    store32(r + polygon::kValue, value16);
    store32(r + polygon::kValueNumber, index20);
    store32(kClipFaceNext, load32(kClipFaceNext) + 1);
    store32(bucket_head(in.g), r);
    store32(kPolygonCount, load32(kPolygonCount) + 1);
}

// The polygon cut at the near plane, each piece clipped to the screen and fanned into
// bucket g; performs the polygon function's ret.
void clip_path(const PolyInputs& in, int mode) {
    const uint32_t E = in.E;
    const CallSites& sites = in.special ? kSpecialSites : kSetupSites;
    for (uint32_t i = 0; i < 4; ++i) init_record(E - kFrameRecords + face::kSize * i);
    const uint32_t count_at = E - kFrameCount;
    store32(count_at, 0);
    if (in.clip_flag & 1) {
        const uint32_t first = split_call(E - kFrameBody, sites.split[0], {0, 1, 2, in.V, in.face, E - kFrameRecords, count_at}, mode);
        if (load16(in.face + face::kQuadMark) != face::kTriangle) {
            split_call(E - kFrameBody, sites.split[1], {0, 2, 3, in.V, in.face, first, count_at}, mode);
        }
    } else {
        copy_face_triangle(E - kFrameRecords, in.face, {0, 1, 2});
        store32(count_at, load32(count_at) + 1);
        R.ecx = count_at;
        R.edx = load32(count_at);
        if (load16(in.face + face::kQuadMark) != face::kTriangle) {
            copy_face_triangle(E - kFrameRecords + face::kSize, in.face, {0, 2, 3});
            store32(count_at, load32(count_at) + 1);
            R.ecx = count_at;
            R.edx = load32(count_at);
        }
    }
    store32(E - kFrameIndex, 0);
    const int32_t n = load_i32(count_at);
    if (n < 1) {
        R.eax = static_cast<uint32_t>(n);
        R.esp = E + 24;
        return;
    }
    const uint32_t J = in.special ? load32(material_value(load16(in.face + face::kMaterialRecord), in.value_number)) : 0;
    const uint32_t edx_value = in.special ? J : in.g;
    const uint32_t index20 = in.special ? in.value_number : 0xFFFFFFFFu;
    const bool opaque = load32(kOpaqueA) != 0 || load32(kOpaqueB) != 0;
    uint32_t edx_last = edx_value;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t L = E - kFrameRecords + face::kSize * static_cast<uint32_t>(i);
        store32(E - kFrameIndex, static_cast<uint32_t>(i));
        store32(E - kFrameClipCall, sites.clip);
        store32(E - kFrameClipCall + 4, L);
        store32(E - kFrameClipCall + 8, in.V);
        R.esp = E - kFrameClipCall;
        if (mode == kModeNative && clip_worker_runs()) clip_triangle();
        else f_00497080();
        R.esp = E - kFrameBody;
        const uint32_t C = R.eax;
        const int32_t e = load_i32(C + kListCount);
        const uint32_t pool_index = load32(kPoolNext);
        const uint32_t base = pool_vertex(pool_index);
        store32(E - kFrameBase, base);
        if (e <= 0) {
            store32(kPoolNext, pool_index + static_cast<uint32_t>(e));
            edx_last = 0;
            continue;
        }
        for (uint32_t j = 0; j < static_cast<uint32_t>(e); ++j) {
            const uint32_t P = base + vertex::kSize * j;
            const uint32_t cv = C + clip_vertex::kSize * j;
            store32(P + vertex::kScreenX, load32(cv + clip_vertex::kX));
            store32(P + vertex::kScreenY, load32(cv + clip_vertex::kY));
            store32(P + vertex::kInverseZ, load32(cv + clip_vertex::kInverseZ));
            store32(P + vertex::kLight, load32(cv + clip_vertex::kLight));
            store32(P + vertex::kZ, load32(cv + clip_vertex::kZ));
        }
        store32(kPoolNext, pool_index + static_cast<uint32_t>(e));
        if (e < 3) {
            edx_last = static_cast<uint32_t>(e);
            continue;
        }
        for (uint32_t t = 0; t + 3 <= static_cast<uint32_t>(e); ++t) fan_triangle(in, L, C, t, J, index20, opaque);
        edx_last = edx_value;
    }
    R.eax = static_cast<uint32_t>(n);
    R.ecx = static_cast<uint32_t>(n);
    R.edx = edx_last;
    R.esp = E + 24;
}

// The material-mode switch: the game's jump table names each case by its code.
constexpr uint32_t kJumpTable = 0x49CA54;
constexpr uint32_t kCaseCode[5] = {0x49C669, 0x49C687, 0x49C6AB, 0x49C6C0, 0x49C6D6};
constexpr uint32_t kModes = 6;

uint32_t material_case(uint32_t mode) {
    const uint32_t code = load32(kJumpTable + 4 * mode);
    for (uint32_t k = 0; k < 5; ++k)
        if (code == kCaseCode[k]) return k;
    return 5;
}

// True when every entry of the jump table is one of the five cases; on first use.
bool poly_supported() {
    static const bool supported = [] {
        for (uint32_t mode = 0; mode < kModes; ++mode) {
            if (material_case(mode) == 5) {
                rt::log("native geom: unexpected material jump table, 0x49c590 not native\n");
                return false;
            }
        }
        return true;
    }();
    return supported;
}

constexpr int32_t kNear3072 = 0x45400000, kNear6144 = 0x45C00000;  // 3072.0 and 6144.0 as f32 bits

// Poly setup's render material; answers the flag word v and the override word l, the
// refusal's ecx and edx.
void setup_material(uint32_t fc, uint32_t depth, uint32_t* v_out, uint32_t* l_out) {
    uint32_t v = load32(kMaterialFlags + 4 * load16(fc + face::kMaterial)), l = 0;
    const uint32_t override_at = load32(kMaterialOverride);
    if (override_at != 0) {
        const uint32_t word = load32(override_at);
        if (word != 0) {
            l = word;
        } else if (!(v & 0x40) && load32(kSubstitutionOff) == 0) {
            const uint32_t mode = load32(kMaterialMode);
            if (mode < kModes) {
                const uint32_t t = (v & 1) && static_cast<int32_t>(depth) < kNear3072 ? v | 0x20 : v;
                switch (material_case(mode)) {
                case 0: v = t & ~0xC5u; break;
                case 1: v = (load8(fc + face::kFlags) & face::kFlagCaseOne) ? t : t & ~0xC5u; break;
                case 2: v = t; break;
                case 3: v = (v & 1) && static_cast<int32_t>(depth) < kNear6144 ? v | 0x20 : v; break;
                default: break;
                }
            }
            store16(fc + face::kRenderMaterial, load16(kSubstitution + 4 * v));
        }
    }
    *v_out = v;
    *l_out = l;
}

// Poly special's render material; answers q and h, the refusal's ecx and edx.
void special_material(uint32_t fc, uint32_t depth_high, uint32_t* q_out, uint32_t* h_out) {
    const uint32_t m = load16(fc + face::kMaterial);
    uint32_t h = (depth_high & 0xFFFF0000u) | m, q = fc;
    const uint32_t override_at = load32(kMaterialOverride);
    if (override_at != 0) {
        const uint32_t word = load32(override_at);
        if (word != 0) {
            q = word;
        } else if (load_i32(kMaterialMode) > 1) {
            q = 0;
        } else {
            store16(fc + face::kRenderMaterial, (load32(kMaterialFlags + 4 * m) & 9) == 9 ? 42 : 0);
            h = m;
        }
    }
    *q_out = q;
    *h_out = h;
}

// Where a polygon goes: dropped (its truncated depth negative), or bucket g.
struct Bucket {
    bool dropped;
    uint32_t g;
    uint32_t low, high;  // the truncated depth
};

Bucket bucket_of(bool special, uint32_t depth, uint32_t depth_mode) {
    if (!special && depth_mode == 1) return {false, 0, 0, 0};
    if (!special && depth_mode == 2) return {false, kBucketCount - 1, 0, 0};
    const uint64_t t = depth_truncate(static_cast<double>(loadf(kDepthScale)) * as_float(depth));
    const uint32_t low = static_cast<uint32_t>(t), high = static_cast<uint32_t>(t >> 32);
    if (static_cast<int32_t>(low) < 0) return {true, 0, low, high};
    return {false, low > kDeepestDepthBucket ? kDeepestDepthBucket : low, low, high};
}

bool clipping_on() { return load32(kClipOn) != 0 && load32(kClipOff) == 0; }

void poly_function(bool special, int mode) {
    const uint32_t E = R.esp;
    const uint32_t fc = load32(E + 4), depth = load32(E + 8), V = load32(E + 12);
    const uint32_t a4 = load32(E + 16), a5 = load32(E + 20);
    R.esp = E + 24;
    const Bucket b = bucket_of(special, depth, a5);
    if (b.dropped) {
        R.eax = b.low;
        R.edx = b.high;
        return;
    }
    const uint32_t g = b.g;
    if (static_cast<int32_t>(g) > load_i32(kLargestBucket)) store32(kLargestBucket, g);
    if (static_cast<int32_t>(g) < load_i32(kSmallestBucket)) store32(kSmallestBucket, g);
    store16(fc + face::kRenderMaterial, load16(fc + face::kMaterial));
    uint32_t refused_ecx, refused_edx;
    if (special) special_material(fc, b.high, &refused_ecx, &refused_edx);
    else setup_material(fc, depth, &refused_ecx, &refused_edx);
    if (load_i32(kPolygonCount) >= kPolygonLimit) {
        R.eax = load32(kPolygonCount);
        R.ecx = refused_ecx;
        R.edx = refused_edx;
        return;
    }
    const uint32_t clip_flag = special ? a5 : a4;
    if (clip_flag != 0 && clipping_on()) {
        clip_path({special, E, fc, depth, V, clip_flag, special ? a4 : 0, g}, mode);
        return;
    }
    const uint32_t i = load32(kPolygonCount);
    const uint32_t r = polygon_record(i);
    const uint32_t value = special ? load32(material_value(load16(fc + face::kMaterialRecord), a4)) : 0;
    store32(r + polygon::kFace, fc);
    store32(r + polygon::kDepth, depth);
    store32(r + polygon::kNext, load32(bucket_head(g)));
    store32(r + polygon::kVertices, V);
    store32(r + polygon::kValue, value);
    store32(r + polygon::kValueNumber, special ? a4 : 0xFFFFFFFFu);
    store32(bucket_head(g), r);
    store32(kPolygonCount, i + 1);
    R.eax = i + 1;
    R.ecx = special ? value : bucket_head(g);
    R.edx = r;
}

// ---- face loops ----

// One call of poly setup or poly special from a face loop: target, the five arguments,
// ecx, eax, edx and esp at the call.
struct PolyCall {
    uint32_t words[10];
};
constexpr size_t kReservedCalls = 1 << 14;
std::vector<PolyCall> g_native_calls;  // the native loop's, in a face-loop check
std::vector<PolyCall> g_recorded;      // the translated loop's
bool g_recording = false;

void reserve_call_lists() {
    if (g_native_calls.capacity() >= kReservedCalls) return;
    g_native_calls.reserve(kReservedCalls);
    g_recorded.reserve(kReservedCalls);
}

// A polygon function's entry as a PolyCall.
void record_entry(uint32_t target) {
    const uint32_t s = R.esp;
    g_recorded.push_back({{target, load32(s + 4), load32(s + 8), load32(s + 12), load32(s + 16), load32(s + 20),
                           R.ecx, R.eax, R.edx, s}});
}

constexpr uint32_t kFacesSetupReturn = 0x49BC73;
constexpr uint32_t kFaces2SetupReturn = 0x49C562, kFaces2SpecialReturn = 0x49C542;
constexpr uint32_t kCallSlotBelow[2] = {84, 88};
constexpr uint32_t kPolySetupVa = 0x49C590, kPolySpecialVa = 0x49CA70;
constexpr uint16_t kSkipMaterial = 13;
constexpr int32_t kVisibleArea = 0x3F800001;  // the bits of the least f32 above 1.0
constexpr uint32_t kNoCallee = 0xDEADBEEF;    // the carried edx of a call recorded, not made

// The face's area in 3D from the plane through A, B, C against S, for faces crossing the
// near plane: differences in f32, the rest in double.
template <typename Memory>
float crossing_area(Memory mem, const uint32_t (&X)[4], uint32_t S) {
    const uint32_t A = X[0], B = X[1], C = X[2];
    auto diff = [&mem](uint32_t p, uint32_t q, uint32_t field) {
        return static_cast<double>(mem.loadf(p + field) - mem.loadf(q + field));
    };
    const double dzBC = diff(B, C, vertex::kZ), dzBA = diff(B, A, vertex::kZ);
    const double dyBA = diff(B, A, vertex::kY), dyBC = diff(B, C, vertex::kY);
    const double dxBC = diff(B, C, vertex::kX), dxBA = diff(B, A, vertex::kX);
    const double nx = dzBC * dyBA - dzBA * dyBC;
    const double ny = dzBA * dxBC - dzBC * dxBA;
    const double nz = dyBC * dxBA - dxBC * dyBA;
    const double xS = mem.loadf(S + vertex::kX), yS = mem.loadf(S + vertex::kY), zS = mem.loadf(S + vertex::kZ);
    return static_cast<float>((xS * nx + yS * ny) + zS * nz);
}

// The screen rectangle, read once a face.
struct Screen {
    int32_t left, right, top, bottom;
};
template <typename Memory>
Screen screen_of(Memory mem) {
    return {static_cast<int32_t>(mem.load(kLeft)), static_cast<int32_t>(mem.load(kRight)),
            static_cast<int32_t>(mem.load(kTop)), static_cast<int32_t>(mem.load(kBottom))};
}

// The face's area on screen; 0 when all four corners lie off one side.
float screen_area(const int32_t (&x)[4], const int32_t (&y)[4], const Screen& r) {
    int32_t sx = 3, sy = 3;
    for (uint32_t k = 0; k < 4; ++k) {
        sx += corner_score(x[k], static_cast<uint32_t>(r.right), r.left);
        sy += corner_score(y[k], static_cast<uint32_t>(r.bottom), r.top);
    }
    if (static_cast<uint32_t>(sx) > 6 || static_cast<uint32_t>(sy) > 6) return 0.0f;
    const uint32_t xa = x[0], ya = y[0], xb = x[1], yb = y[1], xc = x[2], yc = y[2];
    return static_cast<float>(static_cast<int32_t>((xb - xa) * (yc - yb) + (ya - yb) * (xc - xb)));
}

// The clip test of the corners' screen points; `stop` answers where it stopped, which
// the second loop leaves in edx for an invisible face.
bool off_screen(const int32_t (&x)[4], const int32_t (&y)[4], uint32_t A, const Screen& r, uint32_t* stop) {
    *stop = static_cast<uint32_t>(r.top);
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t at;
        if (y[k] < r.top || y[k] > r.bottom) at = k == 0 ? A : static_cast<uint32_t>(r.top);
        else if (x[k] < r.left) at = static_cast<uint32_t>(r.left);
        else if (x[k] > r.right) at = static_cast<uint32_t>(r.right);
        else continue;
        if (k < 3) *stop = at;
        return true;
    }
    return false;
}

// Whether a face loop in mode 1 runs a polygon function's worker itself, as the hook
// would: not when SKARVEL_NATIVE_OFF names the hook (the game's code runs then), nor when
// poly setup declines.
bool worker_runs(bool special) {
    static const bool setup_on = !listed_off("native_poly_setup");
    static const bool special_on = !listed_off("native_poly_special");
    return special ? special_on : setup_on && poly_supported();
}

struct FaceLoopCall {
    uint32_t variant, self, V, faces, w, slot;
    std::vector<PolyCall>* recorder;
    bool direct;
};

// The faces of one face-loop call; answers the carried edx, and the status word in *s.
template <typename Memory>
uint32_t walk_faces(Memory mem, const FaceLoopCall& l, uint32_t n, uint16_t* s_io, uint32_t c) {
    uint16_t s = *s_io;
    const uint32_t variant = l.variant;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t fc = l.faces + face::kSize * i;
        const uint32_t flags = mem.load8(fc + face::kFlags);
        if (mem.load16(fc + face::kMaterial) == kSkipMaterial && (variant == 0 || (flags & face::kFlagUnfiltered))) continue;
        mem.store(kFacesExamined, mem.load(kFacesExamined) + 1);
        uint32_t X[4];
        double z[4];
        for (uint32_t k = 0; k < 4; ++k) {
            X[k] = block_vertex(l.V, mem.load16(fc + face::kIndices + 2 * k));
            z[k] = mem.loadf(X[k] + vertex::kZ);
        }
        c = X[0];
        // The depth vertex: each comparison leaves its codes in s.
        auto full = [&s](double a, double b) {
            const uint16_t bits = compare_bits(a, b);
            s = with_codes(s, bits);
            return (bits & (kC0 | kC3)) != 0;
        };
        auto less = [&s](double a, double b) {
            const uint16_t bits = less_bits(a, b);
            s = with_codes(s, bits);
            return (bits & kC0) != 0;
        };
        uint32_t S;
        if (variant == 1 || l.w != 0) {
            if (variant == 1) S = less(z[0], z[1]) ? 1 : 0;
            else S = full(z[1], z[0]) ? 0 : 1;
            if (less(z[S], z[2])) S = 2;
            if (less(z[S], z[3])) S = 3;
        } else {
            S = less(z[1], z[0]) ? 1 : 0;
            if (!full(z[S], z[2])) S = 2;
            if (!full(z[S], z[3])) S = 3;
        }
        const double near = mem.loadf(kNearZ);
        if (full(z[S], near)) continue;
        uint32_t d = 0;
        for (uint32_t k = 0; k < 4 && d == 0; ++k) {
            if (full(z[k], near)) d = 1;
        }
        const Screen r = screen_of(mem);
        int32_t x[4], y[4];
        for (uint32_t k = 0; k < 4; ++k) {
            x[k] = static_cast<int32_t>(mem.load(X[k] + vertex::kScreenX));
            y[k] = static_cast<int32_t>(mem.load(X[k] + vertex::kScreenY));
        }
        const float o = d ? crossing_area(mem, X, X[S]) : screen_area(x, y, r);
        const bool drawn = static_cast<int32_t>(bits_of(o)) >= kVisibleArea;
        if (variant == 0 && !drawn) continue;
        const bool clipping = mem.load(kClipOn) != 0 && mem.load(kClipOff) == 0;
        uint32_t stop = 0;
        if (clipping && off_screen(x, y, X[0], r, &stop)) d += 2;
        if (!drawn) {
            if (clipping) c = stop;
            continue;
        }
        const bool bias = variant == 0 && (flags & face::kFlagDepthBias);
        const float depth_f = bias ? static_cast<float>(z[S] + mem.loadf(kDepthBias)) : static_cast<float>(z[S]);
        const uint32_t depth = bits_of(depth_f);
        const bool special =
            variant == 1 && mem.load(material_record(mem.load16(fc + face::kMaterialRecord))) != 0;
        const PolyCall call =
            special ? PolyCall{{kPolySpecialVa, fc, depth, l.V, l.w, d, l.self, X[S], l.V, l.slot}}
                    : PolyCall{{kPolySetupVa, fc, depth, l.V, d, 0, l.self, bias ? fc : depth, X[S], l.slot}};
        if (l.recorder) {
            l.recorder->push_back(call);
            c = kNoCallee;
            continue;
        }
        for (uint32_t k = 0; k < 5; ++k) store32(l.slot + 4 + 4 * k, call.words[1 + k]);
        store32(l.slot, special ? kFaces2SpecialReturn : variant == 0 ? kFacesSetupReturn : kFaces2SetupReturn);
        R.esp = l.slot;
        R.ecx = l.self;
        R.eax = call.words[7];
        R.edx = call.words[8];
        F.sw = s;
        if (l.direct && worker_runs(special)) poly_function(special, kModeNative);
        else if (special) f_0049ca70();
        else f_0049c590();
        s = F.sw;
        c = R.edx;
    }
    *s_io = s;
    return c;
}

// The face loop of `variant` (0 at 0x49b7f0, 1 at 0x49c110). With `recorder`, each call
// of the polygon functions is recorded there instead of made; with `direct`, the calls
// run the polygon functions' workers where their hooks would.
void face_loop(uint32_t variant, std::vector<PolyCall>* recorder, bool direct) {
    const uint32_t E = R.esp;
    const FaceLoopCall l = {variant, R.ecx, load32(E + 4), load32(E + 8), load32(E + 16), E - kCallSlotBelow[variant],
                            recorder, direct};
    const int32_t n = load_i32(E + 12);
    R.esp = E + 20;
    if (l.V == 0) {
        R.eax = 0;
        return;
    }
    if (n <= 0) {
        R.eax = static_cast<uint32_t>(n);
        return;
    }
    uint16_t s = F.sw;
    constexpr uint64_t kBlockBytes = uint64_t{vertex::kSize} * 0x10000;  // what u16 indices reach
    const bool flat = below_top(l.faces, uint64_t{face::kSize} * static_cast<uint32_t>(n)) && below_top(l.V, kBlockBytes);
    const uint32_t c = flat ? walk_faces(Flat{M}, l, static_cast<uint32_t>(n), &s, R.edx)
                            : walk_faces(Wrapping{}, l, static_cast<uint32_t>(n), &s, R.edx);
    R.eax = static_cast<uint32_t>(n);
    R.ecx = static_cast<uint32_t>(n) + 1;
    R.edx = variant == 0 ? static_cast<uint32_t>(n) : c;
    R.esp = E + 20;
    F.sw = s;
}

// ---- hooks ----

// A check whose translated run starts from the state before the native, over the
// regions given: native::check, which also compares eax, ecx and edx, or check_abi.
void checked(const char* label, Work worker, RecompFn translated, Regions regions, bool scratch_compared) {
    if (scratch_compared) check(label, worker, translated, regions, 0);
    else check_abi(label, worker, translated, regions, 0);
}

uint32_t transform_hook(int mode) {
    const Timed timed(kSlotTransform, mode);
    const uint32_t n = load32(R.esp + 12);
    if (mode == kModeOff || static_cast<int32_t>(n) <= 0) {
        if (!timing_on()) return 0;
        f_0049b2c0_t();
        return 1;
    }
    if (mode == kModeNative) {
        transform();
        return 1;
    }
    log_misaligned("matrix", load32(R.esp + 4));
    const Region regions[] = {{kPoolNext, 4}, {pool_vertex(load32(kPoolNext)), uint64_t{vertex::kSize} * n}};
    checked("transform 0x49b2c0", transform, f_0049b2c0_t, regions, true);
    return 1;
}

struct FaceLoop {
    const char* label;
    int slot;
    RecompFn translated;
};
constexpr FaceLoop kFaceLoops[2] = {{"faces 0x49b7f0", kSlotFaces, f_0049b7f0_t},
                                    {"faces 0x49c110", kSlotFaces2, f_0049c110_t}};

// The two call lists of a face-loop check: their lengths, then their first difference.
void compare_calls(const char* label) {
    if (g_native_calls.size() != g_recorded.size()) {
        if (note_mismatch()) {
            rt::log("native geom: MISMATCH %s: %zu calls, translated %zu\n", label, g_native_calls.size(),
                    g_recorded.size());
        }
        return;
    }
    for (size_t i = 0; i < g_native_calls.size(); ++i) {
        const uint32_t* a = g_native_calls[i].words;
        const uint32_t* b = g_recorded[i].words;
        if (std::memcmp(a, b, sizeof(PolyCall)) == 0) continue;
        if (note_mismatch()) {
            rt::log("native geom: MISMATCH %s call %zu: target %x/%x face %x/%x depth %x/%x a4 %x/%x a5 %x/%x "
                    "ecx %x/%x eax %x/%x edx %x/%x esp %x/%x\n",
                    label, i, a[0], b[0], a[1], b[1], a[2], b[2], a[4], b[4], a[5], b[5], a[6], b[6], a[7], b[7], a[8],
                    b[8], a[9], b[9]);
        }
        return;
    }
}

uint32_t faces_hook(uint32_t variant, int mode) {
    const FaceLoop& loop = kFaceLoops[variant];
    const Timed timed(loop.slot, mode);
    if (mode == kModeOff) {
        if (!timing_on()) return 0;
        loop.translated();
        return 1;
    }
    if (mode == kModeNative) {
        face_loop(variant, nullptr, true);
        return 1;
    }
    log_misaligned("verts", load32(R.esp + 4));
    reserve_call_lists();
    const Region regions[] = {{kFacesExamined, 4}};
    NestedCheck set;
    take(regions, &set->before);
    g_native_calls.clear();
    face_loop(variant, &g_native_calls, false);
    take(regions, &set->native);
    restore(set->before);
    g_recorded.clear();
    g_recording = true;
    loop.translated();
    g_recording = false;
    take(regions, &set->translated);
    // The status word and a callee's edx come from calls the native run only recorded.
    set->native.fpu.sw = set->translated.fpu.sw;
    if (set->native.regs.edx == kNoCallee) set->native.regs.edx = set->translated.regs.edx;
    compare(loop.label, set->native, set->translated, 0);
    compare_calls(loop.label);
    return 1;
}

// The regions a polygon function's check compares: its counters, the render material,
// the record and bucket head it fills; the whole data section when the clip path runs.
size_t poly_regions(bool special, Region (&regions)[6]) {
    const uint32_t s = R.esp;
    const uint32_t fc = load32(s + 4), depth = load32(s + 8), a4 = load32(s + 16), a5 = load32(s + 20);
    const Bucket b = bucket_of(special, depth, a5);
    // +56 and +57 stay as they were on both sides, so the render material's word compares.
    const Region material = {fc + face::kFlags, 4};
    const bool refused = load_i32(kPolygonCount) >= kPolygonLimit;
    if (!b.dropped && !refused && (special ? a5 : a4) != 0 && clipping_on()) {
        regions[0] = {kDataSection, kDataSectionBytes};
        regions[1] = material;
        return 2;
    }
    regions[0] = {kSmallestBucket, 4};
    regions[1] = {kLargestBucket, 4};
    regions[2] = {kPolygonCount, 4};
    regions[3] = material;
    regions[4] = {polygon_record(load32(kPolygonCount)), polygon::kSize};
    regions[5] = {bucket_head(b.dropped ? 0 : b.g), 4};
    return 6;
}

constexpr uint32_t kCheckedStackBytes = 1024;

uint32_t poly_hook(bool special, int mode) {
    if (g_recording) record_entry(special ? kPolySpecialVa : kPolySetupVa);
    if (mode == kModeOff) return 0;
    if (!special && !poly_supported()) return 0;
    if (mode == kModeNative) {
        poly_function(special, mode);
        return 1;
    }
    Region list[6];
    const Regions regions(list, poly_regions(special, list));
    const Region stack[] = {{R.esp - kCheckedStackBytes, kCheckedStackBytes}};
    NestedCheck set;
    take(regions, &set->before);
    take(stack, &set->stack);
    poly_function(special, mode);
    take(regions, &set->native);
    restore(set->before);
    restore(set->stack);
    R = set->before.regs;
    F = set->before.fpu;
    if (special) f_0049ca70_t();
    else f_0049c590_t();
    take(regions, &set->translated);
    compare(special ? "poly special 0x49ca70" : "poly setup 0x49c590", set->native, set->translated, 0);
    return 1;
}

uint32_t poly_record_init_hook(int mode) {
    if (mode == kModeOff) return 0;
    if (mode == kModeNative) {
        poly_record_init();
        return 1;
    }
    const Region regions[] = {{R.ecx, face::kSize}};
    checked("poly record init 0x422b90", poly_record_init, f_00422b90_t, regions, true);
    return 1;
}

uint32_t edge_split_hook(int mode) {
    if (mode == kModeOff) return 0;
    const uint32_t s = R.esp;
    int32_t step;
    if (!light_step(load32(s + 4), load32(s + 8), &step)) return 0;  // the game's division traps there
    if (mode == kModeNative) {
        edge_split();
        return 1;
    }
    static CountLine count("edge split 0x497d60");
    const Region regions[] = {{load32(s + 12), vertex::kSize}};
    checked("edge split 0x497d60", edge_split, f_00497d60_t, regions, false);
    count.add();
    return 1;
}

uint32_t near_split_hook(int mode) {
    if (mode == kModeOff) return 0;
    if (mode == kModeNative) {
        near_split();
        return 1;
    }
    static CountLine count("near split 0x497e40");
    const uint32_t s = R.esp;
    const Region regions[] = {{load32(s + 24), 2 * face::kSize},
                              {load32(s + 28), 4},
                              {kPoolNext, 4},
                              {pool_vertex(load32(kPoolNext)), 2 * vertex::kSize}};
    checked("near split 0x497e40", near_split, f_00497e40_t, regions, true);
    count.add();
    return 1;
}

uint32_t clip_hook(int mode) {
    const Timed timed(kSlotClip, mode);
    if (mode == kModeOff) {
        if (!timing_on()) return 0;
        f_00497080_t();
        return 1;
    }
    if (mode == kModeNative) {
        clip_triangle();
        return 1;
    }
    const Region regions[] = {{kListA, kListBytes}, {kListB, kListBytes}, {kListOutput, 4}, {kListInput, 4}, {kListWrite, 4}};
    checked("clip 0x497080", clip_triangle, f_00497080_t, regions, true);
    return 1;
}

}  // namespace

uint32_t run_geom_hook(GeomHook hook, int mode) {
    switch (hook) {
    case GeomHook::kTransform: return transform_hook(mode);
    case GeomHook::kFaces: return faces_hook(0, mode);
    case GeomHook::kFaces2: return faces_hook(1, mode);
    case GeomHook::kPolySetup: return poly_hook(false, mode);
    case GeomHook::kPolySpecial: return poly_hook(true, mode);
    case GeomHook::kPolyRecordInit: return poly_record_init_hook(mode);
    case GeomHook::kEdgeSplit: return edge_split_hook(mode);
    case GeomHook::kNearSplit: return near_split_hook(mode);
    case GeomHook::kClip: return clip_hook(mode);
    }
    return 0;
}

void set_geom_clock(uint64_t (*now_ms)()) { g_clock = now_ms; }

}  // namespace native

extern "C" uint32_t native_transform() { return native::run_geom_hook(native::GeomHook::kTransform, native::mode()); }
extern "C" uint32_t native_faces() { return native::run_geom_hook(native::GeomHook::kFaces, native::mode()); }
extern "C" uint32_t native_faces2() { return native::run_geom_hook(native::GeomHook::kFaces2, native::mode()); }
extern "C" uint32_t native_poly_setup() { return native::run_geom_hook(native::GeomHook::kPolySetup, native::mode()); }
extern "C" uint32_t native_poly_special() {
    return native::run_geom_hook(native::GeomHook::kPolySpecial, native::mode());
}
extern "C" uint32_t native_poly_record_init() {
    return native::run_geom_hook(native::GeomHook::kPolyRecordInit, native::mode());
}
extern "C" uint32_t native_hot_497d60() { return native::run_geom_hook(native::GeomHook::kEdgeSplit, native::mode()); }
extern "C" uint32_t native_hot_497e40() { return native::run_geom_hook(native::GeomHook::kNearSplit, native::mode()); }
extern "C" uint32_t native_clip() { return native::run_geom_hook(native::GeomHook::kClip, native::mode()); }
