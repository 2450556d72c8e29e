// CD-audio tracks for tests: RIFF WAV files of 16-bit stereo 44100 Hz samples in a
// pattern that is never 0 and differs from track to track, so a recording shows where a
// track's samples begin, which track they came from and whether each one came through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cdtracks {

constexpr uint32_t kFrameBytes = 2352;      // one CD frame
constexpr uint32_t kFrameSamples = 1176;    // 16-bit values in a frame: 588 stereo pairs
constexpr uint32_t kFramesPerSecond = 75;

// Value n (interleaved: even n left, odd n right) of the track with this seed: left
// positive, right negative, magnitudes from 1001 up; seed 0 starts with 1001, -1001.
inline int16_t sample(uint32_t seed, uint64_t n) {
    const auto magnitude = static_cast<int32_t>(1001 + (n / 2 * 7 + uint64_t{seed} * 1009) % 20000);
    return static_cast<int16_t>(n % 2 ? -magnitude : magnitude);
}

struct Wav {
    uint32_t seed = 0;
    uint32_t frames = 1;           // whole frames of samples in the file
    uint32_t extra_bytes = 0;      // sample bytes past the last whole frame
    bool odd_chunk = false;        // an odd-sized chunk (with its pad byte) before "data"
    bool no_data = false;          // no "data" chunk at all
    uint32_t declared_frames = 0;  // above `frames`: the data chunk claims more than the file holds
};

inline std::vector<uint8_t> wav_bytes(const Wav& w) {
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* four) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(four[i]));
    };
    id("RIFF");
    u32(0);  // patched below
    id("WAVE");
    id("fmt ");
    u32(16);
    // PCM, 2 channels, 44100 Hz, 176400 bytes a second, 4 bytes a frame, 16 bits.
    for (uint8_t v : {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0}) b.push_back(v);
    if (w.odd_chunk) {
        id("LIST");
        u32(5);
        id("INFO");
        b.push_back('!');
        b.push_back(0);  // the pad byte after 5 bytes
    }
    if (!w.no_data) {
        const uint32_t bytes = w.frames * kFrameBytes + w.extra_bytes;
        id("data");
        u32(w.declared_frames > w.frames ? w.declared_frames * kFrameBytes : bytes);
        for (uint32_t n = 0; n < bytes / 2; ++n) {
            const auto v = static_cast<uint16_t>(sample(w.seed, n));
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        }
        if (bytes % 2) b.push_back(0x5A);
    }
    const auto riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return b;
}

inline bool write_wav(const std::string& path, const Wav& w) {
    const std::vector<uint8_t> bytes = wav_bytes(w);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// The tracks the test game's generator writes beside its game.EXE: "02.wav" and
// "03.wav", a fraction of a second each; the seed of each is its track number.
struct GameTrack {
    const char* name;
    uint32_t number;
    uint32_t frames;
};
inline constexpr GameTrack kGameTracks[] = {{"02.wav", 2, 30}, {"03.wav", 3, 20}};

}  // namespace cdtracks
