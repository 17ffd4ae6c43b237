#include "support/MesaDriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {
int PinDriver(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    if (name != nullptr && std::strstr(name, "_dri.so") != nullptr) {
        // The handle is never closed: RTLD_NODELETE already keeps the object for the process.
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return 0;
}
} // namespace

void Mesa_KeepDriverLoaded() {
    dl_iterate_phdr(PinDriver, nullptr);
}
