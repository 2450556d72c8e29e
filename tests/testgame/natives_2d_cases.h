// The 2D natives' cases, shared by the "natives-2d" scenario, the tests and the benchmark:
// the fixture, a seeded generator that gives the same values on every host, the edge
// cases, and calls made the way the game makes them. Addresses come from
// game_data_layout.h only.
#pragma once

#include <cstdint>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"

namespace natives2d {

using namespace gamedata;

// xorshift32.
class Seeded {
public:
    explicit Seeded(uint32_t seed) : state_(seed != 0 ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t n) { return n != 0 ? next() % n : 0; }
    int32_t between(int32_t lo, int32_t hi) {
        return static_cast<int32_t>(static_cast<uint32_t>(lo) + below(static_cast<uint32_t>(hi - lo) + 1));
    }
    bool one_in(uint32_t n) { return below(n) == 0; }

private:
    uint32_t state_;
};

enum Function : uint32_t { kTileFill, kSpriteBlit, kPackRgb, kPaletteRange, kSwapBytes, kStrncmp, kFunctionCount };
inline constexpr const char* kFunctionNames[kFunctionCount] = {"tile fill",     "sprite blit", "pack rgb",
                                                               "palette range", "swap bytes",  "strncmp"};
inline constexpr uint32_t kFunctionVas[kFunctionCount] = {kTileFillVa,     kSpriteBlitVa, kPackRgbVa,
                                                          kPaletteRangeVa, kSwapBytesVa,  kStrncmpVa};

// One call of a hooked function: ecx (`this` of a thiscall; any value for the others),
// the arguments, and whether the callee pops them.
struct Call {
    Function function;
    uint32_t ecx;
    uint32_t args[4];
    uint32_t arg_count;
    bool callee_pops;
};

// The call site the scenario calls from.
constexpr uint32_t kCallReturn = 0x00402040;

// Pushes the arguments right to left, sets ecx and calls with the return address pushed;
// a cdecl caller then removes its arguments. Given `body`, runs that in place of what the
// module holds at the function's address (its translated body, say, or the hook alone).
inline void call_as_game(const Call& c, uint32_t return_va = kCallReturn, RecompFn body = nullptr) {
    tg::call_with(c.args, c.arg_count, c.ecx, kFunctionVas[c.function], return_va, body);
    if (!c.callee_pops) R.esp += 4 * c.arg_count;
}

inline Call tile_fill_call() { return {kTileFill, kFixTileOwner, {}, 0, true}; }
inline Call sprite_call(int32_t kind, int32_t visible, int32_t cut, uint32_t self = kFixSprite) {
    return {kSpriteBlit, self, {0x5A5A5A5Au, static_cast<uint32_t>(kind), static_cast<uint32_t>(visible),
                                static_cast<uint32_t>(cut)}, 4, true};
}
inline Call pack_call(uint32_t r, uint32_t g, uint32_t b, uint32_t ecx = 0x12345678u) {
    return {kPackRgb, ecx, {r, g, b}, 3, true};
}
inline Call palette_call(uint32_t first, uint32_t last, uint32_t self = kFixPaletteOwner) {
    return {kPaletteRange, self, {first, last}, 2, true};
}
inline Call swap_call(uint32_t a, uint32_t b, uint32_t n) { return {kSwapBytes, 0x0BADC0DEu, {a, b, n}, 3, false}; }
inline Call strncmp_call(uint32_t s1, uint32_t s2, uint32_t n) {
    return {kStrncmp, 0x0BADC0DEu, {s1, s2, n}, 3, false};
}

// ---- fixture writers ----

inline void set_pixel_format(uint32_t red_right, uint32_t green_right, uint32_t blue_right, uint32_t red_left,
                             uint32_t green_left, uint32_t blue_left) {
    tg::st32(kRedRight, red_right);
    tg::st32(kGreenRight, green_right);
    tg::st32(kBlueRight, blue_right);
    tg::st32(kRedLeft, red_left);
    tg::st32(kGreenLeft, green_left);
    tg::st32(kBlueLeft, blue_left);
}

inline void set_screen(uint32_t pixels, uint32_t pitch, uint32_t width, uint32_t height, uint32_t draw_allowed = 1) {
    tg::st32(kTargetPixels, pixels);
    tg::st32(kTargetPitch, pitch);
    tg::st32(kScreenWidth, width);
    tg::st32(kScreenHeight, height);
    tg::st32(kDrawAllowed, draw_allowed);
    tg::st32(kDisplayObject, kFixDisplay);
}

inline void set_tile_owner(int32_t offset_x, int32_t offset_y, uint32_t tile = kFixTile) {
    tg::st32(kFixTileOwner + tile_owner::kOffsetX, static_cast<uint32_t>(offset_x));
    tg::st32(kFixTileOwner + tile_owner::kOffsetY, static_cast<uint32_t>(offset_y));
    tg::st32(kFixTileOwner + tile_owner::kTile, tile);
}

inline void set_sprite(int32_t x, int32_t y, int32_t w, int32_t h, int32_t own_kind,
                       uint32_t pixels = kFixSpritePixels) {
    const int32_t fields[] = {x, y, w, h};
    for (uint32_t i = 0; i < 4; ++i) tg::st32(kFixSprite + 4 * i, static_cast<uint32_t>(fields[i]));
    tg::st32(kFixSprite + sprite::kKind, static_cast<uint32_t>(own_kind));
    tg::st32(kFixSprite + sprite::kPixels, pixels);
}

inline void set_palette_owner(uint32_t palette, uint32_t count) {
    tg::st32(kFixPaletteOwner + palette_owner::kPalette, palette);
    tg::st32(kFixPaletteOwner + palette_owner::kCount, count);
}

inline void fill_seeded(uint32_t va, uint32_t bytes, Seeded& rng) {
    for (uint32_t i = 0; i < bytes; i += 4) tg::st32(va + i, rng.next());
}

// Sprite pixels with about one in eight 0, the colour key.
inline void fill_sprite_pixels(Seeded& rng) {
    for (uint32_t i = 0; i < kFixSpritePixelBytes; i += 2) {
        const uint16_t v = rng.one_in(8) ? 0 : static_cast<uint16_t>(rng.next() | 1);
        M[kFixSpritePixels + i] = static_cast<uint8_t>(v);
        M[kFixSpritePixels + i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// The whole fixture: a 640x480 screen of RGB565 at kFixTarget, seeded tile, sprite,
// palette, swap and string bytes, and the records pointing at them.
inline void write_fixture(Seeded& rng) {
    set_pixel_format(3, 2, 3, 11, 5, 0);
    set_screen(kFixTarget, 640, 640, 480);
    fill_seeded(kFixTarget, kFixTargetBytes, rng);
    fill_seeded(kFixTile, 0x10100, rng);
    fill_sprite_pixels(rng);
    fill_seeded(kFixPalette, 0x1000, rng);
    fill_seeded(kFixSwap, kFixSwapBytes, rng);
    fill_seeded(kFixStrings, 2 * kFixStringBytes, rng);
    fill_seeded(kFixPaletteOwner, palette_owner::kSize + 2, rng);
    set_tile_owner(0, 0);
    set_sprite(0, 0, 64, 64, 0);
    set_palette_owner(kFixPalette, 256);
}

// True when the native leaves the sprite call about to be made to the game's code.
inline bool sprite_declines(const Call& c) {
    if (c.function != kSpriteBlit || c.ecx == 0 || tg::ld32(kDrawAllowed) == 0) return false;
    return tg::ld32(c.ecx + sprite::kPixels) == 0 || tg::ld32(c.ecx + sprite::kKind) == 4;
}

// ---- seeded cases ----

inline void seeded_strings(Seeded& rng, uint32_t length) {
    static const uint8_t letters[] = {'a', 'a', 'b', 0xE9, 0};
    for (uint32_t i = 0; i < kFixStringBytes; ++i) {
        const uint8_t c = i < length ? letters[rng.below(4)] : letters[rng.below(5)];
        M[kFixStrings + i] = c;
        // The second string mostly repeats the first, so the compare runs long.
        M[kFixString2 + i] = rng.one_in(40) ? letters[rng.below(5)] : c;
    }
}

// Writes what one seeded case of `f` varies and answers its call.
inline Call seeded_call(Function f, Seeded& rng) {
    switch (f) {
    case kTileFill: {
        const uint32_t pitch = 640 + rng.below(360);
        const uint32_t base = kFixTarget + 2 * rng.below(32) + (rng.one_in(16) ? 1 : 0);
        set_screen(base, pitch, 640, 480, rng.one_in(10) ? 0 : 1);
        set_tile_owner(static_cast<int32_t>(rng.next()), static_cast<int32_t>(rng.next()),
                       kFixTile + 2 * rng.below(64) + (rng.one_in(16) ? 1 : 0));
        return tile_fill_call();
    }
    case kSpriteBlit: {
        const uint32_t width = rng.one_in(4) ? 100 + rng.below(541) : 640;
        const uint32_t height = rng.one_in(4) ? 100 + rng.below(381) : 480;
        set_screen(kFixTarget + 2 * rng.below(16), width + rng.below(64), width, height, rng.one_in(20) ? 0 : 1);
        const int32_t own_kind = rng.one_in(20) ? 4 : rng.one_in(20) ? 7 : rng.between(0, 3);
        const uint32_t pixels = rng.one_in(25) ? 0 : kFixSpritePixels + 2 * rng.below(8);
        set_sprite(rng.between(-300, 700), rng.between(-300, 560), rng.between(-8, 280), rng.between(-8, 280),
                   own_kind, pixels);
        const int32_t kind = rng.one_in(30) ? rng.between(-2, 9) : rng.between(0, 5);
        return sprite_call(kind, rng.between(-20, 130), rng.one_in(3) ? rng.between(-20, 130) : 0,
                           rng.one_in(50) ? 0 : kFixSprite);
    }
    case kPackRgb: {
        set_pixel_format(rng.next(), rng.next(), rng.next(), rng.next(), rng.next(), rng.next());
        return pack_call(rng.next(), rng.next(), rng.next(), rng.next());
    }
    case kPaletteRange: {
        // Mostly a display's shifts, else any word (the low byte masked to 0..31 counts).
        if (rng.one_in(3)) set_pixel_format(rng.next(), rng.next(), rng.next(), rng.next(), rng.next(), rng.next());
        else set_pixel_format(rng.below(9), rng.below(9), rng.below(9), rng.below(16), rng.below(16), rng.below(16));
        set_palette_owner(rng.one_in(20) ? 0 : kFixPalette + rng.below(16), 1 + rng.below(300));
        const uint32_t first = rng.below(256);
        const uint32_t last = rng.one_in(10) ? first - 1 - rng.below(5) : first + rng.below(256 - first);
        return palette_call(first, last > 255 ? 0 : last);
    }
    case kSwapBytes: {
        const uint32_t a = kFixSwap + rng.below(0x8000);
        const uint32_t b = rng.one_in(10) ? a : rng.one_in(4) ? a + rng.between(-64, 64) : kFixSwap + rng.below(0x8000);
        return swap_call(a, b, rng.one_in(20) ? 0 : rng.below(4096));
    }
    case kStrncmp:
    default: {
        const uint32_t length = rng.below(300);
        seeded_strings(rng, length);
        const uint32_t s2 = rng.one_in(10) ? kFixStrings : kFixString2;
        return strncmp_call(kFixStrings, s2, rng.one_in(20) ? 0 : rng.below(320));
    }
    }
}

// ---- the scenario's sequence ----

// Edge cases: writes each one's fixture and hands its call to `visit`.
template <typename Visit>
void edge_cases(Visit&& visit) {
    set_pixel_format(3, 2, 3, 11, 5, 0);
    visit(pack_call(255, 255, 255));
    set_screen(kFixTarget, 640, 640, 480);
    set_tile_owner(200, 5);  // every row starts at tile column 72
    visit(tile_fill_call());
    set_screen(kFixTarget, 640, 640, 480, 0);  // drawing not allowed: only the return
    visit(tile_fill_call());
    set_screen(kFixTarget, 640, 640, 480);
    set_sprite(20, 30, 100, 100, 1);
    visit(sprite_call(0, 30, 0));   // the top 70 rows hidden
    visit(sprite_call(0, 100, 25));  // 75 pixels a row
    visit(sprite_call(5, 100, 0));   // the sprite's own kind
    set_sprite(-10, 40, 100, 50, 0);
    visit(sprite_call(1, 100, 0));  // from source column 10
    visit(sprite_call(0, 100, 100));  // a width below 0: nothing
    set_sprite(50, 40, 7, 9, 0);
    visit(sprite_call(2, 100, 0));  // 3 pixels a row, every second row one further
    visit(sprite_call(3, 100, 0));
    set_sprite(50, 50, 10, -10, 0);
    visit(sprite_call(0, 50, 0));  // a row count below 0: nothing
    set_sprite(10, 10, 10, 10, 4);
    visit(sprite_call(0, 100, 0));  // own kind 4: the game's code
    set_sprite(10, 10, 10, 10, 0, 0);
    visit(sprite_call(0, 100, 0));  // no pixels: the game's code
    visit(sprite_call(0, 100, 0, 0));  // no sprite: only the return
    set_palette_owner(kFixPalette, 16);
    visit(palette_call(10, 20));  // entries 10..15, then 0..4
    visit(palette_call(20, 10));
    visit(swap_call(kFixSwap, kFixSwap, 16));  // the same block: eax untouched
    visit(swap_call(kFixSwap, kFixSwap + 3, 16));
    const uint8_t s1[] = {'a', 'b', 'c', 0}, s2[] = {'a', 'b', 'x', 'y', 0}, shorter[] = {'a', 'b', 0};
    for (uint32_t i = 0; i < sizeof s1; ++i) M[kFixStrings + i] = s1[i];
    for (uint32_t i = 0; i < sizeof s2; ++i) M[kFixString2 + i] = s2[i];
    visit(strncmp_call(kFixStrings, kFixString2, 2));  // differs first in the third byte: 0
    visit(strncmp_call(kFixStrings, kFixString2, 0));
    for (uint32_t i = 0; i < sizeof shorter; ++i) M[kFixStrings + i] = shorter[i];
    visit(strncmp_call(kFixStrings, kFixString2, 5));  // "ab" against "abxy": -1
}

constexpr uint32_t kSeededCasesPerFunction = 1000;

// The scenario's calls in order: the fixture, the edge cases, then `per_function` seeded
// cases of each function. `visit` gets every call after its fixture is written.
template <typename Visit>
void scenario_calls(uint32_t seed, uint32_t per_function, Visit&& visit) {
    Seeded rng(seed);
    write_fixture(rng);
    edge_cases(visit);
    for (uint32_t f = 0; f < kFunctionCount; ++f) {
        write_fixture(rng);
        for (uint32_t i = 0; i < per_function; ++i) visit(seeded_call(static_cast<Function>(f), rng));
    }
}

// ---- what a call leaves ----

inline uint32_t fold(uint32_t h, uint32_t word) { return (h ^ word) * 16777619u; }

// Eight bytes a step: the scenario folds its whole target after every drawing call.
inline uint32_t fold_bytes(uint32_t h, uint32_t va, uint32_t size) {
    uint64_t wide = h;
    for (uint32_t i = 0; i + 8 <= size; i += 8) {
        wide = (wide ^ (tg::ld32(va + i) | uint64_t{tg::ld32(va + i + 4)} << 32)) * 0x100000001B3ull;
    }
    return fold(static_cast<uint32_t>(wide), static_cast<uint32_t>(wide >> 32));
}

// Folds the outputs of a call of `f` into h: the registers the game's code defines and
// the bytes it may write.
inline uint32_t fold_outputs(uint32_t h, Function f) {
    switch (f) {
    case kTileFill:
    case kSpriteBlit: return fold_bytes(h, kFixTarget, kFixTargetBytes);
    case kPaletteRange:
        h = fold(fold(fold(h, R.eax), R.ecx), R.edx);
        return fold_bytes(h, kFixPaletteOwner + palette_owner::kColourTable, 0x200);
    case kSwapBytes: return fold_bytes(fold(fold(fold(h, R.eax), R.ecx), R.edx), kFixSwap, kFixSwapBytes);
    case kPackRgb: return fold(fold(fold(h, R.eax), R.ecx), R.edx);
    case kStrncmp:
    default: return fold(fold(h, R.eax), R.ecx);
    }
}

}  // namespace natives2d
