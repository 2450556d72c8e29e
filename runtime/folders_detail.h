// The folder decisions behind rt::app_data_dir and rt::app_log_dir, with their inputs
// passed in so that tests can run them on scratch folders. Only runtime/folders.cpp and
// the tests use these.
#pragma once

#include <functional>
#include <string>

namespace rt::folders_detail {

// Renames a file or folder in one step; false when it cannot (another volume, say).
using RenameFn = std::function<bool(const std::string& from, const std::string& to)>;

// The program folder `base_path` (as SDL reports it, maybe with a trailing separator)
// when it holds "kit/BUILD_ID" and a file can be created in it; else empty. The result
// uses "/" separators and has no trailing one.
std::string find_package_dir(const std::string& base_path);

// The data folder, moving the per-user "game" and "gamecode" into the package folder
// the first time (by `rename`, or else by copy_tree and removal of the source).
std::string choose_data_dir(const std::string& package_dir, const std::string& platform_data_dir,
                            const RenameFn& rename);

std::string choose_log_dir(const std::string& package_dir, const std::string& platform_log_dir);

// Copies the folder `source` to `target`, links as what they point to; an entry that
// cannot be copied (a FIFO, a device, a dangling link, a link loop) fails it. On failure
// it removes what it created, and only that.
bool copy_tree(const std::string& source, const std::string& target);

}  // namespace rt::folders_detail
