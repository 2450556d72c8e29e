// The per-user data and log folders and facts about the device, on POSIX hosts.
#include <cstdlib>

#include "platform/posix/posix_services.h"
#include "platform/shared_services.h"

namespace plat {
namespace {

std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class PosixPaths final : public DataFolderPaths {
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
        return data_folder_under(base);
    }
};

PosixPaths g_paths;

}  // namespace

HostPaths* posix::paths() { return &g_paths; }
HostInfo* posix::host_info() { return shared_host_info(); }

}  // namespace plat
