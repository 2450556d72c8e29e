// Tree walks and file copies that never write through a link at the destination and
// never leave a half-written file in the place of a good one.
#include "runtime/tree_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "runtime/utf8_path.h"

namespace rt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyPiece = 65536;

using Visit = std::function<bool(const TreeEntry&, std::string*)>;

std::string system_text(int err) { return std::generic_category().message(err); }

// False when the entry's kind cannot be told (its path too long, say): the walk must not
// pass over it as if it were something else. A dangling link is Other.
bool kind_of(const fs::directory_entry& entry, LinkRule rule, EntryKind* kind, std::string* error) {
    std::error_code ec;
    const fs::file_status status = rule == LinkRule::Follow ? entry.status(ec) : entry.symlink_status(ec);
    if (ec && status.type() != fs::file_type::not_found) {
        *error = ec.message();
        return false;
    }
    *kind = fs::is_directory(status) ? EntryKind::Folder
            : fs::is_regular_file(status) ? EntryKind::File
                                          : EntryKind::Other;
    return true;
}

struct Walk {
    const fs::path& root;
    LinkRule rule;
    const Visit& visit;
    TreeError* error;
    std::vector<fs::path> open_folders;  // canonical, root first: a link back into one loops

    bool fail(const fs::path& rel, const std::string& text) {
        error->rel = rel;
        error->text = text;
        return false;
    }

    bool enter(const fs::path& folder, const fs::path& rel) {
        if (rule == LinkRule::Follow) {
            std::error_code ec;
            fs::path real = fs::canonical(folder, ec);
            if (ec) return fail(rel, ec.message());
            if (std::find(open_folders.begin(), open_folders.end(), real) != open_folders.end())
                return fail(rel, std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
            open_folders.push_back(std::move(real));
        }
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            TreeEntry entry{it->path(), rel / it->path().filename(), EntryKind::Other};
            std::string text;
            if (!kind_of(*it, rule, &entry.kind, &text) || !visit(entry, &text)) return fail(entry.rel, text);
            if (entry.kind == EntryKind::Folder && !enter(entry.path, entry.rel)) return false;
        }
        if (ec) return fail(rel, ec.message());
        if (rule == LinkRule::Follow) open_folders.pop_back();
        return true;
    }
};

struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Copies the bytes of `from` into a new file `to`, noting in `*made` that it made `to`.
// C streams, because their close reports a failed final write.
bool copy_bytes(const fs::path& from, const fs::path& to, bool* made, std::string* error) {
    std::FILE* in = std::fopen(to_utf8(from).c_str(), "rb");
    if (!in) {
        *error = system_text(errno);
        return false;
    }
    FileCloser in_closer{in};
    std::FILE* out = std::fopen(to_utf8(to).c_str(), "wb");
    if (!out) {
        *error = system_text(errno);
        return false;
    }
    *made = true;
    // The copy's own buffer is the only one: no second copy through the streams'.
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyPiece]);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.get(), 1, kCopyPiece, in);
        if (got == 0) {
            if (std::ferror(in)) {
                *error = system_text(errno);
                ok = false;
            }
            break;
        }
        if (std::fwrite(buffer.get(), 1, got, out) != got) {
            *error = system_text(errno);
            ok = false;
            break;
        }
    }
    if (std::fclose(out) != 0 && ok) {
        *error = system_text(errno);
        ok = false;
    }
    return ok;
}

}  // namespace

bool walk_tree(const fs::path& root, LinkRule rule, const Visit& visit, TreeError* error) {
    std::error_code ec;
    const fs::file_status status = rule == LinkRule::Follow ? fs::status(root, ec) : fs::symlink_status(root, ec);
    if (!fs::is_directory(status)) {
        error->rel.clear();
        error->text = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
        return false;
    }
    Walk walk{root, rule, visit, error, {}};
    return walk.enter(root, fs::path());
}

bool copy_file_over(const fs::path& from, const fs::path& to, std::string* error) {
    fs::path scratch = to;
    scratch += ".skarvel-copy";
    bool made = false;
    if (copy_bytes(from, scratch, &made, error)) {
        std::error_code ec;
        fs::rename(scratch, to, ec);
        if (!ec) return true;
        *error = ec.message();
    }
    std::error_code ignored;
    if (made) fs::remove(scratch, ignored);
    return false;
}

}  // namespace rt
