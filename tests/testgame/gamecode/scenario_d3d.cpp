// Scenarios "d3d" and "d3d-hostile": the game's Direct3D road, every call through an
// import slot or a guest vtable. A window, 640x480x16 with a primary, a back buffer and a
// z-buffer; IDirect3D from the DirectDraw object, its device enumeration and search, the
// HAL device on the back buffer, its caps and texture formats; textures in the four
// formats filled by Lock and loaded; a background material, a viewport, a light and an
// execute buffer. "d3d" then draws frames of execute buffers (render-state blocks, a
// vertex copy, triangle lists, a status and two branches) and flips them; "d3d-hostile"
// runs malformed streams, each of which must answer S_OK. Every check is reported with
// OutputDebugStringA; the exit code is 0 when all held, else the number of the first
// that failed (5 when Direct3D is not offered).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "host/gpu.h"
#include "tests/testgame/d3d_hud_scene.h"
#include "tests/testgame/d3d_scenario_scene.h"
#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace d3d_scene;

// E_NOINTERFACE is the one answer that set_up_direct3d reads as Direct3D not being offered.
// E_INVALIDARG is what Execute must give for something that is no execute buffer.
constexpr uint32_t kOk = 0, kENoInterface = 0x80004002, kEInvalidArg = 0x80070057;

// Slots.
enum DdSlot : uint32_t { kQueryInterface = 0, kRelease = 2, kCreatePalette = 5, kCreateSurface = 6,
                         kSetCooperativeLevel = 20, kSetDisplayMode = 21 };
// These numbers are vtable indices for com_call, counted from QueryInterface at 0. COM puts the
// three IUnknown methods first, so kQueryInterface and kRelease of DdSlot also serve for surfaces
// and textures.
enum SurfaceSlot : uint32_t { kAddAttachedSurface = 3, kBlt = 5, kFlip = 11, kGetAttachedSurface = 12, kLock = 25,
                              kSetColorKey = 29, kSetPalette = 31, kUnlock = 32 };
enum D3DSlot : uint32_t { kEnumDevices = 4, kCreateLight = 5, kCreateMaterial = 6, kCreateViewport = 7,
                          kFindDevice = 8 };
enum DevSlot : uint32_t { kGetCaps = 4, kCreateExecuteBuffer = 6, kGetStats = 7, kExecute = 8, kAddViewport = 9,
                          kEnumTextureFormats = 14, kBeginScene = 19, kEndScene = 20 };
// Unscoped enumerators share the namespace, so Lock and Unlock of an execute buffer carry a
// prefix: index 4 here, against 25 for the surface's kLock.
enum EbSlot : uint32_t { kEbLock = 4, kEbUnlock = 5, kSetExecuteData = 6, kGetExecuteData = 7 };
enum VpSlot : uint32_t { kGetViewport = 4, kSetViewport = 5, kSetBackground = 8, kClear = 12, kAddLight = 13 };
enum MatSlot : uint32_t { kSetMaterial = 4, kMatGetHandle = 6 };
enum TexSlot : uint32_t { kTexGetHandle = 4, kTexLoad = 6 };
enum LightSlot : uint32_t { kSetLight = 4, kGetLight = 5 };

// Interface and device GUIDs are kept as bytes in guest memory order, so put_iid can copy them and
// memcmp can compare them without conversion.
constexpr uint8_t kIidDirect3D[16] = {0x80, 0x00, 0xBA, 0x3B, 0x21, 0x24, 0xCF, 0x11,
                                      0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
// Used in two ways: it is the GUID expected from EnumDevices and FindDevice, and the interface
// asked of a render target surface to obtain its device.
constexpr uint8_t kIidHal[16] = {0xE0, 0x3D, 0xE6, 0x84, 0xAA, 0x46, 0xCF, 0x11,
                                 0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E};
constexpr uint8_t kIidTexture[16] = {0xE0, 0xD9, 0xDC, 0x2C, 0xA0, 0x25, 0xCF, 0x11,
                                     0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};

constexpr uint32_t kCapsBackBuffer = 0x4, kCapsComplex = 0x8, kCapsFlip = 0x10, kCapsOffscreen = 0x40,
                   kCapsPrimary = 0x200,
                   kCapsSystemMemory = 0x800, kCapsTexture = 0x1000, kCaps3dDevice = 0x2000,
                   kCapsZBuffer = 0x20000;
// A descriptor's flags say which of its fields count. describe adds kDescPixelFormat itself when
// it is given a format; format_callback expects exactly kDescCaps | kDescPixelFormat, 0x1001.
constexpr uint32_t kDescCaps = 0x1, kDescHeight = 0x2, kDescWidth = 0x4, kDescBackBufferCount = 0x20,
                   kDescPixelFormat = 0x1000;
constexpr uint32_t kBufferBytes = kD3dBufferBytes;
// A vertex takes 32 bytes, so 0x1000 / 32 = 128 vertices fit before the instructions. The stream
// is written after the vertices and would overwrite any beyond that.
constexpr uint32_t kStreamAt = 0x1000;  // instructions after the vertices

// The scenario's globals, in .data.
constexpr uint32_t kGlobals = 0x4C7000;
// Zero means that no check has failed, so a check must not be numbered 0. finish hands this word
// to ExitProcess.
constexpr uint32_t kFirstFailure = kGlobals + 0x00;
// The enumeration callbacks are entered through guest addresses and share no C++ locals with
// set_up_direct3d, so they leave their results in these words.
constexpr uint32_t kDeviceCalls = kGlobals + 0x04;
constexpr uint32_t kDeviceOk = kGlobals + 0x08;
// Doubles as the index into kFormats of the offer expected next.
constexpr uint32_t kFormatCalls = kGlobals + 0x0C;
constexpr uint32_t kFormatsOk = kGlobals + 0x10;
// The two context values must reach the callbacks unchanged; they differ, so one enumeration's
// context cannot pass for the other's.
constexpr uint32_t kDeviceContext = 0xD3D0;
constexpr uint32_t kFormatContext = 0xF0F0;
constexpr uint32_t kMode169Flag = 0x4DC0D4;  // the game's live 16:9 mode
constexpr int kLetterboxFlips = 121;  // snapshots without an interval: the 1st and the 121st

// The frame below ebp: out-parameters and structures.
struct Frame {
    // The frame's lowest address, equal to esp once open_frame has made room. The out slots begin
    // here and the GUID sits at 0x80, so 0x80 / 4 = 32 slots fit and an Out index must stay below
    // 32.
    uint32_t base;
    uint32_t out(uint32_t i) const { return base + 4 * i; }
    uint32_t iid() const { return base + 0x080; }
    // There are 128 bytes up to record(). describe and lock both build their descriptor here, so a
    // description must be written anew after a lock.
    uint32_t desc() const { return base + 0x100; }
    uint32_t record() const { return base + 0x180; }  // 512 bytes: descriptions, results
    uint32_t table() const { return base + 0x400; }   // 1024 bytes: a palette
    // The last 256 bytes of the frame. The lines copied here come from buffers of at most 200
    // bytes, or are short literals.
    uint32_t text() const { return base + 0x800; }
};
constexpr uint32_t kFrameBytes = 0x900;
// Slot indices for Frame::out. The texture groups hold one slot per format and are indexed by
// adding the format number: the handle of format 2 is slot 24 + 2 = 26, at base + 0x68.
enum Out : uint32_t {
    kHwnd, kDd, kPrimary, kBack, kZ, kD3d, kDevice, kPalette, kMaterial, kViewport, kLight, kBuffer, kSource,
    kTextures = 16,  // four surfaces
    kTextureFaces = 20,
    kHandles = 24,
    kSpare = 28,
};

// Gives the helpers return addresses that depend on the running scenario, so the same helper
// passes different ones for "d3d" and "d3d-hud".
uint32_t site_of(uint32_t scenario, uint32_t offset) { return scenario + offset; }

void fill_bytes(uint32_t va, uint8_t value, uint32_t n) { std::memset(M + va, value, n); }
// Taking the array by reference lets only a 16-byte array compile, which matches the fixed copy
// length.
void put_iid(const Frame& fr, const uint8_t (&iid)[16]) { std::memcpy(M + fr.iid(), iid, 16); }
// memcpy allows any alignment, which matters for 16-bit fields and pixels at odd word positions.
void st16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }
void stf(uint32_t va, float v) { std::memcpy(M + va, &v, 4); }

// Logs the result and goes on, so one run reports the later checks too. Only the first failing
// number is kept, and later failures do not replace it.
void check(const Frame& fr, bool ok, uint32_t number, const char* what) {
    char line[200];
    std::snprintf(line, sizeof line, "d3d check %u %s: %s\n", number, ok ? "ok" : "FAILED", what);
    // The API takes a guest address, so the host-side line is copied into guest memory, with its
    // terminator.
    std::memcpy(M + fr.text(), line, std::strlen(line) + 1);
    call_api("KERNEL32", "OutputDebugStringA", {fr.text()}, kD3dScenario + 0x700);
    if (!ok && ld32(kFirstFailure) == 0) st32(kFirstFailure, number);
}

// Ends the scenario through ExitProcess instead of returning, so the frame made by open_frame is
// not unwound. The passed line appears only when no check failed.
void finish(const Frame& fr, const char* passed) {
    const uint32_t failure = ld32(kFirstFailure);
    if (failure == 0) {
        std::memcpy(M + fr.text(), passed, std::strlen(passed) + 1);
        call_api("KERNEL32", "OutputDebugStringA", {fr.text()}, kD3dScenario + 0x710);
    }
    call_api("KERNEL32", "ExitProcess", {failure}, kD3dScenario + 0x720);
}

// A DDSURFACEDESC for CreateSurface, with an optional pixel format.
void describe(const Frame& fr, uint32_t flags, uint32_t caps, uint32_t width = 0, uint32_t height = 0,
              uint32_t count = 0, const Format* format = nullptr) {
    // Clearing first leaves zero in the fields a caller does not set, and removes what an earlier
    // description or lock left behind.
    fill_bytes(fr.desc(), 0, 124);
    st32(fr.desc(), 108);
    st32(fr.desc() + 4, flags | (format ? kDescPixelFormat : 0));
    st32(fr.desc() + 8, height);
    st32(fr.desc() + 12, width);
    st32(fr.desc() + 20, count);  // back buffers, or z-buffer depth
    st32(fr.desc() + 104, caps);
    // Without a format the pixel-format fields stay zero and their flag stays unset.
    if (!format) return;
    // The nested pixel format has a size of its own. It starts at 72 and takes 32 bytes, ending at
    // 104, where the caps begin.
    st32(fr.desc() + 72, 32);
    // An 8-bit surface is requested with the RGB bit 0x40 added, whereas format_callback compares
    // an offer with the table's bare flags.
    st32(fr.desc() + 76, format->flags | (format->bits == 8 ? 0x40 : 0));
    st32(fr.desc() + 84, format->bits);
    st32(fr.desc() + 88, format->red);
    st32(fr.desc() + 92, format->green);
    st32(fr.desc() + 96, format->blue);
    st32(fr.desc() + 100, format->alpha);
}

// Locks the whole surface and hands back the guest address of its pixels and the row pitch in
// bytes. On failure neither output is written and the caller must not unlock.
bool lock(const Frame& fr, uint32_t surface, uint32_t* pixels, uint32_t* pitch, uint32_t site) {
    fill_bytes(fr.desc(), 0, 108);
    // The size goes in before the call, since DirectDraw structures identify themselves by it.
    st32(fr.desc(), 108);
    if (com_call(surface, kLock, {0, fr.desc(), 1, 0}, site) != kOk) return false;
    *pixels = ld32(fr.desc() + 36);
    *pitch = ld32(fr.desc() + 16);
    return true;
}

// 0x40B400: the device enumeration's callback (GUID*, description, name, HW desc, HEL desc, context).
void device_callback() {
    // On entry esp points at the return address, so the first argument is at esp + 4 and the sixth
    // at esp + 24.
    const uint32_t guid = ld32(R.esp + 4), description = ld32(R.esp + 8), name = ld32(R.esp + 12),
                   hw = ld32(R.esp + 16), hel = ld32(R.esp + 20), context = ld32(R.esp + 24);
    bool ok = std::memcmp(M + guid, kIidHal, 16) == 0 &&
              std::strcmp(reinterpret_cast<const char*>(M + description), "Metal HAL") == 0 &&
              std::strcmp(reinterpret_cast<const char*>(M + name), "Direct3D HAL") == 0 && context == kDeviceContext;
    // The hardware description must agree with what FindDevice and GetCaps report later: size 204,
    // flags 0x7FF and device caps 0xFF1.
    ok = ok && ld32(hw) == 204 && ld32(hw + 4) == 0x7FF && ld32(hw + 12) == 0xFF1 && ld32(hw + 168) == 0xFFFF;
    // The software description carries its size but no valid-field flags.
    ok = ok && ld32(hel) == 204 && ld32(hel + 4) == 0 && ld32(hel + 156) == 0;
    // Bad offers are counted as well. kDeviceOk holds the verdict on the latest call, which is
    // enough because set_up_direct3d also demands exactly one call.
    st32(kDeviceCalls, ld32(kDeviceCalls) + 1);
    st32(kDeviceOk, ok ? 1 : 0);
    // Returning 1 asks for the enumeration to continue, so a second device would show up in the
    // count.
    R.eax = 1;
    // A stdcall callback removes its own arguments: six of 4 bytes make 24.
    ret(24);
}

// 0x40B480: the texture-format callback (DDSURFACEDESC*, context): checks the offers in order.
void format_callback() {
    const uint32_t desc = ld32(R.esp + 4), context = ld32(R.esp + 8);
    const uint32_t n = ld32(kFormatCalls);
    // The range test comes first and guards the table read below: an offer beyond the last known
    // format fails here instead of indexing past kFormats.
    bool ok = n < kFormatCount && context == kFormatContext && ld32(desc) == 108 && ld32(desc + 4) == 0x1001 &&
              ld32(desc + 104) == kCapsTexture;
    if (ok) {
        const Format& f = kFormats[n];
        ok = ld32(desc + 76) == f.flags && ld32(desc + 84) == f.bits && ld32(desc + 88) == f.red &&
             ld32(desc + 92) == f.green && ld32(desc + 96) == f.blue && ld32(desc + 100) == f.alpha;
    }
    st32(kFormatCalls, n + 1);
    // The word is only cleared here, so one bad offer is not hidden by good ones after it.
    // set_up_direct3d sets it to 1 beforehand.
    if (!ok) st32(kFormatsOk, 0);
    R.eax = 1;
    ret(8);
}

// The window and DirectDraw at 640x480x16: a primary, its back buffer and a z-buffer on it.
void set_up_directdraw(const Frame& fr, uint32_t scenario) {
    const uint32_t site = site_of(scenario, 0x10);
    // The import slot's content is the guest address of DefWindowProcA itself, so the window needs
    // no procedure of its own. The record area holds the window class during the call.
    st32(fr.out(kHwnd), create_game_window(ld32(testgame::slot_of("USER32", "DefWindowProcA")), fr.record(), site));
    // The chain of ok && skips the calls after the first failure. The slots were zeroed by
    // open_frame, so a failed creation that writes nothing leaves 0 in its slot.
    bool ok = call_api("DDRAW", "DirectDrawCreate", {0, fr.out(kDd), 0}, site + 0x30) == kOk;
    const uint32_t dd = ld32(fr.out(kDd));
    // 0x11 combines fullscreen (1) and exclusive (0x10), which a change of display mode expects.
    ok = ok && com_call(dd, kSetCooperativeLevel, {ld32(fr.out(kHwnd)), 0x11}, site + 0x40) == kOk;
    ok = ok && com_call(dd, kSetDisplayMode, {kWidth, kHeight, 16}, site + 0x50) == kOk;
    // One primary with one back buffer. It is marked as a 3D target because the device is later
    // obtained from the back buffer.
    describe(fr, kDescCaps | kDescBackBufferCount, kCapsPrimary | kCapsFlip | kCapsComplex | kCaps3dDevice, 0, 0, 1);
    ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kPrimary), 0}, site + 0x60) == kOk;
    // GetAttachedSurface takes the caps to look for by address, so the word is put in the record
    // area first.
    st32(fr.record(), kCapsBackBuffer);
    ok = ok && com_call(ld32(fr.out(kPrimary)), kGetAttachedSurface, {fr.record(), fr.out(kBack)}, site + 0x70) == kOk;
    describe(fr, kDescCaps | kDescWidth | kDescHeight, kCapsZBuffer, kWidth, kHeight);  // 16 bits deep
    ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kZ), 0}, site + 0x80) == kOk;
    // The z-buffer is attached before set_up_direct3d asks the back buffer for its device, so the
    // device finds it there.
    ok = ok && com_call(ld32(fr.out(kBack)), kAddAttachedSurface, {ld32(fr.out(kZ))}, site + 0x90) == kOk;
    check(fr, ok, 10, "a window, 640x480x16 with a primary, a back buffer and a z-buffer");
}

// IDirect3D, its device and what they describe; false when Direct3D is not offered.
bool set_up_direct3d(const Frame& fr, uint32_t scenario) {
    const uint32_t site = site_of(scenario, 0x100);
    put_iid(fr, kIidDirect3D);
    const uint32_t queried = com_call(ld32(fr.out(kDd)), kQueryInterface, {fr.iid(), fr.out(kD3d)}, site);
    // Absence is told apart from failure: only E_NOINTERFACE with a null pointer returns false,
    // before any check is recorded. Another error goes on and fails check 11.
    if (queried == kENoInterface && ld32(fr.out(kD3d)) == 0) return false;
    const uint32_t d3d = ld32(fr.out(kD3d));
    check(fr, queried == kOk && d3d != 0, 11, "QueryInterface(IID_IDirect3D)");

    // The callback runs during this call, so its words can be read as soon as it returns.
    const uint32_t enumerated = com_call(d3d, kEnumDevices, {kDeviceCallback, kDeviceContext}, site + 0x10);
    check(fr, enumerated == kOk && ld32(kDeviceCalls) == 1 && ld32(kDeviceOk) == 1, 12,
          "EnumDevices offered the HAL device once, described");

    // The fill makes untouched bytes visible. The result is 4 + 16 + 204 + 204 = 428 bytes: size,
    // GUID at 4, hardware description at 20 and software description at 224. Its first word must
    // still be 0xABABABAB afterwards.
    fill_bytes(fr.record(), 0xAB, 428);
    const uint32_t found = com_call(d3d, kFindDevice, {fr.desc(), fr.record()}, site + 0x20);
    check(fr,
          found == kOk && ld32(fr.record()) == 0xABABABAB && std::memcmp(M + fr.record() + 4, kIidHal, 16) == 0 &&
              ld32(fr.record() + 20) == 204 && ld32(fr.record() + 24) == 0x7FF && ld32(fr.record() + 224) == 204,
          13, "FindDevice answered the HAL device and left the result's size");

    put_iid(fr, kIidHal);
    const uint32_t back = ld32(fr.out(kBack));
    // The device is not created through IDirect3D: it is an interface of the surface it renders
    // to.
    const uint32_t made = com_call(back, kQueryInterface, {fr.iid(), fr.out(kDevice)}, site + 0x30);
    const uint32_t device = ld32(fr.out(kDevice));
    check(fr, made == kOk && device != 0, 14, "the HAL device on the back buffer");

    // Two descriptions of 204 bytes lie side by side, 408 in all. The non-zero fill means a zero
    // found later was written by GetCaps.
    fill_bytes(fr.record(), 0xCD, 408);
    const uint32_t caps = com_call(device, kGetCaps, {fr.record(), fr.record() + 204}, site + 0x40);
    // The size word is skipped; the other 200 bytes of the software description must be zero.
    bool hel_zero = true;
    for (uint32_t i = 4; i < 204; ++i) hel_zero = hel_zero && ld8(fr.record() + 204 + i) == 0;
    check(fr,
          caps == kOk && ld32(fr.record()) == 204 && ld32(fr.record() + 12) == 0xFF1 &&
              ld32(fr.record() + 156) == 0x400 && ld32(fr.record() + 180) == 2048 && ld32(fr.record() + 204) == 204 &&
              hel_zero,
          15, "GetCaps: the hardware and the software description");

    // This has to precede the enumeration, because format_callback can only clear it. The count
    // checked afterwards catches missing or surplus offers.
    st32(kFormatsOk, 1);
    const uint32_t offered = com_call(device, kEnumTextureFormats, {kFormatCallback, kFormatContext}, site + 0x50);
    check(fr, offered == kOk && ld32(kFormatCalls) == kFormatCount && ld32(kFormatsOk) == 1, 16,
          "EnumTextureFormats offered RGB565, ARGB1555, ARGB4444 and PAL8");
    return true;
}

// A texture in each format: a system-memory source filled by Lock (PAL8 with its palette
// and colour key), loaded into a texture surface, which hands out its handle.
void set_up_textures(const Frame& fr, uint32_t scenario) {
    const uint32_t site = site_of(scenario, 0x200);
    const uint32_t dd = ld32(fr.out(kDd)), device = ld32(fr.out(kDevice));
    bool ok = true;
    for (int f = 0; f < kFormatCount; ++f) {
        const Format& format = kFormats[f];
        const uint32_t caps = kCapsTexture;
        // The two surfaces differ only in the system-memory cap. The descriptor is built again for
        // the second one instead of relying on what CreateSurface leaves in it.
        describe(fr, kDescCaps | kDescWidth | kDescHeight, caps | kCapsSystemMemory, kTextureSize, kTextureSize, 0,
                 &format);
        ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kSource), 0}, site) == kOk;
        describe(fr, kDescCaps | kDescWidth | kDescHeight, caps, kTextureSize, kTextureSize, 0, &format);
        ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kTextures + f), 0}, site + 0x10) == kOk;
        const uint32_t source = ld32(fr.out(kSource)), texture = ld32(fr.out(kTextures + f));
        uint32_t pixels = 0, pitch = 0;
        ok = ok && lock(fr, source, &pixels, &pitch, site + 0x20);
        // Testing ok here keeps the loop from writing through a zero address when the lock failed.
        for (uint32_t y = 0; ok && y < kTextureSize; ++y)
            for (uint32_t x = 0; x < kTextureSize; ++x) {
                // A palettised texel is one byte and the other formats use two, while the pitch
                // counts bytes in both cases.
                if (format.bits == 8)
                    M[pixels + y * pitch + x] = static_cast<uint8_t>(texel(f, x, y));
                else
                    st16(pixels + y * pitch + 2 * x, static_cast<uint16_t>(texel(f, x, y)));
            }
        ok = ok && com_call(source, kUnlock, {0}, site + 0x30) == kOk;
        if (format.bits == 8) {
            // 256 entries of 4 bytes fill the 1024-byte table area exactly.
            for (uint32_t i = 0; i < 256; ++i) st32(fr.table() + 4 * i, palette_entry(i));
            ok = ok && com_call(dd, kCreatePalette, {0x44, fr.table(), fr.out(kPalette), 0}, site + 0x40) == kOk;
            ok = ok && com_call(source, kSetPalette, {ld32(fr.out(kPalette))}, site + 0x50) == kOk;
            // A colour key is a range. Equal low and high values make it a single colour, and 0x8
            // sets it as the source key for blits.
            st32(fr.record(), kColourKey);
            st32(fr.record() + 4, kColourKey);
            ok = ok && com_call(source, kSetColorKey, {0x8, fr.record()}, site + 0x60) == kOk;
        }
        // The same GUID in the frame serves both queries below, one for the source and one for the
        // texture.
        put_iid(fr, kIidTexture);
        ok = ok && com_call(source, kQueryInterface, {fr.iid(), fr.out(kSpare)}, site + 0x70) == kOk;
        const uint32_t source_face = ld32(fr.out(kSpare));
        ok = ok && com_call(texture, kQueryInterface, {fr.iid(), fr.out(kTextureFaces + f)}, site + 0x80) == kOk;
        const uint32_t face = ld32(fr.out(kTextureFaces + f));
        ok = ok && com_call(face, kTexLoad, {source_face}, site + 0x90) == kOk;
        ok = ok && com_call(face, kTexGetHandle, {device, fr.out(kHandles + f)}, site + 0xA0) == kOk;
        // A handle must be non-zero, since 0 stands for no texture in the instruction stream.
        // Later formats are compared with the first handle, not with the one before.
        ok = ok && ld32(fr.out(kHandles + f)) != 0 && (f == 0 || ld32(fr.out(kHandles + f)) > ld32(fr.out(kHandles)));
        // The loaded texture holds the source's texels.
        ok = ok && lock(fr, texture, &pixels, &pitch, site + 0xB0);
        for (uint32_t y = 0; ok && y < kTextureSize; ++y)
            for (uint32_t x = 0; ok && x < kTextureSize; ++x) {
                // There is a 32-bit load but no 16-bit one in use here, so the low half is masked
                // out.
                const uint32_t got = format.bits == 8 ? ld8(pixels + y * pitch + x)
                                                      : (ld32(pixels + y * pitch + 2 * x) & 0xFFFF);
                ok = got == texel(f, x, y);
            }
        ok = ok && com_call(texture, kUnlock, {0}, site + 0xC0) == kOk;
        // The source goes; the texture keeps what it loaded (and the palette).
        com_call(source_face, kRelease, {}, site + 0xD0);
        // The texture interface was released just above, so this should drop the last reference,
        // and Release must answer 0. A load that kept a reference to its source would fail here.
        ok = ok && com_call(source, kRelease, {}, site + 0xE0) == 0;
    }
    check(fr, ok, 17, "textures in 565, 1555, 4444 and PAL8 filled, loaded and given handles");
}

// A background material, a viewport on the device, a light in it, and the execute buffer.
void set_up_scene(const Frame& fr, uint32_t scenario) {
    const uint32_t site = site_of(scenario, 0x300);
    const uint32_t d3d = ld32(fr.out(kD3d)), device = ld32(fr.out(kDevice));
    bool ok = com_call(d3d, kCreateMaterial, {fr.out(kMaterial), 0}, site) == kOk;
    const uint32_t material = ld32(fr.out(kMaterial));
    fill_bytes(fr.record(), 0, 68);
    st32(fr.record(), 68);
    // The first colour in the material, at offset 4, is the diffuse one, which a viewport shows
    // when the material is its background.
    for (int i = 0; i < 4; ++i) stf(fr.record() + 4 + 4 * i, kBackground[i]);
    ok = ok && com_call(material, kSetMaterial, {fr.record()}, site + 0x10) == kOk;
    // A handle belongs to one device; set_up_wide_frame therefore asks this material for another
    // one after changing devices.
    ok = ok && com_call(material, kMatGetHandle, {device, fr.out(kSpare)}, site + 0x20) == kOk;
    const uint32_t background = ld32(fr.out(kSpare));

    ok = ok && com_call(d3d, kCreateViewport, {fr.out(kViewport), 0}, site + 0x30) == kOk;
    const uint32_t viewport = ld32(fr.out(kViewport));
    // The viewport joins the device before it gets its values, the order Direct3D expects.
    ok = ok && com_call(device, kAddViewport, {viewport}, site + 0x40) == kOk;
    // Floats are given as their bit patterns. The scales are half the frame, 640 / 2 = 320 and 480
    // / 2 = 240, x and y reach 1.0, and depth runs from 0 to 1.
    const uint32_t vp[11] = {44, 0, 0, kWidth, kHeight, 0x43A00000 /* 320.0 */, 0x43700000 /* 240.0 */,
                             0x3F800000, 0x3F800000, 0, 0x3F800000};
    for (uint32_t i = 0; i < 11; ++i) st32(fr.record() + 4 * i, vp[i]);
    ok = ok && com_call(viewport, kSetViewport, {fr.record()}, site + 0x50) == kOk;
    // The copy read back goes 64 bytes further on, clear of the 44 bytes written. Zeroing it first
    // keeps old data from matching.
    fill_bytes(fr.record() + 64, 0, 44);
    ok = ok && com_call(viewport, kGetViewport, {fr.record() + 64}, site + 0x60) == kOk &&
         std::memcmp(M + fr.record(), M + fr.record() + 64, 44) == 0;
    ok = ok && com_call(viewport, kSetBackground, {background}, site + 0x70) == kOk;

    ok = ok && com_call(d3d, kCreateLight, {fr.out(kLight), 0}, site + 0x80) == kOk;
    const uint32_t light = ld32(fr.out(kLight));
    fill_bytes(fr.record(), 0, 64);
    st32(fr.record(), 64);
    st32(fr.record() + 4, 3);  // directional
    stf(fr.record() + 8, 1.0f);
    ok = ok && com_call(light, kSetLight, {fr.record()}, site + 0x90) == kOk;
    // With this fill, a byte that GetLight leaves unwritten differs from what was set and fails
    // the comparison.
    fill_bytes(fr.record() + 64, 0xEE, 64);
    ok = ok && com_call(light, kGetLight, {fr.record() + 64}, site + 0xA0) == kOk &&
         std::memcmp(M + fr.record(), M + fr.record() + 64, 64) == 0;
    ok = ok && com_call(viewport, kAddLight, {light}, site + 0xB0) == kOk;
    check(fr, ok, 18, "a background material, a viewport with its values and a light");

    fill_bytes(fr.desc(), 0, 24);
    st32(fr.desc(), 24);
    // Flag 1 says that only the buffer size is given; the address of the memory is learnt from
    // Lock.
    st32(fr.desc() + 4, 1);
    st32(fr.desc() + 12, kBufferBytes);
    // Plain assignment starts a new verdict, so check 19 does not repeat a failure already
    // reported as 18.
    ok = com_call(device, kCreateExecuteBuffer, {fr.desc(), fr.out(kBuffer), 0}, site + 0xC0) == kOk;
    fill_bytes(fr.desc(), 0, 24);
    // Lock must return flags 5, which is size (1) plus data pointer (4), with the size at offset
    // 12 and a non-zero guest address at 16.
    st32(fr.desc(), 24);
    ok = ok && com_call(ld32(fr.out(kBuffer)), kEbLock, {fr.desc()}, site + 0xD0) == kOk &&
         ld32(fr.desc() + 4) == 5 && ld32(fr.desc() + 12) == kBufferBytes && ld32(fr.desc() + 16) != 0;
    ok = ok && com_call(ld32(fr.out(kBuffer)), kEbUnlock, {}, site + 0xE0) == kOk;
    check(fr, ok, 19, "CreateExecuteBuffer and its Lock");
}

// Writes instructions at `p` as the game does.
struct Writer {
    // Guest address of the next byte to write. The helpers advance it, so the stream's length is p
    // minus its start.
    uint32_t p;
    // An instruction is a 4-byte header followed by count records of size bytes. The header must
    // agree with what is written after it, as nothing here checks that.
    void header(uint8_t op, uint8_t size, uint16_t count) {
        M[p] = op;
        M[p + 1] = size;
        st16(p + 2, count);
        p += 4;
    }
    void u32(uint32_t v) {
        st32(p, v);
        p += 4;
    }
    void u16(uint16_t v) {
        st16(p, v);
        p += 2;
    }
    // One state per instruction, 12 bytes in all. draw_frame puts a whole table under a single
    // header instead.
    void state(uint32_t type, uint32_t value) {
        header(8, 8, 1);
        u32(type);
        u32(value);
    }
    // The record is 4 + 2 + 2 + 4 + 4 = 16 bytes. Triangles index the copied vertices, so a copy
    // must come before the lists that use it.
    void process(uint16_t start, uint16_t dest, uint32_t count) {
        header(9, 16, 1);
        u32(2);  // COPY
        u16(start);
        u16(dest);
        u32(count);
        u32(0);
    }
    // The branch is taken when the status masked with mask equals value, or the reverse when
    // negate is set. The offset counts from the start of the branch instruction, not from its end.
    void branch(uint32_t mask, uint32_t value, uint32_t negate, uint32_t offset) {
        header(12, 16, 1);
        u32(mask);
        u32(value);
        u32(negate);
        u32(offset);
    }
    // The record is the flags, the status word that later branches test, and an extent of four
    // words: 24 bytes.
    void status(uint32_t s) {
        header(14, 24, 1);
        u32(0);
        u32(s);
        for (int i = 0; i < 4; ++i) u32(0);
    }
};

// Triangle records are 8 bytes: three indices and wFlags.
void write_triangles(Writer& w, uint32_t first_quad, uint32_t quads) {
    w.header(3, 8, static_cast<uint16_t>(2 * quads));
    for (uint32_t q = first_quad; q < first_quad + quads; ++q) {
        const uint16_t v = static_cast<uint16_t>(4 * q);
        const uint16_t tris[2][3] = {{v, uint16_t(v + 1), uint16_t(v + 2)}, {uint16_t(v + 2), uint16_t(v + 1),
                                                                             uint16_t(v + 3)}};
        for (const auto& t : tris) {
            for (uint16_t i : t) w.u16(i);
            w.u16(0);
        }
    }
}

// The HUD block drawn with the CPU into the back buffer, between Lock and Unlock.
bool draw_hud(const Frame& fr, uint32_t site) {
    const uint32_t back = ld32(fr.out(kBack));
    uint32_t pixels = 0, pitch = 0;
    if (!lock(fr, back, &pixels, &pitch, site)) return false;
    for (uint32_t y = kHudY; y < kHudY + kHudH; ++y)
        for (uint32_t x = kHudX; x < kHudX + kHudW; ++x) st16(pixels + y * pitch + 2 * x, kHudPixel);
    return com_call(back, kUnlock, {0}, site + 0x10) == kOk;
}

// One frame: clear, the execute buffer filled and run, the HUD when asked, the flip.
bool draw_frame(const Frame& fr, int k, uint32_t scenario, bool hud = false) {
    const uint32_t site = site_of(scenario, 0x400);
    const uint32_t device = ld32(fr.out(kDevice)), buffer = ld32(fr.out(kBuffer)),
                   viewport = ld32(fr.out(kViewport));
    bool ok = com_call(device, kBeginScene, {}, site) == kOk;
    ok = ok && com_call(viewport, kClear, {1, fr.record(), 3}, site + 0x10) == kOk;
    fill_bytes(fr.desc(), 0, 24);
    st32(fr.desc(), 24);
    ok = ok && com_call(buffer, kEbLock, {fr.desc()}, site + 0x20) == kOk;
    // The address is taken from each Lock instead of being kept from an earlier frame.
    const uint32_t data = ld32(fr.desc() + 16);
    for (uint32_t i = 0; i < kVertices; ++i) {
        const Vertex v = vertex(k, i);
        std::memcpy(M + data + 32 * i, &v, 32);
    }
    Writer w{data + kStreamAt};
    // The frames take turns with the formats: with four of them, frame 5 uses the handle of format
    // 1.
    w.state(1, ld32(fr.out(kHandles + k % kFormatCount)));  // TEXTUREHANDLE
    // One header covers the whole state table, so the count is the number of table entries.
    w.header(8, 8, static_cast<uint16_t>(std::size(kStates)));
    for (const State& s : kStates) {
        w.u32(s.type);
        w.u32(s.value);
    }
    w.process(0, 0, kVertices);
    // Half the quads come before the branches and half after, so the picture is complete only if
    // execution passes through both as intended.
    write_triangles(w, 0, kQuads / 2);
    // Sets the status to 1, on which the two branches below depend: the first tests bit 1, the
    // second bit 2.
    w.status(1);
    // Taken: steps over a list that names vertices no copy made.
    const uint32_t skip_at = w.p;
    // The offset is a placeholder until the size of the skipped list is known.
    w.branch(1, 1, 0, 0);
    w.header(3, 8, 1);
    w.u16(60000);
    w.u16(60001);
    w.u16(60002);
    w.u16(0);
    // The field lies after the 4-byte header and three words, at 4 + 12 = 16. The value is 20
    // bytes of branch plus 12 of triangle list, so 32.
    st32(skip_at + 16, w.p - skip_at);  // dwOffset of the taken branch
    // Not taken: the status has no bit 2.
    w.branch(2, 2, 0, 0);
    write_triangles(w, kQuads / 2, kQuads / 2);
    w.header(11, 0, 0);  // EXIT
    const uint32_t length = w.p - (data + kStreamAt);
    ok = ok && com_call(buffer, kEbUnlock, {}, site + 0x30) == kOk;
    fill_bytes(fr.record(), 0, 48);
    st32(fr.record(), 48);
    st32(fr.record() + 4, 0);
    st32(fr.record() + 8, kVertices);
    st32(fr.record() + 12, kStreamAt);
    st32(fr.record() + 16, length);
    ok = ok && com_call(buffer, kSetExecuteData, {fr.record()}, site + 0x40) == kOk;
    // The execute data must read back as it was set. The second copy starts 64 bytes on, beyond
    // the 48 of the first.
    fill_bytes(fr.record() + 64, 0, 48);
    ok = ok && com_call(buffer, kGetExecuteData, {fr.record() + 64}, site + 0x50) == kOk &&
         std::memcmp(M + fr.record(), M + fr.record() + 64, 48) == 0;
    ok = ok && com_call(device, kExecute, {buffer, viewport, 1}, site + 0x60) == kOk;
    ok = ok && com_call(device, kEndScene, {}, site + 0x70) == kOk;
    // The CPU drawing follows EndScene and precedes the flip, so it lies over the 3D picture of
    // the same frame. It is called before ok is tested, so it runs even after a failure.
    if (hud) ok = draw_hud(fr, site + 0x90) && ok;
    ok = ok && com_call(ld32(fr.out(kPrimary)), kFlip, {0, 1}, site + 0x80) == kOk;
    return ok;
}

// The largest channel difference of two RGB565 pixels, in units of 565.
uint32_t difference(uint16_t a, uint16_t b) {
    // Red and blue have 5 bits and green 6, and a step counts as 1 in each. 0xF800 against 0xF000
    // is red 31 against 30, so the result is 1.
    const int d[3] = {(a >> 11) - (b >> 11), ((a >> 5) & 63) - ((b >> 5) & 63), (a & 31) - (b & 31)};
    uint32_t m = 0;
    for (int v : d) m = std::max<uint32_t>(m, static_cast<uint32_t>(v < 0 ? -v : v));
    return m;
}

// Locks the back buffer in the middle of the frame and logs its checksum and its largest
// difference from the expected picture.
bool log_locked_frame(const Frame& fr, uint32_t site) {
    // The picture does not affect the return value: checksum and difference are only logged, and
    // false means that Lock or Unlock failed.
    const uint32_t back = ld32(fr.out(kBack));
    uint32_t pixels = 0, pitch = 0;
    if (!lock(fr, back, &pixels, &pitch, site)) return false;
    uint32_t hash = kChecksumSeed, largest = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint16_t p = static_cast<uint16_t>(ld32(pixels + y * pitch + 2 * x) & 0xFFFF);
            hash = pixel_checksum(hash, p);
            largest = std::max(largest, difference(p, locked_pixel(x, y)));
        }
    char line[120];
    std::snprintf(line, sizeof line, "d3d locked frame: checksum %08x, largest difference %u\n", hash, largest);
    std::memcpy(M + fr.text(), line, std::strlen(line) + 1);
    call_api("KERNEL32", "OutputDebugStringA", {fr.text()}, site + 0x10);
    return com_call(back, kUnlock, {0}, site + 0x20) == kOk;
}

// The execute data of a buffer: `vertices` from offset 0, then `length` bytes of
// instructions at kStreamAt.
bool set_execute_data(const Frame& fr, uint32_t buffer, uint32_t vertices, uint32_t length, uint32_t site) {
    // Built 64 bytes into the record area, so a clear rectangle at its start is left alone. The
    // fill also leaves the vertex offset at 0.
    fill_bytes(fr.record() + 64, 0, 48);
    st32(fr.record() + 64, 48);
    st32(fr.record() + 64 + 8, vertices);
    st32(fr.record() + 64 + 12, kStreamAt);
    st32(fr.record() + 64 + 16, length);
    return com_call(buffer, kSetExecuteData, {fr.record() + 64}, site) == kOk;
}

// One frame of flat quads over the cleared background, flipped: untextured ones of `argb`,
// or each showing its texel of the RGB565 texture (and then locked after Execute).
// Without a viewport: no clear, no lock and no flip.
bool draw_flat_frame(const Frame& fr, uint32_t scenario, const FlatQuad* quads, uint32_t n, bool textured,
                     uint32_t argb = 0xFF000000u, uint32_t viewport = ~0u) {
    const uint32_t site = site_of(scenario, 0x400);
    const uint32_t device = ld32(fr.out(kDevice)), buffer = ld32(fr.out(kBuffer));
    // ~0 selects the frame's own viewport, while 0 really means none, which is why 0 cannot be the
    // default.
    if (viewport == ~0u) viewport = ld32(fr.out(kViewport));
    bool ok = com_call(device, kBeginScene, {}, site) == kOk;
    // Flag 1 clears the colour only; the stream below turns the depth test off, so the z-buffer's
    // content does not matter.
    if (viewport) ok = ok && com_call(viewport, kClear, {1, fr.record(), 1}, site + 0x10) == kOk;
    fill_bytes(fr.desc(), 0, 24);
    st32(fr.desc(), 24);
    ok = ok && com_call(buffer, kEbLock, {fr.desc()}, site + 0x20) == kOk;
    const uint32_t data = ld32(fr.desc() + 16);
    for (uint32_t i = 0; i < 4 * n; ++i) {
        const FlatQuad& q = quads[i / 4];
        // Adding 0.5 aims at the middle of the texel, so nearest filtering cannot slip to a
        // neighbour. All four corners share the point, which makes the quad one flat colour.
        const float u = (static_cast<float>(q.tx) + 0.5f) / kTextureSize,
                    t = (static_cast<float>(q.ty) + 0.5f) / kTextureSize;
        // The low two bits of i choose the corner: bit 0 the right edge, bit 1 the bottom one. As
        // a quad starts at a multiple of 4, vertex 4q + 3 is always its bottom right.
        const Vertex v = {i & 1 ? q.x1 : q.x0, i & 2 ? q.y1 : q.y0, 0.5f, 1.0f, textured ? 0xFFFFFFFFu : argb, 0, u, t};
        std::memcpy(M + data + 32 * i, &v, 32);
    }
    Writer w{data + kStreamAt};
    // The first handle slot is the RGB565 texture; handle 0 draws with the vertex colour alone.
    w.state(1, textured ? ld32(fr.out(kHandles)) : 0);
    w.state(21, 1);  // decal: the texel alone
    w.state(17, 1);  // nearest
    w.state(18, 1);
    w.state(41, 0);  // no colour key
    w.state(7, 0);   // no depth test
    w.state(22, 1);  // no culling
    w.state(27, 0);  // no blending
    w.state(28, 0);  // no fog
    w.state(15, 0);  // no alpha test
    w.process(0, 0, 4 * n);
    write_triangles(w, 0, n);
    w.header(11, 0, 0);
    const uint32_t length = w.p - (data + kStreamAt);
    ok = ok && com_call(buffer, kEbUnlock, {}, site + 0x30) == kOk;
    ok = ok && set_execute_data(fr, buffer, 4 * n, length, site + 0x40);
    ok = ok && com_call(device, kExecute, {buffer, viewport, viewport ? 1u : 0u}, site + 0x60) == kOk;
    // The lock falls between Execute and EndScene, so it must show what has been drawn although
    // the scene is still open.
    if (textured && viewport) ok = log_locked_frame(fr, site + 0x90) && ok;
    ok = ok && com_call(device, kEndScene, {}, site + 0x70) == kOk;
    if (viewport) ok = ok && com_call(ld32(fr.out(kPrimary)), kFlip, {0, 1}, site + 0x80) == kOk;
    return ok;
}

// A 640x480 off-screen target with its own device, drawn without a clear and blitted at
// (80, 60) into an 800x600 primary: the window then shows the whole primary, its top-left
// at the window's.
bool blit_into_a_larger_primary(const Frame& fr, uint32_t scenario) {
    // Replaces the primary, source and device slots of the frame, so later helpers would use the
    // new objects. d3d_scenario therefore calls it last, after the statistics of the first device.
    const uint32_t site = site_of(scenario, 0x500);
    const uint32_t dd = ld32(fr.out(kDd));
    bool ok = com_call(dd, kSetDisplayMode, {800, 600, 16}, site) == kOk;
    describe(fr, kDescCaps, kCapsPrimary);
    ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kPrimary), 0}, site + 0x10) == kOk;
    describe(fr, kDescCaps | kDescWidth | kDescHeight, kCapsOffscreen | kCaps3dDevice, kWidth, kHeight, 0,
             &kFormats[0]);
    ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kSource), 0}, site + 0x20) == kOk;
    const uint32_t target = ld32(fr.out(kSource));
    put_iid(fr, kIidHal);
    ok = ok && com_call(target, kQueryInterface, {fr.iid(), fr.out(kDevice)}, site + 0x30) == kOk;
    // Viewport 0 makes this draw without clear, lock or flip; the picture reaches the screen by
    // the blit below. The execute buffer is still the one made with the first device.
    ok = ok && draw_flat_frame(fr, scenario, &kBlitQuad, 1, true, 0, 0);
    // The rectangle from (80, 60) to (720, 540) is 640x480, so nothing is scaled. It is centred:
    // (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60.
    st32(fr.record(), 80);
    st32(fr.record() + 4, 60);
    st32(fr.record() + 8, 720);
    st32(fr.record() + 12, 540);
    ok = ok && com_call(ld32(fr.out(kPrimary)), kBlt, {fr.record(), target, 0, 0, 0}, site + 0x40) == kOk;
    // Starting at -1 makes the test fail if the mapping writes nothing.
    int gx = -1, gy = -1;
    host::window_to_game(0.0f, 0.0f, &gx, &gy);
    return ok && gx == 0 && gy == 0;
}

// The order is fixed, as each step reads the slots filled before it: the DirectDraw object, then
// the device, then textures and scene. Without Direct3D the process exits here with its own code
// and no failed check.
void set_up(const Frame& fr, uint32_t scenario) {
    set_up_directdraw(fr, scenario);
    if (!set_up_direct3d(fr, scenario)) {
        std::memcpy(M + fr.text(), "d3d: no Direct3D offered\n", 26);
        call_api("KERNEL32", "OutputDebugStringA", {fr.text()}, scenario + 0x730);
        call_api("KERNEL32", "ExitProcess", {kNoDirect3DExit}, scenario + 0x740);
    }
    set_up_textures(fr, scenario);
    set_up_scene(fr, scenario);
}

// The usual function entry: save ebp, then reserve the frame. There is no matching close in this
// code, since the scenarios end in ExitProcess. Zeroing the frame gives unset slots a known value
// of 0.
Frame open_frame() {
    push(R.ebp);
    R.ebp = R.esp;
    R.esp -= kFrameBytes;
    const Frame fr{R.esp};
    fill_bytes(fr.base, 0, kFrameBytes);
    return fr;
}

// 0x40B000
void d3d_scenario() {
    const Frame fr = open_frame();
    set_up(fr, kD3dScenario);
    bool ok = true;
    // Only the last frame gets the HUD. Writing && ok after the call draws the remaining frames
    // even when one failed, so the number of flips stays the same.
    for (int k = 0; k < kFrames; ++k) ok = draw_frame(fr, k, kD3dScenario, k == kFrames - 1) && ok;
    ok = draw_flat_frame(fr, kD3dScenario, kLockQuads, std::size(kLockQuads), true) && ok;
    check(fr, ok, 20, "every frame's scene, clear, execute buffer and flip answered S_OK");
    // The structure declares 24 bytes in a 32-byte patterned area: bytes 4 to 23 must become zero
    // and byte 24 must keep 0xEE.
    fill_bytes(fr.record(), 0xEE, 32);
    st32(fr.record(), 24);
    ok = com_call(ld32(fr.out(kDevice)), kGetStats, {fr.record()}, kD3dScenario + 0x600) == kOk;
    for (uint32_t i = 4; i < 24; ++i) ok = ok && ld8(fr.record() + i) == 0;
    ok = ok && ld8(fr.record() + 24) == 0xEE;
    check(fr, ok, 21, "GetStats cleared its structure and nothing after it");
    check(fr, blit_into_a_larger_primary(fr, kD3dScenario), 23,
          "a 640x480 target blitted at (80, 60) into an 800x600 primary shows the primary from the window's corner");
    finish(fr, "d3d checks passed\n");
}

// One hostile stream: its bytes at the stream's place, its execute data, and Execute.
struct Hostile {
    const char* what;
    std::vector<uint8_t> bytes;
    // These go into the execute data as they are. The bytes themselves are always placed at
    // kStreamAt, so an offset can point somewhere else on purpose.
    uint32_t offset, length, vertex_offset;
};
// Writes words low byte first: 0x00010803 becomes 03 08 01 00, the header of opcode 3 with 8-byte
// records and a count of 1.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// 0x40B800
void d3d_hostile_scenario() {
    const Frame fr = open_frame();
    set_up(fr, kD3dHostileScenario);
    const uint32_t site = kD3dHostileScenario + 0x400;
    const uint32_t device = ld32(fr.out(kDevice)), buffer = ld32(fr.out(kBuffer));
    // Read as 16-bit halves after the header, the record names vertices 1, 2 and 3 with flags 0.
    const std::vector<uint8_t> triangle = le32({0x00010803, 0x00020001, 0x00000003});  // TRIANGLE, one record
    const std::vector<uint8_t> exit = le32({0x0000000B});
    auto branch = [](uint32_t mask, uint32_t value, uint32_t negate, uint32_t offset) {
        return le32({0x0001100C, mask, value, negate, offset});
    };
    // The start index sits in the low half of the third word and the destination in the high half.
    // Destination 65535 with 8 vertices would run on to 65542, beyond a 16-bit index.
    auto process = [](uint32_t dest, uint32_t count) { return le32({0x00011009, 2, dest << 16, count, 0}); };
    // Mask 0 and value 0 make a branch condition that always holds. Offset 0xFFFFFFF4 is -12, the
    // size of the triangle list before it, so that stream would loop. In the wrapping case
    // kStreamAt plus the length is 0x100000008, which is 8 in 32 bits.
    const std::vector<Hostile> cases = {
        {"a branch offset that wraps", cat({branch(0, 0, 0, 0xFFFFFFF0u), triangle}), kStreamAt, 64, 0},
        {"a branch back onto the instruction before it", cat({triangle, branch(0, 0, 0, 0xFFFFFFF4u), exit}),
         kStreamAt, 64, 0},
        {"an instruction offset past the size", cat({triangle}), kBufferBytes + 64, 16, 0},
        {"an instruction offset that wraps with its length", cat({triangle}), kStreamAt, 0xFFFFFFFFu - kStreamAt + 9,
         0},
        {"an instruction offset at the end of the space", cat({triangle}), 0xFFFFFFF8u, 0x100, 0},
        {"records past the buffer", cat({le32({0xFFFFFF03u}), triangle}), kStreamAt, kBufferBytes, 0},
        {"state records past the buffer", cat({le32({0x08000008u})}), kStreamAt, kBufferBytes, 0},
        {"a copy of 0xFFFFFFFF vertices", cat({process(0, 0xFFFFFFFFu), triangle, exit}), kStreamAt, 128, 0},
        {"a copy to index 65535", cat({process(65535, 8), triangle, exit}), kStreamAt, 128, 0},
        {"a copy from a vertex offset past the buffer", cat({process(0, 4), triangle, exit}), kStreamAt, 128,
         0xFFFFFF00u},
        {"unknown opcodes", cat({le32({0x00040400u, 1, 2, 3, 4}), le32({0x0000FF0F, 0x0001FFFF}), exit}), kStreamAt,
         128, 0},
        {"a triangle before any copy, naming vertex 65535",
         cat({le32({0x00010803, 0xFFFFFFFFu, 0x0000FFFF}), exit}), kStreamAt, 64, 0},
    };
    bool ok = true;
    // Cases are numbered by position: the first is 30 and the twelfth 41. Inserting one before the
    // end renumbers those after it.
    uint32_t number = 30;
    for (const Hostile& h : cases) {
        fill_bytes(fr.desc(), 0, 24);
        st32(fr.desc(), 24);
        bool this_ok = com_call(buffer, kEbLock, {fr.desc()}, site) == kOk;
        const uint32_t data = ld32(fr.desc() + 16);
        // Clearing the whole instruction area keeps remains of the previous case from being run
        // when a length exceeds this case's bytes.
        fill_bytes(data + kStreamAt, 0, kBufferBytes - kStreamAt);
        std::memcpy(M + data + kStreamAt, h.bytes.data(), h.bytes.size());
        this_ok = this_ok && com_call(buffer, kEbUnlock, {}, site + 0x10) == kOk;
        fill_bytes(fr.record(), 0, 48);
        st32(fr.record(), 48);
        st32(fr.record() + 4, h.vertex_offset);
        st32(fr.record() + 12, h.offset);
        st32(fr.record() + 16, h.length);
        this_ok = this_ok && com_call(buffer, kSetExecuteData, {fr.record()}, site + 0x20) == kOk;
        // No viewport is passed and no scene is begun, so the stream itself is all that Execute
        // has to deal with.
        this_ok = this_ok && com_call(device, kExecute, {buffer, 0, 0}, site + 0x30) == kOk;
        check(fr, this_ok, number++, h.what);
        ok = ok && this_ok;
    }
    // Strangers where an execute buffer belongs, and statistics over the largest size.
    ok = com_call(device, kExecute, {device, 0, 0}, site + 0x40) == kEInvalidArg;
    // First a live object of the wrong kind, then null. ok is tested after each call here, so a
    // failure does not skip the next one.
    ok = com_call(device, kExecute, {0, 0, 0}, site + 0x50) == kEInvalidArg && ok;
    fill_bytes(fr.record(), 0xEE, 32);
    // The structure claims the largest possible size, yet byte 24 must stay as it was filled.
    st32(fr.record(), 0xFFFFFFFF);
    ok = com_call(device, kGetStats, {fr.record()}, site + 0x60) == kOk && ld8(fr.record() + 24) == 0xEE && ok;
    check(fr, ok, 21, "unknown buffers are refused and statistics stay inside their structure");
    finish(fr, "d3d-hostile checks passed\n");
}

// 0x40BC00: "d3d-169", the game in its 16:9 mode drawn inside 640x480: the vote of the
// 1st and 11th Flip crops the window to the band from the 12th Flip on.
void d3d_169_scenario() {
    // Two full-width bands of 60 rows leave 480 - 120 = 360 rows of background, and 640 by 360 is
    // 16:9.
    static constexpr FlatQuad kBands[2] = {{0, 0, 640, 60, 0, 0}, {0, 420, 640, 480, 0, 0}};
    const Frame fr = open_frame();
    set_up(fr, kD3d169Scenario);
    // The mode word is written straight into the game's data, after the set-up and before the
    // first of the counted flips.
    st32(kMode169Flag, 1);
    bool ok = true, mapped = true;
    for (int flip = 1; flip <= kLetterboxFlips; ++flip) {
        ok = draw_flat_frame(fr, kD3d169Scenario, kBands, 2, false) && ok;
        int gx = -1, gy = -1;
        // The window's top edge is mapped after each flip, so the change has to appear exactly
        // with the 12th.
        host::window_to_game(640.0f, 0.0f, &gx, &gy);
        mapped = mapped && gy == (flip <= 11 ? 0 : 60);
    }
    check(fr, ok, 20, "every letterboxed frame's scene, clear, execute buffer and flip answered S_OK");
    check(fr, mapped, 22, "the window's top edge shows row 0 up to the 11th Flip and row 60 from the 12th");
    finish(fr, "d3d-169 checks passed\n");
}

// "d3d-hud": the same set-up, then the game switches to 1280x960x16 with a flip chain, a
// z-buffer, a device, a viewport and an execute buffer of its own there.
bool set_up_wide_frame(const Frame& fr, uint32_t scenario) {
    using namespace d3d_hud_scene;
    // The new objects take over the slots of the 640x480 ones, so the frame helpers find them. The
    // DirectDraw object, IDirect3D, the material and the textures are carried over.
    const uint32_t site = site_of(scenario, 0x800);
    const uint32_t dd = ld32(fr.out(kDd)), d3d = ld32(fr.out(kD3d));
    bool ok = com_call(dd, kSetDisplayMode, {kFrameWidth, kFrameHeight, 16}, site) == kOk;
    describe(fr, kDescCaps | kDescBackBufferCount, kCapsPrimary | kCapsFlip | kCapsComplex | kCaps3dDevice, 0, 0, 1);
    ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kPrimary), 0}, site + 0x10) == kOk;
    st32(fr.record(), kCapsBackBuffer);
    ok = ok && com_call(ld32(fr.out(kPrimary)), kGetAttachedSurface, {fr.record(), fr.out(kBack)}, site + 0x20) == kOk;
    describe(fr, kDescCaps | kDescWidth | kDescHeight, kCapsZBuffer, kFrameWidth, kFrameHeight);
    ok = ok && com_call(dd, kCreateSurface, {fr.desc(), fr.out(kZ), 0}, site + 0x30) == kOk;
    ok = ok && com_call(ld32(fr.out(kBack)), kAddAttachedSurface, {ld32(fr.out(kZ))}, site + 0x40) == kOk;
    put_iid(fr, kIidHal);
    ok = ok && com_call(ld32(fr.out(kBack)), kQueryInterface, {fr.iid(), fr.out(kDevice)}, site + 0x50) == kOk;
    const uint32_t device = ld32(fr.out(kDevice));
    // The material is reused but needs a handle for the new device. It stays in the spare slot
    // until SetBackground reads it below.
    ok = ok && com_call(ld32(fr.out(kMaterial)), kMatGetHandle, {device, fr.out(kSpare)}, site + 0x60) == kOk;
    ok = ok && com_call(d3d, kCreateViewport, {fr.out(kViewport), 0}, site + 0x70) == kOk;
    const uint32_t viewport = ld32(fr.out(kViewport));
    ok = ok && com_call(device, kAddViewport, {viewport}, site + 0x80) == kOk;
    const uint32_t vp[11] = {44, 0, 0, kFrameWidth, kFrameHeight, 0x44200000 /* 640.0 */, 0x43F00000 /* 480.0 */,
                             0x3F800000, 0x3F800000, 0, 0x3F800000};
    for (uint32_t i = 0; i < 11; ++i) st32(fr.record() + 4 * i, vp[i]);
    ok = ok && com_call(viewport, kSetViewport, {fr.record()}, site + 0x90) == kOk;
    ok = ok && com_call(viewport, kSetBackground, {ld32(fr.out(kSpare))}, site + 0xA0) == kOk;
    fill_bytes(fr.desc(), 0, 24);
    st32(fr.desc(), 24);
    st32(fr.desc() + 4, 1);
    st32(fr.desc() + 12, kBufferBytes);
    return ok && com_call(device, kCreateExecuteBuffer, {fr.desc(), fr.out(kBuffer), 0}, site + 0xB0) == kOk;
}

// One wide frame: clear, the quads of d3d_hud_scene.h (one list each), then a Lock of the
// back buffer for the CPU block, as a race frame draws its own, and the flip.
bool draw_wide_frame(const Frame& fr, int k, uint32_t scenario) {
    using namespace d3d_hud_scene;
    const uint32_t site = site_of(scenario, 0x900);
    const uint32_t device = ld32(fr.out(kDevice)), buffer = ld32(fr.out(kBuffer)),
                   viewport = ld32(fr.out(kViewport)), back = ld32(fr.out(kBack));
    bool ok = com_call(device, kBeginScene, {}, site) == kOk;
    const uint32_t rect[4] = {0, 0, kFrameWidth, kFrameHeight};
    for (uint32_t i = 0; i < 4; ++i) st32(fr.record() + 4 * i, rect[i]);
    ok = ok && com_call(viewport, kClear, {1, fr.record(), 3}, site + 0x10) == kOk;
    fill_bytes(fr.desc(), 0, 24);
    st32(fr.desc(), 24);
    ok = ok && com_call(buffer, kEbLock, {fr.desc()}, site + 0x20) == kOk;
    const uint32_t data = ld32(fr.desc() + 16);
    for (uint32_t i = 0; i < 4 * kHudQuadCount; ++i) {
        const Quad& q = kHudQuads[i / 4];
        // The shift is added to both x edges, so the quad moves from frame to frame without
        // changing its width.
        const float shift = x_shift(q, k);
        const float half = 0.5f / kTextureSize;
        // By default the texture spans the quad once, displaced by half a texel; a single-texel
        // fill replaces both coordinates with one point.
        float u = (i & 1 ? 1.0f : 0.0f) + half, t = (i & 2 ? 1.0f : 0.0f) + half;
        if (q.fill == Fill::kTexel) {
            u = (static_cast<float>(q.tx) + 0.5f) / kTextureSize;
            t = (static_cast<float>(q.ty) + 0.5f) / kTextureSize;
        }
        const Vertex v = {(i & 1 ? q.x1 : q.x0) + shift, i & 2 ? q.y1 : q.y0, q.depth, q.rhw,
                          q.fill == Fill::kColour ? q.argb : 0xFFFFFFFFu, 0, u, t};
        std::memcpy(M + data + 32 * i, &v, 32);
    }
    Writer w{data + kStreamAt};
    for (const State& s : std::initializer_list<State>{{21, 1}, {17, 1}, {18, 1}, {41, 0}, {7, 0}, {22, 1},
                                                        {27, 0}, {28, 0}, {15, 0}})
        w.state(s.type, s.value);
    w.process(0, 0, 4 * kHudQuadCount);
    // Each quad has its own list, because the texture handle can change from one to the next.
    for (uint32_t q = 0; q < kHudQuadCount; ++q) {
        // The handle was made with the first device in set_up_textures and is used here on the
        // second.
        w.state(1, kHudQuads[q].fill == Fill::kColour ? 0 : ld32(fr.out(kHandles)));
        write_triangles(w, q, 1);
    }
    w.header(11, 0, 0);
    const uint32_t length = w.p - (data + kStreamAt);
    ok = ok && com_call(buffer, kEbUnlock, {}, site + 0x30) == kOk;
    ok = ok && set_execute_data(fr, buffer, 4 * kHudQuadCount, length, site + 0x40);
    ok = ok && com_call(device, kExecute, {buffer, viewport, 1}, site + 0x50) == kOk;
    ok = ok && com_call(device, kEndScene, {}, site + 0x60) == kOk;
    uint32_t pixels = 0, pitch = 0;
    // The lock comes after EndScene, so the block written by the CPU lies over the finished 3D
    // picture and goes out with the same flip.
    ok = ok && lock(fr, back, &pixels, &pitch, site + 0x70);
    for (uint32_t y = kBlockY; ok && y < kBlockY + kBlockSide; ++y)
        for (uint32_t x = kBlockX; x < kBlockX + kBlockSide; ++x) st16(pixels + y * pitch + 2 * x, kBlockPixel);
    ok = ok && com_call(back, kUnlock, {0}, site + 0x80) == kOk;
    return ok && com_call(ld32(fr.out(kPrimary)), kFlip, {0, 1}, site + 0x90) == kOk;
}

// 0x411000: "d3d-hud"
void d3d_hud_scenario() {
    const Frame fr = open_frame();
    set_up(fr, kD3dHudScenario);
    check(fr, set_up_wide_frame(fr, kD3dHudScenario), 24,
          "1280x960x16 with a flip chain, a z-buffer, a device, a viewport and an execute buffer");
    bool ok = true;
    // Later frames are drawn even if one fails, which keeps the sequence of frames complete.
    for (int k = 0; k < d3d_hud_scene::kFrames; ++k) ok = draw_wide_frame(fr, k, kD3dHudScenario) && ok;
    check(fr, ok, 25, "every wide frame's scene, HUD, lock and flip answered S_OK");
    finish(fr, "d3d-hud checks passed\n");
}

}  // namespace

// Gives other scenarios the same set-up. The result holds the address of a frame on the guest
// stack that stays open, so the caller must not release that stack space while it still uses
// d3d_frame.
D3dDevice open_d3d_device(uint32_t scenario) {
    const Frame fr = open_frame();
    set_up(fr, scenario);
    D3dDevice d{fr.base, ld32(fr.out(kDevice)), ld32(fr.out(kBuffer)), ld32(fr.out(kViewport)),
                ld32(fr.out(kPrimary)), {}};
    for (uint32_t i = 0; i < 4; ++i) d.handles[i] = ld32(fr.out(kHandles + i));
    return d;
}

// fill runs between Lock and Unlock. It gets the guest address of the buffer, writes vertices and
// instructions there, and returns where they lie. The helper supplies the scene, execute data and
// flip around it.
bool d3d_frame(const D3dDevice& d, uint32_t site, const std::function<ExecuteData(uint32_t data)>& fill) {
    const Frame fr{d.frame};
    bool ok = com_call(d.device, kBeginScene, {}, site) == kOk;
    ok = ok && com_call(d.viewport, kClear, {1, fr.record(), 3}, site + 0x10) == kOk;
    fill_bytes(fr.desc(), 0, 24);
    st32(fr.desc(), 24);
    ok = ok && com_call(d.buffer, kEbLock, {fr.desc()}, site + 0x20) == kOk;
    const ExecuteData data = fill(ld32(fr.desc() + 16));
    ok = ok && com_call(d.buffer, kEbUnlock, {}, site + 0x30) == kOk;
    fill_bytes(fr.record(), 0, 48);
    st32(fr.record(), 48);
    // The vertex offset stays 0 from the fill, so vertices must start at the beginning of the
    // buffer; only the instructions may be placed freely.
    st32(fr.record() + 8, data.vertices);
    st32(fr.record() + 12, data.instructions_at);
    st32(fr.record() + 16, data.length);
    ok = ok && com_call(d.buffer, kSetExecuteData, {fr.record()}, site + 0x40) == kOk;
    ok = ok && com_call(d.device, kExecute, {d.buffer, d.viewport, 1}, site + 0x50) == kOk;
    ok = ok && com_call(d.device, kEndScene, {}, site + 0x60) == kOk;
    ok = ok && com_call(d.primary, kFlip, {0, 1}, site + 0x70) == kOk;
    return ok;
}

// The two callbacks are listed as well, since EnumDevices and EnumTextureFormats receive their
// guest addresses. The order is free because functions() sorts the joined table.
const RecompFunction d3d_functions[] = {
    {kD3dScenario, 0, &d3d_scenario},
    {kDeviceCallback, 0, &device_callback},
    {kFormatCallback, 0, &format_callback},
    {kD3dHostileScenario, 0, &d3d_hostile_scenario},
    {kD3d169Scenario, 0, &d3d_169_scenario},
    {kD3dHudScenario, 0, &d3d_hud_scenario},
};
// Must be changed together with the table: functions() uses it to find the end, so a smaller
// number drops entries and a larger one reads past the array.
const uint32_t d3d_function_count = 6;

}  // namespace tg
