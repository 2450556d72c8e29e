// Reading a guest file handle from host code, without a guest call frame: the form of
// rt::read_file that the native replacements of the game's file reads call. The host-path
// form is in runtime/file_helpers.h.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace rt {

// Reads up to `length` bytes of the file behind a guest file handle into guest memory at
// `buffer` and stores the count (0 at the end of the file). False, with *read untouched,
// when the handle is no file handle, the buffer lies in the null area or the host read
// fails. Sets no last error; timed and counted like ReadFile. A range past the end of
// the guest space is fatal.
SKARVEL_API bool read_file(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t* read);

}  // namespace rt
