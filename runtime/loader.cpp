// Loads game.EXE into guest memory, binds its imports to the module's routines, and
// builds the guest thread environment.
#include "runtime/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/dispatch.h"
#include "runtime/file_helpers.h"
#include "runtime/game_module.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace rt {

// Turns the one accepted executable into a runnable guest. load_image checks the file, copies its
// headers and sections to kImageBase and points each import slot at a thunk;
// setup_thread_environment fills the thread and process blocks and sets the starting registers.
// Both write through M, so memory_init has to run before either. What other code needs to know
// about the loaded file is left in image and guest_command_line.
Image image;
std::string guest_command_line;

namespace {

constexpr uint32_t kHeaderBlock = 4096;
constexpr uint32_t kExpectedSize = 1133056;
constexpr uint32_t kExpectedStamp = 0x35A4A64F;

uint32_t last_error = 0;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Copies bytes, so va needs no particular alignment.
void put32(uint32_t va, uint32_t value) { std::memcpy(M + va, &value, 4); }

// Closes the file when an exception leaves load_image early, as when fatal_hook throws out of
// fatal. The normal path closes it by hand and clears f, so it is not closed twice.
struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

}  // namespace

void load_image(const std::string& path) {
    const char* p = path.c_str();
    // Anything but a regular file could block the open (a FIFO) or never end (a device).
    if (file_kind(path) != FileKind::Regular) fatal("cannot open %s", p);
    FILE* f = std::fopen(p, "rb");
    if (!f) fatal("cannot open %s", p);
    FileCloser closer{f};

    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    uint8_t hdr[kHeaderBlock] = {};
    // ftell answers -1 on failure, which the signed comparison rejects along with files that are
    // too short.
    if (size < static_cast<long>(kHeaderBlock) || std::fread(hdr, 1, kHeaderBlock, f) != kHeaderBlock)
        fatal("%s is not a PE file", p);

    const uint32_t lfanew = get32(hdr + 0x3C);
    // The cap of 0xE00 leaves at least 512 bytes of the block after lfanew, so the fixed-offset
    // reads below stay inside hdr.
    if (lfanew > 0xE00 || std::memcmp(hdr + lfanew, "PE\0\0", 4) != 0) fatal("%s is not a PE file", p);
    const uint8_t* pe = hdr + lfanew;
    const uint16_t sections = get16(pe + 6);
    const uint32_t stamp = get32(pe + 8);
    const uint16_t optional_size = get16(pe + 0x14);
    // Import slots and function addresses in the module fit a single build of the executable, so
    // both size and stamp have to match.
    if (static_cast<uint32_t>(size) != kExpectedSize || stamp != kExpectedStamp)
        fatal("%s is not the Orvane game.EXE this build was generated from", p);
    const uint32_t base = get32(pe + 0x34);
    if (base != kImageBase) fatal("unexpected image base 0x%x", base);

    image.entry = kImageBase + get32(pe + 0x28);
    image.size_of_image = get32(pe + 0x50);
    const uint32_t header_size = get32(pe + 0x54);
    if (header_size > kHeaderBlock) fatal("unexpected PE header size 0x%x", header_size);

    // The section table must lie inside the header block we read.
    const uint32_t table = lfanew + 0x18 + optional_size;
    // A section header takes 40 bytes. With lfanew 0x80, an optional header of 0xE0 and 5
    // sections, the table runs from 0x178 to 0x240.
    if (table + 40u * sections > kHeaderBlock) fatal("%s is not a PE file", p);
    std::memcpy(M + kImageBase, hdr, header_size);

    // Sections may only land inside the image (and so inside the guest space).
    const uint64_t image_end = static_cast<uint64_t>(kImageBase) + image.size_of_image;
    for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t* s = hdr + table + 40 * i;
        const uint32_t virtual_size = get32(s + 8), rva = get32(s + 0xC);
        const uint32_t raw_size = get32(s + 0x10), raw_ptr = get32(s + 0x14);
        // A virtual size of 0 falls back to the raw size. With virtual size 0x3000 and raw size
        // 0x1000, 0x1000 bytes are read and the other 0x2000 keep what guest memory already holds.
        const uint32_t len = virtual_size == 0 ? raw_size : std::min(virtual_size, raw_size);
        const uint64_t start = static_cast<uint64_t>(kImageBase) + rva;
        // The sums are 64-bit, so an rva near 4 GB cannot wrap round to a low address and pass.
        if (start + len > image_end || start + len > (1ull << 32)) fatal("%s: cannot read section %u", p, i);
        if (std::fseek(f, static_cast<long>(raw_ptr), SEEK_SET) != 0 ||
            std::fread(M + start, 1, len, f) != len)
            fatal("%s: cannot read section %u", p, i);
    }
    std::fclose(f);
    closer.f = nullptr;

    const RecompModule& mod = guest_code();
    for (uint32_t i = 0; i < mod.import_count; ++i) {
        const RecompImport& imp = mod.imports[i];
        // Binding comes after the section reads because the slots lie inside the image, where a
        // later read would overwrite them. A guest call through the slot then reaches the routine
        // by way of its thunk address.
        put32(imp.slot_va, register_thunk(imp.routine, imp.name));
    }

    image.path = path;
    const size_t slash = path.rfind('/');
    image.dir = slash == std::string::npos ? "." : path.substr(0, slash);
    log("loaded %s: entry 0x%08x, %u imports\n", p, image.entry, mod.import_count);
}

// The offsets are those of the Win32 thread block: 0x04 and 0x08 bound the stack, 0x18 holds the
// block's own address so that code can find it through fs, and 0x30 leads to the process block,
// whose 0x08 holds the image base.
void setup_thread_environment(const std::string& command_line) {
    put32(kTebAddress + 0x00, 0xFFFFFFFFu);  // empty exception-handler chain
    put32(kTebAddress + 0x04, kGuestStackTop);
    put32(kTebAddress + 0x08, kGuestStackLow);
    put32(kTebAddress + 0x18, kTebAddress);
    put32(kTebAddress + 0x20, 1);
    put32(kTebAddress + 0x24, 1);
    put32(kTebAddress + 0x30, kPebAddress);
    put32(kPebAddress + 0x08, kImageBase);
    R.esp = kInitialEsp;
    R.ebp = 0;
    R.df = 0;
    R.fs_base = kTebAddress;
    F.cw = 0x27F;
    guest_command_line = command_line;
}

// The code is kept twice: last_error serves get_last_error, and the copy at 0x34 serves guest code
// that reads the thread block directly.
void set_last_error(uint32_t code) {
    last_error = code;
    put32(kTebAddress + 0x34, code);
}

uint32_t get_last_error() { return last_error; }

}  // namespace rt
