// The default scenario: what the README's run command shows. The game draws a few
// seconds of 2D frames into a guest buffer and hands them to the presenter, while a
// tone plays through the audio output; then it returns 0.
#include <cmath>
#include <cstdint>

#include "host/host_audio.h"
#include "host/host_video.h"
#include "runtime/memory.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 120;
constexpr double kToneHz = 440.0, kRate = 22050.0, kPi = 3.14159265358979323846;

uint16_t rgb565(int r, int g, int b) { return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Colour bars with a white bar sweeping across them.
void draw_frame(uint32_t pixels_va, int frame) {
    static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const int sweep = (frame * 8) % kWidth;
    for (int y = 0; y < kHeight; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(M + pixels_va) + y * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            const int* c = bars[x * 8 / kWidth];
            const int shade = 128 + 127 * y / kHeight;
            row[x] = (x >= sweep && x < sweep + 16) ? 0xFFFF
                                                   : rgb565(c[0] * shade / 255, c[1] * shade / 255, c[2] * shade / 255);
        }
    }
}

// A 440 Hz tone that fades out over two seconds.
int fill_tone(uint8_t* dst, int bytes) {
    static uint64_t sample = 0;
    int16_t* out = reinterpret_cast<int16_t*>(dst);
    const int count = bytes / 2;
    for (int i = 0; i < count; ++i, ++sample) {
        const double t = sample / kRate;
        const double level = t < 2.0 ? 0.3 * (1.0 - t / 2.0) : 0.0;
        out[i] = static_cast<int16_t>(32767.0 * level * std::sin(2.0 * kPi * kToneHz * t));
    }
    return count * 2;
}

// 0x401400
void show() {
    const SDL_AudioSpec tone = {SDL_AUDIO_S16LE, 1, static_cast<int>(kRate)};
    host::audio_open_source(tone, fill_tone);
    const uint32_t pixels = rt::heap_alloc(kWidth * kHeight * 2, true);
    for (int frame = 0; frame < kFrames; ++frame) {
        draw_frame(pixels, frame);
        host::present_rgb16(M + pixels, kWidth, kHeight, kWidth * 2, false);
    }
    rt::heap_free(pixels);
    R.eax = 0;
    ret();
}

}  // namespace

const RecompFunction show_functions[] = {{kDefaultScenario, 0, &show}};
const uint32_t show_function_count = 1;

}  // namespace tg
