// The parts of the platform services that are the same on every host.
#pragma once

#include <string>

#include "platform/plat.h"

namespace plat {

// "<base>/SkarvelRecomp" with every "\" made "/", or "" when there is no base.
std::string data_folder_under(const std::string& base);

// The log folder is the data folder's "logs" on every host.
class DataFolderPaths : public HostPaths {
public:
    std::string log_dir() override;
};

// SteamDeck is "1" exactly on a Steam Deck, whatever the host system.
HostInfo* shared_host_info();

}  // namespace plat
