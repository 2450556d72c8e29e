// DirectDraw: the DirectDraw object, surfaces, palettes and clippers as COM objects in
// guest memory; blits, flips, display modes and the 2D presentation of the primary
// surface. One DirectDraw world per process, used by the guest thread alone.
#include "dx/ddraw.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "dx/d3d.h"
#include "dx/d3d_gpu.h"
#include "dx/ddraw_blit.h"
#include "host/host_video.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/profiler.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"

namespace dx {

namespace {

constexpr uint32_t DD_OK = 0;
constexpr uint32_t E_NOTIMPL = 0x80004001;
constexpr uint32_t E_NOINTERFACE = 0x80004002;
constexpr uint32_t E_INVALIDARG = 0x80070057;
constexpr uint32_t DDERR_INVALIDPIXELFORMAT = 0x88760091;
constexpr uint32_t DDERR_NOTFOUND = 0x887600FF;
constexpr uint32_t DDERR_NOCLIPPERATTACHED = 0x88760226;
constexpr uint32_t DDERR_NOPALETTEATTACHED = 0x88760237;

// DDSCAPS
constexpr uint32_t kCapsBackBuffer = 0x4;
constexpr uint32_t kCapsFlip = 0x10;
constexpr uint32_t kCapsOffscreenPlain = 0x40;
constexpr uint32_t kCapsPrimary = 0x200;
constexpr uint32_t kCapsSystemMemory = 0x800;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCaps3dDevice = 0x2000;
constexpr uint32_t kCapsZBuffer = 0x20000;
constexpr uint32_t kCapsVideoLocal = 0x10004000;     // VIDEOMEMORY, LOCALVIDMEM
// Both bits are tested together: create_primary gives them to the primary, and neither back
// buffers nor duplicates keep them.
constexpr uint32_t kCapsVisibleFront = 0x220;        // PRIMARYSURFACE, FRONTBUFFER
constexpr uint32_t kCapsPrimaryAdds = 0x1000C020;    // FRONTBUFFER, VIDEOMEMORY, VISIBLE, LOCALVIDMEM
// Clears exactly the bits that kCapsPrimary, kCapsPrimaryAdds and the two back-buffer values below
// can set, so a back buffer gets them from its own value alone.
constexpr uint32_t kCapsBackBufferKeep = 0xEFFF3DCB;  // all but the primary's and back buffers' own
constexpr uint32_t kCapsFirstBackBuffer = 0x10004014;
// Lacks BACKBUFFER, which only the first of the chain carries; this is why S_Flip also accepts a
// surface by FLIP.
constexpr uint32_t kCapsOtherBackBuffer = 0x10004010;
constexpr uint32_t kCapsNotDuplicated = 0x224;  // PRIMARYSURFACE, FRONTBUFFER, BACKBUFFER

// DDSURFACEDESC dwFlags
constexpr uint32_t kDescCaps = 0x1;
constexpr uint32_t kDescHeight = 0x2;
constexpr uint32_t kDescWidth = 0x4;
constexpr uint32_t kDescBackBufferCount = 0x20;
constexpr uint32_t kDescZBufferBitDepth = 0x40;
constexpr uint32_t kDescSurface = 0x800;
constexpr uint32_t kDescPixelFormat = 0x1000;
constexpr uint32_t kDescCkSrcBlt = 0x10000;
constexpr uint32_t kDescRefreshRate = 0x40000;
constexpr uint32_t kDescBasic = 0x100F;  // CAPS, HEIGHT, WIDTH, PITCH, PIXELFORMAT

// DDPIXELFORMAT dwFlags
constexpr uint32_t kPfAlphaPixels = 0x1;
constexpr uint32_t kPfFourCc = 0x4;
constexpr uint32_t kPfRgb = 0x40;
constexpr uint32_t kPfPalette8 = 0x60;  // PALETTEINDEXED8, RGB
constexpr uint32_t kPfZBuffer = 0x400;

// Blt and BltFast flags
constexpr uint32_t kBltColorFill = 0x400;
constexpr uint32_t kBltDdfx = 0x800;
constexpr uint32_t kBltKeySrc = 0x8000;
constexpr uint32_t kBltKeySrcOverride = 0x10000;
constexpr uint32_t kBltOnlyWait = 0xFCFFFFFF;  // every flag but WAIT and DEPTHFILL
constexpr uint32_t kBltDepthFill = 0x02000000;
constexpr uint32_t kBltFastSrcColorKey = 0x1;
constexpr uint32_t kColorKeySrcBlt = 0x8;

constexpr uint32_t kDescBytes = 108;
// A DDSURFACEDESC is cleared over its dwSize, but never over more than its largest form.
constexpr uint32_t kDescMaxBytes = 124;
constexpr uint32_t kCapsBytes = 380;
constexpr uint32_t kCapsFieldsEnd = 68;  // written whatever the size says
constexpr uint32_t kPixelFormatBytes = 32;
constexpr uint32_t kBltFxBytes = 100;
constexpr uint32_t kVideoMemory = 0x10000000;
// The one handle GetDC gives out; no device context stands behind it.
constexpr uint32_t kPseudoDc = 0x0F7F0000;
// One sixtieth of a second, rounded down.
constexpr uint64_t kFrameNs = 16666666;

// The game's words that mode enumeration sets while it runs, and its mode table.
constexpr uint32_t kModeWordVa = 0x4DC174;
constexpr uint32_t kModePairVa = 0x4DC06C;
constexpr uint32_t kGameModeCallback = 0x477160;
constexpr uint32_t kGameModeCountVa = 0x4EE984;
constexpr uint32_t kGameModeWidthVa = 0x5D8960;
constexpr uint32_t kGameModeHeightVa = 0x5D8964;
constexpr uint32_t kGameModeEntryBytes = 36;
constexpr uint32_t kGameModesLogged = 50;

constexpr const char* kIidDirectDraw = "6C14DB80-A733-11CE-A521-0020AF0BE560";
constexpr const char* kIidDirectDraw2 = "B3A6F3E0-2B43-11CF-A2DE-00AA00B93356";
constexpr const char* kIidSurface = "6C14DB81-A733-11CE-A521-0020AF0BE560";
constexpr const char* kIidSurface2 = "57805885-6EEC-11CF-9441-A82303C10E27";
constexpr const char* kIidSurface3 = "DA044E00-69B2-11D0-A1D5-00AA00B8DFBB";

constexpr const char* kFaceDraw = "IDirectDraw";
constexpr const char* kFaceDraw2 = "IDirectDraw2";
constexpr const char* kFaceSurface = "IDirectDrawSurface";
constexpr const char* kFaceSurface2 = "IDirectDrawSurface2";
constexpr const char* kFaceSurface3 = "IDirectDrawSurface3";
constexpr const char* kFacePalette = "IDirectDrawPalette";
constexpr const char* kFaceClipper = "IDirectDrawClipper";

using w32::guest_span;
using w32::is_null;
using w32::load32;
using w32::store32;

// State shared by all objects of this layer: what is on screen and whether it is stale, the guest
// addresses of the method tables, and the set of live surfaces.
struct World {
    // What ddraw_tick presents. No reference is held; the surface's destructor clears it.
    Surface* current_front = nullptr;
    // Set when the visible surface's pixels or colours change, cleared by present.
    bool front_dirty = false;
    uint64_t last_present_ms = 0;
    bool gdc_warned = false;
    uint32_t vblank = 0;
    // Guest addresses of the method tables; a zero vt_dd1 means that init_vtables has not run yet.
    uint32_t vt_dd1 = 0, vt_dd2 = 0, vt_surf = 0, vt_surf2 = 0, vt_surf3 = 0, vt_pal = 0, vt_clip = 0;
    // Every surface alive, so a DirectDraw object that dies first can clear their owner
    // and a walk across guest code never reaches a destroyed one.
    std::unordered_set<Surface*> surfaces;
};
World g;

uint64_t sdl_ticks_ms() { return SDL_GetTicks(); }
uint64_t sdl_ticks_ns() { return SDL_GetTicksNS(); }
void sdl_delay_precise(uint64_t ns) { SDL_DelayPrecise(ns); }

// Out-parameters and structures in the null area are not written.
void store_out(uint32_t va, uint32_t value) {
    if (!is_null(va)) store32(va, value);
}
// Copied bytewise, so the offset needs no alignment. Nothing is checked here: the caller must have
// taken a span that covers offset + 4 bytes.
uint32_t at(const uint8_t* p, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
void put(uint8_t* p, uint32_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }

// Null when lookup gives null or when the object is of another class, so a palette passed where a
// surface belongs is refused rather than misread.
template <class T>
T* object_at(uint32_t pointer) {
    return dynamic_cast<T*>(lookup(pointer));
}

// Looks at the address only, so it may be asked about a surface that is already destroyed.
bool alive(Surface* s) { return g.surfaces.count(s) != 0; }

void add_ref_object(ComObj* object) { ++object->refcount; }

// ---- surface memory and descriptions -------------------------------------------------

uint64_t block_bytes(uint64_t pitch, uint32_t height) { return pitch * height + 16; }

// Pixel memory for a surface that has none yet.
void ensure_pixels(Surface* s) {
    // The size is cut to 32 bits below, so pitch and height must have passed the check in
    // new_surface. The PixelBlock owns the memory from here on and may be shared by duplicates.
    if (s->pixels != 0) return;
    s->pixels = rt::heap_alloc(static_cast<uint32_t>(block_bytes(s->pitch, s->height)), true);
    s->pixel_block = std::make_shared<PixelBlock>(s->pixels);
}

// A surface with zeroed pixel memory, or null when its block would be larger than the
// whole guest heap (a 32-bit size would wrap to a small block written at full size).
Surface* new_surface(DDraw* owner, uint32_t width, uint32_t height, uint32_t bpp, uint32_t caps) {
    // Rows are rounded up to 4 bytes: a width of 5 gives 8 bytes at 8 bits and 12 at 16 bits.
    const uint64_t pitch = (uint64_t{bpp / 8} * width + 3) & ~uint64_t{3};
    // The pitch is tested by itself first; a huge one times the height could overflow even 64 bits
    // and pass the second test.
    if (pitch > rt::kHeapSize || block_bytes(pitch, height) > rt::kHeapSize) return nullptr;
    auto* s = new Surface;
    s->owner = owner;
    s->width = width;
    s->height = height;
    s->bpp = bpp;
    s->caps = caps;
    s->pitch = static_cast<uint32_t>(pitch);
    // Palette surfaces carry no colour masks; the other depths keep those a Surface starts with
    // until create_plain replaces them.
    if (bpp == 8) {
        s->pf_flags = kPfPalette8;
        s->rmask = s->gmask = s->bmask = 0;
    }
    ensure_pixels(s);
    return s;
}

// Call it after ensure_pixels, since a surface without memory has pixels 0, and do not keep the
// result across a flip, which moves the addresses between surfaces.
blit::Pixels view(Surface* s) { return {M + s->pixels, s->width, s->height, s->pitch, s->bpp}; }

// What a DDSURFACEDESC tells of a surface (or of a display mode, which has no memory).
struct DescSource {
    uint32_t width, height, pitch, bpp, caps;
    uint32_t rmask, gmask, bmask, pf_flags;
    bool ck_on;
    uint32_t ck_low, ck_high;
    uint32_t back_buffers;
};

DescSource describe(const Surface* s) {
    uint32_t back = 0;
    for (const Surface* a : s->attached)
        if (a->caps & kCapsBackBuffer) ++back;
    return {s->width, s->height, s->pitch, s->bpp, s->caps, s->rmask, s->gmask, s->bmask, s->pf_flags,
            s->ck_on, s->ck_low, s->ck_high, back};
}

// A display mode: row bytes not rounded, the default format of its depth.
DescSource describe_mode(uint32_t width, uint32_t height, uint32_t bpp) {
    const uint32_t pitch = static_cast<uint32_t>(uint64_t{width} * bpp / 8);
    if (bpp == 8) return {width, height, pitch, bpp, 0, 0, 0, 0, kPfPalette8, false, 0, 0, 0};
    return {width, height, pitch, bpp, 0, 0xF800, 0x7E0, 0x1F, kPfRgb, false, 0, 0, 0};
}

// Offsets count from the start of the format, and the caller provides its 32 bytes. An 8-bit
// surface has the RGB flag as well, so its zero masks are written; a depth buffer's format has no
// masks.
void write_pixel_format(uint8_t* p, const DescSource& d) {
    std::memset(p, 0, kPixelFormatBytes);
    put(p, 0, kPixelFormatBytes);
    put(p, 4, d.pf_flags);
    put(p, 12, d.bpp);
    if (d.pf_flags & kPfRgb) {
        put(p, 16, d.rmask);
        put(p, 20, d.gmask);
        put(p, 24, d.bmask);
    }
}

// The caller's dwSize is read before the clearing and decides how much is cleared, between 108 and
// 124 bytes. Size 0 clears 108 and is stored as 108; size 200 clears 124 and stays 200. Whoever
// allocates a description must therefore set its size first.
void write_desc(const DescSource& d, uint32_t va, uint32_t surface_address) {
    if (is_null(va)) return;
    const uint32_t size = load32(va);
    const uint32_t cleared = std::clamp(size, kDescBytes, kDescMaxBytes);
    uint8_t* p = guest_span(va, cleared);
    std::memset(p, 0, cleared);
    put(p, 0, size ? size : kDescBytes);
    put(p, 8, d.height);
    put(p, 12, d.width);
    put(p, 16, d.pitch);
    // Collected while the optional fields are written and stored last, so that a flag is set only
    // for a field that was filled in.
    uint32_t flags = kDescBasic;
    if (d.back_buffers) {
        put(p, 20, d.back_buffers);
        flags |= kDescBackBufferCount;
    }
    // Zero means there is no address to tell; S_Lock is the caller that passes one.
    if (surface_address) {
        put(p, 36, surface_address);
        flags |= kDescSurface;
    }
    if (d.ck_on) {
        put(p, 64, d.ck_low);
        put(p, 68, d.ck_high);
        flags |= kDescCkSrcBlt;
    }
    // The format fills bytes 72 to 103, which puts the caps at 104.
    write_pixel_format(p + 72, d);
    put(p, 104, d.caps);
    put(p, 4, flags);
}

void fill_caps(uint32_t va) {
    if (is_null(va)) return;
    const uint32_t size = load32(va);
    // A size below 4 or above 380 counts as the full 380. Being at least 4, it also keeps count -
    // 4 below from wrapping.
    const uint32_t count = size >= 4 && size <= kCapsBytes ? size : kCapsBytes;
    // The fields up to byte 68 are written even for a smaller size, so the span covers them: size
    // 32 clears bytes 4 to 31 but still spans 68. The size word itself is left alone.
    uint8_t* p = guest_span(va, std::max(count, kCapsFieldsEnd));
    std::memset(p + 4, 0, count - 4);
    const bool d3d = d3d_enabled();
    put(p, 4, 0x84400240 | (d3d ? 0x1 : 0));  // BLT, BLTSTRETCH, COLORKEY, BLTCOLORFILL, CANBLTSYSMEM (+3D)
    put(p, 12, 0x200);                         // DDCKEYCAPS_SRCBLT
    put(p, 24, 0x4);                           // DDPCAPS_8BIT
    if (d3d) put(p, 56, 0x400);                // DDBD_16
    put(p, 60, kVideoMemory);
    put(p, 64, kVideoMemory);
    // This field lies beyond the part that is always written, so it needs a size that reaches byte
    // 136.
    if (count >= 136) put(p, 132, d3d ? 0x2FB7C : 0xCB7C);
}

// A guest RECT, or the whole surface without one.
blit::Rect rect_or_whole(uint32_t va, uint32_t width, uint32_t height) {
    // Coordinates are signed and are returned as given, neither ordered nor clipped to the
    // surface.
    if (is_null(va)) return {0, 0, width, height};
    const uint8_t* p = guest_span(va, 16);
    return {static_cast<int32_t>(at(p, 0)), static_cast<int32_t>(at(p, 4)), static_cast<int32_t>(at(p, 8)),
            static_cast<int32_t>(at(p, 12))};
}

Guid read_iid(uint32_t va) {
    // A null IID reads as the zero GUID, which matches none of the interfaces listed here.
    if (is_null(va)) return Guid{};
    guest_span(va, sizeof(Guid));
    return read_guid(va);
}

// ---- vtables and interfaces ----------------------------------------------------------

void init_vtables();

// The interface `this` was called through, for handing surfaces out the same way.
const char* calling_face(const Surface* s, uint32_t self) {
    for (const auto& [name, block] : s->interfaces) {
        if (block != self) continue;
        if (name == kFaceSurface2) return kFaceSurface2;
        if (name == kFaceSurface3) return kFaceSurface3;
    }
    return kFaceSurface;
}

// ---- presentation --------------------------------------------------------------------

void mark_dirty(const Surface* s) {
    if ((s->caps & kCapsVisibleFront) == kCapsVisibleFront) g.front_dirty = true;
}

void present(Surface* s) {
    if (!s) return;
    if (s->pixels != 0 && s->bpp == 8) {
        uint32_t table[256];
        for (uint32_t i = 0; i < 256; ++i) {
            // Palette entries hold red in the low byte while the host table wants it in bits 16 to
            // 23, so the two outer bytes trade places: 0x00332211 becomes 0xFF112233. Without a
            // palette the index is used as a grey.
            const uint32_t e = s->palette ? s->palette->entries[i] : 0;
            table[i] = s->palette ? 0xFF000000 | (e & 0xFF) << 16 | (e & 0xFF00) | (e >> 16 & 0xFF)
                                  : 0xFF000000 | i * 0x010101;
        }
        ddraw_host.present_pal8(M + s->pixels, static_cast<int>(s->width), static_cast<int>(s->height),
                                static_cast<int>(s->pitch), table);
    } else if (s->pixels != 0 && s->bpp == 16) {
        // The green mask 0x3E0 tells the host that the pixels are 555; other masks are shown as
        // 565.
        ddraw_host.present_rgb16(M + s->pixels, static_cast<int>(s->width), static_cast<int>(s->height),
                                 static_cast<int>(s->pitch), s->gmask == 0x3E0);
    }
    // Done also for a surface that had nothing to show, so that ddraw_tick does not try it again
    // on each call.
    g.front_dirty = false;
    g.last_present_ms = ddraw_host.ticks_ms();
}

// Full-screen 2D blits at 60 frames a second; a late frame starts a new schedule.
void pace_frame() {
    // Earliest time for the next frame; zero lets the first call through without a wait.
    static uint64_t next = 0;
    const uint64_t now = ddraw_host.ticks_ns();
    if (now < next) {
        prof::RegionScope wait(4);
        ddraw_host.delay_precise(next - now);
        // Steps on from the planned time and not from the clock, so a wait that overruns does not
        // push later frames back.
        next += kFrameNs;
    } else {
        // With `next` at 100 ms a frame at 120 ms is not held, and the one after is due at about
        // 136.7 ms; the lost time is not caught up.
        next = now + kFrameNs;
    }
}

// Hands out an object `this` holds, with one more reference, into the out-parameter
// after `this`; without one the out-parameter is left as it was.
void hand_out(rt::ShimFrame& f, ComObj* held, const char* face, uint32_t vtable, uint32_t missing) {
    if (!held) return f.ret(missing);
    add_ref_object(held);
    store_out(f.arg(1), expose(held, face, vtable));
    f.ret(DD_OK);
}

// ---- methods that only answer --------------------------------------------------------

template <const char* Name, uint32_t Args>
void answer_ok() {
    rt::ShimFrame f("COM", Name, Args + 1);
    f.ret(DD_OK);
}
template <const char* Name>
void add_ref_method() {
    rt::ShimFrame f("COM", Name, 1);
    f.ret(add_ref(f.arg(0)));
}
template <const char* Name>
void release_method() {
    rt::ShimFrame f("COM", Name, 1);
    f.ret(release(f.arg(0)));
}
// Palettes and clippers hand out no other interface.
template <const char* Name>
void no_interface() {
    rt::ShimFrame f("COM", Name, 3);
    store_out(f.arg(2), 0);
    f.ret(E_NOINTERFACE);
}
// Writes one value to the out-parameter after `this`.
template <const char* Name, class T, uint32_t (*Value)(T*)>
void answer_value() {
    rt::ShimFrame f("COM", Name, 2);
    T* object = com_this<T>(f);
    store_out(f.arg(1), Value(object));
    f.ret(DD_OK);
}

// Named arrays because a string literal cannot be a template argument.
constexpr char kDdAddRef[] = "DD_AddRef", kDdRelease[] = "DD_Release", kDdCompact[] = "DD_Compact";
constexpr char kDdFlipToGdi[] = "DD_FlipToGDISurface", kDdInitialize[] = "DD_Initialize";
constexpr char kDdRestoreMode[] = "DD_RestoreDisplayMode", kDdWaitVblank[] = "DD_WaitForVerticalBlank";
constexpr char kDdMonitorFrequency[] = "DD_GetMonitorFrequency", kDdScanLine[] = "DD_GetScanLine";
constexpr char kDdVblankStatus[] = "DD_GetVerticalBlankStatus";
constexpr char kSAddRef[] = "S_AddRef", kSRelease[] = "S_Release", kSGetBltStatus[] = "S_GetBltStatus";
constexpr char kSGetFlipStatus[] = "S_GetFlipStatus", kSInitialize[] = "S_Initialize", kSIsLost[] = "S_IsLost";
constexpr char kSReleaseDc[] = "S_ReleaseDC", kSRestore[] = "S_Restore", kSPageLock[] = "S_PageLock";
constexpr char kSPageUnlock[] = "S_PageUnlock", kSGetCaps[] = "S_GetCaps";
constexpr char kPQueryInterface[] = "P_QueryInterface", kPAddRef[] = "P_AddRef", kPRelease[] = "P_Release";
constexpr char kPGetCaps[] = "P_GetCaps", kPInitialize[] = "P_Initialize";
constexpr char kCQueryInterface[] = "C_QueryInterface", kCAddRef[] = "C_AddRef", kCRelease[] = "C_Release";
constexpr char kCGetHWnd[] = "C_GetHWnd", kCInitialize[] = "C_Initialize";
constexpr char kCIsClipListChanged[] = "C_IsClipListChanged", kCSetClipList[] = "C_SetClipList";

// Has to agree with the refresh rate that mode enumeration reports and with kFrameNs.
uint32_t sixty(DDraw*) { return 60; }
uint32_t zero_dd(DDraw*) { return 0; }
// Changes with each question (1, 0, 1, ...), so a guest loop that polls for either state ends
// after two tries at most.
uint32_t vblank_toggle(DDraw*) { return g.vblank ^= 1; }
uint32_t surface_caps(Surface* s) { return s->caps; }
uint32_t palette_caps(Palette*) { return 0x44; }  // DDPCAPS_8BIT, DDPCAPS_ALLOW256
uint32_t clipper_hwnd(Clipper* c) { return c->hwnd; }
uint32_t zero_clipper(Clipper*) { return 0; }

// ---- the DirectDraw object ------------------------------------------------------------

// An interface of the object's own, by its IID; one it does not know goes to Direct3D.
struct Face {
    const char* iid;
    const char* name;
    const uint32_t* vtable;
};
// Handles the surface and DirectDraw versions alike: the object's own faces come first, then
// Direct3D is asked. A pointer found by either way leaves with one more reference on the object.
template <class T>
void query_interface(rt::ShimFrame& f, std::initializer_list<Face> faces,
                     bool (*d3d_query)(T*, const Guid&, uint32_t*, uint32_t*), const char* interface_name) {
    T* object = com_this<T>(f);
    const Guid iid = read_iid(f.arg(1));
    const uint32_t out = f.arg(2);
    uint32_t pointer = 0;
    const Face* face = std::find_if(faces.begin(), faces.end(), [&](const Face& x) { return guid_eq(iid, x.iid); });
    if (face != faces.end()) {
        pointer = expose(object, face->name, *face->vtable);
    } else {
        uint32_t result = E_NOINTERFACE;
        // True means that Direct3D has settled the answer, and its result goes back without a
        // reference added here. False with a pointer means another face of this same object, which
        // takes the common path below; false without one is an unknown IID.
        if (d3d_query(object, iid, &pointer, &result)) {
            store_out(out, pointer);
            return f.ret(result);
        }
        if (pointer == 0) {
            rt::log("%s::QueryInterface(%s) -> E_NOINTERFACE\n", interface_name, guid_str(iid).c_str());
            store_out(out, 0);
            return f.ret(E_NOINTERFACE);
        }
    }
    add_ref_object(object);
    store_out(out, pointer);
    f.ret(DD_OK);
}

void DD_QueryInterface() {
    rt::ShimFrame f("COM", "DD_QueryInterface", 3);
    query_interface<DDraw>(f, {{kIidDirectDraw, kFaceDraw, &g.vt_dd1}, {kIidDirectDraw2, kFaceDraw2, &g.vt_dd2}},
                           &d3d_query_ddraw, kFaceDraw);
}

void DD_CreateClipper() {
    rt::ShimFrame f("COM", "DD_CreateClipper", 4);
    com_this<DDraw>(f);
    auto* clipper = new Clipper;
    store_out(f.arg(2), expose(clipper, kFaceClipper, g.vt_clip));
    f.ret(DD_OK);
}

void DD_CreatePalette() {
    rt::ShimFrame f("COM", "DD_CreatePalette", 5);
    com_this<DDraw>(f);
    auto* palette = new Palette;
    const uint32_t colours = f.arg(2);
    // The whole table of 256 entries is copied, so later changes to the guest's array show only
    // after SetEntries. A null array leaves the entries as a new Palette has them.
    if (!is_null(colours)) std::memcpy(palette->entries, guest_span(colours, sizeof palette->entries), sizeof palette->entries);
    store_out(f.arg(3), expose(palette, kFacePalette, g.vt_pal));
    f.ret(DD_OK);
}

// The primary at the display mode, with its flat chain of back buffers.
Surface* create_primary(DDraw* dd, const uint8_t* desc, uint32_t flags, uint32_t caps) {
    // The size and depth come from the display mode; width, height and format in the description
    // are not looked at.
    Surface* primary = new_surface(dd, dd->mode_width, dd->mode_height, dd->mode_bpp, caps | kCapsPrimaryAdds);
    if (!primary) return nullptr;
    // Comes straight from the guest and may be any 32-bit number, so the check below multiplies in
    // 64 bits.
    const uint32_t back_buffers = flags & kDescBackBufferCount ? at(desc, 20) : 0;
    // A chain the guest heap cannot hold is refused whole, before its first block.
    if ((uint64_t{back_buffers} + 1) * block_bytes(primary->pitch, primary->height) > rt::kHeapSize) {
        delete primary;
        return nullptr;
    }
    for (uint32_t k = 0; k < back_buffers; ++k) {
        const uint32_t own = k == 0 ? kCapsFirstBackBuffer : kCapsOtherBackBuffer;
        // All back buffers hang directly on the primary, which lets them go in its destructor.
        // They have the primary's size and depth, so new_surface, having accepted that one, does
        // not refuse them.
        primary->attached.push_back(
            new_surface(dd, dd->mode_width, dd->mode_height, dd->mode_bpp, (caps & kCapsBackBufferKeep) | own));
    }
    // Neither this pointer nor current_front holds a reference; the surface's destructor clears
    // both.
    dd->primary = primary;
    g.current_front = primary;
    return primary;
}

// Any other surface: its size, depth and format from the description.
Surface* create_plain(DDraw* dd, const uint8_t* desc, uint32_t flags, uint32_t caps, uint32_t out, uint32_t* result) {
    const uint32_t width = flags & kDescWidth ? at(desc, 12) : dd->mode_width;
    const uint32_t height = flags & kDescHeight ? at(desc, 8) : dd->mode_height;
    const bool has_format = flags & kDescPixelFormat;
    const uint32_t pf = at(desc, 76);
    uint32_t bpp = dd->mode_bpp;
    if (has_format) {
        if (pf & kPfFourCc) {
            rt::log("CreateSurface: FOURCC %08x rejected (DDERR_INVALIDPIXELFORMAT)\n", at(desc, 80));
            store_out(out, 0);
            *result = DDERR_INVALIDPIXELFORMAT;
            return nullptr;
        }
        // Depths other than 8 and 16 are logged but not refused here; below 8 they are turned away
        // further down.
        bpp = at(desc, 84);
        if (bpp != 8 && bpp != 16)
            rt::log("CreateSurface: pixel format flags %08x bitcount %u fourcc %08x masks %08x %08x %08x %08x\n", pf,
                    bpp, at(desc, 80), at(desc, 88), at(desc, 92), at(desc, 96), at(desc, 100));
    }
    // A depth buffer's bits come from their own field, or are 16 without it, and override what the
    // pixel format said.
    if (caps & kCapsZBuffer) bpp = flags & kDescZBufferBitDepth ? at(desc, 24) : 16;
    // A pixel of no whole byte gives rows of no length, which would leave the block free
    // of the width: a width of billions would pass the heap check.
    if (bpp < 8) {
        rt::log("CreateSurface: %u bits a pixel rejected (DDERR_INVALIDPIXELFORMAT)\n", bpp);
        store_out(out, 0);
        *result = DDERR_INVALIDPIXELFORMAT;
        return nullptr;
    }
    // Fills in what the game left open: video memory unless system memory was asked for, and a
    // plain offscreen surface unless it is a texture, render target or depth buffer.
    if (!(caps & kCapsSystemMemory)) caps |= kCapsVideoLocal;
    if (!(caps & (kCapsTexture | kCaps3dDevice | kCapsZBuffer))) caps |= kCapsOffscreenPlain;
    Surface* s = new_surface(dd, width, height, bpp, caps);
    if (!s) return nullptr;
    // The masks matter beyond this file: the texture conversion reads gmask to choose between
    // 4444, 555 and 565, and a nonzero amask on 555 makes the top bit alpha.
    if (has_format && bpp == 16 && (pf & kPfRgb)) {
        s->rmask = at(desc, 88);
        s->gmask = at(desc, 92);
        s->bmask = at(desc, 96);
        s->amask = pf & kPfAlphaPixels ? at(desc, 100) : 0;
    }
    if (caps & kCapsZBuffer) s->pf_flags = kPfZBuffer;
    // Has the same effect as S_SetColorKey right after creation.
    if (flags & kDescCkSrcBlt) {
        s->ck_on = true;
        s->ck_low = at(desc, 64);
        s->ck_high = at(desc, 68);
    }
    return s;
}

void DD_CreateSurface() {
    rt::ShimFrame f("COM", "DD_CreateSurface", 4);
    DDraw* dd = com_this<DDraw>(f);
    const uint32_t desc_va = f.arg(1), out = f.arg(2);
    if (is_null(desc_va)) {
        store_out(out, 0);
        return f.ret(E_INVALIDARG);
    }
    const uint8_t* desc = guest_span(desc_va, kDescBytes);
    const uint32_t flags = at(desc, 4);
    // The caps field counts only if its flag is set; otherwise the surface is made as if no caps
    // were asked for.
    const uint32_t caps = flags & kDescCaps ? at(desc, 104) : 0;
    uint32_t result = E_INVALIDARG;
    Surface* s = flags & kDescCaps && caps & kCapsPrimary ? create_primary(dd, desc, flags, caps)
                                                          : create_plain(dd, desc, flags, caps, out, &result);
    if (!s) {
        // Only the heap refusal still has this code, so it is the one case left to log and to
        // clear `out` for.
        if (result == E_INVALIDARG) {
            rt::log("CreateSurface: %ux%u block larger than the guest heap (E_INVALIDARG)\n",
                    flags & kDescWidth ? at(desc, 12) : dd->mode_width,
                    flags & kDescHeight ? at(desc, 8) : dd->mode_height);
            store_out(out, 0);
        }
        return f.ret(result);
    }
    rt::log("CreateSurface %ux%u %ubpp caps %08x%s -> pitch %u\n", s->width, s->height, s->bpp, s->caps,
            s->attached.empty() ? "" : " +backbuffer", s->pitch);
    store_out(out, expose(s, kFaceSurface, g.vt_surf));
    f.ret(DD_OK);
}

void DD_DuplicateSurface() {
    rt::ShimFrame f("COM", "DD_DuplicateSurface", 3);
    com_this<DDraw>(f);
    Surface* source = object_at<Surface>(f.arg(1));
    if (!source) return f.ret(E_INVALIDARG);
    // The memory must exist before it is shared; otherwise the first use of each surface would
    // give it a block of its own.
    ensure_pixels(source);
    auto* s = new Surface;
    s->owner = source->owner;
    s->width = source->width;
    s->height = source->height;
    s->pitch = source->pitch;
    s->bpp = source->bpp;
    // A copy of the primary is not itself on screen, so writing through it neither marks the front
    // dirty nor presents.
    s->caps = source->caps & ~kCapsNotDuplicated;
    s->pixels = source->pixels;
    // Both surfaces now hold the block, which is freed when the last holder goes, whichever dies
    // first.
    s->pixel_block = source->pixel_block;
    s->rmask = source->rmask;
    s->gmask = source->gmask;
    s->bmask = source->bmask;
    s->amask = source->amask;
    s->pf_flags = source->pf_flags;
    s->ck_on = source->ck_on;
    s->ck_low = source->ck_low;
    s->ck_high = source->ck_high;
    s->generation = source->generation;
    s->palette = source->palette;
    // Each surface releases its palette when destroyed, so the copy needs its own reference.
    // Clipper and attachments are not carried over.
    if (s->palette) add_ref_object(s->palette);
    store_out(f.arg(2), expose(s, kFaceSurface, g.vt_surf));
    f.ret(DD_OK);
}

// The built-in display modes, in the order they are offered.
struct Mode {
    uint32_t width, height, bpp;
};
constexpr Mode kModes[] = {
    {320, 200, 8},    {320, 240, 8},    {320, 240, 16},   {512, 384, 8},    {512, 384, 16},   {640, 400, 8},
    {640, 480, 8},    {640, 480, 16},   {800, 600, 8},    {800, 600, 16},   {1024, 768, 8},   {1024, 768, 16},
    {1280, 960, 16},  {1600, 1200, 16}, {1920, 1440, 16}, {2560, 1920, 16}, {3840, 2880, 16},
};
// SKARVEL_MODES keeps the modes up to 640 x 480 x 16 and offers its sizes after them.
constexpr size_t kModesKept = 8;

// Mode i of the list, read afresh each time: guest code runs between two steps.
std::optional<Mode> mode_at(size_t i) {
    const std::optional<std::string> extra = rt::env_var("SKARVEL_MODES");
    if (!extra) return i < std::size(kModes) ? std::optional<Mode>(kModes[i]) : std::nullopt;
    if (i < kModesKept) return kModes[i];
    const char* p = extra->c_str();
    for (size_t k = kModesKept; *p; ++k) {
        unsigned width = 0, height = 0;
        int used = 0;
        // %n stores how many characters were read and does not count in the result, so 2 is a full
        // match. Text that does not fit ends the list at that point.
        if (std::sscanf(p, "%ux%u%n", &width, &height, &used) != 2) break;
        if (k == i) return Mode{width, height, 16};
        p += used;
        if (*p == ',') ++p;
    }
    return std::nullopt;
}

uint64_t load64(uint32_t va) {
    uint64_t v;
    std::memcpy(&v, guest_span(va, 8), 8);
    return v;
}
void store64(uint32_t va, uint64_t v) { std::memcpy(guest_span(va, 8), &v, 8); }

void log_game_modes() {
    const uint32_t count = load32(kGameModeCountVa);
    std::string text = "ddraw: game accepted " + std::to_string(count) + " display modes:";
    // Entries lie 36 bytes apart, and the cap keeps a large count from making an endless log line.
    for (uint32_t i = 0; i < std::min(count, kGameModesLogged); ++i) {
        text += " " + std::to_string(load32(kGameModeWidthVa + kGameModeEntryBytes * i)) + "x" +
                std::to_string(load32(kGameModeHeightVa + kGameModeEntryBytes * i));
    }
    rt::log("%s\n", text.c_str());
}

// Runs the game's callback between its steps, so its frame holds nothing to destroy.
void DD_EnumDisplayModes() {
    static constexpr rt::ShimNames kNames{"COM", "DD_EnumDisplayModes"};
    w32::GuestCallFrame f(kNames, 5);
    com_this<DDraw>(f);
    const uint32_t context = f.arg(3), callback = f.arg(4);
    // The callback reads the description from guest memory, so it cannot be a host variable; one
    // block serves all modes and is freed after the loop.
    const uint32_t desc = rt::heap_alloc(kDescBytes, true);
    const settings::Settings* s = settings::get();
    // The game's words are changed only with both settings on, and the old values are kept so that
    // they can be put back.
    const bool set_words = s->renderer_gpu && s->custommodes;
    const uint32_t saved_word = set_words ? load32(kModeWordVa) : 0;
    const uint64_t saved_pair = set_words ? load64(kModePairVa) : 0;
    if (set_words) {
        store32(kModeWordVa, 1);
        // Sets the first word of the pair to 1 and the second to 0.
        store64(kModePairVa, 1);
    }
    for (size_t i = 0;; ++i) {
        const std::optional<Mode> mode = mode_at(i);
        if (!mode) break;
        // The callback may have overwritten the block, and write_desc takes the size from it, so
        // it is set anew for each mode.
        store32(desc, kDescBytes);
        write_desc(describe_mode(mode->width, mode->height, mode->bpp), desc, 0);
        // write_desc knows no refresh rate, so the flag and the value at offset 24 are added
        // afterwards; before the call they would be cleared again.
        store32(desc + 4, load32(desc + 4) | kDescRefreshRate);
        store32(desc + 24, 60);
        // Zero from the callback ends the enumeration. Leaving by break and not by return makes
        // sure the game's words are restored and the block is freed.
        if (rt::guest_call_stdcall(callback, {desc, context}) == 0) break;
    }
    if (set_words) {
        store32(kModeWordVa, saved_word);
        store64(kModePairVa, saved_pair);
    }
    if (callback == kGameModeCallback) log_game_modes();
    rt::heap_free(desc);
    f.ret(DD_OK);
}

void DD_GetCaps() {
    rt::ShimFrame f("COM", "DD_GetCaps", 3);
    com_this<DDraw>(f);
    // The driver's and the emulation's caps get the same answer, and either pointer may be null.
    fill_caps(f.arg(1));
    fill_caps(f.arg(2));
    f.ret(DD_OK);
}

void DD_GetDisplayMode() {
    rt::ShimFrame f("COM", "DD_GetDisplayMode", 2);
    DDraw* dd = com_this<DDraw>(f);
    write_desc(describe_mode(dd->mode_width, dd->mode_height, dd->mode_bpp), f.arg(1), 0);
    f.ret(DD_OK);
}

void DD_GetFourCCCodes() {
    rt::ShimFrame f("COM", "DD_GetFourCCCodes", 3);
    com_this<DDraw>(f);
    // A count of zero says that there are no FOURCC formats, which agrees with create_plain
    // refusing them.
    store_out(f.arg(1), 0);
    f.ret(DD_OK);
}

void DD_GetGDISurface() {
    rt::ShimFrame f("COM", "DD_GetGDISurface", 2);
    hand_out(f, com_this<DDraw>(f)->primary, kFaceSurface, g.vt_surf, DDERR_NOTFOUND);
}

void DD_SetCooperativeLevel() {
    rt::ShimFrame f("COM", "DD_SetCooperativeLevel", 3);
    DDraw* dd = com_this<DDraw>(f);
    dd->hwnd = f.arg(1);
    dd->coop_flags = f.arg(2);
    rt::log("SetCooperativeLevel(hwnd %08x, flags %x)\n", dd->hwnd, dd->coop_flags);
    f.ret(DD_OK);
}

// Records the mode; no surface is resized and the window stays as it is.
void set_display_mode(rt::ShimFrame& f) {
    DDraw* dd = com_this<DDraw>(f);
    // Later CreateSurface calls take the primary's size and depth from here, and other surfaces
    // use it for whatever their description leaves out.
    dd->mode_width = f.arg(1);
    dd->mode_height = f.arg(2);
    dd->mode_bpp = f.arg(3);
    rt::log("SetDisplayMode(%u, %u, %u)\n", dd->mode_width, dd->mode_height, dd->mode_bpp);
    f.ret(DD_OK);
}
void DD_SetDisplayMode1() {
    rt::ShimFrame f("COM", "DD_SetDisplayMode1", 4);
    set_display_mode(f);
}
// The second version has two more arguments, refresh rate and flags. They count for the frame but
// are not used, so both versions share one body.
void DD_SetDisplayMode2() {
    rt::ShimFrame f("COM", "DD_SetDisplayMode2", 6);
    set_display_mode(f);
}

void DD_GetAvailableVidMem() {
    rt::ShimFrame f("COM", "DD_GetAvailableVidMem", 4);
    com_this<DDraw>(f);
    // Total and free memory are the same fixed number, however many surfaces exist.
    store_out(f.arg(2), kVideoMemory);
    store_out(f.arg(3), kVideoMemory);
    f.ret(DD_OK);
}

// ---- surfaces ------------------------------------------------------------------------

void S_QueryInterface() {
    rt::ShimFrame f("COM", "S_QueryInterface", 3);
    query_interface<Surface>(f,
                             {{kIidSurface, kFaceSurface, &g.vt_surf},
                              {kIidSurface2, kFaceSurface2, &g.vt_surf2},
                              {kIidSurface3, kFaceSurface3, &g.vt_surf3}},
                             &d3d_query_surface, kFaceSurface);
}

void S_AddAttachedSurface() {
    rt::ShimFrame f("COM", "S_AddAttachedSurface", 2);
    Surface* s = com_this<Surface>(f);
    Surface* other = object_at<Surface>(f.arg(1));
    if (!other) return f.ret(E_INVALIDARG);
    // The list holds this reference until the surface is destroyed.
    add_ref_object(other);
    s->attached.push_back(other);
    f.ret(DD_OK);
}

// The Blt counts of SKARVEL_D3D_DEBUG, summed up every 15 s.
void count_blt(Surface* dst, const blit::Rect& dr, Surface* src, const blit::Rect& sr, uint32_t flags) {
    // Keyed by the printed line, so blits with equal sizes, rectangles and flags are counted
    // together; the counts start over after each summary.
    static std::map<std::string, uint64_t> seen;
    static uint64_t last = 0;
    const char* dst_tag = dst->caps & kCapsPrimary ? "(prim)" : dst->caps & kCapsBackBuffer ? "(back)" : "";
    const char* src_tag = !src ? "" : src == dst ? "(self)" : src->caps & kCapsBackBuffer ? "(back)" : "";
    char text[200];
    std::snprintf(text, sizeof text, "dst %ux%u%s [%d,%d,%d,%d] <- src %ux%u%s [%d,%d,%d,%d] flags %x%s", dst->width,
                  dst->height, dst_tag, static_cast<int>(dr.left), static_cast<int>(dr.top),
                  static_cast<int>(dr.right), static_cast<int>(dr.bottom), src ? src->width : 0,
                  src ? src->height : 0, src_tag, static_cast<int>(sr.left), static_cast<int>(sr.top),
                  static_cast<int>(sr.right), static_cast<int>(sr.bottom), flags,
                  flags & kBltColorFill ? " FILL" : "");
    ++seen[text];
    const uint64_t now = ddraw_host.ticks_ms();
    if (now - last <= 15000) return;
    last = now;
    std::string summary = "Blt summary:\n";
    char line[240];
    for (const auto& [description, count] : seen) {
        std::snprintf(line, sizeof line, "  %6llu  %s\n", static_cast<unsigned long long>(count), description.c_str());
        summary += line;
    }
    rt::log("%s", summary.c_str());
    seen.clear();
}

blit::Key source_key(const Surface* src) { return {src->ck_on, src->ck_low, src->ck_high}; }

// True only for an exact cover; a rectangle that reaches past the surface does not count.
bool whole(const blit::Rect& r, const Surface* s) {
    return r.left == 0 && r.top == 0 && r.right == s->width && r.bottom == s->height;
}

// Tries the cases from cheapest to dearest: a depth fill goes to the GPU, a plain full copy to the
// primary is offered to present_blt, and the rest is drawn by the CPU in guest memory. The order
// of the CPU path matters: sync, draw, raise the generation, report the write, then present.
void S_Blt() {
    rt::ShimFrame f("COM", "S_Blt", 6);
    Surface* dst = com_this<Surface>(f);
    const uint32_t dst_rect = f.arg(1), src_rect = f.arg(3), flags = f.arg(4), fx_va = f.arg(5);
    Surface* src = object_at<Surface>(f.arg(2));
    const uint8_t* fx = is_null(fx_va) ? nullptr : guest_span(fx_va, kBltFxBytes);
    if (flags & kBltDepthFill) {
        // The depth is the low 16 bits of the fill value scaled to 0 to 1: 0xFFFF gives 1.0 and
        // 0x8000 about 0.5. Without effects the clear uses the far end, 1.0.
        gpu::clear(2, 0, fx ? static_cast<float>(at(fx, 80) & 0xFFFF) / 65535.0f : 1.0f);
        return f.ret(DD_OK);
    }
    ensure_pixels(dst);
    if (src) ensure_pixels(src);
    const blit::Rect dr = rect_or_whole(dst_rect, dst->width, dst->height);
    const blit::Rect sr = src ? rect_or_whole(src_rect, src->width, src->height) : blit::Rect{0, 0, 0, 0};
    if (d3d_debug()) count_blt(dst, dr, src, sr, flags);

    // Only an unscaled copy of a whole source with no flag but WAIT qualifies, at any position on
    // the primary. If present_blt declines, the blit goes on below as an ordinary one.
    if (src && (flags & kBltOnlyWait) == 0 && (dst->caps & kCapsPrimary) && whole(sr, src) &&
        dr.right - dr.left == src->width && dr.bottom - dr.top == src->height) {
        prof::RegionScope presenting(3);
        if (gpu::present_blt(src, dst, static_cast<int32_t>(dr.left), static_cast<int32_t>(dr.top), src->width,
                             src->height)) {
            prof::frame();
            return f.ret(DD_OK);
        }
    }

    // Has to come before the CPU touches either surface. The destination needs it too, as a blit
    // may cover only a part and the rest must be current.
    gpu::sync_to_cpu(dst);
    if (src) gpu::sync_to_cpu(src);
    const bool filled = flags & kBltColorFill;
    // A fill is tested before the missing source, since it needs none; without effects its colour
    // is 0.
    if (filled) {
        blit::fill(view(dst), dr, fx ? at(fx, 80) : 0);
    } else if (!src) {
        rt::log("Blt: unsupported flags %x without source\n", flags);
        return f.ret(E_NOTIMPL);
    } else {
        blit::Key key;
        // A key in the effects wins over the source's own. KEYSRC on a source without a key leaves
        // the default key, the same one S_BltFast uses for an unkeyed copy.
        if (flags & kBltKeySrcOverride && fx)
            key = {true, at(fx, 92), at(fx, 96)};
        else if (flags & kBltKeySrc && src->ck_on)
            key = source_key(src);
        blit::copy(view(dst), dr, view(src), sr, key, flags & kBltDdfx && fx ? at(fx, 4) : 0);
    }
    // The generation tells texture_for that its copy of this surface is out of date.
    ++dst->generation;
    gpu::cpu_wrote(dst);
    if ((dst->caps & kCapsVisibleFront) == kCapsVisibleFront) {
        g.front_dirty = true;
        // A copy over the whole visible surface is taken as a finished frame, shown at once and
        // held to the frame rate. Fills and partial copies only mark it dirty and are shown later
        // by ddraw_tick, so a frame built from many small blits is not paced at each one.
        if (!filled && whole(dr, dst)) {
            present(dst);
            pace_frame();
        }
    }
    f.ret(DD_OK);
}

void S_BltFast() {
    rt::ShimFrame f("COM", "S_BltFast", 6);
    Surface* dst = com_this<Surface>(f);
    Surface* src = object_at<Surface>(f.arg(3));
    if (!src) return f.ret(E_INVALIDARG);
    ensure_pixels(dst);
    ensure_pixels(src);
    gpu::sync_to_cpu(dst);
    gpu::sync_to_cpu(src);
    const blit::Rect sr = rect_or_whole(f.arg(4), src->width, src->height);
    // Widened to 64 bits so that adding the source size to a position near the 32-bit limit does
    // not overflow.
    const int64_t x = static_cast<int32_t>(f.arg(1)), y = static_cast<int32_t>(f.arg(2));
    // Takes its size from the source rectangle, so this method does not stretch.
    const blit::Rect dr{x, y, x + (sr.right - sr.left), y + (sr.bottom - sr.top)};
    const blit::Key key = f.arg(5) & kBltFastSrcColorKey ? source_key(src) : blit::Key{};
    blit::copy(view(dst), dr, view(src), sr, key, 0);
    ++dst->generation;
    gpu::cpu_wrote(dst);
    // Marks only and does not present or pace, unlike a full S_Blt.
    mark_dirty(dst);
    f.ret(DD_OK);
}

// Walks a host copy of the attachments, with the game's callback between its steps: the
// copy is a plain array so that the frame holds nothing to destroy.
void S_EnumAttachedSurfaces() {
    static constexpr rt::ShimNames kNames{"COM", "S_EnumAttachedSurfaces"};
    w32::GuestCallFrame f(kNames, 3);
    Surface* s = com_this<Surface>(f);
    const uint32_t context = f.arg(1), callback = f.arg(2);
    const char* face = calling_face(s, f.arg(0));
    // Count and copy are taken before any guest code runs, and the surface itself is not read
    // again after that, so the callback may change its attachments.
    const size_t count = s->attached.size();
    Surface** walk = new Surface*[count];
    std::copy(s->attached.begin(), s->attached.end(), walk);
    for (size_t i = 0; i < count; ++i) {
        Surface* a = walk[i];
        // An earlier callback may have destroyed this one; the test must come before anything
        // reads it.
        if (!alive(a)) continue;
        // The surface is handed over with a reference of its own, taken before the guest sees the
        // pointer.
        add_ref_object(a);
        const uint32_t desc = rt::heap_alloc(kDescBytes, true);
        store32(desc, kDescBytes);
        write_desc(describe(a), desc, 0);
        const uint32_t pointer = ddraw_surface_face(a, face);
        const uint32_t answer = rt::guest_call_stdcall(callback, {pointer, desc, context});
        rt::heap_free(desc);
        if (answer == 0) break;
    }
    delete[] walk;
    f.ret(DD_OK);
}

// Offers the first back buffer to the GPU, then rotates the pixel memory through the chain while
// the surface objects, and so the guest's pointers to them, stay put. The target and flag
// arguments are not looked at.
void S_Flip() {
    rt::ShimFrame f("COM", "S_Flip", 3);
    Surface* s = com_this<Surface>(f);
    // Only surfaces of the primary's own shape rotate: another pitch over a smaller
    // block would send every later write past its end.
    std::vector<Surface*> chain;
    for (Surface* a : s->attached) {
        if ((a->caps & (kCapsBackBuffer | kCapsFlip)) && a->width == s->width && a->height == s->height &&
            a->pitch == s->pitch && a->bpp == s->bpp)
            chain.push_back(a);
    }
    prof::frame();
    prof::RegionScope presenting(3);
    // Asked before the rotation, while the first back buffer still owns the frame that was just
    // drawn.
    const bool d3d_frame = !chain.empty() && gpu::present_flip(chain.front());
    // The CPU will show this frame, so the chain's pixels must be in guest memory before their
    // addresses move to other surfaces.
    if (!d3d_frame)
        for (Surface* c : chain) gpu::sync_to_cpu(c);
    if (!chain.empty()) {
        // The blocks move with their addresses, so a later duplicate shares the right one.
        ensure_pixels(s);
        for (Surface* c : chain) ensure_pixels(c);
        // With primary A and back buffers B and C, the primary ends up with B's memory, the first
        // back buffer with C's and the last with A's.
        const uint32_t first_pixels = s->pixels;
        std::shared_ptr<PixelBlock> first_block = std::move(s->pixel_block);
        Surface* previous = s;
        for (Surface* c : chain) {
            previous->pixels = c->pixels;
            previous->pixel_block = std::move(c->pixel_block);
            previous = c;
        }
        previous->pixels = first_pixels;
        previous->pixel_block = std::move(first_block);
        // Their pixels changed without a write, so textures made from them have to be converted
        // again.
        for (Surface* c : chain) ++c->generation;
    }
    // Comes after the rotation, when the primary holds the new frame. With no matching back buffer
    // it shows the primary as it is.
    if (!d3d_frame) present(s);
    f.ret(DD_OK);
}

void S_GetAttachedSurface() {
    rt::ShimFrame f("COM", "S_GetAttachedSurface", 3);
    Surface* s = com_this<Surface>(f);
    const uint32_t caps_va = f.arg(1), out = f.arg(2);
    // The first attachment that has all the wanted bits is returned; without a caps pointer
    // nothing is wanted and the first attachment matches.
    const uint32_t wanted = is_null(caps_va) ? 0 : load32(caps_va);
    for (Surface* a : s->attached) {
        if ((a->caps & wanted) != wanted) continue;
        add_ref_object(a);
        // Answers with the same interface version the game called through.
        store_out(out, ddraw_surface_face(a, calling_face(s, f.arg(0))));
        return f.ret(DD_OK);
    }
    store_out(out, 0);
    f.ret(DDERR_NOTFOUND);
}

void S_GetClipper() {
    rt::ShimFrame f("COM", "S_GetClipper", 2);
    hand_out(f, com_this<Surface>(f)->clipper, kFaceClipper, g.vt_clip, DDERR_NOCLIPPERATTACHED);
}

void S_GetPalette() {
    rt::ShimFrame f("COM", "S_GetPalette", 2);
    hand_out(f, com_this<Surface>(f)->palette, kFacePalette, g.vt_pal, DDERR_NOPALETTEATTACHED);
}

void S_GetColorKey() {
    rt::ShimFrame f("COM", "S_GetColorKey", 3);
    Surface* s = com_this<Surface>(f);
    // Only the source blit key is kept, so a request for another kind is answered as not found,
    // like a surface without a key.
    if (!(f.arg(1) & kColorKeySrcBlt) || !s->ck_on) return f.ret(DDERR_NOTFOUND);
    const uint32_t key = f.arg(2);
    if (!is_null(key)) {
        uint8_t* p = guest_span(key, 8);
        put(p, 0, s->ck_low);
        put(p, 4, s->ck_high);
    }
    f.ret(DD_OK);
}

void S_SetColorKey() {
    rt::ShimFrame f("COM", "S_SetColorKey", 3);
    Surface* s = com_this<Surface>(f);
    if (f.arg(1) & kColorKeySrcBlt) {
        const uint32_t key = f.arg(2);
        // A null key switches keying off. Other kinds of key are accepted with DD_OK and ignored.
        s->ck_on = !is_null(key);
        if (s->ck_on) {
            const uint8_t* p = guest_span(key, 8);
            s->ck_low = at(p, 0);
            s->ck_high = at(p, 4);
        }
    }
    f.ret(DD_OK);
}

void S_GetDC() {
    rt::ShimFrame f("COM", "S_GetDC", 2);
    Surface* s = com_this<Surface>(f);
    // The guest may read the pixels next, so they are brought up to date as for a lock.
    gpu::sync_to_cpu(s);
    ensure_pixels(s);
    if (!g.gdc_warned) {
        g.gdc_warned = true;
        rt::log("IDirectDrawSurface::GetDC: GDI drawing on surfaces is not rendered\n");
    }
    store_out(f.arg(1), kPseudoDc);
    f.ret(DD_OK);
}

void S_GetPixelFormat() {
    rt::ShimFrame f("COM", "S_GetPixelFormat", 2);
    Surface* s = com_this<Surface>(f);
    if (!is_null(f.arg(1))) write_pixel_format(guest_span(f.arg(1), kPixelFormatBytes), describe(s));
    f.ret(DD_OK);
}

void S_GetSurfaceDesc() {
    rt::ShimFrame f("COM", "S_GetSurfaceDesc", 2);
    Surface* s = com_this<Surface>(f);
    // No address is given here; the game gets one from S_Lock.
    write_desc(describe(s), f.arg(1), 0);
    f.ret(DD_OK);
}

void S_Lock() {
    rt::ShimFrame f("COM", "S_Lock", 5);
    Surface* s = com_this<Surface>(f);
    // The guest reads and writes memory directly after this call, so the pixels must be current
    // before the address goes out.
    gpu::sync_to_cpu(s);
    ensure_pixels(s);
    uint32_t address = s->pixels;
    const uint32_t rect = f.arg(1);
    if (!is_null(rect)) {
        const uint8_t* p = guest_span(rect, 8);
        const int64_t left = static_cast<int32_t>(at(p, 0)), top = static_cast<int32_t>(at(p, 4));
        // A top-left outside the surface would hand out an address outside its block.
        if (left < 0 || top < 0 || left >= s->width || top >= s->height) return f.ret(E_INVALIDARG);
        // At pitch 1280 and 16 bits, left 10 and top 2 add 2 * 1280 + 2 * 10 = 2580 bytes. Only
        // the corner of the rectangle matters; size and pitch describe the whole surface.
        address += static_cast<uint32_t>(uint64_t{s->pitch} * top + uint64_t{s->bpp / 8} * left);
    }
    write_desc(describe(s), f.arg(2), address);
    f.ret(DD_OK);
}

// Replaces a held reference: the new one is taken before the old one goes, so setting
// the same object again never destroys it.
template <class T>
void replace_held(T** held, T* next) {
    if (next) add_ref_object(next);
    T* old = *held;
    *held = next;
    if (old) release_object(old);
}

void S_SetClipper() {
    rt::ShimFrame f("COM", "S_SetClipper", 2);
    Surface* s = com_this<Surface>(f);
    replace_held(&s->clipper, object_at<Clipper>(f.arg(1)));
    f.ret(DD_OK);
}

void S_SetPalette() {
    rt::ShimFrame f("COM", "S_SetPalette", 2);
    Surface* s = com_this<Surface>(f);
    replace_held(&s->palette, object_at<Palette>(f.arg(1)));
    // The new palette may have the same version number as the old one, so the surface's own
    // counter has to show the change.
    ++s->generation;
    mark_dirty(s);
    f.ret(DD_OK);
}

void S_Unlock() {
    rt::ShimFrame f("COM", "S_Unlock", 2);
    Surface* s = com_this<Surface>(f);
    // It is not known what the guest wrote between lock and unlock, so each unlock counts as a
    // change of the whole surface.
    ++s->generation;
    gpu::cpu_wrote(s);
    mark_dirty(s);
    f.ret(DD_OK);
}

void S_GetDDInterface() {
    rt::ShimFrame f("COM", "S_GetDDInterface", 2);
    Surface* s = com_this<Surface>(f);
    // The owner is null once the DirectDraw object has been destroyed, since surfaces can outlive
    // it.
    if (!s->owner) {
        store_out(f.arg(1), 0);
        return f.ret(E_NOINTERFACE);
    }
    add_ref_object(s->owner);
    store_out(f.arg(1), expose(s->owner, kFaceDraw, g.vt_dd1));
    f.ret(DD_OK);
}

// ---- palettes and clippers ------------------------------------------------------------

// Entries base.. of the palette that a guest array of `count` words covers.
uint32_t entry_count(uint32_t base, uint32_t count) { return base > 255 ? 0 : std::min(count, 256 - base); }

void P_GetEntries() {
    rt::ShimFrame f("COM", "P_GetEntries", 5);
    Palette* p = com_this<Palette>(f);
    const uint32_t base = f.arg(2), n = entry_count(base, f.arg(3)), entries = f.arg(4);
    if (n && !is_null(entries)) std::memcpy(guest_span(entries, 4 * n), p->entries + base, 4 * n);
    f.ret(DD_OK);
}

void P_SetEntries() {
    rt::ShimFrame f("COM", "P_SetEntries", 5);
    Palette* p = com_this<Palette>(f);
    const uint32_t base = f.arg(2), n = entry_count(base, f.arg(3)), entries = f.arg(4);
    if (n && !is_null(entries)) std::memcpy(p->entries + base, guest_span(entries, 4 * n), 4 * n);
    // texture_for compares this number, so paletted textures are converted again at their next
    // use.
    ++p->version;
    // New colours change the picture without any pixel write, so the screen has to be presented
    // again.
    if (g.current_front && g.current_front->palette == p) g.front_dirty = true;
    f.ret(DD_OK);
}

void C_GetClipList() {
    rt::ShimFrame f("COM", "C_GetClipList", 4);
    com_this<Clipper>(f);
    f.ret(E_NOTIMPL);
}

void C_SetHWnd() {
    rt::ShimFrame f("COM", "C_SetHWnd", 3);
    com_this<Clipper>(f)->hwnd = f.arg(2);
    f.ret(DD_OK);
}

// ---- the tables ----------------------------------------------------------------------

void init_vtables() {
    // Runs once per process; later calls return here, so each entry point may call it freely.
    if (g.vt_dd1) return;
    // The position in the array is the method's slot in the COM interface, so the order is fixed.
    // A null holds the place of a method without a function, which keeps the later ones at their
    // index.
    const RecompFn dd1[] = {
        &DD_QueryInterface, &add_ref_method<kDdAddRef>, &release_method<kDdRelease>, &answer_ok<kDdCompact, 0>,
        &DD_CreateClipper, &DD_CreatePalette, &DD_CreateSurface, &DD_DuplicateSurface, &DD_EnumDisplayModes,
        nullptr,  // EnumSurfaces
        &answer_ok<kDdFlipToGdi, 0>, &DD_GetCaps, &DD_GetDisplayMode, &DD_GetFourCCCodes, &DD_GetGDISurface,
        &answer_value<kDdMonitorFrequency, DDraw, &sixty>, &answer_value<kDdScanLine, DDraw, &zero_dd>,
        &answer_value<kDdVblankStatus, DDraw, &vblank_toggle>, &answer_ok<kDdInitialize, 1>,
        &answer_ok<kDdRestoreMode, 0>, &DD_SetCooperativeLevel, &DD_SetDisplayMode1, &answer_ok<kDdWaitVblank, 2>};
    RecompFn dd2[24];
    std::copy(std::begin(dd1), std::end(dd1), dd2);
    // The second version is the first with slot 21 replaced by the six-argument form and one
    // method added at slot 23.
    dd2[21] = &DD_SetDisplayMode2;
    dd2[23] = &DD_GetAvailableVidMem;
    const RecompFn surface[] = {
        &S_QueryInterface, &add_ref_method<kSAddRef>, &release_method<kSRelease>, &S_AddAttachedSurface,
        nullptr,  // AddOverlayDirtyRect
        &S_Blt,
        nullptr,  // BltBatch
        &S_BltFast,
        nullptr,  // DeleteAttachedSurface
        &S_EnumAttachedSurfaces,
        nullptr,  // EnumOverlayZOrders
        &S_Flip, &S_GetAttachedSurface, &answer_ok<kSGetBltStatus, 1>, &answer_value<kSGetCaps, Surface, &surface_caps>,
        &S_GetClipper, &S_GetColorKey, &S_GetDC, &answer_ok<kSGetFlipStatus, 1>,
        nullptr,  // GetOverlayPosition
        &S_GetPalette, &S_GetPixelFormat, &S_GetSurfaceDesc, &answer_ok<kSInitialize, 2>, &answer_ok<kSIsLost, 0>,
        &S_Lock, &answer_ok<kSReleaseDc, 1>, &answer_ok<kSRestore, 0>, &S_SetClipper, &S_SetColorKey,
        nullptr,  // SetOverlayPosition
        &S_SetPalette, &S_Unlock,
        nullptr, nullptr, nullptr,  // UpdateOverlay, UpdateOverlayDisplay, UpdateOverlayZOrder
        &S_GetDDInterface, &answer_ok<kSPageLock, 1>, &answer_ok<kSPageUnlock, 1>};
    static_assert(std::size(surface) == 39);
    const RecompFn palette[] = {&no_interface<kPQueryInterface>, &add_ref_method<kPAddRef>,
                                &release_method<kPRelease>,        &answer_value<kPGetCaps, Palette, &palette_caps>,
                                &P_GetEntries,                     &answer_ok<kPInitialize, 3>,
                                &P_SetEntries};
    const RecompFn clipper[] = {&no_interface<kCQueryInterface>,
                                &add_ref_method<kCAddRef>,
                                &release_method<kCRelease>,
                                &C_GetClipList,
                                &answer_value<kCGetHWnd, Clipper, &clipper_hwnd>,
                                &answer_ok<kCInitialize, 2>,
                                &answer_value<kCIsClipListChanged, Clipper, &zero_clipper>,
                                &answer_ok<kCSetClipList, 2>,
                                &C_SetHWnd};
    g.vt_dd1 = make_vtable(kFaceDraw, dd1, 23);
    g.vt_dd2 = make_vtable(kFaceDraw2, dd2, 24);
    // The first version's 36 methods are the start of the second's 39, so both are built from one
    // array.
    g.vt_surf = make_vtable(kFaceSurface, surface, 36);
    g.vt_surf2 = make_vtable(kFaceSurface2, surface, 39);
    g.vt_surf3 = make_vtable(kFaceSurface3, surface, 40);
    g.vt_pal = make_vtable(kFacePalette, palette, 7);
    g.vt_clip = make_vtable(kFaceClipper, clipper, 9);
}

}  // namespace

// Clock, delay and presentation go through this table, so replacing an entry redirects them
// without touching the callers.
DDrawHost ddraw_host = {&sdl_ticks_ms, &sdl_ticks_ns, &sdl_delay_precise, &host::present_pal8, &host::present_rgb16};

// Runs when the last surface that shares the block lets go of it.
PixelBlock::~PixelBlock() { rt::heap_free(address); }

DDraw::~DDraw() {
    // Its surfaces live on; they must not reach it any more.
    for (Surface* s : g.surfaces)
        if (s->owner == this) s->owner = nullptr;
}

// Registered from construction on, which is what alive and the DirectDraw destructor rely on.
Surface::Surface() { g.surfaces.insert(this); }

Surface::~Surface() {
    // Called first, while palette, pixels and attachments are still in place for the handler.
    if (on_destroy) on_destroy(this);
    // The list is emptied before anything is released, because releasing an attachment can run its
    // destructor and other code that must not find a half-released list.
    const std::vector<Surface*> held = std::move(attached);
    for (Surface* a : held) release_object(a);
    // Frees the guest memory only if no duplicate still shares it.
    pixel_block.reset();
    if (owner && owner->primary == this) owner->primary = nullptr;
    // However it dies (as an attachment too), the tick must not present it afterwards.
    if (g.current_front == this) g.current_front = nullptr;
    if (palette) release_object(palette);
    if (clipper) release_object(clipper);
    g.surfaces.erase(this);
}

Palette::~Palette() = default;
Clipper::~Clipper() = default;

uint32_t ddraw_surface_face(Surface* surface, const char* name) {
    // Callers outside this file may come before the tables exist, and the addresses below would
    // then be zero.
    init_vtables();
    if (std::strcmp(name, kFaceSurface2) == 0) return expose(surface, kFaceSurface2, g.vt_surf2);
    if (std::strcmp(name, kFaceSurface3) == 0) return expose(surface, kFaceSurface3, g.vt_surf3);
    return expose(surface, kFaceSurface, g.vt_surf);
}

bool d3d_debug() {
    // Read once at the first call; changing the variable later has no effect.
    static const bool on = rt::env_var("SKARVEL_D3D_DEBUG").has_value();
    return on;
}

void ddraw_tick() {
    if (!g.front_dirty || !g.current_front) return;
    // After a presentation at 100 ms, a tick at 114 ms still waits and one at 115 ms presents. The
    // dirty flag stays set meanwhile, so the change is shown late and not lost.
    if (ddraw_host.ticks_ms() - g.last_present_ms > 14) present(g.current_front);
}

}  // namespace dx

SKARVEL_SHIM_RUNS_GUEST(DDRAW, DirectDrawEnumerateA, 2) {
    const uint32_t description = rt::alloc_cstr("Primary Display Driver");
    const uint32_t name = rt::alloc_cstr("display");
    // Reports a single display with a null GUID; the callback's answer is not needed, as there is
    // no second one to go on to.
    rt::guest_call_stdcall(f.arg(0), {0, description, name, f.arg(1)});
    return 0;
}

SKARVEL_SHIM(DDRAW, DirectDrawCreate, 3) {
    // Must come before expose, which needs the address of the finished table.
    dx::init_vtables();
    auto* dd = new dx::DDraw;
    const uint32_t pointer = dx::expose(dd, dx::kFaceDraw, dx::g.vt_dd1);
    dx::store_out(f.arg(1), pointer);
    rt::log("DirectDrawCreate -> 0x%08x\n", pointer);
    f.ret(dx::DD_OK);
}
