// One conversion of the game's printf core on the host: the input's first bytes give the
// conversion (flags, width, precision, size letter, letter), the argument word and the
// room, the rest is the string a 's' is given. The count is -1 or fits the room, and
// nothing is written past it.
#include <cstring>
#include <vector>

#include "native/cfmt.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMostRoom = 1024, kSlack = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    cfmt::Spec spec;
    const uint8_t flags = in.byte();
    spec.minus = flags & 1;
    spec.plus = flags & 2;
    spec.space = flags & 4;
    spec.hash = flags & 8;
    spec.zero = flags & 16;
    spec.h = flags & 32;
    spec.width = static_cast<int16_t>(in.u16());
    spec.precision = static_cast<int16_t>(in.u16());
    spec.conversion = static_cast<char>(in.byte());
    const uint32_t value = in.u32();
    const size_t room = in.u16() % kMostRoom;
    const std::string_view string = in.rest();

    std::vector<char> out(room + kSlack, static_cast<char>(fuzz::kGuard));
    const int written = cfmt::convert(spec, value, string.data(), string.size(), out.data(), room);
    fuzz::check(written >= -1 && (written < 0 || static_cast<size_t>(written) <= room), "the count fits the room");
    for (size_t i = room; i < out.size(); ++i)
        fuzz::check(out[i] == static_cast<char>(fuzz::kGuard), "nothing is written past the room");
    if (written >= 0 && spec.conversion == 's' && spec.width < 0 && spec.precision < 0)
        fuzz::check(std::string_view(out.data(), static_cast<size_t>(written)) == string, "a string comes out whole");
    return 0;
}
