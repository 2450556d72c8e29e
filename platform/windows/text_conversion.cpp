// UTF-8 <-> UTF-16 at the system boundary; invalid sequences become whatever the
// system substitutes, never an error.
#include <windows.h>

#include "platform/windows/win_services.h"

namespace plat::windows {

std::wstring to_utf16(const std::string& text) {
    if (text.empty()) return {};
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // and embedded zeros are kept.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

std::string to_utf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the count includes the terminator: 0 is a failure, 1 an empty string, and a
    // two-byte character gives 3, trimmed to 2 below.
    if (bytes <= 1) return {};
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(bytes) - 1);
    return narrow;
}

}  // namespace plat::windows
