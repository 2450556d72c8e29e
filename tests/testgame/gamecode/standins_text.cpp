// The translated bodies of text print, text draw, text size and the 2D quad, their
// hooked entries, and the callees they reach that no other stand-in file holds: the
// placement, the colour function, the bracket's end, the surface's IsLost, the
// lock-failure callback and a glyph method. Written the way translated code is,
// literally from what the game's functions do, sharing no code with the natives.
//
// The callees log their calls in the callee ring of game_data_layout.h ({return address,
// ecx, esp at entry, argument 0, argument 1}). The placement moves x by the signed byte
// 2 of its flags and y by byte 3; the colour function answers 0xABCD0000 | r << 11 |
// g << 6 | b; IsLost answers the word at kFixSurfaceLost; the glyph method draws a row
// of its character's width in the packed text colour and advances x and the pixel
// pointer by width and spacing.
#include <cstdint>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace gamedata;

// Replays the game's text path and its 2D quad on emulated registers and memory. Text print checks
// its gates, opens a render bracket if needed, has the position adjusted, finds the target
// address, measures the text and calls text draw, which sets the packed colour and sends each
// character to the font's glyph method. Positions and the pixel pointer are passed by address and
// change in place, so the order of reads and writes matters throughout. The quad stands apart: it
// fills a record and four vertices from two wrapping tables, then calls the polygon setup. The
// small callees log their call and give fixed, predictable answers.
int32_t ldi(uint32_t va) { return static_cast<int32_t>(ld32(va)); }
void st16(uint32_t va, uint16_t v) {
    M[va] = static_cast<uint8_t>(v);
    M[static_cast<uint32_t>(va + 1)] = static_cast<uint8_t>(v >> 8);
}
void entered(TextStandin which) { standin_entered(text_standin_runs(which)); }

// Has to run before the callee's ret, because it takes the return address from the top of the
// stack. The stored count keeps growing; callee_record turns it into a place in the ring.
void log_call(uint32_t arg0, uint32_t arg1) {
    const uint32_t n = ld32(kCalleeCount);
    const uint32_t record = callee_record(n);
    st32(record, ld32(R.esp));
    st32(record + 4, R.ecx);
    st32(record + 8, R.esp);
    st32(record + 12, arg0);
    st32(record + 16, arg1);
    st32(kCalleeCount, n + 1);
}

// ---- the callees ----

void placement() {
    const uint32_t flags = ld32(R.esp + 16);
    log_call(ld32(R.esp + 4), flags);
    const uint32_t x_at = ld32(R.esp + 8), y_at = ld32(R.esp + 12);
    // The casts through int8_t make the offsets signed. Flags of 0xFE050000 move x by +5 and y by
    // -2.
    st32(x_at, ld32(x_at) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(flags >> 16))));
    st32(y_at, ld32(y_at) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(flags >> 24))));
    R.eax = 1;
    ret(16);
}

void colour_function() {
    const uint32_t r = ld32(R.esp + 4), g = ld32(R.esp + 8), b = ld32(R.esp + 12);
    log_call(r, g);
    // The caller keeps only the low half, so the filled high half would show up in the stored
    // colour if it failed to narrow. Components are expected as 5-bit values, since larger ones
    // would run into their neighbours.
    R.eax = 0xABCD0000u | (r << 11 | g << 6 | b);
    R.edx = b;
    ret();
}

void bracket_end() {
    log_call(ld32(R.esp + 4), ld32(R.esp + 8));
    ret(8);
}

void is_lost() {
    log_call(ld32(R.esp + 4), 0);
    R.eax = ld32(kFixSurfaceLost);
    ret(4);
}

void lock_callback() {
    log_call(ld32(R.esp + 4), ld32(R.esp + 8));
    ret();
}

// thiscall font (pointer address, pitch, clip height, clip width, clip height,
// character, x address, y address, size), pops 36.
void glyph() {
    const uint32_t self = R.ecx;
    const uint32_t pointer_at = ld32(R.esp + 4);
    const uint32_t c = ld32(R.esp + 24) & 0xFF;
    const uint32_t x_at = ld32(R.esp + 28);
    log_call(c, ld32(x_at));
    const int32_t w = ldi(self + font::kWidths + 4 * c);
    // A character with no positive width draws nothing and moves neither x nor the pointer. With
    // width 6 and spacing 1, six pixels are written, x grows by 7 and the pointer by 14 bytes.
    if (w > 0) {
        const uint32_t advance = static_cast<uint32_t>(w) + ld32(self + font::kSpacing);
        const uint32_t p = ld32(pointer_at);
        for (int32_t i = 0; i < w; ++i) st16(p + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(ld32(text::kPackedColour)));
        st32(pointer_at, p + 2 * advance);
        st32(x_at, ld32(x_at) + advance);
    }
    R.eax = 1;
    R.edx = ld32(pointer_at);
    ret(36);
}

// ---- 0x492b10 text size ----

void text_size() {
    entered(kRunsTextSize);
    const uint32_t self = R.ecx;
    const uint32_t string = ld32(R.esp + 4), width_at = ld32(R.esp + 8), height_at = ld32(R.esp + 12);
    const uint32_t stop = ld32(R.esp + 16);
    // Pops the four arguments up front, so they must be in locals by now and each early return
    // below leaves the stack right.
    ret(16);
    if (width_at == 0) return;
    R.edx = height_at;
    if (height_at == 0) return;
    R.eax = string;
    if (string == 0) return;
    st32(width_at, 0);
    st32(height_at, ld32(self + font::kLineHeight));
    int32_t widest = 0;
    for (uint32_t p = string; ld8(p) != 0; ++p) {
        const uint32_t c = ld8(p);
        if (c == 10) {
            if (stop != 0) break;
            if (ldi(width_at) > widest) widest = ldi(width_at);
            st32(width_at, 0);
            // Each newline adds a gap and a line, then rounds up to an even height if asked to.
            // Line height 14 and gap 1 give 14 + 15 = 29, stored as 30.
            uint32_t h = ld32(height_at) + ld32(self + font::kLineGap) + ld32(self + font::kLineHeight);
            if (ld32(text::kEvenRows) != 0 && (h & 1)) ++h;
            st32(height_at, h);
        } else if (ldi(self + font::kWidths + 4 * c) > 0) {
            // Spacing is counted after every visible character, the last one included: widths 5
            // and 6 with spacing 1 measure 13.
            st32(width_at, ld32(width_at) + ld32(self + font::kWidths + 4 * c) + ld32(self + font::kSpacing));
        }
    }
    R.ecx = static_cast<uint32_t>(widest);
    // The last line never went through the newline branch, so it is compared with the widest of
    // the earlier ones only here.
    if (ldi(width_at) < widest) st32(width_at, static_cast<uint32_t>(widest));
    R.eax = ld32(width_at);
}

// ---- 0x493490 text draw ----

void text_draw() {
    entered(kRunsTextDraw);
    const uint32_t S = R.esp;
    const uint32_t self = R.ecx;
    // T is the floor of the emulated frame, where nested calls start pushing. The words at T + 16
    // and T + 28 receive the measured width and height.
    const uint32_t T = S - 44;
    // Reads the stack word afresh each time. Arguments 9 and 10 are the live x and row, which the
    // glyph method can change through their addresses, so arg(9) gives the current x and not the
    // one passed in.
    auto arg = [&](uint32_t i) { return ld32(S + 4 * i); };
    const uint32_t string = arg(6);
    if (string == 0 || ld8(string) == 0) {
        R.eax = 0;
        // The low byte of ecx is replaced by the terminator just read, the rest still holds the
        // string's address.
        R.ecx = string & 0xFFFFFF00;
        R.edx = 0;
        R.esp = S + 60;
        return;
    }
    // Saved before the alignment and the glyphs move x, as every later line starts from it again.
    const uint32_t x0 = arg(9);
    uint32_t length = 0;
    while (ld8(string + length) != 0) ++length;
    // The colours are written into the font itself, so they stay in force for later calls that
    // pass null here.
    if (arg(13) != 0)
        for (uint32_t i = 0; i < 3; ++i) M[self + font::kColour + i] = ld8(arg(13) + i);
    if (arg(14) != 0)
        for (uint32_t i = 0; i < 3; ++i) M[self + font::kSecondColour + i] = ld8(arg(14) + i);
    if ((ld32(self + font::kColourFlagA) == 0 || ld32(self + font::kColourFlagB) != 0) &&
        ld32(text::kRecordGates + text::kRecordGateBytes * ld32(text::kRecordIndex)) != 0 &&
        ld32(text::kSurfaceTest) != 0) {
        R.esp = S - 44;
        push(ld8(self + font::kColour + 2) >> 3);
        push(ld8(self + font::kColour + 1) >> 3);
        push(ld8(self + font::kColour) >> 3);
        R.ecx = ld8(self + font::kColour) >> 3;
        call(kColourVa, 0x493589);
        // Keeps the low 16 bits and extends their sign: components of 31 each answer 0xABCDFFDF,
        // which is stored as 0xFFFFFFDF.
        st32(text::kPackedColour, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(R.eax))));
    } else {
        st32(text::kPackedColour, 0xFFFF);
    }
    const uint32_t pitch2 = 2 * arg(2);
    // Moves an odd row to an even one and the pixel pointer with it, so the two stay in step. It
    // goes down a row unless the line would pass the limit: row 7 with height 12 becomes 6 under a
    // limit of 18, and 8 under a limit of 480.
    auto odd_row = [&](uint32_t& row, uint32_t& pointer) {
        if (ld32(text::kEvenRows) == 0 || (row & 1) == 0) return;
        if (static_cast<int32_t>(ld32(self + font::kLineHeight) + row) > ldi(text::kRowLimit)) {
            --row;
            pointer -= pitch2;
        } else {
            ++row;
            pointer += pitch2;
        }
    };
    {
        uint32_t row = arg(10), pointer = ld32(arg(1));
        odd_row(row, pointer);
        st32(S + 40, row);
        st32(arg(1), pointer);
    }
    const uint32_t align = arg(7) & 0x1F;
    // Taken after the row correction and before the alignment shift, so that it marks the
    // unshifted left edge from which later lines are stepped.
    uint32_t line = ld32(arg(1));
    // Gives the shift of the line starting at p within the width in argument 8. Measuring stops at
    // the newline, so each line is placed by itself: a 40 wide line in 100 moves by 30 when
    // centred (4) and by 60 when right-aligned (16). Other alignments measure nothing.
    auto offset = [&](uint32_t p, uint32_t centre_return, uint32_t right_return) -> int32_t {
        if (align != 4 && align != 16) return 0;
        R.esp = T;
        push(1);
        push(T + 28);
        push(T + 16);
        push(p);
        R.ecx = self;
        call(kTextSizeVa, align == 4 ? centre_return : right_return);
        const int32_t room = static_cast<int32_t>(arg(8) - ld32(T + 16));
        return align == 4 ? room / 2 : room;
    };
    const int32_t first = offset(string, 0x493624, 0x493658);
    st32(S + 36, arg(9) + static_cast<uint32_t>(first));
    st32(arg(1), ld32(arg(1)) + 2 * static_cast<uint32_t>(first));
    if (arg(12) != 0) {
        st32(arg(12) + 4, arg(10));
        st32(arg(12), arg(9));
    }
    int32_t widest = 0;
    uint32_t last = 1;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t c = ld8(string + i);
        if (c == 10) {
            const int32_t o = offset(string + i + 1, 0x49370D, 0x493745);
            // x still holds where the finished line ended, so it has to be compared before the
            // next line resets it.
            if (ldi(S + 36) > widest) widest = ldi(S + 36);
            st32(S + 36, x0 + static_cast<uint32_t>(o));
            const uint32_t step = ld32(self + font::kLineHeight) + ld32(self + font::kLineGap);
            uint32_t row = arg(10) + step;
            // The correction shifts line by at most one row, and the full step is added
            // afterwards, which keeps pointer and row in agreement.
            odd_row(row, line);
            st32(S + 40, row);
            line += step * pitch2;
            st32(arg(1), line + 2 * static_cast<uint32_t>(o));
            R.edx = line + 2 * static_cast<uint32_t>(o);
        } else {
            R.esp = T;
            push(arg(11));
            push(S + 40);
            push(S + 36);
            // Only the low byte is the character. The upper bits come from the string's address,
            // so the glyph method must mask them off.
            push(c | (string & 0xFFFFFF00));
            for (uint32_t k = 5; k >= 1; --k) push(arg(k));
            R.ecx = self;
            R.eax = ld32(self);
            R.edx = arg(1);
            // The method advances the pixel pointer, through argument 1, and x, through S + 36,
            // ready for the next character. Its answer for the last character becomes the result;
            // a text of newlines alone returns the initial 1.
            call(ld32(ld32(self) + 0x18), 0x4936DF);
            last = R.eax;
        }
    }
    if (arg(12) != 0) {
        const int32_t right = ldi(S + 36) > widest ? ldi(S + 36) : widest;
        // The last advance included a trailing spacing, which is not part of the drawn width and
        // is taken off again.
        st32(arg(12) + 8, static_cast<uint32_t>(right) - ld32(self + font::kSpacing));
        st32(arg(12) + 12, arg(10) + ld32(self + font::kLineGap));
        R.ecx = ld32(self + font::kSpacing);
        R.edx = arg(12);
    } else {
        R.ecx = arg(9);
    }
    R.eax = last;
    R.esp = S + 60;
}

// ---- 0x493820 text print ----

void text_print() {
    entered(kRunsTextPrint);
    const uint32_t S = R.esp;
    const uint32_t self = R.ecx;
    auto arg = [&](uint32_t i) { return ld32(S + 4 * i); };
    // Every exit goes through here so that the nine arguments are popped, whichever check ends the
    // call.
    auto leave = [&](uint32_t result) {
        R.eax = result;
        R.esp = S + 40;
    };
    if (ld32(kDisplayObject) == 0 || arg(2) == 0 || ld8(arg(2)) == 0) return leave(0);
    if (ld32(text::kSurfaceTest) != 0) {
        if (ld32(text::kKindGate) == 0 && (ld32(self + font::kKind) == 5 || ld32(self + font::kKind) == 6)) return leave(0);
        if (ld32(self + font::kSurface) == 0 || ld32(self + font::kOwnSurface) == 0) return leave(0);
        R.esp = S - 92;
        push(ld32(self + font::kSurface));
        R.ecx = self;
        // The surface is pushed as the method's argument and also supplies the method table, while
        // ecx holds the font.
        call(ld32(ld32(ld32(self + font::kSurface)) + 0x60), 0x4938C1);
        R.esp = S - 92;
        if (R.eax == 0x887601C2) return leave(0);  // the game's own handling of a lost surface
    }
    if (ld32(text::kEarlyEnd) != 0) return leave(0);
    if (arg(5) & 0x100) return leave(0);  // the game's own path for these flags
    bool opened = false;
    // Passes 1 and 0 to render begin, so it locks the target but keeps the frame's counters. The
    // checks that return directly all come before this point; from here on a failure has to reach
    // the closing call at the end.
    if (ld32(text::kSurfaceTest) == 0 && ld32(text::kBracket) == 0) {
        R.esp = S - 92;
        push(0);
        push(1);
        R.ecx = ld32(kDisplayObject);
        call(0x49A160, 0x493A64);
        R.esp = S - 92;
        opened = true;
    }
    st32(S - 40, 0);
    st32(S - 44, 0);
    st32(S - 76, 0);
    uint32_t result = 0;
    // Runs once. The loop exists so that break can leave from any depth and still arrive at the
    // bracket's end.
    do {
        if (ld32(text::kEarlyEnd) != 0 && ld32(text::kEarlyEndToo) == 0) break;
        const int32_t width = ldi(text::kTargetWidth), clip = ldi(text::kClipHeight);
        const uint32_t pitch = ld32(kTargetPitch);
        if ((ld32(text::kOverride) == 0 || ld32(ld32(text::kOverride)) == 0) && arg(1) == 0 &&
            (ld32(text::kHalveFlag) != 0 || ld32(text::kHalveMode) != 2)) {
            // Halves x and y in their argument slots, before the placement adjusts them, so the
            // placement's offsets are not halved. Division rounds toward zero: -5 becomes -2.
            st32(S + 12, static_cast<uint32_t>(ldi(S + 12) / 2));
            st32(S + 16, static_cast<uint32_t>(ldi(S + 16) / 2));
        }
        R.esp = S - 92;
        push(arg(5));
        push(S + 16);
        push(S + 12);
        push(arg(2));
        R.ecx = self;
        call(kPlacementVa, 0x493C30);
        R.esp = S - 92;
        const int32_t x = ldi(S + 12), y = ldi(S + 16);
        if (x >= width || y >= clip) break;
        // The address is asked for with negative coordinates raised to 0, and the pointer is
        // stepped back by the missing part afterwards. With x = -3, y = -2 and a pitch of 640 that
        // is 6 + 2560 bytes.
        push(y > 0 ? static_cast<uint32_t>(y) : 0);
        push(x > 0 ? static_cast<uint32_t>(x) : 0);
        R.ecx = ld32(kDisplayObject);
        call(kTargetAddressVa, 0x493C97);
        R.esp = S - 92;
        st32(S - 28, R.eax);
        if (R.eax == 0) {
            // The flag makes the callback run once; further failures stay silent until something
            // clears it.
            if (ld32(text::kLockFailed) == 0) {
                st32(text::kLockFailed, 1);
                push(0);
                push(0);
                call(ld32(text::kLockCallback), 0x493DB7);
                R.esp = S - 92;
            }
            break;
        }
        uint32_t p = R.eax + 2 * static_cast<uint32_t>(x < 0 ? x : 0);
        if (y < 0) p += 2 * pitch * static_cast<uint32_t>(y);
        st32(S - 28, p);
        push(0);
        push(S - 76);
        push(S - 44);
        push(arg(2));
        R.ecx = self;
        call(kTextSizeVa, 0x493CDB);
        R.esp = S - 92;
        uint32_t z = arg(6);
        // Scales z by the first case that applies: 100 becomes 63 with clipping on, otherwise 224
        // for kind 6 and 8 for kind 5. Other kinds pass it through unchanged.
        if (ld32(kClipOn) != 0 && ld32(kClipOff) == 0) z = z * 0x3F00 / 25600;
        else if (ld32(self + font::kKind) == 6) z = z * 0xE000 / 25600;
        else if (ld32(self + font::kKind) == 5) z = z * 2048 / 25600;
        if (ld32(kDrawAllowed) == 0) {
            // Reports success although nothing is drawn.
            result = 1;
            break;
        }
        // Text draw's arguments in order, pushed from last to first below. The eighth is the
        // measured width of the widest line, so alignment works within the text's own block. The
        // first is the address of the pointer, not the pointer.
        const uint32_t words[14] = {S - 28, pitch, static_cast<uint32_t>(clip), static_cast<uint32_t>(width),
                                    static_cast<uint32_t>(clip), arg(2), arg(5), ld32(S - 44),
                                    static_cast<uint32_t>(x), static_cast<uint32_t>(y), z, arg(7), arg(8), arg(9)};
        R.esp = S - 92;
        for (uint32_t i = 14; i-- > 0;) push(words[i]);
        R.ecx = self;
        call(kTextDrawVa, 0x493D8C);
        result = R.eax;
    } while (false);
    // Closes the bracket only if this call opened it and it is still open, so a bracket held by
    // the caller survives.
    if (ld32(text::kSurfaceTest) == 0 && ld32(kDisplayObject) != 0 && ld32(text::kBracket) != 0 && opened) {
        R.esp = S - 92;
        push(0);
        push(1);
        R.ecx = ld32(kDisplayObject);
        call(kBracketEndVa, 0x493DEF);
    }
    leave(result);
}

// ---- 0x485e50 quad ----

uint32_t expanded(uint32_t c) { return ((c & 0xF800) << 8) | ((c & 0x7C0) << 5) | ((c & 0x1F) << 3); }

void quad() {
    entered(kRunsQuad);
    const uint32_t S = R.esp;
    auto arg = [&](uint32_t i) { return ld32(S + 4 * i); };
    uint32_t a, b;
    // The order of the tests decides: with kDepthOut at 0 the first pair is used even when
    // argument 7 is 1.
    if (ld32(text::kDepthOut) == 0) {
        a = 0x3A000000;
        b = 0x45000000;
    } else if (arg(7) == 1) {
        a = 0x3F800000;
        b = 0;
    } else if (ld32(text::kRawDepth) == 0) {
        a = 0x37804424;
        b = 0x477F7800;
    } else {
        a = 0x35800080;
        b = 0x497FFF00;
    }
    uint32_t record = arg(8);
    if (record != 0) {
        // A record supplied by the caller gets only these two halfwords; its indexes and
        // coordinates must already be filled in.
        st16(record + 0x36, static_cast<uint16_t>(arg(3)));
        st16(record, static_cast<uint16_t>(arg(1)));
    } else {
        record = text::kQuadRecords + 64 * ld32(text::kQuadRecordIndex);
        st16(record, static_cast<uint16_t>(arg(1)));
        st16(record + 0x38, 4);
        st16(record + 0x36, static_cast<uint16_t>(arg(3)));
        // Four corners with the first index repeated to close the outline. The coordinate copy
        // below likewise repeats its first pair at +0x24.
        st16(record + 0x2C, 0);
        st16(record + 0x2E, 1);
        st16(record + 0x30, 2);
        st16(record + 0x32, 3);
        st16(record + 0x34, 0);
        if (arg(4) != 0) {
            for (uint32_t i = 0; i < 8; ++i) st32(record + 4 + 4 * i, ld32(arg(4) + 4 * i));
            st32(record + 0x24, ld32(arg(4)));
            st32(record + 0x28, ld32(arg(4) + 4));
        }
        st16(record + 2, static_cast<uint16_t>(arg(6)));
        st32(record + 0x3C, expanded(arg(6)));
    }
    // For argument 10 = 1 and colour 0xFFDF, a supplied record gives 0x81F8F8F8, while a new one
    // gives 0x0103E000 and ignores the colour. The switch on the next line overrides both.
    uint32_t h = arg(8) != 0 ? (0x80000000 | (arg(10) & 0x3F) << 24 | expanded(arg(6))) : ((arg(10) & 0x3F) << 24 | 0x3E000);
    if (ld32(text::kColourSwitch) != 0) h = 0x40000000;
    const uint32_t g = ld32(text::kQuadVertexIndex);
    const uint32_t V = text::kQuadVertices + 28 * g;
    // A zero argument 2 leaves the fourth vertex without these three fields, though the loop after
    // this one still writes its coordinate pair.
    for (uint32_t j = 0; j < (arg(2) != 0 ? 4u : 3u); ++j) {
        st32(V + 28 * j + 8, b);
        st32(V + 28 * j + 12, h);
        st32(V + 28 * j + 24, a);
    }
    for (uint32_t j = 0; j < 4; ++j) {
        st32(V + 28 * j + 16, ld32(arg(5) + 8 * j));
        st32(V + 28 * j + 20, ld32(arg(5) + 8 * j + 4));
    }
    const bool existing = arg(8) != 0;
    R.esp = S - 24;
    push(arg(7));
    push(arg(9));
    push(V);
    push(0);
    push(record);
    R.ecx = ld32(kDisplayObject);
    R.eax = existing ? 7 * g : record;
    R.edx = existing ? g : 0x5DC6FC + 28 * g;
    call(kPolySetupVa, existing ? 0x4861CE : 0x486192);
    // Only a record taken from the table uses up a slot. The vertex index below moves by 4 in both
    // cases.
    if (!existing) {
        st32(text::kNewQuadRecords, ld32(text::kNewQuadRecords) + 1);
        st32(text::kQuadRecordIndex, ld32(text::kQuadRecordIndex) + 1);
    }
    const uint32_t r = ld32(text::kQuadRecordIndex);
    st32(text::kQuadCount, ld32(text::kQuadCount) + 1);
    const uint32_t v = ld32(text::kQuadVertexIndex) + 4;
    st32(text::kQuadVertexIndex, v);
    // Both indexes wrap after use, at 40 records and 2720 vertices. The registers keep the values
    // from before the wrap, so the last block returns 2720 in eax while 0 is stored.
    if (static_cast<int32_t>(r) >= 40) st32(text::kQuadRecordIndex, 0);
    if (static_cast<int32_t>(v) >= 2720) st32(text::kQuadVertexIndex, 0);
    R.eax = v;
    R.ecx = v;
    R.edx = r;
    R.esp = S + 44;
}

// The native runs first unless it is switched off, and the translated body follows when it answers
// false. A native that declines must therefore leave registers, stack and memory as it found them,
// because the body starts from them afresh.
#define HOOKED_ENTRY(entry, hook, body)                  \
    void entry() {                                      \
        static const uint8_t id = prof_register(#hook); \
        if (!native_off[id] && hook()) return;          \
        body();                                         \
    }
HOOKED_ENTRY(text_print_entry, native_hot_493820, text_print)
HOOKED_ENTRY(text_draw_entry, native_hot_493490, text_draw)
HOOKED_ENTRY(text_size_entry, native_hot_492b10, text_size)
HOOKED_ENTRY(quad_entry, native_hot_485e50, quad)
#undef HOOKED_ENTRY

}  // namespace

// Text size, text draw and text print are listed with their hooked entries, so a nested call by
// address can meet a native as well.
const RecompFunction natives_text_functions[] = {
    {kIsLostVa, 0, &is_lost},         {kLockCallbackVa, 0, &lock_callback}, {kGlyphVa, 0, &glyph},
    {kColourVa, 0, &colour_function}, {kQuadVa, 0, &quad_entry},            {kTextSizeVa, 0, &text_size_entry},
    {kPlacementVa, 0, &placement},    {kTextDrawVa, 0, &text_draw_entry},   {kTextPrintVa, 0, &text_print_entry},
    {kBracketEndVa, 0, &bracket_end},
};
const uint32_t natives_text_function_count = sizeof natives_text_functions / sizeof natives_text_functions[0];

// The same four functions without hooks, for running the translated bodies directly.
const RecompFunction natives_text_fallbacks[] = {
    {kTextPrintVa, 0, &text_print},
    {kTextDrawVa, 0, &text_draw},
    {kTextSizeVa, 0, &text_size},
    {kQuadVa, 0, &quad},
};
const uint32_t natives_text_fallback_count = sizeof natives_text_fallbacks / sizeof natives_text_fallbacks[0];

}  // namespace tg
