// DirectDraw driven the way the game drives it: the flat imports through their shims and
// every method through its guest vtable, with `this` first and esp checked after each
// call. Time and the window are the test's own: a clock the test sets and presenters
// that record what they were given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dx/ddraw.h"
#include "runtime/memory.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace ddtest {

using testsupport::guest_dword;

constexpr uint32_t DD_OK = 0;
constexpr uint32_t E_NOTIMPL = 0x80004001, E_NOINTERFACE = 0x80004002, E_INVALIDARG = 0x80070057;
constexpr uint32_t DDERR_INVALIDPIXELFORMAT = 0x88760091, DDERR_NOTFOUND = 0x887600FF;
constexpr uint32_t DDERR_NOCLIPPERATTACHED = 0x88760226, DDERR_NOPALETTEATTACHED = 0x88760237;

// Slots.
namespace dd {
// The order is the interface's method order, and each value is an index into the guest table of
// 4-byte entries: CreateSurface is 6, at byte 24. A name inserted or moved makes the tests call
// the wrong methods.
enum : uint32_t {
    QueryInterface, AddRef, Release, Compact, CreateClipper, CreatePalette, CreateSurface, DuplicateSurface,
    EnumDisplayModes, EnumSurfaces, FlipToGDISurface, GetCaps, GetDisplayMode, GetFourCCCodes, GetGDISurface,
    GetMonitorFrequency, GetScanLine, GetVerticalBlankStatus, Initialize, RestoreDisplayMode, SetCooperativeLevel,
    SetDisplayMode, WaitForVerticalBlank, GetAvailableVidMem,
};
}
namespace surf {
// GetDDInterface and the names after it belong to later versions of the surface interface; they
// follow on from the first version's 36 methods, so the lower slots fit both.
enum : uint32_t {
    QueryInterface, AddRef, Release, AddAttachedSurface, AddOverlayDirtyRect, Blt, BltBatch, BltFast,
    DeleteAttachedSurface, EnumAttachedSurfaces, EnumOverlayZOrders, Flip, GetAttachedSurface, GetBltStatus, GetCaps,
    GetClipper, GetColorKey, GetDC, GetFlipStatus, GetOverlayPosition, GetPalette, GetPixelFormat, GetSurfaceDesc,
    Initialize, IsLost, Lock, ReleaseDC, Restore, SetClipper, SetColorKey, SetOverlayPosition, SetPalette, Unlock,
    UpdateOverlay, UpdateOverlayDisplay, UpdateOverlayZOrder, GetDDInterface, PageLock, PageUnlock, SetSurfaceDesc,
};
}
namespace pal {
enum : uint32_t { QueryInterface, AddRef, Release, GetCaps, GetEntries, Initialize, SetEntries };
}
namespace clip {
enum : uint32_t { QueryInterface, AddRef, Release, GetClipList, GetHWnd, Initialize, IsClipListChanged, SetClipList,
                  SetHWnd };
}

// DDSCAPS, DDSURFACEDESC and DDPIXELFORMAT flags the tests use.
constexpr uint32_t kCapsBackBuffer = 0x4, kCapsComplex = 0x8, kCapsFlip = 0x10, kCapsFrontBuffer = 0x20,
                   kCapsOffscreen = 0x40, kCapsPrimary = 0x200, kCapsSystemMemory = 0x800, kCapsTexture = 0x1000,
                   kCapsZBuffer = 0x20000;
constexpr uint32_t kDescCaps = 0x1, kDescHeight = 0x2, kDescWidth = 0x4, kDescBackBufferCount = 0x20,
                   kDescZBufferBitDepth = 0x40, kDescPixelFormat = 0x1000, kDescCkSrcBlt = 0x10000;

// What a fake presenter was handed.
struct Presented {
    uint32_t bpp = 0;
    // Points into live guest memory, which later blits may change: good for checking which block
    // was shown. For what it held at that moment, use the copy below.
    const uint8_t* pixels = nullptr;
    int w = 0, h = 0, pitch = 0;
    std::vector<uint8_t> copy;  // h * pitch bytes as they were
    std::vector<uint32_t> palette;
    bool rgb555 = false;
};

struct FakeHost {
    // Two separate counters. A fake delay advances the nanoseconds and not the milliseconds, so a
    // test moves each clock it relies on by itself.
    uint64_t ms = 1000;
    uint64_t ns = 1000000000;
    std::vector<uint64_t> delays;
    std::vector<Presented> presented;
};
// One instance for the process, because the host callbacks are plain functions without captures
// and need a place to find their state. SetUp resets it for each test.
inline FakeHost& fake() {
    static FakeHost f;
    return f;
}

inline void fake_pal8(const uint8_t* pixels, int w, int h, int pitch, const uint32_t* palette) {
    Presented p;
    p.bpp = 8;
    p.pixels = pixels;
    p.w = w, p.h = h, p.pitch = pitch;
    p.copy.assign(pixels, pixels + static_cast<size_t>(h) * pitch);
    // Reads 256 entries whatever the image uses, so the caller has to hand over a full table.
    p.palette.assign(palette, palette + 256);
    fake().presented.push_back(std::move(p));
}
inline void fake_rgb16(const uint8_t* pixels, int w, int h, int pitch, bool rgb555) {
    Presented p;
    p.bpp = 16;
    p.pixels = pixels;
    p.w = w, p.h = h, p.pitch = pitch;
    p.copy.assign(pixels, pixels + static_cast<size_t>(h) * pitch);
    p.rgb555 = rgb555;
    fake().presented.push_back(std::move(p));
}

// Null both for a pointer that looks up to nothing and for an object that is not a surface. Many
// tests use the result unchecked, so they must pass live surfaces.
inline dx::Surface* surface_of(uint32_t pointer) { return dynamic_cast<dx::Surface*>(dx::lookup(pointer)); }

class DDrawTest : public ::testing::Test {
protected:
    // Guest memory has to exist before the heap is used, and the clock and presenters are reset
    // and installed before the DirectDraw object is made, so nothing left by an earlier test
    // reaches this one.
    void SetUp() override {
        testsupport::guest_memory_once();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fake() = FakeHost{};
        dx::ddraw_host = {[] { return fake().ms; }, [] { return fake().ns; },
                          [](uint64_t ns) {
                              // Records the wait and moves the clock by it instead of sleeping:
                              // after a delay the code under test finds itself exactly at its
                              // deadline.
                              fake().delays.push_back(ns);
                              fake().ns += ns;
                          },
                          &fake_pal8, &fake_rgb16};
        scratch_ = rt::heap_alloc(4096, true);
        dd_ = create_directdraw();
    }

    // Guest scratch memory, 4 KB, zeroed at the start of each test.
    uint32_t scratch(uint32_t offset = 0) const { return scratch_ + offset; }
    // One slot that most helpers share, so read a result before calling the next one. Other areas
    // are shared too: 0x80 for rectangles, caps and keys, 0x100 for descriptions, 0x400 to 0x7FF
    // for palette entries.
    uint32_t out() const { return scratch(0xF00); }

    static uint32_t create_directdraw() {
        // Takes its own word from the heap, since a static function has no scratch area to use.
        const uint32_t out = rt::heap_alloc(4, true);
        EXPECT_EQ(testsupport::call_shim("imp_DDRAW_DirectDrawCreate", {0, out, 0}), DD_OK);
        const uint32_t pointer = guest_dword(out);
        rt::heap_free(out);
        return pointer;
    }

    // A method through the pointer's guest table, `this` first; esp is checked.
    static uint32_t com(uint32_t self, uint32_t slot, std::initializer_list<uint32_t> args = {}) {
        return com(self, slot, std::vector<uint32_t>(args));
    }
    static uint32_t com(uint32_t self, uint32_t slot, const std::vector<uint32_t>& args) {
        return com_as(self, self, slot, args);
    }
    // Slot `slot` of the table `owner` was handed out with, called with `self` as this.
    static uint32_t com_as(uint32_t owner, uint32_t self, uint32_t slot, std::vector<uint32_t> args) {
        // COM methods take `this` as the first stack argument, so it goes in front of the others.
        args.insert(args.begin(), self);
        // The object's first dword is its table's address, and the entry at 4 * slot is the
        // function. The table comes from the owner, so a test can pass a `this` that was handed
        // out with another table.
        return testsupport::call_guest(guest_dword(guest_dword(owner) + 4 * slot), args);
    }

    static void put32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
    static void put_rect(uint32_t va, int32_t l, int32_t t, int32_t r, int32_t b) {
        put32(va, static_cast<uint32_t>(l));
        put32(va + 4, static_cast<uint32_t>(t));
        put32(va + 8, static_cast<uint32_t>(r));
        put32(va + 12, static_cast<uint32_t>(b));
    }

    // A DDSURFACEDESC at scratch(0x100); optional pixel format bits.
    struct Desc {
        uint32_t flags = 0, caps = 0, width = 0, height = 0, back_buffers = 0, zbits = 0;
        uint32_t pf_flags = 0, bitcount = 0, fourcc = 0, masks[4] = {};
        uint32_t ck_low = 0, ck_high = 0;
    };
    uint32_t write_desc(const Desc& d) const {
        const uint32_t va = scratch(0x100);
        // Clears 124 bytes though the size written next is 108. The 32-byte pixel format starts at
        // 72 and ends where the caps begin, at 104; the caps dword ends at 108.
        std::memset(M + va, 0, 124);
        put32(va, 108);
        put32(va + 4, d.flags);
        put32(va + 8, d.height);
        put32(va + 12, d.width);
        put32(va + 20, d.back_buffers);
        put32(va + 24, d.zbits);
        put32(va + 64, d.ck_low);
        put32(va + 68, d.ck_high);
        put32(va + 72, 32);
        put32(va + 76, d.pf_flags);
        put32(va + 80, d.fourcc);
        put32(va + 84, d.bitcount);
        for (int i = 0; i < 4; ++i) put32(va + 88 + 4 * i, d.masks[i]);
        put32(va + 104, d.caps);
        return va;
    }
    // CreateSurface through the DirectDraw object; 0 when it failed.
    uint32_t create(const Desc& d, uint32_t* result = nullptr) const {
        // A marker, so a test can tell whether a failed CreateSurface wrote to the out slot.
        put32(out(), 0xDEADBEEF);
        const uint32_t r = com(dd_, dd::CreateSurface, {write_desc(d), out(), 0});
        if (result) *result = r;
        return r == DD_OK ? guest_dword(out()) : 0;
    }
    uint32_t plain(uint32_t width, uint32_t height, uint32_t bpp = 0, uint32_t caps = kCapsOffscreen) const {
        Desc d;
        d.flags = kDescCaps | kDescWidth | kDescHeight;
        d.caps = caps;
        d.width = width;
        d.height = height;
        // Without a depth the pixel format flag stays off and the choice is left to CreateSurface.
        // Just 16-bit surfaces get masks here, as 5-6-5; other layouts need a Desc of their own.
        if (bpp) {
            d.flags |= kDescPixelFormat;
            d.pf_flags = bpp == 8 ? 0x60 : 0x40;
            d.bitcount = bpp;
            if (bpp == 16) {
                d.masks[0] = 0xF800;
                d.masks[1] = 0x7E0;
                d.masks[2] = 0x1F;
            }
        }
        return create(d);
    }
    uint32_t primary(uint32_t back_buffers = 0) const {
        Desc d;
        // No size is given for a primary. Back buffers need the count flag here and the flip and
        // complex caps below together.
        d.flags = kDescCaps | (back_buffers ? kDescBackBufferCount : 0);
        d.caps = kCapsPrimary | (back_buffers ? kCapsFlip | kCapsComplex : 0);
        d.back_buffers = back_buffers;
        return create(d);
    }
    // The attached surface with these caps, handed out through `self`'s interface.
    uint32_t attached(uint32_t self, uint32_t caps) const {
        // Overwrites whatever a test kept at 0x80, so write a rectangle there after this call. The
        // surface comes back with a reference that the caller owns.
        put32(scratch(0x80), caps);
        EXPECT_EQ(com(self, surf::GetAttachedSurface, {scratch(0x80), out()}), DD_OK);
        return guest_dword(out());
    }
    uint32_t palette(const std::vector<uint32_t>& entries = {}) const {
        // Entries not given are zero. With none at all, CreatePalette gets a null table instead of
        // this one. The area holds 256 entries of 4 bytes.
        std::memset(M + scratch(0x400), 0, 1024);
        for (size_t i = 0; i < entries.size(); ++i) put32(scratch(0x400) + 4 * static_cast<uint32_t>(i), entries[i]);
        EXPECT_EQ(com(dd_, dd::CreatePalette, {0x44, entries.empty() ? 0 : scratch(0x400), out(), 0}), DD_OK);
        return guest_dword(out());
    }
    uint32_t clipper() const {
        EXPECT_EQ(com(dd_, dd::CreateClipper, {0, out(), 0}), DD_OK);
        return guest_dword(out());
    }
    // Lock: the address handed out, or 0 when Lock failed.
    uint32_t lock(uint32_t self, uint32_t rect = 0) const {
        // The same area that write_desc uses, so this wipes an earlier description. Lock puts the
        // pixel address at offset 36.
        const uint32_t desc = scratch(0x100);
        std::memset(M + desc, 0, 108);
        put32(desc, 108);
        return com(self, surf::Lock, {rect, desc, 1, 0}) == DD_OK ? guest_dword(desc + 36) : 0;
    }
    static uint32_t refcount(uint32_t pointer) {
        dx::ComObj* object = dx::lookup(pointer);
        // 0 stands for an object that is gone, so a test can ask after the last Release without
        // touching freed memory.
        return object ? static_cast<uint32_t>(object->refcount) : 0;
    }

    uint32_t scratch_ = 0;
    uint32_t dd_ = 0;
};

}  // namespace ddtest
