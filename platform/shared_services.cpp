/*
 * Builds the data and log folder paths by plain string joining and answers the device question
 * from an environment variable; an empty base stays empty through both steps, so a missing data
 * folder never turns into "/logs" at the root.
 */
#include "platform/shared_services.h"

#include <cstdlib>
#include <cstring>

namespace plat {

std::string data_folder_under(const std::string& base) {
    if (base.empty()) return "";
    std::string dir = base + "/SkarvelRecomp";
    for (char& c : dir) {
        if (c == '\\') c = '/';
    }
    return dir;
}

std::string DataFolderPaths::log_dir() {
    const std::string data = data_dir();
    return data.empty() ? "" : data + "/logs";
}

namespace {

class EnvHostInfo final : public HostInfo {
public:
    bool is_steam_deck() override {
        const char* value = std::getenv("SteamDeck");
        return value && std::strcmp(value, "1") == 0;
    }
};

EnvHostInfo g_host_info;

}  // namespace

HostInfo* shared_host_info() { return &g_host_info; }

}  // namespace plat
