// AI speed (guest 0x467930): the bike's measured speed from its points, the enhancements'
// adjustment of the AI's speed, and the gear ratio and engine value derived from it.
#include <algorithm>
#include <cmath>

#include "native/bike_common.h"
#include "runtime/entry_stubs.h"

namespace native::bike {
namespace {

constexpr uint32_t kEngineScale = 0x5092EC, kEngineBase = 0x509290;  // kind parameters
constexpr uint32_t kGearReturn = 0x467ADA;
constexpr int32_t kEngineFloor = 800;

// The whole routine. `given` (check mode) is the value the translated run left at +280,
// used in place of the enhancements' call.
void ai_speed(bool use_given, int32_t given) {
    const uint32_t e = R.esp, r = R.ecx, k = wrd(r, 120);
    const uint32_t esi = R.esi, edi = R.edi;
    const double t0 = ldf(kFrameTime);
    uint16_t s = F.sw;
    const double dx = f(fld(r, 824) - fld(r, 836)), dy = f(fld(r, 828) - fld(r, 840));
    const double dz = fld(r, 832) - fld(r, 844);
    const double m = std::sqrt(dx * dx + (dy * dy + f(dz) * dz));
    const double a_speed = m / (0.01 * t0) * 0.028125;
    const int32_t b = static_cast<int32_t>(trunc_low32(a_speed));
    const int32_t old = iwrd(r, 280);
    store32(r + 276, static_cast<uint32_t>(b));
    store32(r + 280, static_cast<uint32_t>(b));
    if (wrd(r, 8) == 0) {
        double d = f((fld(r, 288) + (widen(b) - widen(old)) / t0 * 100) * 0.5);
        fst(r, 288, d);
        if (sbits(d) > 0x42200000) {
            d = 40.0;
            fst(r, 288, d);
        } else if (bits_of(d) >= 0xC2480001u) {
            d = -50.0;
            fst(r, 288, d);
        }
        const uint32_t n = trunc_low32((t0 * d) * 0.01);
        int32_t a = given;
        if (!use_given) {
            R.esi = r;
            R.edi = static_cast<uint32_t>(old);
            R.eax = n;
            F.sw = s;
            game_hook_ai_speed();
            a = static_cast<int32_t>(R.eax);
            s = F.sw;
            R.esi = esi;
            R.edi = edi;
        }
        store32(r + 280, static_cast<uint32_t>(std::max(a, 0)));
        s = with_flags(s, a < 0 ? kC0 : a == 0 ? kC3 : 0);
    } else if (wrd(r, 4) != 0) {
        const double engine = fld(r, 236) * (param(k, kEngineScale) / param(k, kEngineBase));
        store32(r + 284, trunc_low32(engine));
        R.eax = trunc_low32(engine);
        R.edx = trunc_high32(engine);
        R.ecx = 73 * k;
        R.esp = e + 4;
        return;
    }
    // Gear and engine value from the working value.
    const uint32_t kept = wrd(r, 236);
    const double v = f(widen(iwrd(r, 280)) * kPerHour);
    store32(r + 236, f32_bits(v) >= 0x80000001u ? 0 : f32_bits(v));
    store32(e - 4, kept);
    F.sw = s;
    R.ecx = r + 36;
    guest_call(f_0048e180, e - 36, kGearReturn, {r + 124});
    const double ratio = F.st[F.top & 7];
    F.top = (F.top + 1) & 7;
    store32(r + 236, kept);
    const double engine = param(k, kEngineScale) * ratio;
    const uint32_t low = trunc_low32(engine);
    store32(r + 284, low);
    s = with_flags(F.sw, static_cast<int32_t>(low) < kEngineFloor ? kC0 : static_cast<int32_t>(low) == kEngineFloor ? kC3 : 0);
    if (s & kC0) store32(r + 284, kEngineFloor);
    F.sw = s;
    R.eax = status_store(s, low, 0xC3FF);
    R.ecx = 73 * k;
    R.edx = trunc_high32(engine);
    R.esi = esi;
    R.edi = edi;
    R.esp = e + 4;
}

CountLine n_467930{"ai speed 0x467930", CountLine::kSoFar, true};

// Check mode keeps the enhancements' carry advancing once a call: the translated body
// runs first and calls the hook; the native then runs from the same state with the
// value the translated run left at +280.
void ai_speed_check() {
    static Snapshot before, translated, native_run;
    const uint32_t r = R.ecx;
    const Region regions[] = {{r + 276, 12}, {r + 236, 4}, {r + 288, 4}, {r + 124, 4}};
    take(regions, &before);
    f_00467930_t();
    const int32_t given = load_i32(r + 280);
    take(regions, &translated);
    restore(before);
    ai_speed(true, given);
    take(regions, &native_run);
    const uint64_t was = mismatches;
    compare("ai speed 0x467930", native_run, translated, 0);
    restore(translated);
    n_467930.add(mismatches != was);
}

}  // namespace

}  // namespace native::bike

extern "C" uint32_t native_hot_467930() {
    const int m = native::mode();
    if (m == native::kModeOff) return 0;
    if (m == native::kModeNative) native::bike::ai_speed(false, 0);
    else native::bike::ai_speed_check();
    return 1;
}
