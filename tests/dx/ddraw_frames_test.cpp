// Blits, flips and 2D frames through the guest vtables: every Blt and BltFast compared
// byte for byte with the reference blitter (the 16 bytes after each block included),
// what reaches the presenters and when, the pacing of full-screen blits, the front-buffer
// step, and the ownership of pixel blocks as flips move them.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dx/ddraw.h"
#include "tests/dx/ddraw_fixture.h"
#include "tests/dx/reference_blitter.h"

namespace {

using namespace ddtest;
using testsupport::guest_dword;

constexpr uint32_t kBltColorFill = 0x400, kBltDdfx = 0x800, kBltKeySrc = 0x8000, kBltKeySrcOverride = 0x10000,
                   kBltWait = 0x01000000, kBltDepthFill = 0x02000000;
constexpr uint32_t kMirrorLr = 0x2, kMirrorUd = 0x4;

class DDrawFrames : public DDrawTest {
protected:
    // The surface's whole block and the 16 bytes after it, as the reference sees it.
    static refblit::Surface model(uint32_t pointer) {
        // A snapshot: the bytes are copied out of guest memory, so later blits leave it alone. It
        // follows the surface's current address, which a flip may have changed.
        const dx::Surface* s = surface_of(pointer);
        refblit::Surface m;
        m.width = s->width, m.height = s->height, m.pitch = s->pitch, m.bpp = s->bpp;
        m.bytes.assign(M + s->pixels, M + s->pixels + size_t{s->pitch} * s->height + 16);
        return m;
    }
    // Also overwrites the 16 bytes after the block, so that a stray write there shows in the
    // comparison. It writes straight to memory, past the surface's methods, so it neither marks a
    // frame nor raises the generation.
    static void noise(uint32_t pointer, uint32_t seed) {
        const dx::Surface* s = surface_of(pointer);
        std::mt19937 rng(seed);
        for (size_t i = 0; i < size_t{s->pitch} * s->height + 16; ++i) M[s->pixels + i] = static_cast<uint8_t>(rng());
    }
    static void expect_block(uint32_t pointer, const refblit::Surface& want) {
        const refblit::Surface got = model(pointer);
        for (size_t i = 0; i < want.bytes.size(); ++i) {
            if (got.bytes[i] != want.bytes[i]) {
                ADD_FAILURE() << "byte " << i << " of " << want.bytes.size() << ": got " << int(got.bytes[i])
                              << ", want " << int(want.bytes[i]);
                return;
            }
        }
    }
    // The 0x8 names the source key for blits; the two dwords are the low and high ends of the
    // range. The key sits at 0x80, so it overwrites a rectangle left there.
    uint32_t keyed(uint32_t width, uint32_t height, uint32_t bpp, uint32_t low, uint32_t high) const {
        const uint32_t s = plain(width, height, bpp);
        put32(scratch(0x80), low);
        put32(scratch(0x84), high);
        com(s, surf::SetColorKey, {0x8, scratch(0x80)});
        return s;
    }
    // The change counter as the surface holds it. The tests below expect one step for each blit
    // that is carried out and none for a call that is refused.
    uint32_t generation(uint32_t pointer) const { return surface_of(pointer)->generation; }
    static size_t presented() { return fake().presented.size(); }
};

// One Blt as the game makes it, and what the reference makes of the same inputs.
struct BltCase {
    const char* what;
    // Guest pointers, not host objects: they go to Blt unchanged, and surface_of turns them into
    // objects for the model.
    uint32_t dst, src;  // src 0: none
    std::optional<refblit::Rect> dst_rect, src_rect;
    uint32_t flags;
    bool with_fx;
    uint32_t ddfx, fill, key_low, key_high;
};

TEST_F(DDrawFrames, BltsMatchTheReference) {
    // The cases share these surfaces, each of which may be the target of one case and the source
    // of another; the loop refills them with new noise before each blit.
    const uint32_t a = plain(97, 61, 16), b = plain(40, 30, 16), small8 = plain(33, 21, 8);
    const uint32_t keyed16 = keyed(40, 30, 16, 0x4000, 0xBFFF);
    // Rows come in pairs where a flag needs its structure: the same DDFX, override key or fill
    // flag is tried with a DDBLTFX and without one, where it must mirror nothing, key nothing, or
    // fill with 0. The fill value 0x1A2 is wider than the 8-bit pixel it goes into.
    const BltCase cases[] = {
        {"whole onto whole", a, b, std::nullopt, std::nullopt, kBltWait, false},
        {"stretched and mirrored", a, b, refblit::Rect{-5, 3, 90, 70}, refblit::Rect{2, 1, 38, 29}, kBltDdfx, true,
         kMirrorLr | kMirrorUd},
        {"DDFX without a DDBLTFX mirrors nothing", a, b, refblit::Rect{0, 0, 80, 60}, std::nullopt, kBltDdfx, false},
        {"the source's key", a, keyed16, refblit::Rect{10, 10, 50, 40}, std::nullopt, kBltKeySrc, false},
        {"KEYSRC on a source without a key writes everything", a, b, refblit::Rect{10, 10, 50, 40}, std::nullopt,
         kBltKeySrc, false},
        {"an override key", a, keyed16, refblit::Rect{60, 20, 140, 80}, std::nullopt, kBltKeySrcOverride, true, 0, 0,
         0x1000, 0x7FFF},
        {"an override key needs a DDBLTFX", a, b, refblit::Rect{60, 20, 140, 80}, std::nullopt, kBltKeySrcOverride,
         false},
        {"8 bits into 16", a, small8, refblit::Rect{-10, -10, 60, 40}, std::nullopt, 0, false},
        {"16 bits into 8", small8, a, std::nullopt, refblit::Rect{5, 5, 90, 60}, 0, false},
        {"onto itself, shifted right", a, a, refblit::Rect{1, 0, 97, 61}, refblit::Rect{0, 0, 96, 61}, 0, false},
        {"onto itself, stretched", a, a, refblit::Rect{0, 0, 97, 61}, refblit::Rect{10, 10, 50, 40}, 0, false},
        {"a fill partly outside", a, 0, refblit::Rect{-10, -10, 5, 5}, std::nullopt, kBltColorFill, true, 0, 0xBEEF},
        {"a fill without a DDBLTFX is 0", a, b, refblit::Rect{20, 20, 200, 30}, std::nullopt, kBltColorFill, false},
        {"a fill of a whole 8-bit surface", small8, 0, std::nullopt, std::nullopt, kBltColorFill | kBltWait, true, 0,
         0x1A2},
    };
    uint32_t seed = 1;
    for (const BltCase& c : cases) {
        SCOPED_TRACE(c.what);
        noise(c.dst, ++seed);
        if (c.src && c.src != c.dst) noise(c.src, ++seed);
        // Taken after the noise and before the Blt, so the reference starts from the bytes the
        // real call will see.
        refblit::Surface want = model(c.dst);
        const dx::Surface* src = c.src ? surface_of(c.src) : nullptr;
        // A missing rectangle means the whole surface, here and for the source; the call itself
        // passes a null pointer for it.
        const refblit::Rect dr = c.dst_rect.value_or(refblit::Rect{0, 0, want.width, want.height});
        if (c.flags & kBltColorFill) {
            refblit::fill(want, dr, c.with_fx ? c.fill : 0);
        } else {
            const refblit::Surface source = c.src == c.dst ? want : model(c.src);
            const refblit::Rect sr = c.src_rect.value_or(refblit::Rect{0, 0, source.width, source.height});
            // An override key counts only with a DDBLTFX to hold it, and it then wins over the
            // surface's own key. The own key applies only if one was set; KEYSRC on a surface
            // without a key writes all pixels.
            const bool override_key = c.flags & kBltKeySrcOverride && c.with_fx;
            const bool own_key = !override_key && c.flags & kBltKeySrc && src->ck_on;
            // When source and target are the same surface, the reference gets its own target as
            // the source, so overlap is part of what is compared.
            refblit::blit(want, dr, c.src == c.dst ? want : source, sr, override_key || own_key,
                          override_key ? c.key_low : src->ck_low, override_key ? c.key_high : src->ck_high,
                          c.flags & kBltDdfx && c.with_fx ? c.ddfx : 0);
        }
        uint32_t dst_rect = 0, src_rect = 0, fx = 0;
        // A rectangle takes 16 bytes, so the one at 0x80 ends right where the source's starts, at
        // 0x90. Those not given stay 0, a null pointer.
        if (c.dst_rect) put_rect(dst_rect = scratch(0x80), c.dst_rect->left, c.dst_rect->top, c.dst_rect->right,
                                 c.dst_rect->bottom);
        if (c.src_rect) put_rect(src_rect = scratch(0x90), c.src_rect->left, c.src_rect->top, c.src_rect->right,
                                 c.src_rect->bottom);
        if (c.with_fx) {
            fx = scratch(0x200);
            // The whole 100-byte structure is cleared first, since earlier cases left their values
            // in it. Mirror bits go at 4, the fill value at 80 and the source key's ends at 92 and
            // 96; the destination key between them stays zero.
            std::memset(M + fx, 0, 100);
            put32(fx, 100);
            put32(fx + 4, c.ddfx);
            put32(fx + 80, c.fill);
            put32(fx + 92, c.key_low);
            put32(fx + 96, c.key_high);
        }
        const uint32_t before = generation(c.dst);
        EXPECT_EQ(com(c.dst, surf::Blt, {dst_rect, c.src, src_rect, c.flags, fx}), DD_OK);
        expect_block(c.dst, want);
        // One step for each call, whatever its kind: a fill, a copy onto itself, or a stretch.
        EXPECT_EQ(generation(c.dst), before + 1);
    }
    EXPECT_EQ(presented(), 0u) << "no primary among them";
}

// A duplicate shares its original's memory: a Blt between the two reads the old pixels,
// as a Blt of a surface onto itself does.
TEST_F(DDrawFrames, ABltBetweenSurfacesSharingMemoryReadsTheOldPixels) {
    const uint32_t a = plain(32, 8, 16);
    ASSERT_EQ(com(dd_, dd::DuplicateSurface, {a, out()}), DD_OK);
    const uint32_t dup = guest_dword(out());
    noise(a, 8);
    refblit::Surface want = model(a);
    refblit::blit(want, {1, 0, 33, 8}, want, {0, 0, 32, 8}, false, 0, 0, 0);
    put_rect(scratch(0x80), 1, 0, 33, 8);
    // The two pointers differ although the memory is one, so a check for overlap that compares
    // surfaces would miss it. The expected block is then the same seen through either surface.
    EXPECT_EQ(com(a, surf::Blt, {scratch(0x80), dup, 0, 0, 0}), DD_OK);
    expect_block(a, want);
    expect_block(dup, want);
}

TEST_F(DDrawFrames, BltsThatChangeNothing) {
    const uint32_t a = plain(32, 32, 16);
    noise(a, 3);
    const refblit::Surface before = model(a);
    testing::internal::CaptureStderr();
    // With neither a source nor a fill flag there is nothing to draw. The call is refused and the
    // flags are logged in hex: 0x01000000 reads as 1000000.
    EXPECT_EQ(com(a, surf::Blt, {0, 0, 0, kBltWait, 0}), E_NOTIMPL);
    EXPECT_EQ(com(a, surf::Blt, {0, scratch(0x10), 0, 0x20, 0}), E_NOTIMPL) << "an unknown source is none";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Blt: unsupported flags 1000000 without source\n"), std::string::npos) << log;
    EXPECT_EQ(generation(a), 0u);
    const uint32_t fx = scratch(0x200);
    put32(fx + 80, 0x8000);
    // With both fill flags set, the depth fill wins: the call succeeds and the colour 0x8000 goes
    // nowhere. Without a DDBLTFX it succeeds as well.
    EXPECT_EQ(com(a, surf::Blt, {0, 0, 0, kBltDepthFill | kBltColorFill, fx}), DD_OK);
    EXPECT_EQ(com(a, surf::Blt, {0, 0, 0, kBltDepthFill, 0}), DD_OK);
    EXPECT_EQ(generation(a), 0u) << "a depth fill leaves the surface";
    expect_block(a, before);
}

TEST_F(DDrawFrames, BltFastCopiesTheSourceRectangleToAPoint) {
    // The lower half of the 16-bit values is transparent, so with noise about half of the pixels
    // of a keyed row must stay.
    const uint32_t dst = plain(64, 48, 16), src = keyed(40, 30, 16, 0x0000, 0x7FFF);
    struct Row {
        const char* what;
        int32_t x, y;
        std::optional<refblit::Rect> src_rect;
        uint32_t flags;
    };
    // Flag 0x1 turns the source's key on; 0x10 has no effect on the pixels. In the last row x is
    // 2147483632, and adding the source's 40 columns passes the largest signed 32-bit value.
    const Row rows[] = {
        {"whole source, no key", 5, 6, std::nullopt, 0x10},
        {"keyed, off the top left", -12, -7, std::nullopt, 0x1},
        {"a rectangle of it, off the bottom right", 50, 40, refblit::Rect{3, 4, 30, 25}, 0x1 | 0x10},
        {"far outside", 0x7FFFFFF0, 0x7FFFFFF0, std::nullopt, 0},
    };
    uint32_t seed = 10;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        noise(dst, ++seed);
        noise(src, ++seed);
        refblit::Surface want = model(dst);
        const refblit::Rect sr = r.src_rect.value_or(refblit::Rect{0, 0, 40, 30});
        // The target has the source rectangle's size, as BltFast cannot stretch. The sums are made
        // in 64 bits, so the far corner does not wrap round to the visible side.
        refblit::blit(want, {r.x, r.y, r.x + (sr.right - sr.left), r.y + (sr.bottom - sr.top)}, model(src), sr,
                      r.flags & 0x1, 0x0000, 0x7FFF, 0);
        uint32_t rect = 0;
        if (r.src_rect) put_rect(rect = scratch(0x80), sr.left, sr.top, sr.right, sr.bottom);
        const uint32_t before = generation(dst);
        EXPECT_EQ(com(dst, surf::BltFast, {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), src, rect, r.flags}),
                  DD_OK);
        expect_block(dst, want);
        // Holds for the row that lies wholly outside too: the counter follows the call, not the
        // pixels written.
        EXPECT_EQ(generation(dst), before + 1);
    }
    // A null source and a pointer to an object that is no surface both fail the same way. Blt
    // answers E_NOTIMPL to a source it does not know.
    EXPECT_EQ(com(dst, surf::BltFast, {0, 0, 0, 0, 0}), E_INVALIDARG);
    EXPECT_EQ(com(dst, surf::BltFast, {0, 0, dd_, 0, 0}), E_INVALIDARG);
}

// A full-size Blt into the primary is shown at once and paced to 60 frames a second;
// a smaller one waits for the front-buffer step, at least 15 ms after the last frame.
TEST_F(DDrawFrames, FullScreenBltsPresentAtOnceAndArePaced) {
    // With no display mode set, the primary is 640 by 480 at 16 bits, which gives the pitch of
    // 1280 checked below. The back surface has the same size, so the Blt covers the primary in
    // full.
    const uint32_t p = primary(), back = plain(640, 480, 16);
    noise(back, 4);
    EXPECT_EQ(com(p, surf::Blt, {0, back, 0, kBltWait, 0}), DD_OK);
    ASSERT_EQ(presented(), 1u);
    const Presented& shown = fake().presented[0];
    EXPECT_EQ(shown.pixels, M + surface_of(p)->pixels);
    EXPECT_EQ(shown.w, 640);
    EXPECT_EQ(shown.h, 480);
    EXPECT_EQ(shown.pitch, 1280);
    EXPECT_FALSE(shown.rgb555);
    const refblit::Surface source = model(back);
    EXPECT_TRUE(std::equal(shown.copy.begin(), shown.copy.end(), source.bytes.begin())) << "the blitted pixels";
    EXPECT_TRUE(fake().delays.empty()) << "the first frame starts the schedule";

    fake().ns += 5000000;
    EXPECT_EQ(com(p, surf::Blt, {0, back, 0, kBltWait, 0}), DD_OK);
    ASSERT_EQ(fake().delays.size(), 1u);
    // The first frame set a deadline 16666666 ns ahead. 5000000 of them have passed, so 11666666
    // are left, and the fake delay moves the clock exactly that far.
    EXPECT_EQ(fake().delays[0], 16666666u - 5000000u);
    fake().ns += 2000000;
    EXPECT_EQ(com(p, surf::Blt, {0, back, 0, kBltWait, 0}), DD_OK);
    ASSERT_EQ(fake().delays.size(), 2u);
    EXPECT_EQ(fake().delays[1], 16666666u - 2000000u) << "deadlines advance by whole periods";
    // 100 ms is well past the next deadline. Keeping the old schedule would let several frames
    // through without a wait until it had caught up.
    fake().ns += 100000000;
    EXPECT_EQ(com(p, surf::Blt, {0, back, 0, kBltWait, 0}), DD_OK);
    EXPECT_EQ(fake().delays.size(), 2u) << "a late frame starts a new schedule";
    EXPECT_EQ(presented(), 4u);

    // 639 columns: marked, not shown.
    fake().ms += 5;
    put_rect(scratch(0x80), 0, 0, 639, 480);
    EXPECT_EQ(com(p, surf::Blt, {scratch(0x80), back, scratch(0x80), kBltWait, 0}), DD_OK);
    EXPECT_EQ(presented(), 4u);
    fake().ms += 9;
    dx::ddraw_tick();
    EXPECT_EQ(presented(), 4u) << "14 ms after the last frame";
    fake().ms += 1;
    dx::ddraw_tick();
    EXPECT_EQ(presented(), 5u);
    fake().ms += 100;
    dx::ddraw_tick();
    EXPECT_EQ(presented(), 5u) << "nothing new to show";
    // A fill of the whole primary is no frame of its own either.
    EXPECT_EQ(com(p, surf::Blt, {0, 0, 0, kBltColorFill, 0}), DD_OK);
    EXPECT_EQ(presented(), 5u);
    dx::ddraw_tick();
    EXPECT_EQ(presented(), 6u);
}

TEST_F(DDrawFrames, WhatMarksTheFrontBuffer) {
    const uint32_t p = primary(1);
    // The duplicate made below shares the primary's memory but is another surface. Its rows in the
    // table expect no mark: what counts is the surface written through, not the memory.
    const uint32_t back = attached(p, kCapsBackBuffer), pal = palette(), other = plain(16, 16);
    EXPECT_EQ(com(dd_, dd::DuplicateSurface, {p, out()}), DD_OK);
    const uint32_t dup = guest_dword(out());
    struct Change {
        const char* what;
        uint32_t self, slot;
        std::vector<uint32_t> args;
        bool marks;
    };
    // The order matters: SetPalette gives the primary its palette, and only then does SetEntries
    // on that palette concern the front buffer.
    const Change changes[] = {
        {"Unlock of the primary", p, surf::Unlock, {0}, true},
        {"Unlock of its duplicate", dup, surf::Unlock, {0}, false},
        {"Unlock of the back buffer", back, surf::Unlock, {0}, false},
        {"SetPalette on the primary", p, surf::SetPalette, {pal}, true},
        {"SetEntries of the primary's palette", pal, pal::SetEntries, {0, 0, 1, scratch(0x300)}, true},
        {"BltFast into the primary", p, surf::BltFast, {0, 0, other, 0, 0}, true},
        {"BltFast into the duplicate", dup, surf::BltFast, {0, 0, other, 0, 0}, false},
        {"a partial Blt into the primary", p, surf::Blt, {scratch(0x80), other, 0, 0, 0}, true},
        {"Lock of the primary", p, surf::Lock, {0, 0, 0, 0}, false},
    };
    // Set here and not earlier, because attached() used the same place for its caps. The table
    // holds just the address, so the values are in time for the calls.
    put_rect(scratch(0x80), 0, 0, 8, 8);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // 20 ms is more than the 15 ms between frames, so this tick shows what an earlier change
        // left over, and the one after the call depends on that call alone.
        fake().ms += 20;
        dx::ddraw_tick();  // shows anything left over
        const size_t before = presented();
        EXPECT_EQ(com(c.self, c.slot, c.args), DD_OK);
        fake().ms += 20;
        dx::ddraw_tick();
        EXPECT_EQ(presented(), before + (c.marks ? 1 : 0));
    }
    // A palette that is not the front's changes no frame.
    const uint32_t loose = palette();
    fake().ms += 20;
    // This palette was never set on the primary, so changing its entries must leave the front
    // buffer unmarked.
    com(loose, pal::SetEntries, {0, 0, 1, scratch(0x300)});
    const size_t before = presented();
    fake().ms += 20;
    dx::ddraw_tick();
    EXPECT_EQ(presented(), before);
}

// Flip: the primary shows what was the first back buffer, each back buffer the next
// one's memory, the last the primary's.
TEST_F(DDrawFrames, FlipRotatesTheChainAndShowsTheFirstBackBuffer) {
    // Two back buffers make a ring of three blocks. That is the smallest chain in which passing
    // blocks on differs from swapping two of them.
    const uint32_t p = primary(2);
    dx::Surface* primary_surface = surface_of(p);
    dx::Surface* b1 = primary_surface->attached[0];
    dx::Surface* b2 = primary_surface->attached[1];
    const uint32_t pp = primary_surface->pixels, a1 = b1->pixels, a2 = b2->pixels;
    std::memset(M + a1, 0x11, 640 * 480 * 2);
    EXPECT_EQ(com(p, surf::Flip, {0, 1}), DD_OK);
    EXPECT_EQ(primary_surface->pixels, a1);
    EXPECT_EQ(b1->pixels, a2);
    EXPECT_EQ(b2->pixels, pp);
    // The primary keeps its count and each back buffer goes up by one, though all three have new
    // memory.
    EXPECT_EQ(primary_surface->generation, 0u);
    EXPECT_EQ(b1->generation, 1u);
    EXPECT_EQ(b2->generation, 1u);
    ASSERT_EQ(presented(), 1u);
    EXPECT_EQ(fake().presented[0].pixels, M + a1);
    EXPECT_EQ(fake().presented[0].copy[1000], 0x11);
    // The address and the block that owns it are held in two fields and must move together;
    // otherwise a release would free a block another surface still uses.
    for (const dx::Surface* s : {primary_surface, b1, b2}) EXPECT_EQ(s->pixels, s->pixel_block->address);

    // Without back buffers the surface itself is shown and nothing moves.
    const uint32_t single = primary();
    const uint32_t address = surface_of(single)->pixels;
    EXPECT_EQ(com(single, surf::Flip, {0, 0}), DD_OK);
    EXPECT_EQ(surface_of(single)->pixels, address);
    EXPECT_EQ(presented(), 2u);
    EXPECT_EQ(fake().presented[1].pixels, M + address);
}

// A surface of another shape attached to the primary stays out of the rotation: its
// smaller block would be written at the primary's pitch.
TEST_F(DDrawFrames, FlipRotatesOnlySurfacesOfThePrimarysShape) {
    const uint32_t p = primary(1);
    // Both extra surfaces have the flip cap, so their caps do not rule them out. One differs from
    // the primary in size and the other in depth alone, which tests both parts of the shape.
    const uint32_t small = plain(320, 240, 16, kCapsFlip | kCapsOffscreen);
    const uint32_t deep = plain(640, 480, 8, kCapsFlip | kCapsOffscreen);
    EXPECT_EQ(com(p, surf::AddAttachedSurface, {small}), DD_OK);
    EXPECT_EQ(com(p, surf::AddAttachedSurface, {deep}), DD_OK);
    dx::Surface* s = surface_of(p);
    // Addresses are read before the flip. Afterwards the primary and its own back buffer must have
    // traded blocks as if the other two were not attached.
    const uint32_t pp = s->pixels, a1 = s->attached[0]->pixels, small_pixels = surface_of(small)->pixels,
                   deep_pixels = surface_of(deep)->pixels;
    EXPECT_EQ(com(p, surf::Flip, {0, 0}), DD_OK);
    EXPECT_EQ(s->pixels, a1);
    EXPECT_EQ(s->attached[0]->pixels, pp);
    EXPECT_EQ(surface_of(small)->pixels, small_pixels);
    EXPECT_EQ(surface_of(deep)->pixels, deep_pixels);
    EXPECT_EQ(surface_of(small)->generation, 0u);
}

// Flip moves each block with its address, so a duplicate made afterwards shares the block
// it draws into, and every block is freed once whatever the order of the releases.
TEST_F(DDrawFrames, BlocksMoveWithTheirAddressesAndAreFreedOnce) {
    // The heap reports a bad free on stderr rather than through a return value, so the output of
    // all three orders is collected and searched at the end.
    testing::internal::CaptureStderr();
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        const uint32_t p = primary(2), back = attached(p, kCapsBackBuffer);
        com(p, surf::Flip, {0, 0});
        EXPECT_EQ(com(dd_, dd::DuplicateSurface, {p, out()}), DD_OK);
        const uint32_t dup = guest_dword(out());
        EXPECT_EQ(surface_of(dup)->pixel_block, surface_of(p)->pixel_block);
        // These two flips bring the ring of three back to its start. The duplicate still shares
        // the block the primary had after the first flip, which now belongs to a back buffer.
        com(p, surf::Flip, {0, 0});
        com(p, surf::Flip, {0, 0});
        // One reference each: the primary's own, GetAttachedSurface's, the duplicate's.
        const uint32_t mine[3][3] = {{p, back, dup}, {dup, p, back}, {back, dup, p}};
        for (uint32_t pointer : mine[order]) {
            // Writes one row, 640 pixels of 2 bytes, just before the surface's release. Its block
            // must have outlived the releases made before it.
            std::memset(M + surface_of(pointer)->pixels, 0x33, 1280);  // still its own memory
            com(pointer, surf::Release);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("is not a live block"), std::string::npos) << log;
}

TEST_F(DDrawFrames, EightBitFramesThroughThePaletteOrInGreys) {
    // Asks for another interface of the same object, because the SetDisplayMode called through it
    // takes five arguments, the refresh rate and flags being the last two.
    const uint32_t second = [&] {
        static const uint8_t iid[16] = {0xE0, 0xF3, 0xA6, 0xB3, 0x43, 0x2B, 0xCF, 0x11,
                                        0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
        std::memcpy(M + scratch(0x40), iid, 16);
        com(dd_, dd::QueryInterface, {scratch(0x40), out()});
        return guest_dword(out());
    }();
    EXPECT_EQ(com(second, dd::SetDisplayMode, {320, 200, 8, 0, 0}), DD_OK);
    // Made after the mode change, so it takes the new size and depth; the pitch of 320 is one byte
    // for each pixel.
    const uint32_t p = primary();
    EXPECT_EQ(com(p, surf::Flip, {0, 0}), DD_OK);
    ASSERT_EQ(presented(), 1u);
    EXPECT_EQ(fake().presented[0].bpp, 8u);
    EXPECT_EQ(fake().presented[0].w, 320);
    EXPECT_EQ(fake().presented[0].pitch, 320);
    // No palette is set yet, so index i becomes the opaque grey with i in each channel: 0x80 gives
    // 0xFF808080.
    EXPECT_EQ(fake().presented[0].palette[0], 0xFF000000u);
    EXPECT_EQ(fake().presented[0].palette[0x80], 0xFF808080u);
    EXPECT_EQ(fake().presented[0].palette[255], 0xFFFFFFFFu);

    // In memory the first entry is the bytes 10, 20, 30, 04: red, green, blue and flags. The
    // presenter gets alpha on top and red above blue, 0xFF102030. Entry 2 was not given, is zero,
    // and so comes out as opaque black.
    const uint32_t pal = palette({0x04302010, 0xFFFFFFFF});
    com(p, surf::SetPalette, {pal});
    EXPECT_EQ(com(p, surf::Flip, {0, 0}), DD_OK);
    ASSERT_EQ(presented(), 2u);
    EXPECT_EQ(fake().presented[1].palette[0], 0xFF102030u) << "red, green, blue; the flags byte dropped";
    EXPECT_EQ(fake().presented[1].palette[1], 0xFFFFFFFFu);
    EXPECT_EQ(fake().presented[1].palette[2], 0xFF000000u);
}

TEST_F(DDrawFrames, SixteenBitFramesByTheirGreenMaskAndNoOtherDepths) {
    Desc d;
    // No caps flag is set, so the surface is described by its size and format alone.
    d.flags = kDescWidth | kDescHeight | kDescPixelFormat;
    d.width = 8, d.height = 4, d.pf_flags = 0x40, d.bitcount = 16;
    // Here green has 5 bits (0x3E0), while plain() gives it 6 (0x7E0). Both formats are 16 bits
    // deep, so the depth cannot tell them apart.
    d.masks[0] = 0x7C00, d.masks[1] = 0x3E0, d.masks[2] = 0x1F;
    const uint32_t rgb555 = create(d);
    const uint32_t rgb565 = plain(8, 4, 16), deep24 = plain(8, 4, 24), deep32 = plain(8, 4, 32);
    com(rgb555, surf::Flip, {0, 0});
    com(rgb565, surf::Flip, {0, 0});
    ASSERT_EQ(presented(), 2u);
    EXPECT_TRUE(fake().presented[0].rgb555);
    EXPECT_FALSE(fake().presented[1].rgb555);

    // Not shown, but the frame still counts as presented: the front buffer is clean.
    const uint32_t p = primary();
    // Marks the primary. With no flip in between, the tick below would show it.
    com(p, surf::Unlock, {0});
    com(deep24, surf::Flip, {0, 0});
    com(deep32, surf::Flip, {0, 0});
    EXPECT_EQ(presented(), 2u);
    fake().ms += 100;
    dx::ddraw_tick();
    EXPECT_EQ(presented(), 2u);
}

// However the primary dies, the front-buffer step never shows freed memory.
TEST_F(DDrawFrames, APrimaryDestroyedAsAnAttachmentIsNoLongerShown) {
    // The holder takes a reference of its own when the primary is attached, so the primary's
    // Release still returns 1 and the last reference goes with the holder.
    const uint32_t holder = plain(16, 16), p = primary();
    EXPECT_EQ(com(holder, surf::AddAttachedSurface, {p}), DD_OK);
    // Leaves a frame waiting to be shown, so the tick at the end has a reason to reach for the
    // primary after it is destroyed.
    com(p, surf::Unlock, {0});
    EXPECT_EQ(com(p, surf::Release), 1u);
    EXPECT_EQ(com(holder, surf::Release), 0u);
    EXPECT_EQ(dx::lookup(p), nullptr);
    fake().ms += 100;
    dx::ddraw_tick();
    EXPECT_EQ(presented(), 0u);
}

TEST_F(DDrawFrames, TheBltCountOfTheDebugSwitchIsSummedUpEvery15Seconds) {
    testsupport::set_env("SKARVEL_D3D_DEBUG", "");
    const uint32_t p = primary(1), back = attached(p, kCapsBackBuffer), sprite = plain(16, 16);
    put_rect(scratch(0x80), 1, 2, 3, 4);
    testing::internal::CaptureStderr();
    // This call and the next have the same surfaces, rectangles and flags, so they fall into one
    // line with a count of 2.
    com(back, surf::Blt, {scratch(0x80), sprite, 0, 0, 0});
    com(back, surf::Blt, {scratch(0x80), sprite, 0, 0, 0});
    com(back, surf::Blt, {0, 0, 0, kBltColorFill, 0});
    // 15001 ms after the blits above. The Blt made now is counted first and then sets off the
    // summary, so it appears in it; the one at 16002 comes too late.
    fake().ms = 16001;
    com(p, surf::Blt, {scratch(0x80), back, scratch(0x80), kBltWait, 0});
    fake().ms = 16002;
    com(sprite, surf::Blt, {0, sprite, 0, 0, 0});
    const std::string log = testing::internal::GetCapturedStderr();
    // The lines are in the order of their text, not of their count or first use: the fill came
    // after the sprite blits but stands before them. Flags are in hex, and a fill lists its
    // missing source as 0x0.
    EXPECT_NE(log.find("Blt summary:\n"
                       "       1  dst 640x480(back) [0,0,640,480] <- src 0x0 [0,0,0,0] flags 400 FILL\n"
                       "       2  dst 640x480(back) [1,2,3,4] <- src 16x16 [0,0,16,16] flags 0\n"
                       "       1  dst 640x480(prim) [1,2,3,4] <- src 640x480(back) [1,2,3,4] flags 1000000\n"),
              std::string::npos)
        << log;
    // The first and the last match are the same, so the text occurs once.
    EXPECT_EQ(log.find("Blt summary:"), log.rfind("Blt summary:")) << "one summary in 15 s";
    EXPECT_TRUE(dx::d3d_debug());
}

}  // namespace
