// The virtual audio CD, as the rest of the emulation sees it.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace w32 {

// Run by the host event pump: posts the notice of a finished play.
SKARVEL_API void cd_audio_tick();

// The fill function of the CD's audio stream (16-bit stereo 44100 Hz): the bytes the
// current play gives next, after the music gain; run by the audio thread, and by tests
// and benchmarks directly when no device is open.
SKARVEL_API int cd_pull(uint8_t* dst, int bytes);

// Stops any play and drops the disc, so the next open reads the tracks again.
SKARVEL_API void cd_forget_disc();

}  // namespace w32
