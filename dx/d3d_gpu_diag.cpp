// The GPU renderer's diagnostics: SKARVEL_D3D_DUMP ("first:count:every") and the U key
// under SKARVEL_DUMP_KEY choose frames whose draws and clears are logged and whose
// textures are saved into the log folder's "dump"; SKARVEL_TEX_DUMP names a folder for an
// image of every converted texture; SKARVEL_D3D_DEBUG reports classes of textured
// triangles, overlay and full uploads, and the rows the 3D scene reaches, every 15 s.
// Without them a draw costs one check of its frame number. Game thread only.
#include "dx/d3d_gpu_diag.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dx/ddraw.h"
#include "platform/plat.h"
#include "runtime/environment.h"
#include "runtime/folders.h"
#include "runtime/log.h"

namespace dx::gpu {

namespace diag {

namespace {

// Turns the renderer's recorded draws, clears and textures into log lines and TGA images. The
// functions in diag work from their arguments and mostly return text or ranges; the diag_
// functions at the end fetch the renderer's state, call them and log the result. Two paths run
// side by side: chosen frames are logged draw by draw, while statistics collect in g_diag and come
// out as periodic reports that then start afresh. A key press in diag_frame_counted sets the frame
// that later draws and clears are matched against, and diag_flip closes the row range that a
// frame's draws have widened.
constexpr uint64_t kReportEveryMs = 15000;
constexpr size_t kReportedClasses = 40;
constexpr uint64_t kExtentsSeenMoreThan = 5;

// The integer part, kept within i32 (rows of vertices near w 0 reach far).
int32_t whole(float v) {
    // A NaN is the one value unequal to itself. It and values out of range are caught first
    // because converting them to an integer is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Clip-space y runs from 1 at the top to -1 at the bottom. With a height of 480 and y/w of 0.5 the
// row is 0.5 * 0.5 * 480 = 120.
float row_of(const GpuVertex& v, uint32_t g_h) { return (1.0f - v.y / v.w) * 0.5f * static_cast<float>(g_h); }

std::string printed(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string printed(const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    // The first vsnprintf, which measures the length, uses up args, so the second needs its own
    // copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size passed includes the terminator, which lands on the one the string already keeps
    // past its end. A format error leaves the text empty.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// File paths are cut at 511 characters.
std::string cut_path(std::string path) {
    if (path.size() > 511) path.resize(511);
    return path;
}

}  // namespace

// Reads "first:count:every" and stops at the first field without a number, leaving the rest at
// their defaults. "100:5:10" sets all three, "100" just the first, and "50::3" also just the
// first.
DumpRange parse_dump_range(const char* text) {
    DumpRange r;
    if (!text) return r;
    int64_t* fields[3] = {&r.first, &r.count, &r.every};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != ':') break;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(p, &end, 10);  // out of range: clamped
        if (end == p) break;
        *fields[i] = v;
        p = end;
    }
    // Zero and negative intervals become 1, because frame_selected divides by this value.
    if (r.every < 2) r.every = 1;
    return r;
}

// A frame is chosen by the key or by the range. With 100:5:10 these are frames 100, 110, 120, 130
// and 140; frame 150 fails because 50 / 10 is not below 5.
bool frame_selected(const DumpRange& r, int64_t key_frame, uint64_t frame) {
    if (key_frame >= 0 && frame == static_cast<uint64_t>(key_frame)) return true;
    // The signs are tested before the casts, as a negative number would turn into a huge unsigned
    // one.
    if (r.first < 0 || r.count <= 0 || frame < static_cast<uint64_t>(r.first)) return false;
    // Divided rather than multiplied, so huge counts and intervals cannot overflow.
    const uint64_t since = frame - static_cast<uint64_t>(r.first), every = static_cast<uint64_t>(r.every);
    return since % every == 0 && since / every < static_cast<uint64_t>(r.count);
}

bool write_tga(const std::string& path, uint32_t width, uint32_t height, const uint32_t* rgba) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint8_t header[18] = {};
    header[2] = 2;  // uncompressed true colour
    // Width and height are stored as 16-bit little-endian numbers, so 65535 is the largest size
    // the header can express.
    header[12] = static_cast<uint8_t>(width);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = 32;
    header[17] = 0x28;  // 8 alpha bits, first row at the top
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    std::vector<uint8_t> row(size_t{width} * 4);
    for (uint32_t y = 0; y < height && ok; ++y) {
        const uint32_t* p = rgba + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            // The pixels hold red in the lowest byte, while TGA stores blue, green, red, alpha, so
            // red and blue change places.
            row[4 * x] = static_cast<uint8_t>(p[x] >> 16);
            row[4 * x + 1] = static_cast<uint8_t>(p[x] >> 8);
            row[4 * x + 2] = static_cast<uint8_t>(p[x]);
            row[4 * x + 3] = static_cast<uint8_t>(p[x] >> 24);
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // The file is closed even after a failed write, and a failed close counts as failure because
    // buffered data may be written just then.
    return std::fclose(f) == 0 && ok;
}

// Gives the extent of the draw in pixels, depth, w, texture coordinates, alpha and green. The
// running value stands first in each min and max, so a NaN from a vertex with w 0 compares false
// and leaves the range as it was.
DrawRanges measure(const GpuVertex* vertices, const uint32_t* indices, uint32_t count, uint32_t g_w, uint32_t g_h) {
    DrawRanges r;
    for (uint32_t i = 0; i < count; ++i) {
        const GpuVertex& v = vertices[indices[i]];
        const float x = (v.x / v.w + 1.0f) * 0.5f * static_cast<float>(g_w), y = row_of(v, g_h), z = v.z / v.w;
        r.x0 = std::min(r.x0, x), r.x1 = std::max(r.x1, x);
        r.y0 = std::min(r.y0, y), r.y1 = std::max(r.y1, y);
        r.z0 = std::min(r.z0, z), r.z1 = std::max(r.z1, z);
        r.w0 = std::min(r.w0, v.w), r.w1 = std::max(r.w1, v.w);
        r.u0 = std::min(r.u0, v.u), r.u1 = std::max(r.u1, v.u);
        r.v0 = std::min(r.v0, v.v), r.v1 = std::max(r.v1, v.v);
        const uint32_t a = v.color >> 24, g = (v.color >> 8) & 0xFF;
        r.a0 = std::min(r.a0, a), r.a1 = std::max(r.a1, a);
        r.g0 = std::min(r.g0, g), r.g1 = std::max(r.g1, g);
    }
    return r;
}

std::string draw_line(uint64_t frame, size_t commands, uint32_t n, const DrawRanges& r, const Cmd& c,
                      const uint32_t* rs, const Surface* tex) {
    // Turns texture coordinates into texels for the log: u 0.5 on a 64 wide texture prints as 32.
    // Without a texture the related fields print as 0.
    const float tw = tex ? static_cast<float>(tex->width) : 0.0f, th = tex ? static_cast<float>(tex->height) : 0.0f;
    return printed(
        "dump f%llu %4zu: tri %3u box %4.0f..%4.0f x %4.0f..%4.0f z %.6f..%.6f w %.3f..%.3f ztest %d zwrite %d "
        "zfunc %u blend %d %u/%u cull %u fog %u atest %d tex %ux%u #%u uv %.0f..%.0f x %.0f..%.0f mapblend %u "
        "valpha %u..%u vgreen %u..%u alphamode %.0f ckey %d/%u\n",
        static_cast<unsigned long long>(frame), commands, n, r.x0, r.x1, r.y0, r.y1, r.z0, r.z1, r.w0, r.w1,
        c.key.ztest, c.key.zwrite, c.key.zfunc, c.key.blend, c.key.src_blend, c.key.dst_blend, c.key.cull, rs[28],
        static_cast<int>(rs[15]), tex ? tex->width : 0, tex ? tex->height : 0, tex ? tex->pixels : 0,
        tex ? r.u0 * tw : 0.0f, tex ? r.u1 * tw : 0.0f, tex ? r.v0 * th : 0.0f, tex ? r.v1 * th : 0.0f, rs[21], r.a0,
        r.a1, r.g0, r.g1, c.frag.alpha[3], tex ? static_cast<int>(tex->ck_on) : 0, rs[41]);
}

std::string clear_line(uint64_t frame, size_t commands, uint32_t flags, uint32_t argb, float depth) {
    return printed("dump f%llu %4zu: CLEAR flags %x argb %08x depth %f\n", static_cast<unsigned long long>(frame),
                   commands, flags, argb, depth);
}

// Frame, pixel address and size are the same numbers draw_line prints after "dump f", "#" and
// "tex", so a log line can be matched to its image.
std::string draw_image_path(const std::string& folder, uint64_t frame, const Surface& t) {
    return cut_path(printed("%s/f%llu_%u_%ux%u.tga", folder.c_str(), static_cast<unsigned long long>(frame), t.pixels,
                            t.width, t.height));
}

std::string texture_image_path(const std::string& folder, uint32_t number, const Surface& t) {
    return cut_path(printed("%s/tex_%04d_%ux%u_g%04x_a%04x.tga", folder.c_str(), static_cast<int>(number), t.width,
                            t.height, t.gmask, t.amask));
}

void count_classes(Stats& stats, const GpuVertex* vertices, const uint32_t* indices, uint32_t count, bool flat_draw,
                   bool blend, uint32_t g_h) {
    for (uint32_t i = 0; i + 2 < count; i += 3) {
        const GpuVertex &a = vertices[indices[i]], &b = vertices[indices[i + 1]], &c = vertices[indices[i + 2]];
        // Flat means that the other two corners' w lies within 0.01 % of the first's: for w 100,
        // closer than 0.01. A first w of zero or below fails the test, so the divisions by a.w
        // below are not reached with zero.
        const bool flat = std::abs(a.w - b.w) < a.w * 1e-4f && std::abs(a.w - c.w) < a.w * 1e-4f;
        char text[160];
        // The text itself is the key that triangles are counted under. Slanted ones print -1 for
        // rhw and z so that they do not split into a class per depth. The band is the first
        // corner's row divided by 60, so row 130 is in band 2.
        std::snprintf(text, sizeof text, "%s run_flat=%d rhw=%.3g z=%.3g y_band=%d blend=%d", flat ? "FLAT " : "slant",
                      flat_draw ? 1 : 0, flat ? 1.0 / a.w : -1.0, flat ? a.z / a.w : -1.0, whole(row_of(a, g_h)) / 60,
                      blend ? 1 : 0);
        ++stats.classes[text];
    }
}

std::string classes_report(Stats& stats, uint64_t now_ms, const UploadCounters& uploads) {
    if (now_ms - stats.classes_reported_ms <= kReportEveryMs) return "";
    stats.classes_reported_ms = now_ms;
    std::string out = printed("D3D debug: overlay flushes %llu, changed px %llu, full uploads %llu\n",
                              static_cast<unsigned long long>(uploads.overlay_uploads),
                              static_cast<unsigned long long>(uploads.overlay_pixels),
                              static_cast<unsigned long long>(uploads.full_uploads));
    // Holds pointers to the keys inside stats.classes, so the map must not change until the lines
    // are written; it is cleared after that.
    std::vector<std::pair<uint64_t, const std::string*>> ranked;
    ranked.reserve(stats.classes.size());
    for (const auto& [text, count] : stats.classes) ranked.push_back({count, &text});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        // Most frequent first; equal counts are ordered by text, which keeps the order fixed
        // between reports.
        return a.first != b.first ? a.first > b.first : *a.second > *b.second;
    });
    for (size_t i = 0; i < ranked.size() && i < kReportedClasses; ++i)
        out += printed("  %8llu %s\n", static_cast<unsigned long long>(ranked[i].first), ranked[i].second->c_str());
    stats.classes.clear();
    return out;
}

// Widens the row range of the frame being recorded; frame_presented reads it and resets it.
void extend_rows(Stats& stats, const GpuVertex* vertices, const uint32_t* indices, uint32_t count, uint32_t g_h) {
    for (uint32_t i = 0; i < count; ++i) {
        const float y = row_of(vertices[indices[i]], g_h);
        stats.min_y = std::min(stats.min_y, y);
        stats.max_y = std::max(stats.max_y, y);
    }
}

std::string frame_presented(Stats& stats, uint64_t now_ms) {
    // The reset values have the minimum above the maximum, so a frame without 3D rows is not
    // counted. Rows 37 to 412 fall under the key 3, 41 and print as 30..410.
    if (stats.max_y > stats.min_y) ++stats.extents[{whole(stats.min_y) / 10, whole(stats.max_y) / 10}];
    // Reset before the time check, so that each frame starts with an empty range whether or not a
    // report is due.
    stats.min_y = 1e9f;
    stats.max_y = -1e9f;
    if (now_ms - stats.extents_reported_ms <= kReportEveryMs) return "";
    stats.extents_reported_ms = now_ms;
    std::string out = "D3D extents (min_y/10, max_y/10) -> frames:\n";
    for (const auto& [key, frames] : stats.extents)
        if (frames > kExtentsSeenMoreThan)
            out += printed("  %4d..%4d  %llu\n", key.first * 10, key.second * 10,
                           static_cast<unsigned long long>(frames));
    stats.extents.clear();
    return out;
}

}  // namespace diag

namespace {

struct Diagnostics {
    int64_t key_frame = -1;
    // Stored plus one so that the 0 of a new map entry means not yet dumped, even when frame 0 is
    // the one dumped.
    std::map<uint32_t, uint64_t> written;  // texture pixels -> the dumped frame + 1
    diag::Stats stats;
    bool key_read = false, key_on = false, key_was_down = false;
    bool folder_read = false;
    std::string texture_folder;
    uint32_t textures_dumped = 0;
    std::vector<uint32_t> rgba;
};
Diagnostics g_diag;

const diag::DumpRange& dump_range() {
    // The variable is read on the first call and parsed once, so later changes to it have no
    // effect.
    static const diag::DumpRange range = [] {
        const auto text = rt::env_var("SKARVEL_D3D_DUMP");
        return diag::parse_dump_range(text ? text->c_str() : nullptr);
    }();
    return range;
}

bool dumping(uint64_t frame) { return diag::frame_selected(dump_range(), g_diag.key_frame, frame); }

void log_text(const std::string& text) {
    // Reports that are not due come back empty and log nothing. The text goes through "%s" so that
    // a percent sign in it is not taken as a format.
    if (!text.empty()) rt::log("%s", text.c_str());
}

}  // namespace

// Here n counts triangles, whereas diag_draw_recorded takes a count of indices. The indices refer
// to the frame's whole vertex list.
void diag_draw(const Cmd& c, const uint32_t* rs, const Surface* tex, const uint32_t* indices, uint32_t n) {
    const uint64_t frame = presented_frames();
    if (!dumping(frame)) return;
    const TargetState& t = target_state();
    const Recording& r = recording();
    const diag::DrawRanges ranges = diag::measure(r.frame_vertices.data(), indices, 3 * n, t.g_w, t.g_h);
    log_text(diag::draw_line(frame, r.frame_cmds.size(), n, ranges, c, rs, tex));
    if (!tex) return;
    uint64_t& written = g_diag.written[tex->pixels];
    if (written == frame + 1) return;
    // Marked before the checks below, so a texture that cannot be saved is not tried again for
    // each draw of the same frame.
    written = frame + 1;
    // Without a log folder the images would land at the root of the file system.
    const std::string logs = rt::app_log_dir();
    if (logs.empty() || !texture_usable(*tex)) return;
    const std::string folder = logs + "/dump";
    plat::host()->fs->make_dir(folder);
    surface_to_rgba(*tex, g_diag.rgba);
    diag::write_tga(diag::draw_image_path(folder, frame, *tex), tex->width, tex->height, g_diag.rgba.data());
}

void diag_draw_recorded(const Cmd& c, const uint32_t* indices, uint32_t count, bool flat) {
    const TargetState& t = target_state();
    const Recording& r = recording();
    // The rows are only ever reported with the statistics: without them they would cost a
    // division a vertex of every 3D draw for nothing.
    if (!d3d_debug()) return;
    // Flat draws are left out, so the range describes the 3D scene alone.
    if (!flat) diag::extend_rows(g_diag.stats, r.frame_vertices.data(), indices, count, t.g_h);
    if (!c.texture) return;
    diag::count_classes(g_diag.stats, r.frame_vertices.data(), indices, count, flat, c.key.blend, t.g_h);
    // The class report's clock is checked here, so it comes out with a textured draw rather than
    // at an exact moment.
    log_text(diag::classes_report(g_diag.stats, SDL_GetTicks(), upload_counters()));
}

void diag_clear(uint32_t flags, uint32_t argb, float depth) {
    const uint64_t frame = presented_frames();
    if (dumping(frame)) log_text(diag::clear_line(frame, recording().frame_cmds.size(), flags, argb, depth));
}

void diag_texture_converted(const Surface& s, const std::vector<uint32_t>& rgba) {
    if (!g_diag.folder_read) {
        g_diag.folder_read = true;
        // An empty value would name the root of the file system: no images then.
        g_diag.texture_folder = rt::env_var("SKARVEL_TEX_DUMP").value_or("");
    }
    if (g_diag.texture_folder.empty()) return;
    // The number goes up with each conversion, so a texture converted again gets a new file
    // instead of replacing its earlier image.
    diag::write_tga(diag::texture_image_path(g_diag.texture_folder, g_diag.textures_dumped++, s), s.width, s.height,
                    rgba.data());
}

void diag_flip() {
    if (d3d_debug()) log_text(diag::frame_presented(g_diag.stats, SDL_GetTicks()));
}

void diag_frame_counted(uint64_t presented) {
    if (!g_diag.key_read) {
        g_diag.key_read = true;
        // Presence alone turns the key on, whatever the value, so "0" does too.
        g_diag.key_on = rt::env_var("SKARVEL_DUMP_KEY").has_value();
    }
    if (!g_diag.key_on) return;
    const bool* keys = SDL_GetKeyboardState(nullptr);
    const bool down = keys && keys[SDL_SCANCODE_U];
    if (diag::key_went_down(g_diag.key_was_down, down)) {
        // Picks the frame after the number passed in: a press seen at 500 selects 501, which
        // diag_draw and diag_clear then match. A later press replaces the choice.
        g_diag.key_frame = static_cast<int64_t>(presented + 1);
        rt::log("U: dumping the draws of frame %lld\n", static_cast<long long>(g_diag.key_frame));
    }
    // Kept for the next call, which compares it with the new state to find the moment of the
    // press.
    g_diag.key_was_down = down;
}

}  // namespace dx::gpu
