// The per-frame scene path: render begin, track draw, draw bikes, sphere visible, vertex
// light, blend ops and the font gradient. f32 values are widened to f64 and worked in
// the game's order, rounded where the game stores; comparisons leave the game's
// condition codes; game functions are called from the game's own frames.
#include <cmath>
#include <cstdint>

#include "native/guest_call.h"
#include "native/math_workers.h"
#include "native/pixel_natives.h"
#include "runtime/entry_stubs.h"

namespace native {
namespace {

// ---- the game's data ----

constexpr uint32_t kDataSection = 0x4DB000, kDataSectionBytes = 0x231568;
constexpr uint32_t kDisplay = 0x4DC0C0, kOverlayObject = 0x4DC0C4;
constexpr uint32_t kCockpitOn = 0x4DC008, kCockpitBike = 0x508834;
constexpr uint32_t kViewIndex = 0x4DC098, kObjectTable = 0x4DC0E4;
constexpr uint32_t kCameraIndex = 0x4DC0F8, kCameras = 0x5161C0, kCameraBytes = 568;
constexpr uint32_t kAfterLock = 0x4DC170;
constexpr uint32_t kThresholdC = 0x4D02F0, kThresholdC2 = 0x4D02F8;
constexpr uint32_t kViewFactor = 0x4D13B0, kRadiusFactor = 0x4D13B8;
constexpr uint32_t kLengthTest = 0x4D0664, kLightFactor = 0x4D0680, kLightScale = 0x4D069C, kLightBias = 0x4D06A0;
constexpr uint32_t kBlendValue = 0x4E4F10, kMapBlend = 0x53BC10, kBlendCache = 0x4E4F2C, kCurrentMaterial = 0x4E4F3C;
constexpr uint32_t kBikesDrawn = 0x4F0DC0, kLocked = 0x4F1A20, kBikeCount = 0x509BAC;
constexpr uint32_t kViews = 0x51D1BC, kViewBytes = 36;
constexpr uint32_t kRamp = 0x60D1A0, kRowSpans = 0x60D3D0, kRowPointers = 0x760010;
constexpr uint32_t kPlaneTests = 0x709378;
// Frame state render begin resets.
constexpr uint32_t kBufferRecord = 0x624AFC, kPitch = 0x62EBEC, kTargetPixels = 0x624F5C, kTop = 0x6D1040,
                   kLeft = 0x624374, kRight = 0x62E448, kFrameCounter = 0x53469C, kPoolNext = 0x68B014,
                   kPolygonCount = 0x655D14, kClipFaceNext = 0x65E1C8, kRowsUsed = 0x65E1D4, kRows = 0x68B008,
                   kFrameWordA = 0x624F60, kFrameWordB = 0x6D20C0, kFrameWordC = 0x6D1048, kFrameWordD = 0x6D1F78,
                   kErrorShown = 0x4EA818;

// Records are an odd 0x3209 bytes long, so from bike 1 on the dword fields sit at unaligned guest
// addresses: bike 1 starts at 0x581218 + 0x3209 = 0x584421.
constexpr uint32_t kBikes = 0x581218, kBikeBytes = 0x3209;
namespace bike {
constexpr uint32_t kDrawn = 0, kPosition = 0x30, kRacing = 0x68, kCockpitArgument = 0x307D, kIdentifier = 0x31C1;
}

uint32_t add(uint32_t a, uint32_t b) { return a + b; }
void bump(uint32_t address, uint32_t v) { store32(address, load32(address) + v); }

// cmp(a, b) on the status word as it is now.
uint16_t cmp(double a, double b) { return with_flags(F.sw, compare_bits(a, b)); }

// The game's float-to-int: truncated to 64 bits, the low half; NaN and values outside
// [-2^63, 2^63) give 0.
int32_t ftol(double v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncate64(v)))); }

// ---- render begin ----

void render_begin() {
    // s is the stack pointer on entry, with the return address at s and the two arguments above
    // it; the exit value s + 12 drops all three. The calls work from a frame at s - 12, less four
    // bytes per word and four for the return address, so one word gives s - 20 and five give s -
    // 36.
    const uint32_t s = R.esp, b = load32(s + 4), c = load32(s + 8);
    const uint32_t ebx = R.ebx, ebp = R.ebp, esi = R.esi;
    R.esi = c;
    store32(kLocked, 0);
    uint32_t locked = 0;
    if (c == 0) {
        R.ecx = load32(kBufferRecord);
        guest_call(f_00476700, s - 20, 0x49A17F, {kPitch});
        R.esp = s - 12;
        store32(kTargetPixels, R.eax);
        bool lost = false;
        if (R.eax == 0) {
            guest_call(f_004b2bb0, s - 36, 0x49A1A6, {0x5D2E00, 0x4DB258, 0x4F2554, 0x4F2568, 1302});
            guest_call(f_00472800, s - 20, 0x49A1B3, {0x5D2E00});
            store32(kErrorShown, 1);
            guest_call(f_00472800, s - 20, 0x49A1C7, {0x4DB248});
            guest_call(f_00473540, s - 16, 0x49A1CC, {});
            guest_call(f_004b2ea0, s - 20, 0x49A1D3, {1});
            R.esp = s - 12;
            // The word is read back from memory, not taken from eax, so a pointer stored there
            // during the error calls lets the frame go on normally.
            if (load32(kTargetPixels) == 0) {
                locked = load32(kLocked);
                lost = true;
            }
        }
        if (!lost) {
            // kPitch counts 16-bit pixels, hence the factor 2: top 10, pitch 640 and left 5 move
            // the pointer by 2 * (10 * 640 + 5) = 12810 bytes.
            bump(kTargetPixels, 2 * (load32(kTop) * load32(kPitch) + load32(kLeft)));
            if (load32(kAfterLock) != 0) {
                R.ecx = load32(kBufferRecord);
                guest_call(f_004767b0, s - 16, 0x49A217, {});
                R.esp = s - 12;
            }
            store32(kLocked, 1);
            locked = 1;
        }
    }
    // A nonzero c skips the lock yet still allows the reset, while a nonzero b forbids it. Text
    // print passes b = 1 and c = 0, so it gets a locked target without zeroing the polygon and
    // pool counters.
    if ((c != 0 || locked != 0) && b == 0) {
        // The pool index is added to the running counter before the next line zeroes it; the other
        // way round the counter would gain nothing.
        bump(kFrameCounter, load32(kPoolNext));
        for (uint32_t a : {kPolygonCount, kClipFaceNext, kPoolNext, kFrameWordA, kRowsUsed}) store32(a, 0);
        store32(kFrameWordB, 1);
        // Each row pointer is aimed at its own 8-byte span, whose two 16-bit words become 0 and
        // kRight + 1, for instance 0 and 640 when kRight is 639. With kRows zero or negative,
        // kRowsUsed keeps the 0 stored above.
        for (int32_t r = 0; r < load_i32(kRows); ++r) {
            const uint32_t span = kRowSpans + 8 * static_cast<uint32_t>(r);
            store32(kRowPointers + 4 * static_cast<uint32_t>(r), span);
            store16(span, 0);
            store16(span + 2, static_cast<uint16_t>(load32(kRight) + 1));
            store32(span + 4, 0);
            store32(kRowsUsed, static_cast<uint32_t>(r) + 1);
        }
        store32(kFrameWordC, 0);
        store32(kFrameWordD, 0);
    }
    const uint32_t x = load32(kOverlayObject);
    if (x != 0 && load32(x) != 0) {
        R.ecx = x;
        guest_call(f_004099a0, s - 16, 0x49A2ED, {});
    }
    R.ebx = ebx;
    R.ebp = ebp;
    R.esi = esi;
    R.esp = s + 12;
}

// ---- sphere visible ----

double plane_distance(uint32_t plane, const Vec3& p) {
    // Keep the grouping of the additions: floating sums do not associate, and a difference in the
    // last bit could turn a comparison in sphere_visible the other way.
    const double a = ldf(plane), b = ldf(plane + 4), c = ldf(plane + 8), d = ldf(plane + 12);
    return d + (p.x * a + (p.z * c + p.y * b));
}

// Takes a pointer to the centre and the radius by value, and answers 1 or 0 in eax. A distance
// limit is tested first, then four 16-byte planes; the status word is left from the last
// comparison made.
void sphere_visible() {
    const uint32_t s = R.esp, self = R.ecx;
    const Vec3 p = ldv(load32(s + 4));
    const double r = ldf(s + 8);
    const Vec3 cam = ldv(self + 152);
    const double dx = f(p.x - cam.x), dy = f(p.y - cam.y), dz = f(p.z - cam.z);
    const double dist = std::sqrt(dx * dx + (dz * dz + dy * dy));
    const double view = ldf(kViewFactor) * ldf(kViews + kViewBytes * load32(kViewIndex));
    R.esp = s + 12;
    R.eax = 0;
    const uint16_t t = cmp(view, dist);
    // C0 is set when the limit is less than the distance and also when the two are unordered, so a
    // NaN centre is rejected here, before the plane test counter is touched.
    if ((t & kC0) != 0) {
        F.sw = t;
        return;
    }
    const double w = f(r * ldd(kRadiusFactor));
    stf(s + 8, w);
    const uint32_t u = load32(kPlaneTests);
    // C3 means equal and C0 less, so exact equality counts as outside. Three planes need a
    // distance greater than w, while the one at self + 228 is compared the other way round and
    // needs less than -w: with w = -2 the first test passes above -2 and the second below 2.
    constexpr uint16_t kBelowOrEqual = kC3 | kC0;
    store32(kPlaneTests, u + 1);
    R.ecx = self + 212;
    const uint16_t t1 = cmp(plane_distance(self + 212, p), w);
    if ((t1 & kBelowOrEqual) != 0) {
        F.sw = t1;
        return;
    }
    store32(kPlaneTests, u + 2);
    R.ecx = self + 228;
    const uint16_t t2 = cmp(-w, plane_distance(self + 228, p));
    if ((t2 & kBelowOrEqual) != 0) {
        F.sw = t2;
        return;
    }
    // The last two planes are both evaluated before either is judged, so from here the counter
    // ends at u + 4 and the flags come from the plane at self + 244, even if self + 260 already
    // failed.
    store32(kPlaneTests, u + 3);
    R.ecx = self + 260;
    const uint16_t t3 = cmp(plane_distance(self + 260, p), w);
    store32(kPlaneTests, u + 4);
    R.ecx = self + 244;
    const uint16_t t4 = cmp(plane_distance(self + 244, p), w);
    F.sw = t4;
    R.eax = (t3 & kBelowOrEqual) == 0 && (t4 & kBelowOrEqual) == 0 ? 1 : 0;
}

// ---- vertex light ----

void vertex_light() {
    const uint32_t s = R.esp, self = R.ecx;
    R.esp = s + 84;
    const uint32_t normals = load32(self + 0x10);
    if (normals == 0) return;
    double p[3], m[12];
    ldfs(s + 8, p, 3);
    ldfs(s + 20, m, 12);
    // The first nine values of m are three rows and the last three a translation t. Each k is a
    // row times t, so x, y and z become the rows applied to p - t: identity rows, t = (1, 2, 3)
    // and p = (4, 6, 3) give (3, 4, 0).
    const double k0 = f(m[9] * m[0] + (m[11] * m[2] + m[10] * m[1]));
    const double k1 = f(m[10] * m[4] + (m[9] * m[3] + m[11] * m[5]));
    const double k2 = f(m[10] * m[7] + (m[11] * m[8] + m[9] * m[6]));
    double x = f((m[0] * p[0] + (m[1] * p[1] + m[2] * p[2])) - k0);
    double y = f((m[3] * p[0] + (m[4] * p[1] + m[5] * p[2])) - k1);
    double z = f((m[6] * p[0] + (m[8] * p[2] + m[7] * p[1])) - k2);
    const double len2 = x * x + (z * z + y * y);
    const double limit = ldf(kLengthTest);
    // An unordered result sets C3 just as equality does, so a NaN length, or one equal to
    // kLengthTest, skips the normalisation and leaves the vector as it is.
    const uint16_t sw = limit != limit || !(len2 >= 0) ? with_flags(F.sw, kUnordered) : cmp(std::sqrt(len2), limit);
    if ((sw & kC3) == 0) {
        const double g = 1 / f(std::sqrt(len2));
        x = f(x * g);
        y = f(y * g);
        z = f(z * g);
    }
    F.sw = sw;
    const double scale = ldf(kLightScale), bias = ldf(kLightBias), factor = ldf(kLightFactor);
    const uint32_t out = load32(s + 0x44);
    const int32_t count = load_i32(self + 0x30);
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 n = ldv(normals + 12 * static_cast<uint32_t>(i));
        // This equals scale times one plus the dot product of n with (x, y, z): a unit normal
        // along a unit direction gives twice the scale, one at right angles the scale, and one
        // opposite 0.
        const double e = scale - (n.x * -x + (n.y * -y + n.z * -z)) * scale;
        const int32_t i1 = ftol(e);
        const int32_t i2 = ftol((static_cast<double>(i1) + bias) * factor);
        // The level goes to offset 12 of a 28-byte vertex. Level 0 gives 0x10000 and the cap of 23
        // gives 0x3E000, the low bits quad uses in the same word for a new record.
        store32(out + 28 * static_cast<uint32_t>(i) + 12, 0x10000u + 0x2000u * static_cast<uint32_t>(i2 < 23 ? i2 : 23));
    }
}

// ---- blend ops ----

void blend_ops() {
    // Appends a 28-byte record at the write pointer held in self + 8: a four-byte header, whose 3
    // matches the three pairs of dwords after it. Number 27 is paired with kBlendValue when on is
    // nonzero and with 0 otherwise.
    const uint32_t s = R.esp, self = R.ecx, on = load32(s + 4);
    const uint32_t w = load32(self + 8);
    store8(w, 8);
    store8(w + 1, 8);
    store16(w + 2, 3);
    const uint32_t states[6] = {27, load32(kBlendValue), 19, 5, 20, 6};
    const uint32_t off_states[6] = {15, 0, 27, 0, 21, load32(kMapBlend)};
    for (uint32_t i = 0; i < 6; ++i) store32(w + 4 + 4 * i, on != 0 ? states[i] : off_states[i]);
    store32(self + 8, w + 28);
    store32(kBlendCache, on != 0 ? 1 : 0);
    store32(kCurrentMaterial, static_cast<uint32_t>(-100));
    R.eax = w + 28;
    if (on == 0) R.edx = load32(kMapBlend);
    R.esp = s + 8;
}

// ---- gradient ----

constexpr uint32_t kColourTable = 0x418, kColour1 = 0x5494, kColour2 = 0x5497;

// A copy past entry 255 of the colour table, or one that never ends: the game's is open.
bool gradient_declines(uint32_t first, uint32_t last) { return first <= last && last > 255; }

// Builds a 32-entry ramp that starts at the colour at kColour2 and moves towards the one at
// kColour1, then repeats it over entries first to last of the object's colour table.
void gradient() {
    const uint32_t s = R.esp, self = R.ecx, first = load32(s + 4), last = load32(s + 8);
    uint32_t value[3], step[3];
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t one = load8(self + kColour1 + c), two = load8(self + kColour2 + c);
        value[c] = two << 16;
        // Values are 16.16 fixed point and the shift by 11 takes a 32nd of the difference, so from
        // 0 to 255 the last ramp entry holds 247. A negative difference is cut to 16 bits, yet
        // bits 16 to 23 come out right: 0x00FF0000 + 0x07F80800 = 0x08F70800, read back as 0xF7.
        step[c] = uint32_t{static_cast<uint16_t>(one - two)} << 11;
    }
    uint16_t ramp[32];
    for (uint32_t i = 0; i < 32; ++i) {
        ramp[i] = pack_game_rgb(static_cast<uint8_t>(value[0] >> 16), static_cast<uint8_t>(value[1] >> 16),
                                static_cast<uint8_t>(value[2] >> 16));
        store16(kRamp + 2 * i, ramp[i]);
        for (uint32_t c = 0; c < 3; ++c) value[c] += step[c];
    }
    uint32_t copied = step[1];
    for (uint32_t j = first; j <= last; ++j) {
        // The ramp position comes from the absolute table index, not from the distance to first:
        // entry 40 takes ramp entry 8 whatever first is.
        store16(self + kColourTable + 2 * j, ramp[j % 32]);
        copied = ramp[j % 32];
    }
    const bool none = first > last;
    R.eax = copied;
    R.ecx = last;
    R.edx = none ? first : last + 1;
    R.esp = s + 12;
}

// ---- draw bikes ----

void draw_bikes() {
    const uint32_t s = R.esp, a = load32(s + 4);
    const int32_t b = load_i32(s + 8);
    const uint32_t ebx = R.ebx, esi = R.esi, edi = R.edi, ebp = R.ebp;
    store32(s - 8, ebx);
    store32(s - 12, esi);
    store32(s - 16, edi);
    store32(s - 20, ebp);
    game_hook_bikes_begin();
    uint32_t e = ebp;
    for (int32_t i = 1; i < load_i32(kBikeCount); ++i) {
        const uint32_t bk = kBikes + kBikeBytes * static_cast<uint32_t>(i);
        // Cleared before the tests that skip a bike, so one that is left out reads 0. The cockpit
        // bike also stays at 0, since the 1 is written only after the two ordinary draw calls.
        store32(bk + bike::kDrawn, 0);
        if (load32(bk + bike::kRacing) == 0) continue;
        R.ebx = static_cast<uint32_t>(i);
        R.esi = bk;
        R.edi = a;
        R.ebp = e;
        const uint32_t camera = kCameras + kCameraBytes * load32(kCameraIndex);
        R.ecx = camera;
        // This address is the function sphere_visible stands in for: the bike's position is the
        // centre, and 0x44000000 is the float 512.0 for the radius.
        guest_call(f_0046e8b0, s - 32, 0x458BD7, {bk + bike::kPosition, 0x44000000});
        R.esp = s - 20;
        if (R.eax == 0) continue;
        if (load32(kCockpitOn) != 0 && load_i32(kCockpitBike) == i) {
            game_hook_cockpit_begin();
            R.ecx = bk;
            guest_call(f_00462110, s - 36, 0x458C1E, {load32(kDisplay), camera, load32(bk + bike::kCockpitArgument)});
            R.esp = s - 20;
            game_hook_cockpit_end();
            continue;
        }
        bool found = false;
        if (b > 0) {
            store32(s - 4, static_cast<uint32_t>(i));
            const uint32_t id = load32(bk + bike::kIdentifier);
            for (int32_t k = 0; k < b && !found; ++k) found = load32(a + 4 * static_cast<uint32_t>(k)) == id;
            e = a + 4 * static_cast<uint32_t>(b);
            R.ebp = e;
        }
        // A null list means no filtering. With a list, the identifier must be among its first b
        // words, so a nonnull list with b at zero or below draws nothing past this point.
        if (a != 0 && !found) continue;
        R.ecx = bk;
        guest_call(f_0045f290, s - 36, 0x458C80, {load32(kDisplay), camera, 0xFFFFFFFF});
        bump(kBikesDrawn, 1);
        R.ecx = bk;
        guest_call(f_00461f70, s - 32, 0x458CAC, {load32(kDisplay), camera});
        R.esp = s - 20;
        store32(bk + bike::kDrawn, 1);
    }
    R.ebx = ebx;
    R.esi = esi;
    R.edi = edi;
    R.ebp = ebp;
    R.esp = s + 12;
}

// ---- track draw ----

namespace track {
constexpr uint32_t kSectors = 0, kSectorCount = 4, kPieces = 8, kPieceCount = 0x10, kCurrent = 0x20, kRange = 0x24;
}
namespace sector {
constexpr uint32_t kPiece = 0x3C, kNormal = 0x40, kObjects = 0xB4, kObjectCount = 0xD4;
}
constexpr uint32_t kPieceBytes = 112;
constexpr uint32_t kFrameBelow = 156;

struct TrackCall {
    uint32_t self, view, frame;
    Vec3 nt;
};

// The order of the three calls is fixed by their data: the first is given the translation by nt
// and the view's matrix, the second takes the matrix at frame + 60, and the third takes the eax of
// the second. r1 to r3 differ per call site.
void draw_piece(const TrackCall& t, int32_t p, uint32_t r1, uint32_t r2, uint32_t r3) {
    const uint32_t pc = load32(t.self + track::kPieces) + kPieceBytes * static_cast<uint32_t>(p);
    if (pc == 0 || load32(pc + 44) == 0 || load32(pc + 48) == 0) return;
    const uint32_t fr = t.frame;
    stf(fr + 48, 0);
    stf(fr + 24, t.nt.x);
    stf(fr + 52, 0);
    stf(fr + 28, t.nt.y);
    stf(fr + 56, 0);
    stf(fr + 32, t.nt.z);
    rot_translate_at(fr + 108, fr + 48, fr + 24);
    guest_call(f_00403a80, fr - 16, r1, {fr + 60, fr + 108, t.view + 0x68});
    R.esp = fr;
    R.ecx = load32(kDisplay);
    guest_call(f_0049b2c0, fr - 20, r2, {fr + 60, load32(pc + 4), load32(pc + 48), 31});
    R.esp = fr;
    const uint32_t points = R.eax;
    R.ecx = load32(kDisplay);
    guest_call(f_0049b7f0, fr - 20, r3, {points, load32(pc), load32(pc + 44), 1});
    R.esp = fr;
}

// Each object is called through slot 0xC of its method table. The call frame is built by hand
// below t.frame: the return address at - 12, then the display and the view. View index 0 draws no
// objects.
void sector_objects(const TrackCall& t, int32_t s, uint32_t return_address) {
    if (load32(kViewIndex) == 0) return;
    const uint32_t sc = sector_at(load32(t.self + track::kSectors), s);
    for (int32_t m = 0; m < load_i32(sc + sector::kObjectCount); ++m) {
        const int32_t index = static_cast<int16_t>(load16(sc + sector::kObjects + 2 * static_cast<uint32_t>(m)));
        const uint32_t o = load32(load32(kObjectTable) + 4 * static_cast<uint32_t>(index));
        R.eax = load32(o);
        R.edx = load32(kDisplay);
        store32(t.frame - 12, return_address);
        store32(t.frame - 8, load32(kDisplay));
        store32(t.frame - 4, t.view);
        R.esp = t.frame - 12;
        R.ecx = o;
        call_indirect(load32(load32(o) + 0xC));
        R.esp = t.frame;
    }
}

// The sector count and piece count the remainders divide by: 0 or -1 would trap.
bool track_draw_declines(uint32_t self) {
    const int32_t pieces = load_i32(self + track::kPieceCount), sectors = load_i32(self + track::kSectorCount);
    return pieces == -1 || (pieces != 0 && (sectors == 0 || sectors == -1));
}

void track_draw() {
    const uint32_t s = R.esp, self = R.ecx;
    const int32_t k = load_i32(s + 4);
    const uint32_t view = load32(s + 8), list = load32(s + 12);
    const TrackCall t0{self, view, s - kFrameBelow, {}};
    R.esp = s + 16;
    stf(s - 120, 0);
    const int32_t n_pieces = load_i32(self + track::kPieceCount);
    if (n_pieces == 0) {
        store32(self + track::kCurrent, 0);
        R.eax = 0;
        return;
    }
    store32(self + track::kCurrent, static_cast<uint32_t>(k));
    double q[12];
    ldfs(view + 0x68, q, 12);
    const double Q0 = q[9] * q[0] + (q[1] * q[10] + q[2] * q[11]);
    const double Q1 = q[10] * q[4] + (q[9] * q[3] + q[11] * q[5]);
    const double Q2 = q[11] * q[8] + (q[9] * q[6] + q[10] * q[7]);
    // These are the view's rows applied to the point (0, 0, 1), less the rows applied to its
    // translation. The products with 0 have to stay: an infinity or NaN in q must still reach the
    // result.
    const double r0 = f((q[0] * 0 + (q[1] * 0 + q[2])) - f(Q0));
    const double r1 = f(((q[4] * 0 + q[3] * 0) + q[5]) - f(Q1));
    const double r2 = f((q[6] * 0 + (q[7] * 0 + q[8])) - f(Q2));
    const uint32_t sk = sector_at(load32(self + track::kSectors), k);
    const Vec3 n = ldv(sk + sector::kNormal);
    const double d = r0 * n.x + (n.y * r1 + r2 * n.z);
    const int32_t range = load_i32(self + track::kRange);
    int32_t ahead, back;
    const uint16_t j = cmp(d, ldd(kThresholdC));
    // C0 clear means d is at least kThresholdC, and the long run goes ahead; at or below
    // kThresholdC2 it goes back, and in between it is split. Range 6 gives 6 and 1, 1 and 6, or 3
    // and 3. An unordered d lands in the second case.
    if ((j & kC0) == 0) {
        ahead = range;
        back = 1;
        F.sw = j;
    } else {
        const uint16_t j2 = cmp(d, ldd(kThresholdC2));
        F.sw = j2;
        if ((j2 & (kC3 | kC0)) != 0) {
            ahead = 1;
            back = range;
        } else {
            ahead = back = range / 2;
        }
    }
    const Vec3 cam = ldv(view + 0x98);
    TrackCall t = t0;
    t.nt = {-cam.x, -cam.y, -cam.z};
    const int32_t p = load_i32(sk + sector::kPiece);
    draw_piece(t, p % n_pieces, 0x40CFF9, 0x40D013, 0x40D028);
    for (int32_t i = 1; i <= ahead; ++i) {
        draw_piece(t, static_cast<int32_t>(add(static_cast<uint32_t>(p), static_cast<uint32_t>(i))) % n_pieces, 0x40D0A8,
                   0x40D0C2, 0x40D0D7);
    }
    for (int32_t i = 1; i <= back; ++i) {
        int32_t q_index = static_cast<int32_t>(static_cast<uint32_t>(p) - static_cast<uint32_t>(i));
        // Pieces behind wrap by one addition, not a remainder: piece 2 of 10 with i = 3 gives -1
        // and so 9. That suffices while i is not above p + n_pieces.
        if (q_index < 0) q_index = static_cast<int32_t>(static_cast<uint32_t>(q_index) + static_cast<uint32_t>(n_pieces));
        draw_piece(t, q_index, 0x40D162, 0x40D17C, 0x40D191);
    }
    stf(t.frame + 24, 0);
    const int32_t sectors = load_i32(self + track::kSectorCount);
    uint32_t listed = 0;
    if (ahead >= -1) {
        // One piece ahead lists nine sectors, k to k + 8. The guard keeps the count positive:
        // ahead = -1 gives 1, and anything lower would wrap to a huge unsigned number.
        const uint32_t count = 4 * static_cast<uint32_t>(ahead) + 5;
        for (uint32_t jj = 0; jj < count; ++jj) {
            const int32_t sct = static_cast<int32_t>(static_cast<uint32_t>(k) + jj) % sectors;
            store32(list + 4 * jj, static_cast<uint32_t>(sct));
            sector_objects(t, sct, 0x40D244);
        }
        listed = count;
    }
    if (back >= 0) {
        const uint32_t count = 4 * static_cast<uint32_t>(back) + 4;
        for (uint32_t jj = 1; jj <= count; ++jj) {
            int32_t sct = static_cast<int32_t>(static_cast<uint32_t>(k) - jj);
            if (sct < 0) sct = static_cast<int32_t>(static_cast<uint32_t>(sct) + static_cast<uint32_t>(sectors));
            // Sectors behind follow those ahead and start at k - 1, as k itself is in the first
            // group. Ahead 1 and back 2 fill 9 + 12 = 21 words, the number returned in eax; the
            // caller's buffer must hold them.
            store32(list + 4 * (listed + jj - 1), static_cast<uint32_t>(sct));
            sector_objects(t, sct, 0x40D314);
        }
        listed += count;
    }
    R.eax = listed;
    R.esp = s + 16;
}

// ---- the hooks' checks ----

RegionList data_section() { return regions_of({{kDataSection, kDataSectionBytes}}); }

CountLine g_render_begin_count{"render begin 0x49a160", CountLine::kSoFar};
CountLine g_track_draw_count{"track draw 0x40ce60", CountLine::kSoFar};
CountLine g_draw_bikes_count{"draw bikes 0x458b80", CountLine::kSoFar};
CountLine g_sphere_count{"sphere visible 0x46e8b0", CountLine::kSoFar};
CountLine g_light_count{"vertex light 0x422540", CountLine::kSoFar};
CountLine g_blend_ops_count{"blend ops 0x41e1b0", CountLine::kSoFar};
CountLine g_gradient_count{"gradient 0x490b90", CountLine::kSoFar};

}  // namespace
}  // namespace native

extern "C" uint32_t native_hot_49a160() {
    static const native::MathCheck hook{"render begin 0x49a160", f_0049a160_t, 0, false, &native::g_render_begin_count};
    // In check mode a call whose second argument is 0, the kind that locks, goes straight to the
    // worker and is not compared.
    if (native::mode() == native::kModeCheck && native::load32(R.esp + 8) == 0) {
        native::render_begin();
        return 1;
    }
    return native::math_hook(hook, native::render_begin, [] {
        return native::regions_of({{native::kDataSection, native::kDataSectionBytes}, {native::kRowPointers, 0x4000}});
    });
}

extern "C" uint32_t native_hot_40ce60() {
    static const native::MathCheck hook{"track draw 0x40ce60", f_0040ce60_t, 0, false, &native::g_track_draw_count};
    if (native::mode() == native::kModeOff || native::track_draw_declines(R.ecx)) return 0;
    return native::math_hook(hook, native::track_draw, native::data_section);
}

extern "C" uint32_t native_hot_458b80() {
    static const native::MathCheck hook{"draw bikes 0x458b80", f_00458b80_t, 0, false, &native::g_draw_bikes_count};
    return native::math_hook(hook, native::draw_bikes, [] {
        return native::regions_of({{native::kDataSection, native::kDataSectionBytes}, {R.esp - 8192, 8192}});
    });
}

extern "C" uint32_t native_hot_46e8b0() {
    static const native::MathCheck hook{"sphere visible 0x46e8b0", f_0046e8b0_t, 0, true, &native::g_sphere_count};
    return native::math_hook(hook, native::sphere_visible,
                             [] { return native::regions_of({{native::kPlaneTests, 4}, {R.esp + 8, 4}}); });
}

extern "C" uint32_t native_hot_422540() {
    static const native::MathCheck hook{"vertex light 0x422540", f_00422540_t, 0, false, &native::g_light_count};
    return native::math_hook(hook, native::vertex_light, [] {
        const uint32_t count = native::load32(R.ecx + 0x30);
        if (count > 0xFFFF || native::load32(R.ecx + 0x10) == 0) return native::RegionList{};
        return native::regions_of({{native::load32(R.esp + 0x44), 28ull * count}});
    });
}

extern "C" uint32_t native_hot_41e1b0() {
    static const native::MathCheck hook{"blend ops 0x41e1b0", f_0041e1b0_t, 0, true, &native::g_blend_ops_count};
    return native::math_hook(hook, native::blend_ops, [] {
        const uint32_t self = R.ecx;
        // The record's address is read from self + 8 while the list is built, so this has to
        // happen before the worker moves that pointer by 28.
        return native::regions_of({{self + 8, 4}, {native::load32(self + 8), 28}, {native::kBlendCache, 4},
                                   {native::kCurrentMaterial, 4}});
    });
}

extern "C" uint32_t native_hot_490b90() {
    static const native::MathCheck hook{"gradient 0x490b90", f_00490b90_t, 0, true, &native::g_gradient_count};
    const uint32_t first = native::load32(R.esp + 4), last = native::load32(R.esp + 8);
    if (native::mode() == native::kModeOff || native::gradient_declines(first, last)) return 0;
    return native::math_hook(hook, native::gradient, [first, last] {
        if (last >= first && last - first <= 0xFFFF) {
            return native::regions_of({{native::kRamp, 64}, {R.ecx + 0x418 + 2 * first, 2ull * (last - first) + 4}});
        }
        return native::regions_of({{native::kRamp, 64}});
    });
}
