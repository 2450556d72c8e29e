// wsprintfA: the input's first line is the format, the rest the argument words (a word
// the input marks as a string points at a guest text). The result must fit the 1024
// bytes the function promises (with its zero) and be written there alone.
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kBlock = 0x4000, kOutput = 0x2000, kResultLimit = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t block = fuzz::guest_block(kBlock);
    fuzz::Input in(data, size);
    const std::string_view format = in.line().substr(0, 0xF00);
    fuzz::put(block, format.data(), format.size());
    M[block + format.size()] = 0;
    const uint32_t text = block + 0x1000;
    const char kText[] = "text argument";
    fuzz::put(text, kText, sizeof kText);

    // Eight argument words: a high bit marks a pointer to the text, else the word itself.
    uint32_t args[8];
    for (uint32_t& a : args) {
        const uint32_t word = in.u32();
        a = (word & 0x80000000u) && (word & 1) ? text : word;
    }
    const uint32_t out = block + kOutput;
    fuzz::fill_guard(out, kBlock - kOutput);
    const uint32_t length = fuzz::call_shim(
        "imp_USER32_wsprintfA",
        {out, block, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]}, 0);
    fuzz::check(length < kResultLimit, "the result fits 1024 bytes");
    fuzz::check(M[out + length] == 0, "the result ends in a zero");
    fuzz::check(fuzz::guard_intact(out + length + 1, kBlock - kOutput - length - 1),
                "nothing is written past the result");
    return 0;
}
