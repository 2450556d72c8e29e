// The per-user data and log folders and facts about the device, on POSIX hosts.
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_services.h"

namespace plat {
namespace {

std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class PosixPaths final : public HostPaths {
public:
    std::string data_dir() override {
        // LOCALAPPDATA first, so a Windows-style setup (and the tests) behave alike.
        std::string base = env_value("LOCALAPPDATA");
        if (base.empty()) base = env_value("XDG_DATA_HOME");
        if (base.empty()) {
            const std::string home = env_value("HOME");
            if (home.empty()) return "";
            base = home + "/.local/share";
        }
        std::string dir = base + "/SkarvelRecomp";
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

class PosixHostInfo final : public HostInfo {
public:
    bool is_steam_deck() override {
        const char* value = std::getenv("SteamDeck");
        return value && std::strcmp(value, "1") == 0;
    }
};

PosixPaths g_paths;
PosixHostInfo g_host_info;

}  // namespace

HostPaths* posix::paths() { return &g_paths; }
HostInfo* posix::host_info() { return &g_host_info; }

}  // namespace plat
