// One conversion of the game's C runtime printf, formatted on the host: the subset its
// HUD and menu strings use (d i o u x X c s), with flags, width, precision and the 'h'
// size letter. Anything it cannot do exactly as the runtime does is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace cfmt {

// One parsed conversion; width and precision -1 when not given.
struct Spec {
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    int width = -1;
    int precision = -1;
    bool h = false;
    char conversion = 0;
};

// Widths and precisions from this on are refused.
constexpr int kRefusedWidth = 481;

// Formats `value` (or, for 's', the `string_length` characters at `string`) by `spec`
// into `out`, which has `room` characters. Answers the number written, or -1 when it
// refuses: a width or precision of kRefusedWidth or more, a flag the conversion does not
// take, an unknown conversion, or too little room (then nothing usable is written).
SKARVEL_API int convert(const Spec& spec, uint32_t value, const char* string, size_t string_length, char* out,
                        size_t room);

}  // namespace cfmt
