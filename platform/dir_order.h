// The one order of directory listings on every host: by ASCII upper-cased name, as
// NTFS lists a folder, with the raw name breaking ties, so that directory searches
// of the game see the same sequence on every host.
#pragma once

#include <string>
#include <vector>

namespace plat {

void sort_dir_names(std::vector<std::string>* names);

}  // namespace plat
