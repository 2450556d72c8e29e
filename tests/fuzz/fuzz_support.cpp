/*
 * Prepares one guest machine per process and calls into it as the game would, with arguments and a
 * return address on the guest stack. setup() must come first, since guest memory, the stack
 * pointer and the scratch folder come from it. Shim calls and COM calls both end in
 * call_with_frame, which checks the stack pointer afterwards. Guest blocks, the DirectDraw object
 * and the folder last for the whole process, so what one input leaves in them is visible to the
 * next.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>

#include "dx/ddraw.h"
#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" void __sanitizer_report_error_summary(const char* summary);
#endif
#endif

namespace fuzz {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kReturnAddress = 0x00401234;  // inside the game's code section

std::string g_scratch;

[[noreturn]] void throw_fatal(const char* message) { throw Fatal{message}; }

// Steps out of the folder first, because some systems refuse to remove a current directory. Errors
// are swallowed, as this runs at exit.
void remove_scratch() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(ec), ec);
    fs::remove_all(g_scratch, ec);
}

void push(uint32_t value) {
    R.esp -= 4;
    std::memcpy(M + R.esp, &value, 4);
}

// Arguments go on last to first, so the first lies just above the return address, which the callee
// pops itself. With three arguments and popped at -1, esp must come back to where it began; with
// popped at 0 it must be 12 lower, and the reset afterwards drops those three words.
template <class Run>
uint32_t call_with_frame(std::span<const uint32_t> args, int popped, Run run) {
    const uint32_t before = R.esp;
    for (auto it = args.rbegin(); it != args.rend(); ++it) push(*it);
    push(kReturnAddress);
    run();
    const uint32_t count = static_cast<uint32_t>(args.size());
    const uint32_t kept = popped < 0 ? 0 : count - static_cast<uint32_t>(popped);
    check(R.esp == before - 4 * kept, "esp came back where the calling convention puts it");
    R.esp = before;
    return R.eax;
}

}  // namespace

void setup() {
    static const bool done = [] {
        // Set before anything else, so that a fatal error in the steps below is thrown too.
        rt::fatal_hook = throw_fatal;
        // Calls through guest addresses look there first; it has nothing.
        rt::set_game_module(FUZZ_MODULE);
        rt::memory_init();
        R.esp = rt::kInitialEsp;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        const std::string tag = "skarvel-fuzz-" + std::to_string(std::random_device{}()) + "-";
        for (int n = 0;; ++n) {
            const fs::path dir = base / (tag + std::to_string(n));
            // False when the name is already taken as well as on an error, so the next number is
            // tried; check ends the process once n reaches 100.
            if (fs::create_directory(dir, ec)) {
                g_scratch = dir.generic_string();
                break;
            }
            check(n < 100, "a scratch folder can be made");
        }
        fs::current_path(g_scratch);
        std::atexit(remove_scratch);
        return true;
    }();
    (void)done;
}

const std::string& scratch() { return g_scratch; }

// Aborts instead of throwing, so a target that catches Fatal cannot swallow a broken promise.
void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Standard error may be closed under the fuzzer; its report goes where the fuzzer writes.
    const std::string summary = std::string("broken promise: ") + what;
    __sanitizer_report_error_summary(summary.c_str());
#endif
#endif
    std::abort();
}

uint8_t Input::byte() { return pos_ < size_ ? data_[pos_++] : 0; }
uint16_t Input::u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
uint32_t Input::u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }

std::string_view Input::bytes(size_t count) {
    // line() can leave pos_ one past size_, where a plain size_ - pos_ would wrap to a huge count.
    const size_t n = std::min(count, size_ - std::min(pos_, size_));
    const std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return out;
}

std::string_view Input::line() {
    const size_t start = std::min(pos_, size_);
    size_t end = start;
    while (end < size_ && data_[end] != '\n') ++end;
    // Skips the LF. For "ab\ncd" the first call leaves pos_ at 3 and the second at 6, one past the
    // size, which empty() still takes as the end.
    pos_ = end + 1;
    return {reinterpret_cast<const char*>(data_) + start, end - start};
}

void write_file(const std::string& path, std::string_view bytes) {
    const fs::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "the input file can be written");
}

void remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

uint32_t guest_block(uint32_t size) {
    const uint32_t va = rt::heap_alloc(size, true);
    check(va != 0, "the guest heap gives the harness its block");
    return va;
}

void put(uint32_t va, const void* bytes, size_t size) {
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (size) std::memcpy(M + va, bytes, size);
}
void put32(uint32_t va, uint32_t value) { std::memcpy(M + va, &value, 4); }
uint32_t get32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}

void fill_guard(uint32_t va, uint32_t size) { std::memset(M + va, kGuard, size); }
bool guard_intact(uint32_t va, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        if (M[va + i] != kGuard) return false;
    return true;
}

uint32_t call_shim(const char* shim, std::initializer_list<uint32_t> args, int popped) {
    RecompFn fn = rt::import_shim(shim);
    check(fn != nullptr, "the shim is registered");
    return call_with_frame(std::span(args.begin(), args.size()), popped, fn);
}

uint32_t call_guest(uint32_t va, const std::vector<uint32_t>& args) {
    return call_with_frame(args, -1, [va] { call_indirect(va); });
}

uint32_t com(uint32_t self, uint32_t slot, std::vector<uint32_t> args) {
    args.insert(args.begin(), self);
    // The object's first word is the address of its method table, with four bytes a slot: slot 6
    // is read at table + 24.
    return call_guest(get32(get32(self) + 4 * slot), args);
}

uint32_t directdraw() {
    static const uint32_t dd = [] {
        static uint64_t ns = 1000000000;
        // Time moves only when a wait is asked for: the wait adds its nanoseconds to the clock and
        // returns at once. The clock starts at 1000 ms.
        dx::ddraw_host = {[] { return ns / 1000000; }, [] { return ns; }, [](uint64_t wait) { ns += wait; },
                          [](const uint8_t*, int, int, int, const uint32_t*) {},
                          [](const uint8_t*, int, int, int, bool) {}};
        const uint32_t out = guest_block(4);
        check(call_shim("imp_DDRAW_DirectDrawCreate", {0, out, 0}) == 0, "DirectDrawCreate succeeds");
        return get32(out);
    }();
    return dd;
}

uint32_t create_surface(uint32_t desc) {
    static const uint32_t out = guest_block(4);
    constexpr uint32_t kCreateSurface = 6;
    // The result word is shared by all calls, so it is cleared of the previous surface's address.
    put32(out, 0);
    return com(directdraw(), kCreateSurface, {desc, out, 0}) == 0 ? get32(out) : 0;
}

}  // namespace fuzz
