// The test game's default scenario on a real display and audio device: it presents 2D
// frames through the GPU and plays a tone, and the run ends cleanly while it plays.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(ShowScenario, PresentsFramesAndPlaysAToneThenExitsCleanly) {
    const std::string home = testsupport::make_temp_dir("show");
    const std::string sound = home + "/sound.raw";
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SDL_VIDEO_DRIVER", testsupport::kUnset});  // the real display
    env.push_back({"SDL_AUDIO_DRIVER", "disk"});
    env.push_back({"SDL_AUDIO_DISK_OUTPUT_FILE", sound});
    env.push_back({"SKARVEL_SNAPSHOT_DIR", home});
    env.push_back({"SKARVEL_SNAPSHOT_EVERY", "60"});
    const auto result = testsupport::run_skarvel({"--game-dir", testsupport::test_game_dir()}, env, 120000);
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("gpu: vulkan device, window claimed\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("audio: device opened ("), std::string::npos) << result.output;

    // Frames 0 and 60 were saved; the first shows the colour bars.
    SDL_Surface* shot = SDL_LoadBMP((home + "/frame_000000.bmp").c_str());
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    EXPECT_EQ(shot->w, 640);
    EXPECT_EQ(shot->h, 480);
    SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);
    const uint32_t top_right = static_cast<const uint32_t*>(rgba->pixels)[639];  // the black bar
    const uint32_t red_bar = static_cast<const uint32_t*>(rgba->pixels)[479 * (rgba->pitch / 4) + 400];
    EXPECT_EQ(top_right & 0xFFFFFF, 0u);
    EXPECT_EQ(red_bar & 0xFF00FF, 0xFFu) << std::hex << red_bar;  // full red, no blue
    SDL_DestroySurface(rgba);
    SDL_DestroySurface(shot);
    EXPECT_TRUE(testsupport::exists(home + "/frame_000060.bmp"));

    // The recording holds the tone: a loud, non-silent stretch.
    const std::string raw = testsupport::read_text(sound);
    ASSERT_GT(raw.size(), 44100u);
    const auto* samples = reinterpret_cast<const int16_t*>(raw.data());
    int peak = 0;
    for (size_t i = 0; i < raw.size() / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    EXPECT_GT(peak, 3000);
}

}  // namespace
