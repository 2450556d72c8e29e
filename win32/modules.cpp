// Module handles, imported functions and the game image's resource tree.
#include "win32/modules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/game_module.h"
#include "runtime/loader.h"
#include "win32/guest_buffers.h"

namespace w32 {
namespace {

// In handle order: library i has kFirstLibraryModule + 0x10000 * i.
constexpr const char* kKnownDlls[] = {
    "KERNEL32", "USER32", "GDI32",    "ADVAPI32", "WINMM",   "DDRAW",   "DSOUND", "DINPUT",
    "DPLAYX",   "COMCTL32", "COMDLG32", "WINSPOOL", "SHELL32", "CTL3D32", "OLE32",
};
constexpr uint32_t kLibraryStep = 0x10000;

// The PE header's resource-directory entry, from the signature.
constexpr uint32_t kLfanewField = 0x3C;
constexpr uint32_t kResourceRvaField = 0x88;
constexpr uint32_t kSubdirectoryBit = 0x80000000;
constexpr uint32_t kDirectoryHeader = 16, kDirectoryEntry = 8, kDataEntry = 16;

uint16_t load16(uint32_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Every read of the tree stays inside the loaded image, so a stray offset is a miss; an
// image whose size reaches past the guest space ends where the space ends.
bool inside_image(uint32_t va, uint32_t length) {
    const uint64_t end = std::min(uint64_t{kGameModule} + rt::image.size_of_image, uint64_t{1} << 32);
    return va >= kGameModule && uint64_t{va} + length <= end;
}

uint32_t resource_root() {
    if (!inside_image(kGameModule + kLfanewField, 4)) return 0;
    const uint32_t field = kGameModule + load32(kGameModule + kLfanewField) + kResourceRvaField;
    if (!inside_image(field, 4)) return 0;
    const uint32_t rva = load32(field);
    return rva == 0 ? 0 : kGameModule + rva;
}

// A name (upper-cased) or, when the name is empty, an id.
struct ResourceKey {
    uint32_t id;
    std::string name;
};

ResourceKey key_of(uint32_t arg) {
    ResourceKey key;
    key.id = resource_id_from_arg(arg, &key.name);
    for (char& c : key.name) c = ascii_upper(c);
    return key;
}

// A directory string {16-bit length, UTF-16 units}, each unit upper-cased and cut to its
// low byte, against an upper-cased name.
bool string_matches(uint32_t at, const std::string& name) {
    if (!inside_image(at, 2)) return false;
    const uint32_t length = load16(at);
    if (length != name.size() || !inside_image(at + 2, 2 * length)) return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint16_t unit = load16(at + 2 + 2 * i);
        if (unit >= 'a' && unit <= 'z') unit = static_cast<uint16_t>(unit - 32);
        if (static_cast<char>(unit & 0xFF) != name[i]) return false;
    }
    return true;
}

// The offset field of the first entry that matches: named entries match names only,
// id entries ids only. With no key (nullptr) the first entry of any kind.
std::optional<uint32_t> rsrc_lookup(uint32_t root, uint32_t dir, const ResourceKey* key) {
    if (!inside_image(dir, kDirectoryHeader)) return std::nullopt;
    const uint32_t named = load16(dir + 12), count = named + load16(dir + 14);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = dir + kDirectoryHeader + kDirectoryEntry * i;
        if (!inside_image(entry, kDirectoryEntry)) return std::nullopt;
        const uint32_t name_field = load32(entry);
        const bool match = !key                ? true
                           : !key->name.empty() ? i < named && string_matches(root + (name_field & ~kSubdirectoryBit), key->name)
                                                : i >= named && name_field == key->id;
        if (match) return load32(entry + 4);
    }
    return std::nullopt;
}

// The subdirectory a level leads to, or 0 when the match is missing or a data entry.
uint32_t subdirectory(uint32_t root, std::optional<uint32_t> offset) {
    return offset && (*offset & kSubdirectoryBit) ? root + (*offset & ~kSubdirectoryBit) : 0;
}

}  // namespace

uint32_t module_handle_for(const std::string& name) {
    std::string base = name;
    for (char& c : base) c = ascii_upper(c);
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    for (uint32_t i = 0; i < std::size(kKnownDlls); ++i)
        if (base == kKnownDlls[i]) return kFirstLibraryModule + kLibraryStep * i;
    return base == "GAME" ? kGameModule : 0;
}

uint32_t proc_address(uint32_t, const std::string& name) {
    const RecompModule& code = rt::guest_code();
    for (uint32_t i = 0; i < code.import_count; ++i) {
        const RecompImport& import = code.imports[i];
        if (import.name && name == import.name) return load32(import.slot_va);
    }
    return 0;
}

uint32_t resource_id_from_arg(uint32_t arg, std::string* name) {
    if (arg <= 0xFFFF) return arg;
    const std::string text = read_string(arg);
    if (!text.empty() && text[0] == '#') return static_cast<uint32_t>(std::atoi(text.c_str() + 1));
    *name = text;
    return 0;
}

uint32_t find_resource(uint32_t type, uint32_t name, uint32_t language) {
    const uint32_t root = resource_root();
    if (!root) return 0;
    const ResourceKey type_key = key_of(type), name_key = key_of(name);
    const uint32_t names = subdirectory(root, rsrc_lookup(root, root, &type_key));
    const uint32_t languages = names ? subdirectory(root, rsrc_lookup(root, names, &name_key)) : 0;
    if (!languages) return 0;
    const ResourceKey language_key{language, ""};
    const std::optional<uint32_t> entry =
        rsrc_lookup(root, languages, language == kAnyLanguage ? nullptr : &language_key);
    if (!entry || (*entry & kSubdirectoryBit) || !inside_image(root + *entry, kDataEntry)) return 0;
    return root + *entry;
}

uint32_t resource_data(uint32_t entry) { return kGameModule + load32(entry); }
uint32_t resource_size(uint32_t entry) { return load32(entry + 4); }

}  // namespace w32
