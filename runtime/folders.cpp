// The program's data and log folders: a per-user folder of the platform, or the program's
// own folder when it is a self-contained package, into which the per-user data moves
// the first time. These run before the log exists, so they log nothing.
#include "runtime/folders.h"

#include <SDL3/SDL.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/plat.h"
#include "runtime/folders_detail.h"
#include "runtime/tree_copy.h"
#include "runtime/utf8_path.h"

namespace rt {

namespace fs = std::filesystem;

namespace {

// Anything of that name counts, a dangling link included.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Creates `dir` if it is not there, noting it in `created`. A link or a file in its place
// fails: the copy must never write through a link out of the tree.
bool make_tree_dir(const fs::path& dir, std::vector<fs::path>* created) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) return false;
    if (!fs::create_directory(dir, ec)) return false;
    created->push_back(dir);
    return true;
}

// Creates the missing ancestors of `target` from the top down, noting each in `created`.
// Ancestors may be links to folders (a linked home folder, say): they lie outside the tree.
bool make_ancestors(const fs::path& target, std::vector<fs::path>* created) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path dir = target.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::file_status status = fs::status(dir, ec);
        if (fs::is_directory(status)) break;
        if (fs::exists(status)) return false;
        missing.push_back(dir);
        if (dir == dir.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (fs::create_directory(*it, ec)) {
            created->push_back(*it);
        } else if (!fs::is_directory(fs::status(*it, ec))) {
            return false;
        }
    }
    return true;
}

// The player's own data: a link is copied as what it points to, and anything that cannot
// be copied (a FIFO, a device, a dangling link, a link loop) fails the copy, so the
// source, which is removed after a complete copy, never loses a thing.
bool copy_entries(const fs::path& source, const fs::path& target, std::vector<fs::path>* created) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(source, ec))) return false;
    if (!make_ancestors(target, created) || !make_tree_dir(target, created)) return false;
    TreeError error;
    return walk_tree(source, LinkRule::Follow, [&](const TreeEntry& entry, std::string* text) {
        const fs::path destination = target / entry.rel;
        switch (entry.kind) {
            case EntryKind::Folder:
                return make_tree_dir(destination, created);
            case EntryKind::File: {
                const bool existed = entry_exists(destination);
                if (!copy_file_over(entry.path, destination, text)) return false;
                if (!existed) created->push_back(destination);
                return true;
            }
            case EntryKind::Other:
                break;
        }
        return false;
    }, &error);
}

enum class Move { NothingThere, Moved, Failed };

Move move_into_package(const std::string& platform_dir, const std::string& package_dir,
                       const std::string& name, const folders_detail::RenameFn& rename) {
    const std::string source = platform_dir + "/" + name;
    const std::string target = package_dir + "/" + name;
    if (!entry_exists(to_path(source))) return Move::NothingThere;
    if (rename(source, target)) return Move::Moved;
    if (!folders_detail::copy_tree(source, target)) return Move::Failed;
    std::error_code ec;
    fs::remove_all(to_path(source), ec);
    return Move::Moved;
}

std::string package_dir() {
    static const std::string dir = [] {
        const char* base = SDL_GetBasePath();
        return folders_detail::find_package_dir(base ? base : "");
    }();
    return dir;
}

}  // namespace

namespace folders_detail {

std::string find_package_dir(const std::string& base_path) {
    if (base_path.empty()) return "";
    fs::path dir = to_path(base_path).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    if (!entry_exists(dir / "kit" / "BUILD_ID")) return "";
    // A package on a read-only medium cannot take the logs or the data.
    const std::string probe = to_utf8(dir / ".write-test");
    plat::FileSystem* files = plat::host()->fs;
    if (!files->open(probe, false, true, plat::Disposition::CreateAlways, nullptr)) return "";
    files->remove_file(probe);
    return to_generic_utf8(dir);
}

std::string choose_data_dir(const std::string& package_dir, const std::string& platform_data_dir,
                            const RenameFn& rename) {
    if (package_dir.empty()) return platform_data_dir;
    if (platform_data_dir.empty()) return package_dir;
    if (entry_exists(to_path(package_dir + "/game"))) return package_dir;
    // The data folder is wherever the game files (with the player's saves) end up; the
    // module is moved only after them, and may stay behind: it can be rebuilt.
    const Move game = move_into_package(platform_data_dir, package_dir, "game", rename);
    if (game == Move::Failed) return platform_data_dir;
    const Move gamecode = move_into_package(platform_data_dir, package_dir, "gamecode", rename);
    if (game == Move::NothingThere && gamecode == Move::Failed) return platform_data_dir;
    return package_dir;
}

std::string choose_log_dir(const std::string& package_dir, const std::string& platform_log_dir) {
    return package_dir.empty() ? platform_log_dir : package_dir + "/logs";
}

bool copy_tree(const std::string& source, const std::string& target) {
    std::vector<fs::path> created;
    if (copy_entries(to_path(source), to_path(target), &created)) return true;
    // Newest first, so every folder is empty by the time it is removed; what was there
    // before the copy stays.
    std::error_code ec;
    for (auto it = created.rbegin(); it != created.rend(); ++it) fs::remove(*it, ec);
    return false;
}

}  // namespace folders_detail

std::string app_data_dir() {
    static const std::string dir = folders_detail::choose_data_dir(
        package_dir(), plat::host()->paths->data_dir(),
        [](const std::string& from, const std::string& to) { return plat::host()->fs->rename(from, to); });
    return dir;
}

std::string app_log_dir() {
    static const std::string dir = folders_detail::choose_log_dir(package_dir(), plat::host()->paths->log_dir());
    return dir;
}

}  // namespace rt
