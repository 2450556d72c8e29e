// Writing a PE32 image byte by byte, little-endian, with no struct layout assumed: the
// headers, the section table and the import and resource directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/testgame/test_game_layout.h"

namespace pe {

using Bytes = std::vector<uint8_t>;

// Stores into out at the given offset; out must already be long enough.
void put16(Bytes* out, size_t at, uint16_t value);
void put32(Bytes* out, size_t at, uint32_t value);
void put_bytes(Bytes* out, size_t at, const void* data, size_t length);

// Field offsets from the "PE\0\0" signature, in the published PE/COFF layout.
constexpr size_t kNumberOfSectionsField = 0x06;
constexpr size_t kTimeDateStampField = 0x08;
constexpr size_t kSizeOfOptionalHeaderField = 0x14;
constexpr size_t kOptionalHeader = 0x18;
constexpr size_t kImageBaseField = 0x34;
constexpr size_t kSizeOfHeadersField = 0x54;
constexpr size_t kOptionalHeaderSize = 0xE0;  // PE32 with 16 data directories
constexpr size_t kSectionEntrySize = 40;
constexpr size_t kSectionVirtualAddressField = 0x0C;

constexpr size_t kImportDirectory = 1, kResourceDirectory = 2, kIatDirectory = 12;

struct DataDirectory {
    uint32_t rva = 0, size = 0;
};

struct Section {
    const char* name;  // at most 8 characters
    uint32_t rva, virtual_size;
    uint32_t raw_offset, raw_size;
    uint32_t characteristics;
};

struct Headers {
    uint32_t lfanew;
    uint32_t time_date_stamp;
    uint32_t entry_rva;
    uint32_t image_base;
    uint32_t section_alignment, file_alignment;
    uint32_t size_of_image, size_of_headers;
    uint16_t subsystem;
    DataDirectory directories[16];
};

// Writes the DOS header and stub, the signature, the COFF and optional headers and the
// section table into the start of out (i386, executable, relocations stripped).
void write_headers(Bytes* out, const Headers& headers, const std::vector<Section>& sections);

// An import directory as a linker lays it out for an unbound image, at `rva`: the
// import-address table first (one slot per import, each DLL's group ended by a zero
// slot, every slot holding its hint/name entry's RVA), then the import descriptors,
// the lookup table (the same values), the hint/name entries and the DLL names.
// Imports of one DLL must be consecutive; DLL names get ".dll" appended. An import named
// "#n" is by ordinal: its slot holds 0x80000000 | n and it has no hint/name entry.
struct ImportDirectory {
    Bytes bytes;
    DataDirectory descriptors, iat;
};
ImportDirectory build_import_directory(uint32_t rva, const testgame::Import* imports, size_t count);

// The resource tree of test_game_layout.h at `rva`: the root (types 6 and 10), the type
// directories (named entries first), one language directory per resource, the data
// entries, the name string, then the resources' bytes.
Bytes build_resource_directory(uint32_t rva);

}  // namespace pe
