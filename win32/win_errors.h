// The Windows error codes the emulation leaves in the guest's last-error value, and the
// status codes the registry functions return.
#pragma once

#include <cstdint>

namespace w32 {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoAccess = 998;  // a buffer that is no memory the caller may use

}  // namespace w32
