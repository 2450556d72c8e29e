// Dialogs from in-memory templates: the windows made, dialog units, WM_INITDIALOG and
// showing, EndDialog, and the built-in dialog class's default procedure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/win32/window_procs.h"
#include "win32/user32.h"

namespace {

using namespace wintest;
using namespace w32;

// With this style bit a font size and a face name must follow the title; without it the items come
// straight after the title.
constexpr uint32_t kDsSetFont = 0x40;
// The ordinals by which a template names the predefined button and static classes.
constexpr uint32_t kButton = 0x80, kStatic = 0x82;

// A DLGTEMPLATE built the way a resource compiler lays it out.
class Template {
public:
    // Low byte first, and higher bits are dropped, so negative coordinates pass through as their
    // 16-bit pattern.
    Template& u16(uint32_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Template& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Template& text(const std::string& s) {
        // Each char is widened to one 16-bit unit. The cast to uint8_t keeps characters above 0x7F
        // from being sign-extended.
        for (char c : s) u16(static_cast<uint8_t>(c));
        return u16(0);
    }
    // 0xFFFF in place of a string's first unit says that a number follows instead of text.
    Template& ordinal(uint32_t v) { return u16(0xFFFF).u16(v); }
    Template& header(uint32_t style, uint32_t items, int16_t x, int16_t y, int16_t cx, int16_t cy) {
        u32(style).u32(0).u16(items);
        return u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y)).u16(static_cast<uint16_t>(cx)).u16(
            static_cast<uint16_t>(cy));
    }
    // Style, extended style, position and size, id; the class and text fields follow.
    Template& item(uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy, uint32_t id) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        // Items start on a 4-byte boundary, so the padding has to come before this first field.
        u32(style).u32(0);
        u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y)).u16(static_cast<uint16_t>(cx));
        return u16(static_cast<uint16_t>(cy)).u16(id);
    }
    // A zero creation data size, which ends an item.
    Template& no_data() { return u16(0); }
    // Guest copy at a 16-byte aligned heap address, so the alignment of items holds.
    uint32_t in_guest() const {
        // Nothing here frees the block, so the template stays valid for the rest of the test.
        const uint32_t va = rt::heap_alloc(static_cast<uint32_t>(bytes_.size()), false);
        std::memcpy(M + va, bytes_.data(), bytes_.size());
        return va;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Builds the record expected for one message that reached the dialog procedure, for comparison
// with take_calls().
Call dlg(uint32_t hwnd, uint32_t msg, uint32_t wparam = 0, uint32_t lparam = 0) {
    return {kDialogProc, hwnd, msg, wparam, lparam};
}

// param comes back as the lparam of WM_INITDIALOG; the default 0x1234 is what the first test looks
// for.
uint32_t create_dialog(uint32_t tmpl, uint32_t parent, uint32_t param = 0x1234) {
    return call_shim("imp_USER32_CreateDialogIndirectParamA", {0x400000, tmpl, parent, proc_va(kDialogProc), param});
}

// The example dialog: shown, with a font, a button and a static control whose text is an
// ordinal, 10, 8 and 100 by 50 dialog units.
uint32_t example_template() {
    Template t;
    // One horizontal unit is 1.5 pixels and one vertical unit 13/8, so 10, 8, 100 and 50 units
    // become 15, 13, 150 and 81 pixels (81.25 cut off).
    t.header(kWsVisible | kDsSetFont, 2, 10, 8, 100, 50).text("").text("").text("Test dialog").u16(8).text("Sans");
    t.item(kWsVisible | kWsChild, 4, 30, 40, 14, 1).ordinal(kButton).text("OK").no_data();
    // Leaves out kWsChild and uses a negative x on purpose: the first test checks that the style
    // is added and how the position is rounded.
    t.item(kWsVisible, -3, 4, 80, 8, 2).ordinal(kStatic).ordinal(100).no_data();
    return t.in_guest();
}

class Dialogs : public WindowTest {};

TEST_F(Dialogs, TheDialogIsMadeHiddenWithItsControlsThenInitialisedThenShown) {
    const uint32_t owner = hidden_main();
    // Starts at 2, which is neither answer of IsWindowVisible, so the later check for 0 also fails
    // if WM_INITDIALOG never arrives.
    uint32_t visible_at_init = 2;
    answers[kDialogProc] = [&](const Call& c) {
        if (c.msg == kWmInitDialog) visible_at_init = call_shim("imp_USER32_IsWindowVisible", {c.hwnd});
        return 0u;
    };
    // Throws away the messages from making the owner, so that the list below starts with the
    // dialog's own.
    take_calls();
    testing::internal::CaptureStderr();
    const uint32_t hwnd = create_dialog(example_template(), owner);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(hwnd, 0x10014u);
    // Handles go up by 4 in order of creation: the dialog, then its controls in template order.
    // The button, as the first control, is also the wparam of WM_INITDIALOG.
    const uint32_t button = 0x10018, label = 0x1001C;
    // Creation messages reach the built-in procedures only: the dialog procedure is
    // stored once the window exists.
    expect_calls(take_calls(), {
                                   dlg(hwnd, kWmInitDialog, button, 0x1234),
                                   dlg(hwnd, kWmShowWindow, 1, 0),
                                   dlg(hwnd, kWmActivateApp, 1, 1),
                                   dlg(hwnd, kWmNcActivate, 1, 0),
                                   dlg(hwnd, kWmActivate, 1, 0),  // then the default procedure takes the focus
                                   dlg(hwnd, kWmSize, 0, 106 << 16 | 150),
                                   dlg(hwnd, kWmMove, 0, 13 << 16 | 15),
                               });
    EXPECT_EQ(visible_at_init, 0u);
    EXPECT_NE(log.find("CreateDialogIndirectParamA: \"Test dialog\" hwnd 00010014, 2 controls\n"), std::string::npos)
        << log;

    const Window* d = window(hwnd);
    EXPECT_EQ(d->class_name, "#32770");
    EXPECT_EQ(d->parent, owner);
    EXPECT_EQ(d->rect.left, 15);
    EXPECT_EQ(d->rect.top, 13);
    EXPECT_EQ(d->rect.right - d->rect.left, 150);
    EXPECT_EQ(d->rect.bottom - d->rect.top, 81 + 25) << "the caption's height is added to the dialog only";
    // 30 is DLGWINDOWEXTRA, the extra bytes of a dialog window; the dialog procedure's address is
    // kept in them at offset 4.
    EXPECT_EQ(d->extra.size(), 30u);
    EXPECT_EQ(call_shim("imp_USER32_GetWindowLongA", {hwnd, 4}), proc_va(kDialogProc));
    EXPECT_EQ(call_shim("imp_USER32_GetWindowTextLengthA", {hwnd}), 11u);

    EXPECT_EQ(call_shim("imp_USER32_GetDlgItem", {hwnd, 1}), button);
    EXPECT_EQ(call_shim("imp_USER32_GetDlgItem", {hwnd, 2}), label);
    const Window* b = window(button);
    const Window* l = window(label);
    EXPECT_EQ(b->class_name, "BUTTON");
    EXPECT_EQ(b->text, "OK");
    EXPECT_EQ(l->class_name, "STATIC");
    EXPECT_TRUE(l->style & kWsChild) << "controls are children whatever the template says";
    EXPECT_EQ(l->text, "") << "an ordinal text gives no text";
    EXPECT_EQ(l->rect.left, -4) << "-3 units: -4.5 pixels, truncated toward zero";
    EXPECT_EQ(l->rect.right - l->rect.left, 120);
    EXPECT_EQ(l->rect.bottom - l->rect.top, 13);
    // 30 units are 48.75 pixels, cut to 48. The position is relative to the dialog, so its own top
    // of 13 is not added.
    EXPECT_EQ(b->rect.top, 48);
}

TEST_F(Dialogs, ClassFieldsOfTheDialogAndOfItsItems) {
    const uint32_t owner = hidden_main();
    Template t;
    // Style 0 has no kDsSetFont, so the first item follows the title directly.
    t.header(0, 3, 0, 0, 10, 10).text("").text("TestClass").text("Own class");
    t.item(0, 0, 0, 1, 1, 1).text("").text("skipped").no_data();   // a class with an empty name
    t.item(0, 0, 0, 1, 1, 2).ordinal(0x90).text("x").u16(4).u32(0xDEADBEEF);  // unknown ordinal, creation data
    // Being found as EDIT shows that the four creation data bytes of the item before were skipped
    // correctly, and that class names ignore case.
    t.item(0, 0, 0, 1, 1, 3).text("edit").text("typed").no_data();
    testing::internal::CaptureStderr();
    const uint32_t hwnd = create_dialog(t.in_guest(), owner);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(window(hwnd)->class_name, "TestClass");
    EXPECT_NE(log.find("CreateWindowExA: unknown class \n"), std::string::npos) << log;
    // An item whose class is unknown is left out, and the dialog and its other controls are still
    // made.
    EXPECT_EQ(call_shim("imp_USER32_GetDlgItem", {hwnd, 1}), 0u);
    EXPECT_EQ(window(call_shim("imp_USER32_GetDlgItem", {hwnd, 2}))->class_name, "STATIC");
    EXPECT_EQ(window(call_shim("imp_USER32_GetDlgItem", {hwnd, 3}))->class_name, "EDIT");
    EXPECT_FALSE(window(hwnd)->style & kWsVisible) << "the template did not ask to show it";

    Template empty;
    empty.header(0, 0, 0, 0, 10, 10).text("").text("").text("");
    // An empty class field selects the built-in dialog class.
    EXPECT_EQ(window(create_dialog(empty.in_guest(), owner))->class_name, "#32770");
    Template unknown;
    unknown.header(0, 0, 0, 0, 10, 10).text("").text("NoSuchClass").text("");
    // An unknown class for the dialog itself, unlike one for an item, makes the whole call fail.
    EXPECT_EQ(create_dialog(unknown.in_guest(), owner), 0u);
    EXPECT_EQ(create_dialog(0, owner), 0u) << "no template";
}

TEST_F(Dialogs, EndDialogHidesAndKeepsTheWindow) {
    const uint32_t owner = hidden_main();
    const uint32_t hwnd = create_dialog(example_template(), owner);
    take_calls();
    EXPECT_EQ(call_shim("imp_USER32_EndDialog", {hwnd, 7}), 1u);
    // Hiding is the only message the dialog procedure gets; the window is not destroyed, and the
    // result 7 stays with it.
    expect_calls(take_calls(), {dlg(hwnd, kWmShowWindow, 0, 0)});
    EXPECT_EQ(window(hwnd)->dialog_result, 7);
    EXPECT_EQ(call_shim("imp_USER32_IsWindowVisible", {hwnd}), 0u);
    EXPECT_EQ(call_shim("imp_USER32_IsWindow", {hwnd}), 1u);
    // A handle that names no window still gets the answer 1.
    EXPECT_EQ(call_shim("imp_USER32_EndDialog", {0x4444, 7}), 1u);
}

TEST_F(Dialogs, TheDefaultDialogProcedureAsksTheDialogProcedureFirst) {
    const uint32_t owner = hidden_main();
    const uint32_t hwnd = create_dialog(example_template(), owner);
    call_shim("imp_USER32_SetWindowLongA", {hwnd, 0, 0x77});  // DWL_MSGRESULT
    // A nonzero answer means the message was handled, 0 passes it on.
    answers[kDialogProc] = [](const Call& c) { return c.msg == 0x401 || c.msg == kWmInitDialog ? 1u : 0u; };
    // For the handled 0x401 the sender gets the stored message result 0x77, but for WM_INITDIALOG
    // the procedure's own answer 1. WM_CLOSE, left unhandled, does not destroy the window, as the
    // last row checks.
    testsupport::expect_shim_cases({
        {"imp_USER32_SendMessageA", {hwnd, 0x401, 0, 0}, 0x77},
        {"imp_USER32_SendMessageA", {hwnd, kWmInitDialog, 0, 0}, 1},
        {"imp_USER32_SendMessageA", {hwnd, kWmGetTextLength, 0, 0}, 11},  // on to the default window procedure
        {"imp_USER32_SendMessageA", {hwnd, kWmClose, 0, 0}, 0},
        {"imp_USER32_IsWindow", {hwnd}, 1},
    });
}

TEST_F(Dialogs, AnExtendedTemplateEndsTheProgram) {
    Template t;
    // The words 1 and 0xFFFF at the start mark an extended template, where a plain one has its
    // style.
    t.u16(1).u16(0xFFFF).u32(0).u32(0).u32(0);
    const uint32_t tmpl = t.in_guest();
    // The statement runs in a child process, so the exit with code 1 does not end the test
    // program.
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            create_dialog(tmpl, 0);
        },
        testing::ExitedWithCode(1), "DLGTEMPLATEEX not supported \\(template 0x0\\w+\\)");
}

}  // namespace
