// The Windows error codes the emulation leaves in the guest's last-error value.
#pragma once

#include <cstdint>

namespace w32 {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;

}  // namespace w32
