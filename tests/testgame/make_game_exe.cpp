// Writes the synthetic game.EXE: a PE32 image with the size, time stamp, base and
// sections of the build the runtime accepts, its imports from test_game_layout.h, and
// the data the runtime reads at fixed addresses.
//
//   make_game_exe OUT_PATH [--variant NAME]
//
// With --variant it writes a copy broken in exactly one way that the loader must refuse;
// without, the game's CD-audio tracks too, beside the image.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testgame/cd_tracks.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/pe_writer.h"
#include "tests/testgame/smoke_texture.h"
#include "tests/testgame/test_game_layout.h"

namespace {

using namespace testgame;
using pe::Bytes;

constexpr uint32_t kLfanew = 0x80;
constexpr uint32_t kCode = 0x60000020;          // code, executable, readable
constexpr uint32_t kReadOnlyData = 0x40000040;  // initialised data, readable
constexpr uint32_t kWritableData = 0xC0000040;  // initialised data, readable, writable
constexpr uint8_t kInt3 = 0xCC;

const std::vector<pe::Section> kSections = {
    {".text", kTextRva, kTextSize, kTextRaw, kTextRawSize, kCode},
    {".rdata", kRdataRva, kRdataSize, kRdataRaw, kRdataRawSize, kReadOnlyData},
    {".data", kDataRva, kDataSize, kDataRaw, kDataRawSize, kWritableData},
    {".rsrc", kRsrcRva, kRsrcSize, kRsrcRaw, kRsrcRawSize, kReadOnlyData},
};
constexpr size_t kRsrcSection = 3;

// The window scenario's dialog: shown, with a font, a button (class ordinal 0x80) and a
// static control (0x82) whose text is an ordinal; 16-bit fields, items on 4-byte bounds.
Bytes dialog_template() {
    Bytes t;
    auto u16 = [&](uint32_t v) {
        t.push_back(static_cast<uint8_t>(v));
        t.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto text = [&](const char* s) {
        while (*s) u16(static_cast<uint8_t>(*s++));
        u16(0);
    };
    auto item = [&](uint32_t x, uint32_t y, uint32_t cx, uint32_t cy, uint32_t id, uint32_t class_ordinal) {
        while (t.size() % 4) t.push_back(0);
        u32(0x50000000);  // WS_CHILD | WS_VISIBLE
        u32(0);
        u16(x), u16(y), u16(cx), u16(cy), u16(id);
        u16(0xFFFF), u16(class_ordinal);
    };
    u32(0x10000040);  // WS_VISIBLE | DS_SETFONT
    u32(0);
    u16(2), u16(10), u16(8), u16(100), u16(50);
    u16(0), u16(0);  // no menu, the default class
    text("Test dialog");
    u16(8), text("Sans");
    item(4, 30, 40, 14, kDialogButtonId, 0x80);
    text("OK"), u16(0);
    item(50, 30, 40, 8, kDialogStaticId, 0x82);
    u16(0xFFFF), u16(100), u16(0);
    return t;
}

bool build_game_exe(Bytes* out) {
    const pe::ImportDirectory imports = pe::build_import_directory(kRdataRva, kImports, kImportCount);
    if (imports.bytes.size() > kRdataRawSize) {
        std::fprintf(stderr, "make_game_exe: the import directory (%zu bytes) outgrows .rdata; raise kRdataRawSize\n",
                     imports.bytes.size());
        return false;
    }
    const Bytes resources = pe::build_resource_directory(kRsrcRva);
    if (resources.size() > kRsrcRawSize) {
        std::fprintf(stderr, "make_game_exe: the resource tree (%zu bytes) outgrows .rsrc; raise kRsrcRawSize\n",
                     resources.size());
        return false;
    }

    pe::Headers h = {};
    h.lfanew = kLfanew;
    h.time_date_stamp = kTimeDateStamp;
    h.entry_rva = kEntryVa - kImageBase;
    h.image_base = kImageBase;
    h.section_alignment = 0x1000;
    h.file_alignment = 0x200;
    h.size_of_image = kSizeOfImage;
    h.size_of_headers = kSizeOfHeaders;
    h.subsystem = 2;  // Windows GUI
    h.directories[pe::kImportDirectory] = imports.descriptors;
    h.directories[pe::kResourceDirectory] = {kRsrcRva, static_cast<uint32_t>(resources.size())};
    h.directories[pe::kIatDirectory] = imports.iat;

    out->assign(kFileSize, 0);
    pe::write_headers(out, h, kSections);
    std::memset(out->data() + kTextRaw, kInt3, kTextRawSize);
    pe::put_bytes(out, kRdataRaw, imports.bytes.data(), imports.bytes.size());
    const auto put_data = [&](uint32_t va, const void* bytes, size_t size) {
        pe::put_bytes(out, kDataRaw + (va - kImageBase - kDataRva), bytes, size);
    };
    put_data(kD3dBannerVa, kD3dBanner, sizeof kD3dBanner);
    put_data(kWindowClassNameVa, kWindowClassName, sizeof kWindowClassName);
    put_data(kWindowTitleVa, kWindowTitle, sizeof kWindowTitle);
    const Bytes dialog = dialog_template();
    if (dialog.size() > kDialogTemplateRoom) {
        std::fprintf(stderr, "make_game_exe: the dialog template (%zu bytes) outgrows its room\n", dialog.size());
        return false;
    }
    put_data(kDialogTemplateVa, dialog.data(), dialog.size());
    // The polygon setup's jump table of its material-mode switch lies in its code.
    for (uint32_t i = 0; i < 6; ++i) {
        pe::put32(out, kTextRaw + (gamedata::kMaterialJumpTable + 4 * i - kImageBase - kTextRva), gamedata::kGameMaterialTable[i]);
    }
    pe::put_bytes(out, kRsrcRaw, resources.data(), resources.size());
    return true;
}

size_t section_entry(size_t index) {
    return kLfanew + pe::kOptionalHeader + pe::kOptionalHeaderSize + pe::kSectionEntrySize * index;
}

// The variants, each a change to the good file.
void wrong_stamp(Bytes* b) { pe::put32(b, kLfanew + pe::kTimeDateStampField, kTimeDateStamp + 1); }
void wrong_size(Bytes* b) { b->push_back(0); }
void wrong_base(Bytes* b) { pe::put32(b, kLfanew + pe::kImageBaseField, 0x10000000); }
void big_headers(Bytes* b) { pe::put32(b, kLfanew + pe::kSizeOfHeadersField, 0x2000); }
void no_signature(Bytes* b) { (*b)[kLfanew + 1] = 'X'; }
void short_file(Bytes* b) { b->resize(2000); }
// .rsrc moved to start where the image ends.
void section_outside(Bytes* b) {
    pe::put32(b, section_entry(kRsrcSection) + pe::kSectionVirtualAddressField, kSizeOfImage);
}
// 100 entries from 0x178 end at 0x1118.
void section_table_outside_header(Bytes* b) { pe::put16(b, kLfanew + pe::kNumberOfSectionsField, 100); }
// The table would start at 0xF98 and its four entries end at 0x1038.
void big_optional_header(Bytes* b) { pe::put16(b, kLfanew + pe::kSizeOfOptionalHeaderField, 0xF00); }
// A whole copy of the headers waits at the far offset (over .text filler), so that only
// the bound on e_lfanew can refuse the file.
void bad_lfanew(Bytes* b) {
    constexpr uint32_t kFar = 0xE04;
    const size_t length = section_entry(kSections.size()) - kLfanew;
    std::memcpy(b->data() + kFar, b->data() + kLfanew, length);
    pe::put32(b, 0x3C, kFar);
}

struct Variant {
    const char* name;
    void (*apply)(Bytes*);
};
constexpr Variant kVariants[] = {
    {"wrong-stamp", wrong_stamp},
    {"wrong-size", wrong_size},
    {"wrong-base", wrong_base},
    {"big-headers", big_headers},
    {"bad-lfanew", bad_lfanew},
    {"no-signature", no_signature},
    {"short", short_file},
    {"section-outside", section_outside},
    {"section-table-outside-header", section_table_outside_header},
    {"big-optional-header", big_optional_header},
};

// The tracks go into the folder of the image at `exe_path`.
int write_cd_tracks(const std::string& exe_path) {
    const size_t slash = exe_path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : exe_path.substr(0, slash + 1);
    for (const cdtracks::GameTrack& t : cdtracks::kGameTracks) {
        // Track 2 has a chunk of odd size before its samples, as some writers leave.
        const cdtracks::Wav wav{.seed = t.number, .frames = t.frames, .odd_chunk = t.number == 2};
        if (!cdtracks::write_wav(folder + t.name, wav)) {
            std::fprintf(stderr, "make_game_exe: cannot write %s%s\n", folder.c_str(), t.name);
            return 1;
        }
    }
    return 0;
}

// The data disk's marker and track list, in Data beside the image: one track the game
// has already (its file name in other letter case) and two new ones.
int write_data_disk(const std::string& exe_path) {
    const size_t slash = exe_path.find_last_of("/\\");
    const std::string data = (slash == std::string::npos ? "" : exe_path.substr(0, slash + 1)) + "Data";
    std::error_code error;
    std::filesystem::create_directories(data, error);
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"/LIST01.BPT", "data disk 1\r\n"},
        {"/list01.spt", "ALPHA TRACKS\\ALPHA.TRK\r\nDELTA TRACKS\\DELTA.TRK\r\nECHO TRACKS\\ECHO.TRK\r\n"},
    };
    for (const auto& file : files) {
        const std::string path = data + file.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        const size_t n = std::strlen(file.text);
        const bool written = f && std::fwrite(file.text, 1, n, f) == n;
        if (!f || std::fclose(f) != 0 || !written) {
            std::fprintf(stderr, "make_game_exe: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: make_game_exe OUT_PATH [--variant NAME]\nvariants:");
    for (const Variant& v : kVariants) std::fprintf(stderr, " %s", v.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--variant") == 0)) return usage();
    const Variant* variant = nullptr;
    if (argc == 4) {
        for (const Variant& v : kVariants)
            if (std::strcmp(v.name, argv[3]) == 0) variant = &v;
        if (!variant) return usage();
    }

    Bytes bytes;
    if (!build_game_exe(&bytes)) return 1;
    if (variant) variant->apply(&bytes);

    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "make_game_exe: cannot create %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "make_game_exe: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    if (variant) return 0;
    const std::string exe = argv[1];
    const std::string folder = exe.substr(0, exe.find_last_of("/\\") + 1);
    if (!smoke_texture::write(folder + smoke_texture::kName)) {
        std::fprintf(stderr, "make_game_exe: cannot write %s%s\n", folder.c_str(), smoke_texture::kName);
        return 1;
    }
    return write_cd_tracks(argv[1]) != 0 ? 1 : write_data_disk(argv[1]);
}
