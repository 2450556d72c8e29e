// The process-wide record of POSIX platform services.
#include "platform/posix/posix_services.h"

namespace plat {

const Host* host() {
    static const Host record{posix::virtual_memory(), posix::execution(), posix::crash_reporter(),
                             posix::file_system(),    posix::paths(),     posix::host_info(),
                             posix::modules()};
    return &record;
}

}  // namespace plat
