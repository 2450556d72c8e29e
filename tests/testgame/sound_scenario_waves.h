// What the "sound" scenario plays, shared by the scenario and the test that checks its
// recording: the sample data of every buffer and how long each phase lasts. No frame of
// any phase is silent in both channels, so a run of silence always marks a phase's end.
#pragma once

#include <cstdint>

namespace soundwaves {

constexpr uint32_t kRate = 44100;  // every buffer but the one-shot

// The looping waveform of phases 1, 2, 5 and 6: 16-bit stereo, left and right differ.
constexpr uint32_t kWaveFrames = 2000;
constexpr int16_t wave_left(uint32_t j) { return static_cast<int16_t>(8000 + (j % 250) * 96); }
constexpr int16_t wave_right(uint32_t j) { return static_cast<int16_t>(-(6000 + (j * 3 % 500) * 50)); }

// Phase 2's settings: a volume, then a pan with it, then half the rate at full volume.
constexpr int32_t kQuieter = -600;  // Q15 gain 16423
constexpr int32_t kPan = 600;       // with kQuieter: left 8231, right 16423
constexpr uint32_t kHalfRate = 22050;

// Phase 6's second looping buffer, quieter, whose sum with the first saturates.
constexpr uint32_t kSecondFrames = 1600;
constexpr int16_t second_left(uint32_t j) { return static_cast<int16_t>(20000 - static_cast<int32_t>(j % 160) * 200); }
constexpr int16_t second_right(uint32_t j) { return static_cast<int16_t>(4000 + (j % 400) * 70); }
constexpr int32_t kSecondVolume = -600;

// Phase 3: a looping stream buffer fed block after block; every frame of block k holds
// the same pattern, and after the last block the stream carries silence.
constexpr uint32_t kStreamBytes = 88200;  // half a second
constexpr uint32_t kBlockBytes = 2000;    // 500 frames; the size is no multiple, so Locks wrap
constexpr uint32_t kBlocks = 80;
constexpr int16_t stream_left(uint32_t block, uint32_t j) { return static_cast<int16_t>(300 * (block + 1) + (j & 255)); }
constexpr int16_t stream_right(uint32_t block, uint32_t j) { return static_cast<int16_t>(-stream_left(block, j)); }

// Phase 4: an 8-bit mono 22050 Hz one-shot of half a second, loud enough never to be 0.
constexpr uint32_t kShotRate = 22050;
constexpr uint32_t kShotFrames = 11025;
constexpr uint8_t shot_byte(uint32_t j) { return static_cast<uint8_t>(0x90 + j * 7 % 0x60); }

// Frames of its own buffer each looping phase plays at least (phase 5: each half).
constexpr uint32_t kPlayFrames = 5000;
constexpr uint32_t kResumeFrames = 3000;
// Mixed frames of silence between phases: more than 50 ms.
constexpr uint32_t kGapFrames = 3000;

}  // namespace soundwaves
