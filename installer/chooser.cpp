// The chooser screen and its file dialog.
#include "installer/chooser.h"

#include <filesystem>
#include <system_error>

#include "installer/input.h"
#include "installer/layout.h"
#include "installer/text_and_paths.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetupName = "setup_skarvel_2.1.0.11.exe";
constexpr const char* kSetupPrefix = "setup_skarvel";
constexpr const char* kNotExe = "That is not an .exe file.";

// The length test comes first: for a shorter text the unsigned subtraction would wrap and
// compare() would throw.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void open_dialog(Chooser* c, Screen& screen) {
    // Static because SDL may read the filter after this function has returned; it must stay valid
    // until the callback runs.
    static const SDL_DialogFileFilter filter = {"Orvane installer", "exe"};
    DialogAnswer& answer = dialog_answer();
    {
        std::lock_guard<std::mutex> hold(answer.lock);
        // Cleared before the dialog is shown: clearing it afterwards could wipe out an answer that
        // on_file() has already given.
        answer.answered = false;
    }
    // Stays set until take_answer() sees a cancel or a refused name; until then pass() opens no
    // second dialog.
    c->dialog_open = true;
    SDL_ShowOpenFileDialog(on_file, &answer, screen.window, &filter, 1,
                           c->downloads.empty() ? nullptr : c->downloads.c_str(), false);
}

}  // namespace

std::string find_setup(const std::string& downloads) {
    if (downloads.empty()) return "";
    const fs::path folder = P(downloads);
    if (present(folder / kSetupName)) return S(folder / kSetupName);
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing; it ends the search with "".
    // Directory order is unspecified, so which of several matches comes first is not fixed.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = S(it->path().filename());
        if (name.rfind(kSetupPrefix, 0) == 0 && ends_with(name, ".exe")) return S(it->path());
    }
    return "";
}

bool is_exe_name(const std::string& file_name) {
    // Five characters ask for at least one before the extension: "a.exe" passes, ".exe" does not.
    // Mixed case such as ".Exe" is refused.
    return code_points(file_name) >= 5 && (ends_with(file_name, ".exe") || ends_with(file_name, ".EXE"));
}

DialogAnswer& dialog_answer() {
    static DialogAnswer* answer = new DialogAnswer;  // never freed: late answers land here
    return *answer;
}

void SDLCALL on_file(void* userdata, const char* const* file_list, int /*filter*/) {
    auto* answer = static_cast<DialogAnswer*>(userdata);
    std::lock_guard<std::mutex> hold(answer->lock);
    answer->answered = true;
    // SDL passes a null list on an error and a null first entry on a cancel; both become "". The
    // string is copied because the list is valid only during the callback.
    answer->path = file_list && file_list[0] ? file_list[0] : "";
}

std::vector<std::string> Chooser::labels() const {
    if (found.empty()) return {"Choose installer...", "Quit"};
    return {"Install", "Choose another...", "Quit"};
}

std::optional<std::string> Chooser::take_answer() {
    DialogAnswer& answer = dialog_answer();
    std::string path;
    {
        std::lock_guard<std::mutex> hold(answer.lock);
        if (!answer.answered) return std::nullopt;
        // Consumed under the lock, so one answer is handled once; the checks below work on the
        // copy without holding up the callback.
        answer.answered = false;
        path = answer.path;
    }
    if (path.empty()) {
        dialog_open = false;
        return std::nullopt;
    }
    // dialog_open stays set here, as the chooser ends with this path.
    if (is_exe_name(S(P(path).filename()))) return path;
    message = kNotExe;
    dialog_open = false;
    return std::nullopt;
}

std::optional<std::string> Chooser::pass(Screen& screen) {
    const std::vector<Button> buttons = row(labels());
    const int count = static_cast<int>(buttons.size());
    const int action = poll(screen, buttons, &selected);
    std::string act_on;
    switch (action) {
        // Adding count - 1 keeps the remainder from going negative: with 3 buttons, 0 becomes (0 +
        // 2) % 3 = 2.
        case kPrevious: selected = (selected + count - 1) % count; break;
        case kNext: selected = (selected + 1) % count; break;
        case kQuit: quit();
        case kActivate:
        case kClicked: act_on = buttons[static_cast<size_t>(selected % count)].label; break;
        // "Choose" is no button's label; it only has to be non-empty and neither "Quit" nor
        // "Install" to reach open_dialog().
        case kChoose: act_on = "Choose"; break;
        default: break;
    }
    if (act_on == "Quit") quit();
    if (act_on == "Install") return found;
    if (!act_on.empty() && !dialog_open) open_dialog(this, screen);
    if (std::optional<std::string> chosen = take_answer()) return chosen;
    draw(screen);
    return std::nullopt;
}

void Chooser::draw(Screen& screen) const {
    screen.begin();
    screen.text(16, 50, "Skarvel is built from your own copy of the game.", colour::kBody);
    screen.text(16, 62, "It needs the Orvane offline installer:", colour::kBody);
    screen.text(32, 74, kSetupName, colour::kYellow);
    if (!found.empty()) {
        screen.text(16, 94, "Found in your Downloads folder:", colour::kBody);
        screen.text(32, 106, found, colour::kFound);
    } else {
        screen.text(16, 94, "It is not in your Downloads folder. Choose it, or put it", colour::kBody);
        screen.text(16, 106, "there and start Skarvel again.", colour::kBody);
    }
    screen.text(16, 126, "The game files are unpacked and the game code is built on", colour::kBody);
    screen.text(16, 138, "this computer once (about a minute).", colour::kBody);
    if (!message.empty()) screen.text(16, 200, message, colour::kRed);
    draw_buttons(screen, row(labels()), selected);
    screen.end();
}

std::string choose_setup(Screen& screen) {
    Chooser chooser;
    const char* downloads = SDL_GetUserFolder(SDL_FOLDER_DOWNLOADS);
    chooser.downloads = downloads ? downloads : "";
    chooser.found = find_setup(chooser.downloads);
    for (;;) {
        if (std::optional<std::string> chosen = chooser.pass(screen)) return *chosen;
    }
}

}  // namespace installer
