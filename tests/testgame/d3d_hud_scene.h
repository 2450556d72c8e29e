// What the "d3d-hud" scenario draws in its 1280x960 frames, shared by the test game and
// the tests: a 3D quad, a full-width 2D picture and the HUD the game sizes for 640 pixels
// (a textured speedometer near the bottom-left corner, a lap counter of two touching quads
// at the top right with a quad of another rhw inside it, a message in the middle that
// drifts), and the block each frame draws with the CPU after its draws.
#pragma once

#include <cstdint>

namespace d3d_hud_scene {

constexpr uint32_t kFrameWidth = 1280, kFrameHeight = 960;
constexpr int kFrames = 4;
constexpr float kDrift = 0.3f;  // the message's step to the right, pixels a frame

// Textures: the RGB565 one of the d3d scene. The whole texture is drawn as a game made for
// pixel centres at whole coordinates draws it: its coordinates half a texel on, so each
// pixel's corner samples a texel's centre.
enum class Fill { kColour, kTexel, kWholeTexture };

struct Quad {
    const char* what;
    float x0, y0, x1, y1, depth, rhw;
    Fill fill;
    uint32_t argb;    // kColour
    uint32_t tx, ty;  // kTexel: every corner at this texel's centre
    bool drifts;      // moves kDrift to the right every frame
};

constexpr float kNear = 1.0f / 65536;

// In draw order, one triangle-list instruction each.
inline constexpr Quad kHudQuads[] = {
    {"3D quad", 300, 600, 340, 640, 0.5f, 1.0f, Fill::kTexel, 0, 5, 1, false},
    {"full-width picture", 0, 300, 1280, 340, 0.0f, 1.0f, Fill::kTexel, 0, 9, 9, false},
    {"speedometer", 40, 900, 56, 916, 0.0f, 1.0f, Fill::kWholeTexture, 0, 0, 0, false},
    {"lap counter, left", 1180, 20, 1200, 36, kNear, 1.0f, Fill::kColour, 0xFFFFFFFF, 0, 0, false},
    {"lap counter, right", 1200, 20, 1220, 36, 0.0f, 1.0f, Fill::kColour, 0xFFFF0000, 0, 0, false},
    {"rhw 1/2 in the lap counter", 1190, 22, 1210, 34, 0.0f, 0.5f, Fill::kColour, 0xFF0000FF, 0, 0, false},
    {"message", 620, 470, 660, 482, 0.0f, 1.0f, Fill::kColour, 0xFFFFFF00, 0, 0, true},
};
constexpr uint32_t kHudQuadCount = sizeof kHudQuads / sizeof kHudQuads[0];

inline float x_shift(const Quad& q, int frame) { return q.drifts ? kDrift * static_cast<float>(frame) : 0.0f; }

// The CPU block, RGB565.
constexpr uint32_t kBlockX = 1000, kBlockY = 700, kBlockSide = 8;
constexpr uint16_t kBlockPixel = 0x07FF;

}  // namespace d3d_hud_scene
