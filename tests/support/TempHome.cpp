#include "support/TempHome.h"

#include <cstdlib>

namespace {

std::optional<std::string> Saved(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

} // namespace

TempHome::TempHome() : m_savedHome(Saved("HOME")), m_savedCache(Saved("XDG_CACHE_HOME")) {
    setenv("HOME", m_dir.Path().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
}

TempHome::~TempHome() {
    Restore("HOME", m_savedHome);
    Restore("XDG_CACHE_HOME", m_savedCache);
}
