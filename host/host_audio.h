// Host audio output: one SDL playback device pulling every open source, the master,
// effects and music gains, and the decoder interface of a CD-audio track.
#pragma once

#include <SDL3/SDL_audio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/export.h"

namespace host {

// Writes up to `bytes` bytes of the source's format into dst and returns how many it
// wrote; 0 or less means none. Runs on SDL's audio thread.
using AudioFill = std::function<int(uint8_t* dst, int bytes)>;

// Opens the playback device on the first call; later calls only answer whether it is
// open. A failed or refused open is never retried.
SKARVEL_API bool audio_init();

// A stream from `format` to the device format, pulled through `fill`; null without audio.
SKARVEL_API SDL_AudioStream* audio_open_source(const SDL_AudioSpec& format, AudioFill fill);
// Unbinds and destroys the stream, then frees its fill; null or unknown streams are ignored.
SKARVEL_API void audio_close_source(SDL_AudioStream* stream);

// The device's sample rate in Hz (44100 without a device).
SKARVEL_API int audio_device_rate();

// The master gain is the device gain; the effects and music gains are read and applied
// by the sources themselves.
SKARVEL_API void set_master_gain(float gain);
SKARVEL_API void set_sfx_gain(float gain);
SKARVEL_API void set_music_gain(float gain);
SKARVEL_API float sfx_gain();
SKARVEL_API float music_gain();

// A decoder of one CD-audio track into 16-bit stereo 44100 Hz samples.
class SKARVEL_API TrackDecoder {
public:
    virtual ~TrackDecoder();
    // Bytes written to dst; fewer than asked at the end, 0 or less at the end or on error.
    virtual int read(uint8_t* dst, int bytes) = 0;
    // Places the next read `offset` bytes into the track's sample data.
    virtual bool seek(uint64_t offset) = 0;
};

// This system has no decoder for compressed tracks: always empty.
SKARVEL_API std::unique_ptr<TrackDecoder> open_mp3_track(const std::string& path);

}  // namespace host
