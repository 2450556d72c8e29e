// Dynamic libraries on Windows.
#include <windows.h>

#include "platform/windows/win_services.h"

namespace plat {
namespace {

class WinModules final : public Modules {
public:
    void* open(const std::string& path, std::string* error) override {
        HMODULE module = LoadLibraryW(windows::to_utf16(path).c_str());
        // The error text is written only on failure, and GetLastError is read before another
        // system call can replace the code.
        if (!module && error) *error = "LoadLibrary error " + std::to_string(GetLastError());
        return reinterpret_cast<void*>(module);
    }

    void* symbol(void* handle, const char* name) override {
        // Export names are narrow strings, so no conversion is needed. The result is null when the
        // module has no such export.
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
    }

    const char* suffix() override { return ".dll"; }
};

WinModules g_modules;

}  // namespace

Modules* windows::modules() { return &g_modules; }

}  // namespace plat
