// The path and text helpers every part of the installer uses.
#pragma once

#include <filesystem>
#include <string>

#include "platform/export.h"

namespace installer {

// UTF-8 text to a file-system path, and back in the path's native form.
SKARVEL_API std::filesystem::path P(const std::string& text);
SKARVEL_API std::string S(const std::filesystem::path& path);

// The file's bytes without trailing blanks, CR and LF (tabs stay); empty when it cannot be
// read. Only a regular file is read.
SKARVEL_API std::string read_text(const std::filesystem::path& path);

// Any kind of entry counts, a link by what it points to; an error counts as absent.
SKARVEL_API bool present(const std::filesystem::path& path);

}  // namespace installer
