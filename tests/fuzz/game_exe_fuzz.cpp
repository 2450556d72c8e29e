// game.EXE: the loader's checks and sections, and the resource directory read from the
// loaded image. The input lays its first 4,096 bytes over the generated image's header
// block and the next 1,024 over its resource section; the loader either refuses the file
// with a fatal error or loads it, and then every resource found has its data entry inside
// the image.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/testgame/test_game_layout.h"
#include "win32/modules.h"

namespace {

constexpr size_t kHeaderBlock = 4096;

const std::vector<char>& good_image() {
    static const std::vector<char> bytes = [] {
        std::ifstream in(FUZZ_GAME_EXE, std::ios::binary);
        std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        fuzz::check(b.size() == testgame::kFileSize, "the generated game.EXE is there");
        return b;
    }();
    return bytes;
}

// The good image's bytes at [at, at + length), with `input` over their start.
void overlay(std::fstream& file, size_t at, size_t length, std::string_view input) {
    std::string part(good_image().data() + at, length);
    part.replace(0, input.size(), input);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(part.data(), static_cast<std::streamsize>(part.size()));
    fuzz::check(static_cast<bool>(file), "the image can be rewritten");
}

// Resource types and names the game asks for, and a few the input gives.
void look_up_resources(fuzz::Input& in) {
    static const uint32_t name = fuzz::guest_block(64);
    const uint64_t upper = uint64_t{rt::kImageBase} + rt::image.size_of_image;
    auto find = [&](uint32_t type, uint32_t id) {
        const uint32_t entry = w32::find_resource(type, id, w32::kAnyLanguage);
        fuzz::check(entry == 0 || (entry >= rt::kImageBase && uint64_t{entry} + 16 <= upper),
                    "a resource's data entry lies inside the image");
        if (entry) {
            w32::resource_data(entry);
            w32::resource_size(entry);
        }
    };
    for (uint32_t type : {2u, 3u, 4u, 5u, 6u, 10u, 14u})
        for (uint32_t id : {1u, 100u, 101u, 128u}) find(type, id);
    const char kName[] = "DIALOG1";
    fuzz::put(name, kName, sizeof kName);
    find(5, name);
    find(10, name);
    while (!in.empty()) find(in.u16(), in.u16());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    // The file is written whole once; each run rewrites only the two parts it lays over.
    static const std::string path = [] {
        const std::string p = fuzz::scratch() + "/game.EXE";
        fuzz::write_file(p, std::string_view(good_image().data(), good_image().size()));
        return p;
    }();
    fuzz::Input in(data, size);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    overlay(file, 0, kHeaderBlock, in.bytes(kHeaderBlock));
    overlay(file, testgame::kRsrcRaw, testgame::kRsrcRawSize, in.bytes(testgame::kRsrcRawSize));
    file.close();
    try {
        rt::load_image(path);
    } catch (const fuzz::Fatal&) {
        return 0;  // refused, with its reason
    }
    look_up_resources(in);
    return 0;
}
