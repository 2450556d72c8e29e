// The viewed bike's pitch, smoothed for the picture only: the view hook turns the bike's
// and the camera's frames to a followed pitch and keeps the game's bytes, the physics
// hook puts them back before the simulation reads them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "game/game_hooks.h"
#include "game/guest_words.h"
#include "host/settings.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "runtime/module_interface.h"

namespace game {
namespace {

constexpr uint32_t kViewedBike = 0x508834;
constexpr uint32_t kMaxBike = 63;
constexpr uint32_t kFrameMs = 0x4E980C;  // u32
constexpr uint32_t kBikeFrame = 0xBC;     // 3 rows of 3 f32; row 0 the pitch axis, row 2 forward
constexpr uint32_t kForward = 0x198;      // 3 f32, unit
constexpr uint32_t kCameraFrame = 0x2E55;
constexpr uint32_t kMaxDtMs = 200;
constexpr double kJump = 0.5;       // radians: a crash or a new race, followed at once
constexpr double kMaxLag = 0.05;    // radians the shown pitch may trail the raw one
constexpr double kTiny = 1e-6;
constexpr double kDefaultTauMs = 120;

struct Vec {
    double x, y, z;
};

Vec load_vec(uint32_t va) { return {ldf(va), ldf(va + 4), ldf(va + 8)}; }
void store_vec(uint32_t va, Vec v) {
    stf(va, static_cast<float>(v.x));
    stf(va + 4, static_cast<float>(v.y));
    stf(va + 8, static_cast<float>(v.z));
}
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec v) { return std::sqrt(dot(v, v)); }
Vec scale(Vec v, double s) { return {v.x * s, v.y * s, v.z * s}; }
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double pitch_of_forward(Vec r2) {
    const double n = length(r2);
    if (!(n > kTiny)) return 0;
    return std::asin(std::fmax(-1.0, std::fmin(1.0, r2.y / n)));
}
double pitch_of(uint32_t frame) { return pitch_of_forward(load_vec(frame + 24)); }

// Rodrigues' rotation of v about the unit axis k by theta.
Vec rotate(Vec v, Vec k, double theta) {
    const double c = std::cos(theta), s = std::sin(theta);
    return add(add(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1 - c)));
}

// Turns the frame about its row 0 so that its pitch becomes the target.
void pitch_frame(uint32_t frame, double target) {
    const Vec r0 = load_vec(frame);
    const double n0 = length(r0);
    if (n0 < kTiny) return;
    const Vec k = scale(r0, 1 / n0);
    const Vec r1 = load_vec(frame + 12), r2 = load_vec(frame + 24);
    const double delta = target - pitch_of_forward(r2);
    const double plus = std::fabs(pitch_of_forward(rotate(r2, k, delta)) - target);
    const double minus = std::fabs(pitch_of_forward(rotate(r2, k, -delta)) - target);
    const double theta = minus < plus ? -delta : delta;
    store_vec(frame + 12, rotate(r1, k, theta));
    store_vec(frame + 24, rotate(r2, k, theta));
}

double tau_ms() {
    static const double tau = [] {
        const std::optional<std::string> v = rt::env_var("SKARVEL_PITCH_TAU");
        const double t = v ? std::atof(v->c_str()) : kDefaultTauMs;
        return t > 1 ? t : kDefaultTauMs;
    }();
    return tau;
}

// A critically damped alpha-beta follower of the raw pitch.
struct Follower {
    uint32_t bike = 0;  // guest address of the record followed
    bool valid = false;
    double y = 0;  // shown pitch, radians
    double v = 0;  // its rate, radians per millisecond
};
Follower g_follow;

double follow(uint32_t bike, double raw, uint32_t frame_ms) {
    Follower& f = g_follow;
    const double dt = frame_ms < kMaxDtMs ? frame_ms : kMaxDtMs;
    bool reset = bike != f.bike;
    f.bike = bike;
    if (!reset) reset = !f.valid || dt == 0 || std::fabs(raw - f.y) > kJump;
    if (reset) {
        f.valid = true;
        f.y = raw;
        f.v = 0;
        return f.y;
    }
    const double h = 1 - std::exp(-dt / tau_ms());
    const double m = f.y + f.v * dt;
    f.y = m + h * (raw - m);
    f.v = f.v + (raw - m) * (h * h / (2 - h)) / dt;
    if (f.y > raw + kMaxLag) {
        f.y = raw + kMaxLag;
        f.v = std::fmin(f.v, 0.0);
    } else if (f.y < raw - kMaxLag) {
        f.y = raw - kMaxLag;
        f.v = std::fmax(f.v, 0.0);
    }
    return f.y;
}

// The game's bytes under the change, and the change, of one view.
struct Slot {
    uint32_t offset, count;
    uint8_t orig[48], written[48];
};
struct Saved {
    bool active = false;
    uint32_t base = 0;
    Slot slots[3] = {{kBikeFrame, 48, {}, {}}, {kCameraFrame, 48, {}, {}}, {kForward, 12, {}, {}}};
};
Saved g_saved;

}  // namespace
}  // namespace game

using namespace game;

void game_hook_pitch_view() {
    if (g_saved.active || !settings::get()->pitchsmoothing) return;
    const uint32_t k = ld32(kViewedBike);
    if (k > kMaxBike) return;
    const uint32_t bike = kBikeRecords + k * kBikeRecordBytes;
    const double raw = pitch_of(bike + kBikeFrame);
    const double shown = follow(bike, raw, ld32(kFrameMs));
    g_saved.active = true;
    g_saved.base = bike;
    for (Slot& s : g_saved.slots) std::memcpy(s.orig, M + bike + s.offset, s.count);
    const double camera = pitch_of(bike + kCameraFrame);
    pitch_frame(bike + kBikeFrame, shown);
    pitch_frame(bike + kCameraFrame, shown - raw + camera);  // the camera turns with the bike
    const Vec forward = load_vec(bike + kBikeFrame + 24);
    const double n = length(forward);
    if (n > kTiny) store_vec(bike + kForward, scale(forward, 1 / n));
    for (Slot& s : g_saved.slots) std::memcpy(s.written, M + bike + s.offset, s.count);
    static const bool log = rt::env_var("SKARVEL_PITCH_LOG").has_value();
    if (log) rt::log("pitch: dt %u raw %.4f shown %.4f\n", ld32(kFrameMs), raw, pitch_of(bike + kBikeFrame));
}

// A slot the game has rewritten since the view keeps the game's bytes.
void game_hook_pitch_sim() {
    if (!g_saved.active) return;
    g_saved.active = false;
    for (const Slot& s : g_saved.slots) {
        uint8_t* p = M + g_saved.base + s.offset;
        if (s.count != 0 && std::memcmp(p, s.written, s.count) == 0) std::memcpy(p, s.orig, s.count);
    }
}
