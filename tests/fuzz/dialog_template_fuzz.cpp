// Dialog templates: the input is a DLGTEMPLATE with its items, placed in guest memory and
// made into a dialog, which is then destroyed. The only fatal error a template may give
// is the refusal of the extended form.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "win32/dialog.h"
#include "win32/user32.h"

namespace {

constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kGameInstance = 0x400000;
// A main window the dialogs are never taken for, so no host window is made.
constexpr uint32_t kStandInMainWindow = 0xFFFF0000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t block = fuzz::guest_block(kBlock);
    if (size > kBlock - 0x100) return 0;
    w32::main_window = kStandInMainWindow;
    // What lies after the template: zeros, so that a template cut short ends there.
    std::memset(M + block, 0, kBlock);
    fuzz::put(block, data, size);
    // More controls only repeat the work of one: the count is cut to 64, so runs stay quick.
    M[block + 9] = 0;
    M[block + 8] &= 63;
    uint32_t hwnd = 0;
    try {
        hwnd = w32::create_dialog_indirect(kGameInstance, block, 0, 0, 0);
    } catch (const fuzz::Fatal& fatal) {
        std::fprintf(stderr, "fatal: %s\n", fatal.message.c_str());
        fuzz::check(fatal.message.rfind("DLGTEMPLATEEX not supported", 0) == 0, "a template gives no fatal error");
    }
    if (hwnd) fuzz::call_shim("imp_USER32_DestroyWindow", {hwnd});
    w32::queue.clear();
    return 0;
}
