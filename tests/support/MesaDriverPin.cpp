#include "support/MesaDriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

std::string Mesa_SoftwareDriverPath() {
    std::vector<std::string> folders;
    if (const char* given = std::getenv("LIBGL_DRIVERS_PATH")) folders.push_back(given);
    folders.insert(folders.end(), {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"});
    for (const std::string& folder : folders) {
        const std::string driver = folder + "/swrast_dri.so";
        if (access(driver.c_str(), R_OK) == 0) return driver;
    }
    return "";
}

bool Mesa_PinSoftwareDriver() {
    const std::string driver = Mesa_SoftwareDriverPath();
    // The handle is never closed: RTLD_NODELETE keeps the object for the process.
    return !driver.empty() && dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
}
