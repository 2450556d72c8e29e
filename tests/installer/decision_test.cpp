// The install decision as a function of the environment, the program's folder, the
// --game-dir value and the data folder, on scratch folders.
#include "installer/decision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using installer::Decision;
using installer::DecisionInputs;
using Kind = installer::Decision::Kind;
using testsupport::write_text;

// Each table row builds a scratch world of program folder, kit and data folder, changes files or
// inputs, and runs installer::decide once. The decision is then compared in full: its kind, log
// line, folders, title, step count, error and, for an install, the job. Expected texts carry marks
// that are replaced with the world's real paths. The data folder is handed over as a callback, so
// the table can also check whether it was asked for at all.
const std::string kSuffix = plat::host()->modules->suffix();

// A program folder with a kit beside it and a data folder; what lies in them is the case's.
struct World {
    // The later paths are built from root and program, so the members must stay in this order.
    std::string root = testsupport::make_temp_dir("decision");
    std::string program = root + "/program";
    std::string kit = program + "/kit";
    std::string data = root + "/data";
    // Counts how often the decision asked for the data folder.
    int data_asked = 0;

    World() {
        fs::create_directories(kit);
        // This identity is what build_id.txt must match for a module to count as built by this
        // kit.
        write_text(kit + "/BUILD_ID", "kit-test-1\n");
    }
    // The game files and a module built by this kit, in the data folder.
    void install(const std::string& build_id_text = "kit-test-1\n") {
        // Without an argument this leaves a complete installation, so a case needs to spoil only
        // the one thing it is about.
        fs::create_directories(data + "/game");
        write_text(data + "/game/game.EXE", "MZ");
        fs::create_directories(data + "/gamecode");
        write_text(data + "/gamecode/gamecode" + kSuffix, "module");
        write_text(data + "/gamecode/build_id.txt", build_id_text);
    }
    DecisionInputs inputs() {
        DecisionInputs in;
        in.base_folder = program + "/";
        in.library_suffix = kSuffix;
        // The callback holds a pointer to this world, so the world must neither move nor end while
        // the inputs are in use.
        in.app_data_dir = [this] {
            // One request is expected, but none when the decision is to stand aside or
            // SKARVEL_DATA_DIR is set, even to an empty text.
            ++data_asked;
            return data;
        };
        return in;
    }
    std::string module() const { return (fs::path(data) / "gamecode" / ("gamecode" + kSuffix)).string(); }
    std::string fill(std::string text) const {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<kit>", kit},
                                          {"<data>", data}, {"<root>", root}, {"<module>", module()}}) {
            // The search starts again from the front after each replacement. It ends because the
            // scratch paths contain none of the marks.
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), value);
        }
        return text;
    }
};

struct Case {
    const char* what;
    // Runs after the inputs are made and before the decision, so it can change both the files on
    // disk and the inputs.
    std::function<void(World&, DecisionInputs&)> arrange;
    Kind kind;
    const char* log_line;  // "<kit>", "<data>", "<root>", "<module>" stand for the world's
    const char* game_folder = "";
    const char* title = "";
    int step_count = 0;
    const char* error = "";
};

// The line for a finished installation: neither the game folder nor the module carries a remark
// such as (missing) or (to build).
const char* const kReadyLine = "installer: kit <kit> (kit-test-1), game <data>/game, module <module>\n";

TEST(Decision, Table) {
    const Case cases[] = {
        {"a named module: nothing is looked at",
         [](World& w, DecisionInputs& in) { w.install(); in.game_module_env = "elsewhere" + kSuffix; },
         Kind::StandAside, ""},
        {"an empty SKARVEL_GAME_MODULE is no module",
         [](World& w, DecisionInputs& in) { w.install(); in.game_module_env = ""; },
         Kind::Ready, kReadyLine, "<data>/game"},
        {"a module beside the program wins over the kit, silently",
         [](World& w, DecisionInputs&) { write_text(w.program + "/gamecode" + kSuffix, "module"); },
         Kind::StandAside, ""},
        {"neither kit nor module",
         [](World& w, DecisionInputs&) { fs::remove_all(w.kit); },
         Kind::StandAside, "installer: no kit next to the program and no game-code module\n"},
        {"a kit without a known program folder is not looked for in the current folder",
         [](World&, DecisionInputs& in) { in.base_folder = ""; },
         Kind::StandAside, "installer: no kit next to the program and no game-code module\n"},
        {"everything installed by this kit", [](World& w, DecisionInputs&) { w.install(); },
         Kind::Ready, kReadyLine, "<data>/game"},
        {"an identity ending in LF equals one ending in CR LF",
         [](World& w, DecisionInputs&) { w.install("kit-test-1\r\n"); },
         Kind::Ready, kReadyLine, "<data>/game"},
        {"a trailing tab makes them differ: one update",
         [](World& w, DecisionInputs&) { w.install("kit-test-1\t\n"); },
         Kind::Install, "installer: kit <kit> (kit-test-1), game <data>/game, module <module> (to build)\n",
         "<data>/game", "SKARVEL - UPDATING", 2},
        {"SKARVEL_KIT without BUILD_ID: an empty identity equals a blank build_id.txt",
         [](World& w, DecisionInputs& in) {
             // A space and line ends alone count as an empty identity, and so does a kit folder
             // without BUILD_ID. The two are equal, so nothing is built.
             w.install(" \r\n\n");
             fs::create_directories(w.root + "/other-kit");
             in.kit_env = w.root + "/other-kit";
         },
         Kind::Ready, "installer: kit <root>/other-kit (), game <data>/game, module <module>\n", "<data>/game"},
        {"the kit in ../Resources, logged folded",
         [](World& w, DecisionInputs&) {
             // The kit beside the program has to go first, so that only the one in Resources can
             // be found. The log must show its path without the "..".
             fs::remove_all(w.kit);
             fs::create_directories(w.root + "/Resources/kit");
             write_text(w.root + "/Resources/kit/BUILD_ID", "kit-test-1");
             w.install();
         },
         Kind::Ready, "installer: kit <root>/Resources/kit (kit-test-1), game <data>/game, module <module>\n",
         "<data>/game"},
        {"no game files: first start, three steps", [](World&, DecisionInputs&) {},
         Kind::Install,
         "installer: kit <kit> (kit-test-1), game <data>/game (missing), module <module> (to build)\n",
         "<data>/game", "SKARVEL - FIRST START", 3},
        {"the module missing",
         [](World& w, DecisionInputs&) { w.install(); fs::remove(w.module()); },
         Kind::Install, "installer: kit <kit> (kit-test-1), game <data>/game, module <module> (to build)\n",
         "<data>/game", "SKARVEL - UPDATING", 2},
        {"--game-dir wins over SKARVEL_GAME_DIR and is installed into",
         [](World& w, DecisionInputs& in) {
             w.install();
             // The named folder does not exist, while the one from the environment holds the game.
             // If the environment won, the result would be Ready. Missing game files also cause a
             // build, although the installed module is current.
             in.game_dir_option = w.root + "/named";
             in.game_dir_env = w.data + "/game";
         },
         Kind::Install,
         "installer: kit <kit> (kit-test-1), game <root>/named (missing), module <module> (to build)\n",
         "<root>/named", "SKARVEL - FIRST START", 3},
        {"SKARVEL_GAME_DIR without --game-dir",
         [](World& w, DecisionInputs& in) {
             w.install();
             // Moving the files leaves none in the data folder's own game folder, so Ready can
             // only come from the environment's folder. The module is still looked for in the data
             // folder.
             fs::rename(w.data + "/game", w.root + "/env-game");
             in.game_dir_env = w.root + "/env-game";
         },
         Kind::Ready, "installer: kit <kit> (kit-test-1), game <root>/env-game, module <module>\n",
         "<root>/env-game"},
        {"an empty SKARVEL_GAME_DIR names no folder",
         [](World& w, DecisionInputs& in) { w.install(); in.game_dir_env = ""; },
         Kind::Ready, kReadyLine, "<data>/game"},
        {"SKARVEL_DATA_DIR over the program's data folder",
         [](World& w, DecisionInputs& in) {
             w.install();
             in.data_dir_env = w.data;
             // If this callback's folder were used, /nowhere would turn up in the log line and the
             // paths.
             in.app_data_dir = [] { return std::string("/nowhere"); };
         },
         Kind::Ready, kReadyLine, "<data>/game"},
        {"an empty SKARVEL_DATA_DIR is no data folder",
         [](World&, DecisionInputs& in) { in.data_dir_env = ""; },
         Kind::Error, "", "", "", 0, "There is no data folder for the game files."},
        {"no data folder from the platform either",
         [](World& w, DecisionInputs& in) {
             in.app_data_dir = [&w] {
                 // This replaces the counting callback, so it has to count for itself. The folder
                 // is asked for once even though the answer is empty.
                 ++w.data_asked;
                 return std::string();
             };
         },
         Kind::Error, "", "", "", 0, "There is no data folder for the game files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh world, so its files and its count start anew.
        World w;
        DecisionInputs in = w.inputs();
        c.arrange(w, in);
        const Decision d = installer::decide(in);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.log_line, w.fill(c.log_line));
        EXPECT_EQ(d.game_folder, w.fill(c.game_folder));
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.step_count, c.step_count);
        EXPECT_EQ(d.error, c.error);
        // Asking for the data folder may move the player's data: only when it is needed.
        EXPECT_EQ(w.data_asked, c.kind == Kind::StandAside || in.data_dir_env ? 0 : 1);
        // The module path is checked only for these two kinds, where the module is to be used or
        // built.
        if (c.kind == Kind::Ready || c.kind == Kind::Install) {
            EXPECT_EQ(d.module_path, w.module());
        }
        if (c.kind == Kind::Install) {
            // Three steps mean that the game files must be unpacked before the build; two steps
            // mean the build alone.
            EXPECT_EQ(d.job.unpack, c.step_count == 3);
            EXPECT_TRUE(d.job.build);
            EXPECT_EQ(d.job.game_folder, d.game_folder);
            EXPECT_EQ(d.job.data_folder, w.data);
            EXPECT_EQ(d.job.kit_folder, w.kit);
            EXPECT_EQ(d.job.build_id, "kit-test-1");
            // The decision names no installer, even when the job includes unpacking.
            EXPECT_EQ(d.job.installer_path, "");
        }
        testsupport::remove_tree(w.root);
    }
}

}  // namespace
