// KERNEL32: the game's INI files. A bare name or a path under C:\WINDOWS\ lives in the
// game folder's "windows" folder under a lower-case name; any other path goes where
// w32::host_path puts it. Every call parses the file afresh, and every write rewrites it
// whole: sections and keys sorted byte-wise, names in lower case, comments and blank
// lines dropped, CR LF line ends.
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/support.h"

namespace {

using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

constexpr std::string_view kWindowsPrefix = "c:\\windows\\";
constexpr char kWindowsFolder[] = "windows";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return "";
    return std::string(text.substr(start, text.find_last_not_of(kBlanks) - start + 1));
}

// "windows/" and the rest of a path under C:\WINDOWS\, lower-cased, with "/" separators.
// A component of dots and blanks alone (which Windows may read as a parent) is dropped,
// and ":" (a drive or a stream) becomes "_", so the file stays inside "windows".
std::string windows_folder_path(std::string_view rest) {
    std::string host = kWindowsFolder;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find('\\', pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string component = lower(std::string(rest.substr(pos, end - pos)));
        pos = end + 1;
        if (component.find_first_not_of(". ") == std::string::npos) continue;
        for (char& c : component)
            if (c == ':') c = '_';
        host += '/';
        host += component;
    }
    return host;
}

std::string ini_host_path(uint32_t guest_name) {
    std::string name = w32::read_string(guest_name);
    if (name.find_first_of("\\/") == std::string::npos) name = "C:\\WINDOWS\\" + name;
    const std::string full = w32::guest_full_path(name);
    if (lower(full.substr(0, kWindowsPrefix.size())) == kWindowsPrefix)
        return windows_folder_path(std::string_view(full).substr(kWindowsPrefix.size()));
    return w32::host_path(full);
}

// A file that cannot be read parses as empty.
IniFile ini_load(const std::string& host_path) {
    IniFile ini;
    std::vector<std::string> lines;
    if (!rt::read_lines(host_path, lines)) return ini;
    // Windows editors may start the file with a byte-order mark, which would hide the
    // first section header.
    if (!lines.empty() && lines.front().starts_with(kByteOrderMark)) lines.front().erase(0, 3);
    std::string section;
    for (const std::string& raw : lines) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = lower(trim(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        ini[section][lower(trim(std::string_view(line).substr(0, equals)))] = trim(std::string_view(line).substr(equals + 1));
    }
    return ini;
}

std::string ini_text(const IniFile& ini) {
    std::string text;
    for (const auto& [section, keys] : ini) {
        text += "[" + section + "]\r\n";
        for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    }
    return text;
}

// The value of section/key, when both are named and present.
const std::string* find_value(const IniFile& ini, const std::string& section, const std::string& key) {
    const auto s = ini.find(lower(section));
    if (s == ini.end()) return nullptr;
    const auto k = s->second.find(lower(key));
    return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace

// A null section or key gives the default: the lists of names are not offered.
SKARVEL_SHIM(KERNEL32, GetPrivateProfileStringA, 6) {
    const uint32_t section = f.arg(0), key = f.arg(1), buffer = f.arg(3), size = f.arg(4);
    const IniFile ini = ini_load(ini_host_path(f.arg(5)));
    std::string result = w32::read_string(f.arg(2));
    if (!w32::is_null(section) && !w32::is_null(key)) {
        if (const std::string* value = find_value(ini, w32::read_string(section), w32::read_string(key))) result = *value;
    }
    f.ret(w32::is_null(buffer) ? 0 : rt::write_cstr(buffer, result, size));
}

// A key that holds no number gives 0, not the default.
SKARVEL_SHIM(KERNEL32, GetPrivateProfileIntA, 4) {
    const IniFile ini = ini_load(ini_host_path(f.arg(3)));
    const std::string* value = find_value(ini, w32::read_string(f.arg(0)), w32::read_string(f.arg(1)));
    f.ret(value ? static_cast<uint32_t>(std::atoi(value->c_str())) : f.arg(2));
}

// Sets a key (text given), removes it (no text) or removes the section (no key), then
// rewrites the file. 0 when the file cannot be written; it then keeps its old bytes.
SKARVEL_SHIM(KERNEL32, WritePrivateProfileStringA, 4) {
    const uint32_t key = f.arg(1), text = f.arg(2);
    const std::string path = ini_host_path(f.arg(3));
    IniFile ini = ini_load(path);
    const std::string section = lower(w32::read_string(f.arg(0)));
    if (w32::is_null(key)) {
        ini.erase(section);
    } else if (w32::is_null(text)) {
        ini[section].erase(lower(w32::read_string(key)));
    } else {
        ini[section][lower(w32::read_string(key))] = w32::read_string(text);
    }
    plat::host()->fs->make_dir(kWindowsFolder);
    if (!rt::replace_file(path, ini_text(ini))) {
        rt::log("ini: cannot write %s\n", path.c_str());
        return f.ret(0);
    }
    f.ret(1);
}
