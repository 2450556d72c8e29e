// The unpacker's output paths as the installer copies them: the input describes the tree
// the unpacker left ("f", "d" or "l" and a path, a link's target after a TAB) and what the
// game folder already holds (the same in capitals). The copy may write inside the game
// folder only, never through a link, and never over the player's kept files.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "installer/game_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// A relative path from the input's bytes: no empty, "." or ".." component, none longer
// than 40 bytes, no more than four.
fs::path relative(std::string_view text) {
    fs::path rel;
    int parts = 0;
    size_t pos = 0;
    while (pos <= text.size() && parts < 4) {
        const size_t end = std::min(text.find('/', pos), text.size());
        std::string part(text.substr(pos, std::min<size_t>(end - pos, 40)));
        pos = end + 1;
        std::erase(part, '\0');
        if (part.empty() || part == "." || part == "..") continue;
        rel /= part;
        ++parts;
    }
    return rel;
}

void make(const fs::path& root, char kind, const fs::path& rel, const std::string& target) {
    std::error_code ec;
    const fs::path at = root / rel;
    fs::create_directories(at.parent_path(), ec);
    if (kind == 'd') {
        fs::create_directories(at, ec);
    } else if (kind == 'l') {
        fs::create_symlink(target, at, ec);
    } else {
        std::ofstream(at, std::ios::binary) << "bytes of " << rel.generic_string();
    }
}

// Every path below root -> its kind and bytes (links not followed).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        std::string what = fs::is_symlink(status) ? "link " + fs::read_symlink(it->path(), ec).generic_string()
                           : fs::is_directory(status) ? "dir"
                                                      : "file ";
        if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            what += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        tree[fs::relative(it->path(), root, ec).generic_string()] = what;
    }
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    const fs::path root = fs::path(fuzz::scratch()) / "unpack";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path app = root / "app", game = root / "game", outside = root / "outside";
    fs::create_directories(app, ec);
    fs::create_directories(outside, ec);
    std::ofstream(outside / "kept.txt") << "outside";
    fuzz::Input in(data, size);
    for (int n = 0; n < 12 && !in.empty(); ++n) {
        const std::string_view line = in.line();
        if (line.empty()) continue;
        const char kind = line[0];
        const std::string_view rest = line.substr(1);
        const size_t tab = std::min(rest.find('\t'), rest.size());
        const fs::path rel = relative(rest.substr(0, tab));
        if (rel.empty()) continue;
        const std::string target(rest.substr(std::min(tab + 1, rest.size())));
        const bool in_game = kind >= 'A' && kind <= 'Z';
        make(in_game ? game : app, static_cast<char>(in_game ? kind - 'A' + 'a' : kind), rel, target);
    }
    const auto app_before = snapshot(app), game_before = snapshot(game), outside_before = snapshot(outside);

    std::string error;
    const bool copied = installer::copy_game_files(app, game, &error);
    fuzz::check(copied || !error.empty(), "a failed copy says why");
    fuzz::check(snapshot(app) == app_before, "the unpacked tree is left as it was");
    fuzz::check(snapshot(outside) == outside_before, "nothing outside the game folder changes");
    const auto game_after = snapshot(game);
    for (const char* kept : {"data/config.bpt", "data/bestscor.dat", "skarvel.ini"}) {
        const auto before = game_before.find(kept);
        if (before != game_before.end() && before->second.rfind("file ", 0) == 0)
            fuzz::check(game_after.at(kept) == before->second, "the player's kept files stay");
    }
    if (copied) {
        const auto exe = game_after.find("game.EXE");
        fuzz::check(exe != game_after.end() && exe->second.rfind("file ", 0) == 0, "a copy ends with game.EXE");
    }
    return 0;
}
