// What the fuzz targets share: the guest machine set up once, fatal errors thrown instead
// of ending the process, a scratch folder as the current directory, the input taken
// apart in small pieces, and calls made the way the game makes them. A broken promise
// aborts, which the fuzzer and the replay program both report with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/module_interface.h"

namespace fuzz {

// A fatal error of the program, as the harness sees it.
struct Fatal {
    std::string message;
};

// Sets up guest memory, throws Fatal from every fatal error and makes a fresh scratch
// folder the current directory. Once per process; every target calls it first.
void setup();
// The scratch folder (an absolute path with "/" separators).
const std::string& scratch();

// Ends the run with `what` when `holds` is false.
void check(bool holds, const char* what);

// The input, read from the front; past its end every read gives zeros or nothing.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    // Up to `count` bytes.
    std::string_view bytes(size_t count);
    // The bytes up to the next LF (dropped) or the end.
    std::string_view line();
    std::string_view rest() { return bytes(size_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Writes the file whole (its folders made), relative to the scratch folder or absolute.
void write_file(const std::string& path, std::string_view bytes);
void remove_file(const std::string& path);

// A guest block allocated once: `size` bytes at a fixed address for the whole run.
uint32_t guest_block(uint32_t size);
void put(uint32_t va, const void* bytes, size_t size);
void put32(uint32_t va, uint32_t value);
uint32_t get32(uint32_t va);
// Fills [va, va + size) with the guard byte / checks that it still holds it.
constexpr uint8_t kGuard = 0xA5;
void fill_guard(uint32_t va, uint32_t size);
bool guard_intact(uint32_t va, uint32_t size);

// Runs the shim registered as `shim` ("imp_" DLL "_" name) with stdcall arguments and a
// return address on the guest stack; eax. Checks that esp came back with `popped`
// arguments removed (all when not given).
uint32_t call_shim(const char* shim, std::initializer_list<uint32_t> args, int popped = -1);
// The same through a guest address (a COM method slot).
uint32_t call_guest(uint32_t va, const std::vector<uint32_t>& args);
// Method `slot` of the COM interface at `self`, `this` first.
uint32_t com(uint32_t self, uint32_t slot, std::vector<uint32_t> args = {});

// A DirectDraw object made through DirectDrawCreate, once, with a clock that never
// waits and presenters that drop what they are given.
uint32_t directdraw();
// A surface of the DirectDraw object from a DDSURFACEDESC at `desc`; 0 when refused.
uint32_t create_surface(uint32_t desc);

}  // namespace fuzz
