// The kernel-object handle table and the guest path functions.
#include "win32/support.h"

#include <string_view>
#include <utility>
#include <vector>

#include "platform/plat.h"

namespace w32 {

Object::~Object() = default;

namespace {

constexpr uint32_t kFirstHandle = 0x100;
constexpr uint32_t kHandleStep = 4;

// Handles are issued in ascending steps of 4 and never reused, so the table is a window
// of slots from the oldest handle that may be open to the newest: a lookup is one
// subtraction and one index, and closed slots at the front are dropped in batches.
// Invariant: first_ + kHandleStep * slots_.size() == next_ (32-bit arithmetic).
class HandleTable {
public:
    uint32_t add(std::unique_ptr<Object> object) {
        const uint32_t handle = next_;
        next_ += kHandleStep;
        slots_.push_back(std::move(object));
        return handle;
    }

    Object* get(uint32_t handle) const {
        const uint32_t offset = handle - first_;
        if (offset % kHandleStep != 0) return nullptr;
        const uint32_t index = offset / kHandleStep;
        return index < slots_.size() ? slots_[index].get() : nullptr;
    }

    bool close(uint32_t handle) {
        const uint32_t offset = handle - first_;
        const uint32_t index = offset / kHandleStep;
        if (offset % kHandleStep != 0 || index >= slots_.size() || !slots_[index]) return false;
        // The table is consistent again before the object's destructor runs.
        std::unique_ptr<Object> closing = std::move(slots_[index]);
        while (head_ < slots_.size() && !slots_[head_]) ++head_;
        if (head_ * 2 >= slots_.size()) {
            slots_.erase(slots_.begin(), slots_.begin() + head_);
            first_ += kHandleStep * static_cast<uint32_t>(head_);
            head_ = 0;
        }
        return true;
    }

private:
    uint32_t first_ = kFirstHandle;  // the handle of slots_[0]
    uint32_t next_ = kFirstHandle;
    size_t head_ = 0;                // slots_ below this index are all closed
    std::vector<std::unique_ptr<Object>> slots_;
};

HandleTable handles;

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// "C:x" names x in the current directory of drive C (the root of any other drive).
std::string drive_relative(const std::string& path) {
    std::string base = ascii_upper(path[0]) == ascii_upper(guest_cwd[0]) ? guest_cwd : path.substr(0, 2) + "\\";
    if (base.back() != '\\') base += '\\';
    return base + path.substr(2);
}

std::string absolute(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') {
        if (path.size() == 2) return path + "\\";
        return path[2] == '\\' ? path : drive_relative(path);
    }
    if (!path.empty() && path[0] == '\\') return guest_cwd.substr(0, 2) + path;
    std::string joined = guest_cwd;
    if (joined.back() != '\\') joined += '\\';
    return joined + path;
}

// A component that names this folder or its parent once the trailing dots and blanks
// that Windows drops are gone ("..", ". ", "...").
bool climbs(std::string_view component) {
    return component.find_first_not_of(". ") == std::string_view::npos;
}

// Appends one component to the host path: the spelling on disk when there is one,
// else the game's. A ":" would make a drive or a stream name of it on Windows.
void append_component(plat::FileSystem* fs, std::string* host, std::string_view component) {
    const size_t folder_end = host->size();
    if (!host->empty()) host->push_back('/');
    const size_t start = host->size();
    host->append(component);
    if (component.find(':') != std::string_view::npos) {
        for (size_t i = start; i < host->size(); ++i)
            if ((*host)[i] == ':') (*host)[i] = '_';
        return;
    }
    if (fs->stat(*host).exists) return;
    for (const std::string& entry : fs->list_dir(host->substr(0, folder_end))) {
        if (equal_ignoring_case(entry, component)) {
            host->replace(start, std::string::npos, entry);
            return;
        }
    }
}

}  // namespace

const char* const GUEST_ROOT = "C:\\SKARVEL";
std::string guest_cwd = GUEST_ROOT;

uint32_t handle_add(std::unique_ptr<Object> object) { return handles.add(std::move(object)); }
Object* handle_get(uint32_t handle) { return handles.get(handle); }
bool handle_close(uint32_t handle) { return handles.close(handle); }

std::string guest_full_path(const std::string& path) {
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '/') c = '\\';
    const std::string full = absolute(slashed);

    std::vector<std::string_view> parts;
    const std::string_view rest = std::string_view(full).substr(3);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find('\\', pos);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }

    std::string result = full.substr(0, 3);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += '\\';
        result.append(parts[i]);
    }
    return result;
}

std::string host_path(const std::string& guest_path) {
    const std::string full = guest_full_path(guest_path);
    std::string_view rest = std::string_view(full).substr(3);
    // The install folder is the game folder itself: only its letters are compared.
    const std::string_view root_name = std::string_view(GUEST_ROOT).substr(3);
    if (equal_ignoring_case(rest.substr(0, root_name.size()), root_name)) rest.remove_prefix(root_name.size());

    plat::FileSystem* fs = plat::host()->fs;
    std::string host;
    size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] == '\\') {
            ++pos;
            continue;
        }
        size_t end = rest.find('\\', pos);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view component = rest.substr(pos, end - pos);
        if (!climbs(component)) append_component(fs, &host, component);
        pos = end;
    }
    return host.empty() ? "." : host;
}

}  // namespace w32
