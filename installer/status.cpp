// The two writers of the Status record, each under its lock.
#include "installer/status.h"

namespace installer {

void Status::set(const std::string& text, int32_t new_step, float new_progress) {
    std::lock_guard<std::mutex> hold(lock);
    status_text = text;
    step = new_step;
    progress = new_progress;
    detail_text.clear();
}

void Status::fail(const std::string& error) {
    std::lock_guard<std::mutex> hold(lock);
    if (error_text.empty()) error_text = error;
}

}  // namespace installer
