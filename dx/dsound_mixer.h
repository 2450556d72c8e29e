// The software mixer behind DirectSound: every played sound buffer mixed into one 16-bit
// stereo stream, with volume, pan and frequency, linear interpolation and an optional
// cap on the number of voices heard. Internal to the dx layer; the unit tests and the
// benchmark drive it with fixed byte counts, without SDL.
//
// Everything runs in integers after the per-call gains: Q15 gains (32768 = unity),
// 16.16 positions, 14-bit interpolation weights and 32-bit sums saturated once at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace dx::sound {

constexpr int32_t kUnity = 32768;  // Q15

// One sound buffer as the mixer sees it: its format and sample memory, fixed from
// creation, and its play state, which Mixer::mu guards.
struct Voice {
    uint16_t channels = 2;
    uint16_t block_align = 4;  // bytes per frame; 0 plays as 1
    uint16_t bits = 16;        // 8: unsigned bytes; anything else: signed 16-bit
    uint32_t rate = 22050;
    uint32_t data = 0;  // guest address of the samples (readable to size + 16)
    uint32_t size = 0;  // bytes

    uint32_t pos = 0;   // bytes
    uint32_t frac = 0;  // 0..65535 of the current frame
    // Written under mu; GetStatus, the game's busiest poll, reads it without taking mu.
    std::atomic<bool> is_playing{false};
    bool is_looping = false;  // written only by the guest thread
    int32_t volume = 0;      // hundredths of a decibel, 0 = full
    int32_t pan = 0;         // < 0 attenuates the right side, > 0 the left
    uint32_t frequency = 0;  // 0: rate
};

struct Gains {
    int32_t left = 0;
    int32_t right = 0;
};

// The Q15 gains of a voice at this volume, pan and effects gain.
Gains voice_gains(int32_t volume, int32_t pan, float sfx_gain);

// SKARVEL_MIX_VOICES as the mixer reads it: a signed decimal number, 0 without one.
int64_t parse_voice_cap(const char* text);

// Built before the mix stream opens and destroyed after the host audio's exit step has
// stopped it, so the audio thread never mixes into freed state.
class Mixer {
public:
    // Guards the play state of every voice and `voices`. Never held across a host audio
    // call, never taken twice on one thread.
    std::mutex mu;
    // Every voice played at least once and not yet destroyed, in order of first play.
    std::vector<Voice*> voices;
    // Output rate; set before the mix stream opens and fixed from then on.
    int mix_rate = 44100;

    // Mixes bytes / 4 frames into out (interleaved signed 16-bit left, right) and answers
    // the bytes written: 0 when no voice plays. Takes mu for the whole call.
    int mix(uint8_t* out, int bytes);

    // The voice limit; read from SKARVEL_MIX_VOICES at the first mix when not set.
    void set_voice_cap(int64_t cap) { cap_ = cap; }

private:
    struct Playing {
        Voice* voice;
        Gains gains;
    };
    void mix_voice(Voice& v, Gains g, uint32_t frames);

    static constexpr int64_t kCapUnread = INT64_MIN;
    int64_t cap_ = kCapUnread;
    std::vector<int32_t> acc_;      // two per output frame
    std::vector<Playing> playing_;  // the voices of the current call
};

}  // namespace dx::sound
