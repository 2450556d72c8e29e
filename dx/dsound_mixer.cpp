// The DirectSound software mixer: gathers the playing voices with their gains, mixes
// them with linear interpolation into a 32-bit accumulator and saturates once.
#include "dx/dsound_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/host_audio.h"
#include "runtime/module_interface.h"

namespace dx::sound {

namespace {

// Mixer::mix holds mu while it refills playing_ with the sounding voices and their gains, silences
// those outside the cap, lets mix_voice add each voice to acc_, and clamps the sums to 16 bits.
// mix_voice turns a voice's byte position into a frame index and a 16.16 step, then either jumps
// ahead arithmetically when both gains are zero or runs the mix_frames instance for its format.
// Both routes store the new play state in the Voice, so the next call resumes where this one
// stopped.
constexpr int32_t kSilentBelow = -9999;  // volume or pan beyond ±9999 silences a side

// A factor of unity or more is unity; nothing (NaN included) gives a negative gain.
int32_t q15(float factor) {
    if (!(factor > 0.0f)) return 0;
    return static_cast<int32_t>(std::min(1.0f, factor) * 32768.0f + 0.5f);
}

// Attenuation is in amplitude, 20 dB per factor of ten, hence the 2000: -600 gives 10^-0.3, about
// 0.501.
float decibel_factor(int32_t hundredths) { return powf(10.0f, static_cast<float>(hundredths) / 2000.0f); }

inline int32_t sample16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// One audible voice over `frames` output frames. The frame after the last is frame 0
// when looping and the last frame itself otherwise; a one-shot that runs off its end
// stops at once and adds nothing further.
template <bool kEightBit, bool kStereo>
void mix_frames(Voice& v, Gains g, uint32_t frames, uint32_t h, uint32_t count, uint32_t step, uint64_t at,
                uint32_t w, int32_t* acc) {
    const uint8_t* base = M + v.data;
    constexpr uint32_t kRight = kStereo ? (kEightBit ? 1 : 2) : 0;
    for (uint32_t i = 0; i < frames; ++i) {
        uint64_t next = at + 1;
        if (next >= count) next = v.is_looping ? 0 : at;
        const uint8_t* fa = base + static_cast<size_t>(at) * h;
        const uint8_t* fb = base + static_cast<size_t>(next) * h;
        int32_t left, right;
        if constexpr (kEightBit) {
            // This is the 14-bit weight times 256, which scales the byte difference to 16 bits in
            // the same multiplication. A difference of 10 at w = 32768 gives 10 * 2097152 >> 14 =
            // 1280, half of 10 * 256.
            const int32_t weight = static_cast<int32_t>((w & ~3u) << 6);
            left = fa[0] * 256 + (((fb[0] - fa[0]) * weight) >> 14) - 32768;
            right = kStereo ? fa[kRight] * 256 + (((fb[kRight] - fa[kRight]) * weight) >> 14) - 32768 : left;
        } else {
            // Two bits are dropped so that the largest difference, 65535, times 16383 still fits
            // in 32 signed bits.
            const int32_t weight = static_cast<int32_t>(w >> 2);
            const int32_t la = sample16(fa), lb = sample16(fb);
            left = la + (((lb - la) * weight) >> 14);
            if constexpr (kStereo) {
                const int32_t ra = sample16(fa + kRight), rb = sample16(fb + kRight);
                right = ra + (((rb - ra) * weight) >> 14);
            } else {
                right = left;
            }
        }
        // A full-scale sample at unity gain gives a product of at most 2^30 in magnitude and adds
        // at most 32768 to the sum.
        acc[2 * i] += (left * g.left) >> 15;
        acc[2 * i + 1] += (right * g.right) >> 15;

        const uint64_t moved = uint64_t{w} + step;
        at += moved >> 16;
        w = static_cast<uint32_t>(moved & 0xFFFF);
        if (at >= count) {
            if (!v.is_looping) {
                v.is_playing = false;
                v.pos = 0;
                v.frac = 0;
                return;
            }
            // A large step can pass the end of a short loop more than once, so one subtraction of
            // count would not be enough.
            at %= count;
        }
    }
    v.pos = static_cast<uint32_t>(h * at);
    v.frac = w;
}

}  // namespace

Gains voice_gains(int32_t volume, int32_t pan, float sfx_gain) {
    const float factor = (volume < kSilentBelow ? 0.0f : decibel_factor(volume)) * sfx_gain;
    float left = factor, right = factor;
    if (pan > 0) left = pan > -kSilentBelow ? 0.0f : factor * decibel_factor(-pan);
    if (pan < 0) right = pan < kSilentBelow ? 0.0f : factor * decibel_factor(pan);
    return {q15(left), q15(right)};
}

int64_t parse_voice_cap(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

void Mixer::mix_voice(Voice& v, Gains g, uint32_t frames) {
    const uint32_t h = v.block_align ? v.block_align : 1;
    // Less than one whole frame would make count 0, and the modulo operations below divide by it.
    if (v.size < h) {
        v.is_playing = false;
        return;
    }
    const uint32_t count = v.size / h;
    const uint32_t rate = v.frequency ? v.frequency : v.rate;
    // A rate of 22050 at an output of 44100 gives 32768, half a source frame per output frame.
    const uint32_t step = static_cast<uint32_t>(uint64_t{rate} * 65536 / static_cast<uint32_t>(mix_rate));
    uint64_t at = v.pos / h;
    if (at >= count) at = 0;
    const uint32_t w = v.frac;

    if (g.left == 0 && g.right == 0) {
        // Unheard: one step over the whole output.
        const uint64_t total = uint64_t{step} * frames + w;
        const uint64_t end = at + total / 65536;
        if (end < count || v.is_looping) {
            v.pos = static_cast<uint32_t>(h * (end % count));
            v.frac = static_cast<uint32_t>(total % 65536);
        } else {
            v.is_playing = false;
            v.pos = 0;
            v.frac = 0;
        }
        return;
    }
    const bool eight_bit = v.bits == 8, stereo = v.channels >= 2;
    int32_t* acc = acc_.data();
    if (eight_bit && stereo) mix_frames<true, true>(v, g, frames, h, count, step, at, w, acc);
    else if (eight_bit) mix_frames<true, false>(v, g, frames, h, count, step, at, w, acc);
    else if (stereo) mix_frames<false, true>(v, g, frames, h, count, step, at, w, acc);
    else mix_frames<false, false>(v, g, frames, h, count, step, at, w, acc);
}

int Mixer::mix(uint8_t* out, int bytes) {
    const uint32_t frames = bytes > 0 ? static_cast<uint32_t>(bytes) / 4 : 0;
    std::lock_guard<std::mutex> lock(mu);
    if (cap_ == kCapUnread) cap_ = parse_voice_cap(std::getenv("SKARVEL_MIX_VOICES"));

    playing_.clear();
    for (Voice* v : voices) {
        if (v->is_playing && v->size != 0) playing_.push_back({v, voice_gains(v->volume, v->pan, host::sfx_gain())});
    }
    if (cap_ > 0 && static_cast<uint64_t>(cap_) < playing_.size()) {
        const auto loudness = [](const Playing& p) { return std::max(p.gains.left, p.gains.right); };
        const auto heard_end = playing_.begin() + cap_;
        // This only partitions the voices around the cap, without sorting them; which of several
        // equally loud voices stays heard is unspecified.
        std::nth_element(playing_.begin(), heard_end, playing_.end(),
                         [&](const Playing& a, const Playing& b) { return loudness(a) > loudness(b); });
        // Capped voices stay in the list with zero gains, so their positions still advance and
        // one-shots still end.
        for (auto it = heard_end; it != playing_.end(); ++it) it->gains = {};
    }
    // With no voice playing, out is left untouched and the caller gets 0.
    if (playing_.empty()) return 0;

    acc_.assign(size_t{frames} * 2, 0);
    for (const Playing& p : playing_) mix_voice(*p.voice, p.gains, frames);

    for (size_t i = 0; i < acc_.size(); ++i) {
        const int16_t s = static_cast<int16_t>(std::clamp(acc_[i], -32768, 32767));
        std::memcpy(out + 2 * i, &s, 2);
    }
    return static_cast<int>(frames * 4);
}

}  // namespace dx::sound
