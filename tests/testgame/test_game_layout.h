// The layout shared by the synthetic game.EXE generator and the test game-code module:
// where the entry point is, and which imports the image names and where their
// import-address slots lie.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testgame {

constexpr uint32_t kImageBase = 0x00400000;
constexpr uint32_t kFileSize = 1133056;  // 0x114A00
constexpr uint32_t kTimeDateStamp = 0x35A4A64F;
constexpr uint32_t kEntryVa = 0x00401000;

// Sections (virtual addresses relative to the image base).
constexpr uint32_t kTextRva = 0x1000, kTextSize = 0xAF000;    // the game's code: 0x401000..0x4AFFFF
constexpr uint32_t kRdataRva = 0xB0000, kRdataSize = 0x10000; // import directory and IAT
constexpr uint32_t kDataRva = 0xC0000, kDataSize = 0x90000;   // globals: 0x4C0000..0x54FFFF
constexpr uint32_t kRsrcRva = 0x150000, kRsrcSize = 0x1000;   // resource directory
constexpr uint32_t kSizeOfImage = 0x151000;

// File layout: the headers, then each section's raw data in section order. .data takes
// whatever the fixed file size leaves over (its tail is zero padding).
constexpr uint32_t kSizeOfHeaders = 0x400;
constexpr uint32_t kTextRaw = kSizeOfHeaders, kTextRawSize = 0xAF000;
constexpr uint32_t kRdataRaw = kTextRaw + kTextRawSize, kRdataRawSize = 0x2000;
constexpr uint32_t kRsrcRawSize = 0x400, kRsrcRaw = kFileSize - kRsrcRawSize;
constexpr uint32_t kDataRaw = kRdataRaw + kRdataRawSize, kDataRawSize = kRsrcRaw - kDataRaw;

// The import-address table starts the .rdata section: one 4-byte slot per import, the
// imports of one DLL consecutive and followed by a zero slot.
constexpr uint32_t kIatVa = kImageBase + kRdataRva;

struct Import {
    const char* dll;
    const char* name;
};

// Grouped by DLL (every DLL's imports consecutive). Add new imports at the end of their
// DLL's group; the slot addresses follow from the order.
inline constexpr Import kImports[] = {
    {"KERNEL32", "GetCommandLineA"},
    {"KERNEL32", "ExitProcess"},
    {"KERNEL32", "RaiseException"},
    {"KERNEL32", "RtlUnwind"},
    {"KERNEL32", "UnemulatedTestImport"},
    {"KERNEL32", "GetVersion"},
    {"KERNEL32", "GetVersionExA"},
    {"KERNEL32", "GetEnvironmentStrings"},
    {"KERNEL32", "HeapAlloc"},
    {"KERNEL32", "HeapReAlloc"},
    {"KERNEL32", "HeapSize"},
    {"KERNEL32", "HeapFree"},
    {"KERNEL32", "GlobalAlloc"},
    {"KERNEL32", "GlobalLock"},
    {"KERNEL32", "GlobalFree"},
    {"KERNEL32", "TlsAlloc"},
    {"KERNEL32", "TlsSetValue"},
    {"KERNEL32", "TlsGetValue"},
    {"KERNEL32", "VirtualAlloc"},
    {"KERNEL32", "VirtualFree"},
    {"KERNEL32", "SetLastError"},
    {"KERNEL32", "GetLastError"},
    {"KERNEL32", "MultiByteToWideChar"},
    {"KERNEL32", "lstrcmpiA"},
    {"KERNEL32", "CompareStringA"},
    {"KERNEL32", "GetLocaleInfoA"},
    {"KERNEL32", "MulDiv"},
    {"KERNEL32", "OutputDebugStringA"},
    // Files, INI files, modules and resources (scenario files).
    {"KERNEL32", "GetModuleHandleA"},
    {"KERNEL32", "GetModuleFileNameA"},
    {"KERNEL32", "LoadLibraryA"},
    {"KERNEL32", "GetProcAddress"},
    {"KERNEL32", "FindResourceA"},
    {"KERNEL32", "LoadResource"},
    {"KERNEL32", "LockResource"},
    {"KERNEL32", "CreateFileA"},
    {"KERNEL32", "GetFileSize"},
    {"KERNEL32", "ReadFile"},
    {"KERNEL32", "WriteFile"},
    {"KERNEL32", "SetFilePointer"},
    {"KERNEL32", "CloseHandle"},
    {"KERNEL32", "FindFirstFileA"},
    {"KERNEL32", "FindClose"},
    {"KERNEL32", "GetFileAttributesA"},
    {"KERNEL32", "DeleteFileA"},
    {"KERNEL32", "SetCurrentDirectoryA"},
    {"KERNEL32", "GetCurrentDirectoryA"},
    {"KERNEL32", "GetPrivateProfileIntA"},
    {"KERNEL32", "WritePrivateProfileStringA"},
    // The whole Win32 scenario's own calls.
    {"KERNEL32", "FindNextFileA"},
    {"KERNEL32", "GetPrivateProfileStringA"},
    {"USER32", "SetWindowsHookExA"},
    {"USER32", "CallNextHookEx"},
    {"USER32", "RegisterClassA"},
    {"USER32", "CreateWindowExA"},
    {"USER32", "SetTimer"},
    {"USER32", "GetMessageA"},
    {"USER32", "TranslateMessage"},
    {"USER32", "DispatchMessageA"},
    {"USER32", "DefWindowProcA"},
    {"USER32", "SetWindowLongA"},
    {"USER32", "GetWindowLongA"},
    {"USER32", "GetWindowRect"},
    {"USER32", "CreateDialogIndirectParamA"},
    {"USER32", "GetDlgItem"},
    {"USER32", "EndDialog"},
    {"USER32", "IsWindow"},
    {"USER32", "IsWindowVisible"},
    {"USER32", "PostQuitMessage"},
    {"USER32", "DestroyWindow"},
    {"USER32", "GetKeyState"},
    {"USER32", "ShowWindow"},
    {"USER32", "PeekMessageA"},
    // Metrics, colours, strings, pseudo handles, menus, message boxes and wsprintfA
    // (scenario win32).
    {"USER32", "wsprintfA"},
    {"USER32", "GetSystemMetrics"},
    {"USER32", "SystemParametersInfoA"},
    {"USER32", "GetSysColor"},
    {"USER32", "GetSysColorBrush"},
    {"USER32", "LoadStringA"},
    {"USER32", "CharUpperA"},
    {"USER32", "LoadIconA"},
    {"USER32", "LoadCursorA"},
    {"USER32", "LoadBitmapA"},
    {"USER32", "GetDC"},
    {"USER32", "ReleaseDC"},
    {"USER32", "DrawTextA"},
    {"USER32", "TabbedTextOutA"},
    {"USER32", "GrayStringA"},
    {"USER32", "GetMenu"},
    {"USER32", "GetSubMenu"},
    {"USER32", "GetMenuItemCount"},
    {"USER32", "GetMenuItemID"},
    {"USER32", "GetMenuState"},
    {"USER32", "GetMenuStringA"},
    {"USER32", "InsertMenuA"},
    {"USER32", "ModifyMenuA"},
    {"USER32", "DeleteMenu"},
    {"USER32", "DestroyMenu"},
    {"USER32", "CheckMenuItem"},
    {"USER32", "EnableMenuItem"},
    {"USER32", "SetMenuItemBitmaps"},
    {"USER32", "GetMenuCheckMarkDimensions"},
    {"USER32", "MessageBoxA"},
    {"USER32", "WinHelpA"},
    {"ADVAPI32", "RegOpenKeyExA"},
    {"ADVAPI32", "RegCreateKeyExA"},
    {"ADVAPI32", "RegSetValueExA"},
    {"ADVAPI32", "RegQueryValueExA"},
    {"ADVAPI32", "RegCloseKey"},
    {"DSOUND", "DirectSoundCreate"},
    {"WINMM", "joyGetNumDevs"},
    {"WINMM", "joyGetDevCapsA"},
    {"WINMM", "joyGetPosEx"},
    {"WINMM", "mciSendCommandA"},
    {"WINMM", "mciGetErrorStringA"},
    {"WINMM", "mixerGetNumDevs"},
    {"WINMM", "mixerOpen"},
    {"WINMM", "mixerClose"},
    {"WINMM", "mixerGetLineInfoA"},
    {"WINMM", "mixerGetLineControlsA"},
    {"WINMM", "mixerGetControlDetailsA"},
    {"WINMM", "mixerSetControlDetails"},
    {"WINMM", "timeGetTime"},
    {"DDRAW", "DirectDrawEnumerateA"},
    {"DDRAW", "DirectDrawCreate"},
    {"GDI32", "GetStockObject"},
    {"GDI32", "DeleteObject"},
    {"GDI32", "SelectObject"},
    {"GDI32", "DeleteDC"},
    {"GDI32", "SaveDC"},
    {"GDI32", "RestoreDC"},
    {"GDI32", "SetBkColor"},
    {"GDI32", "SetTextColor"},
    {"GDI32", "SetMapMode"},
    {"GDI32", "SetViewportOrgEx"},
    {"GDI32", "OffsetViewportOrgEx"},
    {"GDI32", "SetViewportExtEx"},
    {"GDI32", "SetWindowExtEx"},
    {"GDI32", "ScaleViewportExtEx"},
    {"GDI32", "ScaleWindowExtEx"},
    {"GDI32", "GetClipBox"},
    {"GDI32", "PtVisible"},
    {"GDI32", "RectVisible"},
    {"GDI32", "TextOutA"},
    {"GDI32", "ExtTextOutA"},
    {"GDI32", "Escape"},
    {"GDI32", "CreateBitmap"},
    {"GDI32", "GetObjectA"},
    {"GDI32", "GetDeviceCaps"},
    // "#n" is an import by ordinal; its shim is imp_<DLL>_ord<n>.
    {"COMCTL32", "#17"},
    {"COMCTL32", "ImageList_Destroy"},
    {"COMDLG32", "GetOpenFileNameA"},
    {"COMDLG32", "GetSaveFileNameA"},
    {"COMDLG32", "GetFileTitleA"},
    {"WINSPOOL", "OpenPrinterA"},
    {"WINSPOOL", "DocumentPropertiesA"},
    {"WINSPOOL", "ClosePrinter"},
    {"DPLAYX", "#1"},
    {"DPLAYX", "#2"},
};
inline constexpr size_t kImportCount = sizeof(kImports) / sizeof(kImports[0]);

constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Guest address of import i's slot.
constexpr uint32_t import_slot(size_t i) {
    uint32_t va = kIatVa;
    for (size_t k = 0; k < i; ++k) {
        va += 4;
        if (!same_text(kImports[k].dll, kImports[k + 1].dll)) va += 4;  // the group's zero slot
    }
    return va;
}

// The ordinal of an import by ordinal ("#17"), else 0.
constexpr uint32_t import_ordinal(const char* name) {
    if (*name != '#') return 0;
    uint32_t n = 0;
    while (*++name) n = 10 * n + static_cast<uint32_t>(*name - '0');
    return n;
}

constexpr uint32_t slot_of(const char* dll, const char* name) {
    for (size_t i = 0; i < kImportCount; ++i)
        if (same_text(kImports[i].dll, dll) && same_text(kImports[i].name, name)) return import_slot(i);
    return 0;
}

// The resource tree: type 10 (raw data) with the named entry "GREETING" and the id entry
// 101, one language each, holding these bytes (without a NUL).
constexpr uint32_t kResourceType = 10;
constexpr uint32_t kResourceId = 101;
constexpr uint32_t kResourceLanguage = 0x409;
inline constexpr char kResourceName[] = "GREETING";
inline constexpr char kGreetingBytes[] = "Greetings from the resource tree";
inline constexpr char kResource101Bytes[] = "Resource 101, by its number";
// The string table (type 6): the one block 2, strings 16 to 31; the others are empty.
constexpr uint32_t kStringType = 6;
constexpr uint32_t kStringBlock = 2;
inline constexpr const char* kBlockStrings[16] = {"First of block two", "Skarvel test string 17"};

// Guest bytes the runtime reads at fixed game addresses.
constexpr uint32_t kD3dBannerVa = 0x4E94E0;  // "FULL D3D VERSION", then a 0 byte
inline constexpr char kD3dBanner[] = "FULL D3D VERSION";
static_assert(kD3dBannerVa + sizeof(kD3dBanner) <= kImageBase + kDataRva + kDataRawSize,
              "the banner must lie in .data's file data");

// The window scenario's class name, window title and dialog template, written into .data
// by the generator.
constexpr uint32_t kWindowClassNameVa = 0x4C1000;  // "SkarvelTest"
constexpr uint32_t kWindowTitleVa = 0x4C1010;      // "Skarvel test"
constexpr uint32_t kDialogTemplateVa = 0x4C1020;   // "Test dialog": a button and a static control
constexpr uint32_t kDialogTemplateRoom = 0x100;    // bytes set aside for it
inline constexpr char kWindowClassName[] = "SkarvelTest";
inline constexpr char kWindowTitle[] = "Skarvel test";
constexpr uint32_t kDialogButtonId = 1, kDialogStaticId = 2;

}  // namespace testgame
