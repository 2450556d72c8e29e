// HUD placement: elements in the left or right third of a wide frame grow from the nearest
// edge or corner; middle ones grow about their centre and move outwards along a map that
// keeps the centre and both edges of the screen where they are. A middle element matched
// to the previous frame's at a distance above a quarter pixel keeps that frame's offsets,
// so a drifting message does not jitter. Game thread only.
#include "dx/d3d_gpu_hud.h"

#include <algorithm>
#include <cmath>

#include "dx/ddraw.h"
#include "host/settings.h"

namespace dx::gpu {

namespace {

// Only the wrappers at the end use this state; hud_candidate and hud_place take theirs as a
// parameter and so run without the renderer.
HudState g_hud;

constexpr float kDepthNear = 1.0f / 65536.0f;

struct Point {
    float x, y;
};

// From clip space to game pixels, with y turned to point down. At 640x480, x = 0.5, y = 0.5, w = 1
// lands at (480, 120). hud_place applies the inverse when it writes a vertex back.
Point screen_of(const GpuVertex& v, float W, float H) {
    return {(v.x / v.w + 1.0f) * 0.5f * W, (1.0f - v.y / v.w) * 0.5f * H};
}

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];  // halve the path
        i = parent[i];
    }
    return i;
}

// Grown by b, the boxes touch or overlap.
bool near(const HudQuad& i, const HudQuad& j) {
    // The margin is half the height of the lower box, so letters 16 pixels high still join across
    // a gap of 8, while a tall neighbour does not widen the reach.
    const float b = std::min(i.max_y - i.min_y, j.max_y - j.min_y) * 0.5f;
    return j.max_x >= i.min_x - b && i.max_y >= j.min_y - b && j.max_y >= i.min_y - b && i.max_x >= j.min_x - b;
}

// The offset that keeps a scaled extent [lo, hi] about c on [0, E], for a box within it.
float kept_on_screen(float d, float lo, float hi, float c, float e, float E) {
    // A box that already crosses the edge keeps its offset, so something sliding in from outside
    // is not pushed onto the screen. Otherwise the shift is just enough: 500 to 600 doubled about
    // 550 ends at 650, and on a width of 640 the offset becomes -10.
    if (lo < 0.0f || hi > E) return d;
    const float l = c + (lo - c) * e, r = c + (hi - c) * e;
    if (l + d < 0.0f) return d - (l + d);
    if (r + d > E) return d + (E - (r + d));
    return d;
}

// The middle element's track of the previous placement: the nearest of matching size
// within 0.15 H (the later on equal distance); null when there is none.
const HudTrack* nearest_track(const std::vector<HudTrack>& tracks, float w, float h, float cx, float cy, float H,
                              float& distance) {
    const HudTrack* best = nullptr;
    for (const HudTrack& t : tracks) {
        if (std::abs(t.w - w) > 1.5f || std::abs(t.h - h) > 1.5f) continue;
        // The larger of the two axis distances counts. `distance` is written only with a match,
        // and its incoming value is not used.
        const float d = std::max(std::abs(t.cx - cx), std::abs(t.cy - cy));
        if (d > 0.15f * H) continue;
        if (!best || d <= distance) {
            best = &t;
            distance = d;
        }
    }
    return best;
}

}  // namespace

// Up to 640 wide nothing is scaled. Above that a positive setting wins over the width ratio, but
// the result never falls below 1: 1280 gives 2 without a setting, and still 1 with a setting of
// 0.5.
float hud_factor_for(uint32_t g_w, float hudscale) {
    if (g_w <= 640) return 1.0f;
    const float f = hudscale > 0.0f ? hudscale : static_cast<float>(g_w) / 640.0f;
    return f > 1.0f ? f : 1.0f;
}

float hud_factor() { return hud_factor_for(target_state().g_w, settings::get()->hudscale); }

float hud_map(float x, float E, float f) {
    if (x <= 0.0f) return x * f;
    if (x >= E) return (x - E) * f + E;
    // For E = 640 and f = 2 the breakpoints 0, 40, 240, 400, 600, 640 map to 0, 80, 160, 480, 560,
    // 640. Near the edges and in the middle the slope is f, so neighbours scaled by f keep their
    // spacing; the stretches between are compressed. x = 280 goes to 240 and 320 stays.
    const float S[6] = {0.0f, E / (8 * f), E / 2 - E / (4 * f), E / 2 + E / (4 * f), E - E / (8 * f), E};
    const float T[6] = {0.0f, E / 8, E / 4, 3 * E / 4, 7 * E / 8, E};
    int k = 0;
    while (k < 4 && x > S[k + 1]) ++k;
    const float span = S[k + 1] - S[k];
    // Only a factor below 1 folds the breakpoints onto each other.
    if (!(span > 0.0f)) return T[k];
    return T[k] + (T[k + 1] - T[k]) * (x - S[k]) / span;
}

bool hud_candidate(HudState& st, const HudView& view, const GpuVertex* vertices, size_t frame_vertex_count,
                   uint32_t base, uint32_t vcount, const uint16_t* idx, uint32_t n, uint32_t cmd) {
    // The draw's vertices must already be in the frame. The sum is taken in 64 bits so that a
    // large base cannot wrap past the test.
    if (vcount == 0 || uint64_t{base} + vcount > frame_vertex_count) return false;
    const float W = static_cast<float>(view.g_w), H = static_cast<float>(view.g_h);
    if (st.seen.size() < frame_vertex_count) st.seen.resize(frame_vertex_count, 0);
    // A new stamp per draw marks all vertices as unseen without clearing the array. Zero means
    // never seen, so when the counter wraps the array is wiped and counting restarts at 1.
    if (++st.stamp == 0) {
        std::fill(st.seen.begin(), st.seen.end(), 0);
        st.stamp = 1;
    }
    HudQuad q{1e9f, 1e9f, -1e9f, -1e9f, true, static_cast<uint32_t>(st.vertices.size()), 0, cmd};
    const size_t first = st.vertices.size();
    for (uint32_t k = 0; k < 3 * n; ++k) {
        // An index outside the draw's vertices falls back to its first vertex, so no read leaves
        // the range checked above.
        const uint32_t i = base + (idx[k] < vcount ? idx[k] : 0);
        const GpuVertex& v = vertices[i];
        const float depth = v.z / v.w;
        if (depth != 0.0f && std::abs(depth - kDepthNear) > 1e-9f) {
            // Takes back just the vertices this draw added; those of earlier candidates stay.
            st.vertices.resize(first);
            return false;
        }
        if (std::abs(v.w - 1.0f) > 1e-6f) q.rhw_one = false;
        const Point p = screen_of(v, W, H);
        q.min_x = std::min(q.min_x, p.x);
        q.max_x = std::max(q.max_x, p.x);
        q.min_y = std::min(q.min_y, p.y);
        q.max_y = std::max(q.max_y, p.y);
        // Each vertex is listed once per draw: two triangles that share an edge list four vertices
        // for six indices.
        if (st.seen[i] != st.stamp) {
            st.seen[i] = st.stamp;
            st.vertices.push_back(i);
        }
    }
    // Full-screen 2D pictures are not HUD.
    if (q.max_x - q.min_x > W * 0.5f || q.max_y - q.min_y > H * 0.5f) {
        st.vertices.resize(first);
        return false;
    }
    q.vertex_count = static_cast<uint32_t>(st.vertices.size() - first);
    st.quads.push_back(q);
    return true;
}

void hud_place(HudState& st, const HudView& view, GpuVertex* vertices, size_t vertex_count, Cmd* cmds,
               size_t cmd_count) {
    if (st.quads.empty()) return;
    // Set at any placement in the frame, so the tracks survive until hud_frame_presented even if
    // the frame is flushed in several parts.
    st.placed_this_frame = true;
    const float e = view.factor, W = static_cast<float>(view.g_w), H = static_cast<float>(view.g_h);
    const float s = static_cast<float>(view.rt_w) / static_cast<float>(std::max(view.g_w, 1u));
    const std::vector<HudQuad>& q = st.quads;
    const uint32_t n = static_cast<uint32_t>(q.size());

    std::vector<uint32_t>& parent = st.parent;
    parent.resize(n);
    for (uint32_t i = 0; i < n; ++i) parent[i] = i;
    // Joins touching quads into groups, so the letters of a text line grow as one element instead
    // of drifting apart. It compares every pair and so costs the square of the candidate count.
    for (uint32_t i = 0; i < n; ++i) {
        if (!q[i].rhw_one) continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (!q[j].rhw_one || !near(q[i], q[j])) continue;
            const uint32_t ri = find_root(parent, i), rj = find_root(parent, j);
            if (ri != rj) parent[ri] = rj;
        }
    }

    std::vector<HudState::Box>& boxes = st.boxes;
    // Only the entry at a group's root gets filled and marked as used; the others stay inverted
    // and are skipped below.
    boxes.assign(n, HudState::Box{1e9f, 1e9f, -1e9f, -1e9f, false});
    for (uint32_t i = 0; i < n; ++i) {
        if (!q[i].rhw_one) continue;
        HudState::Box& b = boxes[find_root(parent, i)];
        b.used = true;
        b.min_x = std::min(b.min_x, q[i].min_x);
        b.min_y = std::min(b.min_y, q[i].min_y);
        b.max_x = std::max(b.max_x, q[i].max_x);
        b.max_y = std::max(b.max_y, q[i].max_y);
    }

    // A quad off the 2D convention (rhw not 1) moves with the first group that holds it.
    std::vector<uint8_t>& member = st.member;
    member.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (q[i].rhw_one) {
            member[i] = 1;
            continue;
        }
        for (uint32_t r = 0; r < n; ++r) {
            const HudState::Box& b = boxes[r];
            if (!b.used) continue;
            if (q[i].min_x >= b.min_x - 1 && q[i].max_x <= b.max_x + 1 && q[i].min_y >= b.min_y - 1 &&
                q[i].max_y <= b.max_y + 1) {
                // r is a root, because only roots have a used box, so find_root leads to the
                // group's place. The box itself does not grow, and a quad inside no group stays
                // unmoved.
                parent[i] = r;
                member[i] = 1;
                break;
            }
        }
    }

    st.places.resize(n);
    st.next_tracks.clear();
    for (uint32_t r = 0; r < n; ++r) {
        const HudState::Box& b = boxes[r];
        if (!b.used) continue;
        const float cx = (b.min_x + b.max_x) * 0.5f, cy = (b.min_y + b.max_y) * 0.5f;
        const float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
        HudState::Place& p = st.places[r];
        // The group's centre decides. Outer thirds are anchored to their screen edge and need no
        // offset; vertically the anchor is the top, the middle or the bottom by the same thirds.
        if (cx < W / 3 || cx > 2 * W / 3) {
            p.ax = cx < W / 3 ? 0.0f : W;
            p.ay = cy < H / 3 ? 0.0f : cy > 2 * H / 3 ? H : H / 2;
            p.dx = p.dy = 0.0f;
            continue;
        }
        float dx = hud_map(cx, W, e) - cx, dy = hud_map(cy, H, e) - cy;
        dx = kept_on_screen(dx, b.min_x, b.max_x, cx, e, W);
        dy = kept_on_screen(dy, b.min_y, b.max_y, cy, e, H);
        bool locked = false;
        float d = 0.0f;
        // A lock lasts as long as the element keeps being matched, even when it stops moving. A
        // new or resting element gets freshly computed offsets.
        if (const HudTrack* t = nearest_track(st.tracks, w, h, cx, cy, H, d); t && (t->locked || d > 0.25f)) {
            dx = t->dx;
            dy = t->dy;
            locked = true;
        }
        // The current centre is stored even when the offsets are old, so the next match is
        // measured from here and a slow drift can go any distance.
        st.next_tracks.push_back({w, h, cx, cy, dx, dy, locked});
        p = {cx, cy, dx, dy};
    }
    st.tracks.swap(st.next_tracks);

    std::vector<uint8_t>& moved = st.moved;
    moved.assign(vertex_count, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!member[i]) continue;
        const HudState::Place& p = st.places[find_root(parent, i)];
        for (uint32_t k = 0; k < q[i].vertex_count; ++k) {
            const uint32_t vi = st.vertices[q[i].first_vertex + k];
            // A vertex used by several quads is moved once, by the first of them; a second pass
            // would scale it twice.
            if (vi >= vertex_count || moved[vi]) continue;
            moved[vi] = 1;
            GpuVertex& v = vertices[vi];
            const Point at = screen_of(v, W, H);
            const float x = (at.x - p.ax) * e + p.ax + p.dx, y = (at.y - p.ay) * e + p.ay + p.dy;
            // Multiplied by w because the later division by w takes it out again; this keeps
            // vertices with other w values in the right place.
            v.x = (2 * x / W - 1) * v.w;
            v.y = (1 - 2 * y / H) * v.w;
        }
        if (q[i].cmd >= cmd_count) continue;
        Cmd& c = cmds[q[i].cmd];
        c.frag.snap[0] = c.texture ? 1.0f : 0.0f;
        // The same mapping in render target pixels, written as a factor and a shift: x * e + ax *
        // (1 - e) + dx. With e = 2 and the right edge at 1280 as anchor, 1200 goes to 2400 - 1280
        // = 1120.
        c.frag.snap[1] = e * s;
        c.frag.snap[2] = (p.ax * (1 - e) + p.dx) * s;
        c.frag.snap[3] = (p.ay * (1 - e) + p.dy) * s;
        c.vert.offset[0] = c.vert.offset[1] = 0.0f;
    }
    // Emptied so that another call before the next recording cannot scale the same vertices again.
    st.quads.clear();
    st.vertices.clear();
}

void hud_frame_presented(HudState& st) {
    // A frame without any placement ends the tracks, so an element that comes back later does not
    // inherit old offsets.
    if (!st.placed_this_frame) st.tracks.clear();
    st.placed_this_frame = false;
}

HudState& hud_state() { return g_hud; }

// The candidates are indices into the recording and must go when it goes. The tracks stay, since
// they link one frame to the next.
void hud_drop_frame() {
    g_hud.quads.clear();
    g_hud.vertices.clear();
}

bool hud_record(uint32_t base, uint32_t vcount, const uint16_t* idx, uint32_t n, uint32_t cmd) {
    const TargetState& t = target_state();
    const Recording& r = recording();
    return hud_candidate(g_hud, {t.g_w, t.g_h, t.rt_w, hud_factor()}, r.frame_vertices.data(),
                         r.frame_vertices.size(), base, vcount, idx, n, cmd);
}

// Changes the recorded vertices and commands in place and uses up the candidates; flush calls it
// before it uploads them.
void hud_apply() {
    const TargetState& t = target_state();
    Recording& r = recording();
    hud_place(g_hud, {t.g_w, t.g_h, t.rt_w, hud_factor()}, r.frame_vertices.data(), r.frame_vertices.size(),
              r.frame_cmds.data(), r.frame_cmds.size());
}

}  // namespace dx::gpu
