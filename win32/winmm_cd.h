// The virtual audio CD, as the rest of the emulation sees it.
#pragma once

#include "platform/export.h"

namespace w32 {

// Run by the host event pump: posts the notice of a finished play.
SKARVEL_API void cd_audio_tick();

}  // namespace w32
