// The translated bodies of the loading and formatting functions the natives stand in
// for, and the loops and callers they hook into: written the way translated code is,
// literally from what the game's functions do, every field read through M and every
// call made with the game's own return address. They share no code with the natives.
//
//  - getc 0x42f650 reads the stream whose identifier is the guest address of its file
//    object, refilling the buffer through the file-object read 0x4c5e9d; archive slots
//    are read in order only (a slot whose position lies elsewhere gives the end).
//  - The row loop at 0x41cdb6 (called as a function here) offers each row to its hook
//    and runs its partner at its end; inside a smoke rectangle its own loop keeps the
//    colours and takes the alpha from the brightest channel.
//  - _output 0x4b8800 formats into the string FILE; sprintf and vsprintf (0x415800,
//    0x415880) build that FILE and offer the format to their statistics hook first.
//  - The estimate loop at 0x4c3bb2 (called as a function) offers itself to its hook
//    and runs its partner at its end.
#include <cstdint>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using namespace gamedata;

// Guest words load unsigned; this view serves the fields that are compared with a sign, such as
// the row loop's column and width, or an archive slot's entry number, where a negative value ends
// the read.
int32_t ldi(uint32_t va) { return static_cast<int32_t>(ld32(va)); }
uint32_t ebp_at(int32_t offset) { return R.ebp + static_cast<uint32_t>(offset); }
// The low byte sits at the lower address. Building the value from two bytes puts no alignment
// demand on va, and the cast wraps the second address within 32 bits.
uint16_t ld16(uint32_t va) { return static_cast<uint16_t>(M[va] | M[static_cast<uint32_t>(va + 1)] << 8); }
void st16(uint32_t va, uint16_t v) {
    M[va] = static_cast<uint8_t>(v);
    M[static_cast<uint32_t>(va + 1)] = static_cast<uint8_t>(v >> 8);
}

// Each body calls this before its own work, so a call that a native has already completed at the
// entry never gets here.
void entered(TextStandin which) { standin_entered(text_standin_runs(which)); }

// The length asked for at each refill, so a stream record's buffer must have room for at least
// this many bytes.
constexpr uint32_t kRefillBytes = 0x1000;

// ---- getc and the file-object read ----

// The next byte of a stream record, refilled when its buffer is used up; -1 at the end.
uint32_t stream_byte(uint32_t record) {
    uint32_t next = ld32(record + stream::kNext);
    // A negative position gives the end before the record or the counters change.
    if (static_cast<int32_t>(next) < 0) return 0xFFFFFFFF;
    // Start plus count is the first position past the buffered bytes. With start 0x1000 and count
    // 0x1000 the buffer serves 0x1000 to 0x1FFF, and position 0x2000 refills it. A record with
    // count 0 whose next equals its start refills at once.
    if (next == ld32(record + stream::kStart) + ld32(record + stream::kCount)) {
        // Arguments go on last first, length and then buffer, with the file object in ecx. The
        // read pops both itself, so the stack is level again after the call.
        push(kRefillBytes);
        push(ld32(record + stream::kBuffer));
        R.ecx = ld32(record + stream::kId);
        call(kFileReadVa, kGetcRefillReturn);
        // Both a count of 0 and a failed read's -1 end here. Start, count and next are still the
        // old ones, so a later call tries the same refill again.
        if (static_cast<int32_t>(R.eax) <= 0) return 0xFFFFFFFF;
        // The fresh bytes begin at the position that was wanted, so the offset computed below is 0
        // after a refill.
        st32(record + stream::kStart, next);
        st32(record + stream::kCount, R.eax);
    }
    // A byte is certain from here on, so only successful reads change the last stream and the byte
    // count.
    st32(kLastStream, record);
    st32(kBytesRead, ld32(kBytesRead) + 1);
    next = ld32(record + stream::kNext);
    const uint32_t offset = next - ld32(record + stream::kStart);
    const uint32_t byte = ld8(ld32(record + stream::kBuffer) + offset);
    st32(record + stream::kNext, next + 1);
    st32(record + stream::kRead, ld32(record + stream::kRead) + 1);
    // Reproduces a load into the low byte of ecx: the upper 24 bits keep those of the offset.
    // Offset 0x123 with byte 0x41 leaves 0x141.
    R.ecx = (offset & 0xFFFFFF00) | byte;
    R.edx = record;
    return byte;
}

// There are just two records. The result 0 means that neither holds this identifier, and callers
// must test for it before reading through the address.
uint32_t record_with(uint32_t id) {
    if (ld32(kStreamRecords[0]) == id) return kStreamRecords[0];
    if (ld32(kStreamRecords[1]) == id) return kStreamRecords[1];
    return 0;
}

// 0x42f650 getc (stream identifier or archive slot), pops 4.
void getc_body() {
    entered(kRunsGetc);
    const uint32_t v = ld32(R.esp + 4);
    uint32_t result = 0xFFFFFFFF;
    // Zero has to be caught before the lookup below, since a record whose identifier field is 0
    // would match it.
    if (v == 0) {
        // nothing to read
    } else if ((v == 1 || v == 2) && ld32(kArchivesOn) != 0) {
        // The index is v itself, so slot 1 lies one slot size past the base. The slot's words are
        // the entry number, the bytes of the member already read (+4) and the member number (+8).
        const uint32_t slot = kArchiveSlots + kArchiveSlotBytes * v;
        const int32_t g = ldi(slot);
        if (g >= 0) {
            const uint32_t entry = kArchiveEntries + kArchiveEntryBytes * static_cast<uint32_t>(g);
            const uint32_t member = ld32(entry + archive_entry::kMembers) + archive_member::kBytes * ld32(slot + 8);
            const uint32_t done = ld32(slot + 4);
            // Signed, so a slot that has read up to or past its member's size gives 0 or less and
            // fails the test below.
            const int32_t left = static_cast<int32_t>(ld32(member + archive_member::kSize) - done);
            const uint32_t record = record_with(ld32(entry + archive_entry::kStream));
            // The position belongs to the archive entry, not to the slot, so it must be where this
            // slot left off. A member starting at 500 with 20 bytes done needs position 520; at
            // any other position the result stays -1 and nothing advances.
            if (left >= 1 && ld32(entry + archive_entry::kPosition) == ld32(member + archive_member::kStart) + done &&
                record != 0) {
                st32(kArchiveBytesRead, ld32(kArchiveBytesRead) + 1);
                result = stream_byte(record);
                // Position and done move together, which keeps the equality tested above true for
                // the slot's next read.
                st32(entry + archive_entry::kPosition, ld32(entry + archive_entry::kPosition) + 1);
                st32(slot + 4, ld32(slot + 4) + 1);
                R.ecx = ld32(entry + archive_entry::kPosition);
                R.edx = ld32(slot + 4);
            }
        }
    } else if (const uint32_t record = record_with(v)) {
        // Identifiers 1 and 2 also come this way while archives are off; they are then looked up
        // like any other.
        result = stream_byte(record);
    }
    // When the fault is planted, the byte counter ends one too high while the returned byte stays
    // right, so only a comparison of memory can show the difference.
    if (planted(kGetcVa, kPlantOneMore)) st32(kBytesRead, ld32(kBytesRead) + 1);
    R.eax = result;
    ret(4);
}

// 0x4c5e9d the file-object read, thiscall (buffer, length), pops 8: ReadFile of the
// object's handle; eax the count, -1 when the read failed.
void file_read_body() {
    entered(kRunsFileRead);
    const uint32_t S = R.esp;
    const uint32_t self = R.ecx;
    const uint32_t buffer = ld32(S + 4), length = ld32(S + 8);
    // An empty read succeeds with 0 and never reaches ReadFile.
    if (length == 0) {
        R.eax = 0;
        ret(8);
        return;
    }
    // esp must drop below the count's slot before the pushes, or the arguments would overwrite it.
    R.esp = S - 8;  // the count lives at S - 8
    st32(S - 8, 0);
    // ReadFile's five arguments in reverse: no overlapped structure, the address of the count, the
    // length, the buffer and the handle.
    push(0);
    push(S - 8);
    push(length);
    push(buffer);
    push(ld32(self + kFileObjectHandle));
    call_import(testgame::slot_of("KERNEL32", "ReadFile"), kFileReadCallReturn);
    // ReadFile returns zero on failure. A success at the end of the file gives a count of 0, which
    // stays distinct from -1 here, though stream_byte treats both as the end.
    R.eax = R.eax != 0 ? ld32(S - 8) : 0xFFFFFFFF;
    R.edx = S - 8;
    // Drops the count's slot, so that ret finds the return address at the top of the stack.
    R.esp = S;
    ret(8);
}

// ---- the texture loader's row loop ----

uint32_t shift(uint32_t n) { return n & 31; }

uint32_t loader_getc() {
    // getc pops this argument itself, so the loop has nothing to clean up between bytes.
    push(ld32(ebp_at(loader_frame::kStream)));
    call(kGetcVa, kRowLoopGetcReturn);
    return R.eax;
}

// The loop's own conversion of the rest of the row.
void row_loop_x86() {
    entered(kRunsRowLoop);
    // The loop has no frame of its own: ebp must still be the loader's frame and esi the format
    // descriptor when it is entered.
    const uint32_t D = R.esi;
    // These are the register values left behind when no column remains; otherwise the last texel
    // sets them at the foot of the loop.
    R.edx = 0;
    R.ebx = 0;
    R.edi = 0;
    st32(ebp_at(loader_frame::kLastFirst), 0);
    // The column is not reset here, so the loop goes on from whatever column the frame holds,
    // including one a hook has already advanced.
    while (ldi(ebp_at(loader_frame::kColumn)) < ldi(ebp_at(loader_frame::kWidth))) {
        int32_t c1 = static_cast<int32_t>(loader_getc());
        int32_t c2 = static_cast<int32_t>(loader_getc());
        int32_t c3 = static_cast<int32_t>(loader_getc());
        const int32_t column = ldi(ebp_at(loader_frame::kColumn));
        const int32_t row = ldi(ebp_at(loader_frame::kRow));
        if (ld32(ebp_at(loader_frame::kColourKey)) != 0) {
            // Pure green is the key colour. Clearing c2 makes the texel black, and the alpha step
            // below then gives black an alpha of 0.
            if (c1 == 0 && c2 == 255 && c3 == 0) {
                c2 = 0;
            } else {
                // Other very dark colours are lifted so that they do not pass for the key. With a
                // threshold of 0 and 5 bits everywhere, a colour with all channels under 8 gets c3
                // = 8, which the black test below no longer accepts.
                const uint32_t w = ld32(kKeyThreshold) + 1;
                if (c1 < static_cast<int32_t>(w << shift(8 - ld8(kGameBits1))) &&
                    c2 < static_cast<int32_t>(w << shift(8 - ld8(kGameBits2))) &&
                    c3 < static_cast<int32_t>(w << shift(8 - ld8(kGameBits3)))) {
                    c3 = static_cast<int32_t>(w << shift(8 - ld8(D + format_descriptor::kBits2)));
                }
            }
        }
        uint32_t alpha = 0;
        if (ld32(D + format_descriptor::kHasAlpha) != 0) {
            // Black means that each channel lies below one step of its game depth: under 8 for 5
            // bits, under 4 for 6 bits.
            const bool black = c1 < static_cast<int32_t>(1u << shift(8 - ld8(kGameBits1))) &&
                               c2 < static_cast<int32_t>(1u << shift(8 - ld8(kGameBits2))) &&
                               c3 < static_cast<int32_t>(1u << shift(8 - ld8(kGameBits3)));
            const int32_t l = ldi(ebp_at(loader_frame::kSmokeLeft));
            // Without a 4-bit alpha field, alpha is just a 0 or 1 flag. Black gets 0 in every
            // format, even inside the smoke rectangle.
            if (ld8(D + format_descriptor::kAlphaBits) != 4 || black) {
                alpha = black ? 0 : 1;
            } else if (l == -1) {
                // A left edge of -1 marks that there is no smoke rectangle, so the texel is fully
                // opaque.
                alpha = 15;
            } else if (column < l || column > ldi(ebp_at(loader_frame::kSmokeRight)) ||
                       row < ldi(ebp_at(loader_frame::kSmokeTop)) || row > ldi(ebp_at(loader_frame::kSmokeBottom))) {
                // Edges are inclusive for both rectangles. Outside the smoke one, a texel within
                // the half rectangle gets 8 of 15 and the others get 15.
                const bool outside_half =
                    column < ldi(ebp_at(loader_frame::kHalfLeft)) || column > ldi(ebp_at(loader_frame::kHalfRight)) ||
                    row < ldi(ebp_at(loader_frame::kHalfTop)) || row > ldi(ebp_at(loader_frame::kHalfBottom));
                alpha = outside_half ? 15 : 8;
            } else {
                int32_t brightest = c1 > c2 ? c1 : c2;
                if (c3 > brightest) brightest = c3;
                // The top four bits of the brightest channel become the alpha: 200 gives 12, and
                // 255 gives 15.
                alpha = static_cast<uint32_t>(brightest) >> 4 & 0xF;
            }
        }
        // Rounds to the nearest level and clamps before the shift. With 5 bits, 200 + 4 = 204
        // gives 25, and 252 + 4 = 256 is clamped to 255 and gives 31. A -1 from getc wraps to 3
        // and gives 0.
        uint32_t v1 = static_cast<uint32_t>(c1) + (1u << shift(7 - ld8(D + format_descriptor::kBits1)));
        if (v1 > 255) v1 = 255;
        v1 >>= shift(8 - ld8(D + format_descriptor::kBits1));
        uint32_t v2 = static_cast<uint32_t>(c2) + (1u << shift(7 - ld8(D + format_descriptor::kBits2)));
        if (v2 > 255) v2 = 255;
        v2 >>= shift(8 - ld8(D + format_descriptor::kBits2));
        uint32_t v3 = static_cast<uint32_t>(c3) + (1u << shift(7 - ld8(D + format_descriptor::kBits3)));
        if (v3 > 255) v3 = 255;
        v3 >>= shift(8 - ld8(D + format_descriptor::kBits3));
        st32(ebp_at(loader_frame::kLastFirst), v1);
        const uint32_t term1 = v1 << shift(ld8(D + format_descriptor::kShift1));
        const uint32_t term_alpha = alpha << shift(ld8(D + format_descriptor::kAlphaShift));
        const uint32_t texel = term1 | v2 << shift(ld8(D + format_descriptor::kShift2)) |
                               v3 << shift(ld8(D + format_descriptor::kShift3)) | term_alpha;
        const uint32_t at = ld32(ebp_at(loader_frame::kTexel));
        // Texels are 16 bits wide, so the higher bits of the combined value are dropped and the
        // pointer moves on by 2.
        st16(at, static_cast<uint16_t>(texel));
        st32(ebp_at(loader_frame::kTexel), at + 2);
        st32(ebp_at(loader_frame::kColumn), static_cast<uint32_t>(column + 1));
        // The registers mirror the last texel's parts, cut to 16 bits, as the code after the loop
        // would find them.
        R.edx = term1 & 0xFFFF;
        R.ebx = texel & 0xFFFF;
        R.edi = term_alpha & 0xFFFF;
    }
    R.eax = ld32(ebp_at(loader_frame::kColumn));
    R.ecx = ld32(ebp_at(loader_frame::kWidth));
}

// A loop with its hook at the head (1: the loop's work is done) and its partner at the end.
void hooked_loop(uint8_t head, uint32_t (*hook)(), void (*loop)(), uint8_t end, void (*partner)()) {
    // A hook that is switched off is not called at all. One that returns 0 leaves the work to the
    // loop, which starts from the state the hook left in the registers and the frame.
    if (native_off[head] || !hook()) loop();
    // The partner runs after either path, so it sees the finished loop whoever did the work, and
    // it must come before the return address is popped.
    if (!native_off[end]) partner();
    ret();
}

// 0x41cdb6: the row loop.
void row_loop() {
    static const uint8_t head = prof_register("native_rgb_row");
    static const uint8_t end = prof_register("native_rgb_row_check");
    hooked_loop(head, native_rgb_row, row_loop_x86, end, native_rgb_row_check);
}

// The loop alone, without its hooks: the fallback table's body at 0x41cdb6.
void row_loop_plain() {
    row_loop_x86();
    ret();
}

// ---- _output ----

// 0x4b8800 _output (FILE, format, arguments), cdecl: the format and argument pointers
// are its parameter slots, advanced in place.
void output_body() {
    entered(kRunsOutput);
    // Every parameter is reached from this fixed S, and the two lambdas below move the pointers in
    // the caller's slots, so those hold the end positions afterwards.
    const uint32_t S = R.esp;
    const uint32_t file = ld32(S + 4);
    int32_t count = 0;
    auto put = [&](uint8_t ch) {
        // Room is lowered even when the character does not fit. With a room of 3, three characters
        // are stored; the fourth makes room -1 and count -1, and count then stays -1 because every
        // later put fails its test.
        const int32_t room = ldi(file + string_file::kRoom) - 1;
        st32(file + string_file::kRoom, static_cast<uint32_t>(room));
        if (room >= 0 && count >= 0) {
            M[ld32(file + string_file::kNext)] = ch;
            st32(file + string_file::kNext, ld32(file + string_file::kNext) + 1);
            ++count;
        } else {
            count = -1;
        }
    };
    auto next_char = [&] {
        const uint32_t at = ld32(S + 8);
        st32(S + 8, at + 1);
        return ld8(at);
    };
    auto next_arg = [&] {
        const uint32_t at = ld32(S + 12);
        st32(S + 12, at + 4);
        return ld32(at);
    };
    for (uint8_t ch = next_char(); ch != 0; ch = next_char()) {
        if (ch != '%') {
            put(ch);
            continue;
        }
        bool left = false, plus = false, blank = false, alternate = false, lead_zero = false, is_short = false;
        for (;;) {
            ch = next_char();
            if (ch == '-') left = true;
            else if (ch == '+') plus = true;
            else if (ch == ' ') blank = true;
            else if (ch == '#') alternate = true;
            else if (ch == '0') lead_zero = true;
            else break;
        }
        int32_t width = 0;
        if (ch == '*') {
            width = static_cast<int32_t>(next_arg());
            // A negative width argument means left alignment: -8 acts like the flag '-' with width
            // 8.
            if (width < 0) {
                left = true;
                width = -width;
            }
            ch = next_char();
        } else {
            while (ch >= '0' && ch <= '9') {
                width = width * 10 + (ch - '0');
                ch = next_char();
            }
        }
        // -1 stands for no precision given, which differs from 0: "%.d" sets 0 and prints no
        // digits for the value zero.
        int32_t precision = -1;
        if (ch == '.') {
            precision = 0;
            ch = next_char();
            if (ch == '*') {
                precision = static_cast<int32_t>(next_arg());
                if (precision < 0) precision = -1;
                ch = next_char();
            } else {
                while (ch >= '0' && ch <= '9') {
                    precision = precision * 10 + (ch - '0');
                    ch = next_char();
                }
            }
        }
        if (ch == 'h') {
            is_short = true;
            ch = next_char();
        } else if (ch == 'l') {
            // An l changes nothing, as plain arguments are 32 bits wide already.
            ch = next_char();
        }
        // The format ended inside a conversion: what was printed so far stays, and its count is
        // returned.
        if (ch == 0) break;
        // The text of the conversion, its prefix and how many zeros lead it.
        char text[16];
        const uint8_t* body = reinterpret_cast<const uint8_t*>(text);
        int32_t length = 0;
        char prefix[2];
        int32_t prefix_length = 0;
        int32_t zeros = 0;
        bool numeric = false;
        if (ch == '%') {
            put('%');
            continue;
        } else if (ch == 'c') {
            text[0] = static_cast<char>(next_arg());
            length = 1;
        } else if (ch == 's') {
            const uint32_t at = next_arg();
            if (at == 0) {
                // A null string prints as "(null)", still cut by the precision, so "%.3s" gives
                // "(nu".
                body = reinterpret_cast<const uint8_t*>("(null)");
                while (length < 6 && (precision < 0 || length < precision)) ++length;
            } else {
                body = M + at;
                while ((precision < 0 || length < precision) && ld8(at + static_cast<uint32_t>(length)) != 0) ++length;
            }
        } else if (ch == 'd' || ch == 'i' || ch == 'u' || ch == 'o' || ch == 'x' || ch == 'X') {
            numeric = true;
            uint32_t value = next_arg();
            bool negative = false;
            if (ch == 'd' || ch == 'i') {
                int32_t v = is_short ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
                if (v < 0) {
                    negative = true;
                    // Negating in unsigned arithmetic gives the magnitude of the lowest value too:
                    // 0x80000000 stays 0x80000000, printed as 2147483648 after the minus sign.
                    value = 0u - static_cast<uint32_t>(v);
                } else {
                    value = static_cast<uint32_t>(v);
                }
                if (negative) prefix[prefix_length++] = '-';
                else if (plus) prefix[prefix_length++] = '+';
                else if (blank) prefix[prefix_length++] = ' ';
            } else if (is_short) {
                value &= 0xFFFF;
            }
            const uint32_t radix = ch == 'o' ? 8 : (ch == 'x' || ch == 'X') ? 16 : 10;
            const char* set = ch == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[16];
            int32_t n = 0;
            // Digits come out lowest first and are turned round below. Octal is the longest case,
            // 11 digits for 32 bits, so 16 bytes are enough.
            for (uint32_t v = value; v != 0; v /= radix) reversed[n++] = set[v % radix];
            if (value == 0 && precision != 0) reversed[n++] = '0';
            for (int32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
            length = n;
            // These zeros go between prefix and digits: "%.5d" of 42 needs 3 and gives 00042.
            if (precision > length) zeros = precision - length;
            // The alternate octal form only needs one leading zero, so none is added when the
            // precision has supplied some: "%#o" of 8 gives 010.
            if (ch == 'o' && alternate && zeros == 0 && (length == 0 || text[0] != '0')) zeros = 1;
            if ((ch == 'x' || ch == 'X') && alternate && value != 0) {
                prefix[prefix_length++] = '0';
                prefix[prefix_length++] = static_cast<char>(ch);
            }
            // A precision cancels the 0 flag for numbers, so the padding stays blank.
            if (precision >= 0) lead_zero = false;
        } else {
            // Takes no argument, so the conversions after it still match theirs.
            put(ch);  // a conversion the test game's runtime prints as it stands
            continue;
        }
        int32_t pad = width - (prefix_length + zeros + length);
        if (pad < 0) pad = 0;
        // Turning the padding into zeros keeps the sign in front: "%06d" of -42 has pad 3 and
        // prints -00042. With left alignment the 0 flag has no effect.
        if (numeric && lead_zero && !left) {
            zeros += pad;
            pad = 0;
        }
        if (!left)
            for (int32_t i = 0; i < pad; ++i) put(' ');
        for (int32_t i = 0; i < prefix_length; ++i) put(static_cast<uint8_t>(prefix[i]));
        for (int32_t i = 0; i < zeros; ++i) put('0');
        for (int32_t i = 0; i < length; ++i) put(body[i]);
        if (left)
            for (int32_t i = 0; i < pad; ++i) put(' ');
    }
    R.eax = static_cast<uint32_t>(count);
    if (planted(kOutputVa, kPlantOneMore)) R.eax += 1;
    ret();
}

// sprintf and vsprintf: a string FILE on the stack over the buffer, _output into it,
// then the terminating zero.
void print_into(uint32_t arguments, uint32_t return_va) {
    const uint32_t S = R.esp;
    // Room for the FILE is taken below the return address before the pushes, so the call cannot
    // overwrite it.
    R.esp = S - 16;  // the FILE at S - 16
    st32(S - 16, ld32(S + 4));
    // The largest signed room, so the output is in effect unbounded and the caller's buffer must
    // be big enough.
    st32(S - 12, 0x7FFFFFFF);
    push(arguments);
    push(ld32(S + 8));
    push(S - 16);
    call(kOutputVa, return_va);
    R.esp += 12;
    // The FILE's next pointer now stands just past the last character. Writing the zero directly
    // keeps it out of the count, which stays in eax as the result.
    M[ld32(S - 16)] = 0;
    R.esp = S;
    ret();
}

void sprintf_body() {
    entered(kRunsSprintf);
    static const uint8_t id = prof_register("native_sprintf");
    // The native's result is not looked at: the body formats in either case, so the hook must
    // leave the stack and the arguments as it found them.
    if (!native_off[id]) native_sprintf();
    // The variable arguments start right after the buffer and format slots, so their address is
    // passed; vsprintf instead passes the pointer stored in that slot.
    print_into(R.esp + 12, kSprintfOutputReturn);
}

void vsprintf_body() {
    entered(kRunsVsprintf);
    static const uint8_t id = prof_register("native_vsprintf");
    if (!native_off[id]) native_vsprintf();
    print_into(ld32(R.esp + 12), kVsprintfOutputReturn);
}

// ---- the FormatV estimate ----

uint32_t step_of(uint8_t c) { return (ld8(kLeadBytes + c) & 4) != 0 ? 2 : 1; }
bool has_class(uint8_t c, uint16_t flag) {
    // The character indexes the table with its sign, so bytes from 0x80 up read below the table's
    // base: 0xE9 is -23 and reads 46 bytes before it.
    return (ld16(ld32(kClassTable) + 2 * static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)))) & flag) != 0;
}

// The runtime's atoi, then the digits skipped.
int32_t atoi_and_skip(uint32_t& p) {
    // The value is read through q, which may pass blanks and a sign, while p itself only moves
    // over digits. For "12d" the result is 12 and p ends at the d.
    uint32_t q = p;
    while (has_class(ld8(q), 8)) ++q;
    const uint8_t sign = ld8(q);
    if (sign == '-' || sign == '+') ++q;
    int32_t v = 0;
    while (has_class(ld8(q), 4)) {
        v = static_cast<int32_t>(static_cast<uint32_t>(v) * 10 + (ld8(q) - '0'));
        ++q;
    }
    if (sign == '-') v = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
    while (has_class(ld8(p), 4)) ++p;
    return v;
}

uint32_t string_units(uint32_t at, bool wide) {
    // A null pointer counts as one unit without being read.
    if (at == 0) return 1;
    uint32_t n = 0;
    while (wide ? ld16(at + 2 * n) != 0 : ld8(at + n) != 0) ++n;
    return n;
}

// The loop's own estimate of the format at edi with the arguments at esi.
void estimate_loop_x86() {
    entered(kRunsEstimateLoop);
    // edi and esi carry the format and argument pointers in, and ebp is the caller's frame. The
    // running estimate there is added to, not cleared, so it must be set before the loop.
    uint32_t p = R.edi, args = R.esi;
    const uint32_t E = R.ebp;
    for (; ld8(p) != 0; p += step_of(ld8(p))) {
        const auto estimate = [&] { return E + static_cast<uint32_t>(estimate_frame::kEstimate); };
        if (ld8(p) != '%' || ld8(p + step_of('%')) == '%') {
            // For "%%" p moves to the second sign, which adds 1, and the loop's own step then
            // passes it. A two-byte character adds 2.
            if (ld8(p) == '%') p += step_of('%');
            st32(estimate(), ld32(estimate()) + step_of(ld8(p)));
            R.ecx = p;
            R.edx = ld8(p);
            continue;
        }
        p += step_of('%');
        int32_t width = 0;
        // Flags, '*' and '.' all sort at or below '0', so a digit from 1 up or a letter ends the
        // scan. In "%08d" the 0 is skipped as a flag and the 8 is left for the width.
        for (; ld8(p) <= '0'; ++p) {
            const uint8_t c = ld8(p);
            if (c == '#') st32(estimate(), ld32(estimate()) + 2);
            else if (c == '*') {
                width = ldi(args);
                args += 4;
            } else if (c != ' ' && c != '+' && c != '-' && c != '0') {
                break;
            }
        }
        // A nonzero '*' width is kept, and digits are read only when no width has been found.
        if (width == 0) width = atoi_and_skip(p);
        int32_t precision = 0;
        if (ld8(p) == '.') {
            ++p;
            if (ld8(p) == '*') {
                precision = ldi(args);
                args += 4;
                ++p;
            } else {
                precision = atoi_and_skip(p);
            }
        }
        // The modifier sits above the character's byte, so one switch can tell the pairs apart:
        // "%ls" and "%S" count 16-bit units, "%s" and "%hS" count bytes.
        uint32_t modifier = 0;
        switch (ld8(p)) {
        case 'h': modifier = 0x10000; ++p; break;
        case 'l': modifier = 0x20000; ++p; break;
        case 'F':
        case 'L':
        case 'N': ++p; break;
        default: break;
        }
        const uint8_t c = ld8(p);
        int32_t item = 0;
        switch (c | modifier) {
        case 'c': case 'C': case 'c' | 0x10000: case 'C' | 0x10000: case 'c' | 0x20000: case 'C' | 0x20000:
            item = 2;
            args += 4;
            break;
        case 's': case 's' | 0x10000: case 'S' | 0x10000:
            item = static_cast<int32_t>(string_units(ld32(args), false));
            if (item < 1) item = 1;
            args += 4;
            break;
        case 'S': case 'S' | 0x20000: case 's' | 0x20000:
            item = static_cast<int32_t>(string_units(ld32(args), true));
            if (item < 1) item = 1;
            args += 4;
            break;
        default:
            item = -1;
            break;
        }
        if (item >= 0) {
            if (width > item) item = width;
            // A precision of 0 is the same as none here. "%.2s" with "abc" is cut from 3 to 2.
            if (precision != 0 && precision < item) item = precision;
        } else {
            item = 0;
            // Numbers get a fixed allowance that only a large width and precision exceed: "%8.3d"
            // counts 32, as 11 is less, and "%40.2d" counts 42.
            const int32_t both = static_cast<int32_t>(static_cast<uint32_t>(width) + static_cast<uint32_t>(precision));
            switch (c) {
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'p':
                args += 4;
                item = both > 32 ? both : 32;
                break;
            case 'e': case 'f': case 'g': case 'G':
                // A floating-point argument is a double and takes two argument words.
                args += 8;
                item = both > 128 ? both : 128;
                break;
            // %n takes its pointer argument but adds nothing to the length.
            case 'n': args += 4; break;
            default: break;
            }
        }
        st32(estimate(), ld32(estimate()) + static_cast<uint32_t>(item));
        // These locals and the registers below are left as the loop's last conversion sets them,
        // since they outlive the loop in the caller's frame.
        st32(E + static_cast<uint32_t>(estimate_frame::kItemLength), static_cast<uint32_t>(item));
        st32(E + static_cast<uint32_t>(estimate_frame::kItemWidth), static_cast<uint32_t>(width));
        st32(E + static_cast<uint32_t>(estimate_frame::kModifier), modifier);
        R.ebx = static_cast<uint32_t>(precision);
        R.ecx = p;
        R.edx = c;
    }
    // The advanced pointers go back into the registers they came from, and eax holds the format's
    // end as well.
    R.edi = p;
    R.eax = p;
    R.esi = args;
}

// 0x4c3bb2: the estimate loop.
void estimate_loop() {
    static const uint8_t head = prof_register("native_formatv_len");
    static const uint8_t end = prof_register("native_formatv_len_check");
    hooked_loop(head, native_formatv_len, estimate_loop_x86, end, native_formatv_len_check);
}

void estimate_loop_plain() {
    estimate_loop_x86();
    ret();
}

// The hooked entries: the native first, unless it is switched off or declines.
#define HOOKED_ENTRY(entry, hook, body)                  \
    void entry() {                                      \
        static const uint8_t id = prof_register(#hook); \
        if (!native_off[id] && hook()) return;          \
        body();                                         \
    }
// A native that returns nonzero must have done the whole call, including popping the return
// address and arguments, because the entry returns without a ret of its own.
HOOKED_ENTRY(getc_entry, native_getc, getc_body)
HOOKED_ENTRY(file_read_entry, native_cfile_read, file_read_body)
HOOKED_ENTRY(output_entry, native_output, output_body)
#undef HOOKED_ENTRY

}  // namespace

// The main table leads to the versions that offer each call to its hook.
const RecompFunction natives_load_functions[] = {
    {kSprintfVa, 0, &sprintf_body},   {kVsprintfVa, 0, &vsprintf_body},     {kRowLoopVa, 0, &row_loop},
    {kGetcVa, 0, &getc_entry},        {kOutputVa, 0, &output_entry},        {kEstimateLoopVa, 0, &estimate_loop},
    {kFileReadVa, 0, &file_read_entry},
};
const uint32_t natives_load_function_count = sizeof natives_load_functions / sizeof natives_load_functions[0];

// The same addresses without their own hooks. sprintf and vsprintf have no entry here, since their
// bodies run whatever the hook does.
const RecompFunction natives_load_fallbacks[] = {
    {kGetcVa, 0, &getc_body},
    {kRowLoopVa, 0, &row_loop_plain},
    {kEstimateLoopVa, 0, &estimate_loop_plain},
    {kFileReadVa, 0, &file_read_body},
    {kOutputVa, 0, &output_body},
};
const uint32_t natives_load_fallback_count = sizeof natives_load_fallbacks / sizeof natives_load_fallbacks[0];

}  // namespace tg
