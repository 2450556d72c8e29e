// DirectDraw as the rest of the emulation sees it: the DirectDraw object, surfaces,
// palettes and clippers. A surface's pixels live in a guest-heap block, so the game
// draws into them directly after Lock; the same surface is Direct3D's texture and render
// target. The primary surface is what reaches the window as a 2D frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dx/com.h"
#include "platform/export.h"

namespace dx {

class Surface;
class Palette;
class Clipper;

class SKARVEL_API DDraw : public ComObj {
public:
    ~DDraw() override;

    uint32_t hwnd = 0;
    uint32_t coop_flags = 0;
    uint32_t mode_width = 640;
    uint32_t mode_height = 480;
    uint32_t mode_bpp = 16;
    Surface* primary = nullptr;  // null again once that surface is destroyed
};

// The guest address of a surface's pixel block; the last surface sharing it frees it.
struct SKARVEL_API PixelBlock {
    explicit PixelBlock(uint32_t address) : address(address) {}
    ~PixelBlock();
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;
    uint32_t address;
};

class SKARVEL_API Surface : public ComObj {
public:
    Surface();
    ~Surface() override;

    DDraw* owner = nullptr;  // null once that DirectDraw object is gone
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;  // fixed at creation
    uint32_t bpp = 0;
    uint32_t caps = 0;
    uint32_t pixels = 0;  // guest address; 0 only until the block is made
    uint32_t rmask = 0xF800, gmask = 0x7E0, bmask = 0x1F, amask = 0;
    uint32_t pf_flags = 0x40;
    // Counts every CPU-side change of the pixels or palette, for cached GPU copies.
    uint32_t generation = 0;
    std::shared_ptr<PixelBlock> pixel_block;  // shared by duplicates; moves with `pixels`
    bool ck_on = false;
    uint32_t ck_low = 0, ck_high = 0;
    std::vector<Surface*> attached;  // one reference held on each
    Palette* palette = nullptr;      // one reference held
    Clipper* clipper = nullptr;      // one reference held
};

class SKARVEL_API Palette : public ComObj {
public:
    ~Palette() override;
    uint32_t entries[256] = {};  // PALETTEENTRY: red, green, blue, flags from the low byte up
    uint32_t version = 0;        // counts SetEntries
};

class SKARVEL_API Clipper : public ComObj {
public:
    ~Clipper() override;
    uint32_t hwnd = 0;
};

// Run by the host event pump before it polls host events: presents the front surface
// when it was drawn to and is due (more than 14 ms after the last 2D present).
SKARVEL_API void ddraw_tick();

// The surface's interface pointer under "IDirectDrawSurface2" or "IDirectDrawSurface3"
// when `name` is exactly one of those, else under "IDirectDrawSurface".
SKARVEL_API uint32_t ddraw_surface_face(Surface* surface, const char* name);

// SKARVEL_D3D_DEBUG is set (any value, also empty); read once, on first use.
SKARVEL_API bool d3d_debug();

// Where DirectDraw gets time, waits and hands 2D frames to the window: SDL's clock,
// SDL_DelayPrecise and the host presenters, unless a test puts its own in.
struct DDrawHost {
    uint64_t (*ticks_ms)();
    uint64_t (*ticks_ns)();
    void (*delay_precise)(uint64_t ns);
    void (*present_pal8)(const uint8_t* pixels, int w, int h, int pitch, const uint32_t* palette);
    void (*present_rgb16)(const uint8_t* pixels, int w, int h, int pitch, bool rgb555);
};
extern SKARVEL_API DDrawHost ddraw_host;

}  // namespace dx
