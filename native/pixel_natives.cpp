// Tile fill, sprite blit, pack rgb, palette range, swap bytes and strncmp: the hot 2D
// path of the game's menus, loading screens and software HUD, drawn straight into the
// locked 16-bit target surface. Block copies where the blocks neither overlap nor reach
// the top of the guest space; elsewhere element by element, as the game's code copies.
#include "native/pixel_natives.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "native/check.h"
#include "native/guest_call.h"
#include "native/guest_memory.h"
#include "runtime/entry_stubs.h"

namespace native {
namespace {

// Game globals (guest dwords).
constexpr uint32_t kDrawAllowed = 0x4F1824;   // non-zero: drawing to the target is allowed
constexpr uint32_t kTargetPixels = 0x624F5C;  // guest address of the target's pixels
constexpr uint32_t kTargetPitch = 0x62EBEC;   // in 16-bit pixels
constexpr uint32_t kScreenWidth = 0x655D10;
constexpr uint32_t kScreenHeight = 0x624B18;
constexpr uint32_t kDisplayObject = 0x4DC0C0;
constexpr uint32_t kRightShifts = 0x4EE9B8;  // red, green, blue, a dword each
constexpr uint32_t kLeftShifts = 0x4EE9C4;
constexpr uint32_t kPixelFormatBytes = 24;

// Tile owner, sprite and palette owner records.
constexpr uint32_t kTileOffsetX = 0x18, kTileOffsetY = 0x1C, kTilePixels = 0x2C;
constexpr uint32_t kSpriteX = 0x0, kSpriteY = 0x4, kSpriteWidth = 0x8, kSpriteHeight = 0xC;
constexpr uint32_t kSpriteKind = 0x14, kSpritePixels = 0x2C;
constexpr uint32_t kColourTable = 0x418, kPalette = 0x549A, kPaletteCount = 0x549E;

// The tile fill's call of 0x49d0f0 returns to this address in the game's code.
constexpr uint32_t kTileFillReturn = 0x43F126;
constexpr uint32_t kScreenRows = 480;
constexpr uint32_t kTileRowBytes = 512;
constexpr uint32_t kTileCopyBytes = 256;
constexpr uint32_t kTileCopiesPerRow = 5;
constexpr int32_t kOwnKind = 5;           // the kind argument that takes the sprite's own kind
constexpr uint32_t kDeclinedKind = 4;     // a sprite of this kind is left to the game's code
constexpr uint32_t kLastColour = 255;

// Signed guest arithmetic, 32 bits with wrap-around.
int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// ---- pixels ----

// The six channel shifts, each the low byte of its dword masked to 0..31.
struct PixelFormat {
    uint32_t right[3];
    uint32_t left[3];
    uint8_t blue_left_byte;  // the unmasked low byte, which the game leaves in cl
};

PixelFormat pixel_format() {
    PixelFormat f;
    for (uint32_t c = 0; c < 3; ++c) {
        f.right[c] = load8(kRightShifts + 4 * c) & 0x1Fu;
        f.left[c] = load8(kLeftShifts + 4 * c) & 0x1Fu;
    }
    f.blue_left_byte = load8(kLeftShifts + 8);
    return f;
}

uint32_t channel(const PixelFormat& f, uint32_t c, uint8_t value) { return (uint32_t{value} >> f.right[c]) << f.left[c]; }

uint16_t pack(const PixelFormat& f, uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(channel(f, 0, r) | channel(f, 1, g) | channel(f, 2, b));
}

uint16_t host16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Eight pixels at a time, in the compiler's vector types (SSE2 on every x86-64 host).
using Pixels8 = uint16_t __attribute__((vector_size(16)));
constexpr Pixels8 kEveryPixel = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
constexpr Pixels8 kEvenPixels = {0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0};

// A row of `count` pixels (every second one when sparse, pixels 0, 2, 4, ...) between
// blocks that neither overlap nor reach the top; keyed copies skip pixels that are 0.
// Pixels that are not copied are written back as they were.
template <bool Keyed, bool Sparse>
void copy_block(uint8_t* d, const uint8_t* s, uint32_t count) {
    const size_t span = Sparse ? 2ull * count - 1 : count;  // pixels from the first to the last copied
    size_t i = 0;
    for (; i + 8 <= span; i += 8) {
        Pixels8 from, to;
        std::memcpy(&from, s + 2 * i, 16);
        std::memcpy(&to, d + 2 * i, 16);
        Pixels8 take = Sparse ? kEvenPixels : kEveryPixel;
        if (Keyed) take &= reinterpret_cast<Pixels8>(from != 0);
        to = (from & take) | (to & ~take);
        std::memcpy(d + 2 * i, &to, 16);
    }
    for (; i < span; i += Sparse ? 2 : 1) {
        const uint16_t v = host16(s + 2 * i);
        if (!Keyed || v != 0) put16(d + 2 * i, v);
    }
}

// Copies `count` pixels, every `step`-th one (1 or 2), from src to dst; keyed copies skip
// pixels that are 0. Blocks that overlap or reach the top are copied pixel by pixel in
// the game's order, so the result is the game's.
void copy_pixels(uint32_t dst, uint32_t src, uint32_t count, uint32_t step, bool keyed) {
    if (count == 0) return;
    const uint64_t span = 2ull * step * (count - 1) + 2;
    if (below_top(src, span) && below_top(dst, span) && disjoint(src, span, dst, span)) {
        const uint8_t* s = M + src;
        uint8_t* d = M + dst;
        if (step == 1) {
            if (keyed) copy_block<true, false>(d, s, count);
            else std::memcpy(d, s, 2ull * count);
        } else {
            if (keyed) copy_block<true, true>(d, s, count);
            else copy_block<false, true>(d, s, count);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t v = load16(src + 2 * step * i);
        if (!keyed || v != 0) store16(dst + 2 * step * i, v);
    }
}

// ---- tile fill ----

void tile_fill() {
    const uint32_t s = R.esp;
    const uint32_t self = R.ecx;
    if (load32(kDrawAllowed) != 0) {
        R.ecx = load32(kDisplayObject);
        guest_call(f_0049d0f0, s - 68, kTileFillReturn, {0, 0});
        const uint32_t base = R.eax;
        const uint32_t pitch = load32(kTargetPitch);
        for (uint32_t j = 0; j < kScreenRows; ++j) {
            // Read again for every row: a row written over the owner moves the next one.
            const uint32_t src = load32(self + kTilePixels) + 2 * (load32(self + kTileOffsetX) & 0x7Fu) +
                                 kTileRowBytes * ((load32(self + kTileOffsetY) + j) & 0x7Fu);
            const uint32_t row = base + 2 * pitch * j;
            for (uint32_t i = 0; i < kTileCopiesPerRow; ++i) {
                copy_pixels(row + kTileCopyBytes * i, src, kTileCopyBytes / 2, 1, false);
            }
        }
    }
    R.esp = s + 4;
}

// ---- sprite blit ----

void draw(const Blit& b) {
    const bool sparse = b.kind >= 2;  // every second pixel, rows shifted by one in turn
    const bool keyed = (b.kind & 1) != 0;
    const uint32_t count = static_cast<uint32_t>(sparse ? b.width >> 1 : b.width);
    const uint32_t source_step = 2 * static_cast<uint32_t>(b.source_pitch);
    const uint32_t destination_step = 2 * static_cast<uint32_t>(b.destination_pitch);
    uint32_t src = b.source, dst = b.destination;
    uint32_t shift = 2;  // +1 pixel after the first row, -1 after the second, ...
    for (int32_t r = 0; r < b.rows; ++r) {
        copy_pixels(dst, src, count, sparse ? 2 : 1, keyed);
        src += source_step;
        dst += destination_step;
        if (sparse) {
            src += shift;
            dst += shift;
            shift = 0u - shift;
        }
    }
}

// ---- pack rgb, palette range ----

void pack_rgb_fn() {
    const uint32_t s = R.esp;
    const uint8_t r = load8(s + 4), g = load8(s + 8), b = load8(s + 12);
    const PixelFormat f = pixel_format();
    R.eax = pack(f, r, g, b);
    R.ecx = (R.ecx & 0xFFFFFF00u) | f.blue_left_byte;
    R.edx = channel(f, 2, b) & 0xFFFFu;
    R.esp = s + 16;
}

struct PaletteCall {
    uint32_t self, first, last;
};

PaletteCall palette_call() { return {R.ecx, load32(R.esp + 4), load32(R.esp + 8)}; }

// True when the loop would run and the game's code would divide by zero, never end, or
// write past the colour table.
bool palette_declines(const PaletteCall& c) {
    if (load32(c.self + kPalette) == 0 || c.last < c.first) return false;
    return load32(c.self + kPaletteCount) == 0 || c.last > kLastColour;
}

// pack() of four entries at once in 32-bit lanes, each lane an entry's three bytes
// r | g << 8 | b << 16: channel c's term is its byte's bits from the right shift up
// (a mask), moved to the left shift (one shift, either way; SSE2 shifts by 32 or more
// give 0 as the bits would leave a 32-bit value).
class FourPacks {
public:
    explicit FourPacks(const PixelFormat& f) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t low = 8 * c + f.right[c];  // lowest bit of the lane that stays
            const uint32_t mask = f.right[c] >= 8 ? 0 : ((1u << (8 - f.right[c])) - 1) << low;
            const int32_t move = static_cast<int32_t>(f.left[c]) - static_cast<int32_t>(low);
            mask_[c] = _mm_set1_epi32(static_cast<int>(mask));
            up_[c] = _mm_cvtsi32_si128(move > 0 ? move : 0);
            down_[c] = _mm_cvtsi32_si128(move < 0 ? -move : 0);
        }
    }
    // Entries 0..3 from 12 bytes (16 are read).
    __m128i pixels(const uint8_t* rgb) const {
        __m128i v;
        std::memcpy(&v, rgb, 16);
        const __m128i ab = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        const __m128i lanes = _mm_unpacklo_epi64(ab, cd);
        __m128i out = _mm_setzero_si128();
        for (int c = 0; c < 3; ++c) {
            const __m128i field = _mm_and_si128(lanes, mask_[c]);
            out = _mm_or_si128(out, _mm_srl_epi32(_mm_sll_epi32(field, up_[c]), down_[c]));
        }
        return out;
    }
    // Eight entries from 24 bytes (28 are read), as 16-bit pixels.
    void store8(const uint8_t* rgb, uint8_t* out) const {
        // Sign-extending the low halves lets the saturating pack keep them exactly.
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(pixels(rgb), 16), 16);
        const __m128i b = _mm_srai_epi32(_mm_slli_epi32(pixels(rgb + 12), 16), 16);
        const __m128i packed = _mm_packs_epi32(a, b);
        std::memcpy(out, &packed, 16);
    }

private:
    __m128i mask_[3], up_[3], down_[3];
};

// The loop with everything hoisted, when its writes cannot reach what it reads.
bool palette_fast(const PaletteCall& c, uint32_t p, uint32_t* e, uint16_t* pixel, uint16_t* blue) {
    const uint32_t count = load32(c.self + kPaletteCount);
    const uint32_t table = c.self + kColourTable + 2 * c.first;
    const uint32_t n = c.last - c.first + 1;
    const uint64_t palette_bytes = 3ull * std::min<uint64_t>(count, uint64_t{c.last} + 1);
    constexpr uint32_t kReadPast = 4;  // the last eight entries' loads read this far beyond
    if (!below_top(c.self, kPaletteCount + 4) || !below_top(p, palette_bytes + kReadPast) ||
        !below_top(table, 2ull * n) || !disjoint(table, 2ull * n, kRightShifts, kPixelFormatBytes) ||
        !disjoint(table, 2ull * n, c.self + kPaletteCount, 4) || !disjoint(table, 2ull * n, p, palette_bytes)) {
        return false;
    }
    const PixelFormat f = pixel_format();
    const FourPacks packs(f);
    uint8_t* out = M + table;
    uint32_t index = c.first < count ? c.first : c.first % count;
    uint32_t last_index = index;
    // Runs of consecutive entries up to the end of the palette.
    for (uint32_t k = 0; k < n;) {
        const uint32_t run_end = k + std::min(n - k, count - index);
        last_index = index + (run_end - k) - 1;
        const uint8_t* rgb = M + p + 3ull * index;
        for (; k + 8 <= run_end; k += 8, rgb += 24) packs.store8(rgb, out + 2 * k);
        for (; k < run_end; ++k, rgb += 3) put16(out + 2 * k, pack(f, rgb[0], rgb[1], rgb[2]));
        index = 0;
    }
    *e = p + 3 * last_index;
    *pixel = host16(out + 2 * (n - 1));
    *blue = static_cast<uint16_t>(channel(f, 2, load8(*e + 2)));
    return true;
}

void palette_range() {
    const PaletteCall c = palette_call();
    R.esp += 12;
    const uint32_t p = load32(c.self + kPalette);
    R.eax = p;
    if (p == 0 || c.last < c.first) return;
    uint32_t e = 0;
    uint16_t pixel = 0, blue = 0;
    uint8_t blue_left_byte = 0;
    if (palette_fast(c, p, &e, &pixel, &blue)) {
        blue_left_byte = load8(kLeftShifts + 8);
    } else {
        // The colour table lies 0x418..0x617 into the owner and never reaches its count.
        const uint32_t count = load32(c.self + kPaletteCount);
        for (uint32_t j = c.first;; ++j) {
            e = p + 3 * (j % count);
            const PixelFormat f = pixel_format();
            const uint8_t b = load8(e + 2);
            pixel = pack(f, load8(e), load8(e + 1), b);
            blue = static_cast<uint16_t>(channel(f, 2, b));
            blue_left_byte = f.blue_left_byte;
            store16(c.self + kColourTable + 2 * j, pixel);
            if (j == c.last) break;
        }
    }
    R.eax = pixel;
    R.ecx = (e & 0xFFFFFF00u) | blue_left_byte;
    R.edx = blue;
}

// ---- swap bytes, strncmp ----

void swap_bytes() {
    const uint32_t s = R.esp;
    const uint32_t a = load32(s + 4), b = load32(s + 8), n = load32(s + 12);
    R.esp = s + 4;
    R.ecx = a;
    R.edx = b;
    if (a == b) return;
    if (below_top(a, n) && below_top(b, n) && disjoint(a, n, b, n)) {
        uint8_t* x = M + a;
        uint8_t* y = M + b;
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            uint8_t t[16];
            std::memcpy(t, x + i, 16);
            std::memcpy(x + i, y + i, 16);
            std::memcpy(y + i, t, 16);
        }
        std::swap_ranges(x + i, x + n, y + i);
    } else {
        for (uint32_t i = 0; i < n; ++i) std::swap(M[a + i], M[b + i]);
    }
    R.eax = 0;
    R.ecx = a + n;
    R.edx = b + n;
}

bool has_zero_byte(uint64_t v) { return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0; }

void strncmp_native() {
    const uint32_t s = R.esp;
    const uint32_t s1 = load32(s + 4), s2 = load32(s + 8), n = load32(s + 12);
    uint32_t result = 0;
    if (n != 0) {
        uint32_t i = 0;
        // Sixteen bytes at a time while they are equal, hold no zero and lie before the last.
        const bool flat = below_top(s1, n) && below_top(s2, n);
        while (flat && uint64_t{i} + 16 < n) {
            uint64_t x[2], y[2];
            std::memcpy(x, M + (s1 + i), 16);
            std::memcpy(y, M + (s2 + i), 16);
            if (((x[0] ^ y[0]) | (x[1] ^ y[1])) != 0 || has_zero_byte(x[0]) || has_zero_byte(x[1])) break;
            i += 16;
        }
        uint8_t a, b;
        for (;; ++i) {
            a = load8(s1 + i);
            b = load8(s2 + i);
            if (i == n - 1 || a != b || a == 0) break;
        }
        result = a > b ? 1u : a < b ? 0xFFFFFFFFu : 0u;
    }
    R.eax = result;
    R.ecx = result;
    R.esp = s + 4;
}

}  // namespace

uint16_t pack_game_rgb(uint8_t r, uint8_t g, uint8_t b) { return pack(pixel_format(), r, g, b); }

bool setup(uint32_t sprite, int32_t kind, int32_t visible_percent, int32_t cut_percent, Blit* blit) {
    const int32_t W = load_i32(kScreenWidth), H = load_i32(kScreenHeight);
    const int32_t x = load_i32(sprite + kSpriteX), y = load_i32(sprite + kSpriteY);
    const int32_t w = load_i32(sprite + kSpriteWidth), h = load_i32(sprite + kSpriteHeight);
    const int32_t c = std::max(visible_percent, 0);
    const int32_t d = std::min(std::max(cut_percent, 0), 100);
    if (x >= W || add(x, w) < 0) return false;
    const int32_t skip = mul(c > 100 ? 0 : 100 - c, h) / 100;  // rows hidden at the top
    const int32_t t = add(y, skip);
    if (t >= H || add(y, h) < 0) return false;
    int32_t rows = t < 0 ? add(y, h) : sub(h, skip);
    const int32_t top = std::max(t, 0);
    if (add(rows, top) > H) rows = sub(H, top);
    // Counts below 0 would be huge copies: nothing is drawn.
    if (rows <= 0) return false;
    const uint32_t pitch = load32(kTargetPitch);
    const uint32_t destination =
        load32(kTargetPixels) + 2 * (static_cast<uint32_t>(std::max(x, 0)) + static_cast<uint32_t>(top) * pitch);
    const int32_t width =
        sub(add(add(w, std::min(x, 0)), std::min(sub(W, add(w, std::max(x, 0))), 0)), mul(d, w) / 100);
    if (width <= 0) return false;
    const int32_t chosen = kind == kOwnKind ? load_i32(sprite + kSpriteKind) : kind;
    if (static_cast<uint32_t>(chosen) > 3) return false;
    const uint32_t source = load32(sprite + kSpritePixels) + 2 * static_cast<uint32_t>(sub(mul(skip, w), std::min(x, 0))) +
                            (t < 0 ? (0u - 2u) * static_cast<uint32_t>(w) * static_cast<uint32_t>(t) : 0u);
    *blit = {destination, source, width, rows, w, static_cast<int32_t>(pitch), chosen};
    return true;
}

}  // namespace native

// The hooks. Each checks its worker over the regions the worker writes.

extern "C" uint32_t native_tile_fill() {
    static native::HookCheck hook{"tile fill 0x43f0f0", f_0043f0f0_t, false, {"tile fill", 500}};
    return native::function_hook(hook, native::tile_fill, [] {
        native::RegionList regions;
        const uint32_t pixels = native::load32(native::kTargetPixels);
        if (native::load32(native::kDrawAllowed) != 0 && pixels != 0) {
            regions.entries[regions.count++] = {pixels, 2ull * native::kScreenRows * native::load32(native::kTargetPitch)};
        }
        return regions;
    });
}

extern "C" uint32_t native_sprite_blit() {
    // Its check leaves out eax, ecx and edx, which the game's code leaves undefined.
    static native::HookCheck hook{"sprite blit 0x43ede0", f_0043ede0_t, false, {"sprite blit", 5000}};
    if (native::mode() == native::kModeOff) return 0;
    const uint32_t s = R.esp;
    const uint32_t self = R.ecx;
    const bool drawing = self != 0 && native::load32(native::kDrawAllowed) != 0;
    if (drawing && (native::load32(self + native::kSpritePixels) == 0 ||
                    native::load32(self + native::kSpriteKind) == native::kDeclinedKind)) {
        return 0;
    }
    native::Blit blit{};
    const bool draws = drawing && native::setup(self, native::load_i32(s + 8), native::load_i32(s + 12),
                                                native::load_i32(s + 16), &blit);
    auto work = [&] {
        if (draws) native::draw(blit);
        R.esp = s + 20;
    };
    return native::function_hook(hook, work, [&] {
        native::RegionList regions;
        if (draws) {
            const uint64_t rows = 2ull * static_cast<uint32_t>(blit.rows) * static_cast<uint32_t>(blit.destination_pitch);
            regions.entries[regions.count++] = {blit.destination, rows + 4};
        }
        return regions;
    });
}

extern "C" uint32_t native_hot_473a90() {
    static native::HookCheck hook{"pack rgb 0x473a90", f_00473a90_t, true, {"pack rgb 0x473a90", 20000}};
    return native::function_hook(hook, native::pack_rgb_fn, [] { return native::RegionList{}; });
}

extern "C" uint32_t native_hot_495bd0() {
    static native::HookCheck hook{"palette range 0x495bd0", f_00495bd0_t, true, {"palette range 0x495bd0", 20000}};
    if (native::mode() == native::kModeOff) return 0;
    const native::PaletteCall c = native::palette_call();
    if (native::palette_declines(c)) return 0;
    return native::function_hook(hook, native::palette_range, [&c] {
        native::RegionList regions;
        if (c.last >= c.first && c.last - c.first <= 0xFFFFu) {
            regions.entries[regions.count++] = {c.self + native::kColourTable + 2 * c.first, 2ull * (c.last - c.first) + 4};
        }
        return regions;
    });
}

extern "C" uint32_t native_hot_4b32d0() {
    static native::HookCheck hook{"swap bytes 0x4b32d0", f_004b32d0_t, true, {"swap bytes 0x4b32d0", 20000}};
    return native::function_hook(hook, native::swap_bytes, [] {
        native::RegionList regions;
        const uint32_t n = native::load32(R.esp + 12);
        if (n <= 0xFFFFu) {
            regions.entries[regions.count++] = {native::load32(R.esp + 4), n};
            regions.entries[regions.count++] = {native::load32(R.esp + 8), n};
        }
        return regions;
    });
}

extern "C" uint32_t native_hot_4b3400() {
    static native::HookCheck hook{"strncmp 0x4b3400", f_004b3400_t, true, {"strncmp 0x4b3400", 20000}};
    return native::function_hook(hook, native::strncmp_native, [] { return native::RegionList{}; });
}
