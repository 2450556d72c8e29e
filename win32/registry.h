// The registry's file, "registry.txt" in the game folder, read on the first registry call.
#pragma once

#include "platform/export.h"

namespace w32 {

// Drops the keys read and the keys open, so the next call reads the file again.
SKARVEL_API void registry_forget();

}  // namespace w32
