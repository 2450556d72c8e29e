// Scenario "natives-text": the game's loading and HUD path. Opens "smoke.tex" beside
// game.EXE, reads it through getc (its buffer refilled by the file-object read) and
// converts its rows into 4-4-4-4 texels with the loader's row loop, its smoke rectangle
// included; formats HUD strings with sprintf and vsprintf and estimates them with
// FormatV's loop; prints them with the glyph font onto the target and enters quads into
// the render list. Folds the strings, the estimates, the texels outside the smoke
// rectangle, the target and the quad rings into one hash and logs
//   natives: text: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// Then shows kFrames 2D frames on a DirectDraw primary: the texture at kShownX, twice its
// size, and the HUD printed beside it. The hash is the same in every native mode; the
// smoke rectangle's texels differ (mode 0 redoes them after the game's loop). Exit 0; 3
// when a call left esp wrong, 4 when the texture cannot be read, 5 when DirectDraw fails.
#include <cstring>
#include <string>

#include "tests/testgame/gamecode/game_window.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_geom_cases.h"
#include "tests/testgame/natives_load_cases.h"
#include "tests/testgame/natives_text_cases.h"
#include "tests/testgame/smoke_texture.h"

namespace tg {
namespace {

using namespace gamedata;
using natives2d::fold;
using natives2d::fold_bytes;

constexpr uint32_t kSite = kNativesTextScenario + 0x400;  // where the scenario's calls return
constexpr uint32_t kName = 0x4CF000;      // "smoke.tex"
constexpr uint32_t kHudFormats = 0x4CF100;  // the HUD's format strings, 0x40 bytes each
constexpr uint32_t kHudStrings = 0x4CF400;  // what sprintf made of them, 0x40 bytes each
constexpr uint32_t kHudArguments = 0x4CF800;
constexpr uint32_t kOuts = 0x4CFA00;   // DirectDraw, DirectDraw2, primary, back buffer, window
constexpr uint32_t kIid = 0x4CFA40;
constexpr uint32_t kCaps = 0x4CFA60;
constexpr uint32_t kWndClass = 0x4CFA80;
constexpr uint32_t kDesc = 0x4CFB00;  // 124 bytes
constexpr uint32_t kFrames = 3;
constexpr int32_t kShownX = 400, kShownY = 40;  // where the texture is shown, twice its size
constexpr uint32_t kGenericRead = 0x80000000, kShareRead = 1, kOpenExisting = 3, kAttributeNormal = 0x80;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kRowBytes = 2 * smoke_texture::kWidth;

const char* const kHud[] = {"LAP %d/%d", "TIME %02d:%02d.%d", "%-8s%5d", "SPEED %3u KM/H", "%c%c %x", "POS %d OF %d"};
constexpr uint32_t kHudCount = sizeof kHud / sizeof kHud[0];

enum Out : uint32_t { kDd, kDd2, kPrimary, kBack, kHwnd };
uint32_t out(Out o) { return kOuts + 4 * o; }

uint32_t method(uint32_t self, uint32_t slot, std::initializer_list<uint32_t> args, uint32_t site) {
    return com_call(self, slot, args, site);
}

void describe(uint32_t flags, uint32_t caps, uint32_t back_buffers) {
    std::memset(M + kDesc, 0, 124);
    st32(kDesc, 108);
    st32(kDesc + 4, flags);
    st32(kDesc + 20, back_buffers);
    st32(kDesc + 104, caps);
}

// A window, DirectDraw in 640x480x16 and a primary with one back buffer.
bool open_primary() {
    constexpr uint32_t site = kSite + 0x100;
    st32(out(kHwnd), create_game_window(ld32(testgame::slot_of("USER32", "DefWindowProcA")), kWndClass, site));
    if (call_api("DDRAW", "DirectDrawCreate", {0, out(kDd), 0}, site + 0x30) != 0) return false;
    const uint8_t iid[16] = {0xE0, 0xF3, 0xA6, 0xB3, 0x43, 0x2B, 0xCF, 0x11, 0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
    std::memcpy(M + kIid, iid, 16);
    if (method(ld32(out(kDd)), 0, {kIid, out(kDd2)}, site + 0x40) != 0) return false;
    const uint32_t dd2 = ld32(out(kDd2));
    if (method(dd2, 20, {ld32(out(kHwnd)), 0x11}, site + 0x50) != 0) return false;
    if (method(dd2, 21, {640, 480, 16, 0, 0}, site + 0x60) != 0) return false;
    describe(0x1 | 0x20, 0x200 | 0x10 | 0x8, 1);
    if (method(dd2, 6, {kDesc, out(kPrimary), 0}, site + 0x70) != 0) return false;
    st32(kCaps, 0x4);
    return method(ld32(out(kPrimary)), 12, {kCaps, out(kBack)}, site + 0x80) == 0;
}

// 4-4-4-4 to the screen's 5-6-5.
uint16_t shown(uint16_t t) {
    const uint32_t r = t >> 8 & 0xF, g = t >> 4 & 0xF, b = t & 0xF;
    return static_cast<uint16_t>((r << 1 | r >> 3) << 11 | (g << 2 | g >> 2) << 5 | (b << 1 | b >> 3));
}

bool outside_smoke(int32_t x, int32_t y) {
    return x < smoke_texture::kLeft || x > smoke_texture::kRight || y < smoke_texture::kTop || y > smoke_texture::kBottom;
}

// 0x415000
void natives_text() {
    std::memset(M + kTestArea, 0, kTestAreaEnd - kTestArea);
    uint32_t calls = 0, wrong_esp = 0, hash = 2166136261u;
    auto counted = [&](auto&& call_it) {
        const uint32_t esp = R.esp;
        call_it();
        if (R.esp != esp) ++wrong_esp;
        R.esp = esp;
        ++calls;
    };

    // The texture, through the file object's stream.
    std::memcpy(M + kName, smoke_texture::kName, std::strlen(smoke_texture::kName) + 1);
    const uint32_t file = call_api("KERNEL32", "CreateFileA",
                                   {kName, kGenericRead, kShareRead, 0, kOpenExisting, kAttributeNormal, 0}, kSite);
    if (file == kInvalidHandle) {
        R.eax = 4;
        ret();
        return;
    }
    natives_load::clear_streams();
    st32(kFixFileObject + kFileObjectHandle, file);
    natives_load::set_stream(0, kFixFileObject, 0, 0, 0);
    natives_load::set_game_format();
    natives_load::set_format(natives_load::kArgb4444);
    natives_load::Loader l;
    l.width = l.second_width = smoke_texture::kWidth;
    l.colour_key = 1;
    l.smoke_left = smoke_texture::kLeft;
    l.smoke_right = smoke_texture::kRight;
    l.smoke_top = smoke_texture::kTop;
    l.smoke_bottom = smoke_texture::kBottom;
    l.half_left = 40;
    l.half_right = 47;
    l.half_top = 20;
    l.half_bottom = 27;
    const uint32_t esp = R.esp;
    for (int32_t y = 0; y < smoke_texture::kHeight; ++y) {
        l.row = y;
        l.texels = kFixTexels + kRowBytes * static_cast<uint32_t>(y);
        natives_load::set_loader(l);
        R.esp = kFixLoaderEsp;
        counted([] { natives_load::call_row_loop(); });
    }
    R.esp = esp;
    call_api("KERNEL32", "CloseHandle", {file}, kSite + 0x10);
    const bool whole = ld32(kStreamRecords[0] + stream::kRead) == smoke_texture::kBytes;
    for (int32_t y = 0; y < smoke_texture::kHeight; ++y)
        for (int32_t x = 0; x < smoke_texture::kWidth; ++x)
            if (outside_smoke(x, y)) hash = fold_bytes(hash, kFixTexels + kRowBytes * y + 2 * x, 2);

    // The HUD strings, formatted and estimated.
    natives_load::set_character_tables();
    const uint32_t args[kHudCount][3] = {{2, 3, 0}, {1, 7, 4}, {kHudArguments + 0x80, 42, 0}, {187, 0, 0},
                                         {'O', 'K', 0xBEEF}, {1, 6, 0}};
    std::memcpy(M + kHudArguments + 0x80, "BIKE", 5);
    for (uint32_t i = 0; i < kHudCount; ++i) {
        const uint32_t format = kHudFormats + 0x40 * i, out = kHudStrings + 0x40 * i;
        std::memcpy(M + format, kHud[i], std::strlen(kHud[i]) + 1);
        std::memcpy(M + kHudArguments + 16 * i, args[i], sizeof args[i]);
        counted([&] {
            const uint32_t words[5] = {out, format, args[i][0], args[i][1], args[i][2]};
            call_with(words, 5, 0, kSprintfVa, kSite + 0x20);
            R.esp += 20;
        });
        if (i % 2) {  // vsprintf again, from the argument list
            counted([&] {
                const uint32_t words[3] = {out, format, kHudArguments + 16 * i};
                call_with(words, 3, 0, kVsprintfVa, kSite + 0x30);
                R.esp += 12;
            });
        }
        hash = fold(hash, R.eax);
        hash = fold_bytes(hash, out, 0x40);
        counted([&] { natives_load::call_estimate(0, format, kHudArguments + 16 * i); });
        hash = fold(hash, static_cast<uint32_t>(natives_load::estimate_result()));
    }

    // Printed onto the target, beside quads.
    geomcases::write_fixture();
    natives_text::write_font();
    natives_text::write_text_globals();
    st32(text::kColourSwitch, 0);
    std::memset(M + kFixTarget, 0, 640 * 200 * 2);
    const float corners[8] = {300, 20, 400, 20, 400, 60, 300, 60};
    natives_text::put_corners(corners);
    R.esp = kFixTextEsp;
    for (uint32_t i = 0; i < kHudCount; ++i) {
        natives_text::PrintArgs p;
        const uint32_t words[10] = {0, 1, kHudStrings + 0x40 * i, 20, 20 + 16 * i, i % 2 ? 16u : 0u, 100, 0, 0, 0};
        std::memcpy(p.a, words, sizeof words);
        counted([&] { natives_text::call_text_print(p); });
        hash = fold(hash, R.eax);
        natives_text::QuadArgs q;
        const uint32_t quad_words[11] = {0, 7 + i, i % 2, 9, 0, kFixCorners, 0x07E0, 0, 0, 0, 0x20};
        std::memcpy(q.q, quad_words, sizeof quad_words);
        counted([&] { natives_text::call_quad(q); });
        hash = fold(hash, R.eax);
    }
    R.esp = esp;
    hash = fold_bytes(hash, kFixTarget, 640 * 200 * 2);
    hash = fold_bytes(hash, text::kQuadRecords, 64 * 40);
    hash = fold_bytes(hash, text::kQuadVertices, 28 * 4 * kHudCount);
    if (!whole) {
        R.eax = 4;
        ret();
        return;
    }

    // The frames: the texture and the HUD, on the back buffer, flipped.
    if (!open_primary()) {
        R.eax = 5;
        ret();
        return;
    }
    const uint32_t back = ld32(out(kBack)), primary = ld32(out(kPrimary));
    for (uint32_t f = 0; f < kFrames; ++f) {
        std::memset(M + kDesc, 0, 108);
        st32(kDesc, 108);
        if (method(back, 25, {0, kDesc, 1, 0}, kSite + 0x200) != 0) break;
        const uint32_t pixels = ld32(kDesc + 36), pitch = ld32(kDesc + 16);
        std::memset(M + pixels, 0, pitch * 480);
        for (int32_t y = 0; y < 2 * smoke_texture::kHeight; ++y) {
            for (int32_t x = 0; x < 2 * smoke_texture::kWidth; ++x) {
                uint16_t t;
                std::memcpy(&t, M + kFixTexels + kRowBytes * static_cast<uint32_t>(y / 2) + 2 * static_cast<uint32_t>(x / 2), 2);
                const uint16_t v = shown(t);
                std::memcpy(M + pixels + pitch * static_cast<uint32_t>(kShownY + y) + 2 * static_cast<uint32_t>(kShownX + x), &v, 2);
            }
        }
        natives2d::set_screen(pixels, pitch / 2, 640, 480);
        R.esp = kFixTextEsp;
        for (uint32_t i = 0; i < kHudCount; ++i) {
            natives_text::PrintArgs p;
            const uint32_t words[10] = {0, 1, kHudStrings + 0x40 * i, 20 + 8 * f, 40 + 16 * i, 0, 100, 0, 0, 0};
            std::memcpy(p.a, words, sizeof words);
            counted([&] { natives_text::call_text_print(p); });
        }
        R.esp = esp;
        for (int32_t y = 0; y < 480; ++y) {
            for (int32_t x = 0; x < 640; ++x) {
                const int32_t tx = (x - kShownX) / 2, ty = (y - kShownY) / 2;
                const bool on_texture = x >= kShownX && y >= kShownY && tx < smoke_texture::kWidth && ty < smoke_texture::kHeight;
                if (!on_texture || outside_smoke(tx, ty)) hash = fold_bytes(hash, pixels + pitch * y + 2 * x, 2);
            }
        }
        method(back, 32, {0}, kSite + 0x210);
        method(primary, 11, {0, 1}, kSite + 0x220);
    }
    uint32_t runs = 0;
    for (uint32_t s = 0; s < kTextStandinCount; ++s) runs += ld32(text_standin_runs(TextStandin(s)));
    finish_natives_scenario("text", calls, runs, hash, wrong_esp);
}

}  // namespace

const RecompFunction natives_text_scenario_functions[] = {{kNativesTextScenario, 0, &natives_text}};
const uint32_t natives_text_scenario_function_count = 1;

}  // namespace tg
