// Whole-file reads and writes through C stdio in binary mode.
#include "runtime/file_helpers.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/plat.h"
#include "runtime/utf8_path.h"

namespace rt {

namespace {

constexpr size_t kReadPiece = 16384;

}  // namespace

FileKind file_kind(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports a failed query as a status instead of throwing. status()
    // follows links, so a dangling link comes out as Missing, not Other.
    const std::filesystem::file_status status = std::filesystem::status(to_path(path), ec);
    if (!std::filesystem::exists(status)) return FileKind::Missing;
    return std::filesystem::is_regular_file(status) ? FileKind::Regular : FileKind::Other;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, uint64_t max_bytes) {
    if (file_kind(path) != FileKind::Regular) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    // Filled apart from the caller's vector and swapped in only at the end, which is what keeps
    // `bytes` untouched on failure.
    std::vector<uint8_t> data;
    bool within = true;
    for (;;) {
        const size_t old_size = data.size();
        // Grows by a full piece, then cuts back to what arrived. A 20000-byte file makes the size
        // 16384, then 20000; a third read gets 0 and ends the loop.
        data.resize(old_size + kReadPiece);
        const size_t got = std::fread(data.data() + old_size, 1, kReadPiece, file);
        data.resize(old_size + got);
        // A read error ends the data like the end of the file.
        if (got == 0) break;
        // Counted while reading, since a size asked for beforehand may no longer hold.
        if (data.size() > max_bytes) {
            // Exactly max_bytes still passes. A larger file is given up at most one piece past the
            // limit, so its full size never has to fit in memory.
            within = false;
            break;
        }
    }
    std::fclose(file);
    if (within) bytes.swap(data);
    return within;
}

bool read_lines(const std::string& path, std::vector<std::string>& lines, uint64_t max_bytes) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, max_bytes)) return false;
    // The view only borrows `bytes`; split_lines copies each line into its own string, so the
    // result outlives the buffer.
    lines = split_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    // Text after the last newline is a line too, but a final newline adds no empty one: "a\n\nb"
    // gives "a", "", "b", while "a\n" gives just "a".
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes what stdio still buffers, so a full disk may show only here. It is a
    // separate statement so that the file is closed even after a short write.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool replace_file(const std::string& path, const std::string& text) {
    // Next to the target, so the rename stays within one folder.
    const std::string fresh = path + ".new";
    plat::FileSystem* fs = plat::host()->fs;
    if (write_file(fresh, text) && fs->rename(fresh, path)) return true;
    fs->remove_file(fresh);
    return false;
}

}  // namespace rt
