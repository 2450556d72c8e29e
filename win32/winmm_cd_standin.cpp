// No CD audio plays yet, so no play ever finishes.
#include "win32/winmm_cd.h"

namespace w32 {

void cd_audio_tick() {}

}  // namespace w32
