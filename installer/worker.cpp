// The worker's steps and the kit's tool command lines.
#include "installer/worker.h"

#include <system_error>

#include "installer/build_progress.h"
#include "installer/game_files.h"
#include "installer/run_tool.h"
#include "installer/text_and_paths.h"
#include "platform/plat.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/tree_copy.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoDataFolder = "There is no data folder for the game files.";

// Never a path built on an empty data folder: it would land at the root or in the
// current folder, and the scratch folder is removed with all its content.
bool has_data_folder(const Job& job, Status* status) {
    if (!job.data_folder.empty()) return true;
    status->fail(kNoDataFolder);
    return false;
}

// The error is dropped: a missing folder is no error, and leftovers do not fail the step that
// called.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Moves the built module into place; false with the system's text unless `dest` then holds
// it whole.
bool install_module(const fs::path& built, const fs::path& dest, std::string* error) {
    std::error_code ec;
    // Measured before the move, since a successful rename leaves nothing at `built` to compare
    // with.
    const uintmax_t size = fs::file_size(built, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    fs::remove(dest, ec);
    fs::rename(built, dest, ec);
    // A rename cannot cross volumes, so a failed one falls back to copying.
    if (ec && !rt::copy_file_over(built, dest, error)) return false;
    // This call also resets `ec`, so a rename error that the copy made up for is not reported.
    const uintmax_t placed = fs::file_size(dest, ec);
    if (!ec && placed == size) return true;
    *error = ec ? ec.message() : std::make_error_code(std::errc::io_error).message();
    return false;
}

}  // namespace

// Steps are numbered by what the job asks for: with both, unpacking is 1 and building 2; with a
// build alone, building is 1. A failed unpack skips the build. Results need no return value, as
// each failure is already in the status record, and `done` is set on every path so that the
// progress loop ends.
void work(Job job, Status* status) {
    int32_t step = 1;
    bool ok = true;
    if (job.unpack) {
        ok = unpack(job, status, 1);
        step = 2;
    }
    if (ok && job.build) build(job, status, step);
    status->done.exchange(true);
}

// Unpacks into a scratch folder and copies to the game folder only after the tool has succeeded
// and game.EXE is found, so a wrong or broken installer leaves the game folder untouched.
bool unpack(const Job& job, Status* status, int32_t step) {
    status->set("Unpacking the game files", step, -1.0f);
    if (!has_data_folder(job, status)) return false;
    const fs::path scratch = P(job.data_folder) / "install-tmp";
    // Leftovers of an interrupted run could otherwise mix with the new files or satisfy the
    // game.EXE check below.
    remove_tree(scratch);
    std::error_code ec;
    fs::create_directories(scratch, ec);

    std::string last_line;
    const int code = run_tool({job.kit_folder + "/innoextract.exe", "--orvane", "--silent", "-d", S(scratch),
                               job.installer_path},
                              [&](const std::string& line) {
                                  rt::log("innoextract: %s\n", line.c_str());
                                  // Kept for the failure message; when the tool cannot start, this
                                  // is run_tool's "cannot start" line with the reason.
                                  last_line = line;
                              });
    if (code != 0) {
        status->fail("Could not unpack the installer (" + last_line + ").");
        return false;
    }
    const fs::path app = scratch / "app";
    if (!present(app / "game.EXE")) {
        status->fail("This is not the Orvane Skarvel installer (no game.EXE inside).");
        return false;
    }

    status->set("Copying the game files", step, -1.0f);
    std::string error;
    if (!copy_game_files(app, P(job.game_folder), &error)) {
        status->fail(error);
        return false;
    }
    // Reached only on success; after a failure the scratch folder stays until the next unpack
    // clears it.
    remove_tree(scratch);
    complete_ini(P(job.game_folder) / "skarvel.ini", P(job.kit_folder) / "default_settings.ini");
    return true;
}

// Builds in one folder under the data folder and installs into another, so the module in place
// stays usable until a new one has been built.
bool build(const Job& job, Status* status, int32_t step) {
    status->set("Translating game.EXE", step, -1.0f);
    if (!has_data_folder(job, status)) return false;
    const fs::path out = P(job.data_folder) / "gamecode-build";
    const fs::path module_folder = P(job.data_folder) / "gamecode";
    const fs::path built = out / ("gamecode" + std::string(plat::host()->modules->suffix()));
    // Only this run's module may be installed.
    std::error_code ec;
    fs::remove(built, ec);

    BuildProgress progress(status, step);
    // Python's -I ignores its environment variables and the user's own packages, and -B keeps it
    // from writing bytecode files into the kit.
    const int code = run_tool({job.kit_folder + "/python/python.exe", "-I", "-B",
                               job.kit_folder + "/recompiler/build_gamecode.py", "--exe",
                               job.game_folder + "/game.EXE", "--out", S(out), "--zig",
                               job.kit_folder + "/zig/zig.exe", "--progress", "--host-lib",
                               job.kit_folder + "/libskarvel.dll.a"},
                              [&](const std::string& line) {
                                  rt::log("build: %s\n", line.c_str());
                                  progress.on_line(line);
                              });
    // An exit code of 0 is not enough; the module must exist too, and after the removal above it
    // can only come from this run.
    if (code != 0 || !present(built)) {
        status->fail(progress.failure_text());
        return false;
    }

    // The identity names the module in place: none while it is being replaced.
    fs::create_directories(module_folder, ec);
    const fs::path build_id = module_folder / "build_id.txt";
    // If the run stops between here and the write below, no identity remains to vouch for a
    // half-placed module.
    fs::remove(build_id, ec);
    std::string error;
    if (!install_module(built, module_folder / built.filename(), &error)) {
        status->fail("Could not install the game code: " + error);
        return false;
    }
    // A failed write is only logged: the module is in place and the step still succeeds, but
    // without an identity beside it.
    if (!rt::replace_file(S(build_id), job.build_id + "\n")) rt::log("installer: cannot write %s\n", S(build_id).c_str());
    // Intermediate folders go only after success, so a failed build leaves them for inspection.
    remove_tree(out / "gen");
    remove_tree(out / "obj");
    return true;
}

}  // namespace installer
