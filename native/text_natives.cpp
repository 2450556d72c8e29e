// Text print, text draw, text size and the 2D quad: the game's menu and HUD strings
// placed, measured and drawn through its font object, and its screen quads entered into
// the depth-bucket render list. Guest calls are made in the game's own frames with its
// return addresses (guest_call.h); the glyph method, IsLost and the lock-failure
// callback are reached through call_indirect.
#include <algorithm>
#include <cstring>

#include "native/check.h"
#include "native/guest_call.h"
#include "native/guest_memory.h"
#include "runtime/entry_stubs.h"

namespace native {
namespace {

// Game globals (guest dwords unless noted).
constexpr uint32_t kDisplay = 0x4DC0C0;
constexpr uint32_t kOverride = 0x4DC0C4, kHalveMode = 0x4DC0C8, kHalveFlag = 0x4F0E08;
constexpr uint32_t kClipOn = 0x4DC06C, kClipOff = 0x4DC070;
constexpr uint32_t kEarlyEnd = 0x4EE940, kEarlyEndToo = 0x5D8940;
constexpr uint32_t kPackedColour = 0x4F1804;
constexpr uint32_t kSurfaceTest = 0x4F1814;
constexpr uint32_t kDrawAllowed = 0x4F1824;
constexpr uint32_t kKindGate = 0x4F1828;
constexpr uint32_t kLockFailed = 0x4F1830;
// Render begin sets this word to 1 once the target is locked; text print opens and closes a frame
// of its own only when it finds 0 here.
constexpr uint32_t kBracket = 0x4F1A20;
constexpr uint32_t kRecordIndex = 0x53BE30, kRecordGates = 0x53C774, kRecordBytes = 0x194;
constexpr uint32_t kRowLimit = 0x5D8948;
constexpr uint32_t kQuadGate = 0x5EF050;  // byte
constexpr uint32_t kEvenRows = 0x624B14;
constexpr uint32_t kTargetHeight = 0x624B18, kTargetWidth = 0x624F58, kClipHeight = 0x68B008;
constexpr uint32_t kTargetPixels = 0x624F5C, kTargetPitch = 0x62EBEC;
constexpr uint32_t kLockCallback = 0x70D830;
constexpr uint32_t kDepthOut = 0x53BCE4, kRawDepth = 0x4DC1CC, kColourSwitch = 0x5F1310;
constexpr uint32_t kQuadRecordIndex = 0x4F0E48, kQuadVertexIndex = 0x4F0E4C;
constexpr uint32_t kNewQuadRecords = 0x5DBC88, kQuadCount = 0x5EF058;
constexpr uint32_t kQuadRecords = 0x5DBC90, kQuadVertices = 0x5DC698;
constexpr uint32_t kQuadRecordBytes = 64, kQuadVertexBytes = 28;
constexpr int32_t kQuadRecordRing = 40, kQuadVertexRing = 2720;
constexpr uint32_t kGameData = 0x4DB000, kGameDataBytes = 0x231568;
constexpr uint32_t kTargetFloor = 0x400000;
constexpr uint32_t kSurfaceLost = 0x887601C2;

// The font object.
constexpr uint32_t kFontKind = 0x4, kWidths = 0x618, kLineHeight = 0xA18, kLineGap = 0xA1C, kSpacing = 0xA20;
constexpr uint32_t kOwnSurface = 0xA38, kSurface = 0xA3C;
constexpr uint32_t kColourFlagA = 0x547C, kColourFlagB = 0x5480;
constexpr uint32_t kColour = 0x5494, kSecondColour = 0x5497;
constexpr uint32_t kGlyphSlot = 0x18, kIsLostSlot = 0x60;

// Return addresses of the game's calls.
constexpr uint32_t kIsLostReturn = 0x4938C1, kBeginReturn = 0x493A64, kPlacementReturn = 0x493C30;
constexpr uint32_t kPixelReturn = 0x493C97, kCallbackReturn = 0x493DB7, kMeasureReturn = 0x493CDB;
constexpr uint32_t kDrawReturn = 0x493D8C, kEndReturn = 0x493DEF;
constexpr uint32_t kColourReturn = 0x493589, kGlyphReturn = 0x4936DF;
constexpr uint32_t kFirstLineCentre = 0x493624, kFirstLineRight = 0x493658;
constexpr uint32_t kNextLineCentre = 0x49370D, kNextLineRight = 0x493745;
constexpr uint32_t kQuadNewReturn = 0x486192, kQuadOldReturn = 0x4861CE;

// Signed values are added, subtracted and multiplied as unsigned ones so that overflow wraps as in
// a 32-bit register; signed overflow would be undefined in C++.
int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// A region list long enough for the render list and a target.
struct TextRegions {
    // The largest user is text draw, with at most six regions of its own and fifteen from
    // render_list_regions, 21 in all. A new region has to keep the sum within 24.
    static constexpr size_t kCapacity = 24;
    Region entries[kCapacity];
    size_t count = 0;
    void add(uint32_t address, uint64_t size) { entries[count++] = {address, size}; }
    Regions view() const { return Regions(entries, count); }
};

// Calls the guest function pointer `target` with the words above `esp` and the return
// address below them; esp is put back afterwards and the callee's eax stays.
void vcall(uint32_t target, uint32_t esp, uint32_t return_address, uint32_t ecx,
           std::initializer_list<uint32_t> words) {
    // The words go up from the lowest address in argument order, with the return address just
    // under them: for esp 0x1000 and two words they take 0xFF8 and 0xFFC, and the return address
    // 0xFF4.
    uint32_t at = esp - 4 * static_cast<uint32_t>(words.size());
    const uint32_t slot = at - 4;
    for (uint32_t w : words) {
        store32(at, w);
        at += 4;
    }
    store32(slot, return_address);
    R.esp = slot;
    R.ecx = ecx;
    call_indirect(target);
    R.esp = esp;
}

// The render list's words and the stretches of it the next polygons write.
void render_list_regions(TextRegions& list) {
    list.add(0x68B030, 4);
    list.add(0x65E1D0, 4);
    list.add(0x655D14, 4);
    list.add(0x655D38, 32000);
    const uint32_t k = load32(0x655D14);
    // Regions start at the next free entry and cover a fixed number of them: 384 / 24 = 16 here,
    // 1792 / 28 = 64 and 1024 / 64 = 16 below. An index beyond its limit adds no region, which
    // keeps a wild address out of the list.
    if (k <= 7483) list.add(0x65F0E0 + 24 * k, 384);
    list.add(0x68B014, 4);
    list.add(0x65E1C8, 4);
    const uint32_t v = load32(0x68B014);
    if (v <= 0xFFFF) list.add(0x6D20D8 + 28 * v, 1792);
    const uint32_t m = load32(0x65E1C8);
    if (m <= 0xFFFF) list.add(0x62EBF0 + 64 * m, 1024);
    list.add(kQuadRecordIndex, 4);
    list.add(kQuadVertexIndex, 4);
    list.add(kNewQuadRecords, 4);
    list.add(kQuadCount, 4);
    list.add(kQuadRecords, kQuadRecordRing * kQuadRecordBytes);
    list.add(kQuadVertices, kQuadVertexRing * kQuadVertexBytes);
}

// ---- text size ----

void text_size() {
    const uint32_t s = R.esp;
    const uint32_t self = R.ecx;
    const uint32_t string = load32(s + 4), width_at = load32(s + 8), height_at = load32(s + 12);
    const uint32_t stop = load32(s + 16);
    R.esp = s + 20;
    if (width_at == 0) return;
    R.edx = height_at;
    if (height_at == 0) return;
    R.eax = string;
    if (string == 0) return;
    int32_t width = 0, widest = 0;
    // Height starts at one full line, so an empty string measures 0 wide and one line high.
    int32_t height = load_i32(self + kLineHeight);
    store32(width_at, 0);
    store32(height_at, static_cast<uint32_t>(height));
    // The string and the font as they are, when neither count is written into them.
    uint32_t length = 0;
    while (load8(string + length) != 0) ++length;
    // The loop below stores nothing until its end, so the outputs must not overlap the string or
    // the font fields: a store over them would change what later characters read. Such calls fall
    // through to the second loop.
    if (below_top(string, length + 1ull) && below_top(self, kSpacing + 4) && disjoint(width_at, 4, string, length + 1ull) &&
        disjoint(height_at, 4, string, length + 1ull) && disjoint(width_at, 4, self, kSpacing + 4) &&
        disjoint(height_at, 4, self, kSpacing + 4) && below_top(width_at, 4) && below_top(height_at, 4)) {
        const uint8_t* text = M + string;
        const int32_t spacing = load_i32(self + kSpacing), step = add(load_i32(self + kLineGap), load_i32(self + kLineHeight));
        const bool even_rows = load32(kEvenRows) != 0;
        uint32_t i = 0;
        for (; i < length; ++i) {
            const uint8_t c = text[i];
            if (c == '\n') {
                // A nonzero stop ends the measuring at the first newline. line_offset relies on
                // this to get the width of one line inside a longer string, while text print
                // passes 0 for the whole block.
                if (stop != 0) break;
                widest = std::max(widest, width);
                width = 0;
                height = add(height, step);
                // Under even rows an odd total is rounded up at once: 17 plus a step of 18 is 35
                // and becomes 36, from which the next line counts on.
                if (even_rows && (height & 1) != 0) height = add(height, 1);
                continue;
            }
            const int32_t w = load_i32(self + kWidths + 4u * c);
            // Spacing follows each counted glyph, the last included: widths 8 and 6 with spacing 1
            // give 9 + 7 = 16. A width of zero or less adds neither glyph nor spacing.
            if (w > 0) width = add(width, add(w, spacing));
        }
        store32(height_at, static_cast<uint32_t>(height));
        R.ecx = static_cast<uint32_t>(widest);
        width = std::max(width, widest);
        store32(width_at, static_cast<uint32_t>(width));
        R.eax = static_cast<uint32_t>(width);
        return;
    }
    // Here each count goes through guest memory as it changes and the font values are reloaded, so
    // that a count stored over the string or the font is seen by the reads after it.
    for (uint32_t p = string;; ++p) {
        const uint8_t c = load8(p);
        if (c == 0) break;
        if (c == '\n') {
            if (stop != 0) break;
            widest = std::max(widest, width);
            width = 0;
            height = add(height, add(load_i32(self + kLineGap), load_i32(self + kLineHeight)));
            if (load32(kEvenRows) != 0 && (height & 1) != 0) height = add(height, 1);
            store32(width_at, 0);
            store32(height_at, static_cast<uint32_t>(height));
            continue;
        }
        const int32_t w = load_i32(self + kWidths + 4u * c);
        if (w > 0) {
            width = add(width, add(w, load_i32(self + kSpacing)));
            store32(width_at, static_cast<uint32_t>(width));
        }
    }
    R.ecx = static_cast<uint32_t>(widest);
    width = std::max(width, widest);
    store32(width_at, static_cast<uint32_t>(width));
    R.eax = static_cast<uint32_t>(width);
}

// ---- text draw ----

struct Draw {
    // s is the stack pointer on entry and t the one inside the frame, 44 bytes lower. The b values
    // are copies made at the start, so the moving pen has to be read through x_at and y_at.
    uint32_t s, self, t;
    uint32_t b[15];  // b[1] .. b[14]; b[9] and b[10] live in their stack slots
    uint32_t align;
    uint32_t x_at() const { return s + 36; }
    uint32_t y_at() const { return s + 40; }
};

// The offset of the line starting at p for the centred (4) and right-aligned (16) forms.
int32_t line_offset(const Draw& d, uint32_t p, uint32_t centre_return, uint32_t right_return) {
    // The line is measured with the stop flag at 1, into scratch words of the frame. The room is
    // the block width b[8] less the line width: with 100 and 60 a centred line moves by 20 and a
    // right-aligned one by 40.
    if (d.align != 4 && d.align != 16) return 0;
    R.ecx = d.self;
    guest_call(f_00492b10, d.t - 20, d.align == 4 ? centre_return : right_return, {p, d.t + 16, d.t + 28, 1});
    const int32_t w = load_i32(d.t + 16);
    const int32_t room = sub(static_cast<int32_t>(d.b[8]), w);
    return d.align == 4 ? room / 2 : room;
}

// The even-rows rule: an odd row moves by one, and the pixel pointer with it.
void even_row(const Draw& d, int32_t& row, uint32_t& pointer) {
    if (load32(kEvenRows) == 0 || (row & 1) == 0) return;
    const uint32_t step = 2 * d.b[2];
    // The row goes down by one unless row plus line height exceeds kRowLimit: row 101 with height
    // 16 becomes 102 under a limit of 480 and 100 under one of 116. b[2] counts 16-bit pixels, so
    // a row is 2 * b[2] bytes.
    if (add(load_i32(d.self + kLineHeight), row) > load_i32(kRowLimit)) {
        row = sub(row, 1);
        pointer -= step;
    } else {
        row = add(row, 1);
        pointer += step;
    }
}

// Places the first line, then walks the string: a newline sets the pen to the next line's start,
// and other characters go to the font's glyph method. The pen lives in two argument slots and the
// pixel pointer in the word b[1] points to; a change to one needs the matching change to the
// other.
void draw_text() {
    Draw d;
    d.s = R.esp;
    d.self = R.ecx;
    d.t = d.s - 44;
    for (uint32_t i = 1; i <= 14; ++i) d.b[i] = load32(d.s + 4 * i);
    const uint32_t string = d.b[6];
    if (string == 0 || load8(string) == 0) {
        R.eax = 0;
        R.ecx = string & 0xFFFFFF00u;
        R.edx = 0;
        R.esp = d.s + 60;
        return;
    }
    const uint32_t x0 = d.b[9];
    uint32_t length = 0;
    while (load8(string + length) != 0) ++length;
    // The three bytes are copied into the font object and stay there, so a later call with a null
    // colour pointer uses what was set last. Gradient reads its two end colours at these same
    // offsets.
    if (d.b[13] != 0)
        for (uint32_t i = 0; i < 3; ++i) store8(d.self + kColour + i, load8(d.b[13] + i));
    if (d.b[14] != 0)
        for (uint32_t i = 0; i < 3; ++i) store8(d.self + kSecondColour + i, load8(d.b[14] + i));
    // Each channel is cut to five bits before the game's routine packs them, so 255 becomes 31.
    // The 16-bit result is sign-extended when stored: 0xF800 ends as 0xFFFFF800. With a gate
    // closed the word is 0xFFFF.
    if ((load32(d.self + kColourFlagA) == 0 || load32(d.self + kColourFlagB) != 0) &&
        load32(kRecordGates + kRecordBytes * load32(kRecordIndex)) != 0 && load32(kSurfaceTest) != 0) {
        const uint32_t r = load8(d.self + kColour) >> 3, g = load8(d.self + kColour + 1) >> 3,
                       b = load8(d.self + kColour + 2) >> 3;
        R.ecx = r;
        guest_call(f_0045a2e0, d.s - 60, kColourReturn, {r, g, b});
        store32(kPackedColour, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(R.eax))));
    } else {
        store32(kPackedColour, 0xFFFF);
    }
    const uint32_t pointer_at = d.b[1];
    {
        int32_t row = load_i32(d.y_at());
        uint32_t pointer = load32(pointer_at);
        if (load32(kEvenRows) != 0 && (row & 1) != 0) {
            even_row(d, row, pointer);
            store32(d.y_at(), static_cast<uint32_t>(row));
            store32(pointer_at, pointer);
        }
    }
    d.align = d.b[7] & 0x1F;
    // Taken before the alignment offset is added. New lines count from this pointer and from x0,
    // so the offset of one line does not carry over into the next.
    uint32_t line = load32(pointer_at);
    const int32_t first = line_offset(d, string, kFirstLineCentre, kFirstLineRight);
    store32(d.x_at(), load32(d.x_at()) + static_cast<uint32_t>(first));
    store32(pointer_at, load32(pointer_at) + 2 * static_cast<uint32_t>(first));
    const uint32_t out = d.b[12];
    if (out != 0) {
        store32(out + 4, load32(d.y_at()));
        store32(out, load32(d.x_at()));
    }
    int32_t widest = 0;
    uint32_t last = 1, last_edx = R.edx;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = load8(string + i);
        if (c == '\n') {
            const int32_t o = line_offset(d, string + i + 1, kNextLineCentre, kNextLineRight);
            // widest holds the furthest pen x of the finished lines, an absolute position and not
            // a width. It has to be updated before the slot is reset for the new line.
            widest = std::max(widest, load_i32(d.x_at()));
            store32(d.x_at(), x0 + static_cast<uint32_t>(o));
            const int32_t step = add(load_i32(d.self + kLineHeight), load_i32(d.self + kLineGap));
            int32_t row = add(load_i32(d.y_at()), step);
            even_row(d, row, line);
            store32(d.y_at(), static_cast<uint32_t>(row));
            line += static_cast<uint32_t>(mul(step, 2)) * d.b[2];
            last_edx = line + 2 * static_cast<uint32_t>(o);
            store32(pointer_at, last_edx);
            continue;
        }
        // Nine words and the return address fill the 40 bytes below the frame. x and y go by
        // address, and nothing in this loop advances x after a glyph, so moving the pen is the
        // method's part.
        store32(d.t - 40, kGlyphReturn);
        for (uint32_t k = 1; k <= 5; ++k) store32(d.t - 40 + 4 * k, d.b[k]);
        store32(d.t - 16, c | (string & 0xFFFFFF00u));
        store32(d.t - 12, d.x_at());
        store32(d.t - 8, d.y_at());
        store32(d.t - 4, d.b[11]);
        R.esp = d.t - 40;
        R.ecx = d.self;
        R.eax = load32(d.self);
        R.edx = d.b[1];
        call_indirect(load32(load32(d.self) + kGlyphSlot));
        last = R.eax;
        last_edx = R.edx;
    }
    if (out != 0) {
        store32(out + 8, static_cast<uint32_t>(sub(std::max(widest, load_i32(d.x_at())), load_i32(d.self + kSpacing))));
        store32(out + 12, static_cast<uint32_t>(add(load_i32(d.y_at()), load_i32(d.self + kLineGap))));
        R.ecx = load32(d.self + kSpacing);
        R.edx = out;
    } else {
        R.ecx = load32(d.x_at());
        R.edx = last_edx;
    }
    R.eax = last;
    R.esp = d.s + 60;
}

// ---- text print ----

// Answers false where the game's code must run (a lost surface, flag 0x100); esp is S
// then.
bool text_print_native() {
    // Both refusals come before the coordinates in s + 12 and s + 16 are altered, so the game's
    // own code finds its arguments as they were passed.
    const uint32_t s = R.esp;
    const uint32_t self = R.ecx;
    uint32_t a[10];
    for (uint32_t i = 1; i <= 9; ++i) a[i] = load32(s + 4 * i);
    auto finish = [&](uint32_t result) {
        R.eax = result;
        R.esp = s + 40;
        return true;
    };
    if (load32(kDisplay) == 0 || a[2] == 0 || load8(a[2]) == 0) return finish(0);
    // With kSurfaceTest nonzero the font must have both surface words set, and kinds 5 and 6 also
    // need kKindGate. IsLost is then called in COM fashion, with the surface itself as the one
    // stack argument.
    if (load32(kSurfaceTest) != 0) {
        const uint32_t kind = load32(self + kFontKind);
        if (load32(kKindGate) == 0 && (kind == 5 || kind == 6)) return finish(0);
        if (load32(self + kSurface) == 0 || load32(self + kOwnSurface) == 0) return finish(0);
        const uint32_t surface = load32(self + kSurface);
        vcall(load32(load32(surface) + kIsLostSlot), s - 92, kIsLostReturn, self, {surface});
        if (R.eax == kSurfaceLost) {
            R.esp = s;
            return false;
        }
    }
    if (load32(kEarlyEnd) != 0) return finish(0);
    if ((a[5] & 0x100) != 0) {
        R.esp = s;
        return false;
    }
    bool opened = false;
    // The words 1 and 0 make render begin lock the target but skip its per-frame reset. opened
    // records that the closing call further down is this function's duty.
    if (load32(kSurfaceTest) == 0 && load32(kBracket) == 0) {
        R.ecx = load32(kDisplay);
        guest_call(f_0049a160, s - 104, kBeginReturn, {1, 0});
        R.esp = s - 92;
        opened = true;
    }
    store32(s - 40, 0);
    store32(s - 44, 0);
    store32(s - 76, 0);
    uint32_t result = 0;
    // The body is a lambda so that its early returns still reach the closing call after it;
    // returning from the whole function here would leave an opened frame open.
    [&] {
        if (load32(kEarlyEnd) != 0 && load32(kEarlyEndToo) == 0) return;
        const int32_t target_width = load_i32(kTargetWidth), clip_height = load_i32(kClipHeight);
        const uint32_t pitch = load32(kTargetPitch);
        const uint32_t override_word = load32(kOverride);
        // Both coordinates are halved in their argument slots, towards zero: 101 becomes 50 and -3
        // becomes -1. They stay whole when an override is active, when a[1] is nonzero, or when
        // kHalveFlag is 0 and kHalveMode is 2.
        if ((override_word == 0 || load32(override_word) == 0) && a[1] == 0 &&
            (load32(kHalveFlag) != 0 || load32(kHalveMode) != 2)) {
            store32(s + 12, static_cast<uint32_t>(load_i32(s + 12) / 2));
            store32(s + 16, static_cast<uint32_t>(load_i32(s + 16) / 2));
        }
        R.ecx = self;
        guest_call(f_00492c20, s - 112, kPlacementReturn, {a[2], s + 12, s + 16, a[5]});
        R.esp = s - 92;
        const int32_t x = load_i32(s + 12), y = load_i32(s + 16);
        if (!(x < target_width && y < clip_height)) return;
        R.ecx = load32(kDisplay);
        // The lookup gets coordinates clamped to 0, and the pointer is then moved back by the part
        // cut off: x = -3 takes off 6 bytes, and y = -2 at a pitch of 640 takes off 2560. Text
        // that begins left of or above the target thus keeps its true position.
        guest_call(f_0049d0f0, s - 104, kPixelReturn,
                   {static_cast<uint32_t>(std::max(x, 0)), static_cast<uint32_t>(std::max(y, 0))});
        R.esp = s - 92;
        const uint32_t pixel = R.eax;
        store32(s - 28, pixel);
        if (pixel == 0) {
            // The flag is set before the callback runs, so further failures stay silent while it
            // is nonzero.
            if (load32(kLockFailed) == 0) {
                store32(kLockFailed, 1);
                vcall(load32(kLockCallback), s - 92, kCallbackReturn, R.ecx, {0, 0});
            }
            return;
        }
        store32(s - 28, pixel + 2 * static_cast<uint32_t>(std::min(x, 0)) +
                            (y < 0 ? 2 * pitch * static_cast<uint32_t>(y) : 0));
        R.ecx = self;
        // The block width left in s - 44 goes on to text draw as b[8], the width its lines are
        // aligned within.
        guest_call(f_00492b10, s - 112, kMeasureReturn, {a[2], s - 44, s - 76, 0});
        R.esp = s - 92;
        uint32_t z = a[6];
        const uint32_t kind = load32(self + kFontKind);
        // z is scaled by a fraction of 25600 in unsigned integers: 100 becomes 63 here, 224 for
        // kind 6 and 8 for kind 5. Other kinds keep it unscaled.
        if (load32(kClipOn) != 0 && load32(kClipOff) == 0) z = z * 0x3F00u / 25600;
        else if (kind == 6) z = z * 0xE000u / 25600;
        else if (kind == 5) z = z * 2048u / 25600;
        if (load32(kDrawAllowed) == 0) {
            result = 1;
            return;
        }
        R.ecx = self;
        guest_call(f_00493490, s - 152, kDrawReturn,
                   {s - 28, pitch, static_cast<uint32_t>(clip_height), static_cast<uint32_t>(target_width),
                    static_cast<uint32_t>(clip_height), a[2], a[5], load32(s - 44), static_cast<uint32_t>(x),
                    static_cast<uint32_t>(y), z, a[7], a[8], a[9]});
        result = R.eax;
    }();
    if (opened && load32(kSurfaceTest) == 0 && load32(kDisplay) != 0 && load32(kBracket) != 0) {
        R.ecx = load32(kDisplay);
        guest_call(f_0049b0e0, s - 104, kEndReturn, {1, 0});
    }
    R.eax = result;
    R.esp = s + 40;
    return true;
}

// The target from 128 rows above its base, when its size is sound: a pitch above 0xFFFF
// or a target of more than 0xFFFFFF pixels takes none.
void add_print_target(TextRegions& list) {
    const uint32_t base = load32(kTargetPixels);
    const uint64_t pitch = load32(kTargetPitch), height = load32(kTargetHeight);
    if (base == 0 || pitch > 0xFFFF || pitch * height > 0xFFFFFF) return;
    const uint64_t above = std::min<uint64_t>(128 * pitch, static_cast<uint32_t>(base - kTargetFloor));
    list.add(base - static_cast<uint32_t>(above), 2 * pitch * (height + 128));
}

// The pixel pointer's neighbourhood a text draw may write.
void add_draw_target(TextRegions& list, uint32_t pointer_at, uint32_t pitch_arg) {
    if (pointer_at == 0) return;
    list.add(pointer_at, 4);
    const uint32_t p = load32(pointer_at);
    const uint32_t base = load32(kTargetPixels);
    const uint64_t bytes = 2ull * load32(kTargetHeight) * load32(kTargetPitch);
    // base - 1u wraps to the highest value when base is 0, so one comparison rejects both a
    // missing target and a pointer below it. A pointer inside takes the whole target; another
    // takes a window of 512 * pitch_arg bytes, 327680 at a pitch of 640.
    if (base - 1u < p && p < base + bytes) {
        list.add(base, bytes);
    } else if (p >= kTargetFloor && pitch_arg <= 0xFFF) {
        const uint64_t above = std::min<uint64_t>(128ull * pitch_arg, p - kTargetFloor);
        list.add(p - static_cast<uint32_t>(above), 512ull * pitch_arg);
    }
}

// ---- quad ----

uint32_t expand(uint32_t c) { return (c & 0xF800u) << 8 | (c & 0x7C0u) << 5 | (c & 0x1Fu) << 3; }

// With q[8] nonzero an existing record is reused and just two of its words are refreshed;
// otherwise the next ring slot is filled in. Either way new vertex slots take the positions, depth
// and colour, and one game call gets the record and the vertices.
void quad() {
    const uint32_t s = R.esp;
    uint32_t q[11];
    for (uint32_t i = 1; i <= 10; ++i) q[i] = load32(s + 4 * i);
    uint32_t depth_a, depth_b;
    if (load32(kDepthOut) == 0) {
        // These are float bits. Apart from the pair 1.0 and 0, depth_a is the reciprocal of
        // depth_b to float precision, here 1/2048 and 2048.
        depth_a = 0x3A000000;
        depth_b = 0x45000000;
    } else if (q[7] == 1) {
        depth_a = 0x3F800000;
        depth_b = 0;
    } else if (load32(kRawDepth) == 0) {
        depth_a = 0x37804424;
        depth_b = 0x477F7800;
    } else {
        depth_a = 0x35800080;
        depth_b = 0x497FFF00;
    }
    const uint32_t corners = q[2] != 0 ? 4 : 3;
    const bool existing = q[8] != 0;
    uint32_t record;
    if (existing) {
        record = q[8];
        store16(record + 0x36, static_cast<uint16_t>(q[3]));
        store16(record, static_cast<uint16_t>(q[1]));
    } else {
        record = kQuadRecords + kQuadRecordBytes * load32(kQuadRecordIndex);
        store16(record, static_cast<uint16_t>(q[1]));
        store16(record + 0x38, 4);
        store16(record + 0x36, static_cast<uint16_t>(q[3]));
        const uint16_t order[5] = {0, 1, 2, 3, 0};
        // The fifth index repeats the first and closes the outline 0, 1, 2, 3, 0. The four pairs
        // from q[4] are closed the same way, the first being stored again at + 0x24.
        for (uint32_t i = 0; i < 5; ++i) store16(record + 0x2C + 2 * i, order[i]);
        if (q[4] != 0) {
            for (uint32_t i = 0; i < 8; ++i) store32(record + 4 + 4 * i, load32(q[4] + 4 * i));
            store32(record + 0x24, load32(q[4]));
            store32(record + 0x28, load32(q[4] + 4));
        }
        store16(record + 2, static_cast<uint16_t>(q[6]));
        store32(record + 0x3C, expand(q[6]));
    }
    // The low six bits of q[10] go to bits 24 to 29. An existing record adds the top bit and the
    // expanded colour, so 0x3F and 0xFFFF give 0xBFF8F8F8; a new one carries the expanded colour
    // in the record at + 0x3C instead.
    uint32_t colour = existing ? 0x80000000u | (q[10] & 0x3F) << 24 | expand(q[6]) : (q[10] & 0x3F) << 24 | 0x3E000u;
    if (load32(kColourSwitch) != 0) colour = 0x40000000u;
    const uint32_t g = load32(kQuadVertexIndex);
    const uint32_t vertices = kQuadVertices + kQuadVertexBytes * g;
    for (uint32_t j = 0; j < corners; ++j) {
        store32(vertices + kQuadVertexBytes * j + 8, depth_b);
        store32(vertices + kQuadVertexBytes * j + 12, colour);
        store32(vertices + kQuadVertexBytes * j + 24, depth_a);
    }
    // Positions are written for four corners even when q[2] is 0, so q[5] must hold four pairs;
    // colour and depth are then set for the first three slots only.
    for (uint32_t j = 0; j < 4; ++j) {
        store32(vertices + kQuadVertexBytes * j + 16, load32(q[5] + 8 * j));
        store32(vertices + kQuadVertexBytes * j + 20, load32(q[5] + 8 * j + 4));
    }
    R.ecx = load32(kDisplay);
    R.eax = existing ? 7 * g : record;
    R.edx = existing ? g : kQuadVertices + 0x64 + kQuadVertexBytes * g;
    guest_call(f_0049c590, s - 48, existing ? kQuadOldReturn : kQuadNewReturn, {record, 0, vertices, q[9], q[7]});
    if (!existing) {
        store32(kNewQuadRecords, load32(kNewQuadRecords) + 1);
        store32(kQuadRecordIndex, load32(kQuadRecordIndex) + 1);
    }
    const uint32_t r = load32(kQuadRecordIndex);
    store32(kQuadCount, load32(kQuadCount) + 1);
    // A triangle uses up four vertex slots too, so an index that starts at 0 stays a multiple of 4
    // and the last group, 2716 to 2719, just fits before the wrap. The registers return the values
    // from before the wrap.
    const uint32_t v = load32(kQuadVertexIndex) + 4;
    store32(kQuadVertexIndex, v);
    if (static_cast<int32_t>(r) >= kQuadRecordRing) store32(kQuadRecordIndex, 0);
    if (static_cast<int32_t>(v) >= kQuadVertexRing) store32(kQuadVertexIndex, 0);
    R.eax = v;
    R.ecx = v;
    R.edx = r;
    R.esp = s + 44;
}

// The shape of the text draw and quad hooks, whose checks take the render list: mode 0
// declines, mode 1 runs the worker, mode 2 checks it against the translated body over
// the regions `regions_of` adds and counts the check.
template <typename RegionsOf>
uint32_t list_hook(HookCheck& hook, Work worker, RegionsOf&& regions_of) {
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) {
        worker();
        return 1;
    }
    TextRegions regions;
    // The regions are collected before the worker runs, while the guest indices still point at the
    // entries it is about to fill.
    regions_of(regions);
    render_list_regions(regions);
    if (check(hook.label, worker, hook.translated, regions.view(), 0)) hook.count.add();
    return 1;
}

}  // namespace
}  // namespace native

extern "C" uint32_t native_hot_492b10() {
    static native::HookCheck hook{"text size 0x492b10", f_00492b10_t, true, {"text size 0x492b10", 5000}};
    return native::function_hook(hook, native::text_size, [] {
        native::RegionList regions;
        for (uint32_t at : {native::load32(R.esp + 8), native::load32(R.esp + 12)}) {
            if (at != 0) regions.entries[regions.count++] = {at, 4};
        }
        return regions;
    });
}

extern "C" uint32_t native_hot_493490() {
    using namespace native;
    static HookCheck hook{"text draw 0x493490", f_00493490_t, true, {"text draw 0x493490", 2000}};
    return list_hook(hook, draw_text, [](TextRegions& regions) {
        const uint32_t s = R.esp;
        // All 14 argument words are listed because draw_text keeps its pen in two of them.
        regions.add(s + 4, 56);
        regions.add(R.ecx + kColour, 6);
        regions.add(kPackedColour, 4);
        if (const uint32_t out = load32(s + 48)) regions.add(out, 16);
        add_draw_target(regions, load32(s + 4), load32(s + 8));
    });
}

extern "C" uint32_t native_hot_485e50() {
    using namespace native;
    if ((load8(kQuadGate) & 3) != 3) return 0;
    static HookCheck hook{"quad 0x485e50", f_00485e50_t, true, {"quad 0x485e50", 5000}};
    return list_hook(hook, quad, [](TextRegions& regions) {
        if (const uint32_t existing = load32(R.esp + 32)) regions.add(existing, 64);
    });
}

extern "C" uint32_t native_hot_493820() {
    using namespace native;
    const int m = mode();
    if (m == kModeOff) return 0;
    if (m == kModeNative) return text_print_native() ? 1 : 0;
    const uint32_t s = R.esp;
    // Checks are confined to calls inside an open frame, with the surface test off and flag 0x100
    // clear. Neither refusal of the worker can then occur, which is why its answer is not looked
    // at below.
    if (load32(kSurfaceTest) != 0 || load32(kBracket) == 0 || (load32(s + 20) & 0x100) != 0) return 0;
    static CheckCount count("text print 0x493820", 500);
    static Snapshot before, native, translated;
    TextRegions regions;
    regions.add(kGameData, kGameDataBytes);
    regions.add(s + 4, 36);
    regions.add(kPackedColour, 4);
    add_print_target(regions);
    if (over_check_limit("text print 0x493820", regions.view())) {
        f_00493820_t();
        return 1;
    }
    take(regions.view(), &before);
    text_print_native();
    take(regions.view(), &native);
    // The state is put back before the game's body runs, and that body goes last, so play
    // continues from its results and not from the worker's.
    restore(before);
    f_00493820_t();
    take(regions.view(), &translated);
    // These two are copied over before the comparison, so a difference in ecx or edx is not
    // reported; the worker makes no attempt to reproduce them.
    native.regs.ecx = translated.regs.ecx;
    native.regs.edx = translated.regs.edx;
    compare("text print 0x493820", native, translated, 0);
    count.add();
    return 1;
}
