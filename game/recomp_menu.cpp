// The options page behind the game's Info button: nine rows built from the game's own
// menu items, each change saved to "skarvel.ini" at once; the main-menu hooks that open
// the unlockable items on request and relink the buttons around them; and the Info
// button's caption, repainted to read "Recomp".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "game/guest_words.h"
#include "host/gpu.h"
#include "host/host_video.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "win32/host_window.h"

namespace game {
namespace {

// ---- the game's menu ----

constexpr uint32_t kCurrentMenu = 0x4DC0C4;  // the menu page object; its state word at +16
constexpr uint32_t kPageState = 16;
// Values written to the page's state word by set_page_state: 0 when the Info button opens the
// rows, 21 when close_page leaves them.
constexpr uint32_t kStateOpen = 0, kStateLeave = 21;
constexpr uint32_t kStyleSelected = 0x4F0DE8, kStyleOther = 0x4F0DD4;
// Guest words that hold the buttons' addresses, not the buttons themselves; the hooks load each
// word and compare the result with the button in hand.
constexpr uint32_t kBackButton = 0x504998, kInfoButton = 0x504B28, kThirdButton = 0x504B5C;
constexpr uint32_t kMenuDepth = 0x4DC04C;
// Either word of a pair being nonzero counts as unlocked; game_hook_main_menu_init sets only the
// first of each pair.
constexpr uint32_t kPocketBikes = 0x4DC03C, kPocketBikesToo = 0x4DC054;
constexpr uint32_t kReverseTracks = 0x4DC040, kReverseTracksToo = 0x4DC050;

constexpr uint32_t kNewObject = 0x4903D0;  // stdcall (12, 0): an object whose first method selects a style
constexpr uint32_t kTextItem = 0x493EE0;
constexpr uint32_t kMenuItem = 0x40BD60;
constexpr uint32_t kButtonItem = 0x40BEF0;
constexpr uint32_t kNone = 0xFFFFFFFFu;

constexpr uint32_t kVkEscape = 27;
constexpr uint32_t kRows = 9;
// Each row owns 192 bytes of guest memory: label at 0, value text at 64, x and y dwords at 128.
// Nine rows take 1728 of the 4096 bytes, and 21 rows would be the most that fit.
constexpr uint32_t kTextBytes = 4096, kRowBytes = 192, kValueOffset = 64, kPositionOffset = 128;
constexpr uint32_t kLabelX = 50, kValueX = 300, kFirstY = 100, kRowStep = 20;

// A link word: the item numbers of four neighbours, one a byte, 0xFF none.
constexpr uint32_t link(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    // The mask lets a wrapped index mean "none": for row 0, i - 1 is 0xFFFFFFFF and its low byte
    // is 0xFF.
    return (b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 | (b3 & 0xFF) << 24;
}

// ---- the rows ----

using Text = char[64];

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

void save_flag(const char* key, bool on) { settings::save(key, on ? "1" : "0"); }

// "%g" drops trailing zeros, so 1.5 is saved as "1.5" and 2 as "2".
std::string number_text(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The next value after `v` in `cycle`, the first for a value not in it.
float next_in(const float* begin, const float* end, float v) {
    // Exact float comparison works because the listed scales and distances are exact in binary. A
    // value from outside the list, such as 1.25, goes to the first entry, as does the last entry.
    const float* at = std::find(begin, end, v);
    return at == end || at + 1 == end ? *begin : at[1];
}

// As a parameter, Text decays to a pointer, so the value functions pass sizeof(Text), 64, rather
// than sizeof out.
void frame_rate_value(Text out) {
    frame_rate_text(settings::get()->framerate, host::display_refresh_rate(), settings::get()->game_frame_rate, out,
                    sizeof(Text));
}
void frame_rate_action() {
    const int32_t v = next_frame_rate(settings::get()->framerate, host::display_refresh_rate());
    // The edited setting takes effect in memory first; the file gets a word for the two special
    // values (-2 "display", 0 "game") and plain digits for a rate.
    settings::edit()->framerate = v;
    settings::save("FrameRate", v == -2 ? "display" : v == 0 ? "game" : std::to_string(v));
}

void vsync_value(Text out) { std::snprintf(out, sizeof(Text), "%s", on_off(settings::get()->vsync)); }
void vsync_action() {
    // The flip comes before apply_vsync, which takes no argument and so cannot be told the new
    // value here.
    settings::edit()->vsync = !settings::get()->vsync;
    host::gpu::apply_vsync();
    save_flag("VSync", settings::get()->vsync);
}

void filter_value(Text out) {
    std::snprintf(out, sizeof(Text), "%s", settings::get()->filter_nearest ? "SHARP" : "SMOOTH");
}
void filter_action() {
    settings::edit()->filter_nearest = !settings::get()->filter_nearest;
    settings::save("Filter", settings::get()->filter_nearest ? "nearest" : "linear");
}

// 0 stands for the automatic scale, shown as "AUTO" and saved as "auto"; from 4 the cycle wraps
// back to it.
constexpr float kHudScales[] = {0, 1, 1.5f, 2, 2.5f, 3, 4};
void hud_value(Text out) {
    const float v = settings::get()->hudscale;
    if (v <= 0)
        std::snprintf(out, sizeof(Text), "AUTO");
    else if (v == 1)
        std::snprintf(out, sizeof(Text), "ORIGINAL");
    else
        std::snprintf(out, sizeof(Text), "%g x", v);
}
void hud_action() {
    const float v = next_in(std::begin(kHudScales), std::end(kHudScales), settings::get()->hudscale);
    settings::edit()->hudscale = v;
    settings::save("HudScale", v <= 0 ? "auto" : number_text(v));
}

constexpr float kDrawDistances[] = {1, 1.5f, 2, 3};
void distance_value(Text out) {
    const float v = settings::get()->drawdistance;
    if (v <= 1)
        std::snprintf(out, sizeof(Text), "ORIGINAL");
    else
        std::snprintf(out, sizeof(Text), "%g x   (NEXT RACE)", v);
}
void distance_action() {
    const float v = next_in(std::begin(kDrawDistances), std::end(kDrawDistances), settings::get()->drawdistance);
    settings::edit()->drawdistance = v;
    settings::save("DrawDistance", number_text(v));
}

void widescreen_value(Text out) {
    std::snprintf(out, sizeof(Text), "%s", settings::get()->widescreen ? "AUTO" : "OFF");
}
void widescreen_action() {
    settings::edit()->widescreen = !settings::get()->widescreen;
    settings::save("Widescreen", settings::get()->widescreen ? "auto" : "off");
}

void pad_menus_value(Text out) { std::snprintf(out, sizeof(Text), "%s", on_off(settings::get()->controllermenus)); }
void pad_menus_action() {
    settings::edit()->controllermenus = !settings::get()->controllermenus;
    save_flag("ControllerMenus", settings::get()->controllermenus);
}

void pitch_value(Text out) { std::snprintf(out, sizeof(Text), "%s", on_off(settings::get()->pitchsmoothing)); }
void pitch_action() {
    settings::edit()->pitchsmoothing = !settings::get()->pitchsmoothing;
    save_flag("PitchSmoothing", settings::get()->pitchsmoothing);
}

void tracks_value(Text out) {
    std::snprintf(out, sizeof(Text), "%s", settings::get()->alltracks ? "ON   (DATA DISK TRACKS TOO)" : "OFF");
}
void tracks_action() {
    settings::edit()->alltracks = !settings::get()->alltracks;
    save_flag("AllTracks", settings::get()->alltracks);
    // Called last, since it acts on the setting that was just changed and receives no argument.
    tracks_apply();
}

// `value` formats the current setting into at most 64 bytes; `action` moves the setting one step
// and saves it.
struct Row {
    const char* name;
    void (*value)(Text out);
    void (*action)();
};
// The order here is the order on screen and also the item number: game_hook_options_rows links row
// i to its neighbours by index, and game_hook_options_action indexes the table with the chosen
// item. A new entry needs kRows raised with it; too few entries would leave null function pointers
// at the end.
constexpr Row kRowTable[kRows] = {
    {"FRAME RATE", frame_rate_value, frame_rate_action},
    {"VSYNC", vsync_value, vsync_action},
    {"SCALING FILTER", filter_value, filter_action},
    {"HUD SCALE", hud_value, hud_action},
    {"DRAW DISTANCE", distance_value, distance_action},
    {"WIDESCREEN CROP", widescreen_value, widescreen_action},
    {"GAMEPAD IN MENUS", pad_menus_value, pad_menus_action},
    {"SMOOTH BIKE PITCH", pitch_value, pitch_action},
    {"ALL TRACKS", tracks_value, tracks_action},
};

// `open` gates the row and action hooks, `text_mem` is the guest buffer for the rows' texts,
// allocated once and reused, and `esc_was` is the Esc state of the previous pass, so that a held
// key closes the page only once.
struct Page {
    bool open = false;
    uint32_t text_mem = 0;
    bool esc_was = false;
};
Page page;

void set_page_state(uint32_t state) { st32(ld32(kCurrentMenu) + kPageState, state); }

void close_page() {
    page.open = false;
    set_page_state(kStateLeave);
    rt::log("recomp menu: closed\n");
}

// An object from the game with style s selected on it.
uint32_t styled_object(uint32_t s) {
    const uint32_t object = rt::guest_call_stdcall(kNewObject, {12, 0});
    // Two loads reach the method: the object's first dword is its method table, and the table's
    // first dword is the function to call.
    rt::guest_call_thiscall(ld32(ld32(object)), object, {s, s});
    return object;
}

// Cuts the text to 63 characters plus the NUL, so a label can't run into the value at +64, nor a
// value into the position at +128.
void put_text(uint32_t va, const char* text) {
    const size_t n = strnlen(text, sizeof(Text) - 1);
    std::memcpy(M + va, text, n);
    M[va + n] = 0;
}

}  // namespace

namespace {

// ---- the Info button's caption ----

// RGB565 channels as 8-bit values, and back.
struct Rgb {
    int r, g, b;
};
// The low bits stay zero, so full white 0xFFFF becomes 248, 252, 248 rather than 255 each.
Rgb channels(uint16_t p) { return {(p >> 8) & 0xF8, (p >> 3) & 0xFC, (p << 3) & 0xFF}; }
// Weights red, green and blue 3:6:1, a sum of ten times the brightness; relabel compares this
// undivided sum with 600 and 499 to keep the precision that the division in brightness would drop.
int weighted(uint16_t p) {
    const Rgb c = channels(p);
    return 3 * c.r + 6 * c.g + c.b;
}
int brightness(uint16_t p) { return weighted(p) / 10; }
// Fractions are cut off, and values below one channel step, negatives included, become 0 before
// any shift.
uint16_t pack(float r, float g, float b) {
    const int ri = static_cast<int>(r), gi = static_cast<int>(g), bi = static_cast<int>(b);
    const int r5 = ri < 8 ? 0 : std::min(31, ri >> 3), g6 = gi < 4 ? 0 : std::min(63, gi >> 2),
              b5 = bi < 8 ? 0 : std::min(31, bi >> 3);
    const uint16_t p = static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
    // relabel takes a pixel of 0 as not part of the button and skips it, so a computed black
    // becomes 1, the darkest blue, and stays paintable.
    return p == 0 ? 1 : p;
}

constexpr double kPi = 3.14159265358979323846;

struct Point {
    float x, y;
};
struct Seg {
    float x0, y0, x1, y1;
};

// A letter's strokes in letter units (y up, baseline 0): polylines, arcs of 25 points.
class Strokes {
public:
    Strokes& line(std::initializer_list<Point> points) {
        strokes_.emplace_back(points);
        return *this;
    }
    // Continues the last stroke (or starts one) with an arc from a0 to a1 degrees.
    Strokes& arc(float cx, float cy, float r, float a0, float a1, bool fresh = false) {
        // Without `fresh`, the arc's first point is joined to the last point of the current stroke
        // by a straight piece.
        if (fresh || strokes_.empty()) strokes_.emplace_back();
        const float to_rad = static_cast<float>(kPi / 180.0);
        for (int i = 0; i <= 24; ++i) {
            const float rad = (a0 + static_cast<float>(i) * (a1 - a0) / 24.0f) * to_rad;
            // Double trigonometry rounded to f32: one result on every host's C library.
            strokes_.back().push_back({cx + r * static_cast<float>(std::cos(static_cast<double>(rad))),
                                       cy + r * static_cast<float>(std::sin(static_cast<double>(rad)))});
        }
        return *this;
    }
    // Needs a stroke already begun by line or arc, since it appends to the last one.
    Strokes& then(Point p) {
        strokes_.back().push_back(p);
        return *this;
    }
    const std::vector<std::vector<Point>>& all() const { return strokes_; }

private:
    std::vector<std::vector<Point>> strokes_;
};

struct Glyph {
    float advance;
    Strokes strokes;
};

// The letters in order, each with the distance to the next letter's origin. An arc written
// straight after a line continues it: the crossbar of the "e" ends at (12, 6), exactly where its
// arc starts at 0 degrees.
std::vector<Glyph> recomp_glyphs() {
    std::vector<Glyph> g;
    g.push_back({11.0f, Strokes()
                            .line({{0, 0}, {0, 17}})
                            .line({{0, 17}, {3.9f, 17}})
                            .arc(3.9f, 13.4f, 3.6f, 90, -90)
                            .then({0, 9.8f})
                            .line({{3.3f, 9.8f}, {8.7f, 0}})});
    g.push_back({13.5f, Strokes().line({{0.2f, 6}, {12, 6}}).arc(6, 6, 6, 0, 315)});
    g.push_back({13.0f, Strokes().arc(6, 6, 6, 45, 315)});
    g.push_back({13.5f, Strokes().arc(6, 6, 6, 0, 360)});
    // The one-point lines start new strokes at (0, 8.7) and (6.6, 8.7), where the arches begin at
    // 180 degrees; otherwise the first arch would be joined to the top of the stem.
    g.push_back({15.2f, Strokes()
                            .line({{0, 0}, {0, 12}})
                            .line({{0, 8.7f}})
                            .arc(3.3f, 8.7f, 3.3f, 180, 0)
                            .then({6.6f, 0})
                            .line({{6.6f, 8.7f}})
                            .arc(9.9f, 8.7f, 3.3f, 180, 0)
                            .then({13.2f, 0})});
    // `fresh` keeps the bowl apart from the stem, whose last point (0, 12) would otherwise be
    // joined to the bowl's start at (12, 6).
    g.push_back({14.0f, Strokes().line({{0, -5}, {0, 12}}).arc(6, 6, 6, 0, 360, true)});
    return g;
}

// The word's pieces centred on column `centre`, slanted, baseline on row 22.5.
std::vector<Seg> layout_recomp(float centre) {
    static const std::vector<Glyph> glyphs = recomp_glyphs();
    float total = 0;
    for (const Glyph& g : glyphs) total += g.advance;
    // The advances sum to 80.2; taking off 1.5 for the gap after the last letter leaves 78.7, so
    // the pen starts 39.35 left of the centre.
    float pen = centre - (total - 1.5f) / 2;
    std::vector<Seg> segs;
    for (const Glyph& g : glyphs) {
        for (const std::vector<Point>& stroke : g.strokes.all())
            for (size_t i = 1; i < stroke.size(); ++i) {
                // Slants about half the capital height: y = 17 moves 3.825 right, y = 0 moves
                // 3.825 left and y = 8.5 stays, which keeps the word centred. Flipping y puts the
                // capital's top at row 5.5 and the foot of the "p" at row 27.5.
                auto place = [&](Point p) { return Point{p.x + pen + 0.45f * (p.y - 8.5f), 22.5f - p.y}; };
                const Point a = place(stroke[i - 1]), b = place(stroke[i]);
                segs.push_back({a.x, a.y, b.x, b.y});
            }
        pen += g.advance;
    }
    return segs;
}

// Projects the point on the piece and clamps to its ends. A piece of zero length, as the one-point
// strokes of the "m" can produce, keeps t = 0 and gives the distance to that point without
// dividing by zero.
float distance_to(const Seg& s, float px, float py) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0, len2 = dx * dx + dy * dy;
    float t = 0;
    if (len2 > 0) t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0f, 1.0f);
    const float ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

constexpr float kReach = 1.75f;  // coverage 1.25 - d + 0.5 is 0 from here on

// The mean coverage of the nine samples of pixel (x, y) by the pieces near it.
float coverage(const std::vector<const Seg*>& near, int x, int y) {
    float sum = 0;
    for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx) {
            // Samples sit at 1/6, 1/2 and 5/6 of the pixel in both directions.
            const float px = static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 3,
                        py = static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 3;
            float d = 1e9f;
            for (const Seg* s : near) d = std::min(d, distance_to(*s, px, py));
            // Full coverage up to a distance of 0.75, one half at 1.25 and none from 1.75, which
            // makes a stroke about 2.5 pixels wide with soft edges.
            sum += std::min(1.0f, std::max(0.0f, 1.25f - d + 0.5f));
        }
    return sum / 9;
}

// Rows 0 to 31 of the bitmap are all the caption touches.
constexpr uint32_t kCaptionRows = 32;
// The old caption is sought in rows 4 to 23 inclusive, so the bitmap needs at least 24 rows; the
// caller demands 30.
constexpr int kSearchTop = 4, kSearchBottom = 23, kDrawTop = 2;

// Works on a copy of the top rows: marks the old caption's dark pixels and averages their colour,
// fills them in from the sides, then paints the new word in that colour. The guest bitmap changes
// only in the final copy, so an early return leaves it as it was. `w` is also the row stride in
// pixels.
void relabel(uint32_t pixels, int w, int h) {
    const int rows = std::min<int>(h, kCaptionRows);
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(rows);
    std::vector<uint16_t> buf(n);
    std::memcpy(buf.data(), M + pixels, n * 2);
    std::vector<uint8_t> mask(n, 0);
    auto at = [&](int x, int y) -> uint16_t& { return buf[static_cast<size_t>(y) * w + x]; };
    auto masked = [&](int x, int y) { return mask[static_cast<size_t>(y) * w + x] != 0; };

    // An empty range, first beyond last, until a marked pixel is found.
    int first = w, last = -1;
    // Used only if no pixel is dark enough to be averaged; the first one that is has k = 1 and
    // replaces it entirely.
    float colour[3] = {16, 16, 16};
    int colour_count = 0;
    for (int y = kSearchTop; y <= kSearchBottom; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t p = at(x, y);
            if (p == 0) continue;
            // The brightest nonzero pixel 3 or 4 columns to either side serves as the local
            // background; -1 means there is none, and then only the absolute limit applies.
            int c = -1;
            for (int dx : {-4, -3, 3, 4}) {
                const int q = x + dx;
                if (q >= 0 && q < w && at(q, y) != 0) c = std::max(c, brightness(at(q, y)));
            }
            const int s = weighted(p);
            // Marks a pixel that is dark in itself (brightness below 60) or more than 35 darker
            // than its background: next to 150, a pixel of 110 is marked and one of 120 is not.
            if (!(s < 600 || (c >= 0 && brightness(p) < c - 35))) continue;
            mask[static_cast<size_t>(y) * w + x] = 1;
            // Only the middle of the button sets the caption's extent, so dark pixels near the
            // side edges don't widen it. At a width of 160, that is columns 33 to 132.
            if (w / 5 < x && x < 5 * w / 6) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
            // A running mean over the darkest pixels alone; the lighter ones marked at the
            // letters' soft edges would make the new caption too pale.
            if (s <= 499) {
                const Rgb v = channels(p);
                ++colour_count;
                const float k = static_cast<float>(colour_count);
                colour[0] += (static_cast<float>(v.r) - colour[0]) / k;
                colour[1] += (static_cast<float>(v.g) - colour[1]) / k;
                colour[2] += (static_cast<float>(v.b) - colour[2]) / k;
            }
        }
    // No caption at least two columns wide was found, so the button keeps its picture.
    if (first >= last) return;
    // Two columns of margin on each side, held within 1 to w - 2 so that the lookups at x - 1 and
    // x + 1 stay inside the row.
    const int x0 = std::max(first, 3) - 2, x1 = std::min(last + 2, w - 2);

    // Each dark run becomes a ramp between the pixels on either side of it.
    for (int y = kSearchTop; y <= kSearchBottom; ++y) {
        int x = x0;
        while (x <= x1) {
            // A neighbour's mark is enough, which widens each run by one pixel per side and takes
            // in the blended edge of the old letters.
            if (at(x, y) == 0 || !(masked(x - 1, y) || masked(x, y) || masked(x + 1, y))) {
                ++x;
                continue;
            }
            const int l = x;
            int d = l;
            while (d <= x1 && (masked(d - 1, y) || masked(d, y) || masked(d + 1, y))) ++d;
            // The pixels just outside the run, columns l - 1 and d, are the ends of the ramp.
            const Rgb a = channels(at(l - 1, y)), b = channels(at(std::min(d, w - 1), y));
            for (int e = l; e < d; ++e) {
                if (at(e, y) == 0) continue;
                // Steps that never reach either end: a run of three pixels gets 1/4, 2/4 and 3/4.
                const float t = static_cast<float>(e - l + 1) / static_cast<float>(d - l + 1);
                at(e, y) = pack(static_cast<float>(a.r) + t * static_cast<float>(b.r - a.r),
                                static_cast<float>(a.g) + t * static_cast<float>(b.g - a.g),
                                static_cast<float>(a.b) + t * static_cast<float>(b.b - a.b));
            }
            x = d;
        }
    }

    const std::vector<Seg> segs = layout_recomp(static_cast<float>(x0 + x1) / 2);
    // These hold pointers into `segs`, which must not change while the rows are drawn.
    std::vector<const Seg*> row_segs, near;
    row_segs.reserve(segs.size());
    near.reserve(segs.size());
    for (int y = kDrawTop; y < rows; ++y) {
        // Samples of row y lie in [y, y + 1); a piece further than the reach adds nothing.
        row_segs.clear();
        for (const Seg& s : segs)
            if (std::min(s.y0, s.y1) - kReach < static_cast<float>(y + 1) &&
                std::max(s.y0, s.y1) + kReach > static_cast<float>(y))
                row_segs.push_back(&s);
        for (int x = 0; x < w; ++x) {
            uint16_t& p = at(x, y);
            // A zero pixel stays zero, so the new word can't paint outside the button's shape.
            if (p == 0) continue;
            near.clear();
            for (const Seg* s : row_segs)
                if (std::min(s->x0, s->x1) - kReach < static_cast<float>(x + 1) &&
                    std::max(s->x0, s->x1) + kReach > static_cast<float>(x))
                    near.push_back(s);
            if (near.empty()) continue;
            const float k = coverage(near, x, y);
            if (!(k > 0)) continue;
            const Rgb old = channels(p);
            // Blends towards the caption colour by coverage: k = 1 gives that colour, a smaller k
            // keeps part of the filled-in background.
            p = pack(static_cast<float>(old.r) + (colour[0] - static_cast<float>(old.r)) * k,
                     static_cast<float>(old.g) + (colour[1] - static_cast<float>(old.g)) * k,
                     static_cast<float>(old.b) + (colour[2] - static_cast<float>(old.b)) * k);
        }
    }
    std::memcpy(M + pixels, buf.data(), n * 2);
    rt::log("recomp menu: Info button relabelled\n");
}

}  // namespace

// The last branch takes both unlimited (-1) and a rate above the display's: 144 on a 60 Hz display
// reads "60   (DISPLAY MAX)", while 60 on it reads plain "60".
void frame_rate_text(int32_t setting, int display_hz, int32_t game_rate, char* out, size_t size) {
    if (setting == -2)
        std::snprintf(out, size, "DISPLAY   (%d HZ)", display_hz);
    else if (setting == 0)
        std::snprintf(out, size, "%d   (ORIGINAL)", game_rate);
    else if (setting > 0 && display_hz >= setting)
        std::snprintf(out, size, "%d", setting);
    else
        std::snprintf(out, size, "%d   (DISPLAY MAX)", display_hz);
}

int32_t next_frame_rate(int32_t setting, int display_hz) {
    constexpr int32_t kRates[] = {30, 60, 75, 90, 100, 120, 144, 165, 240};
    int32_t cycle[2 + std::size(kRates)] = {0, -2};
    size_t n = 2;
    // Only rates below the display's are offered, since -2 already covers the display's own. At
    // 144 Hz the cycle is 0, -2, 30, 60, 75, 90, 100, 120 and back to 0.
    for (int32_t r : kRates)
        if (r < display_hz) cycle[n++] = r;
    // A setting outside the cycle, such as -1 or a rate too high for this display, moves to 0.
    const int32_t* at = std::find(cycle, cycle + n, setting);
    return at == cycle + n || at + 1 == cycle + n ? 0 : at[1];
}

bool main_menu_link(uint32_t kept_at, bool pocket, bool reverse, uint32_t* word) {
    const uint32_t p = pocket, v = reverse;
    using Item = std::optional<uint32_t>;
    // The last unlocked item: 5 with both unlocked, 4 with one, empty with none, when value_or
    // falls back to the link for a menu without extra items. For 0x504890 the word is 0xFF0201FF
    // with none and 0xFF0501FF with both.
    const Item a = reverse ? Item(4 + p) : pocket ? Item(4) : std::nullopt;
    // The first unlocked item, which is number 4 whichever one it is.
    const Item e = reverse || pocket ? Item(4) : std::nullopt;
    const struct {
        uint32_t kept_at, word;
    } links[] = {
        {0x504890, link(0xFF, 0x01, a.value_or(2), 0xFF)},
        {0x504898, link(0x00, 0xFF, e.value_or(3), 0xFF)},
        {0x5049AC, link(0xFF, 0x03, 0xFF, a.value_or(0))},
        {0x5049A4, link(0x02, 0xFF, 0xFF, e.value_or(1))},
        {0x5049E4, link(reverse ? 4 + p : 0xFF, 0xFF, 2 + v, v)},
        {0x5049EC, link(0xFF, pocket ? 0x04 : 0xFF, 0x02, 0x00)},
    };
    for (const auto& l : links)
        if (l.kept_at == kept_at) {
            *word = l.word;
            return true;
        }
    return false;
}

// `word` is read as well as written: the upper two bytes pass through. For the Back button with
// `deep` set, 0xFFFF1234 becomes 0xFFFF1516.
bool options_button_link(uint32_t kept_at, bool deep, uint32_t* word) {
    const struct {
        uint32_t kept_at, low;
    } links[] = {
        {kBackButton, link(deep ? 0x16 : 0x15, 0x15, 0, 0)},
        {kInfoButton, link(0x14, deep ? 0x16 : 0x14, 0, 0)},
        {kThirdButton, link(0x15, 0x14, 0, 0)},
    };
    for (const auto& l : links)
        if (l.kept_at == kept_at) {
            *word = (*word & 0xFFFF0000u) | l.low;
            return true;
        }
    return false;
}

}  // namespace game

using namespace game;

// The text buffer is kept, so the next opening reuses it.
void game_hook_options_init() { page.open = false; }

uint32_t game_hook_options_info() {
    if (page.text_mem == 0) page.text_mem = rt::heap_alloc(kTextBytes, true);
    page.open = true;
    set_page_state(kStateOpen);
    rt::log("recomp menu: open\n");
    return 1;
}

// Builds the whole page anew on each call while it is open, so a setting changed by
// game_hook_options_action shows the next time. Returns 0 if the page is closed or Esc has just
// closed it, 1 once the rows are built.
uint32_t game_hook_options_rows() {
    if (!page.open) return 0;
    const bool esc = (w32::key_state(kVkEscape) & 0x8000) != 0;
    // Acts on the press only; a key still held from the previous pass does nothing.
    if (esc && !page.esc_was) {
        page.esc_was = true;
        close_page();
        return 0;
    }
    page.esc_was = esc;
    // Taken before the first guest call, and also the source of the selected row: by the second
    // row, R.ebx may already have been changed by the calls for the first.
    const SavedRegs regs;
    const uint32_t menu = ld32(kCurrentMenu);
    for (uint32_t i = 0; i < kRows; ++i) {
        const uint32_t row = page.text_mem + kRowBytes * i, y = kFirstY + kRowStep * i;
        styled_object(i == regs.ebx ? kStyleSelected : kStyleOther);
        char label[sizeof(Text)];
        std::snprintf(label, sizeof label, "%s :", kRowTable[i].name);
        put_text(row, label);
        const uint32_t text_object = rt::guest_call_stdcall(kNewObject, {12, 0});
        rt::guest_call_thiscall(kTextItem, text_object, {row, kLabelX, y, 0, 0, 0, 0, 0});
        Text value;
        kRowTable[i].value(value);
        put_text(row + kValueOffset, value);
        // The menu item takes its x and y through a guest address, so they are stored behind the
        // row's texts.
        st32(row + kPositionOffset, kValueX);
        st32(row + kPositionOffset + 4, y);
        const uint32_t item_object = rt::guest_call_stdcall(kNewObject, {12, 0});
        // Byte 2 links to the next item and byte 3 to the previous one. Row 0 has no previous item
        // because i - 1 wraps to 0xFF; row 8 links on to 9, the Back button added after the loop.
        rt::guest_call_thiscall(kMenuItem, menu,
                                {row + kPositionOffset, row + kValueOffset, item_object, link(0xFF, 0xFF, i + 1, i - 1),
                                 0, kNone, 0});
    }
    styled_object(kStyleOther);
    // Its byte 3 leads back up to the last row, number 8.
    rt::guest_call_thiscall(kButtonItem, menu,
                            {ld32(kBackButton), 0, link(0xFF, 0xFF, 0xFF, kRows - 1), kNone, kNone, 0, 0, 0, kNone,
                             kNone, 0});
    regs.put_back();
    return 1;
}

uint32_t game_hook_options_action() {
    if (!page.open) return 0;
    // Read as signed, so 0xFFFFFFFF is -1 and does nothing. Items 0 to 8 run their row's action; 9
    // and above, the Back button among them, close the page.
    const int32_t item = static_cast<int32_t>(R.esi);
    if (item < 0) return 1;
    if (item < static_cast<int32_t>(kRows)) {
        const Row& row = kRowTable[item];
        row.action();
        Text value;
        // Formatted after the action, so the log shows the new setting.
        row.value(value);
        rt::log("recomp menu: %s = %s\n", row.name, value);
        return 1;
    }
    close_page();
    return 1;
}

void game_hook_main_menu_init() {
    // The variable is read once per run. "pocket" opens only the pocket bikes, "reverse" only the
    // reverse tracks and another value both; nothing is ever cleared here.
    static const std::optional<std::string> unlock = rt::env_var("SKARVEL_UNLOCK");
    if (!unlock) return;
    if (*unlock != "reverse") st32(kPocketBikes, 1);
    if (*unlock != "pocket") st32(kReverseTracks, 1);
}

void game_hook_options_button_nav() {
    // At this hook the stack's top word is the button and the word at +8 its link word, which is
    // changed in place.
    const uint32_t button = ld32(R.esp);
    uint32_t word = ld32(R.esp + 8);
    const bool deep = static_cast<int32_t>(ld32(kMenuDepth)) >= 2;
    for (uint32_t kept_at : {kBackButton, kInfoButton, kThirdButton})
        if (ld32(kept_at) == button && options_button_link(kept_at, deep, &word)) return st32(R.esp + 8, word);
}

void game_hook_main_menu_button_nav() {
    const uint32_t button = ld32(R.esp);
    const bool pocket = ld32(kPocketBikes) != 0 || ld32(kPocketBikesToo) != 0;
    const bool reverse = ld32(kReverseTracks) != 0 || ld32(kReverseTracksToo) != 0;
    // These addresses must match the table in main_menu_link; a button on neither list keeps the
    // link word the game gave it.
    for (uint32_t kept_at : {0x504890u, 0x504898u, 0x5049ACu, 0x5049A4u, 0x5049E4u, 0x5049ECu}) {
        uint32_t word = 0;
        if (ld32(kept_at) == button && main_menu_link(kept_at, pocket, reverse, &word)) return st32(R.esp + 8, word);
    }
}

void game_hook_button_unpacked() {
    const uint32_t button = R.ebx, pixels = R.eax;
    // The 16 bytes cover the width at +8 and the height at +12, read next.
    if (button != ld32(kInfoButton) || pixels == 0 || !in_guest(button, 16)) return;
    const int32_t w = static_cast<int32_t>(ld32(button + 8)), h = static_cast<int32_t>(ld32(button + 12));
    // The word is about 79 pixels wide, and the foot of the "p" with its soft edge reaches row 29,
    // hence 80 by 30. Sizes of 2^31 or more read as negative and fail here too.
    if (w < 80 || h < 30) return;
    // Sizes in 64 bits: a bitmap the guest space cannot hold is not the game's.
    if (!in_guest(pixels, uint64_t{2} * static_cast<uint64_t>(w) * static_cast<uint64_t>(h))) return;
    relabel(pixels, w, h);
}
