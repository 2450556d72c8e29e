// SKARVEL_AUTOKEYS scripts: the input is the script, played to its end one token a step
// with the clock far ahead each time; the key messages go to a main window that no host
// window stands behind.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "win32/host_window.h"
#include "win32/user32.h"

namespace {

constexpr uint32_t kStandInMainWindow = 0xFFFF0000;
uint64_t g_now = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    w32::tick_source = [] { return g_now; };
    w32::main_window = kStandInMainWindow;
    const std::string script(reinterpret_cast<const char*>(data), size);
    w32::set_autokeys_script(script);
    g_now = 1;
    // One token a step, at most one step per byte, and one more to release the last tap.
    for (size_t step = 0; step <= size + 1; ++step) {
        w32::controller_tick();
        g_now += uint64_t{1} << 32;
    }
    for (uint32_t vk = 0; vk < 256; ++vk) {
        const uint32_t state = w32::key_state(vk);
        fuzz::check((state & ~0xFF81u) == 0, "a key state is its down bits and its toggle bit");
    }
    w32::queue.clear();
    w32::set_autokeys_script(std::nullopt);
    return 0;
}
