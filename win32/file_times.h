// Windows FILETIMEs: 100 ns intervals since 1601-01-01 00:00 UTC.
#pragma once

#include <cstdint>

namespace w32 {

constexpr uint64_t kFileTimeOfUnixEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

// The FILETIME of a host modification time in whole Unix seconds.
constexpr uint64_t filetime_from_unix(uint64_t seconds) {
    return seconds * kFileTimeTicksPerSecond + kFileTimeOfUnixEpoch;
}

}  // namespace w32
