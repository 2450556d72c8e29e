// Files and folders on Windows, with UTF-8 paths converted at the boundary.
#include <windows.h>

#include "platform/dir_order.h"
#include "platform/windows/win_services.h"

namespace plat {
namespace {

using windows::to_utf16;

constexpr uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in 100 ns
// Sharing everything, deletion included, lets others read, write, rename or delete a file while a
// handle from here is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Rounds down to whole seconds: 116444736010000000 ticks less the epoch difference is 10000000,
// which gives 1. The two halves are joined by shifting because a FILETIME is not guaranteed the
// alignment of a 64-bit integer.
uint64_t unix_seconds(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - kEpochDifference) / 10000000ull;
}

FileInfo file_info(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& last_write) {
    FileInfo info;
    info.exists = true;
    info.is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 0 give
    // 4294967296 bytes.
    info.size = (static_cast<uint64_t>(size_high) << 32) | size_low;
    info.mtime = unix_seconds(last_write);
    return info;
}

DWORD creation_disposition(Disposition disposition) {
    switch (disposition) {
        case Disposition::CreateNew: return CREATE_NEW;
        case Disposition::CreateAlways: return CREATE_ALWAYS;
        case Disposition::OpenAlways: return OPEN_ALWAYS;
        case Disposition::TruncateExisting: return TRUNCATE_EXISTING;
        default: return OPEN_EXISTING;
    }
}

// Callers can tell apart only a refused access and a name already taken; a missing file or folder
// is reported as Other.
FileError error_class(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED: return FileError::AccessDenied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return FileError::AlreadyExists;
        default: return FileError::Other;
    }
}

}  // namespace

// A Windows file handle.
class WinFile final : public File {
public:
    // Takes over an open handle, which must be valid, and closes it on destruction.
    explicit WinFile(HANDLE handle) : handle_(handle) {}
    ~WinFile() override { CloseHandle(handle_); }

    // At the end of the file ReadFile succeeds with no bytes, so 0 means the end and -1 a failure.
    int64_t read(void* dst, uint32_t bytes) override {
        DWORD got = 0;
        return ReadFile(handle_, dst, bytes, &got, nullptr) ? static_cast<int64_t>(got) : -1;
    }

    int64_t write(const void* src, uint32_t bytes) override {
        DWORD put = 0;
        return WriteFile(handle_, src, bytes, &put, nullptr) ? static_cast<int64_t>(put) : -1;
    }

    // Returns the new position counted from the start of the file, whatever the origin. Moving
    // past the end is allowed and does not lengthen the file by itself.
    int64_t seek(int64_t offset, Seek origin) override {
        const DWORD method = origin == Seek::Begin ? FILE_BEGIN : origin == Seek::Current ? FILE_CURRENT : FILE_END;
        LARGE_INTEGER distance;
        distance.QuadPart = offset;
        LARGE_INTEGER position;
        if (!SetFilePointerEx(handle_, distance, &position, method)) return -1;
        return position.QuadPart;
    }

    // Cuts or extends the file at the current position, so seek first; the handle needs write
    // access.
    bool truncate_at_position() override { return SetEndOfFile(handle_) != 0; }

    FileInfo info() override {
        BY_HANDLE_FILE_INFORMATION data;
        if (!GetFileInformationByHandle(handle_, &data)) return FileInfo{};
        return file_info(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    }

private:
    HANDLE handle_;
};

namespace {

class WinFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::string& path, bool read, bool write, Disposition disposition,
                               FileError* error) override {
        // Truncating needs write access; some systems would truncate for a reader anyway.
        if (disposition == Disposition::TruncateExisting && !write) {
            if (error) *error = FileError::Other;
            return nullptr;
        }
        // With neither flag set the access is 0, which still opens the file but allows only
        // queries about it, not reads.
        const DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
        HANDLE handle = CreateFileW(to_utf16(path).c_str(), access, kShareAll, nullptr,
                                    creation_disposition(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so a null test would
        // let a failed open through.
        if (handle == INVALID_HANDLE_VALUE) {
            if (error) *error = error_class(GetLastError());
            return nullptr;
        }
        if (error) *error = FileError::None;
        // The handle gets its owner before anything else happens, so every later way out closes
        // it.
        auto file = std::make_unique<WinFile>(handle);
        // Anything opened for writing goes straight to the system; only files without write access
        // get the read buffer below.
        if (write) return file;
        BY_HANDLE_FILE_INFORMATION data;
        // The size stays 0 when the query fails, and the buffered reader is then told the file is
        // empty.
        int64_t size = 0;
        if (GetFileInformationByHandle(handle, &data))
            size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        return std::make_unique<BufferedReadFile>(std::move(file), size);
    }

    FileInfo stat(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        // An empty path means the current folder, as in list_dir. The system call would fail on an
        // empty string.
        if (!GetFileAttributesExW(to_utf16(path.empty() ? "." : path).c_str(), GetFileExInfoStandard, &data))
            return FileInfo{};
        return file_info(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    }

    std::vector<std::string> list_dir(const std::string& path) override {
        std::vector<std::string> names;
        const std::wstring pattern = to_utf16(path.empty() ? "." : path) + L"\\*";
        WIN32_FIND_DATAW entry;
        // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads.
        HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
        // A folder that can't be opened gives an empty list, the same result as an empty folder.
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = windows::to_utf8(entry.cFileName);
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        // The system's order depends on the file system, so the names are sorted before they are
        // returned.
        sort_dir_names(&names);
        return names;
    }

    // Creates the last folder of the path only; a missing parent makes it fail.
    bool make_dir(const std::string& path) override {
        return CreateDirectoryW(to_utf16(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    }

    bool remove_file(const std::string& path) override { return DeleteFileW(to_utf16(path).c_str()) != 0; }

    bool rename(const std::string& from, const std::string& to) override {
        // An existing target file is replaced. Without MOVEFILE_COPY_ALLOWED, moving a file to
        // another volume fails instead of copying it.
        return MoveFileExW(to_utf16(from).c_str(), to_utf16(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }

    // The current folder belongs to the whole process, so this changes how relative paths resolve
    // on every thread.
    bool set_current_dir(const std::string& path) override {
        return SetCurrentDirectoryW(to_utf16(path).c_str()) != 0;
    }
};

WinFileSystem g_file_system;

}  // namespace

FileSystem* windows::file_system() { return &g_file_system; }

}  // namespace plat
