// Whole-file reads and writes of host files (UTF-8 paths, no text translation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

namespace rt {

SKARVEL_API bool read_file(const std::string& path, std::vector<uint8_t>& bytes);
// Lines split at "\n"; a "\r" stays part of its line.
SKARVEL_API bool read_lines(const std::string& path, std::vector<std::string>& lines);
SKARVEL_API bool write_file(const std::string& path, const std::string& text);
// Rewrites a file the player keeps: writes path + ".new" whole, then renames it over
// path. On any failure the old file stays as it was and the new one is removed.
SKARVEL_API bool replace_file(const std::string& path, const std::string& text);

}  // namespace rt
