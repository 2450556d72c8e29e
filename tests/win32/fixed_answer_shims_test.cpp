// Every shim of GDI32, the minor libraries and USER32's fixed answers leaves esp where
// its caller expects: its arguments removed with the return address (wsprintfA, a C
// function, removes only the return address).
#include <gtest/gtest.h>

#include <vector>

#include "runtime/loader.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"

namespace {

// Calls the listed shims by name with all arguments zero, as many as the table gives, so a shim
// that pops the wrong amount shows up under its own signature. The body asserts nothing itself and
// drops the results: the check of esp rests with call_shim, which goes by the length of the
// argument vector, or by its last parameter for wsprintfA. Guest memory and then the game image
// are set up in the body because this is a plain TEST with no fixture to do it.
TEST(FixedAnswerShims, EachRemovesItsArguments) {
    testsupport::guest_memory_once();
    rt::load_image(testsupport::test_game_dir() + "/game.EXE");
    const struct {
        const char* shim;
        // Counted in dwords, not bytes: a shim with 9, such as GrayStringA, has to raise esp by 9
        // * 4 + 4 = 40, the last 4 being the return address.
        uint32_t args;
    } shims[] = {
        {"imp_GDI32_GetStockObject", 1},          {"imp_GDI32_DeleteObject", 1},
        {"imp_GDI32_SelectObject", 2},            {"imp_GDI32_DeleteDC", 1},
        {"imp_GDI32_SaveDC", 1},                  {"imp_GDI32_RestoreDC", 2},
        {"imp_GDI32_SetBkColor", 2},              {"imp_GDI32_SetTextColor", 2},
        {"imp_GDI32_SetMapMode", 2},              {"imp_GDI32_SetViewportOrgEx", 4},
        {"imp_GDI32_OffsetViewportOrgEx", 4},     {"imp_GDI32_SetViewportExtEx", 4},
        {"imp_GDI32_SetWindowExtEx", 4},          {"imp_GDI32_ScaleViewportExtEx", 6},
        {"imp_GDI32_ScaleWindowExtEx", 6},        {"imp_GDI32_GetClipBox", 2},
        {"imp_GDI32_PtVisible", 3},               {"imp_GDI32_RectVisible", 2},
        {"imp_GDI32_TextOutA", 5},                {"imp_GDI32_ExtTextOutA", 8},
        {"imp_GDI32_Escape", 5},                  {"imp_GDI32_CreateBitmap", 5},
        {"imp_GDI32_GetObjectA", 3},              {"imp_GDI32_GetDeviceCaps", 2},
        {"imp_WINMM_timeGetTime", 0},             {"imp_COMCTL32_ord17", 0},
        {"imp_COMCTL32_ImageList_Destroy", 1},    {"imp_COMDLG32_GetOpenFileNameA", 1},
        {"imp_COMDLG32_GetSaveFileNameA", 1},     {"imp_COMDLG32_GetFileTitleA", 3},
        {"imp_WINSPOOL_OpenPrinterA", 3},         {"imp_WINSPOOL_DocumentPropertiesA", 6},
        {"imp_WINSPOOL_ClosePrinter", 1},         {"imp_DPLAYX_ord1", 3},
        {"imp_DPLAYX_ord2", 2},                   {"imp_USER32_GetSystemMetrics", 1},
        {"imp_USER32_SystemParametersInfoA", 4},  {"imp_USER32_GetSysColor", 1},
        {"imp_USER32_GetSysColorBrush", 1},       {"imp_USER32_LoadStringA", 4},
        {"imp_USER32_CharUpperA", 1},             {"imp_USER32_LoadIconA", 2},
        {"imp_USER32_LoadCursorA", 2},            {"imp_USER32_LoadBitmapA", 2},
        {"imp_USER32_GetDC", 1},                  {"imp_USER32_ReleaseDC", 2},
        {"imp_USER32_DrawTextA", 5},              {"imp_USER32_TabbedTextOutA", 8},
        {"imp_USER32_GrayStringA", 9},            {"imp_USER32_GetMenu", 1},
        {"imp_USER32_GetSubMenu", 2},             {"imp_USER32_GetMenuItemCount", 1},
        {"imp_USER32_GetMenuItemID", 2},          {"imp_USER32_GetMenuState", 3},
        {"imp_USER32_GetMenuStringA", 5},         {"imp_USER32_InsertMenuA", 5},
        {"imp_USER32_ModifyMenuA", 5},            {"imp_USER32_DeleteMenu", 3},
        {"imp_USER32_DestroyMenu", 1},            {"imp_USER32_CheckMenuItem", 3},
        {"imp_USER32_EnableMenuItem", 3},         {"imp_USER32_SetMenuItemBitmaps", 5},
        {"imp_USER32_GetMenuCheckMarkDimensions", 0}, {"imp_USER32_MessageBoxA", 4},
        {"imp_USER32_WinHelpA", 4},
    };
    testing::internal::CaptureStderr();  // the message box and DirectPlay lines
    // The parentheses matter: (4, 0) builds four zeros, where braces would build the two values 4
    // and 0 and so pass the wrong number of arguments. An entry with 0 gets an empty vector.
    for (const auto& s : shims) testsupport::call_shim(s.shim, std::vector<uint32_t>(s.args, 0));
    // wsprintfA(destination 0, format 0, three arguments for the caller to remove)
    testsupport::call_shim("imp_USER32_wsprintfA", std::vector<uint32_t>(5, 0), 0);
    // The text is thrown away, but the call is needed: googletest allows one stderr capture at a
    // time, and one left open would abort the next CaptureStderr in the process.
    testing::internal::GetCapturedStderr();
}

}  // namespace
