// The recompiler's progress lines: "@step <word>" and "@compiled <done> <total>".
#include "installer/build_progress.h"

#include <cstdio>
#include <mutex>

namespace installer {

namespace {

constexpr size_t kKeptLines = 6;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Lines with either prefix are used up here, even when the step word is unknown or the numbers do
// not parse, so failure_text() shows other output only.
void BuildProgress::on_line(const std::string& line) {
    if (starts_with(line, "@step ")) {
        const std::string word = line.substr(6);
        // The translate word reports step_, while compile and link share step_ + 1, so a build
        // covers two steps.
        if (word == "translate") status_->set("Translating game.EXE", step_, -1.0f);
        else if (word == "compile") status_->set("Compiling the game code", step_ + 1, 0.0f);
        else if (word == "link") status_->set("Linking", step_ + 1, 1.0f);
        return;
    }
    if (starts_with(line, "@compiled ")) {
        int done = 0;
        int total = 0;
        // 10 is the length of "@compiled ". A total of zero is refused before the division;
        // "@compiled 3 12" gives progress 0.25 and "3 of 12 files".
        if (std::sscanf(line.c_str() + 10, "%d %d", &done, &total) == 2 && total > 0) {
            std::lock_guard<std::mutex> hold(status_->lock);
            status_->progress = static_cast<float>(static_cast<double>(done) / total);
            status_->detail_text = std::to_string(done) + " of " + std::to_string(total) + " files";
        }
        return;
    }
    kept_.push_back(line);
    if (kept_.size() > kKeptLines) kept_.pop_front();
}

std::string BuildProgress::failure_text() const {
    std::string text = "Building the game code failed.";
    for (const std::string& line : kept_) text += "\n" + line;
    return text;
}

}  // namespace installer
