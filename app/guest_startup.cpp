// The guest start-up: settings, guest machine, game image, and the entry into the
// game's code on a 512 MB stack.
#include "app/guest_startup.h"

#include "game/game_queries.h"
#include "host/settings.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/profiler.h"

namespace app {

namespace {

using namespace rt;

constexpr uint64_t kGameStackBytes = 0x20000000;

// Guest addresses are offsets from M; the byte copy works for an unaligned va too.
void store32(uint32_t va, uint32_t value) { __builtin_memcpy(M + va, &value, 4); }

void run_game() {
    log("entering the game at 0x%08x\n", image.entry);
    // Mimics an x86 call: esp drops by 4 and the sentinel fills the return address slot the entry
    // code expects. Whatever it leaves in eax goes to exit_process.
    R.esp -= 4;
    store32(R.esp, kReturnSentinel);
    call_indirect(image.entry);
    exit_process(R.eax);
}

}  // namespace

void start_guest(const std::string& game_folder, const std::string& game_args, bool explicit_args) {
    using namespace rt;
    settings::load(game_folder);
    // The flag decides, not the text: explicit but empty arguments still override the params from
    // the settings.
    const std::string args = explicit_args ? game_args : settings::get()->params;
    log("game dir: %s\nargs: %s\n", game_folder.c_str(), args.c_str());
    memory_init();
    log("loading %s/game.EXE\n", game_folder.c_str());
    load_image(game_folder + "/game.EXE");
    game::patch_image();
    donate_text_to_heap();
    // Comes after loading because game_folder may be relative: once inside extracted/app, the path
    // extracted/app/game.EXE would no longer resolve.
    if (!plat::host()->fs->set_current_dir(game_folder)) fatal("cannot chdir to %s", game_folder.c_str());
    setup_thread_environment("game.EXE " + args);
    install_crash_handlers();
    prof::start();
    if (!plat::host()->execution->run_on_large_stack(kGameStackBytes, run_game))
        fatal("cannot allocate host stack");
}

}  // namespace app
