// The install decision: module, kit, data folder, game folder, then what is missing.
#include "installer/decision.h"

#include "installer/text_and_paths.h"
#include "runtime/utf8_path.h"

namespace installer {

namespace {

constexpr const char* kNoDataFolder = "There is no data folder for the game files.";

bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// SKARVEL_KIT as given, else the first kit beside the program that holds "BUILD_ID".
std::string find_kit(const DecisionInputs& in) {
    if (set_and_not_empty(in.kit_env)) return *in.kit_env;
    // Without a known program folder, the current folder must not stand in for it.
    if (in.base_folder.empty()) return "";
    for (const char* candidate : {"kit", "../Resources/kit"}) {
        const std::string kit = in.base_folder + candidate;
        if (present(P(kit) / "BUILD_ID")) return rt::to_generic_utf8(P(kit).lexically_normal());
    }
    return "";
}

Decision stand_aside(std::string log_line = "") {
    Decision d;
    d.log_line = std::move(log_line);
    return d;
}

}  // namespace

Decision decide(const DecisionInputs& in) {
    const bool module_beside =
        !in.base_folder.empty() && present(P(in.base_folder + "gamecode" + in.library_suffix));
    const std::string kit = find_kit(in);
    if (set_and_not_empty(in.game_module_env)) return stand_aside();
    if (module_beside) return stand_aside();
    if (kit.empty()) return stand_aside("installer: no kit next to the program and no game-code module\n");

    // Every path below is built on the data folder: an empty one would put the game and
    // its scratch folders at the root or in the current folder.
    const std::string data = in.data_dir_env ? *in.data_dir_env : in.app_data_dir();
    if (data.empty()) {
        Decision d;
        d.kind = Decision::Kind::Error;
        d.error = kNoDataFolder;
        return d;
    }

    Job job;
    job.kit_folder = kit;
    job.data_folder = data;
    job.build_id = read_text(P(kit) / "BUILD_ID");
    // An empty SKARVEL_GAME_DIR names no folder, as in start-up's own search.
    job.game_folder = !in.game_dir_option.empty()        ? in.game_dir_option
                      : set_and_not_empty(in.game_dir_env) ? *in.game_dir_env
                                                           : data + "/game";
    const std::filesystem::path module = P(data) / "gamecode" / ("gamecode" + in.library_suffix);
    job.unpack = !present(P(job.game_folder) / "game.EXE");
    job.build = job.unpack || !present(module) ||
                read_text(P(data) / "gamecode" / "build_id.txt") != job.build_id;

    Decision d;
    d.module_path = S(module);
    d.game_folder = job.game_folder;
    d.log_line = "installer: kit " + kit + " (" + job.build_id + "), game " + job.game_folder +
                 (job.unpack ? " (missing)" : "") + ", module " + d.module_path + (job.build ? " (to build)" : "") +
                 "\n";
    if (!job.unpack && !job.build) {
        d.kind = Decision::Kind::Ready;
        return d;
    }
    d.kind = Decision::Kind::Install;
    d.title = job.unpack ? "SKARVEL - FIRST START" : "SKARVEL - UPDATING";
    d.step_count = (job.unpack ? 1 : 0) + (job.build ? 2 : 0);
    d.job = std::move(job);
    return d;
}

}  // namespace installer
