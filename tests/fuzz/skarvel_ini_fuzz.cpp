// "skarvel.ini": the settings the program reads at start-up, and the one key a save
// writes back where the next load reads it.
#include <string>

#include "host/settings.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::write_file("skarvel.ini", text);
    settings::load(fuzz::scratch());
    const settings::Settings first = *settings::get();
    fuzz::check(first.windowwidth >= 320 && first.windowheight >= 240, "the window is at least 320x240");
    fuzz::check(first.framerate >= -2, "the frame rate is a number or a named rate");

    settings::save("windowwidth", "777");
    settings::load(fuzz::scratch());
    fuzz::check(settings::get()->windowwidth == 777, "a saved key reads back");
    fuzz::check(settings::get()->fullscreen == first.fullscreen && settings::get()->vsync == first.vsync,
                "a save keeps the other keys");
    return 0;
}
