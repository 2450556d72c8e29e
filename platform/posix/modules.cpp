// Dynamic libraries on POSIX.
#include <dlfcn.h>

#include "platform/posix/posix_services.h"

namespace plat {
namespace {

// Loads shared libraries by path and looks up their symbols by name, passing the loader's own
// message back when loading fails.
class PosixModules final : public Modules {
public:
    void* open(const std::string& path, std::string* error) override {
        // RTLD_NOW resolves undefined symbols during this call, so a missing one fails here and
        // not later.
        void* handle = dlopen(path.c_str(), RTLD_NOW);
        if (!handle && error) {
            const char* text = dlerror();
            *error = text ? text : "dlopen failed";
        }
        return handle;
    }

    void* symbol(void* handle, const char* name) override { return dlsym(handle, name); }

    const char* suffix() override { return ".so"; }
};

PosixModules g_modules;

}  // namespace

Modules* posix::modules() { return &g_modules; }

}  // namespace plat
