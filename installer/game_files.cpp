// Copying the unpacked game into the game folder, and completing its settings file.
#include "installer/game_files.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "host/settings.h"
#include "installer/text_and_paths.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/tree_copy.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

// What the player keeps between installs: saved configuration, best scores, settings.
const char* const kKeptFiles[] = {"data/config.bpt", "data/bestscor.dat", "skarvel.ini"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Archives differ in the case of "Data/": any case names the player's file.
bool kept_by_the_player(const fs::path& rel) {
    std::string text = S(rel);
    for (char& c : text) c = c == '\\' ? '/' : ascii_lower(c);
    for (const char* kept : kKeptFiles) {
        if (text == kept) return true;
    }
    return false;
}

// A folder where one belongs; a link (or a file) in its place is not written through.
bool make_folder(const fs::path& dest, std::string* text) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(dest, ec);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) {
        *text = std::make_error_code(std::errc::file_exists).message();
        return false;
    }
    fs::create_directories(dest, ec);
    if (ec) *text = ec.message();
    return !ec;
}

}  // namespace

bool copy_game_files(const fs::path& app, const fs::path& game, std::string* error) {
    std::error_code ec;
    fs::create_directories(game, ec);  // a failure shows in the first copy
    const fs::path exe = "game.EXE";
    bool exe_seen = false;
    rt::TreeError failure;
    const bool walked = rt::walk_tree(app, rt::LinkRule::RegularOnly,
                                      [&](const rt::TreeEntry& entry, std::string* text) {
        const fs::path dest = game / entry.rel;
        switch (entry.kind) {
            case rt::EntryKind::Folder: return make_folder(dest, text);
            case rt::EntryKind::File:
                if (entry.rel == exe) {
                    exe_seen = true;
                    return true;
                }
                if (kept_by_the_player(entry.rel) && present(dest)) return true;
                return rt::copy_file_over(entry.path, dest, text);
            case rt::EntryKind::Other: break;
        }
        // A link could copy a file from outside the installer's tree.
        rt::log("installer: %s is not a regular file or folder; not copied\n", S(entry.rel).c_str());
        return true;
    }, &failure);
    if (walked && !exe_seen) {
        failure = {exe, "not a regular file"};
    } else if (walked) {
        // Last: the next start counts the game as installed once game.EXE is there.
        if (rt::copy_file_over(app / exe, game / exe, &failure.text)) return true;
        failure.rel = exe;
    }
    *error = "Could not copy " + S(failure.rel) + ": " + failure.text;
    return false;
}

void complete_ini(const fs::path& ini, const fs::path& defaults) {
    if (!present(ini) || !present(defaults)) return;
    std::vector<uint8_t> bytes;
    if (!rt::read_file(S(ini), bytes, settings::kMaxFileBytes)) {
        rt::log("installer: cannot read %s; no default settings added\n", S(ini).c_str());
        return;
    }
    const std::string text(bytes.begin(), bytes.end());
    // A section the player wrote in other capitals is the same section to the settings.
    if (text.find("[Recomp]") != std::string::npos || settings::has_recomp_header(text)) return;
    if (!rt::replace_file(S(ini), text + "\n" + read_text(defaults) + "\n"))
        rt::log("installer: cannot write %s\n", S(ini).c_str());
}

}  // namespace installer
