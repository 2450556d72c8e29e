// The controller hooks: the wait for a pad at start, the joystick mode and the Xbox-style
// preset, the pad's labels on the control screen, the speedometer and the lean value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "game/game_hooks.h"
#include "game/game_queries.h"
#include "runtime/module_interface.h"
#include "tests/game/game_child.h"
#include "tests/support/test_support.h"

namespace {

using gametest::count_of;
using gametest::run_child;
using gametest::rd;
using gametest::wr;

// The seven bindings lie 8 bytes apart, so binding 6 is at kBindings + 48. kSentinel fills the
// other dword of each pair to show a hook that writes more than the binding itself.
constexpr uint32_t kBindings = 0x53EAE4, kSentinel = 0xA5A5A5A5;
constexpr uint32_t kModeTable = 0x5D8954, kModeCount = 0x4EE984, kArea = 0x4DC0CC;


// Text with fewer than seven numbers leaves the remaining bindings at 0, because v starts at 0 and
// a failed read stores nothing else. Negative numbers go in as two's complement: -1 becomes
// 0xFFFFFFFF.
void set_bindings(const char* text) {
    std::istringstream in(text);
    for (uint32_t i = 0; i < 7; ++i) {
        int32_t v = 0;
        in >> v;
        wr(kBindings + 8 * i, static_cast<uint32_t>(v));
        wr(kBindings + 8 * i + 4, kSentinel);
    }
}

void report(const char* when) {
    std::string b;
    bool sentinels = true;
    for (uint32_t i = 0; i < 7; ++i) {
        b += " " + std::to_string(static_cast<int32_t>(rd(kBindings + 8 * i)));
        sentinels = sentinels && rd(kBindings + 8 * i + 4) == kSentinel;
    }
    std::fprintf(stderr, "report %s: CONTROLLER %u bindings%s sentinels %s\n", when, rd(game::kControllerVa), b.c_str(),
                 sentinels ? "intact" : "changed");
}

// The game starts with CONTROLLER and bindings from the case, reads its input settings,
// loads its options, draws frames; then the player changes a binding.
TEST(GameChild, Controller) {
    // Without this guard a plain run would reach getenv results that are null, since the parent
    // sets the two variables below just for the child, and atoi would read through the null
    // pointer.
    GAME_CHILD_ONLY("Controller");
    testsupport::guest_memory_once();
    wr(game::kControllerVa, static_cast<uint32_t>(std::atoi(std::getenv("SKARVEL_TEST_CONTROLLER"))));
    set_bindings(std::getenv("SKARVEL_TEST_BINDINGS"));
    wr(kModeTable + 12, 640);
    wr(kModeTable + 16, 480);
    wr(kModeTable + 24, 640 * 480);
    wr(kModeCount, 1);
    wr(kArea, 640 * 480);
    game_hook_input_loaded();
    game_hook_screen_mode_loaded();
    for (int i = 0; i < 3; ++i) game::frame_tick();
    report("start");
    // Changing the last binding makes the set differ from the one already reported, so a kept set
    // is logged again: -4 -5 -2 -3 5 4 0 ends in 6 in the forced case.
    wr(kBindings + 8 * 6, 6);
    for (int i = 0; i < 3; ++i) game::frame_tick();
    report("changed");
    // The control screen's text of the game's button 1.
    R.esp = 0x200000;
    R.eax = 0x210000;
    wr(R.eax + 4, 0);
    // The hook finds the text at esp + 24 and leaves its label at esp + 88. Nine bytes copy the
    // terminator too, and the cleared buffer prints as an empty string when no label is made, as
    // in the case without a pad.
    std::memcpy(M + R.esp + 24, "Button 1", 9);
    std::memset(M + R.esp + 88, 0, 64);
    const uint32_t taken = game_hook_joy_label();
    std::fprintf(stderr, "label %u \"%s\"\n", taken, reinterpret_cast<const char*>(M + R.esp + 88));
}

struct Folder {
    std::string dir = testsupport::make_temp_dir("game_controller");
    std::string state = dir + "/recomp_state.txt";
    ~Folder() { testsupport::remove_tree(dir); }
};

constexpr char kPreset[] =
    "controller: Xbox layout preset applied (RT/LT throttle/brake, LB/RB gears, A stunts)\n";

// In these cases a pad with CONTROLLER 0 and no Gamepad=1 in the file gets joystick mode 2 and the
// layout, and both marks are written. With the marks there, with mode 4 or without a pad, the
// bindings stay: 0 1 -2 -3 2 3 5 comes out as it went in.
TEST(ControllerPreset, APadAtStartSetsTheJoystickModeAndTheLayoutOnce) {
    const struct {
        const char* what;
        bool pad;
        const char* controller;
        const char* bindings;
        const char* state_before;  // null: none
        const char* lines[4];      // each once, in order
        const char* absent;
        const char* state_after;
    } cases[] = {
        {"first start with a pad",
         true, "0", "0 1 -2 -3 2 3 -1", nullptr,
         {"gamepad: ready after ", "controller found: CONTROLLER set to JOYSTICK (analog)\n", kPreset,
          "report start: CONTROLLER 2 bindings -4 -5 -2 -3 5 4 0 sentinels intact\n"},
         nullptr, "ScreenMode169=1920x1440\nDefaults=1\nGamepad=1\nPadLayout=1\n"},
        {"own bindings, the layout forced once before",
         true, "2", "0 1 -2 -3 2 3 5", "Defaults=1\nGamepad=1\nPadLayout=1\n",
         {"gamepad: ready after ", "controller: own joystick bindings kept: 0 1 -2 -3 2 3 5\n",
          "report start: CONTROLLER 2 bindings 0 1 -2 -3 2 3 5 sentinels intact\n",
          "controller: own joystick bindings kept: 0 1 -2 -3 2 3 6\n"},
         "Xbox layout", "Defaults=1\nGamepad=1\nPadLayout=1\n"},
        {"own bindings at the first pad start are forced",
         true, "0", "0 1 -2 -3 2 3 5", "Defaults=1\n",
         {"controller found", kPreset, "report start: CONTROLLER 2 bindings -4 -5 -2 -3 5 4 0 sentinels intact\n",
          "controller: own joystick bindings kept: -4 -5 -2 -3 5 4 6\n"},
         nullptr, "Defaults=1\nGamepad=1\nPadLayout=1\n"},
        {"the Xbox set already, not forced",
         true, "2", "-4 -5 -2 -3 5 4 0", "Defaults=1\nGamepad=1\n",
         {"gamepad: ready after ", "report start: CONTROLLER 2 bindings -4 -5 -2 -3 5 4 0 sentinels intact\n", nullptr,
          nullptr},
         "Xbox layout", "Defaults=1\nGamepad=1\n"},
        {"the other joystick mode stays",
         true, "4", "0 1 -2 -3 2 3 -1", "Defaults=1\n",
         {"(CONTROLLER 4)\n", "report start: CONTROLLER 4 bindings 0 1 -2 -3 2 3 -1 sentinels intact\n", nullptr,
          nullptr},
         "CONTROLLER set", "Defaults=1\nGamepad=1\n"},
        {"no pad",
         false, "0", "0 1 -2 -3 2 3 -1", "Defaults=1\n",
         {"gamepad: none after ", "(CONTROLLER 0)\n", "report start: CONTROLLER 0 bindings 0 1 -2 -3 2 3 -1", "label 0 \"\"\n"},
         "CONTROLLER set", "Defaults=1\n"},
    };
    for (const auto& c : cases) {
        Folder f;
        if (c.state_before) {
            ASSERT_TRUE(testsupport::write_text(f.state, c.state_before));
        }
        testsupport::Env env = {{"SKARVEL_TEST_CONTROLLER", c.controller}, {"SKARVEL_TEST_BINDINGS", c.bindings}};
        if (c.pad) env.push_back({"SKARVEL_VIRTUAL_PAD", "1"});
        const testsupport::RunResult run = run_child("Controller", f.dir, env);
        ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.output;
        size_t at = 0;
        for (const char* line : c.lines) {
            if (!line) continue;
            // Three frames run before each report, so a message that a hook repeats per frame
            // would be counted more than once here.
            EXPECT_EQ(count_of(run.output, line), 1u) << c.what << ": " << line << "\n" << run.output;
            // The search goes on from the previous match, which turns the list of lines into a
            // check of their order. A missing line leaves the start as it was, so the next lines
            // are still looked for.
            const size_t found = testsupport::find_after(run.output, line, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": out of order: " << line;
            if (found != std::string::npos) at = found;
        }
        if (c.absent) {
            EXPECT_EQ(run.output.find(c.absent), std::string::npos) << c.what << "\n" << run.output;
        }
        if (c.pad) {
            // The match has no closing quote: the label must begin with the game's own text and a
            // space, and what follows is left open.
            EXPECT_NE(run.output.find("label 1 \"Button 1 "), std::string::npos) << c.what << "\n" << run.output;
        }
        EXPECT_EQ(testsupport::read_text(f.state), c.state_after) << c.what;
    }
}

TEST(GameChild, Speedometer) {
    GAME_CHILD_ONLY("Speedometer");
    testsupport::guest_memory_once();
    // Static storage lets the lambda read the time without a capture. The clock moves by 16 ms per
    // frame, so the first frame is at 5016.
    static uint64_t now = 5000;
    game::clock_ms = [] { return now; };
    // Shown 0 and style 0 both count as hidden, so going from {1, 0} to {0, 3} logs nothing new.
    const struct {
        uint32_t shown, style;
    } frames[] = {{1, 2}, {1, 2}, {1, 3}, {1, 0}, {0, 3}, {0, 3}, {1, 1}, {0, 1}};
    for (const auto& f : frames) {
        wr(0x4F0DC8, f.shown);
        wr(0x4F0DCC, f.style);
        now += 16;
        game_hook_counter();
        std::fprintf(stderr, "frame: hud %llu\n", static_cast<unsigned long long>(race_hud_ms));
    }
}

TEST(SpeedometerHook, LogsEachStyleChangeAndNotesTheDrawing) {
    const testsupport::RunResult run = run_child("Speedometer", testsupport::make_temp_dir("game_speedometer"));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // One unbroken string, so an extra line between two frames fails as well. The drawing time is
    // noted for hidden frames too, up to 5000 + 8 * 16 = 5128.
    const char* expected =
        "speedometer: style 2 (F7 / gamepad Back cycles it)\nframe: hud 5016\nframe: hud 5032\n"
        "speedometer: style 3 (F7 / gamepad Back cycles it)\nframe: hud 5048\n"
        "speedometer: hidden (F7 / gamepad Back shows it)\nframe: hud 5064\nframe: hud 5080\nframe: hud 5096\n"
        "speedometer: style 1 (F7 / gamepad Back cycles it)\nframe: hud 5112\n"
        "speedometer: hidden (F7 / gamepad Back shows it)\nframe: hud 5128\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST(LeanHook, RaisesTheLeanByAFifthToAtMost20) {
    testsupport::guest_memory_once();
    constexpr uint32_t kRecord = 0x581218 + 0x3209, kSlot = 0x200000 + 16;
    // Leans grow by 1.2: 15 gives 18, and 17.5 gives 21, which is cut to 20. A lean of 25 is past
    // the limit already and stays 25. Zero, a negative lean or a nonzero block leaves the slot at
    // -7.
    const struct {
        float lean;
        uint32_t block;  // the record's dword at +0x2E29
        float slot;      // what the lean slot holds afterwards
    } cases[] = {
        {10, 0, 12}, {18, 0, 20}, {15, 0, 18}, {17.5f, 0, 20}, {25, 0, 25}, {0, 0, -7}, {-3, 0, -7}, {10, 1, -7},
    };
    R.esp = 0x200000;
    R.esi = kRecord;
    for (const auto& c : cases) {
        std::memcpy(M + 0x4DC150, &c.lean, 4);
        wr(kRecord + 0x2E29, c.block);
        // A raised lean is positive, so finding -7 afterwards shows that the hook didn't write the
        // slot.
        const float before = -7;
        std::memcpy(M + kSlot, &before, 4);
        game_hook_lean();
        float got;
        std::memcpy(&got, M + kSlot, 4);
        EXPECT_EQ(got, c.slot) << c.lean << " block " << c.block;
        EXPECT_EQ(R.esp, 0x200000u);
    }
}

}  // namespace
