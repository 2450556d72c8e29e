// The generated game.EXE and its broken copies, read back the way a PE reader and the
// loader see them. The offsets here follow the published PE/COFF layout on their own,
// not the generator's constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/test_game_layout.h"

namespace {

namespace tg = testgame;

// Parses the generated game.EXE with a small reader and checks its headers, sections, data,
// imports and resources against the layout constants. read_pe loads the file once through game(),
// and the tests share that PeFile; its at() turns RVAs into file offsets, which is how directories
// are followed. loader_faults is separate: it reads raw bytes from a zero-padded header block and
// names the demands that fail, so it also copes with damaged files. The good file must give an
// empty list there before the lists of the broken copies mean anything.
constexpr size_t kHeaderBlock = 4096;

// Little-endian reads; bytes past the end read as zero.
uint32_t get(const std::string& b, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | (at + i < b.size() ? static_cast<uint8_t>(b[at + i]) : 0u);
    return value;
}
uint32_t u16(const std::string& b, size_t at) { return get(b, at, 2); }
uint32_t u32(const std::string& b, size_t at) { return get(b, at, 4); }
std::string cstr(const std::string& b, size_t at) { return at < b.size() ? std::string(b.c_str() + at) : ""; }

struct Section {
    std::string name;
    uint32_t virtual_size, rva, raw_size, raw;
};

// Fields are found by offset from nt, so bytes and nt must be set before a getter is used. Nothing
// is validated: damaged copies go through loader_faults instead.
struct PeFile {
    std::string bytes;
    size_t nt = 0;  // the "PE\0\0" signature
    std::vector<Section> sections;

    // 0x18 skips the 4-byte signature and the 20-byte file header; opt(0x3C) thus reads nt + 0x54.
    uint32_t opt(size_t field) const { return u32(bytes, nt + 0x18 + field); }
    // Directories are pairs of RVA and size, 8 bytes each. Used here are 1 for imports, 2 for
    // resources and 12 for the import address table.
    uint32_t directory_rva(int i) const { return opt(0x60 + 8 * i); }
    uint32_t directory_size(int i) const { return opt(0x64 + 8 * i); }
    // File offset of an RVA inside some section's file data.
    size_t at(uint32_t rva) const {
        // Comparing rva - s.rva after rva >= s.rva avoids a sum that could wrap. When no section
        // matches, the test fails and the file size comes back, where get reads zeros.
        for (const Section& s : sections)
            if (rva >= s.rva && rva - s.rva < s.raw_size) return s.raw + (rva - s.rva);
        ADD_FAILURE() << "rva 0x" << std::hex << rva << " lies in no section's file data";
        return bytes.size();
    }
};

std::string game_path(const std::string& variant = "") {
    return testsupport::test_game_dir() + (variant.empty() ? "" : "/broken/" + variant) + "/game.EXE";
}

PeFile read_pe(const std::string& path) {
    PeFile pe;
    pe.bytes = testsupport::read_text(path);
    pe.nt = u32(pe.bytes, 0x3C);
    // The section table follows the optional header, whose size is the field at 0x14. With nt 0x80
    // and size 0xE0 it starts at 0x178.
    const size_t table = pe.nt + 0x18 + u16(pe.bytes, pe.nt + 0x14);
    for (size_t i = 0; i < u16(pe.bytes, pe.nt + 6); ++i) {
        const size_t e = table + 40 * i;
        pe.sections.push_back({pe.bytes.substr(e, 8).c_str(), u32(pe.bytes, e + 8), u32(pe.bytes, e + 0xC),
                               u32(pe.bytes, e + 0x10), u32(pe.bytes, e + 0x14)});
    }
    return pe;
}

const PeFile& game() {
    static const PeFile pe = read_pe(game_path());
    return pe;
}

// Which of the loader's demands a file fails, read as the loader reads it: the
// headers from a zeroed block of the first 4096 bytes.
std::vector<std::string> loader_faults(const std::string& file) {
    // Faults are added in a fixed order and compared as a list, so moving a check changes what the
    // broken copies must expect.
    std::vector<std::string> faults;
    std::string hdr = file.substr(0, kHeaderBlock);
    hdr.resize(kHeaderBlock, '\0');
    if (file.size() < kHeaderBlock) faults.push_back("short");
    const uint32_t lfanew = u32(hdr, 0x3C);
    if (lfanew > 0xE00) faults.push_back("lfanew");
    // 0x58 covers the last fixed field read below, 4 bytes at 0x54. Testing the range first also
    // keeps compare from throwing on a start beyond the block. Without a signature the other
    // fields mean nothing, hence the early return.
    if (lfanew > kHeaderBlock - 0x58 || hdr.compare(lfanew, 4, std::string("PE\0\0", 4)) != 0) {
        faults.push_back("signature");
        return faults;
    }
    if (file.size() != tg::kFileSize) faults.push_back("size");
    if (u32(hdr, lfanew + 8) != tg::kTimeDateStamp) faults.push_back("stamp");
    if (u32(hdr, lfanew + 0x34) != tg::kImageBase) faults.push_back("base");
    if (u32(hdr, lfanew + 0x54) > kHeaderBlock) faults.push_back("headers");
    const size_t table = lfanew + 0x18 + u16(hdr, lfanew + 0x14);
    const size_t count = u16(hdr, lfanew + 6);
    if (table + 40 * count > kHeaderBlock) {
        faults.push_back("section-table");
        return faults;
    }
    // 64 bits wide, so the sums of two 32-bit fields below cannot wrap and slip under the limit.
    const uint64_t size_of_image = u32(hdr, lfanew + 0x50);
    bool outside = false, data_missing = false;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = table + 40 * i;
        const uint64_t virtual_size = u32(hdr, e + 8), rva = u32(hdr, e + 0xC);
        const uint64_t raw_size = u32(hdr, e + 0x10), raw = u32(hdr, e + 0x14);
        // A virtual size of zero stands for the raw size; otherwise the smaller one is loaded.
        // Virtual 0x1800 with raw 0x2000 loads 0x1800 bytes, so the file padding after them may be
        // absent.
        const uint64_t loaded = virtual_size == 0 ? raw_size : std::min(virtual_size, raw_size);
        outside |= rva + std::max(virtual_size, loaded) > size_of_image;
        data_missing |= raw + loaded > file.size();
    }
    if (outside) faults.push_back("section-outside");
    if (data_missing) faults.push_back("section-data");
    return faults;
}

TEST(GameExe, HeadersAreThoseOfTheAcceptedBuild) {
    const PeFile& pe = game();
    const std::string& b = pe.bytes;
    ASSERT_EQ(b.size(), tg::kFileSize);
    EXPECT_EQ(loader_faults(b), std::vector<std::string>{});
    EXPECT_EQ(b.substr(0, 2), "MZ");
    EXPECT_EQ(pe.nt, 0x80u);
    EXPECT_EQ(b.substr(pe.nt, 4), std::string("PE\0\0", 4));

    const struct {
        const char* field;
        size_t offset;  // from the signature
        int width;
        uint32_t expected;
    } fields[] = {
        {"Machine", 0x04, 2, 0x14C},
        {"NumberOfSections", 0x06, 2, 4},
        {"TimeDateStamp", 0x08, 4, tg::kTimeDateStamp},
        {"SizeOfOptionalHeader", 0x14, 2, 0xE0},
        {"Characteristics", 0x16, 2, 0x10F},
        {"Magic", 0x18, 2, 0x10B},
        {"AddressOfEntryPoint", 0x28, 4, tg::kEntryVa - tg::kImageBase},
        {"ImageBase", 0x34, 4, tg::kImageBase},
        {"SectionAlignment", 0x38, 4, 0x1000},
        {"FileAlignment", 0x3C, 4, 0x200},
        {"SizeOfImage", 0x50, 4, tg::kSizeOfImage},
        {"SizeOfHeaders", 0x54, 4, 0x400},
        {"Subsystem", 0x5C, 2, 2},
        {"NumberOfRvaAndSizes", 0x74, 4, 16},
    };
    for (const auto& f : fields) EXPECT_EQ(get(b, pe.nt + f.offset, f.width), f.expected) << f.field;
}

TEST(GameExe, SectionsTileTheFileAndLieInsideTheImage) {
    const PeFile& pe = game();
    const struct {
        const char* name;
        uint32_t rva;
    } expected[] = {{".text", tg::kTextRva}, {".rdata", tg::kRdataRva}, {".data", tg::kDataRva}, {".rsrc", tg::kRsrcRva}};
    ASSERT_EQ(pe.sections.size(), std::size(expected));
    uint32_t file_end = pe.opt(0x3C);  // SizeOfHeaders: the first section's data follows
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const Section& s = pe.sections[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.rva, expected[i].rva) << s.name;
        EXPECT_EQ(s.raw, file_end) << s.name;
        EXPECT_EQ(s.raw % 0x200, 0u) << s.name;
        EXPECT_LE(s.raw_size, s.virtual_size) << s.name;
        EXPECT_LE(uint64_t{s.rva} + s.virtual_size, tg::kSizeOfImage) << s.name;
        file_end = s.raw + s.raw_size;
    }
    EXPECT_EQ(file_end, pe.bytes.size());
    EXPECT_EQ(pe.sections[0].raw_size, 0xAF000u);
    // .text's file data is all int3 but the polygon setup's jump table, which natives read
    // (only .text itself: the import table after it may well start with a 0xCC byte).
    std::string text = pe.bytes.substr(pe.sections[0].raw, pe.sections[0].raw_size);
    // Turns the table's address into an index into text: address to RVA, RVA to file offset, less
    // the start of .text.
    const size_t table = pe.at(gamedata::kMaterialJumpTable - tg::kImageBase) - pe.sections[0].raw;
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(u32(text, table + 4 * i), gamedata::kGameMaterialTable[i]) << i;
    // Six entries of 4 bytes are painted over, so one search can check the rest.
    text.replace(table, 24, 24, '\xCC');
    EXPECT_EQ(text.find_first_not_of('\xCC'), std::string::npos) << ".text's file data is all int3";
}

TEST(GameExe, DataHoldsTheBannerTheWindowStringsTheDialogAndZeroElsewhere) {
    const PeFile& pe = game();
    const Section& data = pe.sections[2];
    const size_t banner = pe.at(tg::kD3dBannerVa - tg::kImageBase);
    EXPECT_EQ(pe.bytes.substr(banner, 17), std::string("FULL D3D VERSION\0", 17));
    const size_t class_name = pe.at(tg::kWindowClassNameVa - tg::kImageBase);
    const size_t title = pe.at(tg::kWindowTitleVa - tg::kImageBase);
    const size_t dialog = pe.at(tg::kDialogTemplateVa - tg::kImageBase);
    EXPECT_EQ(cstr(pe.bytes, class_name), "SkarvelTest");
    EXPECT_EQ(cstr(pe.bytes, title), "Skarvel test");
    EXPECT_EQ(u32(pe.bytes, dialog), 0x10000040u) << "WS_VISIBLE | DS_SETFONT";
    EXPECT_EQ(u32(pe.bytes, dialog + 8) & 0xFFFF, 2u) << "two controls";
    // The known items are overwritten with zeros in a copy, same length in as out so later offsets
    // hold. The counts 16, 11 and 12 leave out the closing NULs, which must be zero already.
    std::string rest = pe.bytes.substr(data.raw, data.raw_size);
    rest.replace(banner - data.raw, 16, 16, '\0');
    rest.replace(class_name - data.raw, 11, 11, '\0');
    rest.replace(title - data.raw, 12, 12, '\0');
    rest.replace(dialog - data.raw, tg::kDialogTemplateRoom, tg::kDialogTemplateRoom, '\0');
    EXPECT_EQ(rest.find_first_not_of('\0'), std::string::npos);
}

TEST(GameExe, ImportDirectoryNamesTheLayoutsImportsAtTheirSlots) {
    const PeFile& pe = game();
    const std::string& b = pe.bytes;
    EXPECT_EQ(pe.directory_rva(12), tg::kIatVa - tg::kImageBase);
    size_t seen = 0;
    uint32_t iat_end = 0;
    // Descriptors are 20 bytes; one with a zero slot-table RVA at 0x10 ends the list.
    for (size_t d = pe.at(pe.directory_rva(1)); u32(b, d + 0x10) != 0; d += 20) {
        const std::string dll = cstr(b, pe.at(u32(b, d + 0x0C)));
        uint32_t lookup = u32(b, d), slot = u32(b, d + 0x10);
        for (;; lookup += 4, slot += 4) {
            const uint32_t hint_name = u32(b, pe.at(lookup));
            EXPECT_EQ(u32(b, pe.at(slot)), hint_name) << "an unbound slot holds its hint/name RVA";
            if (hint_name == 0) break;
            // Must stop the test, as seen indexes kImports in the next lines.
            ASSERT_LT(seen, tg::kImportCount) << "more imports than the layout names";
            EXPECT_EQ(dll, std::string(tg::kImports[seen].dll) + ".dll");
            // The top bit marks an import by ordinal in the low 16 bits: 0x80000011 would be #17.
            // Otherwise the value is the RVA of a 2-byte hint followed by the name, hence the + 2.
            if (hint_name & 0x80000000)  // by ordinal
                EXPECT_EQ("#" + std::to_string(hint_name & 0xFFFF), tg::kImports[seen].name);
            else
                EXPECT_EQ(cstr(b, pe.at(hint_name) + 2), tg::kImports[seen].name);
            // seen keeps counting across DLLs, so the order of the DLLs and of their functions
            // must match the layout too.
            EXPECT_EQ(tg::kImageBase + slot, tg::import_slot(seen)) << tg::kImports[seen].name;
            ++seen;
        }
        // slot stopped on the closing zero, and + 4 counts it in, so the directory size includes
        // the last terminator.
        iat_end = slot + 4;
    }
    EXPECT_EQ(seen, tg::kImportCount);
    EXPECT_EQ(pe.directory_size(12), iat_end - pe.directory_rva(12));
}

// Type 10 holds "GREETING" (a named entry, first) and 101, each one language whose data
// entry points at the known bytes; type 6, before it, holds the string block 2.
TEST(GameExe, ResourceDirectoryHoldsTheNamedAndTheNumberedResource) {
    const PeFile& pe = game();
    const uint32_t root_rva = pe.directory_rva(2);
    EXPECT_EQ(root_rva, tg::kRsrcRva);
    const size_t root = pe.at(root_rva);
    const std::string& b = pe.bytes;
    // A directory has its named count at 12, its numbered count at 14 and 8-byte entries from 16.
    // The second entry is thus at 24, with its offset at 28.
    ASSERT_EQ(u16(b, root + 12), 0u);
    ASSERT_EQ(u16(b, root + 14), 2u);
    EXPECT_EQ(u32(b, root + 16), 6u);
    EXPECT_EQ(u32(b, root + 24), 10u);
    const uint32_t types = u32(b, root + 28);
    ASSERT_TRUE(types & 0x80000000u) << "a subdirectory";
    // The low 31 bits are an offset from the resource root, not an RVA.
    const size_t type_dir = root + (types & 0x7FFFFFFF);
    ASSERT_EQ(u16(b, type_dir + 12), 1u);
    ASSERT_EQ(u16(b, type_dir + 14), 1u);

    // The bytes behind an entry of the type directory: language directory, data entry.
    auto bytes_of = [&](size_t type_entry) {
        const uint32_t languages = u32(b, type_entry + 4);
        EXPECT_TRUE(languages & 0x80000000u);
        const size_t language_dir = root + (languages & 0x7FFFFFFF);
        EXPECT_EQ(u16(b, language_dir + 12) + u16(b, language_dir + 14), 1u);
        EXPECT_EQ(u32(b, language_dir + 16), 0x409u);
        const uint32_t data_entry = u32(b, language_dir + 20);
        EXPECT_FALSE(data_entry & 0x80000000u) << "a data entry";
        const size_t data = root + data_entry;
        // Unlike the directory offsets, the data entry holds an RVA, so it goes through at(); the
        // size follows it.
        return b.substr(pe.at(u32(b, data)), u32(b, data + 4));
    };
    const uint32_t name_field = u32(b, type_dir + 16);
    ASSERT_TRUE(name_field & 0x80000000u) << "a named entry";
    const size_t name = root + (name_field & 0x7FFFFFFF);
    std::string spelt;
    // A resource name is a 16-bit length and then that many 16-bit characters, with no NUL.
    for (uint32_t i = 0; i < u16(b, name); ++i) spelt += static_cast<char>(u16(b, name + 2 + 2 * i));
    EXPECT_EQ(spelt, "GREETING");
    EXPECT_EQ(bytes_of(type_dir + 16), tg::kGreetingBytes);
    EXPECT_EQ(u32(b, type_dir + 24), 101u);
    EXPECT_EQ(bytes_of(type_dir + 24), tg::kResource101Bytes);
}

// Every broken copy fails the loader's demands in its own way only, and otherwise is
// the good file (a few hundred bytes changed at most).
TEST(GameExe, EachBrokenCopyFailsOneDemand) {
    // A copy cut below 4096 bytes cannot help having the wrong size and missing section data, so
    // short lists three faults.
    const struct {
        const char* variant;
        std::vector<std::string> faults;
    } cases[] = {
        {"wrong-stamp", {"stamp"}},
        {"wrong-size", {"size"}},
        {"wrong-base", {"base"}},
        {"big-headers", {"headers"}},
        {"bad-lfanew", {"lfanew"}},
        {"no-signature", {"signature"}},
        {"short", {"short", "size", "section-data"}},
        {"section-outside", {"section-outside"}},
        {"section-table-outside-header", {"section-table"}},
        {"big-optional-header", {"section-table"}},
    };
    const std::string& good = game().bytes;
    for (const auto& c : cases) {
        const std::string broken = testsupport::read_text(game_path(c.variant));
        ASSERT_FALSE(broken.empty()) << c.variant;
        EXPECT_EQ(loader_faults(broken), c.faults) << c.variant;
        size_t changed = 0;
        // Compares just the common length, since wrong-size and short differ from the good file in
        // length.
        for (size_t i = 0; i < std::min(good.size(), broken.size()); ++i) changed += good[i] != broken[i];
        EXPECT_LE(changed, 512u) << c.variant;
    }
}

}  // namespace
