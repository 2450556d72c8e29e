// DirectSound buffer descriptions and Lock ranges: the input's first 20 bytes are a
// DSBUFFERDESC (its format pointer, when not null, points at the 16 bytes after it),
// the rest Lock ranges and positions. Both parts a lock hands out must lie inside the
// buffer's memory, which a lock of the whole buffer shows.
#include <SDL3/SDL.h>

#include <cstring>

#include "runtime/memory.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace buf {
enum : uint32_t { Release = 2, GetCurrentPosition = 4, GetFormat = 5, Lock = 11, SetCurrentPosition = 13,
                  SetFormat = 14, Unlock = 19 };
}
constexpr uint32_t kCreateSoundBuffer = 3;
constexpr uint32_t kDescBytes = 20, kFormatBytes = 16;

uint32_t directsound(uint32_t out) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    fuzz::check(fuzz::call_shim("imp_DSOUND_DirectSoundCreate", {0, out, 0}) == 0, "DirectSoundCreate succeeds");
    return fuzz::get32(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t block = fuzz::guest_block(0x400);
    static const uint32_t ds = directsound(block);
    fuzz::Input in(data, size);
    const uint32_t desc = block + 0x100, format = desc + kDescBytes, out = block + 0x200;
    std::memset(M + desc, 0, kDescBytes + kFormatBytes);
    const std::string_view d = in.bytes(kDescBytes + kFormatBytes);
    fuzz::put(desc, d.data(), d.size());
    if (fuzz::get32(desc + 16) != 0) fuzz::put32(desc + 16, format);
    // Sizes the guest heap can hold stay below 64 KB, so each run stays quick; larger ones
    // are kept, for the refusal.
    const uint32_t bytes = fuzz::get32(desc + 8);
    if (bytes <= rt::kHeapSize - 0x10000) fuzz::put32(desc + 8, bytes & 0xFFFF);
    fuzz::put32(out, 0);
    if (fuzz::com(ds, kCreateSoundBuffer, {desc, out, 0}) != 0) return 0;
    const uint32_t buffer = fuzz::get32(out);
    fuzz::check(buffer != 0, "a buffer made is handed out");

    // The buffer's memory and size, as a lock of all of it from the start hands them out.
    const uint32_t parts = block + 0x300;
    auto lock = [&](uint32_t offset, uint32_t length, uint32_t flags) {
        std::memset(M + parts, 0, 16);
        return fuzz::com(buffer, buf::Lock, {offset, length, parts, parts + 4, parts + 8, parts + 12, flags}) == 0;
    };
    if (!lock(0, 0xFFFFFFFF, 0)) {
        fuzz::com(buffer, buf::Release);
        return 0;
    }
    const uint32_t base = fuzz::get32(parts), bytes_held = fuzz::get32(parts + 4);
    fuzz::check(uint64_t{bytes_held} <= rt::heap_size(base), "the buffer's memory holds its size");
    while (!in.empty()) {
        const uint32_t offset = in.u32(), length = in.u32(), flags = in.u32() & 3;
        fuzz::com(buffer, buf::SetCurrentPosition, {in.u32()});
        fuzz::com(buffer, buf::GetCurrentPosition, {parts + 0x20, parts + 0x24});
        if (!lock(offset, length, flags)) continue;
        const uint32_t p1 = fuzz::get32(parts), n1 = fuzz::get32(parts + 4);
        const uint32_t p2 = fuzz::get32(parts + 8), n2 = fuzz::get32(parts + 12);
        fuzz::check(p1 >= base && uint64_t{p1} + n1 <= uint64_t{base} + bytes_held,
                    "the first part lies inside the buffer");
        fuzz::check(p2 == 0 ? n2 == 0 : p2 == base && uint64_t{base} + n2 <= p1,
                    "the second part starts the buffer and ends before the first");
        fuzz::com(buffer, buf::Unlock, {p1, n1, p2, n2});
    }
    fuzz::com(buffer, buf::GetFormat, {parts, 64, parts + 0x40});
    fuzz::com(buffer, buf::Release);
    return 0;
}
