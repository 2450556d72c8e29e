// BMP snapshots of presented 2D frames, for checking what the player would have seen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace host {

struct SnapshotConfig {
    std::string dir;  // empty: no snapshots
    uint64_t every = 60;
};

// The configuration from the values of SKARVEL_SNAPSHOT_DIR and SKARVEL_SNAPSHOT_EVERY
// (null when unset): an interval below 2 saves every frame, none means `fallback`.
SKARVEL_API SnapshotConfig snapshot_config(const char* dir, const char* every,
                                           uint64_t fallback = 60);

// Saves the w x h RGBA frame as "<dir>/frame_<frame, 6 digits>.bmp" when `frame` is a
// multiple of the interval; a file that cannot be written is skipped.
SKARVEL_API void save_snapshot(const SnapshotConfig& config, uint64_t frame,
                               const uint32_t* rgba, int w, int h);

// Writes the w x h RGBA frame as "<dir>/<name>_<number, 6 digits>.bmp"; nothing when the
// folder is empty or the file cannot be written.
SKARVEL_API void write_snapshot(const std::string& dir, const char* name, uint64_t number,
                                const uint32_t* rgba, int w, int h);

}  // namespace host
