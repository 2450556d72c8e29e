// Our strings are UTF-8 on every host; std::filesystem paths are native (wide on
// Windows). These convert between the two without the locale getting a say.
#pragma once

#include <filesystem>
#include <string>

namespace rt {

inline std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// With "/" separators.
inline std::string to_generic_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace rt
