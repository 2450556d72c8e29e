// The recompiler's output lines as the installer reads them: every line of the input,
// as the tool runner hands them on, moves the Status record or is kept for the error
// text. The bar drawn from the record stays on its track, and the error text keeps at
// most the last six lines.
#include <string>

#include "installer/build_progress.h"
#include "installer/progress_screen.h"
#include "installer/status.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    installer::Status status;
    installer::BuildProgress progress(&status, 2);
    const installer::Bar whole = installer::progress_bar(1.0f, 0);
    while (!in.empty()) {
        const std::string line(in.line());
        if (line.empty()) continue;  // the runner passes no empty line on
        progress.on_line(line);
        const installer::Bar bar = installer::progress_bar(status.progress, 1000);
        fuzz::check(bar.x >= whole.x && bar.w >= 0 && bar.x + bar.w <= whole.x + whole.w + 0.01f,
                    "the bar stays on its track");
    }
    const std::string text = progress.failure_text();
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    fuzz::check(lines <= 6, "the error text keeps at most six lines");
    return 0;
}
