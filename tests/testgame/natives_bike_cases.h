// The bike natives' cases, shared by the "natives-bike" scenario, the tests and the
// benchmark: the fixture (the sine table and the 500-sector ring of the maths cases, the
// game's constants, bike kinds, bike records on the ring, the plain callees' answers),
// seeded bike states that give the same values on every host, and calls made the way the
// game makes them, with esp E = kEntryEsp at entry. Addresses come from
// game_data_layout.h only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_math_cases.h"

namespace natives_bike {

using namespace gamedata;
using natives2d::Seeded;
using natives_math::put_d;
using natives_math::put_f;
using natives_math::put_v;

enum Function : uint32_t { kFirstLean, kMainLean, kDrive, kPickTarget, kGroundPoints, kBikeStep, kAiSpeed, kFunctionCount };
inline constexpr const char* kLabels[kFunctionCount] = {"bike lean 0x466a80",  "bike lean 0x469c60", "bike drive 0x46b120",
                                                        "pick target 0x46cd20", "bike points 0x461aa0", "bike step 0x46bf80",
                                                        "ai speed 0x467930"};
inline constexpr uint32_t kFunctionVas[kFunctionCount] = {bike_fn::kFirstLeanVa,  bike_fn::kMainLeanVa, bike_fn::kDriveVa,
                                                          bike_fn::kPickTargetVa, bike_fn::kGroundPointsVa,
                                                          bike_fn::kBikeStepVa,   bike_fn::kAiSpeedVa};
inline constexpr const char* kHookNames[kFunctionCount] = {"native_hot_466a80", "native_hot_469c60", "native_hot_46b120",
                                                           "native_hot_46cd20", "native_hot_461aa0", "native_hot_46bf80",
                                                           "native_hot_467930"};
// Whether the function takes the step time (or slot step) as its one argument.
inline constexpr bool kTakesTime[kFunctionCount] = {false, false, true, true, false, true, false};

constexpr uint32_t kBikes = 8;
constexpr uint32_t kCallReturn = 0x00401D60;
constexpr double kPi = 3.141592653589793;

inline uint32_t record(uint32_t i) { return race::bike_record(i); }
inline uint32_t bits_of(float v) { return natives_math::bits_of(v); }
inline float get_f(uint32_t va) { return natives_math::get_f(va); }

// The call of function f on bike record `bike` as the game makes it: the time pushed
// when it takes one, the return address at E, ecx the record, through the module's
// hooked entry (or `body` in its place).
inline void call_as_game(Function f, uint32_t bike, float time, RecompFn body = nullptr) {
    R.esp = bike_sim::kEntryEsp + 4 + (kTakesTime[f] ? 4 : 0);
    const uint32_t arg = bits_of(time);
    tg::call_with(&arg, kTakesTime[f] ? 1 : 0, bike, kFunctionVas[f], kCallReturn, body);
}
inline uint32_t end_esp(Function f) { return bike_sim::kEntryEsp + 4 + (kTakesTime[f] ? 4 : 0); }

// ---- the fixture ----

struct Constant {
    uint32_t va;
    double value;
};
// The game-like constants: Z0 0, Q0 1, H 2pi and HP pi, the lean limits of +-1.04 and
// pi/3, and factors of the sizes the game's lie in.
inline constexpr Constant kF32Values[] = {
    {0x4D0E30, 0.0},  {0x4D0E54, 0.0},  {0x4D0E70, 1.0},  {0x4D0E94, -1.0}, {0x4D0E98, 1.0},  {0x4D0F60, 0.5},
    {0x4D0F80, 0.25}, {0x4D0F88, 0.8},  {0x4D100C, 0.004}, {0x4D1018, 0.5},  {0x4D1020, 0.75}, {0x4D1024, 0.25},
    {0x4D1028, 0.1},  {0x4D102C, 0.3},  {0x4D1030, 0.6},  {0x4D1148, 1.2},  {0x4D1158, 0.5},  {0x4D1288, 0.9}};
inline constexpr Constant kF64Values[] = {
    {0x4D0E58, 2 * kPi}, {0x4D0E60, kPi},     {0x4D0EC8, 0.5},          {0x4D0ED8, 0.01},  {0x4D0F08, 0.3},
    {0x4D0FE0, 0.8},     {0x4D1010, 0.01},    {0x4D1038, 0.9},          {0x4D11F8, 0.2},   {0x4D1218, -kPi / 4},
    {0x4D1220, 0.05},    {0x4D1228, 1.04},    {0x4D1238, -1.04},        {0x4D1248, 0.02},  {0x4D1250, kPi / 3},
    {0x4D1260, -kPi / 3}, {0x4D1270, 0.01},   {0x4D1278, 2.0},          {0x4D1280, 1.5},   {0x4D1290, 0.5},
    {0x4D1298, 0.1},     {0x4D12A0, -0.2},    {0x4D12B0, 0.05},         {0x4D12B8, -0.05}, {0x4D12C8, kPi / 4},
    {0x4D12D8, 0.5},     {0x4D12E0, -0.02},   {0x4D12E8, 0.02},         {0x4D12F8, 0.1}};
inline constexpr Constant kKindValues[] = {{0x509290, 40},   {0x509298, 4},   {0x5092A8, 0.6},  {0x5092B0, 30},
                                           {0x5092B4, 0.2},  {0x5092B8, -0.2}, {0x5092D0, 0.1}, {0x5092D4, 0.95},
                                           {0x5092D8, 0.05}, {0x5092DC, 8},   {0x5092EC, 6000}};

inline void write_constants() {
    natives_math::write_constants();
    for (const Constant& c : kF32Values) put_f(c.va, static_cast<float>(c.value));
    for (const Constant& c : kF64Values) put_d(c.va, c.value);
    for (uint32_t k = 0; k < 4; ++k) {
        for (const Constant& c : kKindValues) put_f(c.va + kKindBytes * k, static_cast<float>(c.value + k));
    }
    put_f(controls::kLean, 25.0f);
    put_f(bike_sim::kFrameTime, 3.0f);
    tg::st32(bike_sim::kStandStill, 0);
    tg::st32(bike_sim::kPositionFactor, 1);
    tg::st32(bike_sim::kAiMode, 0);
    tg::st32(bike_sim::kGroundPointsOn, 1);
    tg::st32(bike_sim::kLeanMode, 0);
    tg::st32(bike_sim::kBikeCount, kBikes);
}

inline void write_answers() {
    std::memset(M + bike_fix::kAnswers, 0, bike_fix::kEnd - bike_fix::kAnswers);
    put_d(bike_fix::kBalance, 0.125);
    put_d(bike_fix::kResponse, 0.5);
    tg::st32(bike_fix::kFreeSlot, 1);
    tg::st32(bike_fix::kFreeBike, 0xFFFFFFFFu);
    tg::st32(bike_fix::kOtherSlot, 0xFFFFFFFFu);
    tg::st32(bike_fix::kHit, 0);
    tg::st32(bike_fix::kClearAhead, 1);
    tg::st32(bike_fix::kSeed, 12345);
}

// A point on the 500 ring at `sector` (fractional), `across` off the centre circle.
inline void ring_point(uint32_t va, double sector, double across, float y) {
    natives_math::ring_point(va, sector, natives_math::kRingRadius + across, y);
}

// Bike i in a sane state on the ring: on the ground at sector `at`, heading along the
// ring at `speed`, in slot i % 3.
inline void place_bike(uint32_t i, double at, float speed, uint32_t kind) {
    using namespace bike_sim;
    const uint32_t r = record(i);
    std::memset(M + r, 0, race::kBikeRecordBytes);
    // +8 set: the AI speed takes the measured or the direct path, never the enhancements'
    // adjustment, whose carry a check (which runs the step twice) would advance twice.
    tg::st32(r + kControl4, i % 2);
    tg::st32(r + kControl8, 1);
    tg::st32(r + kKind, kind);
    ring_point(r + kPosition, at, 20.0 * (i % 3) - 20, 0.5f);
    const double a = 2 * kPi * at / natives_math::kRing500;
    const float tx = static_cast<float>(-std::sin(a)), tz = static_cast<float>(std::cos(a));
    // The bike's matrix: right, up, forward (along the ring), no translation.
    const float m[12] = {tz, 0, -tx, 0, 1, 0, tx, 0, tz, 0, 0, 0};
    for (uint32_t j = 0; j < 12; ++j) put_f(r + kMatrix + 4 * j, m[j]);
    put_v(r + kDirection, tx, 0, tz);
    put_v(r + kForward, tx, 0, tz);
    put_f(r + kLimit, 25.0f);
    put_f(r + kSpeed, speed);
    put_f(r + kSpeedTarget, speed + 2);
    put_f(r + kSpeedCopy, speed);
    tg::st32(r + kMeasured, static_cast<uint32_t>(static_cast<int32_t>(speed * 3.6f)));
    tg::st32(r + kWorking, static_cast<uint32_t>(static_cast<int32_t>(speed * 3.6f)));
    tg::st32(r + kOnGround, 1);
    tg::st32(r + 11708, i % 2);
    tg::st32(r + kIndex, i);
    tg::st32(r + kTrackPos, static_cast<uint32_t>(at));
    tg::st32(r + kSlot, i % 3);
    put_f(r + kSlotOffset, 240.0f * static_cast<float>(i % 3));
    for (uint32_t o : {kFront, kRear, kSecondPoint}) std::memcpy(M + r + o, M + r + kPosition, 12);
    put_f(r + 11933, 0.5f);
    put_f(r + 11937, 1.0f);
    tg::st32(r + kNotSteered, 0);
    for (uint32_t j = 0; j < 12; ++j) put_f(r + 12421 + 4 * j, m[j]);
    std::memcpy(M + r + 12469, M + r + kPosition, 12);
}

inline void write_bike_fixture(Seeded& rng) {
    natives_math::write_fixture(rng);
    write_constants();
    write_answers();
    tg::st32(kRunningTrackBase, kFixRing500);
    tg::st32(kRunningTrackCount, natives_math::kRing500);
    for (uint32_t i = 0; i < kBikes; ++i) place_bike(i, 40.0 + 7.0 * i, 10.0f + static_cast<float>(i), i % 4);
}

// ---- seeded bike states ----

inline float unit(Seeded& rng) { return static_cast<float>(static_cast<double>(rng.next()) / 4294967296.0 * 2 - 1); }
inline float around(Seeded& rng, float magnitude) { return unit(rng) * magnitude; }
// A value of about the magnitude, or now and then +-0 or a small whole number.
inline float value(Seeded& rng, float magnitude) {
    switch (rng.below(10)) {
    case 0: return rng.one_in(2) ? 0.0f : -0.0f;
    case 1: return static_cast<float>(rng.between(-3, 3));
    default: return around(rng, magnitude);
    }
}

// Bike i in a seeded state that every function can take: positions near the ring, the
// matrix and vectors of unit size, angles of a few turns, speeds, timers and words of
// both signs and zero, the other bikes near it in slots 0 to 2.
inline void seeded_bike(uint32_t i, Seeded& rng) {
    using namespace bike_sim;
    const double at = static_cast<double>(rng.below(500 * 16)) / 16.0;
    place_bike(i, at, value(rng, 30), rng.below(4));
    const uint32_t r = record(i);
    ring_point(r + kPosition, at, around(rng, 60), around(rng, 10));
    ring_point(r + kFront, at + around(rng, 1), around(rng, 60), around(rng, 10));
    ring_point(r + kRear, at + around(rng, 1), around(rng, 60), around(rng, 10));
    ring_point(r + kSecondPoint, at + around(rng, 1), around(rng, 60), around(rng, 10));
    ring_point(r + 12469, at + around(rng, 1), around(rng, 60), around(rng, 10));
    for (uint32_t j = 0; j < 9; ++j) {
        if (rng.one_in(3)) put_f(r + kMatrix + 4 * j, value(rng, 1));
        if (rng.one_in(3)) put_f(r + 12421 + 4 * j, value(rng, 1));
    }
    for (uint32_t j = 9; j < 12; ++j) put_f(r + kMatrix + 4 * j, rng.one_in(3) ? value(rng, 2) : 0.0f);
    for (uint32_t o : {kDirection, kForward}) put_v(r + o, value(rng, 1), value(rng, 1), value(rng, 1));
    tg::st32(r + kControl4, rng.below(2));
    tg::st32(r + kControl8, rng.below(2));
    put_f(r + kLimit, 5.0f + static_cast<float>(rng.below(40)));
    put_f(r + kSpeedTarget, value(rng, 40));
    put_f(r + kSpeedCopy, value(rng, 60));
    tg::st32(r + kMeasured, static_cast<uint32_t>(rng.between(-20, 150)));
    tg::st32(r + kWorking, static_cast<uint32_t>(rng.between(-20, 150)));
    put_f(r + kSpeedChange, value(rng, 60));
    tg::st32(r + kOnGround, rng.below(3) != 0);
    tg::st32(r + 11708, rng.below(2));
    tg::st32(r + 11817, rng.below(2));
    tg::st32(r + kSlot, rng.below(4));
    put_f(r + kSlotOffset, rng.one_in(4) ? 240.0f * static_cast<float>(rng.below(3)) : value(rng, 500));
    put_f(r + kTimer, rng.one_in(2) ? 0.0f : static_cast<float>(rng.below(300)));
    put_f(r + kLeanTarget, value(rng, 1));
    put_f(r + kLeanValue, value(rng, 1));
    for (uint32_t o = 11917; o <= 11941; o += 4) put_f(r + o, value(rng, 7));
    put_f(r + 11833, value(rng, 10));
    tg::st32(r + kTurnAngle, rng.one_in(3) ? bits_of(value(rng, 2)) : static_cast<uint32_t>(rng.between(-2, 2)));
    tg::st32(r + kNotSteered, rng.one_in(5));
    tg::st32(r + kTrackPos, static_cast<uint32_t>(static_cast<uint32_t>(at) + rng.between(-2, 2) + 500) % 500);
    put_f(r + 64, value(rng, 5));
}

// The shared state a seeded case varies besides the bikes: the frame time, the game's
// words and the callees' answers.
inline void seeded_world(Seeded& rng) {
    static const float kTimes[] = {2.5f, 3.0f, 4.0f, 5.0f, 6.0f, -1.0f};
    put_f(bike_sim::kFrameTime, kTimes[rng.below(6)]);
    tg::st32(bike_sim::kStandStill, rng.one_in(8));
    tg::st32(bike_sim::kPositionFactor, rng.between(0, 3));
    tg::st32(bike_sim::kAiMode, rng.below(2));
    tg::st32(bike_sim::kGroundPointsOn, rng.below(2));
    tg::st32(bike_sim::kLeanMode, rng.below(4));
    tg::st32(bike_sim::kBikeCount, rng.between(1, kBikes));
    put_d(bike_fix::kBalance, around(rng, 8));
    put_d(bike_fix::kResponse, around(rng, 2));
    tg::st32(bike_fix::kFreeSlot, static_cast<uint32_t>(rng.between(-1, 3)));
    tg::st32(bike_fix::kFreeBike, static_cast<uint32_t>(rng.between(-1, static_cast<int32_t>(kBikes) - 1)));
    tg::st32(bike_fix::kOtherSlot, static_cast<uint32_t>(rng.between(-1, static_cast<int32_t>(kBikes) - 1)));
    tg::st32(bike_fix::kHit, rng.one_in(4));
    put_v(bike_fix::kHitPoint, 1000.0f + around(rng, 20), around(rng, 5), around(rng, 40));
    tg::st32(bike_fix::kClearAhead, rng.below(2));
}

// A seeded case of function f: the world, every bike, the one deciding; answers the
// deciding record and the step time.
struct Case {
    uint32_t bike;
    float time;
};
inline Case seeded_case(Seeded& rng) {
    seeded_world(rng);
    for (uint32_t i = 0; i < kBikes; ++i) seeded_bike(i, rng);
    const uint32_t i = rng.below(kBikes);
    const float time = rng.one_in(8) ? static_cast<float>(rng.below(4)) : 1.0f + around(rng, 2);
    return {record(i), time};
}

}  // namespace natives_bike
