// What the "ddraw" scenario draws and where it blits it, shared by the test game (which
// draws into locked surfaces and blits through DirectDraw) and the test (which composes
// every frame it must see with its own blitter and compares the snapshots).
#pragma once

#include <cstdint>

namespace ddraw_frames {

constexpr int kWidth = 640, kHeight = 480;

inline uint16_t rgb565(int r, int g, int b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// 16-bit frames: the back buffer's picture, a keyed sprite blitted onto it, a stretched
// and mirrored copy of the sprite, a colour fill partly outside; some frames reach the
// screen by a full-size Blt into the primary, the others by Flip.
constexpr int kFrames16 = 8;

// A gradient with the frame number in eight blocks (bit 0 on the left; white for 1).
inline uint16_t gradient(int frame, int x, int y) {
    if (y >= 8 && y < 20 && x >= 8 && x < 8 + 16 * 8 && (x - 8) % 16 < 12)
        return (frame >> ((x - 8) / 16)) & 1 ? 0xFFFF : 0x0000;
    return rgb565(x * 255 / 639, y * 255 / 479, (frame * 40) & 255);
}

constexpr int kSpriteSize = 64;
// A disc on the colour key 0.
inline uint16_t sprite(int x, int y) {
    const int dx = 2 * x - 63, dy = 2 * y - 63;
    return dx * dx + dy * dy <= 56 * 56 ? rgb565(x * 4, y * 4, 255) : 0;
}

struct Box {
    int32_t left, top, right, bottom;
};
// Where frame k's keyed BltFast puts the sprite: off the left and bottom edges at first.
inline Box sprite_place(int frame) {
    const int32_t x = -16 + 80 * frame, y = 440 - 40 * frame;
    return {x, y, x + kSpriteSize, y + kSpriteSize};
}
constexpr Box kStretch = {400, 300, 600, 420};  // the whole sprite, mirrored both ways
constexpr uint32_t kStretchFx = 0x2 | 0x4;      // DDBLTFX_MIRRORLEFTRIGHT, DDBLTFX_MIRRORUPDOWN
constexpr Box kFill = {600, -20, 700, 40};
inline uint16_t fill_colour(int frame) { return static_cast<uint16_t>(0xF81F ^ (frame * 0x0841)); }
inline bool shown_by_blt(int frame) { return frame % 3 == 2; }

// 8-bit phase: one picture, shown through the palette and then through each rotation of it.
constexpr int kRotations = 4;
// PALETTEENTRY words (red in the low byte); rotation 0 has black at index 0.
inline uint32_t palette_entry(int rotation, int i) {
    const uint32_t j = static_cast<uint32_t>(i + 16 * rotation) & 255;
    return j | ((j * 7) & 255) << 8 | ((j * 13) & 255) << 16;
}
inline uint8_t indexed(int x, int y) { return static_cast<uint8_t>(x + 2 * y); }

// 16:9 phase, through palette rotation 0: black rows above and below a picture.
constexpr int kWideFrames = 4;
constexpr int kBand = 60;
inline uint8_t wide_indexed(int frame, int x, int y) {
    return y < kBand || y >= kHeight - kBand ? 0 : static_cast<uint8_t>(x + 2 * y + 8 * frame);
}

constexpr int kFrameCount = kFrames16 + 1 + kRotations + kWideFrames;

}  // namespace ddraw_frames
