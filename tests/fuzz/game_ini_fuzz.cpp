// The game's INI files: GetPrivateProfileStringA and GetPrivateProfileIntA over a file
// the input gives, then WritePrivateProfileStringA rewriting it. The section and key come
// from the input's first two lines, the buffer size from its first byte (names keep their
// letters, digits and underscores); the buffer may be written within its size only.
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kBlock = 0x2000, kBuffer = 0x1000, kSlack = 0x100;

// A name as the game writes one: letters, digits and underscores.
std::string name_from(std::string_view raw) {
    std::string name;
    for (char c : raw.substr(0, 200))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') name += c;
    return name.empty() ? "k" : name;
}

uint32_t guest_text(uint32_t va, std::string_view text) {
    fuzz::put(va, text.data(), text.size());
    M[va + text.size()] = 0;
    return va;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t block = fuzz::guest_block(kBlock);
    fuzz::Input in(data, size);
    const uint32_t buffer_size = in.byte();
    const std::string section = name_from(in.line()), key = name_from(in.line());
    fuzz::write_file("windows/game.ini", in.rest());

    const uint32_t name = guest_text(block, "game.ini");
    const uint32_t sec = guest_text(block + 0x20, section);
    const uint32_t k = guest_text(block + 0x120, key);
    const uint32_t fallback = guest_text(block + 0x220, "none");
    const uint32_t buffer = block + kBuffer;
    fuzz::fill_guard(buffer, kBlock - kBuffer);
    const uint32_t length =
        fuzz::call_shim("imp_KERNEL32_GetPrivateProfileStringA", {sec, k, fallback, buffer, buffer_size, name});
    fuzz::check(length <= buffer_size, "the length fits the buffer");
    fuzz::check(fuzz::guard_intact(buffer + buffer_size, kSlack), "nothing is written past the buffer");
    fuzz::call_shim("imp_KERNEL32_GetPrivateProfileIntA", {sec, k, 5, name});

    const uint32_t value = guest_text(block + 0x240, "written");
    fuzz::check(fuzz::call_shim("imp_KERNEL32_WritePrivateProfileStringA", {sec, k, value, name}) == 1,
                "the file is rewritten");
    fuzz::fill_guard(buffer, kSlack);
    fuzz::call_shim("imp_KERNEL32_GetPrivateProfileStringA", {sec, k, fallback, buffer, 64, name});
    fuzz::check(std::string(reinterpret_cast<const char*>(M + buffer)) == "written", "a written key reads back");
    return 0;
}
