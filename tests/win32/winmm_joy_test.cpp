// The game's joysticks on SDL virtual gamepads and joysticks: joyGetPosEx's exact
// answers for sticks, triggers, buttons and the d-pad, the capabilities and errors, the
// list as devices come and go, the pad's own input labels, the wait for a pad, and the
// virtual test pad of SKARVEL_VIRTUAL_PAD.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/game_queries.h"
#include "host/settings.h"
#include "tests/win32/input_rig.h"

namespace {

using namespace inputtest;
using testsupport::guest_dword;

// The WinMM codes JOYERR_PARMS and JOYERR_UNPLUGGED. The first is about the arguments, the second
// about a device number with nothing behind it.
constexpr uint32_t kJoyErrParms = 165, kJoyErrUnplugged = 167;
constexpr int kLeftTrigger = 4, kRightTrigger = 5;  // the virtual gamepad's axes
// The ends of a signed 16-bit axis. A raw trigger axis rests at -32768, so one left at 0 would
// read as half pulled.
constexpr int16_t kFull = 32767, kReleased = -32768;

// The JOYINFOEX fields that vary between readings. pov is in hundredths of a degree clockwise from
// up, and 0xFFFF when centred.
struct Pos {
    uint32_t x, y, buttons, count, pov;
    bool operator==(const Pos&) const = default;
};
// Lets a failed comparison print the fields instead of raw bytes. Positions are easier to read in
// hex and the hat's angle in decimal, hence the switch before pov.
std::ostream& operator<<(std::ostream& os, const Pos& p) {
    return os << std::hex << "{x " << p.x << ", y " << p.y << ", buttons " << p.buttons << ", count " << p.count
              << ", pov " << std::dec << p.pov << "}";
}

class Joystick : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        // 52 bytes are a whole JOYINFOEX and 404 a whole JOYCAPSA. Both are guest addresses, so
        // the tests reach the bytes through M.
        info_ = rt::heap_alloc(52, true);
        caps_ = rt::heap_alloc(404, true);
        // Mode 2 makes the triggers buttons whatever controller mode the game has set. Tests that
        // want the Y axis (1) or the automatic choice (0) change it themselves.
        settings::edit()->triggermode = 2;
    }
    // Gives back the raw result, so error tests use this one; pos() is for reads that must
    // succeed.
    uint32_t get_pos(uint32_t number) { return call_shim("imp_WINMM_joyGetPosEx", {number, info_}); }
    Pos pos(uint32_t number = 0) {
        EXPECT_EQ(get_pos(number), 0u);
        // Offsets 16, 20, 24 and 28 are the four axes the game gets no movement for. Every
        // successful reading must leave them centred, so the check sits here and not in each test.
        for (uint32_t at = 16; at <= 28; at += 4) EXPECT_EQ(guest_dword(info_ + at), 0x7FFFu) << "Z, R, U and V";
        return {guest_dword(info_ + 8), guest_dword(info_ + 12), guest_dword(info_ + 32), guest_dword(info_ + 36),
                guest_dword(info_ + 40)};
    }
    // An `at` of 0 selects the fixture's own block. A null block can therefore not be asked for
    // here, and the error table below passes one directly.
    uint32_t caps(uint32_t number, uint32_t size = 404, uint32_t at = 0) {
        return call_shim("imp_WINMM_joyGetDevCapsA", {number, at ? at : caps_, size});
    }
    // The name follows two 16-bit IDs, hence offset 4, and is read up to its NUL.
    std::string caps_name() const { return reinterpret_cast<const char*>(M + caps_ + 4); }

    uint32_t info_ = 0, caps_ = 0;
};

// The gamepad's state for one reading: the left stick, the raw trigger axes, the buttons
// held (every other one released).
struct PadState {
    // A case that names just the stick gets released triggers from these defaults. To pull the
    // right trigger alone it must spell out the left as kReleased, because the fields are filled
    // in order.
    int16_t lx = 0, ly = 0, lt = kReleased, rt = kReleased;
    std::vector<SDL_GamepadButton> held;
};

// Writes every input a case can name, so nothing carries over from the case before. SDL takes the
// values over at its next joystick update, not at these calls.
void apply(SDL_Joystick* pad, const PadState& s) {
    SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_LEFTX, s.lx);
    SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_LEFTY, s.ly);
    SDL_SetJoystickVirtualAxis(pad, kLeftTrigger, s.lt);
    SDL_SetJoystickVirtualAxis(pad, kRightTrigger, s.rt);
    // The joystick's button number is taken to be the SDL_GamepadButton value. All are released
    // first and the held ones pressed after; in the other order the loop would undo them.
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) SDL_SetJoystickVirtualButton(pad, b, false);
    for (SDL_GamepadButton b : s.held) SDL_SetJoystickVirtualButton(pad, b, true);
}

TEST_F(Joystick, PositionsOfAGamepad) {
    using B = SDL_GamepadButton;
    // The d-pad replaces the stick on the axes it drives: right gives x 0xFFFE and y 0 with the
    // stick fully up. For pov the first held of up, right, down and left counts, so left and down
    // give 18000. Up and down together give y 0xFFFE but pov 0.
    const B up = SDL_GAMEPAD_BUTTON_DPAD_UP, down = SDL_GAMEPAD_BUTTON_DPAD_DOWN;
    const B left = SDL_GAMEPAD_BUTTON_DPAD_LEFT, right = SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    // Positions are 0x7FFF plus the axis, held within 0 to 0xFFFF: 32767 gives 0xFFFE, and -32768
    // would give -1 and becomes 0. As an axis the left trigger adds to y and the right one
    // subtracts, so stick down plus left trigger is 98301, cut to 0xFFFF.
    const struct {
        const char* what;
        int32_t triggermode;
        PadState state;
        Pos pos;
    } cases[] = {
        {"at rest, within the dead zone", 2, {3999, -3999}, {0x7FFF, 0x7FFF, 0, 0, 0xFFFF}},
        {"just outside it", 2, {4000, -4000}, {0x7FFF + 4000, 0x7FFF - 4000, 0, 0, 0xFFFF}},
        {"full left", 2, {kReleased, 0}, {0, 0x7FFF, 0, 0, 0xFFFF}},
        {"full right and down", 2, {kFull, kFull}, {0xFFFE, 0xFFFE, 0, 0, 0xFFFF}},
        {"triggers as the axis: left trigger", 1, {0, 0, kFull}, {0x7FFF, 0xFFFE, 0, 0, 0xFFFF}},
        {"triggers as the axis: right trigger", 1, {0, 0, kReleased, kFull}, {0x7FFF, 0, 0, 0, 0xFFFF}},
        {"triggers as the axis beyond the stick", 1, {0, kFull, kFull}, {0x7FFF, 0xFFFF, 0, 0, 0xFFFF}},
        {"triggers as buttons: left is 10", 2, {0, 0, kFull}, {0x7FFF, 0x7FFF, 1u << 9, 1, 0xFFFF}},
        {"triggers as buttons: both", 2, {0, 0, kFull, kFull}, {0x7FFF, 0x7FFF, 3u << 8, 2, 0xFFFF}},
        {"the eight buttons",
         2,
         {0, 0, kReleased, kReleased,
          {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_NORTH,
           SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_BACK,
           SDL_GAMEPAD_BUTTON_START}},
         {0x7FFF, 0x7FFF, 0xFF, 8, 0xFFFF}},
        {"A and Start", 2, {0, 0, kReleased, kReleased, {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_START}},
         {0x7FFF, 0x7FFF, 0x81, 2, 0xFFFF}},
        {"sticks and guide are no buttons",
         2,
         {0, 0, kReleased, kReleased,
          {SDL_GAMEPAD_BUTTON_GUIDE, SDL_GAMEPAD_BUTTON_LEFT_STICK, SDL_GAMEPAD_BUTTON_RIGHT_STICK}},
         {0x7FFF, 0x7FFF, 0, 0, 0xFFFF}},
        {"d-pad up", 2, {kFull, 0, kReleased, kReleased, {up}}, {0xFFFE, 0, 0, 0, 0}},
        {"d-pad up and right", 2, {0, 0, kReleased, kReleased, {up, right}}, {0xFFFE, 0, 0, 0, 0}},
        {"d-pad up and left", 2, {0, 0, kReleased, kReleased, {up, left}}, {0, 0, 0, 0, 0}},
        {"d-pad up and down", 2, {0, 0, kReleased, kReleased, {up, down}}, {0x7FFF, 0xFFFE, 0, 0, 0}},
        {"d-pad right and down", 2, {0, 0, kReleased, kReleased, {right, down}}, {0xFFFE, 0xFFFE, 0, 0, 9000}},
        {"d-pad right", 2, {0, kReleased, kReleased, kReleased, {right}}, {0xFFFE, 0, 0, 0, 9000}},
        {"d-pad left and down", 2, {0, 0, kReleased, kReleased, {left, down}}, {0, 0xFFFE, 0, 0, 18000}},
        {"d-pad left", 2, {0, kFull, kReleased, kReleased, {left}}, {0, 0xFFFE, 0, 0, 27000}},
        {"d-pad down", 2, {kReleased, 0, kReleased, kReleased, {down}}, {0, 0xFFFE, 0, 0, 18000}},
    };
    SDL_Joystick* pad = attach_pad();
    for (const auto& c : cases) {
        // Set before each reading, because the cases switch between modes 1 and 2 on one pad that
        // stays attached.
        settings::edit()->triggermode = c.triggermode;
        apply(pad, c.state);
        EXPECT_EQ(pos(), c.pos) << c.what;
    }
}

TEST_F(Joystick, InAutomaticModeTheGamesControllerModeChoosesWhatTriggersAre) {
    SDL_Joystick* pad = attach_pad();
    settings::edit()->triggermode = 0;
    apply(pad, {0, 0, kFull});
    // Capturing starts after the pad is attached, since the whole captured text is compared at the
    // end.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pos(), (Pos{0x7FFF, 0x7FFF, 1u << 9, 1, 0xFFFF})) << "CONTROLLER 0";
    // A second reading in the same mode must add no log line; the exact comparison below would
    // show a repeated one.
    pos();
    // Writes the game's controller mode as a little-endian 32-bit 2, straight into guest memory.
    // The next reading has to pick up the change by itself.
    std::memcpy(M + game::kControllerVa, "\x02\0\0\0", 4);
    EXPECT_EQ(pos(), (Pos{0x7FFF, 0xFFFE, 0, 0, 0xFFFF})) << "CONTROLLER 2";
    pos();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string first = "joystick: game controller mode 0 -> triggers as buttons 9/10\n";
    const std::string then = "joystick: game controller mode 2 -> triggers as Y axis (analog)\n";
    EXPECT_EQ(log, first + then);
}

// A joystick SDL cannot map: axes 0 and 1, its first ten buttons and hat 0.
TEST_F(Joystick, ARawJoystickReportsTenButtonsAndItsHat) {
    SDL_VirtualJoystickDesc desc;
    // Clears the description and stores its size as the version, which SDL checks when a virtual
    // joystick is attached.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = 2;
    // Two buttons more than are reported, so the cut after the tenth can be seen.
    desc.nbuttons = 12;
    desc.nhats = 1;
    desc.name = "Test stick";
    SDL_Joystick* stick = attach(desc);
    // The description is used again: the second stick keeps the type and the twelve buttons but
    // has no axis 1 and no hat.
    desc.naxes = 1;
    desc.nhats = 0;
    desc.name = "Test stick without a hat";
    SDL_Joystick* hatless = attach(desc);
    // If SDL had a mapping for this stick, the readings below would test the gamepad's path
    // instead of the raw one.
    ASSERT_FALSE(SDL_IsGamepad(SDL_GetJoystickID(stick)));

    for (int b = 0; b < 12; ++b) SDL_SetJoystickVirtualButton(stick, b, true);
    SDL_SetJoystickVirtualHat(stick, 0, SDL_HAT_RIGHTDOWN);
    // All twelve buttons are held, yet the mask is 0x3FF and the count 10. The hat moves both axes
    // to their ends while they rest at 0, and right comes before down in pov, as on the gamepad.
    EXPECT_EQ(pos(0), (Pos{0xFFFE, 0xFFFE, 0x3FF, 10, 9000}));
    SDL_SetJoystickVirtualHat(stick, 0, SDL_HAT_CENTERED);
    SDL_SetJoystickVirtualAxis(stick, 1, kReleased);
    // With the hat centred the axes themselves show again: axis 1 at -32768 gives y 0.
    EXPECT_EQ(pos(0), (Pos{0x7FFF, 0, 0x3FF, 10, 0xFFFF}));

    SDL_SetJoystickVirtualAxis(hatless, 0, -20000);
    SDL_SetJoystickVirtualButton(hatless, 11, true);
    // 32767 - 20000 = 12767 for x. A missing axis reads as centred and a missing hat as 0xFFFF.
    EXPECT_EQ(pos(1), (Pos{0x7FFF - 20000, 0x7FFF, 0, 0, 0xFFFF})) << "no Y axis, button 12 unseen";
    EXPECT_EQ(w32::pad_input_label(0), nullptr) << "the first device is no gamepad";
}

TEST_F(Joystick, CapabilitiesAndErrors) {
    // The count stays 16 with nothing attached; whether a number has a device is learnt from the
    // result of the other calls.
    EXPECT_EQ(call_shim("imp_WINMM_joyGetNumDevs", {}), 16u);
    EXPECT_EQ(caps(0), kJoyErrUnplugged) << "no device yet";
    attach_pad(0, 0, "A test gamepad with a name of forty-two characters");
    // With the block full of 0xEE, a field that reads 0 below was written and did not just happen
    // to be 0.
    std::memset(M + caps_, 0xEE, 404);
    ASSERT_EQ(caps(0), 0u);
    EXPECT_EQ(caps_name(), "A test gamepad with a name of f") << "31 characters and a NUL";
    // Dwords by their offset in JOYCAPSA. The 32-byte name fills 4 to 35, so the X range starts at
    // 36. Offset 400 is the block's last dword and shows that the block is cleared to its end.
    const struct {
        uint32_t at, value;
    } fields[] = {
        {0, 0x0001045E}, {36, 0}, {40, 0xFFFF}, {44, 0}, {48, 0xFFFF}, {52, 0}, {56, 0xFFFF}, {60, 10},
        {64, 10}, {68, 1000}, {72, 0}, {96, 0}, {100, 2}, {104, 2}, {108, 32}, {112, 0}, {400, 0},
    };
    for (const auto& f : fields) EXPECT_EQ(guest_dword(caps_ + f.at), f.value) << "at " << f.at;

    // Only device 0 exists here. Device 5 with a size of 12 gives the parameter error and not the
    // unplugged one, so the arguments are judged before the device.
    testsupport::expect_shim_cases({
        {"imp_WINMM_joyGetDevCapsA", {1, caps_, 404}, kJoyErrUnplugged},
        {"imp_WINMM_joyGetDevCapsA", {0, caps_, 403}, kJoyErrParms},
        {"imp_WINMM_joyGetDevCapsA", {0, 0, 404}, kJoyErrParms},
        {"imp_WINMM_joyGetDevCapsA", {0, 0x8000, 404}, kJoyErrParms},
        {"imp_WINMM_joyGetDevCapsA", {5, caps_, 12}, kJoyErrParms},
        {"imp_WINMM_joyGetPosEx", {0, 0x20}, 0},  // a block in the null area gets nothing
    });

    // A read of a device that is not there writes nothing and is no joystick read.
    w32::last_poll_ms = 7;
    std::memset(M + info_, 0xEE, 52);
    EXPECT_EQ(get_pos(1), kJoyErrUnplugged);
    EXPECT_EQ(guest_dword(info_ + 8), 0xEEEEEEEEu);
    EXPECT_EQ(w32::last_poll_ms, 7u);
    // The successful read must stamp last_poll_ms with this time, where the failed one left the 7.
    g_now = 4321;
    EXPECT_EQ(get_pos(0), 0u);
    EXPECT_EQ(w32::last_poll_ms, 4321u);
    EXPECT_EQ(guest_dword(info_), 0xEEEEEEEEu) << "the size is not written";
    EXPECT_EQ(guest_dword(info_ + 44), 0xEEEEEEEEu) << "nor the reserved words";
}

TEST_F(Joystick, AnUnpluggedDeviceLeavesTheListAndTheOthersMoveDown) {
    attach_pad(0, 0, "First pad");
    // Taken before the second pad is attached, while back() is still the first one's ID.
    const SDL_JoystickID first = pads_.back();
    attach_pad(0, 0, "Second pad");
    ASSERT_EQ(caps(1), 0u);
    EXPECT_EQ(caps_name(), "Second pad");
    // Detached through SDL directly, with no wait before the next query, so that query has to
    // notice the change itself.
    ASSERT_TRUE(SDL_DetachVirtualJoystick(first));
    ASSERT_EQ(caps(0), 0u);
    EXPECT_EQ(caps_name(), "Second pad");
    EXPECT_EQ(caps(1), kJoyErrUnplugged);
    EXPECT_EQ(call_shim("imp_WINMM_joyGetPosEx", {1, info_}), kJoyErrUnplugged);
}

TEST_F(Joystick, TheFirstPadsOwnLabels) {
    EXPECT_EQ(w32::pad_input_label(0), nullptr) << "no pad";
    const struct {
        const char* what;
        uint16_t vendor, product;
        SDL_GamepadType type;
        const char* face[4];
        // Inputs 8 and 9 are the right and then the left trigger, the same order as button bits 8
        // and 9, so RT stands before LT. On the axis the left trigger is -5 and the right one -4.
        const char* as_buttons[6];  // inputs 4 to 9
        const char* as_axis[2];     // inputs -5 and -4
    } cases[] = {
        {"Xbox", 0x045E, 0x028E, SDL_GAMEPAD_TYPE_XBOX360, {"A", "B", "X", "Y"},
         {"LB", "RB", "Back", "Start", "RT", "LT"}, {"LT", "RT"}},
        {"PlayStation", 0x054C, 0x09CC, SDL_GAMEPAD_TYPE_PS4, {"Cross", "Circle", "Square", "Triangle"},
         {"L1", "R1", "Share", "Options", "R2", "L2"}, {"L2", "R2"}},
        {"Nintendo", 0x057E, 0x2009, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, {"B", "A", "Y", "X"},
         {"L", "R", "Minus", "Plus", "ZR", "ZL"}, {"ZL", "ZR"}},
    };
    // Turns a null label into text, because a std::string must not be built from a null pointer
    // and the comparisons should be of text, not addresses.
    const auto label = [](int32_t index) {
        const char* text = w32::pad_input_label(index);
        return std::string(text ? text : "(none)");
    };
    for (const auto& c : cases) {
        // Labels come from the first device, so the previous case's pad has to go before the next
        // is attached.
        detach_all();
        SDL_Joystick* pad = attach_pad(c.vendor, c.product);
        // Proves that SDL recognised the vendor and product as this type; otherwise the wrong
        // labels would be blamed on the label code.
        ASSERT_EQ(SDL_GetGamepadType(SDL_GetGamepadFromID(SDL_GetJoystickID(pad))), c.type) << c.what;
        settings::edit()->triggermode = 2;
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(label(i), c.face[i]) << c.what << " " << i;
        for (int32_t i = 4; i < 10; ++i) EXPECT_EQ(label(i), c.as_buttons[i - 4]) << c.what << " " << i;
        EXPECT_EQ(label(-4), "(none)") << c.what;
        // The same pad stays attached: the labels follow the setting at the time of the call, and
        // inputs 8 and 9 lose theirs to -5 and -4.
        settings::edit()->triggermode = 1;
        EXPECT_EQ(label(8), "(none)") << c.what;
        EXPECT_EQ(label(9), "(none)") << c.what;
        EXPECT_EQ(label(-5), c.as_axis[0]) << c.what;
        EXPECT_EQ(label(-4), c.as_axis[1]) << c.what;
        for (int32_t i : {-6, -3, -1, 10, 25}) EXPECT_EQ(label(i), "(none)") << c.what << " " << i;
    }
}

TEST_F(Joystick, WaitingForAPad) {
    const uint64_t start = SDL_GetTicks();
    EXPECT_FALSE(w32::wait_for_gamepad(100));
    EXPECT_GE(SDL_GetTicks() - start, 100u);
    attach_pad();
    // A wait of 0 still finds a pad that is already there.
    EXPECT_TRUE(w32::wait_for_gamepad(0));
}

TEST_F(Joystick, TheVirtualTestPadIsUnpluggedAfterTheTimeItWasGiven) {
    testsupport::set_env("SKARVEL_VIRTUAL_PAD", "200");
    testing::internal::CaptureStderr();
    ASSERT_EQ(caps(0), 0u);
    EXPECT_EQ(caps_name(), "Virtual test pad");
    // The pad was attached before this moment, so somewhat less than its 200 ms remains. The lower
    // bound below is therefore 150.
    const uint64_t start = SDL_GetTicks();
    while (caps(0) == 0 && SDL_GetTicks() - start < 1000) SDL_Delay(10);
    EXPECT_EQ(caps(0), kJoyErrUnplugged) << "still there after a second";
    EXPECT_GE(SDL_GetTicks() - start, 150u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(", unplugged later\n"), std::string::npos) << log;
    EXPECT_NE(log.find("gamepad: virtual test pad attached (id "), std::string::npos) << log;
    EXPECT_NE(log.find("gamepad 0: Virtual test pad\n"), std::string::npos) << log;
}

TEST_F(Joystick, TheVirtualTestPadWithoutATimeStays) {
    testsupport::set_env("SKARVEL_VIRTUAL_PAD", "1");
    testing::internal::CaptureStderr();
    ASSERT_EQ(caps(0), 0u);
    EXPECT_EQ(caps_name(), "Virtual test pad");
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t at = log.find("gamepad: virtual test pad attached (id ");
    ASSERT_NE(at, std::string::npos) << log;
    // The attach line is there, as asserted above, but without the note that a lifetime adds to
    // it.
    EXPECT_EQ(log.find(", unplugged later"), std::string::npos) << log;
}

class NoVirtualPad : public Joystick, public testing::WithParamInterface<const char*> {};

TEST_P(NoVirtualPad, AttachesNothing) {
    testsupport::set_env("SKARVEL_VIRTUAL_PAD", GetParam());
    EXPECT_EQ(caps(0), kJoyErrUnplugged);
}
// "0500" is here to show that a leading zero is refused even when digits follow it.
INSTANTIATE_TEST_SUITE_P(Values, NoVirtualPad, testing::Values("0", "", "0500"));

}  // namespace
