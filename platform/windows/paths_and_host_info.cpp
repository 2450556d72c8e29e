// The per-user data and log folders and facts about the device, on Windows.
#include <cstdlib>
#include <cwchar>

#include "platform/windows/win_services.h"
#include "platform/shared_services.h"

namespace plat {
namespace {

class WinPaths final : public DataFolderPaths {
public:
    std::string data_dir() override {
        const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
        if (!local || !*local) return "";
        return data_folder_under(windows::to_utf8(local));
    }
};

WinPaths g_paths;

}  // namespace

HostPaths* windows::paths() { return &g_paths; }
HostInfo* windows::host_info() { return shared_host_info(); }

}  // namespace plat
