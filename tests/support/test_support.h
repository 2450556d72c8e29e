// Helpers for tests: scratch folders, small file access, and running the real program
// as a child process with its own environment and a timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct SDL_Process;

namespace testsupport {

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error, interleaved
    bool timed_out = false;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args`; the child inherits this process's environment with `env`
// applied on top (a value of "\x01unset" removes the variable).
RunResult run(const std::string& program, const std::vector<std::string>& args, const Env& env = {},
              int timeout_ms = 60000, const std::string& cwd = "");
// A program started on its own; finish() waits for its end (or kills it at the timeout).
struct Child {
    ::SDL_Process* process = nullptr;
    int64_t pid = 0;
    std::string output;  // complete once finished
    std::string start_error;
    std::thread reader;
    ~Child();
};
std::unique_ptr<Child> start(const std::string& program, const std::vector<std::string>& args, const Env& env = {},
                             const std::string& cwd = "");
RunResult finish(Child* child, int timeout_ms = 60000);
bool has_ended(Child* child);

// Presses `key` ("Escape", "Return") in the child's window titled "Skarvel", again every
// half second, until the child ends; false when it has not ended by the timeout. On
// Linux xdotool sends the key to the window of the child's process; under Windows the
// key messages are posted to it.
bool press_until_ended(Child* child, const std::string& key, int timeout_ms);
// Whether a process of this id still runs (a zombie does not).
bool process_runs(int64_t pid);
// Checks `condition` every 20 ms until it holds or the time is up.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

// Runs the skarvel program built beside the tests.
RunResult run_skarvel(const std::vector<std::string>& args, const Env& env = {},
                      int timeout_ms = 60000, const std::string& cwd = "");

constexpr const char* kUnset = "\x01unset";

// An environment that keeps a child away from the real user's folders and devices:
// LOCALAPPDATA, HOME and XDG_DATA_HOME point into `home`, SDL's video and audio
// drivers are the dummy ones (message boxes return at once) and no SKARVEL_ variable
// is inherited. The data folder is then home + "/SkarvelRecomp".
Env sandbox_env(const std::string& home);
std::string sandbox_log(const std::string& home);  // the log such a child writes

// Where the text `needle` first appears after `from`, or npos.
size_t find_after(const std::string& haystack, const std::string& needle, size_t from);
// Each text once in `out` and after the one before (a test failure names the first
// that is missing or out of order).
void expect_in_order(const std::string& out, const std::vector<std::string>& texts);
// A log's "[guest debug] " lines (what the test game says), line ends as LF.
std::string guest_debug_lines(const std::string& log);

// Sets or removes an environment variable of this process so that every reader sees
// it: the C library's getenv, the operating system's own view and SDL's copy (which
// child processes get) alike. An empty value
// stays present for SDL_getenv and child processes; the Windows C library has no such
// state, and its getenv then answers null.
void set_env(const char* name, const char* value);
void unset_env(const char* name);

// Makes SDL's message boxes (fatal errors) return at once: call it first in a death test.
void quiet_message_boxes();

// Sets up guest memory once per test process and loads the test game-code module on
// demand (the module path is fixed before its first use).
void guest_memory_once();

std::string skarvel_exe();      // the built program
// Copies the program, with the libraries it is shipped with, into `folder`; its path.
std::string copy_program(const std::string& folder);
std::string test_game_dir();    // the synthetic test game (game.EXE and data)
std::string test_module_path(); // the test game-code module
std::string build_dir();
// The running test program as an absolute path, whatever the current folder: for
// children of a test that start in another folder.
std::string this_program();

// The stand-in recompiler kit (tests/testgame/kit/).
std::string stand_in_kit_program();
constexpr const char* kKitBuildId = "kit-test-1";
constexpr const char* kKitDefaults = "; Skarvel defaults\n[Recomp]\nframerate=game\nwidescreen=auto\n";
// Writes the canned script `name` (setup-good, setup-no-exe, setup-fails, build-good,
// build-errors, build-no-module) with this build's paths in it to `path`.
void write_kit_script(const std::string& name, const std::string& path);
// Lays out a kit in `folder`: the stand-in program as "innoextract.exe",
// "python/python.exe" and "zig/zig.exe", "BUILD_ID" (kKitBuildId and a line end),
// "default_settings.ini" (kKitDefaults), "libskarvel.dll.a", and the canned build script
// `build_script` as "recompiler/build_gamecode.py".
void lay_out_kit(const std::string& folder, const std::string& build_script = "build-good");

// A fresh, empty folder for this test under the build folder.
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);
bool write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool exists(const std::string& path);
// Everything below `root`, links not followed: relative path ("/" separators) -> file
// content, or "<dir>", "<link>" or "<other>" (a FIFO, a device).
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::string& root);
// A named pipe at `path`; false where the host has none in its file system (Windows).
bool make_fifo(const std::string& path);

}  // namespace testsupport
