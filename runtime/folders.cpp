// The program's data and log folders: a per-user folder of the platform, or the program's
// own folder when it is a self-contained package, into which the per-user data moves
// the first time. These run before the log exists, so they log nothing.
#include "runtime/folders.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/plat.h"
#include "runtime/folders_detail.h"
#include "runtime/utf8_path.h"

namespace rt {

namespace fs = std::filesystem;

namespace {

// Anything of that name counts, a dangling link included.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Every file of the move passes through this one buffer; it is used only inside the
// one-time computation of the data folder.
unsigned char g_copy_buffer[65536];

// Copies one regular file byte for byte into a new file `to`; a partial copy is removed.
// C streams, because their close reports a failed final write.
bool copy_file_bytes(const fs::path& from, const std::string& to) {
    std::FILE* in = std::fopen(to_utf8(from).c_str(), "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(g_copy_buffer, 1, sizeof g_copy_buffer, in);
        if (got == 0) {
            ok = !std::ferror(in);
            break;
        }
        if (std::fwrite(g_copy_buffer, 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    if (!ok) plat::host()->fs->remove_file(to);
    return ok;
}

// A file already at the destination is replaced only by a complete copy: the bytes go
// to a scratch file beside it first, so a failure leaves the old file as it was.
bool replace_file(const fs::path& from, const fs::path& to) {
    const std::string scratch = to_utf8(to.parent_path() / ".skarvel-copy");
    if (!copy_file_bytes(from, scratch)) return false;
    if (plat::host()->fs->rename(scratch, to_utf8(to))) return true;
    plat::host()->fs->remove_file(scratch);
    return false;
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

bool copy_entries(const fs::path& source, const fs::path& target, std::vector<fs::path>* created) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(source, ec))) return false;
    if (!make_ancestors(target, created) || !make_tree_dir(target, created)) return false;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        const fs::path relative = it->path().lexically_relative(source);
        if (relative.empty()) return false;
        const fs::path destination = target / relative;
        if (fs::is_directory(status)) {
            if (!make_tree_dir(destination, created)) return false;
        } else if (fs::is_regular_file(status)) {
            if (entry_exists(destination)) {
                if (!replace_file(it->path(), destination)) return false;
            } else {
                if (!copy_file_bytes(it->path(), to_utf8(destination))) return false;
                created->push_back(destination);
            }
        }
        // Links and special files are not copied: the tree's own content is what moves.
    }
    return !ec;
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
