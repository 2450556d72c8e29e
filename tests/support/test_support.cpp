/*
 * Starts programs as child processes and gives tests what they need around that: scratch folders,
 * file access, environment changes, guest memory and a laid-out kit. start() spawns a child whose
 * output a reader thread collects; finish() waits for the exit, joins that thread and only then
 * reads the output, and run() does both in a row. A child that finish() never saw is ended by its
 * destructor. The current folder, the environment and guest memory belong to the whole test
 * process, so a change made by one test is seen by the next.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Drains the child's output until the pipe closes, so a chatty child never blocks.
void drain(SDL_IOStream* io, std::string* out) {
    char buf[4096];
    for (;;) {
        size_t n = SDL_ReadIO(io, buf, sizeof buf);
        if (n == 0) {
            // The pipe does not block, so a read of 0 bytes means either that nothing has arrived
            // yet or that the stream has ended. Only the status tells the two apart.
            if (SDL_GetIOStatus(io) == SDL_IO_STATUS_NOT_READY) {
                SDL_Delay(1);
                continue;
            }
            break;
        }
        out->append(buf, n);
    }
}

}  // namespace

// The order matters: the process has to end before the join, since the reader runs until the pipe
// closes, and the join has to come before SDL_DestroyProcess, which frees the stream the reader
// uses. After finish() the reader is no longer joinable and that step is skipped.
Child::~Child() {
    if (process && !has_ended(this)) SDL_KillProcess(process, true);
    if (process) SDL_WaitProcess(process, true, nullptr);
    if (reader.joinable()) reader.join();
    if (process) SDL_DestroyProcess(process);
}

// Never returns null. A failed spawn gives a Child without a process and with the reason in
// start_error, which finish() passes on as the output.
std::unique_ptr<Child> start(const std::string& program, const std::vector<std::string>& args, const Env& env,
                             const std::string& cwd) {
    auto child = std::make_unique<Child>();
    // Holds pointers into `program` and `args`, which must stay unchanged until the spawn. SDL
    // finds the end of the list by the closing null.
    std::vector<const char*> argv;
    argv.push_back(program.c_str());
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // `true` fills the new environment with this process's variables, so `env` names only the
    // differences. Entries are applied in order: a later one of the same name wins, which lets a
    // test append to sandbox_env().
    SDL_Environment* environment = SDL_CreateEnvironment(true);
    for (const auto& [name, value] : env) {
        if (value == kUnset)
            SDL_UnsetEnvironmentVariable(environment, name.c_str());
        else
            SDL_SetEnvironmentVariable(environment, name.c_str(), value.c_str(), true);
    }

    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, argv.data());
    // The property takes the SDL_Environment itself, not a variable array.
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, environment);
    // The child finds an empty standard input instead of waiting on the test's terminal. Standard
    // output becomes a pipe for the reader thread, and standard error joins it there, which keeps
    // the two in the order they were written.
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_APP);
    SDL_SetBooleanProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_TO_STDOUT_BOOLEAN, true);

    // The process API of this SDL takes no working folder: switch ours around the spawn.
    fs::path old_cwd = fs::current_path();
    // The current folder is shared by all threads, so no other thread may depend on a relative
    // path while the spawn is under way.
    if (!cwd.empty()) fs::current_path(cwd);
    child->process = SDL_CreateProcessWithProperties(props);
    if (!cwd.empty()) fs::current_path(old_cwd);
    SDL_DestroyProperties(props);
    SDL_DestroyEnvironment(environment);
    if (!child->process) {
        child->start_error = std::string("cannot start ") + program + ": " + SDL_GetError();
        return child;
    }
    child->pid = SDL_GetNumberProperty(SDL_GetProcessProperties(child->process), SDL_PROP_PROCESS_PID_NUMBER, 0);
    // The thread writes straight into child->output. The Child lives on the heap, so that address
    // holds when the unique_ptr moves, but nobody may read the string before the reader is joined.
    child->reader = std::thread(drain, SDL_GetProcessOutput(child->process), &child->output);
    return child;
}

// Asks without blocking. A child that never started counts as ended, so waiting loops stop for it
// at once.
bool has_ended(Child* child) { return !child->process || SDL_WaitProcess(child->process, false, nullptr); }

// Call it once for a started child: a second join of the reader would throw. For a child that
// never started, exit_code stays -1 and the output is start_error.
RunResult finish(Child* child, int timeout_ms) {
    RunResult result;
    if (!child->process) {
        result.output = child->start_error;
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int code = -1;
    while (!SDL_WaitProcess(child->process, false, &code)) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            // The kill is only a request; the blocking wait after it makes sure that the process
            // is gone and its exit code collected before the reader is joined.
            SDL_KillProcess(child->process, true);
            SDL_WaitProcess(child->process, true, &code);
            break;
        }
        SDL_Delay(5);
    }
    // The process can be gone while its last output is still in the pipe. The text is complete
    // only once the reader has come to the end.
    child->reader.join();
    // A Windows child writes its standard streams in text mode.
    std::string lf;
    // Drops a CR only when an LF follows: "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < child->output.size(); ++i)
        if (!(child->output[i] == '\r' && i + 1 < child->output.size() && child->output[i + 1] == '\n'))
            lf += child->output[i];
    result.output.swap(lf);
    result.exit_code = code;
    return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const Env& env,
              int timeout_ms, const std::string& cwd) {
    std::unique_ptr<Child> child = start(program, args, env, cwd);
    return finish(child.get(), timeout_ms);
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The condition comes before the clock, so it is tried at least once, even with a timeout
        // of 0, and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        SDL_Delay(20);
    }
}

namespace {

#if defined(_WIN32)
struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

// A longer title is cut to 15 characters, which still cannot equal the seven of "Skarvel".
// Returning TRUE keeps the enumeration going, so all matching windows are collected.
BOOL CALLBACK each_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char title[16] = {};
    GetWindowTextA(window, title, sizeof title);
    if (pid == search->pid && IsWindowVisible(window) && std::strcmp(title, "Skarvel") == 0)
        search->found.push_back(window);
    return TRUE;
}

// The key messages a key press gives, posted to the child's visible windows.
void press(const Child& child, const std::string& key) {
    const bool escape = key == "Escape";
    const WPARAM vk = escape ? VK_ESCAPE : VK_RETURN;
    // A key message carries its scan code from bit 16 of lParam and the repeat count in the low
    // bits. Return down is thus 0x001C0001; the release also sets bits 30 and 31 (was down, now
    // going up), giving 0xC01C0001.
    const LPARAM scan = static_cast<LPARAM>(escape ? 0x01 : 0x1C) << 16;
    WindowSearch search{static_cast<DWORD>(child.pid), {}};
    EnumWindows(each_window, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.found) {
        PostMessageA(window, WM_KEYDOWN, vk, 1 | scan);
        PostMessageA(window, WM_KEYUP, vk, 1 | scan | (LPARAM{3} << 30));
    }
}
#else
// xdotool finds the child's window by its process id and sends the key to that window
// alone, so tests that run side by side on one display never get each other's keys.
void press(const Child& child, const std::string& key) {
    const RunResult windows = run("xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(child.pid), "--name",
                                              "^Skarvel$"},
                                  {}, 10000);
    std::istringstream ids(windows.output);
    // The output mixes standard error with the window ids, and holds the start error when xdotool
    // cannot be run, so only lines made of digits alone are taken as ids. With no window yet,
    // nothing is pressed and press_until_ended() tries again.
    for (std::string id; std::getline(ids, id);)
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos)
            run("xdotool", {"key", "--window", id, key}, {}, 10000);
}
#endif

}  // namespace

// The key is repeated because the window may not be up at the first press. The deadline is looked
// at only between rounds, so the call can run over it by one round, and a timeout of 0 presses
// nothing.
bool press_until_ended(Child* child, const std::string& key, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        press(*child, key);
        if (wait_until([&] { return has_ended(child); }, 500)) return true;
    }
    return false;
}

bool process_runs(int64_t pid) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    DWORD code = 0;
    // Opening the process is not proof enough: an ended one can still be opened while somebody
    // holds a handle to it. Its exit code tells whether it has finished.
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
#else
    // The state letter follows the name in brackets; Z is a zombie, X a dead one.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The name may hold brackets itself, so the last ')' counts. In "42 (a) b) S 1" the state S
    // stands two characters after it. For an id without a process read_text() gives an empty
    // string, and the answer is false.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
#endif
}

RunResult run_skarvel(const std::vector<std::string>& args, const Env& env, int timeout_ms,
                      const std::string& cwd) {
    return run(skarvel_exe(), args, env, timeout_ms, cwd);
}

Env sandbox_env(const std::string& home) {
    Env env = {{"LOCALAPPDATA", home}, {"HOME", home}, {"XDG_DATA_HOME", home},
               {"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}};
    // Each variable has to be named here to be removed; one missing from the list would reach the
    // child from the tester's own environment.
    for (const char* name :
         {"SKARVEL_GAME_DIR", "SKARVEL_GAME_MODULE", "SKARVEL_TRACE", "SKARVEL_KIT", "SKARVEL_DATA_DIR",
          "SKARVEL_SETUP", "SKARVEL_PROF", "SKARVEL_MEM_STATS", "SKARVEL_SNAPSHOT_DIR", "SKARVEL_MUTE",
          "SKARVEL_NO_AUDIO", "SKARVEL_MIX_VOICES", "SKARVEL_FPS_LOG", "SKARVEL_FRAME_WORK", "SKARVEL_NATIVE_OFF"})
        env.emplace_back(name, kUnset);
    return env;
}

std::string sandbox_log(const std::string& home) { return home + "/SkarvelRecomp/logs/skarvel.log"; }

std::string guest_debug_lines(const std::string& log) {
    std::string lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a line end counts too; `start` then moves past the size and ends the
        // loop.
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The mark has to open the line, and it stays in the result: "x\n[guest debug] hi\r\n"
        // gives "[guest debug] hi\n".
        if (line.rfind("[guest debug] ", 0) == 0) lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

// Passing npos through lets searches be nested: when the inner text is missing, the outer search
// answers npos as well.
size_t find_after(const std::string& haystack, const std::string& needle, size_t from) {
    if (from == std::string::npos) return std::string::npos;
    return haystack.find(needle, from);
}

void expect_in_order(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& text : texts) {
        const size_t found = find_after(out, text, at);
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << out;
        // The search goes on behind the match, so two texts never share characters: "ab" followed
        // by "b" is not found in "ab" alone.
        at = found + text.size();
    }
}

// On Windows the C library keeps its own copy of the environment; _putenv_s updates
// both it and the process environment, where setenv alone would miss the copy. An
// empty value makes _putenv_s remove the variable, and the copy cannot hold one, so
// the process environment (which SDL and child processes read) is then set on its own.
// SDL keeps a copy of its own, taken once, which child processes get by default.
void set_env(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
    SetEnvironmentVariableA(name, value);
#else
    setenv(name, value, 1);
#endif
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value, true);
}

void unset_env(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");  // an empty value removes the variable there
#else
    unsetenv(name);
#endif
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), name);
}

void quiet_message_boxes() { set_env("SDL_VIDEO_DRIVER", "dummy"); }

void guest_memory_once() {
    // The initialiser runs on the first call only, and other threads wait for it. Later calls do
    // not reset R.esp.
    static const bool done = [] {
        rt::set_game_module(SKARVEL_TEST_MODULE_PATH);
        rt::memory_init();
        R.esp = rt::kInitialEsp;
        return true;
    }();
    (void)done;
}

std::string skarvel_exe() { return SKARVEL_EXE_PATH; }

std::string copy_program(const std::string& folder) {
    fs::create_directories(folder);
    const fs::path original = skarvel_exe();
    // The libraries the program is shipped with (SDL3.dll on Windows) go with it.
    for (const auto& entry : fs::directory_iterator(original.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".dll" && name.rfind("SDL", 0) == 0)
            fs::copy_file(entry.path(), fs::path(folder) / name, fs::copy_options::overwrite_existing);
    }
    const fs::path program = fs::path(folder) / original.filename();
    fs::copy_file(original, program, fs::copy_options::overwrite_existing);
    return program.generic_string();
}
std::string test_game_dir() { return SKARVEL_TEST_GAME_DIR; }
std::string test_module_path() { return SKARVEL_TEST_MODULE_PATH; }
std::string build_dir() { return SKARVEL_BUILD_DIR; }

// argv[0] may be relative to the folder the tests were started in, so only its file name is used,
// behind SDL's base path, which ends in a separator. "build/tests" with the base "/src/build/"
// gives "/src/build/tests".
std::string this_program() {
    const char* base = SDL_GetBasePath();
    return std::string(base ? base : "") + fs::path(testing::internal::GetArgvs()[0]).filename().string();
}

std::string make_temp_dir(const std::string& tag) {
    // The counter keeps folders of one process apart, and the random number those of test programs
    // running side by side, as in "kit-483920-0". Should an older run have left the same name
    // behind, it is emptied first.
    static std::atomic<int> counter{0};
    fs::path dir = fs::path(SKARVEL_BUILD_DIR) / "test-scratch" /
                   (tag + "-" + std::to_string(std::random_device{}() % 1000000) + "-" +
                    std::to_string(counter++));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    // Absolute in the host's own form ("Z:/..." under Windows), as the program sees it.
    return fs::absolute(dir).generic_string();
}

void remove_tree(const std::string& path) {
    // Errors are dropped, so a file that is still in use does not fail a test during its cleanup.
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool write_text(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends as given on every host, so read_text() returns the same bytes.
    // The parent folder must already exist.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A missing file reads as an empty string, which process_runs() and write_kit_script() rely on.
// Reading to the end of the stream instead of asking for a size also works for /proc files, which
// report a size of 0.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone still exists. A status that cannot
    // be found out counts as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

Tree snapshot(const std::string& root) {
    Tree tree;
    std::error_code ec;
    // A root that cannot be opened sets `ec` and gives an empty tree instead of an exception.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        // Links are tested first because the other two questions follow them, and a linked file
        // would be read as a plain one. Only regular files are opened: reading a FIFO would wait
        // for a writer.
        if (it->is_symlink()) tree[rel] = "<link>";
        else if (it->is_directory()) tree[rel] = "<dir>";
        else if (it->is_regular_file()) tree[rel] = read_text(it->path().string());
        else tree[rel] = "<other>";
    }
    return tree;
}

std::string stand_in_kit_program() { return SKARVEL_STAND_IN_KIT; }

void write_kit_script(const std::string& name, const std::string& path) {
    std::string text = read_text(std::string(SKARVEL_SOURCE_DIR) + "/tests/testgame/kit/scripts/" + name + ".txt");
    if (text.empty()) ADD_FAILURE() << "no canned kit script " << name;
    const std::pair<const char*, std::string> fills[] = {{"@GAME_EXE@", test_game_dir() + "/game.EXE"},
                                                         {"@MODULE@", test_module_path()}};
    for (const auto& [mark, value] : fills) {
        // Continues behind the inserted value, so a value that contained its own mark could not
        // make the loop endless.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, std::strlen(mark), value);
    }
    fs::create_directories(fs::path(path).parent_path());
    if (!write_text(path, text)) ADD_FAILURE() << "cannot write " << path;
}

void lay_out_kit(const std::string& folder, const std::string& build_script) {
    // Copying the tools also creates `folder` itself, as the parent of innoextract.exe. The writes
    // below need that, since write_text() makes no folders.
    for (const char* tool : {"innoextract.exe", "python/python.exe", "zig/zig.exe"}) {
        const fs::path to = fs::path(folder) / tool;
        fs::create_directories(to.parent_path());
        fs::copy_file(stand_in_kit_program(), to, fs::copy_options::overwrite_existing);
    }
    const bool written = write_text(folder + "/BUILD_ID", std::string(kKitBuildId) + "\n") &&
                         write_text(folder + "/default_settings.ini", kKitDefaults) &&
                         write_text(folder + "/libskarvel.dll.a", "!<arch>\n");
    if (!written) ADD_FAILURE() << "cannot lay out a kit in " << folder;
    write_kit_script(build_script, folder + "/recompiler/build_gamecode.py");
}

bool make_fifo(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    // Only the owner may read or write the pipe. mkfifo does not replace anything, so a path
    // already taken gives false.
    return mkfifo(path.c_str(), 0600) == 0;
#endif
}

}  // namespace testsupport
