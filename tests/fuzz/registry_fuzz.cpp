// "registry.txt": the registry read on its first call, then a value written, which
// rewrites the file, and everything read again from the rewritten file.
#include <cctype>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "win32/registry.h"

namespace {

constexpr uint32_t kHkeyCurrentUser = 0x80000001;
constexpr uint32_t kRegBinary = 3;

uint32_t guest_text(uint32_t va, std::string_view text) {
    fuzz::put(va, text.data(), text.size());
    M[va + text.size()] = 0;
    return va;
}

// RegCreateKeyExA's handle of HKEY_CURRENT_USER\subkey, and the value's bytes read back
// (at most 64); false when the value is not there.
bool query(uint32_t block, uint32_t subkey, uint32_t value_name, std::string* bytes) {
    const uint32_t handle = block + 0x300, type = block + 0x304, size = block + 0x308, data = block + 0x400;
    fuzz::check(fuzz::call_shim("imp_ADVAPI32_RegCreateKeyExA",
                                {kHkeyCurrentUser, subkey, 0, 0, 0, 0xF003F, 0, handle, 0}) == 0,
                "the key opens");
    fuzz::put32(size, 64);
    fuzz::fill_guard(data, 0x100);
    const uint32_t result = fuzz::call_shim("imp_ADVAPI32_RegQueryValueExA",
                                            {fuzz::get32(handle), value_name, 0, type, data, size});
    fuzz::check(fuzz::guard_intact(data + 64, 0xC0), "nothing is written past the value buffer");
    fuzz::call_shim("imp_ADVAPI32_RegCloseKey", {fuzz::get32(handle)});
    if (result != 0) return false;
    const uint32_t length = fuzz::get32(size);
    fuzz::check(length <= 64, "the value's size fits the buffer");
    bytes->assign(reinterpret_cast<const char*>(M + data), length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t block = fuzz::guest_block(0x1000);
    fuzz::Input in(data, size);
    // The value asked for is the one the file's first line names ("key TAB name TAB ..."),
    // its key taken under HKEY_CURRENT_USER.
    const std::string_view first = in.line();
    const size_t tab = std::min(first.find('\t'), first.size());
    std::string key(first.substr(0, std::min<size_t>(tab, 200)));
    if (key.rfind("HKEY_CURRENT_USER\\", 0) == 0) key.erase(0, 18);
    std::string name(first.substr(std::min(tab + 1, first.size()), 200));
    name = name.substr(0, name.find('\t'));
    std::string upper = key.substr(0, key.find('\0'));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "FUZZ") key = "FUZZ_";  // the key the write below goes to
    fuzz::write_file("registry.txt", std::string_view(reinterpret_cast<const char*>(data), size));
    w32::registry_forget();

    const uint32_t subkey = guest_text(block, key), value_name = guest_text(block + 0x100, name);
    std::string before;
    const bool had = query(block, subkey, value_name, &before);

    // A write rewrites the file; every value must read back from it as it was.
    const uint32_t handle = block + 0x300, written = guest_text(block + 0x200, "fuzz");
    fuzz::call_shim("imp_ADVAPI32_RegCreateKeyExA", {kHkeyCurrentUser, guest_text(block + 0x280, "Fuzz"), 0, 0, 0,
                                                     0xF003F, 0, handle, 0});
    fuzz::check(fuzz::call_shim("imp_ADVAPI32_RegSetValueExA", {fuzz::get32(handle), written, 0, kRegBinary,
                                                                written, 4}) == 0,
                "a value can be set");
    fuzz::call_shim("imp_ADVAPI32_RegCloseKey", {fuzz::get32(handle)});
    w32::registry_forget();
    std::string after;
    fuzz::check(query(block, subkey, value_name, &after) == had && after == before,
                "a value reads back the same from the rewritten file");
    return 0;
}
