// HUD placement for frames wider than 640 pixels (internal to this layer): the game draws
// its heads-up display as screen-space quads sized for 640 pixels, which would shrink to a
// corner of a wide frame. Candidate draws are grouped into elements and each element is
// enlarged by the HUD factor about an anchor. The work is done over plain arrays of
// vertices and commands, so it runs the same on a synthetic frame as on the recorded one.
#pragma once

#include <cstdint>
#include <vector>

#include "dx/d3d_gpu_record.h"

namespace dx::gpu {

// One HUD candidate draw of the frame.
struct HudQuad {
    float min_x, min_y, max_x, max_y;  // its box in game-frame pixels
    bool rhw_one;                      // every clip w within 1e-6 of 1: the game's 2D convention
    uint32_t first_vertex, vertex_count;  // its distinct frame vertices in HudFrame::vertices
    uint32_t cmd;                      // its command in the frame's command list
};

// A middle element of the previous placement: size, centre, the offsets it was given.
struct HudTrack {
    float w, h, cx, cy, dx, dy;
    bool locked;
};

// The frame placement works on.
struct HudView {
    uint32_t g_w, g_h, rt_w;
    float factor;
};

// The candidates of the frame, the tracks that outlive it, and the placement's scratch
// (kept, so a frame allocates nothing once warmed up).
struct HudState {
    std::vector<HudQuad> quads;
    std::vector<uint32_t> vertices;  // the quads' distinct vertex indices, quad after quad
    std::vector<HudTrack> tracks, next_tracks;
    bool placed_this_frame = false;  // a placement with candidates since the last presented frame
    // scratch
    std::vector<uint32_t> seen;  // per frame vertex: the stamp of the last quad that took it
    uint32_t stamp = 0;
    std::vector<uint32_t> parent;
    std::vector<uint8_t> member, moved;
    struct Box {
        float min_x, min_y, max_x, max_y;
        bool used;
    };
    std::vector<Box> boxes;
    struct Place {
        float ax, ay, dx, dy;
    };
    std::vector<Place> places;
};

// 1 up to 640 pixels; else `hudscale` when it is above 0, else width / 640; never below 1.
float hud_factor_for(uint32_t g_w, float hudscale);

// Whether a draw is a HUD candidate (every vertex at depth 0 or 1/65536, a box within half
// the frame each way); a candidate is appended to `state.quads`.
bool hud_candidate(HudState& state, const HudView& view, const GpuVertex* frame_vertices, size_t frame_vertex_count,
                   uint32_t base, uint32_t vertex_count, const uint16_t* indices, uint32_t triangles,
                   uint32_t command_index);

// Places the candidates: groups, anchors, tracks against the previous placement, moves the
// vertices (each at most once) and sets the snapping of the commands. Empties the
// candidates; tracks stay when there are none.
void hud_place(HudState& state, const HudView& view, GpuVertex* frame_vertices, size_t frame_vertex_count,
               Cmd* cmds, size_t cmd_count);

// A frame was presented: when no placement of it had candidates, no element continues.
void hud_frame_presented(HudState& state);

// The renderer's own state, and its frame dropped without a flush.
HudState& hud_state();
void hud_drop_frame();

}  // namespace dx::gpu
