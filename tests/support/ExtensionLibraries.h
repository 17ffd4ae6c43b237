// The native fixture libraries of the extension tests (tests/Files/Extension/fixtures), copied into a
// temporary game directory under the names a test needs. Header-only: the fixture directory is known
// only to the test executables that depend on the libraries (QX_EXTENSION_FIXTURE_DIR).
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "Files/Extension/Extension_Main.h"
#include "Platform/PlatformPaths.h"
#include "support/TempDir.h"

#ifdef QX_EXTENSION_FIXTURE_DIR

// A temporary directory that is the game directory while the object lives; the native function table
// and the extension tables are emptied when it goes.
class ExtensionGameDir {
public:
    ExtensionGameDir() {
        Platform_SetGameDirectory((m_dir.Path() + "/").c_str());
        // Libraries are also looked for beside the executable, whose path is printed when first read:
        // read it here, before a test captures what it prints.
        Platform_GetProgramDirectory();
    }
    ~ExtensionGameDir() {
        DLL_FreeTable();
        Extension_Free();
        Platform_SetGameDirectory(nullptr);
    }
    ExtensionGameDir(const ExtensionGameDir&) = delete;
    ExtensionGameDir& operator=(const ExtensionGameDir&) = delete;

    // Copies fixture library qxext_<fixture> into the directory as fileName; returns its path.
    std::string Copy(const char* fixture, const std::string& fileName) const {
        const std::string from = std::string(QX_EXTENSION_FIXTURE_DIR) + "/libqxext_" + fixture + ".so";
        const std::string to = m_dir.File(fileName);
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    const std::string& Path() const { return m_dir.Path(); }

    // A symbol of the library at path, which must already be open (the runner's own handle is shared).
    template <class T> static T Symbol(const std::string& path, const char* name) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return nullptr;
        void* symbol = dlsym(handle, name);
        dlclose(handle);
        return reinterpret_cast<T>(symbol);
    }
    static bool IsOpen(const std::string& path) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);
        return handle != nullptr;
    }

private:
    TempDir m_dir;
};

#endif
