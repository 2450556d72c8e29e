// The native mode.
#include "native/mode.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/profiler.h"

namespace native {

int parse_mode(const char* value) {
    if (value == nullptr) return kModeNative;
    if (std::strcmp(value, "0") == 0) return kModeOff;
    if (std::strcmp(value, "check") == 0) return kModeCheck;
    return kModeNative;
}

// Caches nothing: each call reads the environment again, so a caller that needs one fixed mode
// must keep the result.
int read_mode() { return parse_mode(std::getenv("SKARVEL_NATIVE")); }

bool listed_off(const char* hook) {
    // Built on the first call and kept as an own copy, so later changes to the variable or to
    // getenv's buffer have no effect.
    static const std::string off = [] {
        const char* v = std::getenv("SKARVEL_NATIVE_OFF");
        return std::string(v ? v : "");
    }();
    return prof::name_listed(off, hook);
}

}  // namespace native
