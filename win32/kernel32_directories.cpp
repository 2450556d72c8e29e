// KERNEL32: names in the game folder. The guest current directory, full path names,
// attributes, deletion, and directory searches with wildcards, whose matches are fixed
// when the search starts.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "win32/file_times.h"
#include "win32/guest_buffers.h"
#include "win32/support.h"
#include "win32/win_errors.h"

namespace {

constexpr uint32_t kAttributeDirectory = 0x10, kAttributeNormal = 0x80;
constexpr uint32_t kInvalidValue = 0xFFFFFFFF;

// WIN32_FIND_DATAA.
constexpr uint32_t kFindDataSize = 320;
constexpr uint32_t kFindCreation = 4, kFindLastAccess = 12, kFindLastWrite = 20;
constexpr uint32_t kFindSizeHigh = 28, kFindSizeLow = 32, kFindName = 44, kFindAlternateName = 304;
constexpr uint32_t kFindNameSize = 260, kFindAlternateNameSize = 14;
constexpr size_t kAlternateNameLength = 12;

class FindState final : public w32::Object {
public:
    std::vector<std::string> matches;  // in listing order
    std::string dir;                   // the host folder listed
    uint64_t next_match = 0;
};

FindState* search_of(uint32_t handle) {
    w32::Object* object = w32::handle_get(handle);
    return object && typeid(*object) == typeid(FindState) ? static_cast<FindState*>(object) : nullptr;
}

bool same_letter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' any run, '?' any one character, the rest equal apart from case; '.' is no special
// character, so "*.*" matches only names with a dot.
bool wildcard_match(const char* pattern, const char* name) {
    while (*pattern != '*') {
        if (!*pattern) return !*name;
        if (!*name) return false;
        if (*pattern != '?' && !same_letter(*pattern, *name)) return false;
        ++pattern;
        ++name;
    }
    while (*pattern == '*') ++pattern;
    if (!*pattern) return true;
    for (; *name; ++name)
        if (wildcard_match(pattern, name)) return true;
    return false;
}

void put_text(uint8_t* out, const std::string& text, size_t size) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = 0;
}

// Fills one WIN32_FIND_DATAA from the next match; 0 with error 18 past the last one.
uint32_t find_next_into(FindState* search, uint32_t find_data) {
    if (search->next_match >= search->matches.size()) {
        rt::set_last_error(w32::kErrorNoMoreFiles);
        return 0;
    }
    const std::string& name = search->matches[search->next_match++];
    if (w32::is_null(find_data)) return 1;
    // A name removed since the listing is described by the empty info.
    const plat::FileInfo info = plat::host()->fs->stat(search->dir.empty() ? name : search->dir + "/" + name);
    uint8_t* out = w32::guest_span(find_data, kFindDataSize);
    std::memset(out, 0, kFindDataSize);
    const uint32_t attributes = info.is_dir ? kAttributeDirectory : kAttributeNormal;
    const uint64_t filetime = w32::filetime_from_unix(info.mtime);
    const uint32_t size_high = static_cast<uint32_t>(info.size >> 32), size_low = static_cast<uint32_t>(info.size);
    std::memcpy(out, &attributes, 4);
    for (uint32_t at : {kFindCreation, kFindLastAccess, kFindLastWrite}) std::memcpy(out + at, &filetime, 8);
    std::memcpy(out + kFindSizeHigh, &size_high, 4);
    std::memcpy(out + kFindSizeLow, &size_low, 4);
    put_text(out + kFindName, name, kFindNameSize);
    put_text(out + kFindAlternateName, name.substr(0, kAlternateNameLength), kFindAlternateNameSize);
    return 1;
}

// The sizing rule of the calls that hand out a path: too small a buffer gets the size
// needed (with its NUL) and nothing written.
uint32_t write_path(const std::string& path, uint32_t buffer, uint32_t size) {
    const uint32_t length = static_cast<uint32_t>(path.size());
    if (length >= size) return length + 1;
    if (w32::is_null(buffer)) {
        rt::set_last_error(w32::kErrorInvalidParameter);
        return 0;
    }
    rt::write_cstr(buffer, path, size);
    return length;
}

}  // namespace

SKARVEL_SHIM(KERNEL32, DeleteFileA, 1) {
    f.ret(plat::host()->fs->remove_file(w32::host_path(w32::read_string(f.arg(0)))) ? 1 : 0);
}

SKARVEL_SHIM(KERNEL32, GetFileAttributesA, 1) {
    const plat::FileInfo info = plat::host()->fs->stat(w32::host_path(w32::read_string(f.arg(0))));
    if (!info.exists) {
        rt::set_last_error(w32::kErrorFileNotFound);
        return f.ret(kInvalidValue);
    }
    f.ret(info.is_dir ? kAttributeDirectory : kAttributeNormal);
}

SKARVEL_SHIM(KERNEL32, SetFileAttributesA, 2) { f.ret(1); }

SKARVEL_SHIM(KERNEL32, GetFullPathNameA, 4) {
    const std::string full = w32::guest_full_path(w32::read_string(f.arg(0)));
    const uint32_t size = f.arg(1), buffer = f.arg(2), file_part_va = f.arg(3);
    const uint32_t result = write_path(full, buffer, size);
    if (result == full.size() && !w32::is_null(file_part_va)) {
        // The name after the last "\": the NUL for a folder path ending in one.
        w32::store32(file_part_va, buffer + static_cast<uint32_t>(full.rfind('\\') + 1));
    }
    f.ret(result);
}

SKARVEL_SHIM(KERNEL32, GetCurrentDirectoryA, 2) { f.ret(write_path(w32::guest_cwd, f.arg(1), f.arg(0))); }

// Only the guest's view moves: the host's current directory stays the game folder, and
// nothing checks that the folder exists.
SKARVEL_SHIM(KERNEL32, SetCurrentDirectoryA, 1) {
    w32::guest_cwd = w32::guest_full_path(w32::read_string(f.arg(0)));
    f.ret(1);
}

SKARVEL_SHIM(KERNEL32, FindFirstFileA, 2) {
    const std::string full = w32::guest_full_path(w32::read_string(f.arg(0)));
    const size_t slash = full.rfind('\\');
    const std::string folder = slash == std::string::npos ? full : full.substr(0, slash);
    std::string pattern = slash == std::string::npos ? full : full.substr(slash + 1);
    if (pattern == "*.*") pattern = "*";

    auto search = std::make_unique<FindState>();
    search->dir = w32::host_path(folder);
    for (std::string& name : plat::host()->fs->list_dir(search->dir))
        if (wildcard_match(pattern.c_str(), name.c_str())) search->matches.push_back(std::move(name));
    if (search->matches.empty()) {
        rt::set_last_error(w32::kErrorFileNotFound);
        return f.ret(kInvalidValue);
    }
    find_next_into(search.get(), f.arg(1));
    f.ret(w32::handle_add(std::move(search)));
}

SKARVEL_SHIM(KERNEL32, FindNextFileA, 2) {
    FindState* search = search_of(f.arg(0));
    f.ret(search ? find_next_into(search, f.arg(1)) : 0);
}

SKARVEL_SHIM(KERNEL32, FindClose, 1) { f.ret(w32::handle_close(f.arg(0)) ? 1 : 0); }
