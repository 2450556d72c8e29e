// The per-user data and log folders and facts about the device, on Windows.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/win_services.h"

namespace plat {
namespace {

class WinPaths final : public HostPaths {
public:
    std::string data_dir() override {
        const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
        if (!local || !*local) return "";
        std::string dir = windows::to_utf8(local) + "/SkarvelRecomp";
        for (char& c : dir) {
            if (c == '\\') c = '/';
        }
        return dir;
    }

    std::string log_dir() override {
        const std::string data = data_dir();
        return data.empty() ? "" : data + "/logs";
    }
};

class WinHostInfo final : public HostInfo {
public:
    bool is_steam_deck() override {
        const char* value = std::getenv("SteamDeck");
        return value && std::strcmp(value, "1") == 0;
    }
};

WinPaths g_paths;
WinHostInfo g_host_info;

}  // namespace

HostPaths* windows::paths() { return &g_paths; }
HostInfo* windows::host_info() { return &g_host_info; }

}  // namespace plat
