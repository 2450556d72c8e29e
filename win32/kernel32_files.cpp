// KERNEL32: open files. CreateFileA maps the guest path onto the game folder and keeps
// the host file behind a guest handle; reads, writes, seeks, sizes and times go to it.
// SKARVEL_IO_STATS logs every open (and from 2 on a summary of the file calls at most
// once a second).
#include "win32/kernel32_files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "game/game_queries.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "win32/file_times.h"
#include "win32/guest_buffers.h"
#include "win32/support.h"
#include "win32/win_errors.h"

namespace {

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kInvalidHandleValue = 0xFFFFFFFF;
constexpr uint32_t kFileTypeDisk = 1, kFileTypeUnknown = 0;

class File;

// The file the game used last: it reads one file in many small pieces. A handle is never
// reused, so the entry holds until its file is destroyed, which empties it. Handles are
// multiples of 4: the empty entry's handle 1 names no file, so a match needs no second test.
struct LastFile {
    uint32_t handle = 1;
    File* file = nullptr;
};
LastFile last_file;

class File final : public w32::Object {
public:
    File(std::unique_ptr<plat::File> file, std::string path)
        : plat_file(std::move(file)), buffered(dynamic_cast<plat::BufferedReadFile*>(plat_file.get())),
          opened_path(std::move(path)) {}
    ~File() override {
        if (last_file.file == this) last_file = {};  // handle 1 again
    }
    // Reads go straight to the buffered reader when there is one: a direct call.
    int64_t read(void* dst, uint32_t bytes) { return buffered ? buffered->read(dst, bytes) : plat_file->read(dst, bytes); }
    std::unique_ptr<plat::File> plat_file;
    plat::BufferedReadFile* buffered;
    std::string opened_path;
};

// The open file behind a handle, or null. File is final, so one type comparison decides.
[[gnu::always_inline]] inline File* file_of(uint32_t handle) {
    if (handle == last_file.handle) [[likely]] return last_file.file;
    w32::Object* object = w32::handle_get(handle);
    if (!object || typeid(*object) != typeid(File)) return nullptr;
    last_file = {handle, static_cast<File*>(object)};
    return last_file.file;
}

// ---- I/O statistics ----

struct IoCounters {
    uint64_t open_calls = 0, read_calls = 0, read_bytes = 0, seek_calls = 0, busy_ns = 0, last_report_ns = 0;
};
IoCounters io;
bool io_reported = false;  // no summary yet: the first timed call reports at once

uint64_t now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// An empty value counts as set. A plain global once read: the reads test it on every call.
int io_level_value = -1;
[[gnu::noinline]] int read_io_level() {
    const std::optional<std::string> value = rt::env_var("SKARVEL_IO_STATS");
    return io_level_value = value ? std::max(std::atoi(value->c_str()), 0) : 0;
}
inline int io_level() { return io_level_value >= 0 ? io_level_value : read_io_level(); }

bool io_stats_on() {
    static const bool on = [] {
        const std::optional<std::string> value = rt::env_var("SKARVEL_IO_STATS");
        return value && *value != "0";
    }();
    return on;
}

void report_io(uint64_t start) {
    const uint64_t now = now_ns();
    io.busy_ns += now - start;
    if (io_reported && now - io.last_report_ns < 1000000000ull) return;
    if (io.open_calls || io.read_calls || io.seek_calls) {
        rt::log("io: t=%llu ms opens %llu reads %llu (%llu KB) seeks %llu, %llu ms in file calls\n",
                static_cast<unsigned long long>(now / 1000000), static_cast<unsigned long long>(io.open_calls),
                static_cast<unsigned long long>(io.read_calls), static_cast<unsigned long long>(io.read_bytes / 1024),
                static_cast<unsigned long long>(io.seek_calls), static_cast<unsigned long long>(io.busy_ns / 1000000));
    }
    io = IoCounters{};
    io.last_report_ns = now;
    io_reported = true;
}

// From level 2 on, file calls are timed and counted (the counters reach nothing but the
// timed summary). One unsigned comparison for the usual 0 or 1; an unread level is negative.
bool io_timed() { return static_cast<unsigned>(io_level_value) > 1 && io_level() >= 2; }

// Times one file call from construction to destruction; below level 2 it reads no clock.
class IoTimer {
public:
    IoTimer() : start_(io_timed() ? now_ns() : 0) {}
    bool on() const { return start_ != 0; }
    ~IoTimer() {
        if (start_) report_io(start_);
    }
    IoTimer(const IoTimer&) = delete;
    IoTimer& operator=(const IoTimer&) = delete;

private:
    uint64_t start_;
};

// ---- reads and writes ----

// A buffer that reaches into the null area is no memory the game may use.
bool reaches_null_area(uint32_t buffer, uint32_t length) { return length != 0 && w32::is_null(buffer); }

[[gnu::always_inline]] inline int64_t read_into(File& file, uint32_t buffer, uint32_t length) {
    return file.read(w32::guest_span(buffer, length), length);
}

int64_t read_counted(File& file, uint32_t buffer, uint32_t length) {
    const int64_t got = read_into(file, buffer, length);
    ++io.read_calls;
    if (got > 0) io.read_bytes += static_cast<uint64_t>(got);
    return got;
}

// Calls `reading` with the read it should use: timed and counted from level 2 on, else the
// plain read, so the usual path carries no timer or counter.
template <class Reading>
[[gnu::always_inline]] inline auto with_read(Reading reading) {
    if (io_timed()) [[unlikely]] {
        IoTimer timer;
        return reading(read_counted);
    }
    return reading(read_into);
}

void store_count(uint32_t count_va, uint32_t count) {
    if (!w32::is_null(count_va)) [[likely]] w32::store32(count_va, count);
}

// ReadFile and WriteFile share their handle, buffer and count rules. The usual call is
// tested at once: a buffer the game may use that lies inside the space and a count pointer
// the game may use. Every other case takes the general path.
bool plain_buffer(uint32_t va, uint32_t len) { return !w32::is_null(va) && uint64_t{va} + len <= uint64_t{1} << 32; }
bool plain_count(uint32_t va) { return !w32::is_null(va) && va <= 0xFFFFFFFCu; }

// Returns the function's result.
template <class Transfer>
[[gnu::noinline]] uint32_t transfer_general(File* file, uint32_t buffer, uint32_t length, uint32_t count_va,
                                            Transfer transfer) {
    if (!file) {
        rt::set_last_error(w32::kErrorInvalidHandle);
        return 0;
    }
    if (reaches_null_area(buffer, length)) {
        store_count(count_va, 0);
        rt::set_last_error(w32::kErrorNoAccess);
        return 0;
    }
    const int64_t done = transfer(*file, buffer, length);
    store_count(count_va, done < 0 ? 0 : static_cast<uint32_t>(done));
    return done >= 0 ? 1 : 0;
}

template <class Transfer>
[[gnu::always_inline]] inline void transfer_shim(rt::ShimFrame& f, Transfer transfer) {
    File* file = file_of(f.arg(0));
    const uint32_t buffer = f.arg(1), length = f.arg(2), count_va = f.arg(3);
    if (!file || !plain_buffer(buffer, length) || !plain_count(count_va)) [[unlikely]]
        return f.ret(transfer_general(file, buffer, length, count_va, transfer));
    const int64_t done = transfer(*file, buffer, length);
    w32::store32(count_va, done < 0 ? 0 : static_cast<uint32_t>(done));
    f.ret(done >= 0 ? 1 : 0);
}

// ---- opening ----

plat::Disposition disposition_of(uint32_t creation) {
    switch (creation) {
        case 1: return plat::Disposition::CreateNew;
        case 2: return plat::Disposition::CreateAlways;
        case 4: return plat::Disposition::OpenAlways;
        case 5: return plat::Disposition::TruncateExisting;
        default: return plat::Disposition::OpenExisting;  // 3, and anything else
    }
}

uint32_t open_error(plat::FileError error) {
    switch (error) {
        case plat::FileError::AlreadyExists: return w32::kErrorFileExists;
        case plat::FileError::AccessDenied: return w32::kErrorAccessDenied;
        default: return w32::kErrorFileNotFound;
    }
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void store_filetime(uint32_t va, uint64_t filetime) {
    if (!w32::is_null(va)) std::memcpy(w32::guest_span(va, 8), &filetime, 8);
}

// The proleptic Gregorian date of a day counted from 1970-01-01.
struct CivilDate {
    int64_t year;
    uint32_t month, day;
};
CivilDate civil_from_days(int64_t days) {
    const int64_t z = days + 719468;  // from 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const uint32_t day = static_cast<uint32_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const uint32_t month = static_cast<uint32_t>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

namespace rt {

bool read_file(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t* read) {
    return with_read([&](auto read_from) {
        File* file = file_of(handle);
        if (!file || reaches_null_area(buffer, length)) [[unlikely]] return false;
        const int64_t got = read_from(*file, buffer, length);
        if (got < 0) [[unlikely]] return false;
        *read = static_cast<uint32_t>(got);
        return true;
    });
}

}  // namespace rt

SKARVEL_SHIM(KERNEL32, CreateFileA, 7) {
    IoTimer timer;
    if (timer.on()) ++io.open_calls;
    const std::string guest = w32::read_string(f.arg(0));
    const std::string host = w32::host_path(guest);
    const uint32_t access = f.arg(1);
    const bool write = (access & kGenericWrite) != 0;
    const bool read = !write || (access & kGenericRead) != 0;
    plat::FileError error = plat::FileError::None;
    std::unique_ptr<plat::File> opened = plat::host()->fs->open(host, read, write, disposition_of(f.arg(4)), &error);

    if (!opened || rt::trace_imports) {
        rt::log("CreateFileA(\"%s\" -> %s) = %s\n", guest.c_str(), host.c_str(), opened ? "ok" : "FAIL");
    } else if (io_stats_on()) {
        rt::log("io: open %s at %llu ms\n", guest.c_str(), static_cast<unsigned long long>(now_ns() / 1000000));
        rt::icount_dump(base_name(guest).c_str());
    }
    if (!opened) {
        rt::set_last_error(open_error(error));
        return f.ret(kInvalidHandleValue);
    }
    rt::set_last_error(w32::kErrorSuccess);
    f.ret(w32::handle_add(std::make_unique<File>(std::move(opened), host)));
}

SKARVEL_SHIM(KERNEL32, ReadFile, 5) {
    with_read([&](auto read_from) { transfer_shim(f, read_from); });
}

SKARVEL_SHIM(KERNEL32, WriteFile, 5) {
    transfer_shim(f, [](File& file, uint32_t buffer, uint32_t length) {
        return file.plat_file->write(w32::guest_span(buffer, length), length);
    });
}

SKARVEL_SHIM(KERNEL32, SetFilePointer, 4) {
    IoTimer timer;
    if (timer.on()) ++io.seek_calls;
    File* file = file_of(f.arg(0));
    const uint32_t low = f.arg(1), high_va = f.arg(2), method = f.arg(3);
    if (!file) {
        rt::set_last_error(w32::kErrorInvalidHandle);
        return f.ret(kInvalidHandleValue);
    }
    const bool has_high = !w32::is_null(high_va);
    const int64_t distance = has_high ? static_cast<int64_t>(uint64_t{w32::load32(high_va)} << 32 | low)
                                      : int64_t{static_cast<int32_t>(low)};
    const plat::Seek origin = method == 0 ? plat::Seek::Begin : method == 1 ? plat::Seek::Current : plat::Seek::End;
    const int64_t position = file->plat_file->seek(distance, origin);
    if (position < 0) return f.ret(kInvalidHandleValue);
    if (has_high) w32::store32(high_va, static_cast<uint32_t>(static_cast<uint64_t>(position) >> 32));
    f.ret(static_cast<uint32_t>(position));
}

// The whole size: the high dword too, for files of 4 GB and more.
SKARVEL_SHIM(KERNEL32, GetFileSize, 2) {
    File* file = file_of(f.arg(0));
    if (!file) return f.ret(kInvalidHandleValue);
    const uint64_t size = file->plat_file->info().size;
    if (!w32::is_null(f.arg(1))) w32::store32(f.arg(1), static_cast<uint32_t>(size >> 32));
    f.ret(static_cast<uint32_t>(size));
}

SKARVEL_SHIM(KERNEL32, GetFileType, 1) { f.ret(file_of(f.arg(0)) ? kFileTypeDisk : kFileTypeUnknown); }

// Creation, last access and last write all get the modification time.
SKARVEL_SHIM(KERNEL32, GetFileTime, 4) {
    File* file = file_of(f.arg(0));
    if (!file) return f.ret(0);
    const uint64_t filetime = w32::filetime_from_unix(file->plat_file->info().mtime);
    for (uint32_t i = 1; i <= 3; ++i) store_filetime(f.arg(i), filetime);
    f.ret(1);
}

// Local time is UTC.
SKARVEL_SHIM(KERNEL32, FileTimeToLocalFileTime, 2) {
    const uint32_t from = f.arg(0), to = f.arg(1);
    if (!w32::is_null(from) && !w32::is_null(to)) std::memmove(w32::guest_span(to, 8), w32::guest_span(from, 8), 8);
    f.ret(1);
}

SKARVEL_SHIM(KERNEL32, FileTimeToSystemTime, 2) {
    const uint32_t from = f.arg(0), to = f.arg(1);
    if (w32::is_null(from) || w32::is_null(to)) return f.ret(1);
    uint64_t filetime;
    std::memcpy(&filetime, w32::guest_span(from, 8), 8);
    const uint64_t since_1970 = filetime - w32::kFileTimeOfUnixEpoch;  // earlier times wrap, as unsigned
    const uint64_t days = since_1970 / (86400 * w32::kFileTimeTicksPerSecond);
    const uint64_t second_of_day = since_1970 / w32::kFileTimeTicksPerSecond - days * 86400;
    const CivilDate date = civil_from_days(static_cast<int64_t>(days));
    const uint16_t fields[8] = {
        static_cast<uint16_t>(date.year),         static_cast<uint16_t>(date.month),
        static_cast<uint16_t>((days + 4) % 7),    static_cast<uint16_t>(date.day),
        static_cast<uint16_t>(second_of_day / 3600), static_cast<uint16_t>(second_of_day % 3600 / 60),
        static_cast<uint16_t>(second_of_day % 60), 0,
    };
    std::memcpy(w32::guest_span(to, sizeof fields), fields, sizeof fields);
    f.ret(1);
}

// Files and searches alike.
SKARVEL_SHIM(KERNEL32, CloseHandle, 1) { f.ret(w32::handle_close(f.arg(0)) ? 1 : 0); }

SKARVEL_SHIM(KERNEL32, FlushFileBuffers, 1) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, LockFile, 5) { f.ret(1); }
SKARVEL_SHIM(KERNEL32, UnlockFile, 5) { f.ret(1); }

SKARVEL_SHIM(KERNEL32, SetEndOfFile, 1) {
    File* file = file_of(f.arg(0));
    f.ret(file && file->plat_file->truncate_at_position() ? 1 : 0);
}

// The duplicate is the same value: both name the one object, and closing either closes it.
SKARVEL_SHIM(KERNEL32, DuplicateHandle, 7) {
    if (!w32::is_null(f.arg(3))) w32::store32(f.arg(3), f.arg(1));
    f.ret(1);
}
