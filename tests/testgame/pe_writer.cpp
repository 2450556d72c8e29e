/*
 * Lays out the headers, import directory and resource directory of a 32-bit Windows executable as
 * raw little-endian bytes. write_headers fills a buffer the caller has already sized, while the
 * two directory builders work out their offsets first, then allocate a zeroed buffer and fill it.
 * Both builders take the RVA where their bytes will be placed, because the addresses they store
 * depend on it. Many zero fields are simply not written, so the buffer given to write_headers must
 * start zeroed too. The put helpers check no bounds.
 */
#include "tests/testgame/pe_writer.h"

#include <cstring>
#include <string>

namespace pe {

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
// Relocations, line numbers and local symbols stripped; executable; 32-bit machine.
constexpr uint16_t kImageCharacteristics = 0x10F;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kImportByOrdinal = 0x80000000;

// A DOS program that prints its message and exits with code 1: push cs; pop ds;
// mov dx, message; mov ah, 9; int 21h; mov ax, 4C01h; int 21h.
constexpr uint8_t kDosStubCode[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                    0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
// The stub loads dx with 0x0E, the 14 bytes of its own code, so the message must follow the code
// directly. DOS function 9 prints up to the '$'.
constexpr char kDosStubMessage[] = "This program needs Windows.\r\n$";
constexpr size_t kDosStub = 0x40;

// Compares the text, case included, so two spellings of one DLL name would form two groups.
bool same_dll(const testgame::Import& a, const testgame::Import& b) {
    return std::strcmp(a.dll, b.dll) == 0;
}

// Works for any nonzero alignment, not just powers of two: 13 with 4 gives 16 / 4 * 4 = 16, and 12
// stays 12. The sum must not overflow 32 bits.
uint32_t align_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void write_dos_header(Bytes* out, uint32_t lfanew) {
    put_bytes(out, 0, "MZ", 2);
    put16(out, 0x02, 0x90);    // bytes in the last 512-byte page
    put16(out, 0x04, 3);       // pages
    put16(out, 0x08, 4);       // header size in 16-byte paragraphs: the stub starts at 0x40
    put16(out, 0x0C, 0xFFFF);  // maximum extra paragraphs
    put16(out, 0x10, 0xB8);    // initial sp
    put16(out, 0x18, 0x40);    // relocation table offset (none follow)
    // The loader finds the PE signature through this field. Stub and message end at 0x40 + 14 + 30
    // = 0x6C, so a smaller lfanew would make the signature overwrite them.
    put32(out, 0x3C, lfanew);
    put_bytes(out, kDosStub, kDosStubCode, sizeof kDosStubCode);
    put_bytes(out, kDosStub + sizeof kDosStubCode, kDosStubMessage, sizeof kDosStubMessage - 1);
}

void write_optional_header(Bytes* out, size_t at, const Headers& h, const std::vector<Section>& sections) {
    uint32_t code_size = 0, data_size = 0, code_base = 0, data_base = 0;
    for (const Section& s : sections) {
        if (s.characteristics & 0x20) {  // code
            code_size += s.raw_size;
            // Zero means none found yet, so the base is that of the first code section in list
            // order; the same holds for data below.
            if (!code_base) code_base = s.rva;
        } else {
            data_size += s.raw_size;
            if (!data_base) data_base = s.rva;
        }
    }
    put16(out, at + 0x00, kPe32Magic);
    (*out)[at + 0x02] = 5;  // linker version 5.0
    put32(out, at + 0x04, code_size);
    put32(out, at + 0x08, data_size);
    put32(out, at + 0x10, h.entry_rva);
    put32(out, at + 0x14, code_base);
    put32(out, at + 0x18, data_base);
    put32(out, at + 0x1C, h.image_base);
    put32(out, at + 0x20, h.section_alignment);
    put32(out, at + 0x24, h.file_alignment);
    put16(out, at + 0x28, 4);  // operating system version 4.0
    put16(out, at + 0x30, 4);  // subsystem version 4.0
    put32(out, at + 0x38, h.size_of_image);
    put32(out, at + 0x3C, h.size_of_headers);
    put16(out, at + 0x44, h.subsystem);
    put32(out, at + 0x48, 0x100000);  // stack reserve
    put32(out, at + 0x4C, 0x1000);    // stack commit
    put32(out, at + 0x50, 0x100000);  // heap reserve
    put32(out, at + 0x54, 0x1000);    // heap commit
    // The directories fill the rest of the header: 0x60 + 16 * 8 = 0xE0, which is
    // kOptionalHeaderSize.
    put32(out, at + 0x5C, 16);        // data directories
    for (size_t i = 0; i < 16; ++i) {
        put32(out, at + 0x60 + 8 * i, h.directories[i].rva);
        put32(out, at + 0x64 + 8 * i, h.directories[i].size);
    }
}

}  // namespace

void put16(Bytes* out, size_t at, uint16_t value) {
    (*out)[at] = static_cast<uint8_t>(value);
    (*out)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Shifting yields the low byte first whatever the host's byte order.
void put32(Bytes* out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_bytes(Bytes* out, size_t at, const void* data, size_t length) {
    std::memcpy(out->data() + at, data, length);
}

// The buffer must reach the end of the section table: with lfanew 0x80 and three sections that is
// 0x80 + 0xF8 + 3 * 40 = 0x1F0.
void write_headers(Bytes* out, const Headers& h, const std::vector<Section>& sections) {
    write_dos_header(out, h.lfanew);
    const size_t pe = h.lfanew;
    put_bytes(out, pe, "PE\0\0", 4);
    put16(out, pe + 0x04, kMachineI386);
    put16(out, pe + kNumberOfSectionsField, static_cast<uint16_t>(sections.size()));
    put32(out, pe + kTimeDateStampField, h.time_date_stamp);
    put16(out, pe + kSizeOfOptionalHeaderField, kOptionalHeaderSize);
    put16(out, pe + 0x16, kImageCharacteristics);
    write_optional_header(out, pe + kOptionalHeader, h, sections);

    size_t entry = pe + kOptionalHeader + kOptionalHeaderSize;
    for (const Section& s : sections) {
        // The name field is 8 bytes with no terminator when full; padding for shorter names comes
        // from the zeroed buffer.
        put_bytes(out, entry, s.name, std::strlen(s.name));
        put32(out, entry + 0x08, s.virtual_size);
        put32(out, entry + kSectionVirtualAddressField, s.rva);
        put32(out, entry + 0x10, s.raw_size);
        put32(out, entry + 0x14, s.raw_offset);
        put32(out, entry + 0x24, s.characteristics);
        entry += kSectionEntrySize;
    }
}

ImportDirectory build_import_directory(uint32_t rva, const testgame::Import* imports, size_t count) {
    size_t groups = 0;
    for (size_t i = 0; i < count; ++i)
        if (i == 0 || !same_dll(imports[i - 1], imports[i])) ++groups;

    // Every part's offset from rva first, then the bytes.
    const uint32_t table_size = static_cast<uint32_t>(4 * (count + groups));
    // For two imports from one DLL and one from another, each table takes 4 * (3 + 2) = 20 bytes,
    // so the descriptors start at 20, the lookup table at 80 and the hint/name entries at 100.
    const uint32_t descriptors = table_size;
    const uint32_t descriptors_size = static_cast<uint32_t>(20 * (groups + 1));  // with the closing zero one
    const uint32_t lookup = descriptors + descriptors_size;
    const uint32_t hint_names = lookup + table_size;
    std::vector<uint32_t> hint_name_at(count);
    uint32_t end = hint_names;
    for (size_t i = 0; i < count; ++i) {
        // An ordinal import keeps offset 0 here, which the filling loop never reads because it
        // makes the same test.
        if (testgame::import_ordinal(imports[i].name)) continue;  // no hint/name entry
        hint_name_at[i] = end;
        // Two hint bytes, the name and its terminator, rounded to keep entries on even offsets: a
        // four-letter name takes 7, so 8.
        end += align_up(static_cast<uint32_t>(2 + std::strlen(imports[i].name) + 1), 2);
    }
    std::vector<uint32_t> dll_name_at;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && same_dll(imports[i - 1], imports[i])) continue;
        dll_name_at.push_back(end);
        end += align_up(static_cast<uint32_t>(std::strlen(imports[i].dll) + 5), 2);  // + ".dll\0"
    }

    ImportDirectory dir;
    // The zero fill supplies the closing descriptor, the zero slots after each group, the hints
    // and the string terminators.
    dir.bytes.assign(align_up(end, 4), 0);
    dir.iat = {rva, table_size};
    dir.descriptors = {rva + descriptors, descriptors_size};
    uint32_t slot = 0;
    size_t group = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 || !same_dll(imports[i - 1], imports[i])) {
            const size_t d = descriptors + 20 * group;
            // Both tables have the same shape, so one slot offset serves both.
            put32(&dir.bytes, d + 0x00, rva + lookup + slot);  // lookup table
            put32(&dir.bytes, d + 0x0C, rva + dll_name_at[group]);
            put32(&dir.bytes, d + 0x10, rva + slot);  // import-address table
            const std::string name = std::string(imports[i].dll) + ".dll";
            put_bytes(&dir.bytes, dll_name_at[group], name.c_str(), name.size());
            ++group;
        }
        if (const uint32_t ordinal = testgame::import_ordinal(imports[i].name)) {
            put32(&dir.bytes, slot, kImportByOrdinal | ordinal);
            put32(&dir.bytes, lookup + slot, kImportByOrdinal | ordinal);
        } else {
            put32(&dir.bytes, slot, rva + hint_name_at[i]);
            put32(&dir.bytes, lookup + slot, rva + hint_name_at[i]);
            put_bytes(&dir.bytes, hint_name_at[i] + 2, imports[i].name, std::strlen(imports[i].name));
        }
        slot += 4;
        // Skips the terminator that ends a DLL's list. With groups of two and one, the imports use
        // slots 0, 4 and 12, leaving 8 and 16 zero.
        if (i + 1 == count || !same_dll(imports[i], imports[i + 1])) slot += 4;  // the group's zero slot
    }
    return dir;
}

// The string block: for each of its 16 strings a u16 count and that many UTF-16 units.
Bytes string_block() {
    Bytes block;
    for (const char* text : testgame::kBlockStrings) {
        // A null string still gets its zero count, since readers find a string by walking the
        // counts before it.
        const size_t length = text ? std::strlen(text) : 0;
        block.resize(block.size() + 2 + 2 * length);
        size_t at = block.size() - 2 - 2 * length;
        put16(&block, at, static_cast<uint16_t>(length));
        // The unsigned cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
        for (size_t i = 0; i < length; ++i) put16(&block, at + 2 + 2 * i, static_cast<uint8_t>(text[i]));
    }
    return block;
}

// The tree has three levels: type, name or id, then language. Links inside it are offsets from the
// directory's start; only the data entries hold RVAs, so rva is used just there.
Bytes build_resource_directory(uint32_t rva) {
    using namespace testgame;
    // In an entry's second field this bit marks a subdirectory; in its first field it marks a name
    // string instead of an id.
    constexpr uint32_t kSubdirectory = 0x80000000;
    constexpr uint32_t kHeader = 16, kEntry = 8, kDataEntry = 16;
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(kResourceName));
    const Bytes strings = string_block();
    // The resources' bytes, in data-entry order: GREETING, 101, the string block.
    const Bytes contents[] = {Bytes(kGreetingBytes, kGreetingBytes + std::strlen(kGreetingBytes)),
                              Bytes(kResource101Bytes, kResource101Bytes + std::strlen(kResource101Bytes)), strings};
    constexpr uint32_t kResources = 3;

    // The root (types 6 and 10), type 10's directory (its named entry first), type 6's,
    // one language directory per resource, the data entries, the name, the bytes.
    const uint32_t root = 0, types = root + kHeader + 2 * kEntry;
    // The fixed part works out as types at 32, this directory at 64, languages at 88, data entries
    // at 160 and the name at 208.
    const uint32_t string_names = types + kHeader + 2 * kEntry;
    const uint32_t languages = string_names + kHeader + kEntry;
    const uint32_t data_entries = languages + kResources * (kHeader + kEntry);
    const uint32_t name = data_entries + kResources * kDataEntry;
    uint32_t end = name + 2 + 2 * name_length;
    uint32_t content_at[kResources];
    for (uint32_t i = 0; i < kResources; ++i) {
        content_at[i] = align_up(end, 4);
        end = content_at[i] + static_cast<uint32_t>(contents[i].size());
    }

    Bytes out(align_up(end, 4), 0);
    // A directory header's counts: named entries at +12, id entries at +14.
    auto directory = [&](uint32_t at, uint16_t named, uint16_t ids) {
        put16(&out, at + 12, named);
        put16(&out, at + 14, ids);
    };
    auto entry = [&](uint32_t at, uint32_t name_field, uint32_t offset) {
        put32(&out, at, name_field);
        put32(&out, at + 4, offset);
    };
    auto language_of = [&](uint32_t i) { return kSubdirectory | (languages + i * (kHeader + kEntry)); };
    directory(root, 0, 2);
    // Ids must ascend within a directory because lookups may search it by halves, hence the string
    // type first.
    entry(root + kHeader, kStringType, kSubdirectory | string_names);
    entry(root + kHeader + kEntry, kResourceType, kSubdirectory | types);
    directory(types, 1, 1);
    entry(types + kHeader, kSubdirectory | name, language_of(0));
    entry(types + kHeader + kEntry, kResourceId, language_of(1));
    directory(string_names, 0, 1);
    entry(string_names + kHeader, kStringBlock, language_of(2));
    for (uint32_t i = 0; i < kResources; ++i) {
        // Index i ties together a language directory, a data entry and contents[i], so the order
        // of contents must match the language_of calls above.
        const uint32_t language_dir = languages + i * (kHeader + kEntry), data = data_entries + i * kDataEntry;
        directory(language_dir, 0, 1);
        // Without the high bit the offset leads to a data entry, which ends the descent.
        entry(language_dir + kHeader, kResourceLanguage, data);
        // A data entry: the bytes' RVA and size (code page and reserved stay 0).
        put32(&out, data, rva + content_at[i]);
        put32(&out, data + 4, static_cast<uint32_t>(contents[i].size()));
        put_bytes(&out, content_at[i], contents[i].data(), contents[i].size());
    }
    // The name is stored as a count of UTF-16 units, not bytes, with no terminator.
    put16(&out, name, static_cast<uint16_t>(name_length));
    for (uint32_t i = 0; i < name_length; ++i) put16(&out, name + 2 + 2 * i, static_cast<uint8_t>(kResourceName[i]));
    return out;
}

}  // namespace pe
