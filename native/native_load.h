// The loading natives and the C runtime's formatting natives. Their hooks are declared
// in runtime/module_interface.h; this header holds what the tests reach on its own.
#pragma once

#include "platform/export.h"

namespace native {

// The smoke rule's alpha and brightness factors: 32 and 3, or what SKARVEL_SMOKE
// ("alpha,brightness"; either may be left out) gives, limited to 0..64 and 0..8. Read
// once, on first use.
struct SmokeFactors {
    double alpha;
    double brightness;
};
SKARVEL_API SmokeFactors smoke_factors();

}  // namespace native
