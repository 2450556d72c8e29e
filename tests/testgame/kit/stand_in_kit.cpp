// A stand-in for the recompiler kit's tools, for tests. Its role comes from the name it
// is started under: "innoextract" unpacks a fake store installer, "python" runs a fake
// recompiler, "zig" prints a version. The fake installer and the fake recompiler's
// script are text scripts it plays (see play() for their lines); relative paths in them
// start at the folder after "-d" or "--out".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define stand_in_pid _getpid
#else
#include <unistd.h>
#define stand_in_pid getpid
#endif

namespace {

namespace fs = std::filesystem;

// A script's first line must equal this text exactly, apart from one trailing carriage return; any
// other file is refused by play().
constexpr const char* kMarker = "#stand-in-kit script";

// Going through u8string makes the bytes count as UTF-8 on every host; a path built from a plain
// std::string would use the native narrow encoding on Windows.
fs::path P(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Keeps each logged argument on one line. The loop variable is unsigned so that bytes from 0x80
// up, as in UTF-8 text, pass through unchanged instead of comparing as negative and below 0x20.
std::string escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reverses escape(). A lone backslash at the very end has nothing to escape and is kept.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            // Here i stands on the x, and the bound checked above ensures two characters follow.
            // For \x41, i is 1 and the size 4, so "41" is read as the letter A and i moves to the
            // last digit.
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            // Any other escaped character stands for itself, which also turns a doubled backslash
            // into one. An x with fewer than two characters after it lands here too.
            out += c;
        }
    }
    return out;
}

// Appends, so successive runs collect in one log; an unset or empty variable turns logging off.
// main() calls it before choosing a role, so refused runs are recorded as well.
void note_run(const std::string& role, int argc, char** argv) {
    const char* log = std::getenv("STAND_IN_KIT_LOG");
    if (!log || !*log) return;
    std::ofstream out(P(log), std::ios::binary | std::ios::app);
    out << "role " << role << "\n";
    for (int i = 0; i < argc; ++i) out << "arg " << escape(argv[i]) << "\n";
}

// Exit codes tell the failures apart: 1 for a refused script, 2 for bad arguments, 3 for an
// unknown role, 4 for a script line that is unknown or failed.
[[noreturn]] void stop(int code, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(code);
}

// "first rest...": the first word and everything after the blank behind it.
std::pair<std::string, std::string> split_first(const std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return {text, ""};
    // Only one blank is consumed, so further blanks stay at the front of the rest.
    return {text.substr(0, blank), text.substr(blank + 1)};
}

// "rest... last": everything before the last blank, and the last word.
std::pair<std::string, std::string> split_last(const std::string& text) {
    const size_t blank = text.rfind(' ');
    if (blank == std::string::npos) return {"", text};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    // The error code is not examined: if the folder is missing, opening the file fails and the
    // stream reports it.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

bool copy_into(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// Script lines: out TEXT, err TEXT, raw TEXT (escapes, no line end), lines N,
// progress N M, mkdir REL, file REL SIZE, text REL CONTENT (escapes), copy-from ABS REL,
// link REL TARGET, module-from ABS, sleep MS, hang, exit CODE. "#" lines are comments.
int play(const std::string& script, const fs::path& base, const char* refusal) {
    std::ifstream in(P(script), std::ios::binary);
    std::string line;
    // A file that cannot be opened or is empty fails here and gets the same refusal as one without
    // the marker.
    if (!std::getline(in, line)) stop(1, refusal);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != kMarker) stop(1, refusal);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto [command, rest] = split_first(line);
        bool ok = true;
        if (command == "out") {
            std::printf("%s\n", rest.c_str());
        } else if (command == "err") {
            std::fprintf(stderr, "%s\n", rest.c_str());
        } else if (command == "raw") {
            const std::string bytes = unescape(rest);
            // Written by length, since the unescaped bytes may include a zero.
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        } else if (command == "lines") {
            const long count = std::atol(rest.c_str());
            for (long i = 1; i <= count; ++i) std::printf("line %ld\n", i);
        } else if (command == "progress") {
            const auto [done, total] = split_first(rest);
            // "progress 2 10" prints "@compiled 1 10" and "@compiled 2 10"; the total is passed on
            // as text.
            for (long i = 1; i <= std::atol(done.c_str()); ++i) std::printf("@compiled %ld %s\n", i, total.c_str());
        } else if (command == "mkdir") {
            std::error_code ec;
            fs::create_directories(base / P(rest), ec);
            // create_directories returns false for a folder that already exists, so the error code
            // decides.
            ok = !ec;
        } else if (command == "file") {
            // Splitting at the last blank lets the path contain blanks. A size of 30 gives a to z
            // followed by a to d.
            const auto [rel, size] = split_last(rest);
            std::string bytes(static_cast<size_t>(std::atoll(size.c_str())), '\0');
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
            ok = write_bytes(base / P(rel), bytes);
        } else if (command == "text") {
            // The path ends at the first blank, so it cannot contain one, while the content can.
            const auto [rel, content] = split_first(rest);
            ok = write_bytes(base / P(rel), unescape(content));
        } else if (command == "copy-from") {
            const auto [from, rel] = split_last(rest);
            ok = copy_into(P(from), base / P(rel));
        } else if (command == "link") {
            const auto [rel, target] = split_first(rest);
            std::error_code ec;
            // Windows distinguishes links to folders from links to files. No parent folder is
            // created here, so a script needs mkdir first.
            if (fs::is_directory(P(target))) fs::create_directory_symlink(P(target), base / P(rel), ec);
            else fs::create_symlink(P(target), base / P(rel), ec);
            ok = !ec;
        } else if (command == "module-from") {
            ok = copy_into(P(rest), base / (std::string("gamecode") + STAND_IN_MODULE_SUFFIX));
        } else if (command == "sleep") {
            std::fflush(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        } else if (command == "hang") {
            std::printf("hanging as pid %d\n", static_cast<int>(stand_in_pid()));
            // The endless loop below never reaches the flush that ends each command, so the pid
            // line must go out now.
            std::fflush(nullptr);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        } else if (command == "exit") {
            std::fflush(nullptr);
            // Ends the script at once; the code becomes the process's exit code through main().
            return std::atoi(rest.c_str());
        } else {
            stop(4, "stand-in kit: unknown script line: " + line);
        }
        if (!ok) stop(4, "stand-in kit: failed: " + line);
        // Output to a pipe is normally block-buffered; flushing after each command lets a reader
        // follow progress as it happens.
        std::fflush(nullptr);
    }
    return 0;
}

int unpacker(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], "--orvane") != 0 || std::strcmp(argv[2], "--silent") != 0 ||
        std::strcmp(argv[3], "-d") != 0)
        stop(2, "stand-in innoextract: expected --orvane --silent -d DIR SETUP");
    return play(argv[5], P(argv[4]), "not a supported installer");
}

int recompiler(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "-I") != 0 || std::strcmp(argv[2], "-B") != 0)
        stop(2, "stand-in python: expected -I -B SCRIPT");
    std::map<std::string, std::string> options;
    for (int i = 4; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--progress") options[name] = "";
        else if ((name == "--exe" || name == "--out" || name == "--zig" || name == "--host-lib") && i + 1 < argc)
            options[name] = argv[++i];
        else
            stop(2, "stand-in recompiler: unknown argument " + name);
    }
    // The map holds each name once and only five names are accepted, so a size of five means all
    // are present; a repeated option merely replaces its value.
    if (options.size() != 5) stop(2, "stand-in recompiler: needs --exe, --out, --zig, --progress and --host-lib");
    // Only the script and --out are used; the other options just have to be there.
    return play(argv[3], P(options["--out"]), "not a build script");
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Byte for byte, as on every other host.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::string role = argc > 0 ? argv[0] : "";
    // Without a separator, npos + 1 wraps to 0 and nothing is erased. With the suffix step below,
    // "kit\zig.exe" becomes "zig".
    role.erase(0, role.find_last_of("/\\") + 1);
    if (role.size() > 4 && role.compare(role.size() - 4, 4, ".exe") == 0) role.resize(role.size() - 4);
    note_run(role, argc, argv);
    if (role == "innoextract") return unpacker(argc, argv);
    if (role == "python") return recompiler(argc, argv);
    if (role == "zig") {
        std::printf("0.0.0-stand-in\n");
        return 0;
    }
    stop(3, "stand-in kit: no role for the name " + role);
}
