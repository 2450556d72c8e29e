// What every Win32 shim shares: kernel objects behind guest handles, and guest paths
// ("C:\SKARVEL\Data\x.dat", relative names, either slash) mapped onto the game folder.
//
// Handles. A kernel object (an open file, a directory search) is a w32::Object owned by
// one table; the game knows it only by its handle. Handles run 0x100, 0x104, 0x108, ...
// for the whole run and are never reused, so a stale handle never reaches a newer
// object. A shim that takes a handle asks for the kind it needs:
//     auto* file = w32::handle_as<File>(f.arg(0));
//     if (!file) { rt::set_last_error(w32::kErrorInvalidHandle); return f.ret(0); }
//
// Paths. w32::guest_full_path normalises against w32::guest_cwd; w32::host_path maps
// the result to a host path relative to the game folder (the host's current directory),
// with "/" separators and each component in the letter case found on disk. Every drive
// letter maps to the game folder; no result is absolute or leaves the game folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"

namespace w32 {

// Base of every kernel object behind a handle; shims tell the kinds apart by type.
class SKARVEL_API Object {
public:
    virtual ~Object();
};

// Takes ownership and returns the new handle. Never fails.
SKARVEL_API uint32_t handle_add(std::unique_ptr<Object> object);
// The object behind a handle, or null (never issued, closed, or another handle space).
// The pointer stays valid until the handle is closed.
SKARVEL_API Object* handle_get(uint32_t handle);
// Destroys the object; false (and nothing changes) when the handle is not open.
SKARVEL_API bool handle_close(uint32_t handle);

// The object behind a handle when it is of kind T, else null.
template <class T>
T* handle_as(uint32_t handle) {
    return dynamic_cast<T*>(handle_get(handle));
}

// "C:\SKARVEL", where the game believes it is installed.
extern SKARVEL_API const char* const GUEST_ROOT;
// The guest current directory: always an absolute guest path with a drive letter.
extern SKARVEL_API std::string guest_cwd;

// The absolute, normalised guest path ("." and ".." folded, "/" made "\").
SKARVEL_API std::string guest_full_path(const std::string& path);
// The host path inside the game folder; "." for the game folder itself. A component
// that is not on disk keeps the game's spelling, for a file about to be created.
SKARVEL_API std::string host_path(const std::string& guest_path);

}  // namespace w32
