// The process-wide record of Windows platform services.
#include "platform/windows/win_services.h"

namespace plat {

const Host* host() {
    static const Host record{windows::virtual_memory(), windows::execution(), windows::crash_reporter(),
                             windows::file_system(),    windows::paths(),     windows::host_info(),
                             windows::modules()};
    return &record;
}

}  // namespace plat
