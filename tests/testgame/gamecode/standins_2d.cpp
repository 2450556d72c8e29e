// The translated bodies of the six natively hooked 2D functions, the hooked entries the
// function table holds, and the callee they reach: written the way translated code is,
// literally from what the game's functions do, pixel by pixel, every field read through
// M and every call made with the game's own return address. They share no code with the
// natives, so check mode and the tests compare two independent readings.
//
// Each body counts its runs, hashes the window the test area names on entry, and plants
// the difference the plant selector asks for (game_data_layout.h).
#include <cstdint>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace gamedata;

// 16-bit pixels, byte by byte: a pixel at the top of the space wraps to address 0 as the
// guest's addresses do.
uint16_t ld16(uint32_t va) { return static_cast<uint16_t>(M[va] | M[static_cast<uint32_t>(va + 1)] << 8); }
void st16(uint32_t va, uint16_t v) {
    M[va] = static_cast<uint8_t>(v);
    M[static_cast<uint32_t>(va + 1)] = static_cast<uint8_t>(v >> 8);
}
int32_t ldi(uint32_t va) { return static_cast<int32_t>(ld32(va)); }

void entered(Standin which) { standin_entered(standin_runs(which)); }

// The plants every body shares, applied on its way out; `output` is the guest address
// of its first output pixel, or 0 when its output bit is eax's.
void plant(uint32_t va, uint32_t output) {
    if (planted(va, kPlantOutputBit)) {
        if (output == 0) R.eax ^= 1;
        else st16(output, ld16(output) ^ 1);
    }
    if (planted(va, kPlantScratch)) R.edx ^= 1;
    if (planted(va, kPlantExtraPush)) {
        F.top = (F.top - 1) & 7;
        F.st[F.top] = 1.0;
    }
    if (planted(va, kPlantOutsideWrite)) st32(kPlantOutsideWord, ld32(kPlantOutsideWord) + 1);
}

uint32_t shift(uint32_t va) { return ld8(va) & 0x1F; }

// 0x49d0f0, thiscall (0, 0): logs its call and answers the target's first pixel.
void target_address() {
    const uint32_t n = ld32(kCalleeCount);
    const uint32_t record = callee_record(n);
    st32(record, ld32(R.esp));
    st32(record + 4, R.ecx);
    st32(record + 8, R.esp);
    st32(record + 12, ld32(R.esp + 4));
    st32(record + 16, ld32(R.esp + 8));
    st32(kCalleeCount, n + 1);
    R.edx = R.ecx;
    R.eax = ld32(kTargetPixels);
    ret(8);
}

// 0x43f0f0 tile fill, thiscall: 480 rows of five copies of a 128-pixel tile row.
void tile_fill() {
    entered(kRunsTileFill);
    const uint32_t S = R.esp;
    const uint32_t self = R.ecx;
    uint32_t first_pixel = 0;
    if (ld32(kDrawAllowed) != 0) {
        R.esp = S - 56;
        push(0);
        push(0);
        R.ecx = ld32(kDisplayObject);
        call(kTargetAddressVa, kTileFillCallReturn);
        const uint32_t base = R.eax;
        const uint32_t pitch = ld32(kTargetPitch);
        first_pixel = base;
        for (uint32_t j = 0; j < 480; ++j) {
            const uint32_t src = ld32(self + tile_owner::kTile) + 2 * (ld32(self + tile_owner::kOffsetX) & 0x7F) +
                                 512 * ((ld32(self + tile_owner::kOffsetY) + j) & 0x7F);
            for (uint32_t i = 0; i < 5; ++i) {
                const uint32_t dst = base + 2 * pitch * j + 256 * i;
                for (uint32_t p = 0; p < 128; ++p) st16(dst + 2 * p, ld16(src + 2 * p));
            }
        }
    }
    R.esp = S + 4;
    plant(kTileFillVa, first_pixel);
}

// 0x43ede0 sprite blit, thiscall (unused, kind, visible percent, cut percent), pops 16.
void sprite_blit() {
    entered(kRunsSpriteBlit);
    const uint32_t S = R.esp;
    const uint32_t self = R.ecx;
    uint32_t first_pixel = 0;
    // Sprites without pixels draw nothing here; the game's own kind 4 comes out as a
    // kind above 3 below.
    if (self != 0 && ld32(kDrawAllowed) != 0 && ld32(self + sprite::kPixels) != 0) {
        const int32_t kind_arg = ldi(S + 8), visible = ldi(S + 12), cut = ldi(S + 16);
        const int32_t W = ldi(kScreenWidth), H = ldi(kScreenHeight);
        const int32_t x = ldi(self + sprite::kX), y = ldi(self + sprite::kY);
        const int32_t w = ldi(self + sprite::kWidth), h = ldi(self + sprite::kHeight);
        const int32_t c = visible < 0 ? 0 : visible;
        int32_t d = cut < 0 ? 0 : cut;
        if (d > 100) d = 100;
        bool draw = !(x >= W || static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(w)) < 0);
        int32_t skip = 0, t = 0, rows = 0, top = 0, width = 0, kind = 0;
        if (draw) {
            const int32_t shown = c > 100 ? 0 : 100 - c;
            skip = static_cast<int32_t>(static_cast<uint32_t>(shown) * static_cast<uint32_t>(h)) / 100;
            t = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(skip));
            draw = !(t >= H || static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(h)) < 0);
        }
        if (draw) {
            rows = t < 0 ? static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(h))
                         : static_cast<int32_t>(static_cast<uint32_t>(h) - static_cast<uint32_t>(skip));
            top = t < 0 ? 0 : t;
            if (static_cast<int32_t>(static_cast<uint32_t>(rows) + static_cast<uint32_t>(top)) > H) {
                rows = static_cast<int32_t>(static_cast<uint32_t>(H) - static_cast<uint32_t>(top));
            }
            const int32_t left = x < 0 ? x : 0;
            const int32_t x0 = x < 0 ? 0 : x;
            int32_t right = static_cast<int32_t>(static_cast<uint32_t>(W) - (static_cast<uint32_t>(w) + static_cast<uint32_t>(x0)));
            if (right > 0) right = 0;
            const int32_t cut_pixels = static_cast<int32_t>(static_cast<uint32_t>(d) * static_cast<uint32_t>(w)) / 100;
            width = static_cast<int32_t>(static_cast<uint32_t>(w) + static_cast<uint32_t>(left) + static_cast<uint32_t>(right) -
                                         static_cast<uint32_t>(cut_pixels));
            kind = kind_arg == 5 ? ldi(self + sprite::kKind) : kind_arg;
            draw = rows != 0 && width != 0 && static_cast<uint32_t>(kind) <= 3;
        }
        if (draw) {
            const int32_t left = x < 0 ? x : 0;
            const int32_t x0 = x < 0 ? 0 : x;
            const uint32_t pitch = ld32(kTargetPitch);
            uint32_t dst = ld32(kTargetPixels) + 2 * (static_cast<uint32_t>(x0) + static_cast<uint32_t>(top) * pitch);
            uint32_t src = ld32(self + sprite::kPixels) +
                           2 * (static_cast<uint32_t>(skip) * static_cast<uint32_t>(w) - static_cast<uint32_t>(left));
            if (t < 0) src += static_cast<uint32_t>(-2) * static_cast<uint32_t>(w) * static_cast<uint32_t>(t);
            first_pixel = dst;
            int32_t u = 1;
            for (int32_t r = 0; r < rows; ++r) {
                if (kind < 2) {
                    for (int32_t i = 0; i < width; ++i) {
                        const uint16_t v = ld16(src + 2 * i);
                        if (kind == 0 || v != 0) st16(dst + 2 * i, v);
                        R.eax = v;
                    }
                    src += 2 * static_cast<uint32_t>(w);
                    dst += 2 * pitch;
                } else {
                    for (int32_t i = 0; i < (width >> 1); ++i) {
                        const uint16_t v = ld16(src + 4 * i);
                        if (kind == 2 || v != 0) st16(dst + 4 * i, v);
                        R.eax = v;
                    }
                    src += 2 * (static_cast<uint32_t>(w) + static_cast<uint32_t>(u));
                    dst += 2 * (pitch + static_cast<uint32_t>(u));
                    u = -u;
                }
                R.ecx = static_cast<uint32_t>(rows - r);
            }
            R.edx = dst;
        }
    }
    R.esp = S + 20;
    plant(kSpriteBlitVa, first_pixel);
}

// 0x473a90 pack rgb, stdcall (r, g, b).
void pack_rgb() {
    entered(kRunsPackRgb);
    const uint32_t r = ld8(R.esp + 4), g = ld8(R.esp + 8), b = ld8(R.esp + 12);
    const uint32_t red = (r >> shift(kRedRight)) << shift(kRedLeft);
    const uint32_t green = (g >> shift(kGreenRight)) << shift(kGreenLeft);
    const uint32_t blue = (b >> shift(kBlueRight)) << shift(kBlueLeft);
    R.eax = (red | green | blue) & 0xFFFF;
    R.ecx = (R.ecx & 0xFFFFFF00) | ld8(kBlueLeft);
    R.edx = blue & 0xFFFF;
    ret(12);
    plant(kPackRgbVa, 0);
}

// 0x495bd0 palette range, thiscall (first, last), pops 8.
void palette_range() {
    entered(kRunsPaletteRange);
    const uint32_t self = R.ecx;
    const uint32_t first = ld32(R.esp + 4), last = ld32(R.esp + 8);
    ret(8);
    const uint32_t p = ld32(self + palette_owner::kPalette);
    R.eax = p;
    if (p != 0 && last >= first) {
        uint32_t j = first;
        for (;;) {
            const uint32_t count = ld32(self + palette_owner::kCount);
            if (count == 0) x86_div_fault(kPaletteRangeVa + 0x2A);
            const uint32_t e = p + 3 * (j % count);
            const uint32_t blue = (ld8(e + 2) >> shift(kBlueRight)) << shift(kBlueLeft);
            const uint32_t pixel = ((ld8(e) >> shift(kRedRight)) << shift(kRedLeft)) |
                                   ((ld8(e + 1) >> shift(kGreenRight)) << shift(kGreenLeft)) | blue;
            R.ecx = (e & 0xFFFFFF00) | ld8(kBlueLeft);
            R.edx = blue & 0xFFFF;
            R.eax = pixel & 0xFFFF;
            st16(self + palette_owner::kColourTable + 2 * j, static_cast<uint16_t>(pixel));
            if (j == last) break;
            ++j;
        }
    }
    plant(kPaletteRangeVa, 0);
}

// 0x4b32d0 swap bytes, cdecl (a, b, n).
void swap_bytes() {
    entered(kRunsSwapBytes);
    const uint32_t a = ld32(R.esp + 4), b = ld32(R.esp + 8), n = ld32(R.esp + 12);
    R.ecx = a;
    R.edx = b;
    if (a != b) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t t = M[static_cast<uint32_t>(a + i)];
            M[static_cast<uint32_t>(a + i)] = M[static_cast<uint32_t>(b + i)];
            M[static_cast<uint32_t>(b + i)] = t;
            R.ecx = a + i + 1;
            R.edx = b + i + 1;
        }
        R.eax = 0;
        R.ecx = a + n;
        R.edx = b + n;
    }
    ret();
    plant(kSwapBytesVa, 0);
}

// 0x4b3400 strncmp, cdecl (s1, s2, n).
void strncmp_body() {
    entered(kRunsStrncmp);
    const uint32_t s1 = ld32(R.esp + 4), s2 = ld32(R.esp + 8), n = ld32(R.esp + 12);
    int32_t result = 0;
    if (n != 0) {
        uint32_t k = n;
        for (uint32_t z = 0; z < n; ++z) {
            if (M[static_cast<uint32_t>(s1 + z)] == 0) {
                if (z + 1 < k) k = z + 1;
                break;
            }
        }
        uint32_t i = 0;
        while (i < k - 1 && M[static_cast<uint32_t>(s1 + i)] == M[static_cast<uint32_t>(s2 + i)]) ++i;
        const uint8_t x = M[static_cast<uint32_t>(s1 + i)], y = M[static_cast<uint32_t>(s2 + i)];
        result = x > y ? 1 : x < y ? -1 : 0;
    }
    R.eax = static_cast<uint32_t>(result);
    R.ecx = static_cast<uint32_t>(result);
    ret();
    plant(kStrncmpVa, 0);
}

// The hooked entries: the native first, unless it is switched off or declines.
#define HOOKED_ENTRY(entry, hook, body)                           \
    void entry() {                                               \
        static const uint8_t id = prof_register(#hook);          \
        if (!native_off[id] && hook()) return;                   \
        body();                                                  \
    }
HOOKED_ENTRY(tile_fill_entry, native_tile_fill, tile_fill)
HOOKED_ENTRY(sprite_blit_entry, native_sprite_blit, sprite_blit)
HOOKED_ENTRY(pack_rgb_entry, native_hot_473a90, pack_rgb)
HOOKED_ENTRY(palette_range_entry, native_hot_495bd0, palette_range)
HOOKED_ENTRY(swap_bytes_entry, native_hot_4b32d0, swap_bytes)
HOOKED_ENTRY(strncmp_entry, native_hot_4b3400, strncmp_body)
#undef HOOKED_ENTRY

}  // namespace

const RecompFunction natives_2d_functions[] = {
    {kSpriteBlitVa, 0, &sprite_blit_entry},     {kTileFillVa, 0, &tile_fill_entry},
    {kPackRgbVa, 0, &pack_rgb_entry},           {kPaletteRangeVa, 0, &palette_range_entry},
    {kTargetAddressVa, 0, &target_address},     {kSwapBytesVa, 0, &swap_bytes_entry},
    {kStrncmpVa, 0, &strncmp_entry},
};
const uint32_t natives_2d_function_count = sizeof natives_2d_functions / sizeof natives_2d_functions[0];

const RecompFunction natives_2d_fallbacks[] = {
    {kSpriteBlitVa, 0, &sprite_blit},     {kTileFillVa, 0, &tile_fill},   {kPackRgbVa, 0, &pack_rgb},
    {kPaletteRangeVa, 0, &palette_range}, {kSwapBytesVa, 0, &swap_bytes}, {kStrncmpVa, 0, &strncmp_body},
};
const uint32_t natives_2d_fallback_count = sizeof natives_2d_fallbacks / sizeof natives_2d_fallbacks[0];

}  // namespace tg
