// DirectDraw objects through their guest vtables: every slot's stack frame, the traps,
// strangers as `this`, surface creation and descriptions, reference counts, the small
// methods, Lock, palettes, clippers and the two enumerations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dx/ddraw.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "tests/dx/ddraw_fixture.h"

namespace {

using namespace ddtest;
using testsupport::guest_dword;

// Arguments after `this` of every slot, -1 for a trap, as the game's interfaces have them.
const std::vector<int> kDirectDrawArgs = {2, 0, 0, 0, 3, 4, 3, 2, 4, -1, 0, 2, 1, 2, 1, 1, 1, 1, 1, 0, 2, 3, 2};
// Matches the IDirectDraw table up to slot 20. Slot 21, the display mode setter, takes five
// arguments here instead of three, and slot 23 exists only in this interface. The position in the
// list is the vtable slot, so an entry can't be moved or dropped without shifting the ones after
// it.
const std::vector<int> kDirectDraw2Args = {2, 0, 0, 0, 3, 4, 3, 2, 4, -1, 0, 2, 1, 2, 1, 1, 1, 1, 1, 0, 2, 5, 2, 3};
// One list of 40 slots serves three surface interfaces, because the later ones only append
// methods. IDirectDrawSurface uses the first 36 entries, IDirectDrawSurface2 the first 39 and
// IDirectDrawSurface3 all 40, so a user of the list has to cut it to the length of the interface
// it walks.
const std::vector<int> kSurfaceArgs = {2, 0, 0, 1, -1, 5, -1, 5, -1, 2, -1, 2, 2, 1, 1, 1, 2, 1, 1, -1,
                                       1, 1, 1, 2, 0, 4, 1, 0, 1, 2, -1, 1, 1, -1, -1, -1, 1, 1, 1, -1};
const std::vector<int> kPaletteArgs = {2, 0, 0, 1, 4, 3, 4};
const std::vector<int> kClipperArgs = {2, 0, 0, 3, 1, 2, 1, 2, 2};

// A guest callback that answers `answer` and records its arguments.
std::vector<std::vector<uint32_t>> g_callbacks;
// What record_callback leaves in eax. An enumeration goes on after 1 and stops after 0; SetUp puts
// it back to 1, so a test that wants to stop sets it itself.
uint32_t g_callback_answer = 1;
// Stands in for a stdcall callback with Args dwords. On entry esp points at the return address, so
// argument i lies at esp + 4 + 4 * i; the arguments must be read before the frame is popped.
template <int Args>
void record_callback() {
    std::vector<uint32_t> args;
    for (int i = 0; i < Args; ++i) args.push_back(guest_dword(R.esp + 4 + 4 * i));
    g_callbacks.push_back(args);
    R.eax = g_callback_answer;
    // The callee pops the return address and its own arguments: with three arguments esp moves by
    // 16. A wrong Args would leave the caller's stack shifted.
    R.esp += 4 + 4 * Args;
}
// Turns a host function into a guest address that can be passed as a callback pointer or called
// through call_indirect.
uint32_t callback(RecompFn fn, const char* name) { return rt::register_thunk(fn, name); }

// Adds callback recording and interface queries to the DirectDraw fixture. Callbacks are plain
// functions without a context object, so their state sits in globals, and SetUp has to reset it or
// one test would see the calls of another.
class DDrawObjects : public DDrawTest {
protected:
    void SetUp() override {
        DDrawTest::SetUp();
        g_callbacks.clear();
        g_callback_answer = 1;
    }
    // Asks the first DirectDraw object for its second interface. A successful call takes a
    // reference on the shared object, so a test that counts references must include its calls to
    // dd2. The id is written to scratch(0x40) and the result to out(), overwriting what was there.
    uint32_t dd2() const {
        static const uint8_t iid[16] = {0xE0, 0xF3, 0xA6, 0xB3, 0x43, 0x2B, 0xCF, 0x11,
                                        0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
        std::memcpy(M + scratch(0x40), iid, 16);
        EXPECT_EQ(com(dd_, dd::QueryInterface, {scratch(0x40), out()}), DD_OK);
        return guest_dword(out());
    }
    // Returns the result code, not the interface; the caller reads that from out() before the next
    // query overwrites it. The marker 0xDEADBEEF goes in first, so that a cleared out pointer can
    // be told from one the method left alone.
    uint32_t query(uint32_t self, const uint8_t (&iid)[16]) const {
        std::memcpy(M + scratch(0x40), iid, 16);
        put32(out(), 0xDEADBEEF);
        return com(self, surf::QueryInterface, {scratch(0x40), out()});
    }
};

constexpr uint8_t kIidSurface2[16] = {0x85, 0x58, 0x80, 0x57, 0xEC, 0x6E, 0xCF, 0x11,
                                      0x94, 0x41, 0xA8, 0x23, 0x03, 0xC1, 0x0E, 0x27};
constexpr uint8_t kIidSurface3[16] = {0x00, 0x4E, 0x04, 0xDA, 0xB2, 0x69, 0xD0, 0x11,
                                      0xA1, 0xD5, 0x00, 0xAA, 0x00, 0xB8, 0xDF, 0xBB};
constexpr uint8_t kIidSurface[16] = {0x81, 0xDB, 0x14, 0x6C, 0x33, 0xA7, 0xCE, 0x11,
                                     0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60};
// Differs from kIidSurface only in its first byte, 0x80 against 0x81, so a comparison of ids has
// to include that byte.
constexpr uint8_t kIidDirectDraw[16] = {0x80, 0xDB, 0x14, 0x6C, 0x33, 0xA7, 0xCE, 0x11,
                                        0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60};
// An id no interface answers to. Its ascending bytes also show the print order: the first three
// fields are little-endian, so 1, 2, 3, 4 is logged as 04030201, while the last eight bytes keep
// their order.
constexpr uint8_t kIidUnknown[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Every slot with a method, called with zero arguments (null pointers, empty rectangles)
// but the enumerations' callbacks, pops exactly its frame.
TEST_F(DDrawObjects, EveryMethodPopsThisAndItsArguments) {
    // The enumerations need a real function to call, and their callbacks differ in frame size: the
    // walk over attached surfaces passes three arguments, the one over display modes two. Swapping
    // the thunks would unbalance the stack.
    const uint32_t stop_walk = callback(&record_callback<3>, "test::stop_walk");
    const uint32_t stop_modes = callback(&record_callback<2>, "test::stop_modes");
    // Zero ends an enumeration after its first callback, which is enough to exercise the frames.
    g_callback_answer = 0;
    const uint32_t surface = primary(2);
    const uint32_t surface2 = attached(surface, kCapsBackBuffer);  // a back buffer: no attachments
    ASSERT_EQ(query(surface, kIidSurface2), DD_OK);
    // Read at once, since the query for the third interface writes to the same out().
    const uint32_t face2 = guest_dword(out());
    ASSERT_EQ(query(surface, kIidSurface3), DD_OK);
    const uint32_t face3 = guest_dword(out());
    const uint32_t second = dd2();
    const uint32_t pal = palette(), clip = clipper();
    // One interface to walk: the object to call, its argument counts and, where a slot is an
    // enumeration, the callback it needs in place of a null pointer.
    struct Table {
        const char* name;
        uint32_t self;
        const std::vector<int>* args;
        uint32_t callback_slot;  // 0: none
        uint32_t callback;
    };
    const Table tables[] = {
        {"IDirectDrawSurface", surface2, &kSurfaceArgs, surf::EnumAttachedSurfaces, stop_walk},
        {"IDirectDrawSurface2", face2, &kSurfaceArgs, surf::EnumAttachedSurfaces, stop_walk},
        {"IDirectDrawSurface3", face3, &kSurfaceArgs, surf::EnumAttachedSurfaces, stop_walk},
        {"IDirectDrawPalette", pal, &kPaletteArgs, 0, 0},
        {"IDirectDrawClipper", clip, &kClipperArgs, 0, 0},
        {"IDirectDraw", dd_, &kDirectDrawArgs, dd::EnumDisplayModes, stop_modes},
        {"IDirectDraw2", second, &kDirectDraw2Args, dd::EnumDisplayModes, stop_modes},
    };
    for (const Table& t : tables) {
        // The shared surface list is longer than the first two surface interfaces, so the walk
        // stops at 36 or 39. Going on to 40 would read method pointers beyond the end of their
        // vtables. The other interfaces have a list of their own length.
        const size_t slots = std::string(t.name) == "IDirectDrawSurface"    ? 36
                             : std::string(t.name) == "IDirectDrawSurface2" ? 39
                                                                            : t.args->size();
        for (uint32_t slot = 0; slot < slots; ++slot) {
            const int n = (*t.args)[slot];
            // A trap ends the program, so it can't be called here; the next test runs those in
            // child processes.
            if (n < 0) continue;
            // AddRef and Release of the objects under test would end them early.
            if (slot == 1 || slot == 2) continue;
            SCOPED_TRACE(testing::Message() << t.name << " slot " << slot);
            // Holds `this` followed by n zeros, so a method with two arguments gets three dwords.
            std::vector<uint32_t> args(static_cast<size_t>(n) + 1, 0);
            args[0] = t.self;
            // In both enumerations the callback is the last argument, after the context, so it can
            // replace the final zero whatever the number of arguments.
            if (t.callback && slot == t.callback_slot) args.back() = t.callback;
            // The object's first dword is the address of its vtable, and entries are four bytes
            // wide: slot 13 is read at table + 52.
            testsupport::call_guest(guest_dword(guest_dword(t.self) + 4 * slot), args);
        }
        SCOPED_TRACE(t.name);
        // Slots 1 and 2 are AddRef and Release in every interface, as COM lays them out. Calling
        // them as a pair checks both results and leaves the count as it was, so the object
        // survives for the rows that follow.
        const uint32_t count = refcount(t.self);
        EXPECT_EQ(com(t.self, 1), count + 1);
        EXPECT_EQ(com(t.self, 2), count);
    }
}

// The slots the game never reaches end the program with their interface and slot.
TEST_F(DDrawObjects, TrapSlotsEndTheProgramNamingTheirSlot) {
    testsupport::quiet_message_boxes();
    const uint32_t surface = primary();
    ASSERT_EQ(query(surface, kIidSurface3), DD_OK);
    const uint32_t face3 = guest_dword(out());
    ASSERT_EQ(query(surface, kIidSurface2), DD_OK);
    const uint32_t face2 = guest_dword(out());
    struct Trap {
        const char* name;
        uint32_t self;
        uint32_t slot;
    };
    // Covers each -1 of the argument lists at least once: slot 9 through both DirectDraw
    // interfaces, and the ten surface traps spread over the three surface interfaces, slot 4
    // through the first, slot 35 through the second and the other eight through the third. A slot
    // that gains a method must leave this list and get its argument count above.
    const Trap traps[] = {
        {"IDirectDraw", dd_, 9},       {"IDirectDraw2", dd2(), 9},          {"IDirectDrawSurface", surface, 4},
        {"IDirectDrawSurface2", face2, 35}, {"IDirectDrawSurface3", face3, 6},  {"IDirectDrawSurface3", face3, 8},
        {"IDirectDrawSurface3", face3, 10}, {"IDirectDrawSurface3", face3, 19}, {"IDirectDrawSurface3", face3, 30},
        {"IDirectDrawSurface3", face3, 33}, {"IDirectDrawSurface3", face3, 34}, {"IDirectDrawSurface3", face3, 39},
    };
    for (const Trap& t : traps) {
        char message[160];
        // The text is used as a regular expression, so the literal parentheses are escaped. It
        // pins the interface name too: the same slot number must be reported under the interface
        // it was called through.
        std::snprintf(message, sizeof message,
                      "unimplemented COM method %s slot %u \\(this=0x%08x, called from 0x00401234\\)", t.name, t.slot,
                      t.self);
        // The statement runs in a child process, which is what lets the loop go on after a trap
        // has ended the program with exit code 1.
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                com(t.self, t.slot, {0, 0});
            },
            testing::ExitedWithCode(1), message);
    }
}

// A method that works on its object must first find `this` among the live objects and check its
// class. The rows pass both a bare memory address and a live object of another class, and both
// have to end with the same message.
TEST_F(DDrawObjects, MethodsOnTheirObjectEndTheProgramForAStranger) {
    testsupport::quiet_message_boxes();
    const uint32_t surface = primary(), pal = palette(), clip = clipper();
    // Guest memory that can be read but where no object was created, so a lookup by this address
    // finds nothing.
    const uint32_t unknown = scratch(0x10);
    // The method is taken from the vtable of owner, but self is passed as `this`. Keeping the two
    // apart makes it possible to call, say, a surface's Lock on a clipper.
    struct Stranger {
        uint32_t owner, self, slot;
        std::vector<uint32_t> args;
    };
    const Stranger strangers[] = {
        {dd_, unknown, dd::SetCooperativeLevel, {0, 0}},
        {dd_, surface, dd::CreateSurface, {0, 0, 0}},
        {dd_, pal, dd::EnumDisplayModes, {0, 0, 0, 0}},
        {dd_, unknown, dd::GetMonitorFrequency, {0}},
        {surface, clip, surf::Lock, {0, 0, 0, 0}},
        {surface, dd_, surf::Blt, {0, 0, 0, 0, 0}},
        {surface, unknown, surf::EnumAttachedSurfaces, {0, 0}},
        {surface, pal, surf::GetCaps, {0}},
        {pal, surface, pal::SetEntries, {0, 0, 1, 0}},
        {clip, pal, clip::SetHWnd, {0, 0}},
        {clip, unknown, clip::GetClipList, {0, 0, 0}},
    };
    for (const Stranger& s : strangers) {
        char message[64];
        std::snprintf(message, sizeof message, "COM call on unknown object 0x%08x", s.self);
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                com_as(s.owner, s.self, s.slot, s.args);
            },
            testing::ExitedWithCode(1), message)
            << "slot " << s.slot;
    }
}

// Methods that only answer, and AddRef, Release and the QueryInterface of palettes and
// clippers, never look at `this`.
TEST_F(DDrawObjects, MethodsThatOnlyAnswerIgnoreThis) {
    const uint32_t surface = primary(), pal = palette(), clip = clipper();
    ASSERT_EQ(query(surface, kIidSurface2), DD_OK);
    // PageLock and PageUnlock lie beyond the first interface's 36 slots, so their rows need an
    // object with the IDirectDrawSurface2 table.
    const uint32_t surface2 = guest_dword(out());
    const uint32_t unknown = scratch(0x10);
    struct Answer {
        uint32_t owner, slot;
        std::vector<uint32_t> args;
        uint32_t eax;
    };
    // AddRef and Release answer 0 for a stranger, since there is no count to report, and don't end
    // the program as the methods of the previous test do.
    const Answer answers[] = {
        {dd_, dd::AddRef, {}, 0},
        {dd_, dd::Release, {}, 0},
        {dd_, dd::Compact, {}, DD_OK},
        {dd_, dd::FlipToGDISurface, {}, DD_OK},
        {dd_, dd::Initialize, {0}, DD_OK},
        {dd_, dd::RestoreDisplayMode, {}, DD_OK},
        {dd_, dd::WaitForVerticalBlank, {1, 0}, DD_OK},
        {surface, surf::GetBltStatus, {0}, DD_OK},
        {surface, surf::GetFlipStatus, {0}, DD_OK},
        {surface, surf::Initialize, {0, 0}, DD_OK},
        {surface, surf::IsLost, {}, DD_OK},
        {surface, surf::ReleaseDC, {0}, DD_OK},
        {surface, surf::Restore, {}, DD_OK},
        {surface2, surf::PageLock, {0}, DD_OK},
        {surface2, surf::PageUnlock, {0}, DD_OK},
        {pal, pal::Initialize, {0, 0, 0}, DD_OK},
        {pal, pal::QueryInterface, {0, out()}, E_NOINTERFACE},
        {clip, clip::Initialize, {0, 0}, DD_OK},
        {clip, clip::SetClipList, {0, 0}, DD_OK},
        {clip, clip::QueryInterface, {0, out()}, E_NOINTERFACE},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(testing::Message() << "slot " << a.slot << " of " << std::hex << a.owner);
        put32(out(), 0xDEADBEEF);
        EXPECT_EQ(com_as(a.owner, unknown, a.slot, a.args), a.eax) << "slot " << a.slot;
        // A refused QueryInterface must also null the out pointer, as COM asks. The marker set
        // before the call shows that the zero was written by the method.
        if (a.eax == E_NOINTERFACE) {
            EXPECT_EQ(guest_dword(out()), 0u);
        }
    }
}

TEST_F(DDrawObjects, PitchesRoundRowsUpToFourBytesAndBlocksAreZeroed) {
    struct Row {
        uint32_t width, bpp, pitch;
    };
    // The pitch is width * bpp / 8 rounded up to a multiple of four: 321 pixels at 8 bits give 321
    // and become 324, 10 at 24 bits give 30 and become 32, while 640 at 16 bits give 1280, which
    // already fits.
    const Row rows[] = {{321, 8, 324}, {10, 24, 32}, {640, 16, 1280}, {7, 32, 28}, {3, 8, 4}, {1, 16, 4}, {5, 64, 40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << " pixels at " << r.bpp);
        const uint32_t s = plain(r.width, 3, r.bpp);
        ASSERT_NE(s, 0u);
        const dx::Surface* surface = surface_of(s);
        EXPECT_EQ(surface->pitch, r.pitch);
        // The block must hold the three rows plus 16 spare bytes. This has to be an assertion that
        // stops the test, since the loop below reads that whole range and would otherwise run past
        // a block that is too small.
        ASSERT_GE(rt::heap_size(surface->pixels), r.pitch * 3 + 16);
        for (uint32_t i = 0; i < r.pitch * 3 + 16; ++i) ASSERT_EQ(M[surface->pixels + i], 0) << i;
    }
}

TEST_F(DDrawObjects, CreateSurfaceTakesItsShapeFromTheDescription) {
    // A description and the surface it must produce. Rows that expect an error leave the remaining
    // fields at zero, because the loop stops at the result code for them.
    struct Row {
        const char* what;
        Desc desc;
        uint32_t result, width, height, bpp, caps, pf_flags;
        uint32_t masks[4];
        bool ck_on;
    };
    // Where no memory type is asked for, the surface goes to local video memory, 0x10004000; a
    // plain surface adds off-screen, 0x40, giving 0x10004040. An explicit system memory request
    // gives 0x800 + 0x40 = 0x840. The alpha mask counts only with the alpha flag: format flags
    // 0x40 drop the mask 0x8000, 0x41 keep it. The large sizes must be refused before a 32-bit
    // product can wrap: 60000 * 60000 * 4 is far beyond that range. At 4 bits a pixel the format
    // error comes first, however large the size.
    const Row rows[] = {
        {"nothing said: the mode's size and depth", {}, DD_OK, 640, 480, 16, 0x10004040, 0x40, {0xF800, 0x7E0, 0x1F, 0}},
        {"system memory", {kDescCaps | kDescWidth | kDescHeight, kCapsSystemMemory | kCapsOffscreen, 20, 10},
         DD_OK, 20, 10, 16, 0x840, 0x40, {0xF800, 0x7E0, 0x1F, 0}},
        {"a texture is no off-screen surface", {kDescCaps | kDescWidth | kDescHeight, kCapsTexture, 64, 64},
         DD_OK, 64, 64, 16, 0x10005000, 0x40, {0xF800, 0x7E0, 0x1F, 0}},
        {"a z-buffer without a depth",
         {kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat, kCapsZBuffer, 32, 8, 0, 0, 0x400, 24},
         DD_OK, 32, 8, 16, 0x10024000, 0x400, {0xF800, 0x7E0, 0x1F, 0}},
        {"a z-buffer of 24 bits", {kDescCaps | kDescWidth | kDescHeight | kDescZBufferBitDepth, kCapsZBuffer, 32, 8, 0, 24},
         DD_OK, 32, 8, 24, 0x10024000, 0x400, {0xF800, 0x7E0, 0x1F, 0}},
        {"8 bits", {kDescWidth | kDescHeight | kDescPixelFormat, 0, 16, 16, 0, 0, 0x60, 8}, DD_OK, 16, 16, 8,
         0x10004040, 0x60, {0, 0, 0, 0}},
        {"RGB555",
         {kDescWidth | kDescHeight | kDescPixelFormat, 0, 16, 16, 0, 0, 0x40, 16, 0, {0x7C00, 0x3E0, 0x1F, 0x8000}},
         DD_OK, 16, 16, 16, 0x10004040, 0x40, {0x7C00, 0x3E0, 0x1F, 0}},
        {"ARGB1555",
         {kDescWidth | kDescHeight | kDescPixelFormat, 0, 16, 16, 0, 0, 0x41, 16, 0, {0x7C00, 0x3E0, 0x1F, 0x8000}},
         DD_OK, 16, 16, 16, 0x10004040, 0x40, {0x7C00, 0x3E0, 0x1F, 0x8000}},
        {"32-bit RGB keeps the default masks",
         {kDescWidth | kDescHeight | kDescPixelFormat, 0, 10, 2, 0, 0, 0x40, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0}},
         DD_OK, 10, 2, 32, 0x10004040, 0x40, {0xF800, 0x7E0, 0x1F, 0}},
        {"a source key", {kDescWidth | kDescHeight | kDescCkSrcBlt, 0, 8, 8, 0, 0, 0, 0, 0, {}, 0x10, 0x20}, DD_OK, 8,
         8, 16, 0x10004040, 0x40, {0xF800, 0x7E0, 0x1F, 0}, true},
        {"a FourCC format", {kDescWidth | kDescHeight | kDescPixelFormat, 0, 8, 8, 0, 0, 0x4, 16, 0x31545844},
         DDERR_INVALIDPIXELFORMAT},
        {"a block larger than the guest heap",
         {kDescWidth | kDescHeight | kDescPixelFormat, 0, 60000, 60000, 0, 0, 0x40, 32}, E_INVALIDARG},
        {"a pitch larger than the guest heap",
         {kDescWidth | kDescHeight | kDescPixelFormat, 0, 0xFFFFFFFF, 1, 0, 0, 0x40, 0x80000000}, E_INVALIDARG},
        {"no whole byte a pixel, at any width",
         {kDescWidth | kDescHeight | kDescPixelFormat, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0x40, 4},
         DDERR_INVALIDPIXELFORMAT},
        {"a back-buffer chain larger than the guest heap",
         {kDescCaps | kDescBackBufferCount, kCapsPrimary | kCapsFlip | kCapsComplex, 0, 0, 0xFFFFFFFF},
         E_INVALIDARG},
    };
    // One capture spans all rows, and the log is searched once after the loop, so the expected
    // lines may come from any row.
    testing::internal::CaptureStderr();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        uint32_t result = 0;
        const uint32_t s = create(r.desc, &result);
        EXPECT_EQ(result, r.result);
        // A failed creation must not leave an old pointer behind: the game could take it for a
        // surface. There is no object to inspect, so the loop moves on.
        if (r.result != DD_OK) {
            EXPECT_EQ(guest_dword(out()), 0u) << "the out pointer is cleared";
            continue;
        }
        const dx::Surface* surface = surface_of(s);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->width, r.width);
        EXPECT_EQ(surface->height, r.height);
        EXPECT_EQ(surface->bpp, r.bpp);
        EXPECT_EQ(surface->caps, r.caps) << std::hex << surface->caps;
        EXPECT_EQ(surface->pf_flags, r.pf_flags);
        const uint32_t masks[4] = {surface->rmask, surface->gmask, surface->bmask, surface->amask};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(masks[i], r.masks[i]) << "mask " << i;
        EXPECT_EQ(surface->ck_on, r.ck_on);
        if (r.ck_on) {
            EXPECT_EQ(surface->ck_low, 0x10u);
            EXPECT_EQ(surface->ck_high, 0x20u);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("CreateSurface: FOURCC 31545844 rejected (DDERR_INVALIDPIXELFORMAT)\n"), std::string::npos);
    // The log shows the masks that were asked for, although the surface itself keeps the default
    // ones. The following check is for the same row: 10 pixels of 4 bytes make a pitch of 40.
    EXPECT_NE(log.find("CreateSurface: pixel format flags 00000040 bitcount 32 fourcc 00000000 masks 00ff0000 0000ff00 "
                       "000000ff 00000000\n"),
              std::string::npos);
    EXPECT_NE(log.find("CreateSurface 10x2 32bpp caps 10004040 -> pitch 40\n"), std::string::npos) << log;
}

TEST_F(DDrawObjects, APrimaryHangsItsBackBuffersOffItselfInOrder) {
    testing::internal::CaptureStderr();
    // The three back buffers hang directly off the primary. Its logged caps, 0x1000c238, add
    // visible, primary, front buffer, flip and complex to local video memory; the pitch is 640 * 2
    // = 1280.
    const uint32_t p = primary(3);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("CreateSurface 640x480 16bpp caps 1000c238 +backbuffer -> pitch 1280\n"), std::string::npos)
        << log;
    const dx::Surface* s = surface_of(p);
    ASSERT_EQ(s->attached.size(), 3u);
    // The first buffer carries the back buffer bit, 0x4, on top of flip and complex, 0x18. The
    // later ones have only 0x18, so a search by kCapsBackBuffer can find just the first.
    EXPECT_EQ(s->attached[0]->caps, 0x1000401Cu);
    EXPECT_EQ(s->attached[1]->caps, 0x10004018u);
    EXPECT_EQ(s->attached[2]->caps, 0x10004018u);
    for (const dx::Surface* b : s->attached) {
        EXPECT_TRUE(b->attached.empty()) << "the chain is flat";
        EXPECT_EQ(b->width, 640u);
        EXPECT_EQ(b->refcount, 1);
    }
    // Only the first back buffer is DDSCAPS_BACKBUFFER.
    const uint32_t desc = scratch(0x100);
    // The size has to be set before the call, since the method takes from it how much to clear.
    put32(desc, 108);
    EXPECT_EQ(com(p, surf::GetSurfaceDesc, {desc}), DD_OK);
    // Counts the attached surfaces marked as back buffers, so it says 1 although three are
    // attached. The flags, 0x102F, include the back buffer count bit 0x20 next to caps, height,
    // width, pitch and pixel format.
    EXPECT_EQ(guest_dword(desc + 20), 1u);
    EXPECT_EQ(guest_dword(desc + 4), 0x102Fu);

    // Released, it takes its back buffers with it.
    const dx::Surface* first = s->attached[0];
    // Looking up the buffer takes a second reference. Giving it back leaves 1, the primary's own,
    // so the primary's release destroys both; with the extra reference still held the buffer would
    // survive.
    const uint32_t back = attached(p, kCapsBackBuffer);
    EXPECT_EQ(surface_of(back), first);
    EXPECT_EQ(com(back, surf::Release), 1u);
    EXPECT_EQ(com(p, surf::Release), 0u);
    EXPECT_EQ(dx::lookup(p), nullptr);
    EXPECT_EQ(dx::lookup(back), nullptr);
}

// The DDSURFACEDESC is cleared over its own size, at least 108 and at most 124 bytes.
TEST_F(DDrawObjects, DescriptionsAreClearedOverTheirSizeButNeverPastTheLargestForm) {
    const uint32_t s = plain(20, 10, 16);
    com(s, surf::SetColorKey, {0x8, scratch(0x80)});
    struct Row {
        uint32_t size, written_size, cleared;
    };
    // A size of 0 is replaced by 108, other sizes stay as written. The cleared range is held
    // between two limits: 50 still clears 108 bytes, and 0x7FFFFFFF clears 124, so a wild size
    // can't wipe the guest's memory.
    const Row rows[] = {{0, 108, 108}, {50, 50, 108}, {108, 108, 108}, {124, 124, 124}, {0x7FFFFFFF, 0x7FFFFFFF, 124}};
    put32(scratch(0x80), 0x11);
    put32(scratch(0x84), 0x22);
    com(s, surf::SetColorKey, {0x8, scratch(0x80)});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        const uint32_t desc = scratch(0x200);
        // The pattern covers far more than the largest form, so both a byte that was not cleared
        // and one written too far show up in the loops at the end.
        std::memset(M + desc, 0xAB, 400);
        put32(desc, r.size);
        ASSERT_EQ(com(s, surf::GetSurfaceDesc, {desc}), DD_OK);
        EXPECT_EQ(guest_dword(desc), r.written_size);
        // Caps, height, width, pitch and pixel format make 0x100F; the source colour key set above
        // adds 0x10000. The height comes before the width in the structure, at offsets 8 and 12,
        // and the pitch is 20 * 2 = 40.
        EXPECT_EQ(guest_dword(desc + 4), 0x1100Fu);
        EXPECT_EQ(guest_dword(desc + 8), 10u);
        EXPECT_EQ(guest_dword(desc + 12), 20u);
        EXPECT_EQ(guest_dword(desc + 16), 40u);
        EXPECT_EQ(guest_dword(desc + 20), 0u);
        EXPECT_EQ(guest_dword(desc + 36), 0u);
        EXPECT_EQ(guest_dword(desc + 64), 0x11u);
        EXPECT_EQ(guest_dword(desc + 68), 0x22u);
        EXPECT_EQ(guest_dword(desc + 72), 32u);
        EXPECT_EQ(guest_dword(desc + 76), 0x40u);
        EXPECT_EQ(guest_dword(desc + 84), 16u);
        EXPECT_EQ(guest_dword(desc + 88), 0xF800u);
        EXPECT_EQ(guest_dword(desc + 92), 0x7E0u);
        EXPECT_EQ(guest_dword(desc + 96), 0x1Fu);
        EXPECT_EQ(guest_dword(desc + 100), 0u);
        EXPECT_EQ(guest_dword(desc + 104), 0x10004040u);
        for (uint32_t i = 108; i < r.cleared; ++i) ASSERT_EQ(M[desc + i], 0) << i;
        for (uint32_t i = r.cleared; i < 400; ++i) ASSERT_EQ(M[desc + i], 0xAB) << i;
    }
}

TEST_F(DDrawObjects, CapsAreClearedOverTheirSizeAndCarryDdsCapsWhenLargeEnough) {
    struct Row {
        uint32_t size, cleared;
        bool dds_caps;
    };
    // A size of 0 counts as the full 380 bytes, and 1000 is cut to 380. The surface caps at offset
    // 132 end at byte 136, so a structure of 136 bytes gets them and one of 100 does not.
    const Row rows[] = {{0, 380, true}, {100, 100, false}, {136, 136, true}, {1000, 380, true}, {4, 4, false}};
    // With Direct3D offered the caps add 3D, 16-bit z-buffers and the 3D surface caps.
    for (const bool d3d : {false, true}) {
        settings::edit()->renderer_gpu = d3d;
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.size << (d3d ? " with Direct3D" : ""));
            const uint32_t caps = scratch(0x200);
            std::memset(M + caps, 0xAB, 500);
            put32(caps, r.size);
            ASSERT_EQ(com(dd_, dd::GetCaps, {caps, 0}), DD_OK);
            EXPECT_EQ(guest_dword(caps), r.size) << "dwSize stays";
            EXPECT_EQ(guest_dword(caps + 4), 0x84400240u | (d3d ? 1 : 0));
            // What a field without a value of its own must read: zero if the cleared range reaches
            // it, otherwise the fill pattern. With size 4 the field at offset 8 keeps 0xABABABAB,
            // with size 100 it is zero.
            const auto cleared_or_left = [&](uint32_t offset) { return r.cleared > offset ? 0u : 0xABABABABu; };
            EXPECT_EQ(guest_dword(caps + 8), cleared_or_left(8));
            EXPECT_EQ(guest_dword(caps + 12), 0x200u);
            EXPECT_EQ(guest_dword(caps + 24), 0x4u);
            EXPECT_EQ(guest_dword(caps + 56), d3d ? 0x400u : cleared_or_left(56));
            EXPECT_EQ(guest_dword(caps + 60), 0x10000000u);
            EXPECT_EQ(guest_dword(caps + 64), 0x10000000u);
            // Direct3D adds 0x23000, the bits for texture, 3D device and z-buffer: 0xCB7C becomes
            // 0x2FB7C.
            EXPECT_EQ(guest_dword(caps + 132), r.dds_caps ? (d3d ? 0x2FB7Cu : 0xCB7Cu) : cleared_or_left(132));
            // Values are written up to the dword at offset 64 whatever the size says, so for the
            // smallest row the untouched part begins at 68 and not at its size.
            for (uint32_t i = std::max(r.cleared, 68u); i < 500; ++i) ASSERT_EQ(M[caps + i], 0xAB) << i;
        }
    }
    // Both structures, and a null one skipped.
    settings::edit()->renderer_gpu = false;
    // Size 0 selects the full structure. The second argument is filled by the same rules when the
    // first is null.
    put32(scratch(0x200), 0);
    put32(scratch(0x600), 0);
    EXPECT_EQ(com(dd_, dd::GetCaps, {0, scratch(0x600)}), DD_OK);
    EXPECT_EQ(guest_dword(scratch(0x604)), 0x84400240u);
}

TEST_F(DDrawObjects, DisplayModeAndPixelFormat) {
    const uint32_t second = dd2();
    // Set through the second interface with its five arguments and read back through the first:
    // the mode belongs to the object that both share.
    EXPECT_EQ(com(second, dd::SetDisplayMode, {800, 600, 16, 75, 0}), DD_OK);
    const uint32_t desc = scratch(0x200);
    put32(desc, 108);
    EXPECT_EQ(com(dd_, dd::GetDisplayMode, {desc}), DD_OK);
    EXPECT_EQ(guest_dword(desc + 12), 800u);
    EXPECT_EQ(guest_dword(desc + 8), 600u);
    EXPECT_EQ(guest_dword(desc + 16), 1600u);
    // A mode is described like a surface but has no surface caps.
    EXPECT_EQ(guest_dword(desc + 104), 0u);
    EXPECT_EQ(surface_of(primary())->width, 800u) << "a new primary takes the mode";

    // An odd width shows the difference from a surface: 321 bytes stay 321 here, while a surface
    // of that width gets a pitch of 324.
    EXPECT_EQ(com(dd_, dd::SetDisplayMode, {321, 200, 8}), DD_OK);
    EXPECT_EQ(com(dd_, dd::GetDisplayMode, {desc}), DD_OK);
    EXPECT_EQ(guest_dword(desc + 16), 321u) << "a mode's row is not rounded";
    EXPECT_EQ(guest_dword(desc + 76), 0x60u);
    EXPECT_EQ(guest_dword(desc + 88), 0u);

    const uint32_t s = plain(8, 8, 8);
    const uint32_t pf = scratch(0x300);
    std::memset(M + pf, 0xAB, 40);
    EXPECT_EQ(com(s, surf::GetPixelFormat, {pf}), DD_OK);
    // In order: size, flags, FourCC, bits and four masks. A paletted format has no masks. The
    // structure is 32 bytes long, so the dword after it must keep its pattern.
    const uint32_t want8[8] = {32, 0x60, 0, 8, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guest_dword(pf + 4 * i), want8[i]) << i;
    EXPECT_EQ(guest_dword(pf + 32), 0xABABABABu);
    const uint32_t s16 = plain(8, 8, 16);
    EXPECT_EQ(com(s16, surf::GetPixelFormat, {pf}), DD_OK);
    const uint32_t want16[8] = {32, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guest_dword(pf + 4 * i), want16[i]) << i;
}

TEST_F(DDrawObjects, InterfacesAreHandedOutOnceWithAReferenceEach) {
    const uint32_t second = dd2();
    EXPECT_EQ(dd2(), second) << "the same pointer again";
    // One reference from creation and one for each of the two dd2 calls. The count belongs to the
    // object, not to the single interface pointer.
    EXPECT_EQ(refcount(dd_), 3u);
    put32(out(), 0xDEADBEEF);
    std::memcpy(M + scratch(0x40), kIidDirectDraw, 16);
    EXPECT_EQ(com(second, dd::QueryInterface, {scratch(0x40), out()}), DD_OK);
    EXPECT_EQ(guest_dword(out()), dd_);
    testing::internal::CaptureStderr();
    std::memcpy(M + scratch(0x40), kIidUnknown, 16);
    EXPECT_EQ(com(dd_, dd::QueryInterface, {scratch(0x40), out()}), E_NOINTERFACE);
    EXPECT_EQ(guest_dword(out()), 0u);
    const uint32_t p = primary(2);
    EXPECT_EQ(query(p, kIidUnknown), E_NOINTERFACE);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("IDirectDraw::QueryInterface(04030201-0605-0807-090A-0B0C0D0E0F10) -> E_NOINTERFACE\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("IDirectDrawSurface::QueryInterface(04030201-0605-0807-090A-0B0C0D0E0F10) -> E_NOINTERFACE\n"),
              std::string::npos);
    EXPECT_EQ(guest_dword(out()), 0u);
    // Only the successful query back to IDirectDraw raised the count from 3 to 4. The refused
    // query took nothing, and creating a primary takes no reference on the DirectDraw object
    // either.
    EXPECT_EQ(refcount(dd_), 4u);

    // Attached surfaces come out through the interface the game asked through.
    ASSERT_EQ(query(p, kIidSurface2), DD_OK);
    const uint32_t face2 = guest_dword(out());
    EXPECT_EQ(query(p, kIidSurface), DD_OK);
    EXPECT_EQ(guest_dword(out()), p);
    // Creation, the query for the second interface and the query back to the first: three
    // references on one object, whichever pointer is asked.
    EXPECT_EQ(refcount(p), 3u);
    const uint32_t back2 = attached(face2, kCapsBackBuffer);
    EXPECT_EQ(attached(face2, kCapsBackBuffer), back2);
    EXPECT_EQ(guest_dword(back2), guest_dword(face2)) << "an IDirectDrawSurface2 table";
    // The primary's own reference plus one for each of the two lookups through face2.
    EXPECT_EQ(refcount(back2), 3u);
    const uint32_t back = attached(p, kCapsBackBuffer);
    // Two guest addresses, one per interface, that lead to the same surface. Code that compares
    // surfaces has to compare the looked-up objects, not the guest pointers.
    EXPECT_NE(back, back2);
    EXPECT_EQ(dx::lookup(back), dx::lookup(back2));
    const uint32_t flip = attached(p, kCapsFlip);
    EXPECT_EQ(flip, back) << "the first that holds every wanted bit";
    // No attached surface has both bits, and a match needs all of them. GetAttachedSurface nulls
    // the out pointer when it finds nothing; GetGDISurface below leaves it as it was.
    put32(scratch(0x80), kCapsFlip | kCapsPrimary);
    put32(out(), 0xDEADBEEF);
    EXPECT_EQ(com(p, surf::GetAttachedSurface, {scratch(0x80), out()}), DDERR_NOTFOUND);
    EXPECT_EQ(guest_dword(out()), 0u);
    put32(scratch(0x80), kCapsBackBuffer);
    EXPECT_EQ(com(back, surf::GetAttachedSurface, {scratch(0x80), out()}), DDERR_NOTFOUND) << "back buffers hold none";

    // GetGDISurface hands out the primary while there is one.
    EXPECT_EQ(com(dd_, dd::GetGDISurface, {out()}), DD_OK);
    EXPECT_EQ(guest_dword(out()), p);
    // The count is read once at the start, before the last Release destroys the object; reading it
    // in the condition would look into a dead surface.
    for (uint32_t n = refcount(p); n > 0; --n) com(p, surf::Release);
    put32(out(), 0xDEADBEEF);
    EXPECT_EQ(com(dd_, dd::GetGDISurface, {out()}), DDERR_NOTFOUND);
    EXPECT_EQ(guest_dword(out()), 0xDEADBEEFu);
    EXPECT_NE(dx::lookup(back), nullptr) << "the back buffer the game still holds";
}

TEST_F(DDrawObjects, AttachmentsDuplicatesAndTheirReferences) {
    const uint32_t a = plain(16, 16), b = plain(16, 16);
    EXPECT_EQ(com(a, surf::AddAttachedSurface, {b}), DD_OK);
    // Attaching takes a reference of its own, which the owner gives back when it is destroyed.
    EXPECT_EQ(refcount(b), 2u);
    EXPECT_EQ(com(a, surf::AddAttachedSurface, {scratch(0x10)}), E_INVALIDARG);
    EXPECT_EQ(com(a, surf::AddAttachedSurface, {dd_}), E_INVALIDARG);

    const uint32_t pal = palette();
    com(a, surf::SetPalette, {pal});
    put32(out(), 0xDEADBEEF);
    EXPECT_EQ(com(dd_, dd::DuplicateSurface, {0, out()}), E_INVALIDARG);
    EXPECT_EQ(com(dd_, dd::DuplicateSurface, {pal, out()}), E_INVALIDARG);
    // A refused source leaves the out pointer alone, whether it is null or an object of another
    // class.
    EXPECT_EQ(guest_dword(out()), 0xDEADBEEFu);
    EXPECT_EQ(com(dd_, dd::DuplicateSurface, {a, out()}), DD_OK);
    const uint32_t dup = guest_dword(out());
    const dx::Surface* original = surface_of(a);
    const dx::Surface* copy = surface_of(dup);
    // A duplicate shares the pixels instead of copying them, so drawing into one shows in the
    // other. It takes a reference on the palette, making three with the creator's and the
    // original's, but does not take over the attachments.
    EXPECT_EQ(copy->pixels, original->pixels);
    EXPECT_EQ(copy->pixel_block, original->pixel_block);
    EXPECT_EQ(copy->palette, original->palette);
    EXPECT_TRUE(copy->attached.empty());
    EXPECT_EQ(refcount(pal), 3u);

    // Destroying the original gives back its references on b and on the palette. The pixel block
    // must stay, because the duplicate still uses it; the write below goes into that memory.
    EXPECT_EQ(com(a, surf::Release), 0u);
    EXPECT_EQ(refcount(b), 1u) << "released by the surface it hung off";
    EXPECT_EQ(refcount(pal), 2u);
    std::memset(M + surface_of(dup)->pixels, 0x5A, 16);  // the shared block is still there
    EXPECT_EQ(com(dup, surf::Release), 0u);
    EXPECT_EQ(dx::lookup(pal) != nullptr, true);
    EXPECT_EQ(com(pal, pal::Release), 0u);
}

// What the surfaces hold on palettes and clippers: a reference each, taken before the
// old one goes, given back when the surface dies.
TEST_F(DDrawObjects, PalettesAndClippersHeldBySurfaces) {
    const uint32_t s = plain(8, 8, 8), pal = palette(), other = palette(), clip = clipper();
    EXPECT_EQ(com(s, surf::GetPalette, {out()}), DDERR_NOPALETTEATTACHED);
    EXPECT_EQ(com(s, surf::GetClipper, {out()}), DDERR_NOCLIPPERATTACHED);
    EXPECT_EQ(com(s, surf::SetPalette, {pal}), DD_OK);
    EXPECT_EQ(com(pal, pal::Release), 1u) << "the surface's reference is left";
    // At this point the surface holds the only reference. Dropping the old palette before taking
    // the new one would destroy it in the middle of the call.
    EXPECT_EQ(com(s, surf::SetPalette, {pal}), DD_OK) << "the same palette again survives";
    EXPECT_EQ(refcount(pal), 1u);
    EXPECT_EQ(com(s, surf::GetPalette, {out()}), DD_OK);
    EXPECT_EQ(guest_dword(out()), pal);
    // Gives back the reference GetPalette took; the surface holds the last one again, so the
    // replacement that follows destroys the palette.
    com(pal, pal::Release);
    EXPECT_EQ(com(s, surf::SetPalette, {other}), DD_OK);
    EXPECT_EQ(dx::lookup(pal), nullptr) << "the replaced palette lost its last reference";
    // An object of the wrong class is accepted but counts as no palette: the call succeeds, and
    // the palette held before is released, back to its creator's single reference.
    EXPECT_EQ(com(s, surf::SetPalette, {clip}), DD_OK);
    EXPECT_EQ(refcount(other), 1u);
    EXPECT_EQ(com(s, surf::GetPalette, {out()}), DDERR_NOPALETTEATTACHED) << "another class makes it null";

    EXPECT_EQ(com(s, surf::SetClipper, {clip}), DD_OK);
    EXPECT_EQ(com(s, surf::SetClipper, {clip}), DD_OK);
    // The creator's reference and one from the surface. Setting the same clipper twice must not
    // add up.
    EXPECT_EQ(refcount(clip), 2u);
    EXPECT_EQ(com(s, surf::GetClipper, {out()}), DD_OK);
    EXPECT_EQ(guest_dword(out()), clip);
    // The two releases give back the creator's reference and the one GetClipper took, so only the
    // surface keeps the clipper alive.
    com(clip, clip::Release);
    com(clip, clip::Release);
    const uint32_t generation = surface_of(s)->generation;
    com(s, surf::SetPalette, {other});
    // A new palette changes how the same pixels look, so it counts as a change of the surface and
    // moves generation on by one, as Unlock does.
    EXPECT_EQ(surface_of(s)->generation, generation + 1);
    com(other, pal::Release);
    EXPECT_EQ(com(s, surf::Release), 0u);
    EXPECT_EQ(dx::lookup(other), nullptr);
    EXPECT_EQ(dx::lookup(clip), nullptr);
}

// A DirectDraw object released before its surfaces leaves them without an owner.
TEST_F(DDrawObjects, SurfacesOutliveTheirDirectDrawObject) {
    const uint32_t p = primary(1), plain_face = plain(8, 8);
    ASSERT_EQ(query(plain_face, kIidSurface2), DD_OK);  // GetDDInterface is a second-interface method
    const uint32_t s = guest_dword(out());
    // Drops the reference from creation; the one taken by the query keeps the surface alive, so
    // the single Release at the end destroys it.
    com(plain_face, surf::Release);
    EXPECT_EQ(com(s, surf::GetDDInterface, {out()}), DD_OK);
    EXPECT_EQ(guest_dword(out()), dd_);
    // GetDDInterface took a reference, so it takes two releases to destroy the object. The
    // surfaces' link back to it holds no reference.
    EXPECT_EQ(com(dd_, dd::Release), 1u);
    EXPECT_EQ(com(dd_, dd::Release), 0u);
    put32(out(), 0xDEADBEEF);
    // With the owner gone the link must have been cleared, so the method answers an error and null
    // and does not hand out a dead pointer.
    EXPECT_EQ(com(s, surf::GetDDInterface, {out()}), E_NOINTERFACE);
    EXPECT_EQ(guest_dword(out()), 0u);
    EXPECT_EQ(com(p, surf::Release), 0u) << "forgetting the primary reaches no dead object";
    EXPECT_EQ(com(s, surf::Release), 0u);
}

TEST_F(DDrawObjects, SmallMethodsAnswerWhatTheGameExpects) {
    const uint32_t second = dd2(), s = plain(8, 8), pal = palette(), clip = clipper();
    struct Row {
        uint32_t self, slot;
        std::vector<uint32_t> args;
        uint32_t eax, written;  // written: the dword at out() afterwards
    };
    const uint32_t o = out();
    // The order of the rows matters. The vertical blank status alternates between 1 and 0 with
    // each call, and both interfaces share that state, so the call through second continues the
    // sequence. SetHWnd has to come before GetHWnd, which reads back its window. Where the marker
    // 0xDEADBEEF is expected, the method must not write to out().
    const Row rows[] = {
        {dd_, dd::GetMonitorFrequency, {o}, DD_OK, 60},
        {dd_, dd::GetScanLine, {o}, DD_OK, 0},
        {dd_, dd::GetVerticalBlankStatus, {o}, DD_OK, 1},
        {dd_, dd::GetVerticalBlankStatus, {o}, DD_OK, 0},
        {second, dd::GetVerticalBlankStatus, {o}, DD_OK, 1},
        {dd_, dd::GetVerticalBlankStatus, {o}, DD_OK, 0},
        {dd_, dd::GetFourCCCodes, {o, 0}, DD_OK, 0},
        {second, dd::GetAvailableVidMem, {0, o, 0}, DD_OK, 0x10000000},
        {second, dd::GetAvailableVidMem, {0, 0, o}, DD_OK, 0x10000000},
        {s, surf::GetCaps, {o}, DD_OK, 0x10004040},
        {s, surf::GetDC, {o}, DD_OK, 0x0F7F0000},
        {pal, pal::GetCaps, {o}, DD_OK, 0x44},
        {clip, clip::SetHWnd, {0, 0x10010}, DD_OK, 0xDEADBEEF},
        {clip, clip::GetHWnd, {o}, DD_OK, 0x10010},
        {clip, clip::IsClipListChanged, {o}, DD_OK, 0},
        {clip, clip::GetClipList, {0, o, o}, E_NOTIMPL, 0xDEADBEEF},
        {dd_, dd::SetCooperativeLevel, {0x10010, 0x11}, DD_OK, 0xDEADBEEF},
    };
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        put32(o, 0xDEADBEEF);
        EXPECT_EQ(com(r.self, r.slot, r.args), r.eax);
        EXPECT_EQ(guest_dword(o), r.written);
    }
    // A second GetDC after the one in the rows. The first and the last occurrence of the message
    // must be at the same position, so a message logged on each call would fail here.
    com(s, surf::GetDC, {o});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("IDirectDrawSurface::GetDC: GDI drawing on surfaces is not rendered\n"),
              log.rfind("IDirectDrawSurface::GetDC: GDI drawing on surfaces is not rendered\n"))
        << "said once";
    EXPECT_NE(log.find("SetCooperativeLevel(hwnd 00010010, flags 11)\n"), std::string::npos);
    EXPECT_EQ(dynamic_cast<dx::DDraw*>(dx::lookup(dd_))->coop_flags, 0x11u);
}

TEST_F(DDrawObjects, ColourKeys) {
    const uint32_t s = plain(8, 8), key = scratch(0x80);
    put32(key, 0x10);
    put32(key + 4, 0x20);
    EXPECT_EQ(com(s, surf::GetColorKey, {0x8, key}), DDERR_NOTFOUND);
    EXPECT_EQ(com(s, surf::SetColorKey, {0x8, key}), DD_OK);
    // Wiped, so that the values read below can only come from the surface.
    put32(key, 0);
    put32(key + 4, 0);
    EXPECT_EQ(com(s, surf::GetColorKey, {0x2, key}), DDERR_NOTFOUND) << "a destination key is never there";
    EXPECT_EQ(com(s, surf::GetColorKey, {0x8, key}), DD_OK);
    EXPECT_EQ(guest_dword(key), 0x10u);
    EXPECT_EQ(guest_dword(key + 4), 0x20u);
    // Only flag 0x8, the source key, is stored. Flag 0x2, the destination key, is answered with
    // success and ignored, even with a null key.
    EXPECT_EQ(com(s, surf::SetColorKey, {0x2, 0}), DD_OK);
    EXPECT_TRUE(surface_of(s)->ck_on) << "other flags change nothing";
    // A null key together with the source flag removes the key, after which GetColorKey finds
    // nothing again.
    EXPECT_EQ(com(s, surf::SetColorKey, {0x8, 0}), DD_OK);
    EXPECT_FALSE(surface_of(s)->ck_on);
    EXPECT_EQ(com(s, surf::GetColorKey, {0x8, key}), DDERR_NOTFOUND);
}

TEST_F(DDrawObjects, PaletteEntriesStayInsideTheTable) {
    std::vector<uint32_t> entries(256);
    // Entry i has the byte i four times, so a value read back names the entry it came from.
    for (uint32_t i = 0; i < 256; ++i) entries[i] = i * 0x01010101u;
    const uint32_t pal = palette(entries), empty = palette();
    EXPECT_EQ(static_cast<dx::Palette*>(dx::lookup(empty))->entries[255], 0u);
    const uint32_t buffer = scratch(0x600);
    std::memset(M + buffer, 0xAB, 64);
    // Ten entries from 250 would pass the end of the 256, so only 250 to 255 are copied: six
    // dwords, the last at offset 20. A start beyond the table, as with 300 below, still succeeds.
    EXPECT_EQ(com(pal, pal::GetEntries, {0, 250, 10, buffer}), DD_OK);
    EXPECT_EQ(guest_dword(buffer), 250 * 0x01010101u);
    EXPECT_EQ(guest_dword(buffer + 20), 255 * 0x01010101u);
    EXPECT_EQ(guest_dword(buffer + 24), 0xABABABABu) << "six entries";
    EXPECT_EQ(com(pal, pal::GetEntries, {0, 300, 10, buffer}), DD_OK);
    put32(buffer, 0x00302010);
    put32(buffer + 4, 0x04060504);
    // Of the five entries asked for, only 254 and 255 exist, so two dwords are read from the
    // buffer and the rest of the request is dropped.
    EXPECT_EQ(com(pal, pal::SetEntries, {0, 254, 5, buffer}), DD_OK);
    auto* p = static_cast<dx::Palette*>(dx::lookup(pal));
    EXPECT_EQ(p->entries[254], 0x00302010u);
    EXPECT_EQ(p->entries[255], 0x04060504u);
    EXPECT_EQ(p->entries[253], 253 * 0x01010101u);
    EXPECT_EQ(p->version, 1u);
    // Even a call that sets no entries moves the version on, so a changed version doesn't prove
    // that a colour changed. With a count of zero the null pointer is not read.
    EXPECT_EQ(com(pal, pal::SetEntries, {0, 0, 0, 0}), DD_OK);
    EXPECT_EQ(p->version, 2u);
}

TEST_F(DDrawObjects, LockHandsOutThePixelsOrThePixelOfTheRectangle) {
    const uint32_t s = plain(640, 480, 16);
    const uint32_t pixels = surface_of(s)->pixels;
    EXPECT_EQ(lock(s), pixels);
    EXPECT_EQ(guest_dword(scratch(0x104)), 0x180Fu) << "DDSD_LPSURFACE";
    EXPECT_EQ(lock(s), pixels) << "again, without Unlock";
    const uint32_t rect = scratch(0x80);
    put_rect(rect, 10, 2, 20, 4);
    // Two rows of 1280 bytes and ten pixels of 2 bytes: 2560 + 20 = 2580. The next rectangle
    // starts at the last pixel of the surface, the furthest corner that is still accepted.
    EXPECT_EQ(lock(s, rect), pixels + 2580);
    put_rect(rect, 639, 479, 640, 480);
    EXPECT_EQ(lock(s, rect), pixels + 479 * 1280 + 639 * 2);

    // A top-left outside the surface would point outside the block.
    const int32_t outside[][2] = {{640, 0}, {0, 480}, {-1, 0}, {0, -1}, {INT32_MAX, INT32_MAX}};
    const uint32_t desc = scratch(0x100);
    for (const auto& corner : outside) {
        put_rect(rect, corner[0], corner[1], 0, 0);
        // A refused Lock must leave the description untouched, both its size at offset 0 and the
        // pixel pointer at offset 36.
        std::memset(M + desc, 0xAB, 108);
        EXPECT_EQ(com(s, surf::Lock, {rect, desc, 0, 0}), E_INVALIDARG) << corner[0] << "," << corner[1];
        EXPECT_EQ(guest_dword(desc), 0xABABABABu);
        EXPECT_EQ(guest_dword(desc + 36), 0xABABABABu);
    }
    const uint32_t generation = surface_of(s)->generation;
    EXPECT_EQ(com(s, surf::Unlock, {0}), DD_OK);
    // Unlock marks the pixels as changed: the game may have written through the pointer it was
    // given.
    EXPECT_EQ(surface_of(s)->generation, generation + 1);
}

TEST_F(DDrawObjects, DriverEnumerationCallsBackOnceWithTheDisplayDriver) {
    const uint32_t cb = callback(&record_callback<4>, "test::driver");
    // The answer 0 asks to stop, and the enumeration as a whole must still return success.
    g_callback_answer = 0;
    EXPECT_EQ(testsupport::call_shim("imp_DDRAW_DirectDrawEnumerateA", {cb, 0x1234}), 0u);
    ASSERT_EQ(g_callbacks.size(), 1u);
    EXPECT_EQ(g_callbacks[0][0], 0u);
    EXPECT_EQ(rt::read_cstr(g_callbacks[0][1], 64), "Primary Display Driver");
    EXPECT_EQ(rt::read_cstr(g_callbacks[0][2], 64), "display");
    EXPECT_EQ(g_callbacks[0][3], 0x1234u);
}

// Guest addresses of a single dword and of a pair of dwords. While modes are enumerated, with
// custom modes and the GPU renderer both on, they read 1 and 1, 0; afterwards they have their old
// values again.
constexpr uint32_t kModeWord = 0x4DC174, kModePair = 0x4DC06C;

// Mode callback: records each description and the game's two words while it runs.
struct SeenMode {
    // A copy of one description together with the guest words as they stood during that callback.
    // Copying is needed because the words are restored before the enumeration returns.
    uint32_t size, flags, width, height, pitch, bpp, pf_flags, refresh, word, pair_low, pair_high, context;
};
std::vector<SeenMode> g_modes;
// More than the number of modes, so by default the callback lets the enumeration run to its end.
size_t g_stop_after = 1000;
void mode_callback() {
    // The height is at offset 8 and the width at 12, which is why they are read in reverse to fill
    // width first.
    const uint32_t desc = guest_dword(R.esp + 4);
    g_modes.push_back({guest_dword(desc), guest_dword(desc + 4), guest_dword(desc + 12), guest_dword(desc + 8),
                       guest_dword(desc + 16), guest_dword(desc + 84), guest_dword(desc + 76), guest_dword(desc + 24),
                       guest_dword(kModeWord), guest_dword(kModePair), guest_dword(kModePair + 4),
                       guest_dword(R.esp + 8)});
    // The current mode is already recorded, so a limit of 3 records three modes and answers 0 on
    // the third. The frame is the return address and two arguments, 12 bytes.
    R.eax = g_modes.size() >= g_stop_after ? 0 : 1;
    R.esp += 12;
}

// Seeds the game's words with 7, 8 and 9, values the enumeration does not set itself, so a test
// can tell set, restored and untouched apart.
class DisplayModes : public DDrawObjects {
protected:
    void SetUp() override {
        DDrawObjects::SetUp();
        g_modes.clear();
        g_stop_after = 1000;
        put32(kModeWord, 7);
        put32(kModePair, 8);
        put32(kModePair + 4, 9);
        cb_ = callback(&mode_callback, "test::modes");
    }
    void enumerate() { EXPECT_EQ(com(dd_, dd::EnumDisplayModes, {0, 0, 0x77, cb_}), DD_OK); }
    uint32_t cb_ = 0;
};

TEST_F(DisplayModes, TheBuiltInModesInOrderWithTheGamesWordsSetMeanwhile) {
    enumerate();
    const uint32_t want[17][3] = {{320, 200, 8},    {320, 240, 8},    {320, 240, 16},   {512, 384, 8},
                                  {512, 384, 16},   {640, 400, 8},    {640, 480, 8},    {640, 480, 16},
                                  {800, 600, 8},    {800, 600, 16},   {1024, 768, 8},   {1024, 768, 16},
                                  {1280, 960, 16},  {1600, 1200, 16}, {1920, 1440, 16}, {2560, 1920, 16},
                                  {3840, 2880, 16}};
    ASSERT_EQ(g_modes.size(), 17u);
    for (size_t i = 0; i < 17; ++i) {
        SCOPED_TRACE(i);
        const SeenMode& m = g_modes[i];
        EXPECT_EQ(m.width, want[i][0]);
        EXPECT_EQ(m.height, want[i][1]);
        EXPECT_EQ(m.bpp, want[i][2]);
        // Rows are not padded: 1024 pixels at 16 bits give 2048 bytes. The flags 0x4100F are those
        // of a plain description, 0x100F, plus the refresh rate, 0x40000.
        EXPECT_EQ(m.pitch, want[i][0] * want[i][2] / 8);
        EXPECT_EQ(m.pf_flags, want[i][2] == 8 ? 0x60u : 0x40u);
        EXPECT_EQ(m.size, 108u);
        EXPECT_EQ(m.flags, 0x4100Fu);
        EXPECT_EQ(m.refresh, 60u);
        EXPECT_EQ(m.context, 0x77u);
        EXPECT_EQ(m.word, 1u);
        EXPECT_EQ(m.pair_low, 1u);
        EXPECT_EQ(m.pair_high, 0u);
    }
    EXPECT_EQ(guest_dword(kModeWord), 7u);
    EXPECT_EQ(guest_dword(kModePair), 8u);
    EXPECT_EQ(guest_dword(kModePair + 4), 9u);
}

TEST_F(DisplayModes, ACallbackAnsweringCancelEndsTheEnumeration) {
    g_stop_after = 3;
    enumerate();
    EXPECT_EQ(g_modes.size(), 3u);
    // The words must be restored on this early way out too, not only after the last mode.
    EXPECT_EQ(guest_dword(kModeWord), 7u);
}

TEST_F(DisplayModes, WithoutCustomModesOrTheGpuRendererTheWordsStayAlone) {
    // Either setting alone is enough to leave the words alone: first custom modes are off, then
    // they are on again with the GPU renderer off.
    settings::edit()->custommodes = false;
    enumerate();
    ASSERT_FALSE(g_modes.empty());
    EXPECT_EQ(g_modes[0].word, 7u);
    settings::edit()->custommodes = true;
    settings::edit()->renderer_gpu = false;
    g_modes.clear();
    enumerate();
    EXPECT_EQ(g_modes[0].pair_low, 8u);
}

TEST_F(DisplayModes, SkarvelModesReplacesTheLargeModesUpToTheFirstBadItem) {
    const struct {
        const char* value;
        std::vector<std::vector<uint32_t>> tail;
    } rows[] = {
        {"1280x720,1920x1080", {{1280, 720}, {1920, 1080}}},
        {"800x600,bad,1024x768", {{800, 600}}},
        {"", {}},
        {"640x360", {{640, 360}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        // Takes effect at the next enumeration, so the variable is read anew for each one and not
        // kept from an earlier call.
        testsupport::set_env("SKARVEL_MODES", r.value);
        g_modes.clear();
        enumerate();
        // The eight modes up to 640x480 at 16 bits stay in front; the listed sizes follow in the
        // order given, at 16 bits only. With "800x600,bad,1024x768" reading stops at the second
        // item, so nine modes come back.
        ASSERT_EQ(g_modes.size(), 8 + r.tail.size());
        EXPECT_EQ(g_modes[7].width, 640u);
        EXPECT_EQ(g_modes[7].bpp, 16u);
        for (size_t i = 0; i < r.tail.size(); ++i) {
            EXPECT_EQ(g_modes[8 + i].width, r.tail[i][0]);
            EXPECT_EQ(g_modes[8 + i].height, r.tail[i][1]);
            EXPECT_EQ(g_modes[8 + i].bpp, 16u);
        }
    }
    // The environment belongs to the whole process; left set, it would change the mode list for
    // the tests that run later.
    testsupport::unset_env("SKARVEL_MODES");
}

// Attached surfaces are walked through the interface the game called, each with a
// reference of its own; a surface that dies during the walk is passed over.
TEST_F(DDrawObjects, AttachedSurfacesAreWalkedWithAReferenceEach) {
    const uint32_t cb = callback(&record_callback<3>, "test::attached");
    const uint32_t p = primary(2);
    ASSERT_EQ(query(p, kIidSurface2), DD_OK);
    const uint32_t face2 = guest_dword(out());
    EXPECT_EQ(com(face2, surf::EnumAttachedSurfaces, {0x99, cb}), DD_OK);
    ASSERT_EQ(g_callbacks.size(), 2u);
    const dx::Surface* s = surface_of(p);
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t handed = g_callbacks[i][0];
        EXPECT_EQ(surface_of(handed), s->attached[i]);
        EXPECT_EQ(guest_dword(handed), guest_dword(face2)) << "an IDirectDrawSurface2";
        // The primary's reference and the one handed to the callback, which the callback's owner
        // has to release.
        EXPECT_EQ(s->attached[i]->refcount, 2);
        EXPECT_EQ(g_callbacks[i][2], 0x99u);
    }
    g_callbacks.clear();
    g_callback_answer = 0;
    EXPECT_EQ(com(p, surf::EnumAttachedSurfaces, {0, cb}), DD_OK);
    // The answer 0 stops the walk after the first of the two buffers.
    EXPECT_EQ(g_callbacks.size(), 1u);
}

uint32_t g_release_target = 0;
// A callback that calls back into the guest, releasing the surface being walked while the walk is
// still under way.
void releasing_callback() {
    // Release the primary: its second back buffer, held by nothing else, dies mid-walk.
    R.esp -= 8;
    // Builds the frame of a stdcall method with one argument: `this` at esp + 4 and the return
    // address at esp. Release pops both, so the 8 bytes are given back by the callee and esp is
    // again at this callback's own frame.
    std::memcpy(M + R.esp + 4, &g_release_target, 4);
    const uint32_t ret = rt::kReturnSentinel;
    std::memcpy(M + R.esp, &ret, 4);
    call_indirect(guest_dword(guest_dword(g_release_target) + 4 * surf::Release));
    // Read after the nested call, which is correct only because Release has restored esp; the
    // first argument is the attached surface handed out.
    g_callbacks.push_back({guest_dword(R.esp + 4)});
    R.eax = 1;
    R.esp += 16;
}

TEST_F(DDrawObjects, ASurfaceDestroyedDuringTheWalkIsPassedOver) {
    const uint32_t p = primary(2);
    g_release_target = p;
    EXPECT_EQ(com(p, surf::EnumAttachedSurfaces, {0, callback(&releasing_callback, "test::releasing")}), DD_OK);
    // The primary had a single reference, so it died in the first callback and dropped its
    // buffers. The second had no other holder and must not be visited, although it was attached
    // when the walk began; the first lives on through the reference it was handed out with.
    ASSERT_EQ(g_callbacks.size(), 1u);
    EXPECT_EQ(dx::lookup(p), nullptr);
    EXPECT_EQ(surface_of(g_callbacks[0][0])->refcount, 1) << "the first back buffer, handed out, lives on";
    com(g_callbacks[0][0], surf::Release);
}

}  // namespace
