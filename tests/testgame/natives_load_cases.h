// The loading and formatting natives' cases, shared by the "natives-text" scenario, the
// tests and the benchmark: fixture writers for stream records, archives, the texture
// loader's frame and descriptor, format strings and their arguments, and calls made the
// way the game makes them. Addresses come from game_data_layout.h only.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_2d_cases.h"

namespace natives_load {

using namespace gamedata;
using natives2d::Seeded;

// The call site the scenario and the tests call from.
constexpr uint32_t kCallReturn = 0x00415F00;

inline void put_string(uint32_t va, const std::string& s) {
    std::memcpy(M + va, s.c_str(), s.size() + 1);
}
inline std::string guest_string(uint32_t va, size_t n) { return std::string(reinterpret_cast<const char*>(M + va), n); }

// ---- getc ----

inline void set_stream(uint32_t index, uint32_t id, int32_t start, int32_t count, int32_t next) {
    const uint32_t r = kStreamRecords[index];
    tg::st32(r + stream::kId, id);
    tg::st32(r + stream::kBuffer, kFixStreamBuffers[index]);
    tg::st32(r + stream::kStart, static_cast<uint32_t>(start));
    tg::st32(r + stream::kCount, static_cast<uint32_t>(count));
    tg::st32(r + stream::kNext, static_cast<uint32_t>(next));
    tg::st32(r + stream::kRead, 0);
}

// Archive slot `slot` reading member `member` of entry `entry`, `done` bytes in; the
// entry's stream is `stream_id` at `position`.
struct Archive {
    uint32_t slot;
    int32_t entry;
    int32_t done;
    uint32_t member;
    uint32_t stream_id;
    int32_t position;
    int32_t member_start, member_size;
};
inline void set_archive(const Archive& a) {
    tg::st32(kArchivesOn, 1);
    const uint32_t slot = kArchiveSlots + kArchiveSlotBytes * a.slot;
    tg::st32(slot, static_cast<uint32_t>(a.entry));
    tg::st32(slot + 4, static_cast<uint32_t>(a.done));
    tg::st32(slot + 8, a.member);
    if (a.entry < 0) return;
    const uint32_t entry = kArchiveEntries + kArchiveEntryBytes * static_cast<uint32_t>(a.entry);
    tg::st32(entry + archive_entry::kStream, a.stream_id);
    tg::st32(entry + archive_entry::kPosition, static_cast<uint32_t>(a.position));
    tg::st32(entry + archive_entry::kMembers, kFixMembers);
    const uint32_t member = kFixMembers + archive_member::kBytes * a.member;
    tg::st32(member + archive_member::kStart, static_cast<uint32_t>(a.member_start));
    tg::st32(member + archive_member::kSize, static_cast<uint32_t>(a.member_size));
}

inline void clear_streams() {
    std::memset(M + kStreamRecords[0], 0, 2 * stream::kBytes);
    std::memset(M + kArchiveSlots, 0, 3 * kArchiveSlotBytes);
    for (uint32_t va : {kArchivesOn, kLastStream, kArchiveBytesRead, kBytesRead}) tg::st32(va, 0);
}

inline void fill_bytes(uint32_t va, uint32_t bytes, Seeded& rng) {
    for (uint32_t i = 0; i < bytes; ++i) M[va + i] = static_cast<uint8_t>(rng.next());
}

// getc(v) as the game calls it; it pops its argument.
inline void call_getc(uint32_t v, RecompFn body = nullptr) {
    tg::call_with(&v, 1, R.ecx, kGetcVa, kCallReturn, body);
}

// ---- the row loop ----

// The texture loader's frame at the row loop.
struct Loader {
    int32_t width = 16, second_width = 16, row = 0, column = 0;
    uint32_t stream = kFixFileObject;
    uint32_t colour_key = 0;
    int32_t smoke_left = -1, smoke_right = 0, smoke_top = 0, smoke_bottom = 0;
    int32_t half_left = 0, half_right = -1, half_top = 0, half_bottom = -1;
    uint32_t texels = kFixTexels;
};

inline uint32_t loader_slot(int32_t offset) { return kFixLoaderFrame + static_cast<uint32_t>(offset); }

inline void set_loader(const Loader& l) {
    using namespace loader_frame;
    const std::pair<int32_t, uint32_t> fields[] = {
        {kStream, l.stream},
        {kRow, static_cast<uint32_t>(l.row)},
        {kColumn, static_cast<uint32_t>(l.column)},
        {kHalfRight, static_cast<uint32_t>(l.half_right)},
        {kHalfLeft, static_cast<uint32_t>(l.half_left)},
        {kSmokeBottom, static_cast<uint32_t>(l.smoke_bottom)},
        {kSmokeTop, static_cast<uint32_t>(l.smoke_top)},
        {kSmokeRight, static_cast<uint32_t>(l.smoke_right)},
        {kSecondWidth, static_cast<uint32_t>(l.second_width)},
        {kWidth, static_cast<uint32_t>(l.width)},
        {kTexel, l.texels},
        {kSmokeLeft, static_cast<uint32_t>(l.smoke_left)},
        {kHalfTop, static_cast<uint32_t>(l.half_top)},
        {kHalfBottom, static_cast<uint32_t>(l.half_bottom)},
        {kColourKey, l.colour_key},
    };
    for (const auto& [offset, value] : fields) tg::st32(loader_slot(offset), value);
}

// A descriptor of bit counts n1..n3 at shifts s1..s3, and alpha bits at a shift (0
// bits: no alpha).
struct Format {
    uint32_t bits[3], shifts[3];
    uint32_t alpha_bits, alpha_shift;
};
constexpr Format kRgb565 = {{5, 6, 5}, {11, 5, 0}, 0, 0};
constexpr Format kArgb4444 = {{4, 4, 4}, {8, 4, 0}, 4, 12};
constexpr Format kArgb1555 = {{5, 5, 5}, {10, 5, 0}, 1, 15};

inline void set_format(const Format& f) {
    using namespace format_descriptor;
    std::memset(M + kFixDescriptor, 0, kBytes);
    tg::st32(kFixDescriptor + kHasAlpha, f.alpha_bits != 0);
    tg::st32(kFixDescriptor + kBits1, f.bits[0]);
    tg::st32(kFixDescriptor + kBits2, f.bits[1]);
    tg::st32(kFixDescriptor + kBits3, f.bits[2]);
    tg::st32(kFixDescriptor + kShift1, f.shifts[0]);
    tg::st32(kFixDescriptor + kShift2, f.shifts[1]);
    tg::st32(kFixDescriptor + kShift3, f.shifts[2]);
    tg::st32(kFixDescriptor + kAlphaBits, f.alpha_bits);
    tg::st32(kFixDescriptor + kAlphaShift, f.alpha_shift);
}

// The game's own 5-6-5 format and a colour-key threshold.
inline void set_game_format(uint32_t threshold_minus_one = 0) {
    M[kGameBits1] = 5;
    M[kGameBits2] = 6;
    M[kGameBits3] = 5;
    tg::st32(kKeyThreshold, threshold_minus_one);
}

// Stream 0 holds `bytes` of texels as its buffer, wholly read in, at position 0.
inline void set_texture_bytes(std::initializer_list<uint8_t> bytes) {
    uint32_t i = 0;
    for (uint8_t b : bytes) M[kFixStreamBuffers[0] + i++] = b;
    set_stream(0, kFixFileObject, 0, static_cast<int32_t>(i), 0);
}

// The row loop as the texture loader runs it: ebp its frame, esi the descriptor.
inline void call_row_loop(RecompFn body = nullptr) {
    R.ebp = kFixLoaderFrame;
    R.esi = kFixDescriptor;
    tg::call_with(nullptr, 0, R.ecx, kRowLoopVa, kCallReturn, body);
}

// ---- formatting ----

// Format at kFixFormats, arguments at kFixArguments: words, and strings placed 0x100
// bytes apart from kFixStringArguments (zeros after each) for the words given as strings.
struct Arg {
    uint32_t word;
    const char* string = nullptr;
    Arg(uint32_t w) : word(w) {}
    Arg(int w) : word(static_cast<uint32_t>(w)) {}
    Arg(const char* s) : word(0), string(s) {}
};
inline void set_format_call(const std::string& format, const std::vector<Arg>& args) {
    put_string(kFixFormats, format);
    uint32_t at = kFixArguments, strings = kFixStringArguments;
    for (const Arg& a : args) {
        uint32_t word = a.word;
        if (a.string) {
            word = strings;
            std::memset(M + strings, 0, 0x100);
            put_string(strings, a.string);
            strings += 0x100;
        }
        tg::st32(at, word);
        at += 4;
    }
}

inline void set_string_file(uint32_t next = kFixOutput, int32_t room = 0x7FFFFFFF) {
    tg::st32(kFixStringFile + string_file::kNext, next);
    tg::st32(kFixStringFile + string_file::kRoom, static_cast<uint32_t>(room));
}

// _output(FILE, format, arguments) as sprintf calls it; the caller removes the arguments.
inline void call_output(RecompFn body = nullptr, uint32_t file = kFixStringFile, uint32_t format = kFixFormats,
                        uint32_t args = kFixArguments) {
    const uint32_t words[3] = {file, format, args};
    tg::call_with(words, 3, R.ecx, kOutputVa, kCallReturn, body);
    R.esp += 12;
}

// FormatV's estimate loop over the format at edi with the arguments at esi, its
// estimate so far at ebp - 12.
inline void call_estimate(int32_t estimate_so_far = 0, uint32_t format = kFixFormats, uint32_t args = kFixArguments,
                          RecompFn body = nullptr) {
    R.ebp = kFixEstimateFrame;
    R.edi = format;
    R.esi = args;
    tg::st32(kFixEstimateFrame + static_cast<uint32_t>(estimate_frame::kEstimate), static_cast<uint32_t>(estimate_so_far));
    tg::call_with(nullptr, 0, R.ecx, kEstimateLoopVa, kCallReturn, body);
}
inline int32_t estimate_result() {
    return static_cast<int32_t>(tg::ld32(kFixEstimateFrame + static_cast<uint32_t>(estimate_frame::kEstimate)));
}

// The runtime's character classes (digits 4, blanks 8) and single-byte text.
inline void set_character_tables() {
    for (uint32_t c = 0; c < 256; ++c) {
        uint16_t flags = 0;
        if (c >= '0' && c <= '9') flags |= 4;
        if (c == ' ' || (c >= 9 && c <= 13)) flags |= 8;
        std::memcpy(M + kFixClassTable + 2 * c, &flags, 2);
        M[kLeadBytes + c] = 0;
    }
    tg::st32(kClassTable, kFixClassTable);
    tg::st32(kCharacterSize, 1);
}

}  // namespace natives_load
