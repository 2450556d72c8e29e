// Loading and formatting: the game's byte reader, its file-object read and the row loop
// of its texture loader (with the smoke rule for smoke textures), and its C runtime's
// printf core, the length estimate of its string class's FormatV and the statistics of
// the format strings sprintf and vsprintf see.
#include "native/native_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "native/cfmt.h"
#include "native/check.h"
#include "native/guest_memory.h"
#include "runtime/entry_stubs.h"
#include "runtime/log.h"
#include "win32/kernel32_files.h"

namespace native {
namespace {

// Goes through unsigned so that overflow wraps as a 32-bit x86 add does; a signed overflow would
// be undefined here. INT32_MAX plus 1 gives INT32_MIN.
int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The three snapshots of an inline check.
struct CheckSnapshots {
    Snapshot before, native, translated;
};

// ---- the byte reader ----

// Stream records, archive slots and archive entries.
constexpr uint32_t kStreams[2] = {0x53E608, 0x53E624};
constexpr uint32_t kStreamRecordsBytes = 56, kStreamBytes = 28;
constexpr uint32_t kStreamBuffer = 4, kStreamStart = 8, kStreamCount = 12, kStreamNext = 16, kStreamRead = 24;
constexpr uint32_t kSlots = 0x53EA48, kSlotBytes = 48;
constexpr uint32_t kSlotEntry = 0, kSlotRead = 4, kSlotMember = 8;
constexpr uint32_t kEntries = 0x53EA50, kEntryBytes = 40;
constexpr uint32_t kEntryPosition = 0x14, kEntryMembers = 0x20;
constexpr uint32_t kMemberBytes = 44, kMemberStart = 36, kMemberSize = 40;
constexpr uint32_t kLastEntryChecked = 63;
// Counters (dwords).
constexpr uint32_t kArchivesOn = 0x4E8584;
constexpr uint32_t kLastStream = 0x4E859C;
constexpr uint32_t kArchiveBytesRead = 0x4E85B0;
constexpr uint32_t kBytesRead = 0x4E85C4;

// Matches the id against the first dword of both records. Callers take 0 as "no such stream" and
// decline, leaving the read to the game.
uint32_t stream_of(uint32_t id) {
    for (uint32_t record : kStreams) {
        if (load32(record) == id) return record;
    }
    return 0;
}

// A stream record's words that a read needs, read once.
struct Stream {
    uint32_t record, buffer, start, next;
    bool available;
};

// The words are copied before the record is changed, so take_byte can go on using the old position
// after it has stored the new one.
Stream stream_at(uint32_t record) {
    Stream r{record, load32(record + kStreamBuffer), load32(record + kStreamStart), load32(record + kStreamNext), false};
    const int32_t next = static_cast<int32_t>(r.next);
    // start is the stream position of the buffer's first byte, so start + count is the first
    // position not held. With start 4096 and count 2048, position 6143 is still available and 6144
    // needs a refill, which is left to the game.
    r.available = next >= 0 && next != add(static_cast<int32_t>(r.start), load_i32(record + kStreamCount));
    return r;
}

// Ids 1 and 2 mean archive slots only while kArchivesOn is nonzero; otherwise they are looked up
// among the streams like any other id.
bool archive_slot(uint32_t v) { return (v == 1 || v == 2) && load32(kArchivesOn) != 0; }

// Takes the next byte of a record whose byte is available.
uint32_t take_byte(const Stream& r) {
    store32(kLastStream, r.record);
    store32(kBytesRead, load32(kBytesRead) + 1);
    // next is a stream position, not an index: with start 4096 and next 4100 the byte is at buffer
    // + 4.
    const uint32_t byte = load8(r.buffer + (r.next - r.start));
    store32(r.record + kStreamNext, r.next + 1);
    store32(r.record + kStreamRead, load32(r.record + kStreamRead) + 1);
    return byte;
}

// The game's getc of the stream or archive slot at esp + 4, popping it; false, with
// nothing changed, when the byte is not in a buffer.
bool getc_native() {
    // esp points at the return address and the argument follows it, which is why the pop at the
    // end is 8 bytes.
    const uint32_t s = R.esp;
    const uint32_t v = load32(s + 4);
    if (v == 0) return false;
    if (archive_slot(v)) {
        const uint32_t slot = kSlots + kSlotBytes * v;
        const int32_t g = load_i32(slot + kSlotEntry);
        // A negative entry index means that the slot has no entry to read from.
        if (g < 0) return false;
        const uint32_t entry = kEntries + kEntryBytes * static_cast<uint32_t>(g);
        const uint32_t member = load32(entry + kEntryMembers) + kMemberBytes * load32(slot + kSlotMember);
        const int32_t done = load_i32(slot + kSlotRead);
        // The member must have at least one byte left after the ones this slot has already taken.
        if (sub(load_i32(member + kMemberSize), done) < 1) return false;
        // The entry's position must be where this slot's reading stopped, at the member's start
        // plus the bytes done. If it differs, the buffered position does not belong to this read,
        // and the game has to handle it.
        if (load_i32(entry + kEntryPosition) != add(load_i32(member + kMemberStart), done)) return false;
        const uint32_t record = stream_of(load32(entry));
        if (record == 0) return false;
        const Stream r = stream_at(record);
        if (!r.available) return false;
        // The first store of this path. Every test that can decline comes before it, which is what
        // lets the caller fall back to the game's function with nothing to undo.
        store32(kArchiveBytesRead, load32(kArchiveBytesRead) + 1);
        const uint32_t byte = take_byte(r);
        const uint32_t position = load32(entry + kEntryPosition) + 1;
        store32(entry + kEntryPosition, position);
        const uint32_t read = load32(slot + kSlotRead) + 1;
        store32(slot + kSlotRead, read);
        // ecx and edx matter as well as eax: native_getc in check mode compares the registers with
        // those the translated function leaves.
        R.eax = byte;
        R.ecx = position;
        R.edx = read;
    } else {
        const uint32_t record = stream_of(v);
        if (record == 0) return false;
        const Stream r = stream_at(record);
        if (!r.available) return false;
        const uint32_t byte = take_byte(r);
        R.eax = byte;
        // The byte replaces only the low 8 bits of the buffer offset: offset 0x1234 and byte 0x7F
        // leave 0x127F in ecx.
        R.ecx = ((r.next - r.start) & 0xFFFFFF00u) | byte;
        R.edx = record;
    }
    R.esp = s + 8;
    return true;
}

// What a read of stream or slot v may change.
struct GetcRegions {
    // Six is the most add_getc_regions adds: four fixed regions, a slot and an entry. add does not
    // test the bound, so another region needs a larger array here and in RowCheck.
    Region entries[6];
    size_t count = 0;
    void add(Region r) { entries[count++] = r; }
    Regions view() const { return Regions(entries, count); }
};

// Must run before the read, because getc_native pops the argument that v comes from.
void add_getc_regions(uint32_t v, GetcRegions& regions) {
    regions.add({kLastStream, 4});
    regions.add({kBytesRead, 4});
    regions.add({kArchiveBytesRead, 4});
    // One region covers both records, since the second starts 28 bytes after the first.
    regions.add({kStreams[0], kStreamRecordsBytes});
    if (v == 1 || v == 2) {
        const uint32_t slot = kSlots + kSlotBytes * v;
        regions.add({slot, 12});
        // Read as unsigned, so a negative index becomes a huge one and fails the limit below
        // instead of giving an address outside the entries.
        const uint32_t g = load32(slot + kSlotEntry);
        // 24 bytes reach just past the entry's position at 0x14, the last entry word a read
        // changes.
        if (g <= kLastEntryChecked) regions.add({kEntries + kEntryBytes * g, 24});
    }
}

// ---- the texture loader's row loop ----

// The loader's frame, at ebp E.
constexpr int32_t kFrameStream = -20, kFrameRow = -24, kFrameColumn = -36;
constexpr int32_t kFrameHalfRight = -44, kFrameHalfLeft = -48;  // columns B and A
constexpr int32_t kFrameSmokeBottom = -52, kFrameSmokeTop = -56;  // rows t and r
constexpr int32_t kFrameSmokeRight = -60;                         // column o
constexpr int32_t kFrameSecondWidth = -232, kFrameWidth = -488, kFrameLastFirst = -744, kFrameTexel = -1260;
constexpr int32_t kFrameSmokeLeft = -1516;                           // column l, -1 none
constexpr int32_t kFrameHalfTop = -1772, kFrameHalfBottom = -2032;  // rows C and Dr
constexpr int32_t kFrameColourKey = 28;
// The pixel-format descriptor, at esi D: bit counts and shifts of channels 1 to 3.
constexpr uint32_t kFormatHasAlpha = 0x70, kFormatAlphaBits = 0x80, kFormatAlphaShift = 0x94;
// The second and third bit counts are not in ascending address order, while the shifts are. Index
// k has to mean the same channel in both tables and in c[k].
constexpr uint32_t kFormatBits[3] = {0x74, 0x7C, 0x78};
constexpr uint32_t kFormatShifts[3] = {0x88, 0x8C, 0x90};
// The game's own 16-bit format's bit counts (bytes) and its colour-key threshold - 1.
constexpr uint32_t kGameBits[3] = {0x4EE9AC, 0x4EE9B0, 0x4EE9B4};
constexpr uint32_t kKeyThreshold = 0x4E4F48;
constexpr int32_t kSmokeAlphaBits = 4;
constexpr int32_t kPlainWidth = 128;

// A negative offset wraps modulo 2^32 and so subtracts: e = 0x1000 with offset -20 gives 0xFEC.
uint32_t at(uint32_t e, int32_t offset) { return e + static_cast<uint32_t>(offset); }
int32_t frame(uint32_t e, int32_t offset) { return load_i32(at(e, offset)); }
// The count is masked to five bits as x86 shifts do. Callers pass counts such as 8u - bits, which
// wrap to huge values when bits is above 8, and an unmasked shift by 32 or more is undefined in
// C++.
uint32_t shl(uint32_t v, uint32_t n) { return v << (n & 31u); }
uint32_t shr(uint32_t v, uint32_t n) { return v >> (n & 31u); }

// x87 conversions with truncation: out of range (or NaN) gives the integer indefinite.
int64_t trunc64(double x) {
    // The test is written as a negated range so that NaN, which fails both comparisons, takes the
    // indefinite value too.
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(x);
}
int32_t trunc32(double x) {
    // The lower bound is one below INT32_MIN and excluded, because truncation goes towards zero:
    // -2147483648.9 still becomes -2147483648.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Whether the row at the loop head is a smoke row, and where it started.
struct SmokeRow {
    bool pending = false;  // a smoke row not converted here: the partner redoes it
    // The address of the texel at column, saved at the loop head because the loop moves the
    // frame's own words on before the partner hook runs.
    uint32_t texel = 0;
    int32_t column = 0;
};
SmokeRow g_smoke_row;
bool g_native_smoke_logged = false, g_redo_logged = false;

// Carries a comparison from native_rgb_row to native_rgb_row_check, with the game's own loop
// running in between. Only one can be open at a time.
struct RowCheck {
    bool pending = false;
    // Ten holds the four fixed regions of native_rgb_row and the six that GetcRegions can have.
    Region regions[10];
    size_t count = 0;
    Snapshot before, native, translated;
    uint64_t rows = 0;
};
RowCheck g_row_check;

// All four bounds are inclusive, so a rectangle with left above right or top above bottom holds
// nothing.
struct Rectangle {
    int32_t left, right, top, bottom;
    bool holds(int32_t column, int32_t row) const {
        return column >= left && column <= right && row >= top && row <= bottom;
    }
};

// One byte of the texture's stream: getc natively, else the game's getc (noted in
// *game_getc). esp is as it was afterwards.
uint32_t texture_byte(uint32_t stream, bool* game_getc) {
    const uint32_t esp = R.esp;
    // Builds the stack of a call: the argument at esp - 4 and a slot for the return address below
    // it. getc_native and the game's function both expect that layout.
    store32(esp - 4, stream);
    R.esp = esp - 8;
    if (!getc_native()) {
        *game_getc = true;
        // Fills the return address slot, which getc_native neither reads nor writes. Since it
        // declined with nothing changed, the game's getc starts from the same state.
        store32(R.esp, 0);
        f_0042f650();
    }
    R.esp = esp;
    return R.eax;
}

// The loop: the rest of the row's texels, from the texture's stream into 16-bit texels.
void convert_row(uint32_t e, uint32_t d, bool* game_getc) {
    // Every setting is read once here, before a texel is written. The bulk path below may
    // therefore run only if its texels cannot land on any of these words.
    const SmokeFactors factors = smoke_factors();
    const int32_t width = frame(e, kFrameWidth), row = frame(e, kFrameRow);
    const uint32_t stream = static_cast<uint32_t>(frame(e, kFrameStream));
    const bool keyed = frame(e, kFrameColourKey) != 0;
    const int32_t smoke_left = frame(e, kFrameSmokeLeft);
    const Rectangle smoke{smoke_left, frame(e, kFrameSmokeRight), frame(e, kFrameSmokeTop), frame(e, kFrameSmokeBottom)};
    const Rectangle half{frame(e, kFrameHalfLeft), frame(e, kFrameHalfRight), frame(e, kFrameHalfTop),
                         frame(e, kFrameHalfBottom)};
    const bool has_alpha = load32(d + kFormatHasAlpha) != 0;
    const bool four_bit_alpha = load8(d + kFormatAlphaBits) == kSmokeAlphaBits;
    const uint32_t alpha_shift = load8(d + kFormatAlphaShift);
    uint32_t bits[3], shifts[3], game_shifts[3];
    for (int k = 0; k < 3; ++k) {
        bits[k] = load8(d + kFormatBits[k]);
        shifts[k] = load8(d + kFormatShifts[k]);
        // The shift that lines an 8-bit colour up with the game's own format: a 5-bit channel
        // gives 3, so 1 shifted by it is 8, the smallest colour not dropped to zero.
        game_shifts[k] = 8u - load8(kGameBits[k]);
    }
    const uint32_t threshold = load32(kKeyThreshold) + 1;
    const uint32_t key_lift = shl(threshold, 8u - bits[1]);

    uint32_t texel_at = static_cast<uint32_t>(frame(e, kFrameTexel));
    int32_t column = frame(e, kFrameColumn);
    bool any = false;
    uint32_t first_value = 0, first_term = 0, texel = 0, alpha_term = 0;
    auto convert = [&](int32_t c[3]) {
        // With keying on, (0, 255, 0) turns black, and the else keeps it from being lifted again.
        // Other colours under the threshold in all channels get their third channel replaced. With
        // threshold 1, game bits 5, 6, 5 and bits[1] of 4, key_lift is 16 and (3, 2, 5) becomes
        // (3, 2, 16).
        if (keyed) {
            if (c[0] == 0 && c[1] == 255 && c[2] == 0) {
                c[1] = 0;
            } else if (c[0] < static_cast<int32_t>(shl(threshold, game_shifts[0])) &&
                       c[1] < static_cast<int32_t>(shl(threshold, game_shifts[1])) &&
                       c[2] < static_cast<int32_t>(shl(threshold, game_shifts[2]))) {
                c[2] = static_cast<int32_t>(key_lift);
            }
        }
        uint32_t alpha = 0;
        if (has_alpha) {
            // Tested on the colour after keying, so a texel that held the green key counts as
            // black and gets alpha 0, while a lifted one is judged by its new third channel.
            const bool black = c[0] < static_cast<int32_t>(shl(1, game_shifts[0])) &&
                               c[1] < static_cast<int32_t>(shl(1, game_shifts[1])) &&
                               c[2] < static_cast<int32_t>(shl(1, game_shifts[2]));
            // A format without exactly four alpha bits gets just 0 or 1. With four bits, black is
            // 0 whether or not it lies in a smoke rectangle.
            if (!four_bit_alpha || black) {
                alpha = black ? 0 : 1;
            } else if (smoke_left == -1) {
                alpha = 15;
            } else if (!smoke.holds(column, row)) {
                // Outside the smoke, the half rectangle gets alpha 8 of 15 and the rest is opaque.
                alpha = half.holds(column, row) ? 8 : 15;
            } else {
                // Taken before the channels are brightened below, so alpha follows the source
                // colour. With the default factors, a brightest channel of 64 gives 64 / 255 * 32
                // = 8.03, so alpha 8, and the channel itself becomes 192.
                const int32_t brightest = std::max({c[0], c[1], c[2]});
                alpha = std::min(static_cast<uint32_t>(trunc64(brightest / 255.0 * factors.alpha)), 15u);
                for (int k = 0; k < 3; ++k) c[k] = std::min(trunc32(c[k] * factors.brightness + 0.5), 255);
            }
        }
        texel = 0;
        for (int k = 0; k < 3; ++k) {
            // Adds half a step, then drops the low bits. For 5 bits, 100 becomes 104 >> 3 = 13.
            // The clamp matters near the top: 253 + 4 = 257 would give 32, one bit too wide, and
            // spill into a neighbouring channel; clamped to 255 it gives 31.
            uint32_t v = std::min(static_cast<uint32_t>(c[k]) + shl(1, 7u - bits[k]), 255u);
            v = shr(v, 8u - bits[k]);
            // The first channel is kept both before and after its shift, because the loop leaves
            // the one in the frame and the other in edx.
            if (k == 0) first_value = v;
            v = shl(v, shifts[k]);
            if (k == 0) first_term = v;
            texel |= v;
        }
        alpha_term = shl(alpha, alpha_shift);
        texel |= alpha_term;
        store16(texel_at, static_cast<uint16_t>(texel));
        texel_at += 2;
        any = true;
    };
    // The bytes straight from the buffer when the whole row is there and the texels
    // cannot reach what the reads and the loop's words are.
    const uint32_t record = archive_slot(stream) ? 0 : stream_of(stream);
    const uint64_t texels = width > column ? static_cast<uint64_t>(sub(width, column)) : 0;
    const uint64_t need = 3 * texels;
    if (record != 0 && texels != 0) {
        // Widened to 64 bits so that the end of the buffer and the end of the row cannot overflow
        // in the comparison.
        const int64_t next = load_i32(record + kStreamNext), start = load_i32(record + kStreamStart);
        const int64_t end = start + load_i32(record + kStreamCount);
        const uint32_t bytes = load32(record + kStreamBuffer) + static_cast<uint32_t>(next - start);
        const uint64_t out = 2 * texels;
        // The spans match what is read: 0x2C bytes from kLastStream reach past kBytesRead, 2064
        // bytes from kFrameHalfBottom reach past the colour key at ebp + 28, and 0x98 bytes of the
        // descriptor reach past the alpha shift.
        if (next >= start && next + static_cast<int64_t>(need) <= end && below_top(bytes, need) &&
            below_top(texel_at, out) && disjoint(texel_at, out, bytes, need) &&
            disjoint(texel_at, out, record, kStreamBytes) && disjoint(texel_at, out, kLastStream, 0x2C) &&
            disjoint(texel_at, out, at(e, kFrameHalfBottom), 2064) && disjoint(texel_at, out, d, 0x98) &&
            disjoint(texel_at, out, kGameBits[0], 12) && disjoint(texel_at, out, kKeyThreshold, 4)) {
            for (uint32_t i = 0; column < width; ++column, i += 3) {
                int32_t c[3] = {M[bytes + i], M[bytes + i + 1], M[bytes + i + 2]};
                convert(c);
            }
            // Does at once what take_byte does for each byte, so the stream ends as if the row had
            // been read singly. column is now equal to width and the loop below does not run.
            store32(kLastStream, record);
            store32(kBytesRead, load32(kBytesRead) + static_cast<uint32_t>(need));
            store32(record + kStreamNext, load32(record + kStreamNext) + static_cast<uint32_t>(need));
            store32(record + kStreamRead, load32(record + kStreamRead) + static_cast<uint32_t>(need));
        }
    }
    // Takes over from an unchanged column when the bulk path was not possible. Here the game's
    // getc can refill the buffer in the middle of a row.
    for (; column < width; ++column) {
        int32_t c[3];
        for (int k = 0; k < 3; ++k) c[k] = static_cast<int32_t>(texture_byte(stream, game_getc));
        convert(c);
    }
    // From here on, the frame and registers are set as the game's loop leaves them, from the last
    // texel converted. A row with no texels left gives zeros.
    store32(at(e, kFrameLastFirst), any ? first_value : 0);
    store32(at(e, kFrameColumn), static_cast<uint32_t>(column));
    store32(at(e, kFrameTexel), texel_at);
    R.eax = static_cast<uint32_t>(column);
    R.ecx = static_cast<uint32_t>(width);
    R.edx = any ? first_term & 0xFFFFu : 0;
    R.ebx = any ? texel & 0xFFFFu : 0;
    R.edi = any ? alpha_term & 0xFFFFu : 0;
}

// The smoke rule over a row the game's loop converted: its texels are taken apart again.
void redo_smoke_row(uint32_t e, uint32_t d) {
    const SmokeFactors factors = smoke_factors();
    // Texels before the saved column were not converted in this pass and are left alone. The
    // smoke's left edge is not -1 here, as a row is marked pending only with a real one.
    const int32_t first = std::max(g_smoke_row.column, frame(e, kFrameSmokeLeft));
    const int32_t last = std::min(frame(e, kFrameSmokeRight), sub(frame(e, kFrameWidth), 1));
    const uint32_t alpha_shift = load8(d + kFormatAlphaShift);
    // 64 bits wide, so that stepping past a last column of INT32_MAX cannot overflow.
    for (int64_t column = first; column <= last; ++column) {
        const uint32_t address = g_smoke_row.texel + 2u * static_cast<uint32_t>(column - g_smoke_row.column);
        const uint32_t texel = load16(address);
        const uint32_t alpha = shr(texel, alpha_shift) & 0xFu;
        // Alpha 0 was given to black texels, which the smoke rule leaves as they are.
        if (alpha == 0) continue;
        // The middle of the 4-bit alpha step, as a fraction of 1: alpha 7 gives x = 0.46875 and y
        // = 1, and the default factor makes the new alpha 32 * 0.46875 = 15. Alpha 1 gives x =
        // 0.09375 and a new alpha of 3.
        const double x = (alpha + 0.5) * 0.0625;
        const double y = std::min(5.0 * x, 1.0);
        uint32_t out = shl(std::min(static_cast<uint32_t>(trunc64(factors.alpha * x)), 15u), alpha_shift);
        for (int k = 0; k < 3; ++k) {
            const uint32_t n = load8(d + kFormatBits[k]);
            const uint32_t s = load8(d + kFormatShifts[k]);
            // A channel of no bits stays 0 (its scale would be 0/0).
            if (n == 0) continue;
            // A shift by 32 is undefined, so a channel of 32 bits or more takes the full mask
            // directly.
            const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
            const double m = std::ldexp(1.0, static_cast<int>(std::min(n, 64u))) - 1.0;
            const double v = shr(texel, s) & mask;
            // Scales the channel as a fraction of its maximum m, caps it at 1 and rounds. With 4
            // bits, alpha 7 and the default brightness, a value of 10 becomes 10 / 15 * 0.46875 *
            // 3 = 0.9375, which is stored as 14.
            const double scaled = std::min(v / m / y * x * factors.brightness, 1.0) * m + 0.5;
            // Converting a double that is not finite or does not fit 32 bits is undefined, so such
            // a result becomes 0.
            const uint32_t u = std::isfinite(scaled) && scaled >= 0.0 && scaled < 4294967296.0
                                   ? static_cast<uint32_t>(scaled)
                                   : 0u;
            out |= shl(u, s);
        }
        store16(address, static_cast<uint16_t>(out));
    }
}

// ---- _output ----

constexpr size_t kOutputRoom = 1024;
constexpr int32_t kMostWidth = 1000;
constexpr uint32_t kLongestString = 4096;
constexpr uint32_t kFileNext = 0, kFileRoom = 4;
constexpr uint32_t kOutputRegionBytes = 256;

// Decimal digits at p (advanced past them) into *value; false when it passes 1000.
bool read_count(uint32_t& p, int32_t* value) {
    // With no digits at p the value is 0 and p stays, which makes "%.d" a precision of 0. Stopping
    // above 1000 also keeps v far from overflow.
    int32_t v = 0;
    while (load8(p) >= '0' && load8(p) <= '9') {
        v = v * 10 + (load8(p) - '0');
        if (v > kMostWidth) return false;
        ++p;
    }
    *value = v;
    return true;
}

// The runtime's _output(FILE, format, arguments) into its string FILE, for the common
// conversions; false, with nothing changed, for everything else.
bool output_native() {
    const uint32_t s = R.esp;
    const uint32_t file = load32(s + 4);
    uint32_t p = load32(s + 8);
    uint32_t args = load32(s + 12);
    // The whole text is built here first, and the guest's memory is written only once everything
    // has succeeded. That is why any return of false on the way needs no undoing.
    char text[kOutputRoom];
    size_t length = 0;
    for (;;) {
        uint8_t c = load8(p++);
        if (c == 0) break;
        if (c != '%') {
            if (length >= kOutputRoom) return false;
            text[length++] = static_cast<char>(c);
            continue;
        }
        cfmt::Spec spec;
        bool any_flag = false;
        // A leading 0 is taken as a flag, so "%05d" sets zero and leaves 5 as the width.
        for (;; ++p) {
            c = load8(p);
            if (c == ' ') spec.space = true;
            else if (c == '#') spec.hash = true;
            else if (c == '+') spec.plus = true;
            else if (c == '-') spec.minus = true;
            else if (c == '0') spec.zero = true;
            else break;
            any_flag = true;
        }
        bool star_width = false, star_precision = false;
        if (load8(p) == '*') {
            star_width = true;
            ++p;
        } else if (load8(p) >= '0' && load8(p) <= '9') {
            if (!read_count(p, &spec.width)) return false;
        }
        const bool has_precision = load8(p) == '.';
        if (has_precision) {
            ++p;
            if (load8(p) == '*') {
                star_precision = true;
                ++p;
            } else if (!read_count(p, &spec.precision)) {
                return false;
            }
        }
        if (load8(p) == 'l') {
            ++p;
        } else if (load8(p) == 'h') {
            spec.h = true;
            ++p;
        }
        spec.conversion = static_cast<char>(load8(p++));
        // strchr also finds the terminator, so the zero byte of a format that ends in
        // mid-conversion has to be ruled out separately.
        if (spec.conversion == 0 || !std::strchr("diouxXcs%", spec.conversion)) return false;
        if (spec.conversion == '%') {
            // Only a bare "%%" is handled. An unset width is below 0, so any width given, even 0,
            // declines.
            if (any_flag || star_width || spec.width >= 0 || has_precision || spec.h || length >= kOutputRoom) return false;
            text[length++] = '%';
            continue;
        }
        // Width is fetched before precision and both before the value, the order in which the
        // arguments lie. A negative width means left-justified: -8 becomes minus with width 8.
        // INT32_MIN has no positive counterpart and declines.
        if (star_width) {
            int32_t w = load_i32(args);
            args += 4;
            if (w < 0) {
                if (w == INT32_MIN) return false;
                spec.minus = true;
                w = -w;
            }
            if (w > kMostWidth) return false;
            spec.width = w;
        }
        if (star_precision) {
            const int32_t precision = load_i32(args);
            args += 4;
            if (precision > kMostWidth) return false;
            // A negative precision from an argument counts as none given.
            spec.precision = precision < 0 ? -1 : precision;
        }
        const uint32_t value = load32(args);
        const char* string = nullptr;
        size_t string_length = 0;
        if (spec.conversion == 's') {
            spec.h = false;
            if (value == 0) {
                string = "(null)";
                string_length = 6;
            } else {
                // With a precision, at most that many bytes are looked at, so the string need not
                // be terminated within them. Without one, a string of 4096 bytes or more declines.
                const uint32_t limit = spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : kLongestString;
                uint32_t n = 0;
                while (n < limit && load8(value + n) != 0) ++n;
                if (n >= kLongestString || !below_top(value, n)) return false;
                string = reinterpret_cast<const char*>(M + value);
                string_length = n;
            }
        }
        const int written = cfmt::convert(spec, value, string, string_length, text + length, kOutputRoom - length);
        // A conversion that fails drops the whole call, including the text already gathered, and
        // the game formats it from the start.
        if (written < 0) return false;
        length += static_cast<size_t>(written);
        args += 4;
    }
    const int32_t room = load_i32(file + kFileRoom);
    // Text that does not fit the FILE's remaining room is left to the game; it is not cut off
    // here.
    if (room < static_cast<int32_t>(length)) return false;
    const uint32_t out = load32(file + kFileNext);
    if (below_top(out, length)) {
        std::memcpy(M + out, text, length);
    } else {
        for (size_t i = 0; i < length; ++i) store8(out + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    }
    store32(file + kFileNext, out + static_cast<uint32_t>(length));
    store32(file + kFileRoom, static_cast<uint32_t>(room) - static_cast<uint32_t>(length));
    // The runtime's function moves its own stack arguments along. Check mode compares these two
    // words, so they are stored as well.
    store32(s + 8, p);
    store32(s + 12, args);
    R.eax = static_cast<uint32_t>(length);
    // Pops only the return address; the three arguments stay for the caller to remove.
    R.esp = s + 4;
    return true;
}

// ---- the FormatV estimate ----

constexpr uint32_t kCharacterSize = 0x4F3904;  // 2 or more: multi-byte text
constexpr uint32_t kClassTable = 0x4F36F8;     // guest address of u16 classes by character
constexpr uint32_t kLeadBytes = 0x4F2F01;      // flag 4: the first byte of a two-byte character
constexpr uint16_t kClassDigit = 4, kClassSpace = 8;
constexpr uint32_t kLeadFlag = 4;
constexpr uint32_t kShortModifier = 0x10000, kLongModifier = 0x20000;
constexpr uint32_t kLongestEstimated = 65536;  // string arguments longer than this decline
constexpr int32_t kFrameItemLength = -4, kFrameItemWidth = -8, kFrameEstimate = -12, kFrameModifier = -20;
// Reaches from ebp down past kFrameModifier at -20, and so covers every frame word that
// apply_estimate writes.
constexpr uint32_t kEstimateRegionBelow = 24;

// Used for every move over the format, so that the second byte of a two-byte character is never
// taken for a '%' or a conversion.
uint32_t step(uint8_t c) { return (load8(kLeadBytes + c) & kLeadFlag) != 0 ? 2 : 1; }

uint16_t char_class(uint8_t c, uint32_t table) { return load16(table + 2u * c); }

// The runtime's atoi at p, then p past the digits; false at a byte of 0x80 or more.
bool read_number(uint32_t& p, uint32_t table, int32_t* value) {
    // q reads the value past white space and a sign, while p itself moves over digits only. At
    // "-5" the value is -5 and p stays on the '-'.
    uint32_t q = p;
    while (load8(q) < 0x80 && (char_class(load8(q), table) & kClassSpace) != 0) ++q;
    bool negative = false;
    if (load8(q) == '-' || load8(q) == '+') negative = load8(q++) == '-';
    uint32_t v = 0;
    for (;; ++q) {
        const uint8_t c = load8(q);
        // Bytes from 0x80 up are not looked up in the class table; the estimate is given up and
        // the game's loop runs.
        if (c >= 0x80) return false;
        if ((char_class(c, table) & kClassDigit) == 0) break;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = static_cast<int32_t>(negative ? 0u - v : v);
    for (;; ++p) {
        const uint8_t c = load8(p);
        if (c >= 0x80) return false;
        if ((char_class(c, table) & kClassDigit) == 0) break;
    }
    return true;
}

// The length of the string at `address` in units of `unit` bytes (1 when it is 0, at least
// 1); false past kLongestEstimated units.
bool argument_length(uint32_t address, uint32_t unit, int32_t* n) {
    if (address == 0) {
        *n = 1;
        return true;
    }
    uint32_t length = 0;
    while ((unit == 1 ? load8(address + length) : load16(address + 2 * length)) != 0) {
        if (++length > kLongestEstimated) return false;
    }
    *n = std::max<int32_t>(static_cast<int32_t>(length), 1);
    return true;
}

// Holds the loop's state apart from the guest's registers and frame, so that an estimate given up
// halfway has changed nothing. apply_estimate writes it out.
struct Estimate {
    uint32_t p, args;
    int32_t total;
    // Tells apply_estimate whether a conversion was seen. Plain text leaves ebx and the item words
    // of the frame as they were.
    bool any_item = false;
    int32_t length = 0, width = 0, precision = 0;
    uint32_t modifier = 0;
    bool consumed = false;
    uint32_t last_address = 0;
    uint8_t last_char = 0;
};

// Has to be called before p moves on, since it records where the character lies. The last one
// recorded ends up in ecx and edx.
void consume(Estimate& e, uint32_t address) {
    e.consumed = true;
    e.last_address = address;
    e.last_char = load8(address);
}

// The estimate loop over the format at edi with the arguments at esi; false where the
// game's own loop must run.
bool estimate(uint32_t frame_base, Estimate* out) {
    Estimate e;
    e.p = R.edi;
    e.args = R.esi;
    // Adds to the total already in the frame and does not start from 0.
    e.total = frame(frame_base, kFrameEstimate);
    const uint32_t table = load32(kClassTable);
    for (;;) {
        uint8_t c = load8(e.p);
        if (c == 0) break;
        if (c != '%') {
            consume(e, e.p);
            e.total = add(e.total, static_cast<int32_t>(step(c)));
            e.p += step(c);
            continue;
        }
        // "%%" adds one character, and the second '%' is the one recorded as consumed.
        if (load8(e.p + step('%')) == '%') {
            e.p += step('%');
            e.total = add(e.total, static_cast<int32_t>(step('%')));
            consume(e, e.p);
            e.p += step('%');
            continue;
        }
        e.p += step('%');
        int32_t width = 0;
        for (;; ++e.p) {
            c = load8(e.p);
            // All flags and '*' sort at or below '0', so a digit from 1 or a letter ends the loop
            // here. '.' and the terminator sort lower too and leave through the last branch.
            if (c > '0') break;
            if (c == '#') {
                // Room for a prefix such as "0x".
                e.total = add(e.total, 2);
            } else if (c == '*') {
                width = load_i32(e.args);
                e.args += 4;
            } else if (c != ' ' && c != '+' && c != '-' && c != '0') {
                break;
            }
        }
        // A nonzero width from '*' stands, and digits are read only while the width is still 0.
        if (width == 0 && !read_number(e.p, table, &width)) return false;
        int32_t precision = 0;
        if (load8(e.p) == '.') {
            ++e.p;
            if (load8(e.p) == '*') {
                precision = load_i32(e.args);
                e.args += 4;
                ++e.p;
            } else if (!read_number(e.p, table, &precision)) {
                return false;
            }
        }
        uint32_t modifier = 0;
        c = load8(e.p);
        // F, L and N are passed over without effect; only h and l change how a string argument is
        // measured.
        if (c == 'h' || c == 'l' || c == 'F' || c == 'L' || c == 'N') {
            modifier = c == 'h' ? kShortModifier : c == 'l' ? kLongModifier : 0;
            ++e.p;
        }
        c = load8(e.p);
        // A '%' at the format's end: the game's loop would read past it.
        if (c == 0) return false;
        const uint32_t k = c | modifier;
        int32_t item = 0;
        int32_t n = -1;
        if (c == 'c' || c == 'C') {
            // One character and one more. Setting n also sends the item through the width and
            // precision rule that strings share.
            n = 2;
            e.args += 4;
        } else if (k == 's' || k == ('s' | kShortModifier) || k == ('S' | kShortModifier)) {
            if (!argument_length(load32(e.args), 1, &n)) return false;
            e.args += 4;
        } else if (k == 'S' || k == ('S' | kLongModifier) || k == ('s' | kLongModifier)) {
            if (!argument_length(load32(e.args), 2, &n)) return false;
            e.args += 4;
        } else if (std::strchr("dioux" "Xp", c)) {
            e.args += 4;
            // At least 32 characters for an integer: width 8 and precision 3 sum to 11 and count
            // as 32, while width 40 counts as 40.
            item = std::max(add(width, precision), 32);
        } else if (std::strchr("efgG", c)) {
            // A floating-point argument takes 8 bytes. Stepping by 4 would misread every argument
            // after it.
            e.args += 8;
            item = std::max(add(width, precision), 128);
        } else if (c == 'n') {
            // Takes its pointer argument but adds nothing to the length.
            e.args += 4;
        }
        if (n >= 0) {
            // The longer of string and width, then capped by a nonzero precision: 20 characters
            // with width 10 and precision 15 count as 15.
            item = std::max(n, width);
            if (precision != 0) item = std::min(item, precision);
        }
        e.total = add(e.total, item);
        e.any_item = true;
        e.length = item;
        e.width = width;
        e.precision = precision;
        e.modifier = modifier;
        consume(e, e.p);
        e.p += step(c);
    }
    *out = e;
    return true;
}

void apply_estimate(uint32_t frame_base, const Estimate& e) {
    R.edi = e.p;
    R.eax = e.p;
    R.esi = e.args;
    if (e.any_item) R.ebx = static_cast<uint32_t>(e.precision);
    if (e.consumed) {
        R.ecx = e.last_address;
        R.edx = e.last_char;
    }
    store32(at(frame_base, kFrameEstimate), static_cast<uint32_t>(e.total));
    if (e.any_item) {
        store32(at(frame_base, kFrameItemLength), static_cast<uint32_t>(e.length));
        store32(at(frame_base, kFrameItemWidth), static_cast<uint32_t>(e.width));
        store32(at(frame_base, kFrameModifier), e.modifier);
    }
}

// Open from native_formatv_len until native_formatv_len_check, while the game's loop runs. An
// estimate reached while one is pending goes to the game, so these snapshots are not overwritten.
struct EstimateCheck {
    bool pending = false;
    Region region{};
    Snapshot before, native, translated;
    uint64_t compared = 0;
};
EstimateCheck g_estimate_check;

// ---- format statistics ----

constexpr size_t kKeyCharacters = 60;
constexpr uint64_t kStatsEvery = 2000;

void count_format(uint32_t format) {
    // The environment is read once, on the first call. When it is unset, the format string is not
    // touched at all.
    static const bool on = std::getenv("SKARVEL_PRINTF_STATS") != nullptr;
    if (!on) return;
    static std::map<std::string, uint64_t> counts;
    static uint64_t calls = 0;
    // Formats that agree in their first 60 characters share one count.
    std::string key;
    for (uint32_t i = 0; i < kKeyCharacters && load8(format + i) != 0; ++i) key += static_cast<char>(load8(format + i));
    ++counts[key];
    // Every 2000 calls the counts are logged and cleared, so each report covers only the calls
    // since the one before.
    if (++calls % kStatsEvery != 0) return;
    for (const auto& [text, count] : counts) {
        rt::log("printf format x%llu: \"%s\"\n", static_cast<unsigned long long>(count), text.c_str());
    }
    counts.clear();
}

}  // namespace

SmokeFactors smoke_factors() {
    static const SmokeFactors factors = [] {
        SmokeFactors f{32.0, 3.0};
        // The value is "alpha,brightness". sscanf leaves what it cannot read, so "16" alone sets
        // alpha to 16 and keeps a brightness of 3.
        if (const char* v = std::getenv("SKARVEL_SMOKE")) std::sscanf(v, "%lf,%lf", &f.alpha, &f.brightness);
        // NaN fails both comparisons and becomes 0, as negative values do.
        auto limit = [](double x, double top) { return x > top ? top : x >= 0.0 ? x : 0.0; };
        f.alpha = limit(f.alpha, 64.0);
        f.brightness = limit(f.brightness, 8.0);
        return f;
    }();
    return factors;
}

}  // namespace native

// ---- the hooks ----

extern "C" uint32_t native_getc() {
    using namespace native;
    // The result tells the caller whether the call was handled: 1 means that registers, stack and
    // memory are already as after the game's function, 0 that the game's function must still run.
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) return getc_native() ? 1 : 0;
    static CheckSnapshots snapshots;
    GetcRegions regions;
    add_getc_regions(load32(R.esp + 4), regions);
    take(regions.view(), &snapshots.before);
    // A declined read has changed nothing, so there is nothing to restore before the game's
    // function takes over.
    if (!getc_native()) return 0;
    take(regions.view(), &snapshots.native);
    // Both versions must start from the same state. The translated one runs last, and its results
    // are the ones the game goes on with.
    restore(snapshots.before);
    f_0042f650_t();
    take(regions.view(), &snapshots.translated);
    compare("getc 0x42f650", snapshots.native, snapshots.translated, 0);
    return 1;
}

extern "C" uint32_t native_cfile_read() {
    using namespace native;
    const int m = mode();
    if (m == kModeOff) return 0;
    const uint32_t s = R.esp;
    const uint32_t buffer = load32(s + 4), length = load32(s + 8);
    // Nothing is read for a length of 0. The pop of 12 takes the return address and both
    // arguments.
    if (length == 0) {
        R.eax = 0;
        R.esp = s + 12;
        return 1;
    }
    // Check mode leaves the read to the game, because comparing would mean reading twice, and
    // restoring memory does not move the file's position back.
    if (m == kModeCheck || !below_top(buffer, length)) return 0;
    uint32_t count = 0;
    if (!rt::read_file(load32(R.ecx + 4), buffer, length, &count)) return 0;
    R.edx = s - 8;
    R.eax = count;
    R.esp = s + 12;
    return 1;
}

extern "C" uint32_t native_rgb_row() {
    using namespace native;
    const uint32_t e = R.ebp, d = R.esi;
    const int32_t width = frame(e, kFrameWidth), row = frame(e, kFrameRow), column = frame(e, kFrameColumn);
    const int32_t left = frame(e, kFrameSmokeLeft);
    // True when the rest of the row can meet the smoke rectangle: the row lies between its top and
    // bottom, its left edge is inside the width, and its right edge is not yet passed.
    const bool smoke = load32(d + kFormatHasAlpha) != 0 && load8(d + kFormatAlphaBits) == kSmokeAlphaBits &&
                       left != -1 && frame(e, kFrameSmokeTop) <= row && row <= frame(e, kFrameSmokeBottom) &&
                       column <= frame(e, kFrameSmokeRight) && left < width;
    // Recorded before any return, so that a smoke row left to the game's loop, whether by mode or
    // by width, is still redone by native_rgb_row_check.
    g_smoke_row = {smoke, static_cast<uint32_t>(frame(e, kFrameTexel)), column};
    const int m = mode();
    if (m == kModeOff) return 0;
    if (width == kPlainWidth && frame(e, kFrameSecondWidth) != kPlainWidth) return 0;
    bool game_getc = false;
    // Smoke rows are converted here in check mode too. The game's loop does not apply the smoke
    // factors, so comparing such a row would only report that difference.
    if (smoke || m == kModeNative) {
        if (smoke && !g_native_smoke_logged) {
            g_native_smoke_logged = true;
            rt::log("smoke: rows converted natively\n");
        }
        // The row is about to get the smoke rule here; a mark left set would make the partner
        // apply it a second time.
        g_smoke_row.pending = false;
        convert_row(e, d, &game_getc);
        return 1;
    }
    RowCheck& check = g_row_check;
    const uint32_t stream = static_cast<uint32_t>(frame(e, kFrameStream));
    const Region fixed[] = {{static_cast<uint32_t>(frame(e, kFrameTexel)), 2ull * static_cast<uint32_t>(std::max(width, 0))},
                            {at(e, kFrameTexel), 4},
                            {at(e, kFrameLastFirst), 4},
                            {at(e, kFrameColumn), 4}};
    check.count = 0;
    for (const Region& r : fixed) check.regions[check.count++] = r;
    GetcRegions stream_regions;
    add_getc_regions(stream, stream_regions);
    for (const Region& r : stream_regions.view()) check.regions[check.count++] = r;
    const Regions regions(check.regions, check.count);
    // A row too large to compare goes to the game's loop alone, with no check pending.
    if (over_check_limit("rgb row 0x41cdb6", regions)) return 0;
    take(regions, &check.before);
    convert_row(e, d, &game_getc);
    // The game's getc may have changed state outside the saved regions, so the row cannot be
    // rolled back and run again. The native result is kept without a comparison.
    if (game_getc) return 1;
    take(regions, &check.native);
    restore(check.before);
    check.pending = true;
    return 0;
}

extern "C" void native_rgb_row_check() {
    using namespace native;
    // Relies on ebp and esi still holding the frame and the format descriptor once the game's loop
    // has ended.
    if (g_smoke_row.pending) {
        if (!g_redo_logged) {
            g_redo_logged = true;
            rt::log("smoke: rows converted by the x86 loop, redone\n");
        }
        redo_smoke_row(R.ebp, R.esi);
        g_smoke_row.pending = false;
    }
    RowCheck& check = g_row_check;
    if (!check.pending) return;
    check.pending = false;
    take(Regions(check.regions, check.count), &check.translated);
    // The FPU state, ebp and esi are copied from the translated side, which takes them out of the
    // comparison.
    check.native.fpu = check.translated.fpu;
    check.native.regs.ebp = check.translated.regs.ebp;
    check.native.regs.esi = check.translated.regs.esi;
    compare("rgb row 0x41cdb6", check.native, check.translated, 0);
    if (++check.rows % 1000 == 0) {
        rt::log("native: %llu rgb rows compared\n", static_cast<unsigned long long>(check.rows));
    }
}

extern "C" uint32_t native_output() {
    using namespace native;
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) return output_native() ? 1 : 0;
    static CheckSnapshots snapshots;
    const uint32_t s = R.esp;
    const uint32_t file = load32(s + 4);
    // Gathered before the call, because output_native moves the FILE's next pointer, and the
    // region has to start where the text will.
    const Region regions[] = {{file, 16}, {s + 8, 8}, {load32(file + kFileNext), kOutputRegionBytes}};
    take(regions, &snapshots.before);
    if (!output_native()) return 0;
    take(regions, &snapshots.native);
    restore(snapshots.before);
    f_004b8800_t();
    take(regions, &snapshots.translated);
    // output_native sets only eax and esp, so these three registers are left out of the
    // comparison.
    snapshots.native.regs.ecx = snapshots.translated.regs.ecx;
    snapshots.native.regs.edx = snapshots.translated.regs.edx;
    snapshots.native.regs.ebx = snapshots.translated.regs.ebx;
    compare("_output 0x4b8800", snapshots.native, snapshots.translated, 0);
    return 1;
}

extern "C" uint32_t native_formatv_len() {
    using namespace native;
    const int m = mode();
    EstimateCheck& check = g_estimate_check;
    if (m == kModeOff || check.pending || load_i32(kCharacterSize) > 1) return 0;
    const uint32_t e = R.ebp;
    Estimate result;
    if (!estimate(e, &result)) return 0;
    if (m == kModeNative) {
        apply_estimate(e, result);
        return 1;
    }
    // Taken around apply_estimate alone, since estimate only reads. After the restore, the game's
    // loop does the same work from the same start.
    check.region = {e - kEstimateRegionBelow, kEstimateRegionBelow};
    take(Regions(&check.region, 1), &check.before);
    apply_estimate(e, result);
    take(Regions(&check.region, 1), &check.native);
    restore(check.before);
    check.pending = true;
    return 0;
}

extern "C" void native_formatv_len_check() {
    using namespace native;
    EstimateCheck& check = g_estimate_check;
    if (!check.pending) return;
    check.pending = false;
    take(Regions(&check.region, 1), &check.translated);
    check.native.fpu = check.translated.fpu;
    compare("FormatV estimate 0x4c3bb2", check.native, check.translated, 0);
    // Tested before the increment, so the first comparison is logged, then the 1001st and the
    // 2001st.
    if (check.compared % 1000 == 0) {
        rt::log("native: %llu FormatV estimates compared\n", static_cast<unsigned long long>(check.compared + 1));
    }
    ++check.compared;
}

extern "C" uint32_t native_sprintf() {
    // The format is the second argument, after the output buffer. Returning 0 leaves the
    // formatting itself to the game's function in every mode.
    native::count_format(native::load32(R.esp + 8));
    return 0;
}

extern "C" uint32_t native_vsprintf() {
    native::count_format(native::load32(R.esp + 8));
    return 0;
}
