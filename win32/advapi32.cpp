// ADVAPI32: the registry, a flat table of key paths holding typed values, read once
// from "registry.txt" in the game folder and rewritten whole after every change. A key
// exists only as the exact path it was created or loaded under; names are matched
// without regard to case by keeping them in upper case.
//
// "registry.txt": one line per value, key path TAB value name TAB type in decimal TAB
// data as lower-case hexadecimal pairs, LF. Keys without values have no line.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "win32/guest_buffers.h"
#include "win32/registry.h"
#include "win32/win_errors.h"

namespace {

constexpr char kRegistryFile[] = "registry.txt";
constexpr uint32_t kCreatedNewKey = 1, kOpenedExistingKey = 2;

struct Value {
    uint32_t reg_type = 0;
    std::string reg_data;
};
using Key = std::map<std::string, Value>;

std::map<std::string, Key> keys;
std::map<uint32_t, std::string> open_keys;
uint32_t next_hkey = 0xF0000;
bool loaded = false;

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string root_name(uint32_t handle) {
    switch (handle) {
        case 0x80000000: return "HKEY_CLASSES_ROOT";
        case 0x80000001: return "HKEY_CURRENT_USER";
        case 0x80000002: return "HKEY_LOCAL_MACHINE";
        case 0x80000003: return "HKEY_USERS";
        default: break;
    }
    const auto open = open_keys.find(handle);
    return open == open_keys.end() ? std::string() : open->second;
}

// Nothing but the case is normalised: "A\B\" and "A\B" are different keys.
std::string join(uint32_t handle, uint32_t subkey) {
    const std::string sub = w32::read_string(subkey);
    return upper(sub.empty() ? root_name(handle) : root_name(handle) + "\\" + sub);
}

uint32_t open(const std::string& path) {
    const uint32_t handle = next_hkey;
    next_hkey += 4;
    open_keys[handle] = path;
    return handle;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal below 2^32 and nothing else.
bool parse_type(const std::string& field, uint32_t* type) {
    if (field.empty()) return false;
    uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    *type = static_cast<uint32_t>(value);
    return true;
}

// Whole pairs from the start; a last single character (a CR, say) is ignored.
bool parse_data(const std::string& field, std::string* data) {
    for (size_t i = 0; i + 1 < field.size(); i += 2) {
        const int high = hex_digit(field[i]), low = hex_digit(field[i + 1]);
        if (high < 0 || low < 0) return false;
        data->push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

// A line that does not parse is skipped; the rest still loads.
void load() {
    if (loaded) return;
    loaded = true;
    std::vector<std::string> lines;
    if (!rt::read_lines(kRegistryFile, lines)) return;
    for (const std::string& line : lines) {
        std::string fields[4];
        size_t field = 0;
        for (char c : line) {
            if (c != '\t') {
                fields[field] += c;
            } else if (++field == 4) {
                break;
            }
        }
        Value value;
        if (!parse_type(fields[2], &value.reg_type) || !parse_data(fields[3], &value.reg_data)) continue;
        keys[fields[0]][upper(fields[1])] = value;
    }
}

// The value is set for the run even when the file cannot be written.
void save() {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const auto& [path, key] : keys) {
        for (const auto& [name, value] : key) {
            text += path + "\t" + name + "\t" + std::to_string(value.reg_type) + "\t";
            for (unsigned char byte : value.reg_data) {
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
            }
            text += "\n";
        }
    }
    if (!rt::replace_file(kRegistryFile, text)) rt::log("registry: cannot write registry.txt\n");
}

void store_result(uint32_t va, uint32_t value) {
    if (!w32::is_null(va)) w32::store32(va, value);
}

}  // namespace

namespace w32 {

void registry_forget() {
    keys.clear();
    open_keys.clear();
    loaded = false;
}

}  // namespace w32

SKARVEL_SHIM(ADVAPI32, RegOpenKeyExA, 5) {
    load();
    const std::string path = join(f.arg(0), f.arg(1));
    if (!keys.contains(path)) {
        rt::log("RegOpenKeyExA(%s) -> not found\n", path.c_str());
        return f.ret(w32::kErrorFileNotFound);
    }
    store_result(f.arg(4), open(path));
    f.ret(w32::kErrorSuccess);
}

// A new key lives for the run only, unless a value is set in it.
SKARVEL_SHIM(ADVAPI32, RegCreateKeyExA, 9) {
    load();
    const std::string path = join(f.arg(0), f.arg(1));
    const bool existed = !keys.try_emplace(path).second;
    store_result(f.arg(7), open(path));
    store_result(f.arg(8), existed ? kOpenedExistingKey : kCreatedNewKey);
    f.ret(w32::kErrorSuccess);
}

SKARVEL_SHIM(ADVAPI32, RegCloseKey, 1) {
    open_keys.erase(f.arg(0));
    f.ret(w32::kErrorSuccess);
}

// Type and size are stored before the buffer is looked at, so a caller whose buffer is
// too small learns the size it needs.
SKARVEL_SHIM(ADVAPI32, RegQueryValueExA, 6) {
    load();
    const std::string path = root_name(f.arg(0));
    const std::string name = upper(w32::read_string(f.arg(1)));
    const uint32_t type_va = f.arg(3), data_va = f.arg(4), size_va = f.arg(5);
    const auto key = keys.find(path);
    const Key::const_iterator value = key == keys.end() ? Key::const_iterator() : key->second.find(name);
    if (key == keys.end() || value == key->second.end()) {
        rt::log("RegQueryValueExA(%s, \"%s\") -> not found\n", path.c_str(), name.c_str());
        return f.ret(w32::kErrorFileNotFound);
    }
    const std::string& data = value->second.reg_data;
    const uint32_t needed = static_cast<uint32_t>(data.size());
    store_result(type_va, value->second.reg_type);
    const uint32_t capacity = w32::is_null(size_va) ? 0 : w32::load32(size_va);
    store_result(size_va, needed);
    if (!w32::is_null(data_va)) {
        if (capacity < needed) return f.ret(w32::kErrorMoreData);
        std::memcpy(w32::guest_span(data_va, needed), data.data(), needed);
    }
    f.ret(w32::kErrorSuccess);
}

SKARVEL_SHIM(ADVAPI32, RegSetValueExA, 6) {
    load();
    const uint32_t data_va = f.arg(4), size = f.arg(5);
    if (size != 0 && w32::is_null(data_va)) return f.ret(w32::kErrorNoAccess);
    Value value;
    value.reg_type = f.arg(3);
    value.reg_data.assign(reinterpret_cast<const char*>(w32::guest_span(data_va, size)), size);
    keys[root_name(f.arg(0))][upper(w32::read_string(f.arg(1)))] = value;
    save();
    f.ret(w32::kErrorSuccess);
}

SKARVEL_SHIM(ADVAPI32, RegDeleteValueA, 2) {
    load();
    keys[root_name(f.arg(0))].erase(upper(w32::read_string(f.arg(1))));
    save();
    f.ret(w32::kErrorSuccess);
}

// Exactly the one key: paths below it stay, and handles open on it can create it again.
SKARVEL_SHIM(ADVAPI32, RegDeleteKeyA, 2) {
    load();
    keys.erase(join(f.arg(0), f.arg(1)));
    save();
    f.ret(w32::kErrorSuccess);
}
