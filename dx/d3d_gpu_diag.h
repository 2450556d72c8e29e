// Diagnostics of the GPU renderer for whoever investigates a rendering fault (internal to
// this layer): per-draw dump lines and texture images of chosen frames, an image of every
// converted texture, and statistics every 15 seconds. They hook into the recording, the
// flush and the presentation and change nothing of what is drawn. The decisions and texts
// are pure functions, so tests feed them without a device or a clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dx/d3d_gpu_record.h"

namespace dx::gpu {

namespace diag {

// Which frames are dumped: `count` frames, `every`-th apart, from `first` (-1: none).
struct DumpRange {
    int64_t first = -1, count = 1, every = 1;
};
// "first:count:every"; fields that do not parse keep their defaults; every below 2 is 1.
DumpRange parse_dump_range(const char* text);
bool frame_selected(const DumpRange& range, int64_t key_frame, uint64_t frame);
// The dump key selects a frame when it went down since the previous poll.
inline bool key_went_down(bool was_down, bool is_down) { return is_down && !was_down; }

// An uncompressed 32-bit TGA, first row at the top, of RGBA words (red in the low byte);
// false when the file cannot be opened.
bool write_tga(const std::string& path, uint32_t width, uint32_t height, const uint32_t* rgba);

// The ranges of one draw's vertices that its dump line shows.
struct DrawRanges {
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f, z0 = 1e9f, z1 = -1e9f, w0 = 1e9f, w1 = -1e9f;
    float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f;
    uint32_t a0 = 255, a1 = 0, g0 = 255, g1 = 0;
};
DrawRanges measure(const GpuVertex* vertices, const uint32_t* indices, uint32_t count, uint32_t g_w, uint32_t g_h);
std::string draw_line(uint64_t frame, size_t commands, uint32_t triangles, const DrawRanges& r, const Cmd& c,
                      const uint32_t* render_states, const Surface* texture);
std::string clear_line(uint64_t frame, size_t commands, uint32_t flags, uint32_t argb, float depth);
// "<folder>/f<frame>_<address>_<w>x<h>.tga" and "<folder>/tex_<n>_<w>x<h>_g<gmask>_a<amask>.tga".
std::string draw_image_path(const std::string& folder, uint64_t frame, const Surface& texture);
std::string texture_image_path(const std::string& folder, uint32_t number, const Surface& texture);

// The statistics between two reports.
struct Stats {
    std::map<std::string, uint64_t> classes;               // textured triangles by class
    std::map<std::pair<int32_t, int32_t>, uint64_t> extents;  // frames by (min y / 10, max y / 10)
    uint64_t classes_reported_ms = 0, extents_reported_ms = 0;
    float min_y = 1e9f, max_y = -1e9f;  // the 3D rows of the frame being recorded
};
// Counts the triangles of a textured draw by class.
void count_classes(Stats& stats, const GpuVertex* vertices, const uint32_t* indices, uint32_t count, bool flat,
                   bool blend, uint32_t g_h);
// The triangle report when more than 15 s passed since the last one (then the classes
// start anew), else empty.
std::string classes_report(Stats& stats, uint64_t now_ms, const UploadCounters& uploads);
// The rows a draw that is not flat reaches.
void extend_rows(Stats& stats, const GpuVertex* vertices, const uint32_t* indices, uint32_t count, uint32_t g_h);
// Counts the presented frame's extents (when it had any) and answers the extents report
// when more than 15 s passed since the last one, else empty. The rows start anew.
std::string frame_presented(Stats& stats, uint64_t now_ms);

}  // namespace diag

// The renderer's hooks.
// A draw whose resolved indices were appended; then the same draw after its flat and snap
// decisions.
void diag_draw(const Cmd& c, const uint32_t* render_states, const Surface* texture, const uint32_t* indices,
               uint32_t triangles);
void diag_draw_recorded(const Cmd& c, const uint32_t* indices, uint32_t count, bool flat);
void diag_clear(uint32_t flags, uint32_t argb, float depth);
void diag_texture_converted(const Surface& s, const std::vector<uint32_t>& rgba);
// Before a Flip presents the frame; after a presented frame was counted.
void diag_flip();
void diag_frame_counted(uint64_t presented);

}  // namespace dx::gpu
