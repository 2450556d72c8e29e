// Path conversions and the trimmed whole-file read of the installer.
#include "installer/text_and_paths.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "runtime/file_helpers.h"
#include "runtime/utf8_path.h"

namespace installer {

namespace fs = std::filesystem;

fs::path P(const std::string& text) { return rt::to_path(text); }

std::string S(const fs::path& path) { return rt::to_utf8(path); }

std::string read_text(const fs::path& path) {
    std::vector<uint8_t> bytes;
    if (!rt::read_file(S(path), bytes)) return "";
    std::string text(bytes.begin(), bytes.end());
    // For "abc \r\n" the last kept index is 2 and the erase starts at 3; text made only of blanks
    // gives npos and is erased whole.
    const size_t end = text.find_last_not_of(" \r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The error_code overload keeps a failed lookup from throwing; it yields a status that exists()
// takes as false.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

}  // namespace installer
