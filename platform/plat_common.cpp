// Parts of the platform services shared by every host: the interface destructors,
// the default host facts and the buffered read-only file.
#include <algorithm>
#include <cstring>

#include "platform/dir_order.h"
#include "platform/plat.h"

namespace plat {

// Gives every host the same listing order and a read-only file that answers small reads from
// memory. sort_dir_names compares names through listed_before, which ignores ASCII case until
// nothing else tells two names apart. A BufferedReadFile keeps its own position, and seek moves
// just that; read then serves bytes from the held block, refills it, or passes a large request
// straight to the wrapped file after seeking there.
File::~File() = default;
VirtualMemory::~VirtualMemory() = default;
Execution::~Execution() = default;
CrashReporter::~CrashReporter() = default;
FileSystem::~FileSystem() = default;
HostPaths::~HostPaths() = default;
HostInfo::~HostInfo() = default;
Modules::~Modules() = default;

bool HostInfo::pad_only() { return false; }

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folding to upper case puts '_' (0x5F) after the letters, so "aB" comes before "a_b". When the
// common part is equal after folding, the shorter name goes first; names that differ only in case
// fall to their raw bytes, so "DATA" precedes "data".
bool listed_before(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char ua = static_cast<unsigned char>(ascii_upper(a[i]));
        const unsigned char ub = static_cast<unsigned char>(ascii_upper(b[i]));
        if (ua != ub) return ua < ub;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

void sort_dir_names(std::vector<std::string>* names) {
    std::sort(names->begin(), names->end(), listed_before);
}

BufferedReadFile::BufferedReadFile(std::unique_ptr<File> inner, int64_t size)
    : inner_(std::move(inner)), size_(size), buf_(std::make_unique<uint8_t[]>(kBlock)) {}

BufferedReadFile::~BufferedReadFile() = default;

int64_t BufferedReadFile::read(void* dst, uint32_t bytes) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    int64_t copied = 0;
    while (copied < bytes) {
        const int64_t wanted = bytes - copied;
        if (pos_ >= block_start_ && pos_ < block_start_ + block_valid_) {
            const int64_t in_block = block_start_ + block_valid_ - pos_;
            const int64_t n = std::min(in_block, wanted);
            std::memcpy(out + copied, buf_.get() + (pos_ - block_start_), static_cast<size_t>(n));
            pos_ += n;
            copied += n;
            continue;
        }
        if (pos_ >= size_) return copied;
        if (inner_->seek(pos_, Seek::Begin) < 0) return copied > 0 ? copied : -1;
        // Bytes past the size at open time were appended later and are not part of the file.
        const int64_t before_end = size_ - pos_;
        // Less than a block left to read goes through the buffer, the rest bypasses it. In a
        // 40000-byte file, a 20-byte read at 32760 takes 8 bytes from the first block, refills
        // with the last 7232 and takes 12 more.
        if (std::min(wanted, before_end) < kBlock) {
            const int64_t got = inner_->read(buf_.get(), kBlock);
            if (got <= 0) return copied;
            block_start_ = pos_;
            block_valid_ = static_cast<uint32_t>(std::min(got, before_end));
            continue;
        }
        const int64_t got = inner_->read(out + copied, static_cast<uint32_t>(std::min(wanted, before_end)));
        if (got < 0) return copied > 0 ? copied : -1;
        pos_ += got;
        return copied + got;
    }
    return copied;
}

int64_t BufferedReadFile::write(const void*, uint32_t) { return -1; }

int64_t BufferedReadFile::seek(int64_t offset, Seek origin) {
    int64_t base = 0;
    switch (origin) {
        case Seek::Begin: base = 0; break;
        case Seek::Current: base = pos_; break;
        default: base = size_; break;
    }
    int64_t target = 0;
    // A negative or overflowing target leaves the position as it was. One past the end is
    // accepted, and read returns 0 there.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    pos_ = target;
    return pos_;
}

bool BufferedReadFile::truncate_at_position() { return false; }

FileInfo BufferedReadFile::info() { return inner_->info(); }

}  // namespace plat
