// Reads the recompiler's output: its progress lines move the Status record, the other
// lines are kept (the last six) for the error text of a failed build.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "installer/status.h"
#include "platform/export.h"

namespace installer {

class SKARVEL_API BuildProgress {
public:
    BuildProgress(Status* status, int32_t step) : status_(status), step_(step) {}
    void on_line(const std::string& line);
    // "Building the game code failed." and the kept lines, each after a line end.
    std::string failure_text() const;

private:
    Status* status_;
    int32_t step_;
    std::deque<std::string> kept_;
};

}  // namespace installer
