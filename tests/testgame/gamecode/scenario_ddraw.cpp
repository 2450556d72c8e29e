// Scenario "ddraw": the game's DirectDraw road, every call through an import slot or a
// guest vtable. A window; the driver enumeration; the DirectDraw object and its second
// interface; the display modes into the game's mode table; 640x480x16 with a primary,
// two back buffers, a keyed sprite and a clipper; 16-bit frames drawn after Lock, blitted
// and flipped (or blitted into the primary); hostile calls that must change nothing;
// an 8-bit primary shown through its palette and palette rotations by the message pump;
// frames in the game's 16:9 mode, with the window's top edge checked against the crop.
// Every check is reported with OutputDebugStringA; the exit code is 0 when all passed,
// else the number of the first that failed.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "host/gpu.h"
#include "host/host_video.h"
#include "tests/testgame/ddraw_scenario_frames.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/test_game_layout.h"

namespace tg {
namespace {

using namespace ddraw_frames;
using testgame::slot_of;

constexpr uint32_t kDdOk = 0, kENotImpl = 0x80004001, kEInvalidArg = 0x80070057;
constexpr uint32_t kInstance = 0x400000;
constexpr uint32_t kPopup = 0x80000000;
constexpr uint32_t kSwShow = 5, kPmRemove = 1;

// Slots of the DirectDraw, surface and palette tables.
enum DdSlot : uint32_t {
    // These are vtable indexes, not byte offsets. The first three belong to IUnknown, so kRelease
    // is also used on surfaces, clippers and the palette.
    kQueryInterface = 0, kAddRef = 1, kRelease = 2, kCreateClipper = 4, kCreatePalette = 5, kCreateSurface = 6,
    kEnumDisplayModes = 8, kSetCooperativeLevel = 20, kSetDisplayMode = 21,
};
enum SurfaceSlot : uint32_t {
    kBlt = 5, kBltFast = 7, kFlip = 11, kGetAttachedSurface = 12, kGetClipper = 15, kGetSurfaceDesc = 22,
    kLock = 25, kSetClipper = 28, kSetPalette = 31, kUnlock = 32,
};
// Slot 4 is GetEntries on a palette but GetHWnd on a clipper, so the enum must match the object
// that is called.
enum PaletteSlot : uint32_t { kGetEntries = 4, kSetEntries = 6 };
enum ClipperSlot : uint32_t { kGetHWnd = 4, kSetHWnd = 8 };

constexpr uint32_t kCapsBackBuffer = 0x4, kCapsComplex = 0x8, kCapsFlip = 0x10, kCapsOffscreen = 0x40,
                   kCapsPrimary = 0x200;
// These flags tell the callee which fields of a description to read; a field that is filled in
// without its flag is ignored.
constexpr uint32_t kDescCaps = 0x1, kDescHeight = 0x2, kDescWidth = 0x4, kDescBackBufferCount = 0x20,
                   kDescPixelFormat = 0x1000, kDescCkSrcBlt = 0x10000;
constexpr uint32_t kBltColorFill = 0x400, kBltDdfx = 0x800, kBltWait = 0x01000000;
constexpr uint32_t kBltFastSrcColorKey = 0x1;

// The game's own words and table that the mode enumeration reaches.
constexpr uint32_t kModeWordVa = 0x4DC174, kModePairVa = 0x4DC06C;
// An entry is nine 32-bit words. mode_callback writes only two of them, the width at +12 and the
// height at +16.
constexpr uint32_t kModeTableVa = 0x5D8954, kModeCountVa = 0x4EE984, kModeEntryBytes = 36;
constexpr uint32_t kWideModeVa = 0x4DC0D4;

// The scenario's globals, in .data.
constexpr uint32_t kGlobals = 0x4C5000;
constexpr uint32_t kEnumCalls = kGlobals + 0x00;
constexpr uint32_t kEnumAnswerOk = kGlobals + 0x04;
constexpr uint32_t kModeCalls = kGlobals + 0x08;
// The three kSeen words are copies made inside the callback. The originals are put back before
// EnumDisplayModes returns, so check 14 could not see their values otherwise.
constexpr uint32_t kSeenWord = kGlobals + 0x0C;
constexpr uint32_t kSeenPairLow = kGlobals + 0x10;
constexpr uint32_t kSeenPairHigh = kGlobals + 0x14;
// Zero means that nothing has failed, so a check number must never be 0.
constexpr uint32_t kFirstFailure = kGlobals + 0x18;
constexpr uint32_t kEnumContext = 0x5EED;

// The scenario's frame below ebp: out-parameters and the structures it hands over.
struct Frame {
    // The lowest address of the block. The offsets below grow upwards and each area must hold its
    // structure: the table's 0x400 bytes are exactly 256 palette entries, and desc has 128 bytes
    // for the 124 that describe() clears.
    uint32_t base;
    uint32_t out(uint32_t i) const { return base + 4 * i; }
    uint32_t iid() const { return base + 0x040; }
    uint32_t caps() const { return base + 0x060; }
    uint32_t rect() const { return base + 0x080; }
    uint32_t rect2() const { return base + 0x090; }
    uint32_t fx() const { return base + 0x0A0; }
    uint32_t msg() const { return base + 0x110; }
    uint32_t wndclass() const { return base + 0x140; }
    uint32_t desc() const { return base + 0x180; }
    uint32_t table() const { return base + 0x200; }
    uint32_t text() const { return base + 0x600; }
};
constexpr uint32_t kFrameBytes = 0x700;
// Indexes for Frame::out(), one word each. The words must stay below iid() at 0x40, which leaves
// room for 16. kBig also serves as a scratch result for GetClipper and GetHWnd.
enum Out : uint32_t { kDd, kDd2, kPrimary, kBack, kSprite, kClipper, kVictim, kBig, kPrimary8, kPalette, kHwnd };

// Calls an import as guest code would: the arguments are pushed last to first, so the first ends
// up at the lowest address, and the result is read from eax.
uint32_t api(const char* dll, const char* name, std::initializer_list<uint32_t> args, uint32_t site) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    call_import(slot_of(dll, name), site);
    return R.eax;
}

void st16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
void fill_bytes(uint32_t va, uint8_t value, uint32_t n) { std::memset(M + va, value, n); }
// Writes a RECT in its memory order. The casts keep the bit pattern, so a coordinate of -1 arrives
// as 0xFFFFFFFF and hostile_calls() can pass negative edges unchanged.
void put_rect(uint32_t va, Box b) {
    st32(va, static_cast<uint32_t>(b.left));
    st32(va + 4, static_cast<uint32_t>(b.top));
    st32(va + 8, static_cast<uint32_t>(b.right));
    st32(va + 12, static_cast<uint32_t>(b.bottom));
}

// Reports one check; the first failure becomes the exit code.
void check(const Frame& fr, bool ok, uint32_t number, const char* what) {
    // snprintf cuts a long message and still terminates it, so the copy is at most 200 bytes and
    // fits the 256 bytes at text().
    char line[200];
    std::snprintf(line, sizeof line, "ddraw check %u %s: %s\n", number, ok ? "ok" : "FAILED", what);
    std::memcpy(M + fr.text(), line, std::strlen(line) + 1);
    api("KERNEL32", "OutputDebugStringA", {fr.text()}, kDdrawScenario + 0x700);
    // Later failures are still printed but do not replace the number, and the scenario runs on
    // after any failure.
    if (!ok && ld32(kFirstFailure) == 0) st32(kFirstFailure, number);
}

// A DDSURFACEDESC for CreateSurface.
void describe(const Frame& fr, uint32_t flags, uint32_t caps, uint32_t width = 0, uint32_t height = 0,
              uint32_t back_buffers = 0) {
    // Clearing first matters: fields that the caller does not set, such as the colour key and the
    // pixel format, reach CreateSurface as zero.
    fill_bytes(fr.desc(), 0, 124);
    st32(fr.desc(), 108);
    st32(fr.desc() + 4, flags);
    // Height comes before width in the structure, the reverse of this function's parameter order.
    st32(fr.desc() + 8, height);
    st32(fr.desc() + 12, width);
    st32(fr.desc() + 20, back_buffers);
    st32(fr.desc() + 104, caps);
}

// Locks a surface and hands back its pixels and pitch from the description.
bool lock(const Frame& fr, uint32_t surface, uint32_t* pixels, uint32_t* pitch) {
    // Uses the same desc() area as describe(), so a description prepared earlier is lost after a
    // lock.
    fill_bytes(fr.desc(), 0, 108);
    st32(fr.desc(), 108);
    // A null rectangle asks for the whole surface, and 1 is the wait flag. On failure the caller's
    // pixels and pitch stay as they were, so callers test the result before writing.
    if (com_call(surface, kLock, {0, fr.desc(), 1, 0}, kDdrawScenario + 0x100) != kDdOk) return false;
    *pixels = ld32(fr.desc() + 36);
    *pitch = ld32(fr.desc() + 16);
    return true;
}
bool unlock(uint32_t surface) { return com_call(surface, kUnlock, {0}, kDdrawScenario + 0x110) == kDdOk; }

// Multiplying by 31 at each step makes the sum depend on order as well as values: bytes 1, 2 give
// 33, while 2, 1 give 63. Overflow simply wraps.
uint32_t checksum(uint32_t va, uint32_t bytes) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < bytes; ++i) sum = sum * 31 + ld8(va + i);
    return sum;
}

// Pumps messages until the pump has presented one more frame; false after 2 s.
bool pump_one_frame(const Frame& fr) {
    const uint64_t before = host::frame_count(), start = SDL_GetTicks();
    while (host::frame_count() == before) {
        if (SDL_GetTicks() - start > 2000) return false;
        // Frames are presented from within this call, so the loop needs no message to arrive; it
        // only has to keep polling.
        api("USER32", "PeekMessageA", {fr.msg(), 0, 0, 0, kPmRemove}, kDdrawScenario + 0x120);
    }
    // More than one new frame is a failure too, which lets the callers prove that one change gives
    // exactly one presentation.
    return host::frame_count() == before + 1;
}

void set_palette_table(const Frame& fr, int rotation) {
    for (int i = 0; i < 256; ++i) st32(fr.table() + 4 * i, palette_entry(rotation, i));
}

// 0x407400: the driver enumeration's callback (GUID*, description, name, context).
void enumerate_callback() {
    // The return address lies at esp, so the arguments start at esp + 4.
    const uint32_t guid = ld32(R.esp + 4), description = ld32(R.esp + 8), name = ld32(R.esp + 12),
                   context = ld32(R.esp + 16);
    const bool ok = guid == 0 && std::strcmp(reinterpret_cast<const char*>(M + description),
                                             "Primary Display Driver") == 0 &&
                    std::strcmp(reinterpret_cast<const char*>(M + name), "display") == 0 && context == kEnumContext;
    st32(kEnumCalls, ld32(kEnumCalls) + 1);
    // Only the latest answer is kept. That is enough because check 10 also requires that there was
    // exactly one call.
    st32(kEnumAnswerOk, ok ? 1 : 0);
    // A nonzero answer asks for the enumeration to go on, so a second driver would be counted and
    // would fail check 10.
    R.eax = 1;
    // The callback is stdcall and removes its own four arguments, 16 bytes.
    ret(16);
}

// 0x477160: the game's mode callback (DDSURFACEDESC*, context): keeps the 16-bit modes.
void mode_callback() {
    const uint32_t desc = ld32(R.esp + 4);
    st32(kModeCalls, ld32(kModeCalls) + 1);
    st32(kSeenWord, ld32(kModeWordVa));
    st32(kSeenPairLow, ld32(kModePairVa));
    st32(kSeenPairHigh, ld32(kModePairVa + 4));
    const uint32_t count = ld32(kModeCountVa);
    // Offset 84 is the bit count inside the pixel format. The limit of 50 keeps the writes inside
    // 1800 bytes of table.
    if (ld32(desc + 84) == 16 && count < 50) {
        // With three modes already stored, the entry is at 0x5D8954 + 36 * 3 = 0x5D89C0.
        const uint32_t entry = kModeTableVa + kModeEntryBytes * count;
        // The description holds height at +8 and width at +12, while the table holds width first,
        // so the two reads cross over.
        st32(entry + 12, ld32(desc + 12));
        st32(entry + 16, ld32(desc + 8));
        st32(kModeCountVa, count + 1);
    }
    R.eax = 1;
    ret(8);
}

void set_up_window(const Frame& fr) {
    // The ten words of a WNDCLASSA in order. The window procedure is the address held in the
    // import slot of DefWindowProcA, not the address of the slot.
    const uint32_t fields[10] = {0, ld32(slot_of("USER32", "DefWindowProcA")), 0, 0, kInstance, 0, 0, 0, 0,
                                 testgame::kWindowClassNameVa};
    for (uint32_t i = 0; i < 10; ++i) st32(fr.wndclass() + 4 * i, fields[i]);
    api("USER32", "RegisterClassA", {fr.wndclass()}, kDdrawScenario + 0x10);
    const uint32_t hwnd = api("USER32", "CreateWindowExA",
                              {0, testgame::kWindowClassNameVa, testgame::kWindowTitleVa, kPopup, 0, 0, 640, 480, 0, 0,
                               kInstance, 0},
                              kDdrawScenario + 0x20);
    st32(fr.out(kHwnd), hwnd);
    api("USER32", "ShowWindow", {hwnd, kSwShow}, kDdrawScenario + 0x30);
}

void set_up_directdraw(const Frame& fr) {
    constexpr uint32_t site = kDdrawScenario + 0x200;
    // The callback runs inside this call, so its counters can be checked as soon as it returns.
    api("DDRAW", "DirectDrawEnumerateA", {kDdrawEnumCallback, kEnumContext}, site);
    check(fr, ld32(kEnumCalls) == 1 && ld32(kEnumAnswerOk) == 1, 10, "the driver enumeration called back once");

    const uint32_t created = api("DDRAW", "DirectDrawCreate", {0, fr.out(kDd), 0}, site + 0x10);
    const uint32_t dd = ld32(fr.out(kDd));
    check(fr, created == kDdOk && dd != 0, 11, "DirectDrawCreate");

    // IID_IDirectDraw2 as it lies in memory.
    const uint8_t iid[16] = {0xE0, 0xF3, 0xA6, 0xB3, 0x43, 0x2B, 0xCF, 0x11, 0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
    // The first three fields of a GUID are little-endian in memory, so B3A6F3E0 is stored as E0 F3
    // A6 B3.
    std::memcpy(M + fr.iid(), iid, 16);
    const uint32_t queried = com_call(dd, kQueryInterface, {fr.iid(), fr.out(kDd2)}, site + 0x20);
    const uint32_t dd2 = ld32(fr.out(kDd2));
    check(fr, queried == kDdOk && dd2 != 0 && dd2 != dd, 12, "QueryInterface IDirectDraw2");
    // 0x11 joins the full-screen and exclusive flags. The window must exist by now, since its
    // handle is passed here.
    check(fr, com_call(dd2, kSetCooperativeLevel, {ld32(fr.out(kHwnd)), 0x11}, site + 0x30) == kDdOk, 13,
          "SetCooperativeLevel");

    // 7, 8 and 9 differ from the 1, 1 and 0 expected during the enumeration, so the check can tell
    // restored words from words left as set.
    st32(kModeWordVa, 7);
    st32(kModePairVa, 8);
    st32(kModePairVa + 4, 9);
    const uint32_t enumerated = com_call(dd2, kEnumDisplayModes, {0, 0, 0x77, kGameModeCallback}, site + 0x40);
    // All 17 modes reach the callback, but only the 10 with 16 bits per pixel enter the table.
    check(fr,
          enumerated == kDdOk && ld32(kModeCalls) == 17 && ld32(kModeCountVa) == 10 && ld32(kSeenWord) == 1 &&
              ld32(kSeenPairLow) == 1 && ld32(kSeenPairHigh) == 0 && ld32(kModeWordVa) == 7 &&
              ld32(kModePairVa) == 8 && ld32(kModePairVa + 4) == 9,
          14, "EnumDisplayModes filled the mode table; its words were set while it ran, then restored");
    check(fr, com_call(dd2, kSetDisplayMode, {640, 480, 16, 0, 0}, site + 0x50) == kDdOk, 15,
          "SetDisplayMode(640, 480, 16)");
}

void set_up_surfaces(const Frame& fr) {
    constexpr uint32_t site = kDdrawScenario + 0x300;
    const uint32_t dd2 = ld32(fr.out(kDd2));
    // No size is given, because a primary takes its size and format from the display mode.
    // SetDisplayMode must therefore come first.
    describe(fr, kDescCaps | kDescBackBufferCount, kCapsPrimary | kCapsFlip | kCapsComplex, 0, 0, 2);
    const uint32_t made = com_call(dd2, kCreateSurface, {fr.desc(), fr.out(kPrimary), 0}, site);
    const uint32_t primary = ld32(fr.out(kPrimary));
    // Wiping the request makes sure that the values checked next were written by GetSurfaceDesc.
    fill_bytes(fr.desc(), 0, 108);
    st32(fr.desc(), 108);
    com_call(primary, kGetSurfaceDesc, {fr.desc()}, site + 0x10);
    // Offset 16 is the pitch: 640 pixels of 2 bytes give 1280. The expected count is 1, although 2
    // back buffers were requested.
    check(fr, made == kDdOk && ld32(fr.desc() + 20) == 1 && ld32(fr.desc() + 16) == 1280, 16,
          "a primary with two back buffers, one of them the back buffer");

    st32(fr.caps(), kCapsBackBuffer);
    const uint32_t got = com_call(primary, kGetAttachedSurface, {fr.caps(), fr.out(kBack)}, site + 0x20);
    check(fr, got == kDdOk && ld32(fr.out(kBack)) != 0, 17, "GetAttachedSurface found the back buffer");

    // The key flag is set while describe() leaves the key itself zero, so colour 0 is the
    // transparent one.
    describe(fr, kDescCaps | kDescWidth | kDescHeight | kDescCkSrcBlt, kCapsOffscreen, kSpriteSize, kSpriteSize);
    bool ok = com_call(dd2, kCreateSurface, {fr.desc(), fr.out(kSprite), 0}, site + 0x30) == kDdOk;
    const uint32_t sprite_surface = ld32(fr.out(kSprite));
    uint32_t pixels = 0, pitch = 0;
    // From here on, ok short-circuits: after the first failure the remaining calls are skipped,
    // and the pixel loop does not write through a null pointer.
    ok = ok && lock(fr, sprite_surface, &pixels, &pitch);
    for (int y = 0; ok && y < kSpriteSize; ++y)
        for (int x = 0; x < kSpriteSize; ++x) st16(pixels + y * pitch + 2 * x, sprite(x, y));
    ok = ok && unlock(sprite_surface);

    ok = ok && com_call(dd2, kCreateClipper, {0, fr.out(kClipper), 0}, site + 0x40) == kDdOk;
    const uint32_t clipper = ld32(fr.out(kClipper));
    const uint32_t hwnd = ld32(fr.out(kHwnd));
    ok = ok && com_call(clipper, kSetHWnd, {0, hwnd}, site + 0x50) == kDdOk;
    ok = ok && com_call(primary, kSetClipper, {clipper}, site + 0x60) == kDdOk;
    ok = ok && com_call(primary, kGetClipper, {fr.out(kBig)}, site + 0x70) == kDdOk && ld32(fr.out(kBig)) == clipper;
    // The count goes 1 at creation, 2 at SetClipper, 3 at GetClipper, and this Release brings it
    // back to 2.
    ok = ok && com_call(clipper, kRelease, {}, site + 0x80) == 2;  // ours and the primary's are left
    ok = ok && com_call(clipper, kGetHWnd, {fr.out(kBig)}, site + 0x90) == kDdOk && ld32(fr.out(kBig)) == hwnd;
    check(fr, ok, 18, "a keyed sprite and a clipper on the window");
}

void frames_16(const Frame& fr) {
    constexpr uint32_t site = kDdrawScenario + 0x400;
    const uint32_t primary = ld32(fr.out(kPrimary)), back = ld32(fr.out(kBack)), sprite_surface = ld32(fr.out(kSprite));
    bool ok = true;
    for (int k = 0; k < kFrames16; ++k) {
        uint32_t pixels = 0, pitch = 0;
        ok = ok && lock(fr, back, &pixels, &pitch) && pitch == 1280;
        // Every frame starts by repainting the kWidth by kHeight picture, so what an earlier Flip
        // left in the back buffer does not matter.
        for (int y = 0; ok && y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) st16(pixels + y * pitch + 2 * x, gradient(k, x, y));
        ok = ok && unlock(back);
        const Box at = sprite_place(k);
        // The null source rectangle takes the whole sprite. With the key flag, pixels of the key
        // colour leave the gradient visible.
        ok = ok && com_call(back, kBltFast, {static_cast<uint32_t>(at.left), static_cast<uint32_t>(at.top),
                                             sprite_surface, 0, kBltFastSrcColorKey},
                            site) == kDdOk;
        put_rect(fr.rect(), kStretch);
        fill_bytes(fr.fx(), 0, 100);
        st32(fr.fx(), 100);
        // The effect bits at +4 count only because kBltDdfx is passed with this Blt.
        st32(fr.fx() + 4, kStretchFx);
        ok = ok && com_call(back, kBlt, {fr.rect(), sprite_surface, 0, kBltDdfx | kBltWait, fr.fx()}, site + 0x10) ==
                       kDdOk;
        put_rect(fr.rect(), kFill);
        // The fill colour lies at +80 of the same structure. The effect bits are still in it, but
        // the next Blt does not pass kBltDdfx.
        st32(fr.fx() + 80, fill_colour(k));
        ok = ok && com_call(back, kBlt, {fr.rect(), 0, 0, kBltColorFill | kBltWait, fr.fx()}, site + 0x20) == kDdOk;
        // Both ways of showing a frame are covered: a copy of the whole back buffer into the
        // primary, or a Flip with the wait flag.
        if (shown_by_blt(k))
            ok = ok && com_call(primary, kBlt, {0, back, 0, kBltWait, 0}, site + 0x30) == kDdOk;
        else
            ok = ok && com_call(primary, kFlip, {0, 1}, site + 0x40) == kDdOk;
    }
    check(fr, ok, 19, "16-bit frames drawn after Lock, blitted, filled and flipped");
}

void hostile_calls(const Frame& fr) {
    constexpr uint32_t site = kDdrawScenario + 0x500;
    const uint32_t dd2 = ld32(fr.out(kDd2)), sprite_surface = ld32(fr.out(kSprite));

    // A 60000 x 60000 x 32 surface would wrap its size to a small block.
    describe(fr, kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat, kCapsOffscreen, 60000, 60000);
    // The format must be spelled out because the display is in 16-bit mode. At 4 bytes per pixel
    // the size is 14,400,000,000 bytes, more than 32 bits can hold.
    st32(fr.desc() + 72, 32);
    st32(fr.desc() + 76, 0x40);
    st32(fr.desc() + 84, 32);
    // The marker proves that the refused call itself stores a null pointer in the out-parameter.
    st32(fr.out(kBig), 0xDEADBEEF);
    check(fr,
          com_call(dd2, kCreateSurface, {fr.desc(), fr.out(kBig), 0}, site) == kEInvalidArg &&
              ld32(fr.out(kBig)) == 0,
          20, "a surface larger than the heap is refused");

    describe(fr, kDescCaps | kDescWidth | kDescHeight, kCapsOffscreen, 32, 32);
    bool ok = com_call(dd2, kCreateSurface, {fr.desc(), fr.out(kVictim), 0}, site + 0x10) == kDdOk;
    const uint32_t victim = ld32(fr.out(kVictim));
    uint32_t pixels = 0, pitch = 0;
    ok = ok && lock(fr, victim, &pixels, &pitch);
    // A varying pattern rather than one colour, so that moved or copied pixels change the checksum
    // too.
    for (uint32_t i = 0; ok && i < 32 * pitch; ++i) M[pixels + i] = static_cast<uint8_t>(i * 7);
    ok = ok && unlock(victim);
    // The sum covers 16 bytes beyond the last row, so a write just past the end of the surface is
    // noticed as well.
    const uint32_t before = checksum(pixels, 32 * pitch + 16);

    // One rectangle begins at column 32, just past the right edge of the 32-pixel surface; the
    // other covers row -1, just above the top.
    const Box outside[] = {{32, 0, 33, 1}, {0, -1, 1, 0}};
    for (const Box& b : outside) {
        put_rect(fr.rect(), b);
        // The filler shows whether a refused Lock touched the description: the first word and the
        // pixel pointer at +36 must still read 0xABABABAB.
        fill_bytes(fr.desc(), 0xAB, 108);
        const uint32_t answer = com_call(victim, kLock, {fr.rect(), fr.desc(), 1, 0}, site + 0x20);
        ok = ok && answer == kEInvalidArg && ld32(fr.desc()) == 0xABABABAB && ld32(fr.desc() + 36) == 0xABABABAB;
    }
    check(fr, ok, 21, "a Lock rectangle outside the surface is refused and writes nothing");

    struct Hostile {
        Box dst;
        uint32_t source;
        Box src;
        uint32_t flags;
    };
    const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    // The cases are a destination far beyond the surface, one whose width of 0x7FFFFFFE barely
    // fits a signed 32-bit integer, one with right before left, a fill near INT32_MIN, and a
    // source near INT32_MIN. Clipping must leave nothing to draw in any of them.
    const Hostile blts[] = {
        {{0x7FFFFF00, 0x7FFFFF00, kMax, kMax}, sprite_surface, {0, 0, kSpriteSize, kSpriteSize}, 0},
        {{-0x3FFFFFFF, -0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF}, sprite_surface, {5000, 5000, 6000, 6000}, 0},
        {{20, 20, 10, 10}, sprite_surface, {0, 0, kSpriteSize, kSpriteSize}, 0},
        {{kMin, kMin, kMin + 16, kMin + 16}, 0, {0, 0, 0, 0}, kBltColorFill},
        {{0, 0, 32, 32}, sprite_surface, {kMin, kMin, kMin + 64, kMin + 64}, 0},
    };
    ok = true;
    for (const Hostile& h : blts) {
        put_rect(fr.rect(), h.dst);
        put_rect(fr.rect2(), h.src);
        fill_bytes(fr.fx(), 0, 100);
        st32(fr.fx(), 100);
        // A fill colour that would alter the checksum if the fill case reached the surface.
        st32(fr.fx() + 80, 0x1234);
        ok = ok && com_call(victim, kBlt, {fr.rect(), h.source, fr.rect2(), h.flags, fr.fx()}, site + 0x30) == kDdOk;
    }
    // Adding 16 or more to 0x7FFFFFF0 passes INT32_MAX, so the right and bottom edges are at risk
    // of overflow here.
    ok = ok && com_call(victim, kBltFast, {0x7FFFFFF0, 0x7FFFFFF0, sprite_surface, 0, 0}, site + 0x40) == kDdOk;
    check(fr, ok && checksum(pixels, 32 * pitch + 16) == before, 22,
          "Blts with extreme rectangles answer DD_OK and change nothing");
    check(fr, com_call(victim, kBlt, {0, 0, 0, kBltWait, 0}, site + 0x50) == kENotImpl, 23,
          "a Blt without a source or a fill is not implemented");
    com_call(victim, kRelease, {}, site + 0x60);
}

void frames_8(const Frame& fr) {
    constexpr uint32_t site = kDdrawScenario + 0x600;
    const uint32_t dd2 = ld32(fr.out(kDd2));
    // The references taken by GetAttachedSurface and CreateClipper are given back first, so that
    // the primary's own Release can be checked for a count of 0.
    com_call(ld32(fr.out(kBack)), kRelease, {}, site);
    com_call(ld32(fr.out(kClipper)), kRelease, {}, site + 0x08);
    check(fr, com_call(ld32(fr.out(kPrimary)), kRelease, {}, site + 0x10) == 0, 24,
          "the 16-bit primary goes with its back buffers");

    // The mode must change before the new primary is created, since its description gives only the
    // caps.
    bool ok = com_call(dd2, kSetDisplayMode, {640, 480, 8, 0, 0}, site + 0x20) == kDdOk;
    describe(fr, kDescCaps, kCapsPrimary);
    ok = ok && com_call(dd2, kCreateSurface, {fr.desc(), fr.out(kPrimary8), 0}, site + 0x30) == kDdOk;
    const uint32_t primary = ld32(fr.out(kPrimary8));
    set_palette_table(fr, 0);
    // 0x44 joins the 8-bit flag with the one that lets the program set all 256 entries.
    ok = ok && com_call(dd2, kCreatePalette, {0x44, fr.table(), fr.out(kPalette), 0}, site + 0x40) == kDdOk;
    const uint32_t palette = ld32(fr.out(kPalette));
    ok = ok && com_call(primary, kSetPalette, {palette}, site + 0x50) == kDdOk;
    uint32_t pixels = 0, pitch = 0;
    ok = ok && lock(fr, primary, &pixels, &pitch) && pitch == 640;
    for (int y = 0; ok && y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) M[pixels + y * pitch + x] = indexed(x, y);
    ok = ok && unlock(primary);
    // This primary has no back buffer and nothing is flipped here, so the message pump alone has
    // to bring the picture to the window.
    check(fr, ok && pump_one_frame(fr), 25, "the 8-bit primary reaches the window through the pump");

    ok = true;
    for (int r = 1; r <= kRotations; ++r) {
        // The pixels are left alone in this loop; a change of palette entries must by itself lead
        // to one new frame.
        set_palette_table(fr, r);
        ok = ok && com_call(palette, kSetEntries, {0, 0, 256, fr.table()}, site + 0x60) == kDdOk;
        ok = ok && pump_one_frame(fr);
    }
    check(fr, ok, 26, "every palette rotation is shown once");
    fill_bytes(fr.table(), 0, 40);
    // Ten entries are asked for, but only 250 to 255 exist. Six entries fill 24 bytes, so entry
    // 255 is at +20 and the word at +24 keeps its zero.
    com_call(palette, kGetEntries, {0, 250, 10, fr.table()}, site + 0x70);
    check(fr, ld32(fr.table()) == palette_entry(kRotations, 250) && ld32(fr.table() + 20) == palette_entry(kRotations, 255) &&
                  ld32(fr.table() + 24) == 0,
          27, "GetEntries from 250 copies six entries");
}

void frames_wide(const Frame& fr) {
    constexpr uint32_t site = kDdrawScenario + 0x680;
    const uint32_t primary = ld32(fr.out(kPrimary8)), palette = ld32(fr.out(kPalette));
    st32(kWideModeVa, 1);
    set_palette_table(fr, 0);
    bool ok = com_call(palette, kSetEntries, {0, 0, 256, fr.table()}, site) == kDdOk;
    for (int k = 0; k < kWideFrames; ++k) {
        uint32_t pixels = 0, pitch = 0;
        ok = ok && lock(fr, primary, &pixels, &pitch);
        for (int y = 0; ok && y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) M[pixels + y * pitch + x] = wide_indexed(k, x, y);
        ok = ok && unlock(primary);
        // The 8-bit primary was made without back buffers, yet Flip must still answer DD_OK.
        ok = ok && com_call(primary, kFlip, {0, 0}, site + 0x10) == kDdOk;
        int gx = -1, gy = -1;
        host::window_to_game(640.0f, 0.0f, &gx, &gy);
        // The mapping is read after each Flip: the first frame must still map to row 0, and each
        // later one to kBand.
        ok = ok && gy == (k == 0 ? 0 : kBand);
    }
    check(fr, ok, 28, "in 16:9 the window's top edge maps to row 0 at first, then to row 60");

    // From here the call stands before ok, so every Release runs even when an earlier count was
    // wrong.
    ok = com_call(primary, kRelease, {}, site + 0x20) == 0;
    // The primary held a reference to its palette, so this count reaches 0 only after the primary
    // has gone.
    ok = com_call(palette, kRelease, {}, site + 0x30) == 0 && ok;
    ok = com_call(ld32(fr.out(kSprite)), kRelease, {}, site + 0x40) == 0 && ok;
    // Both interfaces share one count: 1 is left for the pointer from DirectDrawCreate, and the
    // next Release brings it to 0.
    ok = com_call(ld32(fr.out(kDd2)), kRelease, {}, site + 0x50) == 1 && ok;
    ok = com_call(ld32(fr.out(kDd)), kRelease, {}, site + 0x60) == 0 && ok;
    check(fr, ok, 29, "every object goes at its last Release");
}

// 0x407000
void ddraw_scenario() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= kFrameBytes;
    // The frame starts at esp, so arguments pushed later go below it and do not overwrite its
    // structures.
    const Frame fr{R.esp};
    // Out-parameters start at zero, so the null checks are meaningful when a call stores nothing.
    fill_bytes(fr.base, 0, kFrameBytes);

    // The steps must keep this order: each takes the handles that earlier ones left in the frame,
    // and frames_8() releases the 16-bit surfaces that frames_16() draws on.
    set_up_window(fr);
    set_up_directdraw(fr);
    set_up_surfaces(fr);
    frames_16(fr);
    hostile_calls(fr);
    frames_8(fr);
    frames_wide(fr);

    const uint32_t failure = ld32(kFirstFailure);
    if (failure == 0) {
        // 20 characters and the terminating zero.
        std::memcpy(M + fr.text(), "ddraw checks passed\n", 21);
        api("KERNEL32", "OutputDebugStringA", {fr.text()}, kDdrawScenario + 0x710);
    }
    // ExitProcess does not return, so esp and ebp are not restored after it.
    api("KERNEL32", "ExitProcess", {failure}, kDdrawScenario + 0x720);
}

}  // namespace

// Ties guest addresses to host functions; the two callbacks are listed because their guest
// addresses are what the DirectDraw calls receive.
const RecompFunction ddraw_functions[] = {
    {kDdrawScenario, 0, &ddraw_scenario},
    {kDdrawEnumCallback, 0, &enumerate_callback},
    {kGameModeCallback, 0, &mode_callback},
};
// Kept by hand: it must change together with the table above.
const uint32_t ddraw_function_count = 3;

}  // namespace tg
