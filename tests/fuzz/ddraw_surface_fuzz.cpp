// DirectDraw surface descriptions and blit rectangles: the input's first 124 bytes are a
// DDSURFACEDESC for CreateSurface, the rest a few operations on the new surface (Lock
// with a rectangle, Blt and BltFast to and from a fixed 64 x 48 16-bit surface). Every
// write must stay inside the destination's pixel block: the bytes after each block are
// checked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dx/ddraw.h"
#include "runtime/memory.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kLargestBlitted = 1u << 20;  // bytes of pixels

namespace surf {
enum : uint32_t { Release = 2, Blt = 5, BltFast = 7, GetSurfaceDesc = 22, Lock = 25, Unlock = 32 };
}
constexpr uint32_t kDescBytes = 124;
constexpr uint32_t kAfterBlock = 64;

uint32_t fixed_surface(uint32_t desc) {
    std::memset(M + desc, 0, kDescBytes);
    const uint32_t words[] = {108, 0x1007, 48, 64};  // size, caps | height | width | pixel format
    std::memcpy(M + desc, words, sizeof words);
    fuzz::put32(desc + 72, 32);
    fuzz::put32(desc + 76, 0x40);  // RGB
    fuzz::put32(desc + 84, 16);
    fuzz::put32(desc + 88, 0xF800);
    fuzz::put32(desc + 92, 0x7E0);
    fuzz::put32(desc + 96, 0x1F);
    fuzz::put32(desc + 104, 0x40);  // off-screen
    return fuzz::create_surface(desc);
}

// The bytes just after a surface's pixel block, to compare after a write.
std::vector<uint8_t> after_block(uint32_t surface) {
    const dx::Surface* s = dynamic_cast<const dx::Surface*>(dx::lookup(surface));
    if (!s || s->pixels == 0) return {};
    const uint32_t end = s->pixels + rt::heap_size(s->pixels);
    return std::vector<uint8_t>(M + end, M + end + kAfterBlock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t block = fuzz::guest_block(0x1000);
    static const uint32_t fixed = fixed_surface(block);
    fuzz::check(fixed != 0, "the fixed surface is made");
    fuzz::Input in(data, size);
    const uint32_t desc = block + 0x100;
    std::memset(M + desc, 0, kDescBytes);
    const std::string_view d = in.bytes(kDescBytes);
    fuzz::put(desc, d.data(), d.size());
    // Surfaces the guest heap can hold stay small, and chains short, so each run stays
    // quick; larger ones are kept, for the refusal.
    const uint64_t w = fuzz::get32(desc + 12), h = fuzz::get32(desc + 8);
    // Judged at one byte a pixel, the fewest a surface takes: a surface may take the
    // display's format whatever count its description gives.
    if (((w + 3) & ~uint64_t{3}) * h + 16 <= rt::kHeapSize) {
        fuzz::put32(desc + 12, static_cast<uint32_t>(w & 0xFF));
        fuzz::put32(desc + 8, static_cast<uint32_t>(h & 0xFF));
        fuzz::put32(desc + 84, fuzz::get32(desc + 84) & 0x3F);
        fuzz::put32(desc + 24, fuzz::get32(desc + 24) & 0x3F);
    }
    if (fuzz::get32(desc + 20) < 0x10000) fuzz::put32(desc + 20, fuzz::get32(desc + 20) & 3);
    const uint32_t surface = fuzz::create_surface(desc);
    if (!surface) return 0;
    // A surface that came out large all the same (its size taken from elsewhere than the
    // fields cut above) is made and released, not blitted: each run stays quick.
    const dx::Surface* made = dynamic_cast<const dx::Surface*>(dx::lookup(surface));
    if (made && uint64_t{made->pitch} * made->height > kLargestBlitted) {
        fuzz::check(fuzz::com(surface, surf::Release) == 0, "the surface goes with its last reference");
        return 0;
    }

    const uint32_t rect_a = block + 0x200, rect_b = block + 0x210, out_desc = block + 0x300;
    for (int op = 0; op < 4 && !in.empty(); ++op) {
        const uint8_t kind = in.byte();
        const std::string_view rects = in.bytes(32);
        std::memset(M + rect_a, 0, 32);
        fuzz::put(rect_a, rects.data(), rects.size());
        const uint32_t flags = in.u32();
        const bool into_fixed = kind & 0x80;
        const uint32_t dst = into_fixed ? fixed : surface, src = into_fixed ? surface : fixed;
        switch (kind & 3) {
        case 0: {
            fuzz::put32(out_desc, 108);
            if (fuzz::com(surface, surf::Lock, {kind & 4 ? 0 : rect_a, out_desc, 1, 0}) == 0) {
                const dx::Surface* s = dynamic_cast<const dx::Surface*>(dx::lookup(surface));
                const uint32_t pixels = fuzz::get32(out_desc + 36);
                fuzz::check(pixels >= s->pixels && pixels < s->pixels + rt::heap_size(s->pixels),
                            "a lock hands out an address inside the surface");
                fuzz::com(surface, surf::Unlock, {0});
            }
            break;
        }
        case 1:
        case 2: {
            fuzz::com(dst, surf::Lock, {0, out_desc, 1, 0});  // the pixel block exists
            fuzz::com(dst, surf::Unlock, {0});
            const std::vector<uint8_t> before = after_block(dst);
            if ((kind & 3) == 1) {
                fuzz::com(dst, surf::Blt, {kind & 4 ? 0 : rect_a, src, kind & 8 ? 0 : rect_b, flags, 0});
            } else {
                fuzz::com(dst, surf::BltFast, {fuzz::get32(rect_a), fuzz::get32(rect_a + 4), src,
                                               kind & 8 ? 0 : rect_b, flags & 0x1F});
            }
            fuzz::check(after_block(dst) == before, "a blit writes inside its destination's block");
            break;
        }
        default:
            fuzz::put32(out_desc, 108);
            fuzz::com(surface, surf::GetSurfaceDesc, {out_desc});
            break;
        }
    }
    fuzz::check(fuzz::com(surface, surf::Release) == 0, "the surface goes with its last reference");
    return 0;
}
