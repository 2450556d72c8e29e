// Host platform services: every call the runtime makes to the host operating system
// (other than what SDL does for it) goes through these interfaces. One implementation
// per host lives in platform/posix/ and platform/windows/; nothing outside platform/
// asks which host it runs on.
//
// Every operation reports a host failure by a null, false, -1 or zeroed result and
// never logs; the caller decides whether the failure is fatal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"

namespace plat {

// A host fault or abort, handed to the crash handler on the faulting thread.
struct Fault {
    uint32_t kind;     // 0 access violation, 1 abort signal, 2 any other fault
    uint64_t address;  // kind 0: the data address whose access failed, else 0
    uint32_t code;     // exception code (the host signal number on POSIX hosts)
};

enum class Disposition : uint32_t {
    OpenExisting = 0,
    CreateNew = 1,
    CreateAlways = 2,
    OpenAlways = 3,
    TruncateExisting = 4,
};

enum class FileError : uint32_t { None = 0, Other = 1, AlreadyExists = 2, AccessDenied = 3 };

enum class Seek : uint32_t { Begin = 0, Current = 1, End = 2 };

struct FileInfo {
    bool exists = false;
    bool is_dir = false;
    uint64_t size = 0;
    uint64_t mtime = 0;  // last write, whole seconds since 1970-01-01 UTC
};

// An open file; closing happens in the destructor.
class SKARVEL_API File {
public:
    virtual ~File();
    virtual int64_t read(void* dst, uint32_t bytes) = 0;
    virtual int64_t write(const void* src, uint32_t bytes) = 0;
    virtual int64_t seek(int64_t offset, Seek origin) = 0;
    virtual bool truncate_at_position() = 0;
    virtual FileInfo info() = 0;
};

// Read-only wrapper that serves small reads from one 32 KB block, so the game's many
// tiny reads cost one system call per block.
class SKARVEL_API BufferedReadFile final : public File {
public:
    static constexpr uint32_t kBlock = 32768;
    BufferedReadFile(std::unique_ptr<File> inner, int64_t size);
    ~BufferedReadFile() override;
    int64_t read(void* dst, uint32_t bytes) override;
    int64_t write(const void* src, uint32_t bytes) override;
    int64_t seek(int64_t offset, Seek origin) override;
    bool truncate_at_position() override;
    FileInfo info() override;

private:
    std::unique_ptr<File> inner_;
    int64_t size_;
    int64_t pos_ = 0;
    int64_t block_start_ = 0;
    uint32_t block_valid_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
};

class SKARVEL_API VirtualMemory {
public:
    virtual ~VirtualMemory();
    // Reserves address space whose pages are committed on first touch.
    virtual void* reserve(uint64_t size) = 0;
    virtual bool commit(void* address, uint64_t size) = 0;
    // Up to four guard ranges: any touch is a real fault.
    virtual bool make_inaccessible(void* address, uint64_t size) = 0;
};

class SKARVEL_API Execution {
public:
    virtual ~Execution();
    // Runs fn to completion on a fresh stack of that size, on the calling thread.
    virtual bool run_on_large_stack(uint64_t stack_reserve_bytes, void (*fn)()) = 0;
    // Starts a detached thread calling fn every interval_us; false when it cannot start.
    virtual bool start_sampler(uint32_t interval_us, void (*fn)()) = 0;
};

class SKARVEL_API CrashReporter {
public:
    virtual ~CrashReporter();
    // Reports host faults and aborts through handler, then ends the process with code 2.
    virtual void install(void (*handler)(const Fault&)) = 0;
    virtual void write_backtrace(FILE* out) = 0;
};

class SKARVEL_API FileSystem {
public:
    virtual ~FileSystem();
    virtual std::unique_ptr<File> open(const std::string& path, bool read, bool write,
                                       Disposition disposition, FileError* error) = 0;
    virtual FileInfo stat(const std::string& path) = 0;
    // Entry names without "." and ".."; sorted by upper-cased name on every host.
    virtual std::vector<std::string> list_dir(const std::string& path) = 0;
    virtual bool make_dir(const std::string& path) = 0;
    virtual bool remove_file(const std::string& path) = 0;
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    virtual bool set_current_dir(const std::string& path) = 0;
};

class SKARVEL_API HostPaths {
public:
    virtual ~HostPaths();
    virtual std::string data_dir() = 0;  // ".../SkarvelRecomp" with "/" separators, or ""
    virtual std::string log_dir() = 0;   // data_dir() + "/logs", or ""
};

class SKARVEL_API HostInfo {
public:
    virtual ~HostInfo();
    virtual bool is_steam_deck() = 0;
    virtual bool pad_only();
};

class SKARVEL_API Modules {
public:
    virtual ~Modules();
    virtual void* open(const std::string& path, std::string* error) = 0;
    virtual void* symbol(void* handle, const char* name) = 0;
    virtual const char* suffix() = 0;
};

struct Host {
    VirtualMemory* memory;
    Execution* execution;
    CrashReporter* crash;
    FileSystem* fs;
    HostPaths* paths;
    HostInfo* info;
    Modules* modules;
};

// The process-wide record; callable at any time, from any thread.
SKARVEL_API const Host* host();

}  // namespace plat
