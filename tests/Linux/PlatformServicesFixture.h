// Gives each test of the platform services its own HOME (with XDG_CACHE_HOME unset), no game name,
// no kept temporary or cache directory and the default program paths, and puts everything back
// afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Files/IO/PathList.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/PlatformServices.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

class PlatformServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName(nullptr);
        CacheDirectory_Forget();
        Platform_SetServicePaths(nullptr);
    }
    void TearDown() override {
        TempDirectory_Delete();
        CacheDirectory_Forget();
        Game_SetProjectName(nullptr);
        Platform_SetServicePaths(nullptr);
    }

    // True when list holds a prefix entry with exactly this path.
    static bool HasPrefixEntry(PathList list, const std::string& path) {
        for (PathListEntry* e = list; e != nullptr; e = e->next) {
            if (e->isPrefix && path == e->text) return true;
        }
        return false;
    }

    // Writes an executable shell script.
    std::string Script(const std::string& name, const std::string& body) {
        std::string path = m_dir.File(name);
        WriteWholeFile(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }

    TempDir m_dir;
    TempHome m_home;
    const std::string m_homeDir = m_home.Path();
};
