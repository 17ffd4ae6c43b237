/*
 * Saves both variables before redirecting them; the destructor body restores them before the
 * member m_dir deletes the directory.
 */
#include "support/TempHome.h"

#include <cstdlib>

#include "support/Environment.h"

TempHome::TempHome() : m_savedHome(GetEnv("HOME")), m_savedCache(GetEnv("XDG_CACHE_HOME")) {
    setenv("HOME", m_dir.Path().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
}

TempHome::~TempHome() {
    RestoreEnv("HOME", m_savedHome);
    RestoreEnv("XDG_CACHE_HOME", m_savedCache);
}
