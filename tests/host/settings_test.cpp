// The settings record: file keys, SKARVEL_ variables, the parameter line, and saving
// one key into "skarvel.ini".
#include "host/settings.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Env = std::vector<std::pair<const char*, const char*>>;

// The settings path as the failure line names it: absolute, with "/" separators.
std::string cannot_write_line(const std::string& path) {
    // The test passes the path it built itself; making it absolute and using "/" gives the form in
    // which the settings code prints it.
    return "settings: cannot write " + std::filesystem::absolute(path).generic_string() + "\n";
}
using Check = std::function<void(const settings::Settings&)>;

// SetUp clears these so that a value from the shell that runs the tests cannot change a result. A
// variable that load reads but this list lacks would leak into the cases.
const char* const kVariables[] = {
    "SKARVEL_HIDPI",    "SKARVEL_FULLSCREEN",   "SKARVEL_FRAMERATE",     "SKARVEL_VSYNC",      "SKARVEL_RENDERER",
    "SKARVEL_RENDER_SCALE", "SKARVEL_DRAW_DISTANCE", "SKARVEL_AI_LOD", "SKARVEL_EXTRA_ARGS",
};

// The two blanks before -FrameRateMax0 are what remains when a frame-rate switch is cut from the
// end of a line, as "-Pal16 -FrameRateMax21" shows further down. The last three switches are added
// for the GPU renderer.
const char* const kDefaultParams =
    "-DoRealLock -OpaqueBlackLevel3 -TextureSquareOnly -Pal16 -CorrectRatioTextures -NoDither "
    "-TextureVideoMem268435456  -FrameRateMax0 -D3D -ZBuffer -Alpha";

// The settings record and the environment belong to the whole process. The fixture therefore gives
// each test its own folder and a cleared set of variables, and afterwards puts both the record and
// the variables back.
class Settings : public testing::Test {
protected:
    void SetUp() override {
        record_ = *settings::get();
        dir_ = testsupport::make_temp_dir("settings");
        for (const char* name : kVariables) {
            const char* value = SDL_getenv_unsafe(name);
            // An unset variable is stored as nullopt and not as "", because the two differ: an
            // empty SKARVEL_FULLSCREEN overrides the file. The text is copied before unset_env,
            // which may invalidate the pointer.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            testsupport::unset_env(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) testsupport::set_env(name, value->c_str());
            else testsupport::unset_env(name);
        }
        testsupport::remove_tree(dir_);
        *settings::edit() = record_;  // later tests in this process start from it
    }

    std::string ini() const { return dir_ + "/skarvel.ini"; }

    // Loads with that file text (none when null) and those variables set.
    const settings::Settings& load(const char* text, const Env& env = {}) {
        // Removing the old file first makes a null text mean that there is no file, even on a
        // second load in the same test.
        std::filesystem::remove(ini());
        if (text) {
            EXPECT_TRUE(testsupport::write_text(ini(), text));
        }
        // The variables exist just for the duration of the load, so a later load in the same test
        // reads the file alone.
        for (const auto& [name, value] : env) testsupport::set_env(name, value);
        settings::load(dir_);
        for (const auto& [name, value] : env) testsupport::unset_env(name);
        // The reference is to the live record, so a later load, edit or save may change what it
        // shows. A test that needs the earlier state has to copy it.
        return *settings::get();
    }

    // save writes to the path that the last load has set, so a load must come first. The text is
    // returned whole, to let the tests compare line ends too.
    std::string save_and_read(const std::string& key, const std::string& value) {
        settings::save(key, value);
        return testsupport::read_text(ini());
    }

    std::string dir_;
    settings::Settings record_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Settings, NoFileGivesTheDefaults) {
    const settings::Settings& s = load(nullptr);
    EXPECT_EQ(s.params, kDefaultParams);
    EXPECT_EQ(s.game_frame_rate, 60);
    EXPECT_FALSE(s.fullscreen);
    // -1 is what "auto" reads as; the zeros of framerate, renderscale, hudscale and triggermode
    // below stand for "game", "auto", "auto" and "both".
    EXPECT_EQ(s.hidpi, -1);
    EXPECT_EQ(s.windowwidth, 1280);
    EXPECT_EQ(s.windowheight, 960);
    EXPECT_FALSE(s.filter_nearest);
    EXPECT_FALSE(s.integerscale);
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.framerate, 0);
    EXPECT_TRUE(s.renderer_gpu);
    EXPECT_EQ(s.renderscale, 0);
    EXPECT_TRUE(s.widescreen);
    EXPECT_TRUE(s.custommodes);
    EXPECT_EQ(s.hudscale, 0.0f);
    EXPECT_EQ(s.drawdistance, 2.0f);
    EXPECT_TRUE(s.controllermenus);
    EXPECT_FALSE(s.ailod);
    EXPECT_TRUE(s.controllerpreset);
    EXPECT_TRUE(s.pitchsmoothing);
    EXPECT_TRUE(s.alltracks);
    EXPECT_EQ(s.triggermode, 0);
}

TEST_F(Settings, ASecondLoadStartsFromTheDefaults) {
    load("[Recomp]\nvsync=0\n");
    // Leaves two traces, vsync from the file and a width set in memory. The next load must drop
    // both and not build on the record as it stands.
    settings::edit()->windowwidth = 777;
    const settings::Settings& s = load(nullptr);
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.windowwidth, 1280);
}

TEST_F(Settings, KeysAndVariables) {
    // A variable wins over the key of the same setting. For most switches 1, yes and true count as
    // on in any case and other words, "on" included, as off; widescreen works the other way round,
    // with 0 and off turning it off and "false" leaving it on.
    const struct {
        const char* what;
        const char* file;
        Env env;
        Check check;
    } cases[] = {
        {"fullscreen yes", "[Recomp]\nfullscreen=YES\n", {}, [](auto& s) { EXPECT_TRUE(s.fullscreen); }},
        {"fullscreen on is false", "[Recomp]\nfullscreen=on\n", {}, [](auto& s) { EXPECT_FALSE(s.fullscreen); }},
        {"SKARVEL_FULLSCREEN over the key", "[Recomp]\nfullscreen=0\n", {{"SKARVEL_FULLSCREEN", "1"}},
         [](auto& s) { EXPECT_TRUE(s.fullscreen); }},
        {"empty SKARVEL_FULLSCREEN is present", "[Recomp]\nfullscreen=true\n", {{"SKARVEL_FULLSCREEN", ""}},
         [](auto& s) { EXPECT_FALSE(s.fullscreen); }},
        {"hidpi AUTO", "[Recomp]\nhidpi=AUTO\n", {}, [](auto& s) { EXPECT_EQ(s.hidpi, -1); }},
        {"hidpi on", "[Recomp]\nhidpi=on\n", {}, [](auto& s) { EXPECT_EQ(s.hidpi, 0); }},
        {"hidpi true", "[Recomp]\nhidpi=True\n", {}, [](auto& s) { EXPECT_EQ(s.hidpi, 1); }},
        {"SKARVEL_HIDPI over the key", "[Recomp]\nhidpi=1\n", {{"SKARVEL_HIDPI", "auto"}},
         [](auto& s) { EXPECT_EQ(s.hidpi, -1); }},
        {"small window", "[Recomp]\nwindowwidth=100\nwindowheight=abc\n", {}, [](auto& s) {
             // 100 is raised to the smallest width of 320. Text without a number also ends at the
             // minimum, here 240, and not at the default of 960.
             EXPECT_EQ(s.windowwidth, 320);
             EXPECT_EQ(s.windowheight, 240);
         }},
        {"large window", "[Recomp]\nwindowwidth= 1920px\nwindowheight=1080\n", {}, [](auto& s) {
             // The blank before the number and the letters after it are ignored.
             EXPECT_EQ(s.windowwidth, 1920);
             EXPECT_EQ(s.windowheight, 1080);
         }},
        {"filter Nearest", "[Recomp]\nfilter=Nearest\n", {}, [](auto& s) { EXPECT_TRUE(s.filter_nearest); }},
        {"filter linear", "[Recomp]\nfilter=linear\n", {}, [](auto& s) { EXPECT_FALSE(s.filter_nearest); }},
        {"integerscale and vsync", "[Recomp]\nintegerscale=1\nvsync=0\n", {}, [](auto& s) {
             EXPECT_TRUE(s.integerscale);
             EXPECT_FALSE(s.vsync);
         }},
        {"unlimited turns vsync off", "[Recomp]\nframerate=Unlimited\n", {}, [](auto& s) {
             // "unlimited" clears vsync although the file has no vsync key and the default is on.
             EXPECT_EQ(s.framerate, -1);
             EXPECT_FALSE(s.vsync);
         }},
        {"SKARVEL_VSYNC turns it back on", "[Recomp]\nframerate=unlimited\n", {{"SKARVEL_VSYNC", "1"}},
         [](auto& s) {
             // SKARVEL_VSYNC has the last word, over the value that "unlimited" has set.
             EXPECT_EQ(s.framerate, -1);
             EXPECT_TRUE(s.vsync);
         }},
        {"framerate display", "[Recomp]\nframerate=DISPLAY\n", {}, [](auto& s) { EXPECT_EQ(s.framerate, -2); }},
        {"framerate game", "[Recomp]\nframerate=game\n", {}, [](auto& s) { EXPECT_EQ(s.framerate, 0); }},
        {"framerate negative", "[Recomp]\nframerate=-5\n", {}, [](auto& s) { EXPECT_EQ(s.framerate, 0); }},
        {"framerate number", "[Recomp]\nframerate=144\n", {}, [](auto& s) {
             // A plain number leaves vsync at its default, unlike "unlimited".
             EXPECT_EQ(s.framerate, 144);
             EXPECT_TRUE(s.vsync);
         }},
        {"SKARVEL_FRAMERATE over the key", "[Recomp]\nframerate=60\n", {{"SKARVEL_FRAMERATE", "unlimited"}},
         [](auto& s) {
             // The variable has the same side effect as the key: it switches vsync off too.
             EXPECT_EQ(s.framerate, -1);
             EXPECT_FALSE(s.vsync);
         }},
        {"software renderer", "[Recomp]\nrenderer=SoftWare\n", {}, [](auto& s) {
             // The GPU switches must be absent from the game's line here, since the software
             // renderer does not get them.
             EXPECT_FALSE(s.renderer_gpu);
             EXPECT_EQ(s.params.find("-D3D"), std::string::npos);
             EXPECT_EQ(s.params.find("-ZBuffer"), std::string::npos);
             EXPECT_EQ(s.params.find("-Alpha"), std::string::npos);
         }},
        {"SKARVEL_RENDERER over the key", "[Recomp]\nrenderer=software\n", {{"SKARVEL_RENDERER", "gpu"}},
         [](auto& s) { EXPECT_TRUE(s.renderer_gpu); }},
        {"SKARVEL_RENDERER software", nullptr, {{"SKARVEL_RENDERER", "SOFTWARE"}},
         [](auto& s) { EXPECT_FALSE(s.renderer_gpu); }},
        {"renderscale auto", "[Recomp]\nrenderscale=auto\n", {}, [](auto& s) { EXPECT_EQ(s.renderscale, 0); }},
        {"renderscale 3", "[Recomp]\nrenderscale=3\n", {}, [](auto& s) { EXPECT_EQ(s.renderscale, 3); }},
        {"SKARVEL_RENDER_SCALE over the key", "[Recomp]\nrenderscale=3\n", {{"SKARVEL_RENDER_SCALE", "2"}},
         [](auto& s) { EXPECT_EQ(s.renderscale, 2); }},
        {"custommodes off", "[Recomp]\ncustommodes=0\n", {}, [](auto& s) { EXPECT_FALSE(s.custommodes); }},
        {"drawdistance", "[Recomp]\ndrawdistance=3.5\n", {}, [](auto& s) { EXPECT_EQ(s.drawdistance, 3.5f); }},
        {"SKARVEL_DRAW_DISTANCE over the key", "[Recomp]\ndrawdistance=3.5\n", {{"SKARVEL_DRAW_DISTANCE", "1.25"}},
         [](auto& s) { EXPECT_EQ(s.drawdistance, 1.25f); }},
        {"ailod", "[Recomp]\nailod=yes\n", {}, [](auto& s) { EXPECT_TRUE(s.ailod); }},
        {"SKARVEL_AI_LOD with numbers", nullptr, {{"SKARVEL_AI_LOD", "0.5,2"}}, [](auto& s) { EXPECT_TRUE(s.ailod); }},
        {"SKARVEL_AI_LOD 0 over the key", "[Recomp]\nailod=1\n", {{"SKARVEL_AI_LOD", "0"}},
         [](auto& s) { EXPECT_FALSE(s.ailod); }},
        {"hudscale auto", "[Recomp]\nhudscale=Auto\n", {}, [](auto& s) { EXPECT_EQ(s.hudscale, 0.0f); }},
        {"hudscale", "[Recomp]\nhudscale=1.5\n", {}, [](auto& s) { EXPECT_EQ(s.hudscale, 1.5f); }},
        {"four booleans off",
         "[Recomp]\ncontrollerpreset=0\nalltracks=no\npitchsmoothing=off\ncontrollermenus=false\n", {},
         [](auto& s) {
             EXPECT_FALSE(s.controllerpreset);
             EXPECT_FALSE(s.alltracks);
             EXPECT_FALSE(s.pitchsmoothing);
             EXPECT_FALSE(s.controllermenus);
         }},
        {"triggermode axis", "[Recomp]\ntriggermode=axis\n", {}, [](auto& s) { EXPECT_EQ(s.triggermode, 1); }},
        {"triggermode BUTTONS", "[Recomp]\ntriggermode=BUTTONS\n", {}, [](auto& s) { EXPECT_EQ(s.triggermode, 2); }},
        {"triggermode both", "[Recomp]\ntriggermode=both\n", {}, [](auto& s) { EXPECT_EQ(s.triggermode, 0); }},
        {"widescreen false stays on", "[Recomp]\nwidescreen=false\n", {}, [](auto& s) { EXPECT_TRUE(s.widescreen); }},
        {"widescreen OFF", "[Recomp]\nwidescreen=OFF\n", {}, [](auto& s) { EXPECT_FALSE(s.widescreen); }},
        {"widescreen 0", "[Recomp]\nwidescreen=0\n", {}, [](auto& s) { EXPECT_FALSE(s.widescreen); }},
        {"SKARVEL_EXTRA_ARGS before the GPU switches", "[Settings]\nparams=-Pal16\n", {{"SKARVEL_EXTRA_ARGS", "-Foo -Alpha"}},
         [](auto& s) { EXPECT_EQ(s.params, "-Pal16 -FrameRateMax0 -Foo -Alpha -D3D -ZBuffer"); }},
        {"keys before any header do nothing", "vsync=0\n[Other]\nvsync=0\n", {}, [](auto& s) { EXPECT_TRUE(s.vsync); }},
        {"names in any case", "[ReCoMp]\nFrameRate=display\n", {}, [](auto& s) { EXPECT_EQ(s.framerate, -2); }},
        {"comments and odd lines",
         "[Recomp]\n# vsync=0\n; vsync=0\n=0\nvsync\nfullscreen = 1 \n", {}, [](auto& s) {
             // Both comment signs, a line without a key and a line without "=" are passed over, so
             // vsync keeps its default; the last line is still read, with the blanks around its
             // key and value trimmed.
             EXPECT_TRUE(s.vsync);
             EXPECT_TRUE(s.fullscreen);
         }},
        {"later lines and repeated sections win", "[recomp]\nvsync=0\n[Other]\n[Recomp]\nvsync=1\n", {},
         [](auto& s) { EXPECT_TRUE(s.vsync); }},
        {"header without its bracket", "[ recomp\nvsync=0\n", {}, [](auto& s) { EXPECT_FALSE(s.vsync); }},
        {"text after the bracket", "[Recomp] trailing\nvsync=0\n", {}, [](auto& s) { EXPECT_FALSE(s.vsync); }},
        {"CR LF file", "[Recomp]\r\nvsync=0\r\n", {}, [](auto& s) { EXPECT_FALSE(s.vsync); }},
        {"params keeps its case", "[SETTINGS]\nPARAMS= -Pal16  -NoDither \n", {},
         [](auto& s) { EXPECT_EQ(s.params, "-Pal16  -NoDither -FrameRateMax0 -D3D -ZBuffer -Alpha"); }},
        {"empty params keeps the default", "[Settings]\nparams=\n", {},
         [](auto& s) { EXPECT_EQ(s.params, kDefaultParams); }},
        {"params outside its section", "[Recomp]\nparams=-Pal16\n", {},
         [](auto& s) { EXPECT_EQ(s.params, kDefaultParams); }},
    };
    for (const auto& c : cases) {
        // The checks are lambdas that do not know their case, so the trace adds its name to each
        // failure inside them.
        SCOPED_TRACE(c.what);
        c.check(load(c.file, c.env));
    }
}

TEST_F(Settings, FrameRateSwitchOfTheParameterLine) {
    // The first -FrameRateMax switch is cut out up to the next blank and its number becomes the
    // rate; -FrameRateMax0 is then added at the end. 21 to 98 are kept, while 20, 99, 120 and -5
    // give 30, as does a line without the switch. A switch with 0 or without a number gives 0.
    const struct {
        const char* params;
        // The blanks around the removed switch stay, which explains the leading or double blanks.
        // The match is by case and looks inside words: "x-FrameRateMax40y z" leaves "x z", and
        // "-framerateMax40" is not touched.
        const char* result;
        int32_t rate;
    } cases[] = {
        {"-Pal16 -FrameRateMax120 -NoDither", "-Pal16  -NoDither -FrameRateMax0", 30},
        {"-FrameRateMax0", " -FrameRateMax0", 0},
        {"-Pal16 -FrameRateMax21", "-Pal16  -FrameRateMax0", 21},
        {"-FrameRateMax98 -Pal16", " -Pal16 -FrameRateMax0", 98},
        {"-FrameRateMax20", " -FrameRateMax0", 30},
        {"-FrameRateMax99", " -FrameRateMax0", 30},
        {"-FrameRateMax-5", " -FrameRateMax0", 30},
        {"-FrameRateMax", " -FrameRateMax0", 0},
        {"-FrameRateMaxfast -Pal16", " -Pal16 -FrameRateMax0", 0},
        {"-FrameRateMax25 -FrameRateMax50", " -FrameRateMax50 -FrameRateMax0", 25},
        {"-framerateMax40", "-framerateMax40 -FrameRateMax0", 30},
        {"-Pal16", "-Pal16 -FrameRateMax0", 30},
        {"x-FrameRateMax40y z", "x z -FrameRateMax0", 40},
    };
    for (const auto& c : cases) {
        // The software renderer keeps -D3D, -ZBuffer and -Alpha out of the line, so the expected
        // text ends with the frame-rate switch.
        const std::string file = std::string("[Settings]\nparams=") + c.params + "\n[Recomp]\nrenderer=software\n";
        const settings::Settings& s = load(file.c_str());
        EXPECT_EQ(s.params, c.result) << c.params;
        EXPECT_EQ(s.game_frame_rate, c.rate) << c.params;
    }
}

TEST_F(Settings, GpuSwitchesAreAddedOnlyWhenMissing) {
    // A switch counts as present if its text occurs anywhere, so "-D3DX" stands in for -D3D and
    // "-AlphaBlend" for -Alpha. Case matters: "-d3d" does not count, and -D3D is still added. The
    // missing ones follow the frame-rate switch.
    const struct {
        const char* params;
        const char* result;
    } cases[] = {
        {"-ZBuffer", "-ZBuffer -FrameRateMax0 -D3D -Alpha"},
        {"-D3DX -AlphaBlend", "-D3DX -AlphaBlend -FrameRateMax0 -ZBuffer"},
        {"-d3d", "-d3d -FrameRateMax0 -D3D -ZBuffer -Alpha"},
    };
    for (const auto& c : cases) {
        const std::string file = std::string("[Settings]\nparams=") + c.params + "\n";
        EXPECT_EQ(load(file.c_str()).params, c.result) << c.params;
    }
}

TEST_F(Settings, SaveRewritesOneKeyOfTheRecompSection) {
    // The file comes back with CR LF on each line, whatever it had before. An existing key is
    // rewritten as key=value without its blanks; a new one goes after the last non-empty line of
    // the first [Recomp] section, before any blank lines that separate it from the next header.
    // Without such a section, one is added at the end.
    const struct {
        const char* what;
        const char* before;  // null: no file
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"replaces in place, key as spelled by the caller", "# top\r\n[Recomp]\r\n  vsync = 1  \r\nfps=1\r\n",
         "VSync", "0", "# top\r\n[Recomp]\r\nVSync=0\r\nfps=1\r\n"},
        {"no file", nullptr, "VSync", "0", "[Recomp]\r\nVSync=0\r\n"},
        {"empty file", "", "VSync", "0", "[Recomp]\r\nVSync=0\r\n"},
        {"no such section", "[Other]\nvsync=1\n", "vsync", "0", "[Other]\r\nvsync=1\r\n[Recomp]\r\nvsync=0\r\n"},
        {"a key in a later section is edited there", "[recomp]\nfps=1\n[Other]\n[RECOMP]\nvsync=1\n", "vsync", "0",
         "[recomp]\r\nfps=1\r\n[Other]\r\n[RECOMP]\r\nvsync=0\r\n"},
        {"a new key goes into the first section", "[recomp]\nfps=1\n[Other]\n[RECOMP]\nx=1\n", "vsync", "0",
         "[recomp]\r\nfps=1\r\nvsync=0\r\n[Other]\r\n[RECOMP]\r\nx=1\r\n"},
        {"a byte-order mark is not written back", "\xEF\xBB\xBF[Recomp]\r\nvsync=1\r\n", "vsync", "0",
         "[Recomp]\r\nvsync=0\r\n"},
        {"after the last non-empty line", "[Recomp]\nfps=1\n; note\n\n\n[Other]\nx=1\n", "vsync", "0",
         "[Recomp]\r\nfps=1\r\n; note\r\nvsync=0\r\n\r\n\r\n[Other]\r\nx=1\r\n"},
        {"empty section ends at the next header", "[Recomp]\n\n[Other]\n", "vsync", "0",
         "[Recomp]\r\n\r\nvsync=0\r\n[Other]\r\n"},
        {"section at the end", "[ Recomp ]\nfps=1", "vsync", "0", "[ Recomp ]\r\nfps=1\r\nvsync=0\r\n"},
        {"one CR dropped, keys trimmed", "[Recomp]\r\nx=1\r\r\n", "X", "2", "[Recomp]\r\nX=2\r\n"},
        {"other keys with the name in them", "[Recomp]\nvsync2=1\n#vsync=1\n", "vsync", "0",
         "[Recomp]\r\nvsync2=1\r\n#vsync=1\r\nvsync=0\r\n"},
    };
    for (const auto& c : cases) {
        // Besides writing the file, this tells the settings code which path the save below has to
        // edit.
        load(c.before);
        // A copy, because get() points at the live record and would show a change on both sides of
        // the comparison.
        const settings::Settings before = *settings::get();
        EXPECT_EQ(save_and_read(c.key, c.value), c.after) << c.what;
        // The text is first written to this second name, and after a successful save nothing of it
        // may be left behind.
        EXPECT_FALSE(testsupport::exists(ini() + ".new")) << c.what;
        EXPECT_EQ(settings::get()->vsync, before.vsync) << c.what;  // the record is the caller's
    }
}

// A saved key must be what the next start reads, where the file holds it twice.
TEST_F(Settings, SaveEditsTheOccurrenceThatLoadingReads) {
    // Loading lets the last occurrence win, so the edit has to go there too. Changing the first
    // vsync would leave the later line with 1, and the next start would undo the player's choice.
    const struct {
        const char* what;
        const char* before;
        const char* after;
    } cases[] = {
        {"a second section", "[Recomp]\nvsync=1\nfps=1\n[Other]\nvsync=1\n[Recomp]\nvsync=1\n",
         "[Recomp]\r\nvsync=1\r\nfps=1\r\n[Other]\r\nvsync=1\r\n[Recomp]\r\nvsync=0\r\n"},
        {"a key twice", "[Recomp]\nvsync=1\n; note\nVSYNC = 1\n[Other]\n",
         "[Recomp]\r\nvsync=1\r\n; note\r\nvsync=0\r\n[Other]\r\n"},
    };
    for (const auto& c : cases) {
        // Confirms that the file gives true before the save, so the false after reloading can come
        // just from the edited line.
        EXPECT_TRUE(load(c.before).vsync) << c.what;
        EXPECT_EQ(save_and_read("vsync", "0"), c.after) << c.what;
        // Reads the file again, since save does not alter the record in memory.
        settings::load(dir_);
        EXPECT_FALSE(settings::get()->vsync) << c.what;
    }
}

// Windows editors put a byte-order mark before the first header.
TEST_F(Settings, ALeadingByteOrderMarkIsSkipped) {
    EXPECT_FALSE(load("\xEF\xBB\xBF[Recomp]\r\nvsync=0\r\n").vsync);
    // Here the mark stands before a key outside any section; the header on the next line must
    // still be recognised.
    EXPECT_TRUE(load("\xEF\xBB\xBFvsync=0\r\n[Recomp]\r\nfullscreen=1\r\n").fullscreen);
}

// Nothing but a regular file of at most 1 MB is read: a FIFO would block start-up and a
// link to a device fill the memory. Such a file gets the defaults, and is never replaced.
TEST_F(Settings, AFileThatMustNotBeReadGivesTheDefaults) {
    namespace fs = std::filesystem;
    const std::string path = fs::absolute(ini()).generic_string();
    // vsync=0 tells the two outcomes apart: it is false if the file was read and true if the
    // defaults were used. The padding of line ends brings the file to one byte over the limit of
    // 1048576.
    std::string big = "[Recomp]\nvsync=0\n";
    big.resize((1 << 20) + 1, '\n');
    const struct {
        const char* what;
        // Returns false where the platform cannot make such a file, and the case is then skipped
        // instead of failed.
        std::function<bool()> make;
        std::string line;
    } cases[] = {
        {"a FIFO", [&] { return testsupport::make_fifo(ini()); }, " is not a regular file; using the defaults\n"},
        {"a link to a device",
         [&] {
             std::error_code ec;
             // /dev/zero has no end, so reading through this link would not finish. The error_code
             // form reports a refused link through ec and does not throw.
             if (testsupport::exists("/dev/zero")) fs::create_symlink("/dev/zero", ini(), ec);
             return testsupport::exists("/dev/zero") && !ec;
         },
         " is not a regular file; using the defaults\n"},
        {"over 1 MB", [&] { return testsupport::write_text(ini(), big); }, " is larger than 1 MB; using the defaults\n"},
    };
    for (const auto& c : cases) {
        fs::remove(ini());
        if (!c.make()) {
            std::printf("skipped: cannot make %s here\n", c.what);
            continue;
        }
        // symlink_status looks at the link itself and not at its target, so the later comparison
        // notices a link that was replaced by a regular file.
        const fs::file_type type = fs::symlink_status(ini()).type();
        testing::internal::CaptureStderr();
        settings::load(dir_);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "settings: " + path + c.line) << c.what;
        EXPECT_TRUE(settings::get()->vsync) << c.what;
        testing::internal::CaptureStderr();
        // Saving needs the old text to edit, and this file was refused on loading. The save has to
        // fail with the usual line and leave both the entry and the folder as they were.
        settings::save("vsync", "0");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), cannot_write_line(ini())) << c.what;
        EXPECT_EQ(fs::symlink_status(ini()).type(), type) << c.what;
        EXPECT_FALSE(testsupport::exists(ini() + ".new")) << c.what;
    }
    // The last case leaves the large file in place; its size shows that the save did not shorten
    // it.
    EXPECT_EQ(fs::file_size(ini()), big.size());
    // Exactly 1 MB is still read.
    big.resize(1 << 20);
    ASSERT_TRUE(testsupport::write_text(ini(), big));
    settings::load(dir_);
    EXPECT_FALSE(settings::get()->vsync);
}

TEST_F(Settings, AFailedSaveLogsAndKeepsTheOldFile) {
    const std::string line = cannot_write_line(ini());

    // The new file cannot be written.
    load("[Recomp]\nvsync=1\n");
    // A folder under the name of the new file makes opening it for writing fail, while the old
    // file remains intact.
    std::filesystem::create_directory(ini() + ".new");
    testing::internal::CaptureStderr();
    settings::save("vsync", "0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(testsupport::read_text(ini()), "[Recomp]\nvsync=1\n");
    // Clears the obstacle, so the failure in the next part can come just from the settings path
    // itself.
    std::filesystem::remove(ini() + ".new");

    // The settings file is a folder: it is neither read as empty nor replaced.
    load(nullptr);
    std::filesystem::create_directory(ini());
    // Loads once more now that the folder exists; the load above ran without any entry at this
    // path.
    settings::load(dir_);
    testing::internal::CaptureStderr();
    settings::save("vsync", "0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(std::filesystem::is_directory(ini()));
    // No half-finished copy may remain after a refused save either.
    EXPECT_FALSE(testsupport::exists(ini() + ".new"));
}

TEST_F(Settings, AnUnreadableFileIsNeverOverwritten) {
    load("[Recomp]\nvsync=1\n");
    namespace fs = std::filesystem;
    fs::permissions(ini(), fs::perms::none);
    // Some users, root among them, can read a file in spite of its permissions. Then the situation
    // cannot be produced, so the permissions are put back and the test is skipped.
    if (std::FILE* probe = std::fopen(ini().c_str(), "rb")) {
        std::fclose(probe);
        fs::permissions(ini(), fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "file permissions do not stop this user from reading";
    }
    testing::internal::CaptureStderr();
    // The load above has already succeeded, so the failure arises in save, which must read the
    // file again to keep its other lines. Taking it for empty would lose them.
    settings::save("vsync", "0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cannot_write_line(ini()));
    // The test itself needs read access again before it can compare the contents.
    fs::permissions(ini(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testsupport::read_text(ini()), "[Recomp]\nvsync=1\n");
}

TEST_F(Settings, AMissingGameFolderGetsNoFile) {
    settings::load(dir_ + "/missing");
    testing::internal::CaptureStderr();
    // save reports the failure and does not create the folder, so a mistyped game path leaves
    // nothing on disk.
    settings::save("vsync", "0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cannot_write_line(dir_ + "/missing/skarvel.ini"));
    EXPECT_FALSE(testsupport::exists(dir_ + "/missing"));
}

TEST_F(Settings, TheFilePathSurvivesAChangeOfFolder) {
    namespace fs = std::filesystem;
    const fs::path start = fs::current_path();
    fs::create_directory(dir_ + "/game");
    ASSERT_TRUE(testsupport::write_text(dir_ + "/game/skarvel.ini", "[Recomp]\nvsync=0\n"));
    fs::current_path(dir_);
    // The folder is given relative to the current one, and the path must be fixed at this moment.
    // Kept as "game", it would mean game/game after the change of folder below, and the save would
    // miss the file.
    settings::load("game");
    fs::current_path(dir_ + "/game");  // as start-up does
    settings::save("fullscreen", "1");
    // The working directory belongs to the process, so it is put back before the checks and before
    // TearDown deletes the folder.
    fs::current_path(start);
    EXPECT_FALSE(settings::get()->vsync);
    // The key is added to the file that was loaded, and its old lines change to CR LF.
    EXPECT_EQ(testsupport::read_text(dir_ + "/game/skarvel.ini"), "[Recomp]\r\nvsync=0\r\nfullscreen=1\r\n");
    EXPECT_FALSE(testsupport::exists(dir_ + "/game/game"));
}

TEST_F(Settings, TrimRemovesBlanksTabsAndLineEnds) {
    // Blanks, tabs, CR and LF go from both ends, and the blank inside "a b" stays. A vertical tab
    // is kept, which a trim based on isspace would remove.
    const std::pair<const char*, const char*> cases[] = {
        {" \t a b \r\n", "a b"}, {"\r\n\t ", ""}, {"", ""}, {"x", "x"}, {"\va\v", "\va\v"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(settings::trim(in), out) << in;
}

}  // namespace
