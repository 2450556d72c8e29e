// Files and folders on POSIX, with the error classes and open dispositions of the
// Windows calls the game was written against.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dir_order.h"
#include "platform/posix/posix_services.h"

namespace plat {
namespace {

// Opens, reads, writes and lists through POSIX calls and turns errno into the few FileError
// classes. PosixFileSystem::open translates the disposition into flags, refuses folders, and
// returns a bare PosixFile when write access was asked for, or one wrapped in a BufferedReadFile
// otherwise. Both info and stat build their result through info_from_stat, and a failed call
// yields a default FileInfo, whose exists is false.
FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    info.exists = true;
    info.is_dir = S_ISDIR(st.st_mode);
    // Folders have no size on Windows; keep both hosts alike.
    info.size = info.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    info.mtime = static_cast<uint64_t>(st.st_mtime);
    return info;
}

// A missing file (ENOENT) and the EINVAL that open passes in have no class of their own and become
// Other.
FileError error_class(int err) {
    switch (err) {
        case EEXIST: return FileError::AlreadyExists;
        case EACCES:
        case EPERM:
        case EISDIR: return FileError::AccessDenied;
        default: return FileError::Other;
    }
}

class PosixFile final : public File {
public:
    // Takes ownership of fd, which the destructor closes; the caller must not close it afterwards.
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { close(fd_); }

    int64_t read(void* dst, uint32_t bytes) override {
        uint8_t* out = static_cast<uint8_t*>(dst);
        uint32_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::read(fd_, out + done, bytes - done);
            if (got < 0 && errno == EINTR) continue;
            // An error after some bytes arrived reports the partial count; -1 means that nothing
            // was read. End of file gives a short count or 0.
            if (got < 0) return done > 0 ? int64_t{done} : -1;
            if (got == 0) break;
            done += static_cast<uint32_t>(got);
        }
        return done;
    }

    int64_t write(const void* src, uint32_t bytes) override {
        const uint8_t* in = static_cast<const uint8_t*>(src);
        uint32_t done = 0;
        while (done < bytes) {
            const ssize_t put = ::write(fd_, in + done, bytes - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return done > 0 ? int64_t{done} : -1;
            done += static_cast<uint32_t>(put);
        }
        return done;
    }

    int64_t seek(int64_t offset, Seek origin) override {
        const int whence = origin == Seek::Begin ? SEEK_SET : origin == Seek::Current ? SEEK_CUR : SEEK_END;
        const off_t pos = lseek(fd_, static_cast<off_t>(offset), whence);
        return pos < 0 ? -1 : static_cast<int64_t>(pos);
    }

    // The cut is made at the descriptor's own offset, which ftruncate leaves in place. At offset
    // 100 a 300-byte file keeps 100 bytes; at offset 400 it grows to 400, filled with zeros.
    bool truncate_at_position() override {
        const off_t pos = lseek(fd_, 0, SEEK_CUR);
        return pos >= 0 && ftruncate(fd_, pos) == 0;
    }

    FileInfo info() override {
        struct stat st;
        if (fstat(fd_, &st) != 0) return FileInfo{};
        return info_from_stat(st);
    }

private:
    int fd_;
};

class PosixFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::string& path, bool read, bool write, Disposition disposition,
                               FileError* error) override {
        int flags = O_CLOEXEC;
        // Truncating needs write access; creating always may truncate even for a reader.
        switch (disposition) {
            case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
            case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
            case Disposition::OpenAlways: flags |= O_CREAT; break;
            case Disposition::TruncateExisting:
                if (!write) return fail(EINVAL, error);
                flags |= O_TRUNC;
                break;
            default: break;
        }
        // POSIX leaves O_TRUNC with O_RDONLY unspecified, so CreateAlways without write access
        // opens O_RDWR; the caller still gets the read-only wrapper.
        if (write) flags |= read ? O_RDWR : O_WRONLY;
        else flags |= (flags & O_TRUNC) ? O_RDWR : O_RDONLY;

        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) return fail(errno, error);
        struct stat st;
        if (fstat(fd, &st) != 0) {
            // close may overwrite errno, so the value is saved first.
            const int err = errno;
            close(fd);
            return fail(err, error);
        }
        // A folder is not a file to open, as on Windows.
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            return fail(EISDIR, error);
        }
        if (error) *error = FileError::None;
        auto file = std::make_unique<PosixFile>(fd);
        // The wrapper refuses writes and fixes the file's end at st_size, so a handle that can
        // write must stay unwrapped.
        if (write) return file;
        return std::make_unique<BufferedReadFile>(std::move(file), static_cast<int64_t>(st.st_size));
    }

    FileInfo stat(const std::string& path) override {
        struct stat st;
        if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return FileInfo{};
        return info_from_stat(st);
    }

    // An empty path means the current folder. A folder that cannot be opened gives an empty list,
    // just like one without entries. readdir promises no order, hence the sort.
    std::vector<std::string> list_dir(const std::string& path) override {
        std::vector<std::string> names;
        DIR* dir = opendir(path.empty() ? "." : path.c_str());
        if (!dir) return names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        sort_dir_names(&names);
        return names;
    }

    // EEXIST counts as success, so asking again for a folder that is already there answers true; a
    // missing parent still fails.
    bool make_dir(const std::string& path) override {
        return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
    }

    bool remove_file(const std::string& path) override { return unlink(path.c_str()) == 0; }

    bool rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    // The current folder belongs to the whole process, so this changes how open, stat and list_dir
    // resolve relative paths on every thread.
    bool set_current_dir(const std::string& path) override { return chdir(path.c_str()) == 0; }

private:
    static std::unique_ptr<File> fail(int err, FileError* error) {
        if (error) *error = error_class(err);
        return nullptr;
    }
};

PosixFileSystem g_file_system;

}  // namespace

FileSystem* posix::file_system() { return &g_file_system; }

}  // namespace plat
