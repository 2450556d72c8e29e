// Bike ground points (guest 0x461AA0): six contact points round the bike's front and rear
// points dropped on the track, and, when the game asks, four ground points round a second
// reference point.
#include <cmath>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"

namespace native::bike {
namespace {

// Takes the bike whose address is in ECX, works out its pitch and yaw from the matrix at +188, and
// spreads six points round the front point at +436 and the rear point at +824, so both must be up
// to date on entry. Each point goes to guest memory first, is then located on the track and
// rewritten at surface height plus a lift. The optional second part does the same kind of work in
// a yaw-only frame round the reference point. Outside native mode the function goes to check_abi
// together with its translated counterpart.
constexpr uint32_t kFlatLength = 0x4D0E30, kRearFactor6 = 0x4D1018, kContactLift = 0x4D0F80;
constexpr uint32_t kMiddleLift = 0x4D1020, kGroundLift = 0x4D0F60, kGroundScale = 0x4D1024, kGroundRear = 0x4D1028;
constexpr uint32_t kContacts = 11945, kSecondMatrix = 12421, kReference = 12469, kWantGround = 12481;
constexpr uint32_t kGround = 12525, kTrackPos = 12737;
constexpr uint32_t kHalfPi = 0x3FC90FDB, kMinusHalfPi = 0xBFC90FDB;

uint32_t n_ground = 0;

void ground_points() {
    const uint32_t e = R.esp, r = R.ecx;
    uint16_t s = F.sw;
    double m[12];
    ldfs(r + 188, m, 12);
    const double px = fld(r, 48), py = fld(r, 52), pz = fld(r, 56);
    // The body's heading from the matrix and the point (0, 0, 50).
    const double y0 = f((50 * m[7] + (m[4] * 0 + m[1] * 0)) + m[10]);
    // The position is added and taken off again rather than cancelled, because the round trip can
    // change the low bits. g is also needed below, where it is compared with py.
    const double g = f(y0 + py), dy = f(g - py);
    const double x0 = f(((50 * m[6] + m[3] * 0) + m[0] * 0) + m[9]);
    const double z0 = f(((50 * m[8] + m[5] * 0) + m[2] * 0) + m[11]);
    const double dx = f(f(x0 + px) - px), dz = f(f(z0 + pz) - pz);
    const double h = std::sqrt(dx * dx + (dy * dy + dz * dz));
    const double zn = dz / h, xn = dx / h;
    const double zf = f(zn), xf = f(xn);
    // Horizontal length of the unit heading. For dx = 0, dy = 30, dz = 40, h is 50 and o is 0.8,
    // so the pitch below becomes atan2(0.6, 0.8), about 0.64.
    const double o = std::sqrt(xf * xf + zn * zf);
    s = with_flags(s, above_bits(ldf(kFlatLength), o));
    // The angles of the body, into a scratch block of the game's frame.
    const uint32_t angles = e - 128, body = e - 116;
    // C3 is the x87 flag for equal, so this branch handles a horizontal length equal to the word
    // at kFlatLength. Yaw is then 0, and the pitch is 0 or a quarter turn whose sign depends on
    // whether g lies above or below py.
    if (s & kC3) {
        const uint16_t side = compare_bits(py, g);
        s = with_flags(s, side);
        const uint32_t a = side == kC3 ? 0 : side & kC0 ? kHalfPi : kMinusHalfPi;
        store32(angles, a);
        store32(angles + 4, 0);
    } else {
        const double of = f(o);
        stf(angles, std::atan2(f(dy / h), of));
        stf(angles + 4, std::atan2(-xf / of, zf / of));
    }
    store32(angles + 8, 0);
    euler(angles, body);
    double c[12];
    ldfs(body, c, 12);
    const double cx = f(m[9] + (m[0] * 0 + (m[3] * 0 + 40 * m[6])));
    const double cy = f(((m[4] * 0 + m[1] * 0) + 40 * m[7]) + m[10]);
    const double cz = f(((40 * m[8] + m[5] * 0) + m[2] * 0) + m[11]);
    // The point (40, 0, 0) through the transposed rotation, less the translation taken the same
    // way; this inverts the frame as long as its axes are orthonormal.
    const double bx = f((40 * c[0] + (0 * c[1] + 0 * c[2])) - f(c[9] * c[0] + (c[1] * c[10] + c[2] * c[11])));
    const double by = f((c[5] * 0 + (c[4] * 0 + 40 * c[3])) - f(c[10] * c[4] + (c[9] * c[3] + c[11] * c[5])));
    const double bz = f((40 * c[6] + (c[7] * 0 + c[8] * 0)) - f(c[11] * c[8] + (c[9] * c[6] + c[10] * c[7])));
    const Vec3 front = ldv(r + 436), rear = ldv(r + 824);
    // The points run round the bike: front minus b, front plus b, rear plus b, rear minus b, with
    // p3 and p6 between the ends of each side. The lift choice for indices 2 and 5 depends on this
    // order.
    const Vec3 p1{f(f(front.x + cx) - bx), f(f(front.y + cy) - by), f(f(front.z + cz) - bz)};
    const Vec3 p2{f(f(front.x + cx) + bx), f(f(front.y + cy) + by), f(f(front.z + cz) + bz)};
    const Vec3 p4{f(f(rear.x - cx) + bx), f(f(rear.y - cy) + by), f(f(rear.z - cz) + bz)};
    const Vec3 p5{f(f(rear.x - cx) - bx), f(f(rear.y - cy) - by), f(f(rear.z - cz) - bz)};
    const Vec3 p3{f(f(p4.x + p2.x) * 0.5), f(f(p4.y + p2.y) * 0.5), f(f(p4.z + p2.z) * 0.5)};
    const double k6 = ldf(kRearFactor6);
    const Vec3 p6{f((p5.x + p1.x) * k6), f((p5.y + p1.y) * k6), f((p5.z + p1.z) * k6)};
    const Vec3 contacts[6] = {p1, p2, p3, p4, p5, p6};
    for (uint32_t i = 0; i < 6; ++i) stv(r + kContacts + 12 * i, contacts[i]);
    // Each dropped on the track in turn and lifted.
    const uint32_t surface = e - 64;
    // Each search starts from the bike's own kTrackPos, not from the sector found for the previous
    // point.
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t point = r + kContacts + 12 * i;
        const int32_t sector = search_from(e - 176, wrd(r, kTrackPos), point, 0x461CB8, s);
        sector_point_core(kRunningTrack, sector, point, surface, s);
        const Vec3 q = ldv(surface);
        const double lift = ldf(i == 2 || i == 5 ? kMiddleLift : kContactLift);
        stv(point, {q.x, f(q.y + lift), q.z});
    }
    if (load32(kGroundPointsOn) != 0 && wrd(r, kWantGround) != 0) {
        ++n_ground;
        uint32_t eax = 0;
        const double a = angle_core(r + kSecondMatrix, s, eax);
        store32(angles, 0);
        stf(angles + 4, neg32(f(a)));
        store32(angles + 8, 0);
        euler(angles, body);
        ldfs(body, c, 12);
        const double lo = ldf(kGroundLift), k = ldf(kGroundScale), rb = ldf(kGroundRear);
        const Vec3 u = ldv(r + kReference);
        // The corners are (-1, 0, lo), (1, 0, lo), (1, 0, rb) and (-1, 0, rb), each scaled by k;
        // the frame's translation and the reference point are added unscaled.
        const double g1[3] = {f(((lo * c[6] - c[0]) * k + c[9]) + u.x), f(((lo * c[7] - c[1]) * k + c[10]) + u.y),
                              f(((lo * c[8] - c[2]) * k + c[11]) + u.z)};
        const double g2[3] = {f(((lo * c[6] + c[0]) * k + c[9]) + u.x), f(((lo * c[7] + c[1]) * k + c[10]) + u.y),
                              f(((lo * c[8] + c[2]) * k + c[11]) + u.z)};
        const double g3[3] = {f(((c[6] * rb + c[0]) * k + c[9]) + u.x), f(((c[7] * rb + c[1]) * k + c[10]) + u.y),
                              f(((rb * c[8] + c[2]) * k + c[11]) + u.z)};
        const double g4[3] = {f(((c[6] * rb - c[0]) * k + c[9]) + u.x), f(((c[7] * rb - c[1]) * k + c[10]) + u.y),
                              f(((rb * c[8] - c[2]) * k + c[11]) + u.z)};
        const double* ground[4] = {g1, g2, g3, g4};
        for (uint32_t i = 0; i < 4; ++i) stfs(r + kGround + 12 * i, ground[i], 3);
        // One search at the reference point serves all four corners.
        const int32_t sector = search_from(e - 176, wrd(r, kTrackPos), r + kReference, 0x461F3C, s);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t point = r + kGround + 12 * i;
            // Only y is replaced, while x and z stay as computed. lo serves a second time here, as
            // the lift.
            stf(point + 4, sector_height(sector, ldv(point), s) + lo);
        }
    }
    F.sw = s;
    R.esp = e + 4;
}

CountLine n_points{"bike points 0x461aa0", CountLine::kWithAMismatch};

}  // namespace
}  // namespace native::bike

extern "C" uint32_t native_hot_461aa0() {
    using namespace native;
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) {
        bike::ground_points();
        return 1;
    }
    static uint32_t checks = 0;
    const uint32_t r = R.ecx;
    const Region regions[] = {{r + 11945, 72}, {r + 12525, 48}, {0x709378, 4}};
    const uint64_t before = mismatches;
    if (!check_abi("bike points 0x461aa0", bike::ground_points, f_00461aa0_t, regions, 0)) return 1;
    bike::n_points.add(mismatches != before);
    if (++checks % 5000 == 0) rt::log("native: bike points: %u of them with the four ground points\n", bike::n_ground);
    return 1;
}
