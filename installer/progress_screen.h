// The progress screen: what the install worker is doing, until it is done.
#pragma once

#include <cstdint>
#include <string>

#include "installer/screen.h"
#include "installer/status.h"
#include "platform/export.h"

namespace installer {

// One frame's copy of the Status record, and the time since the screen began.
struct ProgressView {
    std::string status_text;
    std::string detail_text;
    int32_t step = 0;
    int32_t step_count = 0;
    float progress = -1.0f;
    uint64_t elapsed_ms = 0;
};

// The bar's left edge and width: the fraction done, or with none known a fifth of the
// track swinging from end to end.
struct Bar {
    float x = 0, w = 0;
};
SKARVEL_API Bar progress_bar(float progress, uint64_t elapsed_ms);

SKARVEL_API void draw_progress(Screen& screen, const ProgressView& view);

// Draws the Status record once a frame until the worker sets its done flag; Escape, the
// pad's B and closing the window quit.
SKARVEL_API void run_progress(Screen& screen, Status& status);

}  // namespace installer
