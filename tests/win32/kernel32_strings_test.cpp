// KERNEL32 string functions, conversions, case mapping, character types and comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

using testsupport::call_shim;
using testsupport::kLastErrorUntouched;

// Lets a negative length or result be written as the 32-bit value the guest sees: -1 becomes
// 0xFFFFFFFF.
constexpr uint32_t neg(int32_t v) { return static_cast<uint32_t>(v); }

// Guest text without a NUL of its own unless the bytes hold one.
uint32_t guest_bytes(const std::string& bytes) {
    // The copy below writes no NUL, yet cases that pass length -1 need one right after the text.
    // The 16 spare bytes leave room for it.
    const uint32_t va = rt::heap_alloc(static_cast<uint32_t>(bytes.size()) + 16, true);
    std::memcpy(M + va, bytes.data(), bytes.size());
    return va;
}
// The same for UTF-16, where sizes in bytes are twice the number of units.
uint32_t guest_units(const std::u16string& units) {
    const uint32_t va = rt::heap_alloc(2 * static_cast<uint32_t>(units.size()) + 16, true);
    std::memcpy(M + va, units.data(), 2 * units.size());
    return va;
}
// The count is in units, not bytes. Asking for one more than a call should write also shows
// whether the fill after it survived.
std::vector<uint16_t> units_at(uint32_t va, uint32_t count) {
    std::vector<uint16_t> out(count);
    std::memcpy(out.data(), M + va, 2 * count);
    return out;
}
// Copies by length and does not stop at a NUL, so terminators and fill bytes can be compared as
// well.
std::string bytes_at(uint32_t va, uint32_t count) { return std::string(reinterpret_cast<const char*>(M + va), count); }

// Gives every test an output buffer at out_ whose first 256 bytes are 0xCC, so that a test can see
// both what a shim wrote and where it stopped.
class Kernel32Strings : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, since scratch() comes from it.
        GuestMemoryTest::SetUp();
        out_ = scratch();
        std::memset(M + out_, 0xCC, 256);
    }
    uint32_t out_ = 0;
};

TEST_F(Kernel32Strings, SizingCallsAskWriteOrRefuse) {
    const uint32_t abc = guest_bytes("abc");
    const uint32_t wide = guest_units(u"a\u00E9\u20AC");
    // A destination size of 0 asks for the length needed and leaves the last error alone. Length
    // -1 counts the NUL, so "abc" needs 4, while an explicit length of 3 needs 3. A buffer that is
    // too small gives 0 and error 122, ERROR_INSUFFICIENT_BUFFER.
    testsupport::expect_shim_cases({
        // MultiByteToWideChar(code page, flags, source, length, destination, size)
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, abc, neg(-1), 0, 0}, 4, kLastErrorUntouched},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, abc, neg(-1), out_, 3}, 0, 122},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, abc, 3, 0, 0}, 3, kLastErrorUntouched},
        {"imp_KERNEL32_MultiByteToWideChar", {1252, 0, abc, 0, out_, 8}, 0, kLastErrorUntouched},
        // WideCharToMultiByte(..., destination, size, default character, used default)
        {"imp_KERNEL32_WideCharToMultiByte", {0, 0, wide, 3, 0, 0, 0, 0}, 3, kLastErrorUntouched},
        {"imp_KERNEL32_WideCharToMultiByte", {0, 0, wide, neg(-1), out_, 2, 0, 0}, 0, 122},
        {"imp_KERNEL32_LCMapStringA", {1033, 0x200, abc, neg(-1), 0, 0}, 4, kLastErrorUntouched},
        {"imp_KERNEL32_LCMapStringW", {1033, 0x200, wide, 3, out_, 1}, 0, 122},
    });
    // Checked before the successful call below, which does write to this buffer.
    EXPECT_EQ(bytes_at(out_, 8), std::string(8, '\xCC'));  // no refusal wrote anything

    EXPECT_EQ(call_shim("imp_KERNEL32_MultiByteToWideChar", {1252, 0, abc, neg(-1), out_, 4}), 4u);
    // Four units fill the stated size exactly, and the fifth still holds the fill.
    EXPECT_EQ(units_at(out_, 5), (std::vector<uint16_t>{'a', 'b', 'c', 0, 0xCCCC}));
}

TEST_F(Kernel32Strings, BytesAndUnitsConvertByValue) {
    const uint32_t e_acute = guest_bytes("\xE9");
    EXPECT_EQ(call_shim("imp_KERNEL32_MultiByteToWideChar", {1252, 0, e_acute, 1, out_, 1}), 1u);
    // The byte is widened without its sign: 0xE9 becomes 0x00E9, not 0xFFE9.
    EXPECT_EQ(units_at(out_, 1)[0], 0x00E9);

    // The first unit fits in a byte and keeps its value, while 0x20AC does not fit and comes out
    // as "?". With the NUL that makes the 3 bytes returned.
    const uint32_t wide = guest_units(u"\u00E9\u20AC");
    // Far enough into the buffer to stay clear of the 8-byte destination.
    const uint32_t used_default = out_ + 64;
    std::memset(M + used_default, 0xCC, 4);
    EXPECT_EQ(call_shim("imp_KERNEL32_WideCharToMultiByte", {1252, 0, wide, neg(-1), out_, 8, 0, used_default}), 3u);
    EXPECT_EQ(bytes_at(out_, 3), std::string("\xE9?\0", 3));
    EXPECT_EQ(bytes_at(used_default, 4), std::string(4, '\0'));  // FALSE, though "?" stood in
}

TEST_F(Kernel32Strings, CaseMappingTouchesOnlyAscii) {
    const struct {
        uint32_t flags;
        const char* expected;
    } cases[] = {
        {0x200, "AZ\xE9[1"},         // LCMAP_UPPERCASE
        {0x100, "az\xE9[1"},         // LCMAP_LOWERCASE
        {0x300, "AZ\xE9[1"},         // both: upper wins
        {0x400, "aZ\xE9[1"},         // anything else copies
    };
    // The bytes test the edges of the mapping: "[" comes directly after "Z" in ASCII, and 0xE9 is
    // a letter only outside ASCII. Both must pass through unchanged.
    const uint32_t source = guest_bytes("aZ\xE9[1");
    const uint32_t wide = guest_units(u"aZ\u00E9[1");
    for (const auto& c : cases) {
        EXPECT_EQ(call_shim("imp_KERNEL32_LCMapStringA", {1033, c.flags, source, 5, out_, 5}), 5u);
        EXPECT_EQ(bytes_at(out_, 5), c.expected) << c.flags;
        EXPECT_EQ(call_shim("imp_KERNEL32_LCMapStringW", {1033, c.flags, wide, 5, out_, 5}), 5u);
        // One table serves both shims, so the wide result is derived from the narrow one. The cast
        // to uint8_t keeps 0xE9 from being sign-extended.
        std::vector<uint16_t> expected;
        for (const char* p = c.expected; *p; ++p) expected.push_back(static_cast<uint8_t>(*p));
        EXPECT_EQ(units_at(out_, 5), expected) << c.flags;
    }
}

TEST_F(Kernel32Strings, CharacterTypes) {
    const struct {
        std::string text;
        // One CT_CTYPE1 mask per character, made of sums of bits: "A" is alphabetic 0x100, hex
        // digit 0x80 and upper case 0x01, together 0x181. A space is blank 0x40 and space 0x08.
        // The byte 0xE9 gets no bits at all.
        std::vector<uint16_t> masks;
    } cases[] = {
        {"A1 ", {0x181, 0x84, 0x48}},
        {"z\t\n~\x7F\xE9", {0x102, 0x68, 0x28, 0x10, 0x20, 0}},
        {"f_", {0x182, 0x10}},
    };
    for (const auto& c : cases) {
        const uint32_t length = static_cast<uint32_t>(c.text.size());
        const uint32_t narrow = guest_bytes(c.text);
        std::u16string units;
        for (char ch : c.text) units.push_back(static_cast<uint8_t>(ch));
        const uint32_t wide = guest_units(units);
        EXPECT_EQ(call_shim("imp_KERNEL32_GetStringTypeA", {1033, 1, narrow, length, out_}), 1u);
        EXPECT_EQ(units_at(out_, length), c.masks) << c.text;
        EXPECT_EQ(call_shim("imp_KERNEL32_GetStringTypeExA", {1033, 1, narrow, length, out_}), 1u);
        EXPECT_EQ(units_at(out_, length), c.masks) << c.text;
        // GetStringTypeW has no locale argument, so the information type comes first here.
        EXPECT_EQ(call_shim("imp_KERNEL32_GetStringTypeW", {1, wide, length, out_}), 1u);
        EXPECT_EQ(units_at(out_, length), c.masks) << c.text;
    }
    // A negative length classifies the NUL too; another information type gives 0.
    const uint32_t a = guest_bytes("A");
    EXPECT_EQ(call_shim("imp_KERNEL32_GetStringTypeA", {1033, 1, a, neg(-1), out_}), 1u);
    EXPECT_EQ(units_at(out_, 2), (std::vector<uint16_t>{0x181, 0x20}));
    EXPECT_EQ(call_shim("imp_KERNEL32_GetStringTypeA", {1033, 2, a, 1, out_}), 1u);
    EXPECT_EQ(units_at(out_, 1)[0], 0);
    // Filled again to show that length 0 succeeds without writing a mask.
    std::memset(M + out_, 0xCC, 4);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetStringTypeA", {1033, 1, a, 0, out_}), 1u);
    EXPECT_EQ(units_at(out_, 1)[0], 0xCCCC);
}

TEST_F(Kernel32Strings, ComparisonsAreByteOrders) {
    const uint32_t abc = guest_bytes("abc"), ABC = guest_bytes("ABC"), ab = guest_bytes("ab");
    // The length of 4 keeps the embedded NUL and the "z" behind it in the guest copy.
    const uint32_t embedded = guest_bytes(std::string("ab\0z", 4));
    const uint32_t wide_euro = guest_units(u"\u20AC"), question = guest_bytes("?");
    const uint32_t wide_abc = guest_units(u"abc");
    // CompareString answers 1, 2 or 3 for less, equal or greater, and flag 1 ignores case; the
    // lstrcmp calls answer -1, 0 or 1. The euro sign equals "?" here. lstrcmpiA folds to lower
    // case, which decides "A" against "_": 0x61 is above 0x5F, though 0x41 is below it.
    testsupport::expect_shim_cases({
        // CompareStringA(locale, flags, string 1, length 1, string 2, length 2)
        {"imp_KERNEL32_CompareStringA", {1033, 1, abc, neg(-1), ABC, neg(-1)}, 2},
        {"imp_KERNEL32_CompareStringA", {1033, 0, abc, neg(-1), ABC, neg(-1)}, 3},
        {"imp_KERNEL32_CompareStringA", {1033, 0, ab, neg(-1), abc, neg(-1)}, 1},
        {"imp_KERNEL32_CompareStringA", {1033, 0, abc, 2, ab, neg(-1)}, 2},
        {"imp_KERNEL32_CompareStringA", {1033, 0, embedded, 4, ab, 2}, 2},  // the NUL ends it
        {"imp_KERNEL32_CompareStringA", {1033, 0, abc, 0, ab, 0}, 2},
        {"imp_KERNEL32_CompareStringW", {1033, 0, wide_euro, neg(-1), guest_units(u"?"), 1}, 2},
        {"imp_KERNEL32_CompareStringW", {1033, 1, wide_abc, 3, guest_units(u"ABD"), neg(-1)}, 1},
        {"imp_KERNEL32_lstrcmpA", {abc, ABC}, 1},
        {"imp_KERNEL32_lstrcmpA", {ab, abc}, neg(-1)},
        {"imp_KERNEL32_lstrcmpA", {guest_bytes("\xE9"), abc}, 1},  // unsigned bytes
        {"imp_KERNEL32_lstrcmpiA", {abc, ABC}, 0},
        {"imp_KERNEL32_lstrcmpiA", {guest_bytes("A"), guest_bytes("_")}, 1},
        {"imp_KERNEL32_lstrcmpiA", {question, 0}, 1},  // null reads as empty
    });
}

TEST_F(Kernel32Strings, NarrowStringFunctions) {
    const uint32_t hello = guest_bytes("hello");
    EXPECT_EQ(call_shim("imp_KERNEL32_lstrlenA", {hello}), 5u);
    EXPECT_EQ(call_shim("imp_KERNEL32_lstrlenA", {0}), 0u);

    EXPECT_EQ(call_shim("imp_KERNEL32_lstrcpyA", {out_, hello}), out_);
    EXPECT_EQ(bytes_at(out_, 7), std::string("hello\0\xCC", 7));
    // Appends to the "hello" left by the copy above, so these two calls cannot be swapped.
    EXPECT_EQ(call_shim("imp_KERNEL32_lstrcatA", {out_, guest_bytes(" world")}), out_);
    EXPECT_EQ(bytes_at(out_, 13), std::string("hello world\0\xCC", 13));

    // The earlier text is wiped, so the bytes after the shorter copy can be checked.
    std::memset(M + out_, 0xCC, 16);
    // The size includes the NUL, so 3 leaves room for "he". With size 0, below, not even a NUL is
    // written, but the destination is still returned.
    EXPECT_EQ(call_shim("imp_KERNEL32_lstrcpynA", {out_, hello, 3}), out_);
    EXPECT_EQ(bytes_at(out_, 4), std::string("he\0\xCC", 4));
    EXPECT_EQ(call_shim("imp_KERNEL32_lstrcpynA", {out_ + 8, hello, 0}), out_ + 8);
    EXPECT_EQ(bytes_at(out_ + 8, 1), "\xCC");
}

}  // namespace
