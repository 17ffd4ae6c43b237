// HOME pointed at a fresh temporary directory, with XDG_CACHE_HOME unset so that caches land under it
// too, while the object lives. Both variables come back afterwards as they were (set or unset) and the
// directory goes with its contents.
#pragma once

#include <optional>
#include <string>

#include "support/TempDir.h"

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // The home directory (HOME while the object lives).
    const std::string& Path() const { return m_dir.Path(); }
    // Path() + "/" + name.
    std::string File(const std::string& name) const { return m_dir.File(name); }

private:
    TempDir m_dir;
    std::optional<std::string> m_savedHome;
    std::optional<std::string> m_savedCache;
};
