// What the install worker is doing, shared with the screens that show it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/export.h"

namespace installer {

struct Status {
    std::mutex lock;  // guards every field below but `done`
    std::string status_text;
    std::string detail_text;  // cleared by every change of the status text
    std::string error_text;   // empty while all goes well
    int32_t step = 0;         // from 1
    int32_t step_count = 0;
    float progress = -1.0f;  // 0 to 1; negative: no fraction known
    std::atomic<bool> done{false};  // set by the worker as its very last action

    SKARVEL_API void set(const std::string& text, int32_t new_step, float new_progress);
    SKARVEL_API void fail(const std::string& error);
};

}  // namespace installer
