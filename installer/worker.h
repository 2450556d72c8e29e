// The install worker: unpacks the store installer and copies the game files, then builds
// the game-code module with the kit's recompiler and installs it in the data folder.
#pragma once

#include <cstdint>

#include "installer/decision.h"
#include "installer/status.h"
#include "platform/export.h"

namespace installer {

// The worker thread's body; sets status->done as its very last action.
SKARVEL_API void work(Job job, Status* status);

// The two steps; false when the step failed (status->error_text says why).
SKARVEL_API bool unpack(const Job& job, Status* status, int32_t step);
SKARVEL_API bool build(const Job& job, Status* status, int32_t step);

}  // namespace installer
