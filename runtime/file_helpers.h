// Whole-file reads and writes of host files (UTF-8 paths, no text translation).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace rt {

// What a whole-file read finds at a path. Only regular files (and links to them) are read
// whole: a FIFO would block the reader and a device may never end.
enum class FileKind { Missing, Regular, Other };
SKARVEL_API FileKind file_kind(const std::string& path);

// False when the path is no regular file, cannot be opened or holds more than
// `max_bytes`; `bytes` (`lines`) is then untouched.
SKARVEL_API bool read_file(const std::string& path, std::vector<uint8_t>& bytes, uint64_t max_bytes = UINT64_MAX);
// Lines split at "\n"; a "\r" stays part of its line.
SKARVEL_API bool read_lines(const std::string& path, std::vector<std::string>& lines,
                            uint64_t max_bytes = UINT64_MAX);
// The same split of a text already in memory.
SKARVEL_API std::vector<std::string> split_lines(std::string_view text);
SKARVEL_API bool write_file(const std::string& path, const std::string& text);
// Rewrites a file the player keeps: writes path + ".new" whole, then renames it over
// path. On any failure the old file stays as it was and the new one is removed.
SKARVEL_API bool replace_file(const std::string& path, const std::string& text);

}  // namespace rt
