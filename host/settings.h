// The one settings record, read once at start-up from "skarvel.ini" in the game folder
// and from SKARVEL_ environment variables.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace settings {

struct Settings {
    std::string params =
        "-DoRealLock -OpaqueBlackLevel3 -TextureSquareOnly -Pal16 -CorrectRatioTextures "
        "-NoDither -TextureVideoMem268435456 -FrameRateMax60";
    bool fullscreen = false;
    int32_t hidpi = -1;  // -1 automatic, 0 off, 1 on
    int32_t windowwidth = 1280;
    int32_t windowheight = 960;
    bool filter_nearest = false;
    bool integerscale = false;
    bool vsync = true;
    int32_t framerate = 0;  // 0 the game's rate, -1 unlimited, -2 the display's, N > 0 fps
    int32_t game_frame_rate = 30;
    bool renderer_gpu = true;
    int32_t renderscale = 0;  // 0 automatic
    bool widescreen = true;
    bool custommodes = true;
    float hudscale = 0.0f;  // 0 automatic
    float drawdistance = 2.0f;
    bool controllermenus = true;
    bool ailod = false;
    bool controllerpreset = true;
    bool pitchsmoothing = true;
    bool alltracks = true;
    int32_t triggermode = 0;  // 0 default, 1 axis, 2 buttons
};

// A larger settings file is not read.
constexpr uint64_t kMaxFileBytes = 1 << 20;

SKARVEL_API void load(const std::string& game_folder);
SKARVEL_API const Settings* get();
SKARVEL_API Settings* edit();
// Sets key=value in the "[Recomp]" section of the file where loading reads it, keeping
// everything else.
SKARVEL_API void save(const std::string& key, const std::string& value);
SKARVEL_API std::string trim(const std::string& text);
// True when the file text holds a section header that load reads as the "[Recomp]" one.
SKARVEL_API bool has_recomp_header(const std::string& text);

}  // namespace settings
