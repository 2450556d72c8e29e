// The error screen's frame and loop.
#include "installer/error_screen.h"

#include <vector>

#include "installer/input.h"
#include "installer/layout.h"
#include "runtime/log.h"

namespace installer {

namespace {

constexpr int kFailedExitCode = 1;

}  // namespace

void draw_error(Screen& screen, const std::string& message) {
    screen.begin();
    screen.text(16, 50, "Something went wrong:", colour::kRed);
    float y = 66;
    // message_lines() gives at most 12 lines, so the last lies at 66 + 11 * 11 = 187, clear of the
    // details at 200.
    for (const std::string& line : message_lines(message)) {
        screen.text(16, y, line, colour::kBody);
        y += 11;
    }
    screen.text(16, 200, "Details: " + rt::log_file_path(), colour::kSecondary);
    draw_buttons(screen, row({"Quit"}), 0);
    screen.end();
}

void error_screen(Screen& screen, const std::string& message) {
    rt::log("installer: %s\n", message.c_str());
    const std::vector<Button> buttons = row({"Quit"});
    for (;;) {
        // There is one button, so the selection poll() may write is not kept and draw_error()
        // draws index 0.
        int selected = 0;
        const int action = poll(screen, buttons, &selected);
        // kChoose leaves as well, not just kActivate, kClicked and kQuit.
        if (action != kNothing && action != kPrevious && action != kNext) quit(kFailedExitCode);
        draw_error(screen, message);
    }
}

}  // namespace installer
