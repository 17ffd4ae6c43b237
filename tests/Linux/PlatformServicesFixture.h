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

class PlatformServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = Saved("HOME");
        m_cacheHome = Saved("XDG_CACHE_HOME");
        m_homeDir = m_dir.File("home");
        mkdir(m_homeDir.c_str(), 0700);
        setenv("HOME", m_homeDir.c_str(), 1);
        unsetenv("XDG_CACHE_HOME");
        Game_SetProjectName(nullptr);
        CacheDirectory_Forget();
        Platform_SetServicePaths(nullptr);
    }
    void TearDown() override {
        TempDirectory_Delete();
        CacheDirectory_Forget();
        Game_SetProjectName(nullptr);
        Platform_SetServicePaths(nullptr);
        Restore("HOME", m_home);
        Restore("XDG_CACHE_HOME", m_cacheHome);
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
    std::string m_homeDir;

private:
    static std::optional<std::string> Saved(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::optional<std::string> m_home;
    std::optional<std::string> m_cacheHome;
};
