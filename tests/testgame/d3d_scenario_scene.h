// What the "d3d" scenario draws, shared by the test game (which builds its execute
// buffers from it) and the tests: the textures in the four offered formats, the
// background material, the transformed-and-lit vertices of each frame and the render
// states of its blocks.
#pragma once

#include <cstdint>

namespace d3d_scene {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kFrames = 6;
// The exit code when DirectDraw offers no Direct3D (the software renderer).
constexpr uint32_t kNoDirect3DExit = 5;

// The texture formats as Direct3D offers them, in order: DDPIXELFORMAT flags, bits, masks.
struct Format {
    const char* name;
    uint32_t flags, bits, red, green, blue, alpha;
};
inline constexpr Format kFormats[] = {
    {"RGB565", 0x40, 16, 0xF800, 0x07E0, 0x001F, 0},
    {"ARGB1555", 0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {"ARGB4444", 0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {"PAL8", 0x20, 8, 0, 0, 0, 0},
};
constexpr int kFormatCount = 4;
constexpr uint32_t kTextureSize = 16;
constexpr uint32_t kColourKey = 3;  // the PAL8 texture's transparent index

// Texel (x, y) of texture `format`, as its bits lie in memory (8 or 16 bits).
inline uint32_t texel(int format, uint32_t x, uint32_t y) {
    const uint32_t checker = ((x / 4) ^ (y / 4)) & 1;
    switch (format) {
    case 0: return checker ? 0xF800u : (x * 2) << 5 | y * 2;
    case 1: return (checker ? 0x8000u : 0) | x << 10 | y << 5 | (x ^ y);
    case 2: return (checker ? 0xF000u : 0x8000u) | x / 2 << 8 | y / 2 << 4 | 0xF;
    default: return x == y ? kColourKey : (x + y) & 0xFF;
    }
}
// The PAL8 texture's palette, PALETTEENTRY bytes red, green, blue, flags from the low byte.
inline uint32_t palette_entry(uint32_t i) { return (i * 3 & 0xFF) | (255 - i) << 8 | (i * 7 & 0xFF) << 16; }

// The background material's diffuse colour and the clear colour it gives.
constexpr float kBackground[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr uint32_t kBackgroundArgb = 0xFF4080BF;

// Each frame draws a strip of quads, two triangles each, textured by format frame % 4.
// A quad shows its texture one texel per pixel at whole pixels, all at one depth with
// rhw 1, its texture coordinates at texel centres: every pixel samples one texel's
// centre, so linear filtering gives the texel itself and the picture follows from these
// values at any render scale.
constexpr uint32_t kQuads = 8;
constexpr uint32_t kVertices = 4 * kQuads;
constexpr float kQuadSize = static_cast<float>(kTextureSize);

struct Vertex {
    float sx, sy, sz, rhw;
    uint32_t color, specular;
    float tu, tv;
};
inline Vertex vertex(int frame, uint32_t i) {
    const uint32_t quad = i / 4, corner = i % 4;
    const float x = 40.0f + 70.0f * static_cast<float>(quad) + 4.0f * static_cast<float>(frame);
    const float y = 100.0f + 10.0f * static_cast<float>(quad);
    const float cx = corner & 1 ? kQuadSize : 0.0f, cy = corner & 2 ? kQuadSize : 0.0f;
    const float half_texel = 0.5f / kQuadSize;
    return {x + cx, y + cy, 0.5f, 1.0f, 0xFF000000u | (quad * 0x1F) << 16 | 0x80 << 8 | corner * 0x40,
            0x80000000u, (corner & 1 ? 1.0f : 0.0f) + half_texel, (corner & 2 ? 1.0f : 0.0f) + half_texel};
}

// The render states of the frame's first block (D3DRENDERSTATETYPE, value); the texture
// handle (state 1) is set separately.
struct State {
    uint32_t type, value;
};
inline constexpr State kStates[] = {
    {7, 1},            // ZENABLE
    {14, 1},           // ZWRITEENABLE
    {23, 4},           // ZFUNC less or equal
    {27, 1},           // ALPHABLENDENABLE
    {19, 6},           // SRCBLEND INVSRCALPHA
    {20, 6},           // DESTBLEND INVSRCALPHA
    {22, 1},           // CULLMODE none
    {28, 1},           // FOGENABLE
    {34, 0x00406080},  // FOGCOLOR
    {15, 1},           // ALPHATESTENABLE
    {24, 0x10},        // ALPHAREF
    {41, 1},           // COLORKEYENABLE
    {21, 4},           // TEXTUREMAPBLEND modulate-alpha
    {17, 2},           // TEXTUREMAG linear
    {18, 2},           // TEXTUREMIN linear
    {3, 3},            // TEXTUREADDRESS clamp
};

// After the last frame's Execute the game locks the back buffer and draws a HUD block
// into it with the CPU, then flips: the block shows over the 3D picture.
constexpr uint32_t kHudX = 16, kHudY = 400, kHudW = 64, kHudH = 32;
constexpr uint16_t kHudPixel = 0xFFE0;  // RGB565 yellow

// A frame of flat, axis-aligned quads at whole pixels over the cleared background, which
// the game locks after Execute: its pixels are known exactly from these. Each quad shows
// one texel of the RGB565 texture (all its texture coordinates at that texel's centre),
// so it is flat and textured, drawn without the half-pixel shift at any render scale.
struct FlatQuad {
    float x0, y0, x1, y1;
    uint32_t tx, ty;  // the texel
};
inline constexpr FlatQuad kLockQuads[] = {
    {0, 0, 128, 64, 1, 1},
    {128, 64, 384, 192, 5, 1},
    {256, 256, 640, 480, 9, 9},
    {32, 300, 96, 364, 3, 11},
};
// The last frame: one quad over the whole of a 640x480 off-screen target, which the
// game blits into a larger primary.
inline constexpr FlatQuad kBlitQuad = {0, 0, 640, 480, 5, 1};
inline uint16_t rgb565_of(uint32_t argb) {
    return static_cast<uint16_t>((argb >> 19 & 0x1F) << 11 | (argb >> 10 & 0x3F) << 5 | (argb >> 3 & 0x1F));
}
// The last of the locked frame's quads that covers the pixel (x, y), or null.
inline const FlatQuad* locked_quad(uint32_t x, uint32_t y) {
    const FlatQuad* found = nullptr;
    for (const FlatQuad& q : kLockQuads)
        if (static_cast<float>(x) >= q.x0 && static_cast<float>(x) < q.x1 && static_cast<float>(y) >= q.y0 &&
            static_cast<float>(y) < q.y1)
            found = &q;
    return found;
}
// The pixel the locked frame holds at (x, y).
inline uint16_t locked_pixel(uint32_t x, uint32_t y) {
    const FlatQuad* q = locked_quad(x, y);
    return q ? static_cast<uint16_t>(texel(0, q->tx, q->ty)) : rgb565_of(kBackgroundArgb);
}
// FNV-1a over the frame's pixels, row after row.
inline uint32_t pixel_checksum(uint32_t hash, uint16_t pixel) {
    hash = (hash ^ (pixel & 0xFF)) * 16777619u;
    return (hash ^ (pixel >> 8)) * 16777619u;
}
constexpr uint32_t kChecksumSeed = 2166136261u;

}  // namespace d3d_scene
