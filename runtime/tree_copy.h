// Copying files and folder trees the player keeps: the move of the per-user data into a
// package folder, and the installer's copy of the game files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/export.h"

namespace rt {

// What a walk makes of links.
enum class LinkRule {
    Follow,       // a link is what it points to: a file's bytes, a folder's tree
    RegularOnly,  // only real folders and regular files are walked into and copied
};

enum class EntryKind { Folder, File, Other };  // Other: a FIFO, a device, a dangling link, ...

struct TreeEntry {
    std::filesystem::path path;  // as the walk reached it
    std::filesystem::path rel;   // relative to the walk's root
    EntryKind kind;
};

struct TreeError {
    std::filesystem::path rel;  // the entry (or folder) that failed; empty for the root
    std::string text;           // the system's text
};

// Visits every entry below `root`, parents before their content, each folder in the order
// the file system lists it. A folder is entered after its visit. With LinkRule::Follow a
// link that leads back into a folder being walked ends the walk. False, with `*error`,
// when a folder cannot be listed or `visit` fails (it sets error->text).
SKARVEL_API bool walk_tree(const std::filesystem::path& root, LinkRule rule,
                           const std::function<bool(const TreeEntry&, std::string* error)>& visit,
                           TreeError* error);

// Copies the file `from` (a link: what it points to) to `to` through a scratch file beside
// `to` that is then renamed over it: a failure leaves `to` as it was, and a link at `to` is
// replaced, never written through. False with the system's text in `*error`.
SKARVEL_API bool copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::string* error);

}  // namespace rt
